// The names Windows opens as devices, not as files: CON, PRN, AUX, NUL,
// COM0-9 and LPT0-9 (and COM and LPT with a superscript 1, 2 or 3), in any
// case, alone or before a dot and any extension, spaces after the word
// ignored. The Windows listing leaves such names out; the folder-name rule
// changes them, in both builds.
#pragma once

#include <cstddef>

// The length of the device word that `name` begins with, when the name is a
// device name; 0 otherwise.
std::size_t DeviceWordLength(const char* name);

// Whether Windows opens `name` as a device, whatever file or folder of that
// name a listing shows.
bool IsDeviceName(const char* name);
