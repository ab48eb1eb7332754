// The engine's operating-system calls on Linux: besides POSIX it uses
// copy_file_range, O_TMPFILE, renameat2 and FICLONE, which are Linux's own.
#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "user_lock.h"
#include "utf8.h"

const char kPathSeparator = '/';
const bool kOneListingAFolder = true;
const bool kRenameKeepsTimes = false;

bool IsPathSeparator(char c)
{
    return c == '/';
}

bool ChangeFolder(const char* path)
{
    return chdir(path) == 0;
}

bool CurrentFolder(char* path, std::size_t size)
{
    return getcwd(path, size) != nullptr;
}

FolderResult MakeFolder(const char* name)
{
    if (name[0] == '\0')
        return FolderResult::kFailed;
    if (mkdir(name, 0777) == 0)
        return FolderResult::kReady;
    struct stat info;
    if (errno != EEXIST || lstat(name, &info) != 0)
        return FolderResult::kFailed;
    if (S_ISLNK(info.st_mode))
        return FolderResult::kIsLink;
    return S_ISDIR(info.st_mode) ? FolderResult::kReady : FolderResult::kFailed;
}

bool EnterFolder(const char*)
{
    return true;
}

namespace {

// Opens the folder `relative` below `root` level by level, none of them
// followed when it is a link: for kernels without openat2.
int OpenLevelByLevel(int root, const char* relative)
{
    int folder = dup(root);
    const char* level = relative;
    while (folder >= 0 && *level != '\0') {
        const char* end = std::strchr(level, '/');
        std::size_t length = end ? static_cast<std::size_t>(end - level) : std::strlen(level);
        char name[kPathTextSize];
        std::memcpy(name, level, length);
        name[length] = '\0';
        int next = openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        close(folder);
        errno = error;
        folder = next;
        level += length;
        while (*level == '/')
            ++level;
    }
    return folder;
}

// The folder `relative` (a path below `root`) reached from `root` with no
// link followed at any level.
int OpenBelow(int root, const char* relative)
{
    struct open_how how = {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    int folder = static_cast<int>(syscall(SYS_openat2, root, relative, &how, sizeof how));
    if (folder < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG))
        return OpenLevelByLevel(root, relative);
    return folder;
}

// A folder held open (the input or the output folder) whose path
// (`rootPath`) begins every path given, and the last folder below it
// reached from it, `last` at `lastPath` below the root. The sources and the
// destinations of a job are each reached this way.
struct HeldFolders {
    FileHandle root;
    const char* rootPath;
    FileHandle& last;
    char* lastPath;
    std::uint64_t* lastInode;   // the last folder's identity, if kept: not known once it changes
};

// The folder part of `path` below the root (`below`, `length` bytes, no
// separator at either end; empty for the root itself) and the name in it.
// False, errno ELOOP, when the path is not below the root.
bool FolderBelowRoot(const HeldFolders& held, const char* path, const char*& below,
                     std::size_t& length, const char*& name)
{
    name = FileNameOf(path);
    std::size_t rootLength = std::strlen(held.rootPath);
    below = path + rootLength;
    if (held.root == kNoFile || static_cast<std::size_t>(name - path) < rootLength
        || std::strncmp(path, held.rootPath, rootLength) != 0
        || (rootLength > 0 && !IsPathSeparator(below[-1]) && !IsPathSeparator(below[0]))) {
        errno = ELOOP;
        return false;
    }
    while (below < name && IsPathSeparator(*below))
        ++below;
    length = static_cast<std::size_t>(name - below);
    while (length > 0 && IsPathSeparator(below[length - 1]))
        --length;
    return true;
}

// The open folder of `path` (a file below the root, or a folder that ends in
// a separator) and the name in it ("" for such a folder): the root itself,
// the last folder when it is the same one and not `fresh`, else that folder
// reached from the root with no link followed, which becomes the last one.
// False when it cannot be reached, errno ELOOP where a level is a link or no
// folder now, or the path is not below the root.
bool FolderOfPath(HeldFolders held, const char* path, bool fresh, int& folder, const char*& name)
{
    const char* below = nullptr;
    std::size_t length = 0;
    if (!FolderBelowRoot(held, path, below, length, name))
        return false;
    folder = static_cast<int>(held.root);
    if (length == 0)
        return true;
    if (!fresh && held.last != kNoFile && std::strlen(held.lastPath) == length
        && std::memcmp(held.lastPath, below, length) == 0) {
        folder = static_cast<int>(held.last);
        return true;
    }
    CloseFile(held.last);
    char relative[kPathTextSize];
    std::memcpy(relative, below, length);
    relative[length] = '\0';
    folder = OpenBelow(static_cast<int>(held.root), relative);
    if (folder < 0) {
        if (errno == ENOTDIR || errno == EXDEV)
            errno = ELOOP;
        return false;
    }
    std::memcpy(held.lastPath, relative, length + 1);
    held.last = folder;
    if (held.lastInode)
        *held.lastInode = 0;
    return true;
}

// Holds the folder `path` open as the root that paths below it are reached
// from; the folder itself is the one the user named, link or not.
bool HoldRoot(const char* path, FileHandle& root, char rootPath[kPathTextSize])
{
    int fd = std::strlen(path) < kPathTextSize ? open(path, O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd < 0)
        return false;
    root = fd;
    std::strcpy(rootPath, path);
    return true;
}

HeldFolders Held(SourceFolders& folders)
{
    return { folders.input, folders.inputPath, folders.folder, folders.folderPath, nullptr };
}

HeldFolders Held(OutputFolders& folders)
{
    return { folders.output, folders.outputPath, folders.folder, folders.folderPath,
             &folders.folderInode };
}

// The open folder of the source `path` and the source's name in it; -1 when
// it cannot be reached, with errno ELOOP where a level is a link (or the
// path is not below the input).
int SourceFolderOf(SourceFolders& folders, const char* path, const char*& name)
{
    int folder = -1;
    return FolderOfPath(Held(folders), path, false, folder, name) ? folder : -1;
}

// Where the destination `path` is reached: its folder reached from the
// output folder held in `below`, and its name in it; with no `below`, by its
// whole path (AT_FDCWD), as the path is given.
bool DestinationAt(OutputFolders* below, const char* path, int& folder, const char*& name)
{
    if (below)
        return FolderOfPath(Held(*below), path, false, folder, name);
    folder = AT_FDCWD;
    name = path;
    return true;
}

} // namespace

