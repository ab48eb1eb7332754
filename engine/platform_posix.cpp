// The engine's operating-system calls on Linux and other POSIX systems.
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utf8.h"

const char kPathSeparator = '/';

bool ChangeFolder(const char* path)
{
    return chdir(path) == 0;
}

bool MakeFolder(const char* name)
{
    if (name[0] == '\0')
        return false;
    if (mkdir(name, 0777) == 0)
        return true;
    struct stat info;
    return errno == EEXIST && stat(name, &info) == 0 && S_ISDIR(info.st_mode);
}

bool OpenListing(FolderListing& listing, const char* folder)
{
    listing.handle = opendir(folder);
    return listing.handle != nullptr;
}

bool NextEntry(FolderListing& listing, ListingEntry& entry)
{
    DIR* dir = static_cast<DIR*>(listing.handle);
    struct dirent* found = readdir(dir);
    if (!found)
        return false;
    std::size_t length = std::strlen(found->d_name);
    entry.tooLong = length >= sizeof entry.name;
    std::memcpy(entry.name, entry.tooLong ? "" : found->d_name, entry.tooLong ? 1 : length + 1);
    entry.isFolder = found->d_type == DT_DIR;
    if (found->d_type == DT_UNKNOWN || found->d_type == DT_LNK) {
        // Links are followed, as the Windows listing follows folder junctions.
        struct stat info;
        entry.isFolder = fstatat(dirfd(dir), found->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    return true;
}

void CloseListing(FolderListing& listing)
{
    if (listing.handle)
        closedir(static_cast<DIR*>(listing.handle));
    listing.handle = nullptr;
}

MoveResult MoveNoReplace(const char* from, const char* to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return MoveResult::kMoved;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the no-replace rename: a hard link fails when
        // the name is taken, so link first and remove the old name after.
        if (link(from, to) == 0)
            return unlink(from) == 0 ? MoveResult::kMoved
                                     : (unlink(to), MoveResult::kFailed);
    }
    if (errno == EEXIST)
        return MoveResult::kDestinationExists;
    if (errno == EXDEV)
        return MoveResult::kCrossDevice;
    return MoveResult::kFailed;
}

bool RenameOver(const char* from, const char* to)
{
    return rename(from, to) == 0;
}

bool RemoveFile(const char* path)
{
    return unlink(path) == 0;
}

bool IsSameFile(const char* a, const char* b)
{
    struct stat first, second;
    return stat(a, &first) == 0 && stat(b, &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool SyncFile(const char* path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool synced = fsync(fd) == 0;
    return close(fd) == 0 && synced;
}

namespace {

// Windows-1252's bytes 0x80 to 0x9F; the rest of the upper half is Latin-1.
// The five bytes that code page leaves unassigned stay the C1 code points of
// the same value, as Windows itself reads them.
const unsigned short kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

bool NativeFolderName(const char* name, char* out, std::size_t size)
{
    if (IsValidUtf8(name)) {
        if (std::strlen(name) + 1 > size)
            return false;
        std::strcpy(out, name);
        return true;
    }
    // Not UTF-8: read it as a Western Windows system reads the same bytes.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name);
    std::size_t used = 0;
    for (; *bytes; ++bytes) {
        unsigned code = *bytes < 0x80 || *bytes >= 0xA0 ? *bytes : kCp1252High[*bytes - 0x80];
        char encoded[4];
        std::size_t length = EncodeUtf8(code, encoded);
        if (used + length + 1 > size)
            return false;
        std::memcpy(out + used, encoded, length);
        used += length;
    }
    out[used] = '\0';
    return true;
}
