// What the Linux platform files (platform_linux.cpp, held_folders_linux.cpp,
// copies_linux.cpp, volumes_linux.cpp) share among themselves, and no one
// else.
#pragma once

#include <cstddef>
#include <sys/stat.h>

#include "platform.h"

// The descriptor behind a FileHandle.
int Descriptor(FileHandle file);

void StampOfStat(const struct stat& info, FileStamp& stamp);

// What an open for reading gave: only a regular file is kept, its type
// checked on the open descriptor itself, so nothing can be swapped in
// between the check and the reads. A final link is refused as not regular.
OpenResult CheckOpened(int fd, FileHandle& file, FileStamp& stamp);

// The folder part of `path`, with its separator; "." for a bare name.
bool FolderOf(const char* path, char* folder, std::size_t size);

// Where the destination `path` is reached: its folder reached from the
// output folder held in `below`, and its name in it; with no `below`, by its
// whole path (AT_FDCWD), as the path is given.
bool DestinationAt(OutputFolders* below, const char* path, int& folder, const char*& name);

// The open folder of the source `path` and the source's name in it; -1 when
// it cannot be reached, with errno ELOOP where a level is a link (or the
// path is not below the input).
int SourceFolderOf(SourceFolders& folders, const char* path, const char*& name);
