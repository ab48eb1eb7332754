#include "file_stamp.h"

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

bool ReadStamp(const std::string& path, FileStamp& stamp)
{
    // The stamp itself is the engine's (identity, size and times read the
    // one way); here only whether it is a regular file.
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)
        && StampOfPath(path.c_str(), stamp);
}

std::set<std::string> FolderNamesIn(const std::string& folder)
{
    std::set<std::string> names;
    DIR* listing = opendir(folder.c_str());
    if (!listing)
        return names;
    while (struct dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat status;
        if (lstat((folder + entry->d_name).c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            names.insert(entry->d_name);
    }
    closedir(listing);
    return names;
}
