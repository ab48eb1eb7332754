// The folders the Linux calls go through: the input and output folders held
// open, every level below them reached without following a link (openat2,
// else level by level), the folders a job keeps open for its files.

#include "platform.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform_linux_internal.h"
#include "user_lock.h"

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

bool DestinationAt(OutputFolders* below, const char* path, int& folder, const char*& name)
{
    if (below)
        return FolderOfPath(Held(*below), path, false, folder, name);
    folder = AT_FDCWD;
    name = path;
    return true;
}

int SourceFolderOf(SourceFolders& folders, const char* path, const char*& name)
{
    int folder = -1;
    return FolderOfPath(Held(folders), path, false, folder, name) ? folder : -1;
}
