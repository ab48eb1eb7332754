// What counts as music: the extensions --audio-only takes and --companions
// files the other files after. Compared without regard to ASCII case.
#pragma once

#include <cstddef>

extern const char* const kMusicExtensions[];
extern const std::size_t kMusicExtensionCount;

// Whether the file name `name` ends in a dot and one of those extensions.
bool IsMusicFile(const char* name);
