// The engine's operating-system calls on Linux, besides POSIX Linux's own
// (copy_file_range, FICLONE, syncfs): paths, listings, stamps, reads and
// writes, flushes. The held folders, the copies and moves that never replace
// and what is known of file systems are in the files beside it
// (platform_linux_internal.h).
#include "platform.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform_linux_internal.h"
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

bool CloseFile(FileHandle& file)
{
    bool closed = file == kNoFile || close(Descriptor(file)) == 0;
    file = kNoFile;
    return closed;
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

int Descriptor(FileHandle file)
{
    return static_cast<int>(file);
}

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
