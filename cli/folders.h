// Turning the folder arguments into the absolute path texts a job needs.
// The job changes the current directory while it runs, so a relative path
// would lose its meaning.
#pragma once

#include <string>

#include "path_text.h"

// `argument` must name an existing folder. Writes its absolute path into
// `text`; false with `error` set otherwise.
bool PrepareInputFolder(const char* argument, char (&text)[kPathTextSize], std::string& error);

// Writes the absolute path of `argument` into `text`. When the folder is
// missing it is created, with the folders above it, unless `create` is false
// (a dry run creates nothing). False with `error` set when it is not a
// folder or cannot be created. `created`, when given, says whether this
// call made it.
bool PrepareOutputFolder(const char* argument, bool create, char (&text)[kPathTextSize],
                         std::string& error, bool* created = nullptr);

// False with `error` when the log `logFile` would lie inside the absolute
// folder `inputFolder`: the job would take the log itself as a file to sort.
bool CheckLogOutsideInput(const char* logFile, const char* inputFolder, std::string& error);

// Whether a copy from `from` to `to` can share the file's blocks: both on
// one file system that does (btrfs, XFS). Such a copy is bookkeeping in the
// file system's own trees, as a rename is, and not the moving of data.
bool CopiesShareBlocks(const char* from, const char* to);