FolderResult MakeFolderInside(const char* outputFolder, const char* name, bool* made)
{
    if (made)
        *made = false;
    if (name[0] == '\0')
        return FolderResult::kFailed;
    OutputFolders output;
    if (!HoldRoot(outputFolder, output.output, output.outputPath))
        return FolderResult::kFailed;
    // `name` is relative to the output folder: its parent is reached level by
    // level from there, none followed that is a link, and the level made in it.
    HeldFolders held = Held(output);
    held.rootPath = "";   // `name` is relative to the root
    int parent = -1;
    const char* level = nullptr;
    FolderResult result = FolderResult::kReady;
    struct stat info;
    if (!FolderOfPath(held, name, true, parent, level))
        result = errno == ELOOP ? FolderResult::kIsLink : FolderResult::kFailed;
    else if (mkdirat(parent, level, 0777) == 0) {
        if (made)
            *made = true;
    } else {
        result = errno != EEXIST || fstatat(parent, level, &info, AT_SYMLINK_NOFOLLOW) != 0
            ? FolderResult::kFailed
            : S_ISLNK(info.st_mode) ? FolderResult::kIsLink
            : S_ISDIR(info.st_mode) ? FolderResult::kReady : FolderResult::kFailed;
    }
    CloseOutputFolders(output);
    return result;
}

bool RemoveEmptyFolderInside(const char* outputFolder, const char* name)
{
    OutputFolders output;
    if (name[0] == '\0' || !HoldRoot(outputFolder, output.output, output.outputPath))
        return false;
    HeldFolders held = Held(output);
    held.rootPath = "";
    int parent = -1;
    const char* level = nullptr;
    // unlinkat refuses a link in the last level's place (ENOTDIR).
    bool removed = FolderOfPath(held, name, true, parent, level)
        && unlinkat(parent, level, AT_REMOVEDIR) == 0;
    CloseOutputFolders(output);
    return removed;
}

namespace {

EntryKind KindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryKind::kFile;
    if (S_ISDIR(mode))
        return EntryKind::kFolder;
    if (S_ISLNK(mode))
        return EntryKind::kLink;
    return EntryKind::kSpecial;
}

