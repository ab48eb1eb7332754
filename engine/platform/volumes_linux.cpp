// What the Linux build knows of a file system: its type and identity, how
// stable its inode numbers are, whether it holds only Windows names.

#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform_linux_internal.h"

namespace {

// File system types as statfs gives them (linux/magic.h).
constexpr unsigned long kExt4 = 0xef53;   // ext2 and ext3 too
constexpr unsigned long kXfs = 0x58465342;
constexpr unsigned long kF2fs = 0xf2f52010;
constexpr unsigned long kBtrfs = 0x9123683e;
constexpr unsigned long kZfs = 0x2fc12fc1;
constexpr unsigned long kFat = 0x4d44;
constexpr unsigned long kExfat = 0x2011bab0;
constexpr unsigned long kNtfs = 0x5346544e;
constexpr unsigned long kNtfs3 = 0x7366746e;   // the newer NTFS driver
constexpr unsigned long kFuse = 0x65735546;

// The type and the source of the mount whose device is `device`, as
// /proc/self/mountinfo names them ("fuseblk", "/dev/sdb1"); false when it is
// not found.
bool MountOf(dev_t device, std::string& type, std::string& source)
{
    FILE* mounts = std::fopen("/proc/self/mountinfo", "re");
    if (!mounts)
        return false;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "%u:%u", major(device), minor(device));
    char line[4096];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, mounts)) {
        // "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [FIELDS...] - TYPE SOURCE ..."
        char number[32], typeText[256], sourceText[1024];
        const char* separator = std::strstr(line, " - ");
        found = separator && std::sscanf(line, "%*s %*s %31s", number) == 1
            && std::strcmp(number, wanted) == 0
            && std::sscanf(separator + 3, "%255s %1023s", typeText, sourceText) == 2;
        if (found) {
            type = typeText;
            source = sourceText;
        }
    }
    std::fclose(mounts);
    return found;
}

} // namespace

namespace {

// The file system's UUID, where the kernel tells it (Linux 6.5 and later;
// the call is not in older headers).
struct FileSystemUuid {
    unsigned char length;
    unsigned char bytes[16];
};
constexpr unsigned long kGetFileSystemUuid = _IOR(0x15, 0, FileSystemUuid);

void HexOf(const unsigned char* bytes, std::size_t count, char* out)
{
    for (std::size_t i = 0; i < count; ++i)
        std::sprintf(out + 2 * i, "%02x", bytes[i]);
}

InodeLife InodeLifeOf(unsigned long type)
{
    switch (type) {
    case kExt4:
    case kXfs:
    case kF2fs:
    case kNtfs:    // file record numbers
    case kNtfs3:
    case kZfs:
        return InodeLife::kKept;
    case kFuse:
    case kFat:
    case kExfat:
        return InodeLife::kMadeUp;
    default:
        return InodeLife::kWhileMounted;
    }
}

// The mount source of a FUSE file system when it is a device ("/dev/sdb1"),
// else empty.
std::string MountDevice(dev_t device)
{
    std::string type, source;
    if (!MountOf(device, type, source) || source.compare(0, 5, "/dev/") != 0)
        return "";
    return source;
}

} // namespace

bool FileSystemFactsOf(const char* path, FileSystemFacts& facts)
{
    facts = FileSystemFacts();
    struct statfs system;
    struct stat status;
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (fstatfs(fd, &system) != 0 || fstat(fd, &status) != 0) {
        close(fd);
        return false;
    }
    facts.device = status.st_dev;
    facts.inodes = InodeLifeOf(static_cast<unsigned long>(system.f_type));
    FileSystemUuid uuid = {};
    static const unsigned char kNone[16] = {};
    if (ioctl(fd, kGetFileSystemUuid, &uuid) == 0 && uuid.length > 0 && uuid.length <= 16
        && std::memcmp(uuid.bytes, kNone, uuid.length) != 0) {
        std::strcpy(facts.identity, "uuid:");
        HexOf(uuid.bytes, uuid.length, facts.identity + 5);
    } else if (system.f_type == kExt4 || system.f_type == kBtrfs) {
        // ext4's and btrfs' own numbers for themselves come from their UUIDs.
        unsigned char fsid[sizeof system.f_fsid];
        std::memcpy(fsid, &system.f_fsid, sizeof fsid);
        std::strcpy(facts.identity, "fsid:");
        HexOf(fsid, sizeof fsid, facts.identity + 5);
    } else if (system.f_type == kFuse) {
        std::string source = MountDevice(status.st_dev);
        if (!source.empty())
            std::snprintf(facts.identity, sizeof facts.identity, "device:%s", source.c_str());
    }
    close(fd);
    return true;
}

bool HoldsOnlyWindowsNames(const char* folder)
{
    char path[kPathTextSize];
    std::snprintf(path, sizeof path, "%s", folder);
    struct statfs system;
    while (statfs(path, &system) != 0) {
        if (errno != ENOENT)
            return false;
        std::size_t length = std::strlen(path);
        while (length > 1 && path[length - 1] == '/')
            path[--length] = '\0';
        char* slash = std::strrchr(path, '/');
        if (!slash)
            return false;
        slash[slash == path ? 1 : 0] = '\0';   // the folder above
    }
    switch (static_cast<unsigned long>(system.f_type)) {
    case kFat:
    case kExfat:
    case kNtfs:
    case kNtfs3:
        return true;
    case kFuse:   // the driver's name says
        break;
    default:
        return false;
    }
    struct stat status;
    if (stat(path, &status) != 0)
        return false;
    std::string type, source;
    MountOf(status.st_dev, type, source);
    // FUSE drivers of block devices are those of Windows' file systems
    // (NTFS, exFAT); the others are named.
    for (const char* windows : { "fuseblk", "fuse.fusefat", "fuse.exfat", "fuse.ntfs-3g", "fuse.ntfs",
                                 "fuse.lowntfs-3g", "fuse.vfat" })
        if (type == windows)
            return true;
    return false;
}
