// Copies and moves on Linux that never replace a file: unnamed or hidden
// copies, named only once whole, the renames and links that never replace,
// what each file system refused, and the sweep of what killed jobs left.

#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform_linux_internal.h"
#include "user_lock.h"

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
            MarkHiddenCopy(fd);   // before any byte: a copy killed at once is swept too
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

MoveResult MoveAside(const char* from, OutputFolders* below, const char* to, OutputFolders* aside)
{
    int fromFolder = AT_FDCWD, toFolder = AT_FDCWD;
    const char* fromName = from;
    const char* toName = to;
    if (!DestinationAt(below, from, fromFolder, fromName) || !DestinationAt(aside, to, toFolder, toName))
        return MoveResult::kFailed;
    return MoveNoReplaceAt(fromFolder, fromName, toFolder, toName, below ? below->folderDevice : 0);
}

bool RemoveFile(const char* path, OutputFolders* below)
{
    int folder = AT_FDCWD;
    const char* name = path;
    return DestinationAt(below, path, folder, name) && unlinkat(folder, name, 0) == 0;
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