EntryKind KindOfEntry(DIR* dir, const struct dirent* found)
{
    switch (found->d_type) {
    case DT_REG: return EntryKind::kFile;
    case DT_DIR: return EntryKind::kFolder;
    case DT_LNK: return EntryKind::kLink;
    case DT_UNKNOWN: break;
    default: return EntryKind::kSpecial;
    }
    // Some file systems do not say: ask, without following a link.
    struct stat info;
    if (fstatat(dirfd(dir), found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryKind::kSpecial;
    return KindOfMode(info.st_mode);
}

} // namespace

bool OpenListing(FolderListing& listing, const char* folder, bool noFollow)
{
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
    if (fd < 0)
        return false;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    listing.handle = dir;
    return true;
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
    entry.kind = KindOfEntry(dir, found);
    return true;
}

void CloseListing(FolderListing& listing)
{
    if (listing.handle)
        closedir(static_cast<DIR*>(listing.handle));
    listing.handle = nullptr;
}

namespace {

void StampOfStat(const struct stat& info, FileStamp& stamp)
{
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = static_cast<std::uint64_t>(info.st_size);
    stamp.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000
                     + info.st_mtim.tv_nsec;
    stamp.changedNs = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000
                    + info.st_ctim.tv_nsec;
}

int Descriptor(FileHandle file)
{
    return static_cast<int>(file);
}

} // namespace

bool StampOfPath(const char* path, FileStamp& stamp, OutputFolders* below)
{
    int folder = AT_FDCWD;
    const char* name = path;
    struct stat info;
    if (!DestinationAt(below, path, folder, name) || fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    StampOfStat(info, stamp);
    return true;
}

namespace {

// What an open for reading gave: only a regular file is kept, its type
// checked on the open descriptor itself, so nothing can be swapped in
// between the check and the reads. A final link is refused as not regular.
OpenResult CheckOpened(int fd, FileHandle& file, FileStamp& stamp)
{
    file = kNoFile;
    if (fd < 0)
        return errno == ELOOP ? OpenResult::kNotRegular : OpenResult::kFailed;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return OpenResult::kNotRegular;
    }
    StampOfStat(info, stamp);
    file = fd;
    return OpenResult::kOpened;
}

} // namespace

OpenResult OpenToReadWithStamp(const char* path, FileHandle& file, FileStamp& stamp)
{
    file = kNoFile;
    // O_NONBLOCK: opening a FIFO or a device must never wait. The type is
    // then checked on the open descriptor itself, so nothing can be swapped
    // in between the check and the reads. The flag stays: reads of a
    // regular file never wait for it anyway, and it spares two calls a file.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    return CheckOpened(fd, file, stamp);
}

OpenResult OpenToRead(const char* path, FileHandle& file)
{
    FileStamp stamp;
    return OpenToReadWithStamp(path, file, stamp);
}

bool StampOfFile(FileHandle file, FileStamp& stamp)
{
    struct stat info;
    if (fstat(Descriptor(file), &info) != 0)
        return false;
    StampOfStat(info, stamp);
    return true;
}

bool SizeAndTimesOfFile(FileHandle file, FileStamp& stamp)
{
    FileStamp all;
    if (!StampOfFile(file, all))
        return false;
    stamp.size = all.size;
    stamp.modifiedNs = all.modifiedNs;
    stamp.changedNs = all.changedNs;
    return true;
}

bool SeekFile(FileHandle file, std::uint64_t offset)
{
    return lseek(Descriptor(file), static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(-1);
}

long ReadFromFile(FileHandle file, char* buffer, std::size_t length)
{
    for (;;) {
        ssize_t got = read(Descriptor(file), buffer, length);
        if (got >= 0 || errno != EINTR)
            return static_cast<long>(got);
    }
}

long ReadFromFileAt(FileHandle file, std::uint64_t offset, char* buffer, std::size_t length)
{
    for (;;) {
        ssize_t got = pread(Descriptor(file), buffer, length, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR)
            return static_cast<long>(got);
    }
}

bool WriteToFile(FileHandle file, const char* buffer, std::size_t length)
{
    while (length > 0) {
        ssize_t put = write(Descriptor(file), buffer, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        buffer += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

long CopyInSystem(FileHandle from, FileHandle to, std::size_t length)
{
    // Refused for the whole process (a container's system-call filter, an
    // old kernel): asked once, not once a block.
    static std::atomic<bool> refused{false};
    if (refused.load())
        return kNotInSystem;
    std::size_t done = 0;
    while (done < length) {
        ssize_t part = copy_file_range(Descriptor(from), nullptr, Descriptor(to), nullptr,
                                       length - done, 0);
        if (part == 0)
            break;
        if (part > 0) {
            done += static_cast<std::size_t>(part);
            continue;
        }
        if (errno == EINTR)
            continue;
        // While nothing is copied yet, these mean only that the system will
        // not copy these two files itself: filters refuse the call with
        // EPERM or EACCES, some file systems answer ETXTBSY, ENOTTY or
        // ENOENT. The job's own read and write do it then.
        if (done == 0 && (errno == ENOSYS || errno == EPERM || errno == EACCES)) {
            refused = true;
            return kNotInSystem;
        }
        if (done == 0 && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF
                          || errno == ETXTBSY || errno == ENOTTY || errno == ENOENT))
            return kNotInSystem;
        bool writing = errno == ENOSPC || errno == EFBIG || errno == EDQUOT || errno == EROFS;
        return writing ? kSystemWriteFailed : kSystemReadFailed;
    }
    return static_cast<long>(done);
}

bool CloneWholeFile(FileHandle from, FileHandle to, std::uint64_t size)
{
    if (ioctl(Descriptor(to), FICLONE, Descriptor(from)) != 0)
        return false;
    off_t end = static_cast<off_t>(size);
    return lseek(Descriptor(from), end, SEEK_SET) == end && lseek(Descriptor(to), end, SEEK_SET) == end;
}

bool HasHoles(FileHandle file, std::uint64_t size)
{
    struct stat info;
    return fstat(Descriptor(file), &info) == 0
        && static_cast<std::uint64_t>(info.st_blocks) * 512 < size;
}

bool DataAfter(FileHandle file, std::uint64_t offset, std::uint64_t& start, std::uint64_t& end)
{
    off_t data = lseek(Descriptor(file), static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0 && errno == ENXIO) {
        start = end = kNoMoreData;
        return true;
    }
    if (data < 0)
        return false;
    off_t hole = lseek(Descriptor(file), data, SEEK_HOLE);
    if (hole < 0 || lseek(Descriptor(file), data, SEEK_SET) != data)
        return false;
    start = static_cast<std::uint64_t>(data);
    end = static_cast<std::uint64_t>(hole);
    return true;
}

bool SetFileSize(FileHandle file, std::uint64_t size)
{
    return ftruncate(Descriptor(file), static_cast<off_t>(size)) == 0;
}

bool SyncFile(FileHandle file)
{
    return fsync(Descriptor(file)) == 0;
}

bool SyncFileSystemOf(FileHandle file)
{
    return syncfs(Descriptor(file)) == 0;
}

int FilesToHoldForOneFlush()
{
    // A quarter of what the process may open, after a reserve: the folders
    // kept open take at most half (KeptFolderBudget).
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1 << 20)
        return 1 << 18;
    return limit.rlim_cur > 256 ? static_cast<int>((limit.rlim_cur - 256) / 4) : 0;
}

namespace {

// The folder part of `path`, with its separator; "." for a bare name.
bool FolderOf(const char* path, char* folder, std::size_t size)
{
    const char* slash = std::strrchr(path, '/');
    std::size_t length = slash ? static_cast<std::size_t>(slash - path) + 1 : 0;
    if (length + 2 > size)
        return false;
    if (length == 0)
        std::strcpy(folder, ".");
    else {
        std::memcpy(folder, path, length);
        folder[length] = '\0';
    }
    return true;
}

} // namespace

bool SyncFolderOf(const char* path, OutputFolders* below)
{
    int folder = AT_FDCWD;
    const char* name = path;
    char folderPath[kPathTextSize];
    if (!DestinationAt(below, path, folder, name))
        return false;
    // Held folders are opened only as places (O_PATH), which cannot be
    // flushed: the folder is opened for reading from there.
    if (folder == AT_FDCWD && !FolderOf(path, folderPath, sizeof folderPath))
        return false;
    int opened = openat(folder, folder == AT_FDCWD ? folderPath : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0)
        return false;
    // Some file systems (FUSE ones among them) keep no folder flush: there
    // the name is as safe as the file system makes it.
    bool synced = fsync(opened) == 0 || errno == EINVAL || errno == ENOTSUP || errno == ENOSYS;
    close(opened);
    return synced;
}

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

bool CloseFile(FileHandle& file)
{
    bool closed = file == kNoFile || close(Descriptor(file)) == 0;
    file = kNoFile;
    return closed;
}

namespace {

// Hidden copies that could not be unnamed carry a hidden copy's name
// (HiddenCopyName) and this mode, and are locked by the job writing them for
// as long as it holds them.
constexpr mode_t kTemporaryMode = 0600;
constexpr mode_t kPlacedMode = 0644;
constexpr std::size_t kTemporaryDigits = kLinuxHiddenDigits;

// And this extended attribute, which proves to a later job's sweep that the
// file is a job's copy and not a file of the user's named so. A file system
// without extended attributes (FAT, exFAT) keeps none: what a killed job
// left there is named, not removed.
const char kHiddenCopyMark[] = "user.vellorin.hidden-copy";

void MarkHiddenCopy(int fd)
{
    fsetxattr(fd, kHiddenCopyMark, "1", 1, 0);
}

// The mark goes once the copy has its real name.
void UnmarkPlacedCopy(int fd)
{
    fremovexattr(fd, kHiddenCopyMark);
}

bool MarkedHiddenCopy(int fd)
{
    char value[2];
    return fgetxattr(fd, kHiddenCopyMark, value, sizeof value) == 1 && value[0] == '1';
}

} // namespace

// A path text holds a hidden name beside any destination that fits.
static_assert(kPathTextSize - 2 >= kMaxPathLength + 10 + kTemporaryDigits + 5, "no room for a hidden name");

namespace {

// A fresh hidden name beside `destination`: process, counter and clock, so
// two jobs, or two copies of one job, never ask for the same name; exclusive
// creation settles any clash that remains.
bool FreshTemporaryName(const char* destination, char* name, std::size_t size)
{
    static std::atomic<unsigned> counter{0};
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char digits[kTemporaryDigits + 1];
    std::snprintf(digits, sizeof digits, "%08x%04x%08lx", static_cast<unsigned>(getpid()),
                  counter.fetch_add(1) & 0xFFFF, static_cast<unsigned long>(now.tv_nsec));
    return HiddenCopyName(destination, digits, name, size);
}

// Whether `fd` is still the file called `name` in `folder`: a sweep by
// another job may have taken the name between its creation and the lock.
bool StillNamed(int fd, int folder, const char* name)
{
    struct stat held, named;
    return fstat(fd, &held) == 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The hidden name `hidden` (a whole path, beside its destination) as the
// calls name it: in the destination's folder reached from `below`, else
// whole.
const char* HiddenNameIn(const OutputFolders* below, const char* hidden)
{
    return below ? FileNameOf(hidden) : hidden;
}

bool CreateNamedTemporary(int folder, const char* destination, TemporaryFile& temporary)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (!FreshTemporaryName(destination, temporary.name, sizeof temporary.name))
            return false;
        const char* name = HiddenNameIn(temporary.below, temporary.name);
        int fd = openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        kTemporaryMode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, folder, name)) {
            MarkHiddenCopy(fd);
            temporary.file = fd;
            temporary.named = true;
            return true;
        }
        close(fd);
    }
    return false;
}

// File systems that refused a way of making or naming copies, by device
// number, so a job asks each of them once (a failed call a file, and on one
// without hard links a big file written in vain, otherwise). 0: unknown.
struct RefusedDevices {
    static constexpr int kMost = 16;
    std::atomic<std::uint64_t> devices[kMost] = {};
    std::atomic<int> count{0};
};
RefusedDevices unnamedRefused;   // no O_TMPFILE
RefusedDevices linksRefused;     // no hard links
RefusedDevices noReplaceRefused; // no renameat2(RENAME_NOREPLACE)

bool RefusedBefore(const RefusedDevices& refused, std::uint64_t device)
{
    int count = std::min(refused.count.load(), RefusedDevices::kMost);
    for (int i = 0; device != 0 && i < count; ++i)
        if (refused.devices[i].load() == device)
            return true;
    return false;
}

void Remember(RefusedDevices& refused, std::uint64_t device)
{
    if (device == 0 || RefusedBefore(refused, device))
        return;
    int slot = refused.count.fetch_add(1);
    if (slot < RefusedDevices::kMost)
        refused.devices[slot] = device;
}

// What a failed rename means for a move.
MoveResult MoveResultOf(int error)
{
    if (error == EEXIST)
        return MoveResult::kDestinationExists;
    if (error == EXDEV)
        return MoveResult::kCrossDevice;
    return MoveResult::kFailed;
}

// What a file system without hard links answers a link.
bool LinksRefused(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

// Locks the folder holding `name` (relative to `folder`, or a whole path):
// jobs that name files in it by a look and a rename take turns. By a lock
// of the user's own (user_lock.h), else (none to be had) an flock of the
// folder itself, whose descriptor it returns; -1 otherwise.
int LockFolderOf(int folder, const char* name, UserLock& lock)
{
    char path[kPathTextSize];
    int fd = folder != AT_FDCWD ? openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
           : FolderOf(name, path, sizeof path) ? open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd >= 0 && TakeUserLock(fd, "names", false, nullptr, lock) == UserLockResult::kTaken) {
        close(fd);
        return -1;
    }
    while (fd >= 0 && flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return fd;
}

// Where neither a no-replace rename nor a hard link is had: a look at `to`
// and a plain rename, while the folder's lock is held, so no other job
// that names files in that folder so comes between them (a program that
// takes no lock can).
MoveResult RenameAfterLook(int fromFolder, const char* from, int toFolder, const char* to)
{
    UserLock userLock;
    int folderLock = LockFolderOf(toFolder, to, userLock);
    struct stat there;
    MoveResult result = MoveResult::kFailed;
    if (fstatat(toFolder, to, &there, AT_SYMLINK_NOFOLLOW) == 0)
        result = MoveResult::kDestinationExists;
    else if (errno == ENOENT)
        result = renameat(fromFolder, from, toFolder, to) == 0 ? MoveResult::kMoved : MoveResultOf(errno);
    int error = errno;
    ReleaseUserLock(userLock);
    if (folderLock >= 0)
        close(folderLock);
    errno = error;
    return result;
}

// A rename that never replaces; `device` is the file system's (0: unknown),
// so one that refuses the call is asked once a job. False with errno
// EINVAL when it is refused.
bool RenameWithoutReplacing(int fromFolder, const char* from, int toFolder, const char* to,
                            std::uint64_t device)
{
    if (RefusedBefore(noReplaceRefused, device)) {
        errno = EINVAL;
        return false;
    }
    if (renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno == ENOSYS)
        errno = EINVAL;
    if (errno == EINVAL)
        Remember(noReplaceRefused, device);
    return false;
}

// Renames `from` to `to` without ever replacing a file there.
MoveResult RenameNoReplace(int fromFolder, const char* from, int toFolder, const char* to,
                           std::uint64_t device)
{
    if (RenameWithoutReplacing(fromFolder, from, toFolder, to, device))
        return MoveResult::kMoved;
    if (errno == EINVAL)
        return RenameAfterLook(fromFolder, from, toFolder, to);
    return MoveResultOf(errno);
}

// Links an unnamed file as `name` in `folder`; never replaces. AT_EMPTY_PATH
// is the cheaper call but asks for a capability most users lack; /proc
// serves them, and once it has had to, it serves every later link.
int LinkUnnamed(int fd, int folder, const char* name)
{
    static std::atomic<bool> throughProc{false};
    if (!throughProc.load()) {
        if (linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT && errno != EPERM && errno != EACCES && errno != EINVAL)
            return -1;
        throughProc = true;
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW);
}

} // namespace

bool CreateTemporary(const char* destination, TemporaryFile& temporary, OutputFolders* below)
{
    temporary = TemporaryFile();
    temporary.below = below;
    int folder = AT_FDCWD;
    const char* name = destination;
    // The destination's folder itself: the one reached from `below`, else
    // by its path.
    char folderPath[kPathTextSize] = ".";
    if (!DestinationAt(below, destination, folder, name)
        || (!below && !FolderOf(destination, folderPath, sizeof folderPath)))
        return false;
    std::uint64_t device = below ? below->folderDevice : 0;
    if (!RefusedBefore(unnamedRefused, device)) {
        int fd = openat(folder, folderPath, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Unnamed: a killed job leaves nothing behind, and no link can be
            // planted in its way. The mode follows the user's umask.
            temporary.file = fd;
            return true;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return false;
        Remember(unnamedRefused, device);
    }
    return CreateNamedTemporary(folder, destination, temporary);
}

PlaceResult PlaceTemporary(TemporaryFile& temporary, const char* destination)
{
    int fd = Descriptor(temporary.file);
    int folder = AT_FDCWD;
    const char* name = destination;
    if (!DestinationAt(temporary.below, destination, folder, name))
        return PlaceResult::kFailed;
    if (!temporary.named) {
        if (LinkUnnamed(fd, folder, name) == 0)
            return PlaceResult::kPlaced;
        return errno == EEXIST ? PlaceResult::kTaken : PlaceResult::kFailed;
    }
    // A hard link never replaces; the hidden name goes once the real one
    // holds. A file system without hard links (FAT, exFAT, some FUSE ones)
    // gets a rename that never replaces instead.
    const char* hidden = HiddenNameIn(temporary.below, temporary.name);
    std::uint64_t device = temporary.below ? temporary.below->folderDevice : 0;
    if (!RefusedBefore(linksRefused, device) && linkat(folder, hidden, folder, name, 0) == 0) {
        unlinkat(folder, hidden, 0);
    } else {
        if (!RefusedBefore(linksRefused, device)) {
            if (errno == EEXIST)
                return PlaceResult::kTaken;
            if (!LinksRefused(errno))
                return PlaceResult::kFailed;
            Remember(linksRefused, device);
        }
        MoveResult renamed = RenameNoReplace(folder, hidden, folder, name, device);
        if (renamed != MoveResult::kMoved)
            return renamed == MoveResult::kDestinationExists ? PlaceResult::kTaken : PlaceResult::kFailed;
    }
    temporary.named = false;
    fchmod(fd, kPlacedMode);
    UnmarkPlacedCopy(fd);
    return PlaceResult::kPlaced;
}

bool ReplaceWithTemporary(TemporaryFile& temporary, const char* destination)
{
    int fd = Descriptor(temporary.file);
    int folder = AT_FDCWD;
    const char* name = destination;
    struct stat info;
    if (!DestinationAt(temporary.below, destination, folder, name) || fstat(fd, &info) != 0)
        return false;
    mode_t mode = temporary.named ? kPlacedMode : info.st_mode & 07777;
    if (!temporary.named) {
        // Marked and locked as a hidden copy while it has the hidden name,
        // so a later job can clear it away if this one is killed before the
        // rename, and no running job takes it away before.
        fchmod(fd, kTemporaryMode);
        MarkHiddenCopy(fd);
        flock(fd, LOCK_EX | LOCK_NB);
        // Give the unnamed copy a fresh hidden name of its own first; the
        // rename over the destination is then a single step.
        TemporaryFile named;
        for (int attempt = 0; attempt < 16; ++attempt) {
            if (!FreshTemporaryName(destination, named.name, sizeof named.name))
                return false;
            if (LinkUnnamed(fd, folder, HiddenNameIn(temporary.below, named.name)) == 0)
                break;
            if (errno != EEXIST)
                return false;
            named.name[0] = '\0';
        }
        if (named.name[0] == '\0')
            return false;
        std::memcpy(temporary.name, named.name, sizeof named.name);
        temporary.named = true;
    }
    if (renameat(folder, HiddenNameIn(temporary.below, temporary.name), folder, name) != 0)
        return false;
    temporary.named = false;
    fchmod(fd, mode);
    UnmarkPlacedCopy(fd);
    return true;
}

void DiscardTemporary(TemporaryFile& temporary)
{
    // Removed only while it is still the file this job created.
    int folder = AT_FDCWD;
    const char* name = temporary.name;
    if (temporary.named && DestinationAt(temporary.below, temporary.name, folder, name)
        && StillNamed(Descriptor(temporary.file), folder, name))
        unlinkat(folder, name, 0);
    temporary.named = false;
    CloseFile(temporary.file);
}

void SweepLeftovers(const char* folder, OutputFolders* below, void (*onKept)(void* context, const char* path),
                    void* context)
{
    int at = AT_FDCWD;
    const char* none = folder;
    if (!DestinationAt(below, folder, at, none))
        return;
    // Reached from `below`, `folder` ends in a separator: the folder reached
    // is the one swept.
    int fd = openat(at, below ? "." : folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            close(fd);
        return;
    }
    while (struct dirent* found = readdir(dir)) {
        const char* name = found->d_name;
        if (!IsHiddenCopyName(name, kTemporaryDigits))
            continue;
        int fd = openat(dirfd(dir), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held, named;
        // A lock that can be taken means no running job holds the file.
        bool leftover = fstat(fd, &held) == 0 && S_ISREG(held.st_mode)
            && flock(fd, LOCK_EX | LOCK_NB) == 0
            && fstatat(dirfd(dir), name, &named, AT_SYMLINK_NOFOLLOW) == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        if (leftover && (held.st_mode & 07777) == kTemporaryMode && MarkedHiddenCopy(fd))
            unlinkat(dirfd(dir), name, 0);
        else if (leftover && onKept)
            onKept(context, (std::string(folder) + (EndsInSeparator(folder) ? "" : "/") + name).c_str());
        close(fd);
    }
    closedir(dir);
}

namespace {

// `from` relative to the open folder `fromFolder` to `to` relative to
// `toFolder` (either AT_FDCWD), on the file system `device` (0: unknown).
MoveResult MoveNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to,
                           std::uint64_t device)
{
    if (RenameWithoutReplacing(fromFolder, from, toFolder, to, device))
        return MoveResult::kMoved;
    if (errno == EINVAL) {
        // A file system without the no-replace rename: a hard link fails when
        // the name is taken, so link first and remove the old name after.
        if (RefusedBefore(linksRefused, device))
            return RenameAfterLook(fromFolder, from, toFolder, to);
        if (linkat(fromFolder, from, toFolder, to, 0) == 0)
            return unlinkat(fromFolder, from, 0) == 0 ? MoveResult::kMoved
                                                      : (unlinkat(toFolder, to, 0), MoveResult::kFailed);
        if (LinksRefused(errno)) {
            Remember(linksRefused, device);
            return RenameAfterLook(fromFolder, from, toFolder, to);
        }
    }
    return MoveResultOf(errno);
}

} // namespace

MoveResult MoveNoReplace(const char* from, const char* to, OutputFolders* below)
{
    int folder = AT_FDCWD;
    const char* name = to;
    if (!DestinationAt(below, to, folder, name))
        return MoveResult::kFailed;
    return MoveNoReplaceAt(AT_FDCWD, from, folder, name, below ? below->folderDevice : 0);
}

bool RemoveFile(const char* path, OutputFolders* below)
{
    int folder = AT_FDCWD;
    const char* name = path;
    return DestinationAt(below, path, folder, name) && unlinkat(folder, name, 0) == 0;
}

bool OpenSourceFolders(const char* inputFolder, SourceFolders& folders)
{
    folders = SourceFolders();
    return HoldRoot(inputFolder, folders.input, folders.inputPath);
}

void CloseSourceFolders(SourceFolders& folders)
{
    CloseFile(folders.folder);
    CloseFile(folders.input);
}

OpenResult OpenSourceFile(SourceFolders& folders, const char* path, FileHandle& file, FileStamp& stamp)
{
    file = kNoFile;
    const char* name = nullptr;
    int folder = SourceFolderOf(folders, path, name);
    if (folder < 0)
        return errno == ELOOP ? OpenResult::kNotRegular : OpenResult::kFailed;
    int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    return CheckOpened(fd, file, stamp);
}

MoveResult MoveSource(SourceFolders& folders, const char* path, const char* to, OutputFolders* below)
{
    const char* name = nullptr;
    int folder = SourceFolderOf(folders, path, name);
    if (folder < 0)
        return errno == ELOOP ? MoveResult::kSourceChanged : MoveResult::kFailed;
    int toFolder = AT_FDCWD;
    const char* toName = to;
    if (!DestinationAt(below, to, toFolder, toName))
        return MoveResult::kFailed;
    return MoveNoReplaceAt(folder, name, toFolder, toName, below ? below->folderDevice : 0);
}

MoveResult MoveBackToSource(const char* placed, OutputFolders* below, const char* source,
                            SourceFolders* sources)
{
    int from = AT_FDCWD, to = AT_FDCWD;
    const char* placedName = placed;
    const char* sourceName = source;
    if (!DestinationAt(below, placed, from, placedName))
        return MoveResult::kFailed;
    if (sources && (to = SourceFolderOf(*sources, source, sourceName)) < 0)
        return MoveResult::kSourceChanged;
    return MoveNoReplaceAt(from, placedName, to, sourceName, below ? below->folderDevice : 0);
}

namespace {

// Folders kept open by all of a process's jobs together, so they take at
// most half of what the process may open beyond a reserve of 256: a job
// never runs short of descriptors for its files because of them.
std::atomic<int> g_keptFolders{0};

int KeptFolderBudget()
{
    static const int budget = [] {
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
            return 0;
        return limit.rlim_cur > 256 ? static_cast<int>((limit.rlim_cur - 256) / 2) : 0;
    }();
    return budget;
}

bool TakeKeptSlot()
{
    if (g_keptFolders.fetch_add(1) < KeptFolderBudget())
        return true;
    g_keptFolders.fetch_sub(1);
    return false;
}

// Sets aside the folder in hand, when its identity is known and there is
// room, so a later entry for it needs no open; closes it otherwise. No
// folder is in hand afterwards.
void KeepCurrentFolder(OutputFolders& folders)
{
    folders.folderPath[0] = '\0';
    if (folders.folder == kNoFile || folders.folderInode == 0) {
        CloseFile(folders.folder);
        folders.folderInode = 0;
        return;
    }
    OutputFolders::KeptFolder* slot = nullptr;
    for (OutputFolders::KeptFolder& free : folders.kept) {
        if (free.folder == kNoFile) {
            slot = &free;
            break;
        }
    }
    if (!slot) {   // all taken: the oldest one goes
        slot = &folders.kept[folders.nextKept];
        folders.nextKept = (folders.nextKept + 1) % OutputFolders::kMostKept;
        CloseFile(slot->folder);
        g_keptFolders.fetch_sub(1);
    }
    if (TakeKeptSlot()) {
        *slot = { folders.folder, folders.folderDevice, folders.folderInode };
        folders.folder = kNoFile;
    }
    CloseFile(folders.folder);
    folders.folderInode = 0;
}

// Makes the folder that `now` stamps the folder in hand when it is that one
// or one kept; false when it is neither.
bool TakeKnownFolder(OutputFolders& folders, const struct stat& now)
{
    if (folders.folder != kNoFile && folders.folderInode == now.st_ino
        && folders.folderDevice == now.st_dev)
        return true;
    for (OutputFolders::KeptFolder& slot : folders.kept) {
        if (slot.folder != kNoFile && slot.inode == now.st_ino && slot.device == now.st_dev) {
            OutputFolders::KeptFolder taken = slot;
            slot = OutputFolders::KeptFolder();
            g_keptFolders.fetch_sub(1);
            KeepCurrentFolder(folders);
            folders.folder = taken.folder;
            folders.folderDevice = taken.device;
            folders.folderInode = taken.inode;
            return true;
        }
    }
    return false;
}

// A destination folder one level below the output folder (`name`, `length`
// bytes): looked at by its name, never through a link, and taken from the
// folders reached before when it is one of them; else opened afresh.
FolderResult ReachFolderOneLevelDown(OutputFolders& folders, const char* name, std::size_t length)
{
    char level[NAME_MAX + 1];
    std::memcpy(level, name, length);
    level[length] = '\0';
    struct stat now;
    if (fstatat(static_cast<int>(folders.output), level, &now, AT_SYMLINK_NOFOLLOW) != 0) {
        KeepCurrentFolder(folders);
        return FolderResult::kFailed;
    }
    if (!S_ISDIR(now.st_mode)) {
        KeepCurrentFolder(folders);
        return FolderResult::kIsLink;
    }
    if (!TakeKnownFolder(folders, now)) {
        KeepCurrentFolder(folders);
        int fd = OpenBelow(static_cast<int>(folders.output), level);
        if (fd < 0)
            return errno == ENOTDIR || errno == EXDEV || errno == ELOOP ? FolderResult::kIsLink
                                                                        : FolderResult::kFailed;
        struct stat opened;
        folders.folder = fd;
        folders.folderInode = fstat(fd, &opened) == 0 ? opened.st_ino : 0;
        folders.folderDevice = folders.folderInode != 0 ? opened.st_dev : 0;
    }
    std::memcpy(folders.folderPath, level, length + 1);
    return FolderResult::kReady;
}

} // namespace

bool OpenOutputFolders(const char* outputFolder, OutputFolders& folders)
{
    folders = OutputFolders();
    return HoldRoot(outputFolder, folders.output, folders.outputPath);
}

void CloseOutputFolders(OutputFolders& folders)
{
    for (OutputFolders::KeptFolder& slot : folders.kept) {
        if (slot.folder != kNoFile) {
            CloseFile(slot.folder);
            g_keptFolders.fetch_sub(1);
        }
    }
    CloseFile(folders.folder);
    CloseFile(folders.output);
}

FolderResult ReachDestinationFolder(OutputFolders& folders, const char* destination)
{
    // One level down, the destination's folder may be one kept open.
    const char* below = nullptr;
    std::size_t length = 0;
    const char* name = nullptr;
    if (FolderBelowRoot(Held(folders), destination, below, length, name) && length > 0
        && length <= NAME_MAX && std::memchr(below, kPathSeparator, length) == nullptr)
        return ReachFolderOneLevelDown(folders, below, length);
    int folder = -1;
    KeepCurrentFolder(folders);
    if (FolderOfPath(Held(folders), destination, true, folder, name))
        return FolderResult::kReady;
    return errno == ELOOP ? FolderResult::kIsLink : FolderResult::kFailed;
}

RemoveResult RemoveSource(SourceFolders& folders, const char* path, const FileStamp& expected)
{
    const char* name = nullptr;
    int folder = SourceFolderOf(folders, path, name);
    struct stat info;
    if (folder < 0 || fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return RemoveResult::kChanged;
    FileStamp now;
    StampOfStat(info, now);
    if (!Unchanged(expected, now))
        return RemoveResult::kChanged;
    return unlinkat(folder, name, 0) == 0 ? RemoveResult::kRemoved : RemoveResult::kFailed;
}

bool IsSameFile(const char* a, const char* b)
{
    struct stat first, second;
    return stat(a, &first) == 0 && stat(b, &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool NativeFolderName(const char* name, char* out, std::size_t size)
{
    if (IsValidUtf8(name)) {
        if (std::strlen(name) + 1 > size)
            return false;
        std::strcpy(out, name);
        return true;
    }
    // Not UTF-8: read it as a Western Windows system reads the same bytes.
    return Windows1252ToUtf8(name, out, size);
}

bool SetModifiedTime(FileHandle file, std::int64_t modifiedNs)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(modifiedNs / 1000000000);
    times[1].tv_nsec = static_cast<long>(modifiedNs % 1000000000);
    if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += 1000000000;
        --times[1].tv_sec;
    }
    return futimens(Descriptor(file), times) == 0;
}

int LastSystemError()
{
    return errno;
}

void DescribeSystemError(int code, char* text, std::size_t size)
{
    // The GNU strerror_r: it returns the text, in `text` or a static one.
    const char* described = strerror_r(code, text, size);
    if (described != text)
        std::snprintf(text, size, "%s", described);
}
