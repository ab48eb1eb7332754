// What the log and the undo read of the disk: a file's stamp and a folder's
// sub-folders, read with lstat, so a link is never followed.
#pragma once

#include <set>
#include <string>

#include "sort_job.h"

// False when `path` is missing or not a regular file.
bool ReadStamp(const std::string& path, FileStamp& stamp);


// The names of the real folders (not links) directly below `folder`, which
// ends in '/'; empty when it cannot be listed.
std::set<std::string> FolderNamesIn(const std::string& folder);
