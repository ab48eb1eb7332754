// What counts as music: the extensions --audio-only takes and --companions
// files the other files after; and the folders of an album, its discs and
// its artwork, by their names. Compared without regard to ASCII case.
#pragma once

#include <cstddef>

extern const char* const kMusicExtensions[];
extern const std::size_t kMusicExtensionCount;

// Whether the file name `name` ends in a dot and one of those extensions.
bool IsMusicFile(const char* name);

// The number of a disc folder of an album: "CD1", "CD 2", "cd02",
// "Disc 3", "Disk_4", "Disc 1 - Title" (CD, Disc or Disk, spaces,
// underscores or a hyphen, one to three digits, then the end or anything
// after a character that is no letter or digit). 0 for any other name.
int DiscFolderNumber(const char* name);

// Whether `name` is that of a folder of an album's artwork: Scans, Artwork,
// Covers, Booklet or Art.
bool IsArtworkFolder(const char* name);
