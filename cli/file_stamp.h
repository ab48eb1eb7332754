// What the log records of a file as it lies on disk, read with lstat, so a
// link is never followed.
#pragma once

#include <string>

#include "sort_job.h"

// False when `path` is missing or not a regular file.
bool ReadStamp(const std::string& path, FileStamp& stamp);

// Same identity, size and modification time.
bool SameStamp(const FileStamp& a, const FileStamp& b);
