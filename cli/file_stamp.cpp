#include "file_stamp.h"

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

bool ReadStamp(const std::string& path, FileStamp& stamp)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = static_cast<std::uint64_t>(status.st_size);
    stamp.modifiedNs = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000
                     + status.st_mtim.tv_nsec;
    return true;
}

bool SameStamp(const FileStamp& a, const FileStamp& b)
{
    return Unchanged(a, b);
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
