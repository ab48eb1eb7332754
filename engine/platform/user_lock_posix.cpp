#include "user_lock.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "path_text.h"

namespace {

// Whether `path` is a real folder of this user's that no one else may write.
bool OwnPrivateFolder(const char* path)
{
    struct stat status;
    return lstat(path, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid()
        && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// `base`/`name`, made 0700 when missing, when it is (then) the user's own
// and no one else's to enter. In a shared temporary folder (writable by
// all, but sticky) another user may have made it first: then it is not.
bool OwnSubfolder(const char* base, const char* name, char* path, std::size_t size)
{
    int written = std::snprintf(path, size, "%s/%s", base, name);
    if (written < 0 || static_cast<std::size_t>(written) >= size)
        return false;
    struct stat status;
    return (mkdir(path, 0700) == 0 || errno == EEXIST) && lstat(path, &status) == 0
        && S_ISDIR(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & 077) == 0;
}

// The folder the user's locks are kept in.
bool LockFolder(char* path, std::size_t size)
{
    char runUser[64];
    std::snprintf(runUser, sizeof runUser, "/run/user/%lu", static_cast<unsigned long>(geteuid()));
    const char* runtimes[] = { std::getenv("XDG_RUNTIME_DIR"), runUser };
    for (const char* runtime : runtimes) {
        if (runtime && runtime[0] == '/' && OwnPrivateFolder(runtime)
            && OwnSubfolder(runtime, "vellorin", path, size))
            return true;
    }
    const char* temporary = std::getenv("TMPDIR");
    char name[64];
    std::snprintf(name, sizeof name, "vellorin-%lu", static_cast<unsigned long>(geteuid()));
    return OwnSubfolder(temporary && temporary[0] == '/' ? temporary : "/tmp", name, path, size);
}

void Pause(long milliseconds)
{
    struct timespec pause = { 0, milliseconds * 1000000L };
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Waits for the lock on the open file `fd`, without blocking where a wait
// is given, so a stop ends the wait and the user learns after a second
// what the job waits for.
UserLockResult Wait(int fd, int how, const UserLockWait* wait, bool& said)
{
    for (int tries = 0;; ++tries) {
        if (flock(fd, how | (wait ? LOCK_NB : 0)) == 0)
            return UserLockResult::kTaken;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return UserLockResult::kUnavailable;
        if (wait && wait->stopRequest && wait->stopRequest->load())
            return UserLockResult::kStopped;
        if (wait && tries >= 100 && !said && wait->onWaiting) {
            wait->onWaiting(wait->context);
            said = true;
        }
        if (wait)
            Pause(10);
    }
}

// Whether `fd` is still the file `path` names: the last holder of a lock
// removes its file, so a lock taken on a file removed meanwhile is none.
bool StillNamed(int fd, const char* path)
{
    struct stat held, named;
    return fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_dev == named.st_dev
        && held.st_ino == named.st_ino;
}

} // namespace

UserLockResult TakeUserLock(int folder, const char* kind, bool shared, const UserLockWait* wait,
                            UserLock& lock)
{
    lock = UserLock();
    struct stat guarded;
    if (fstat(folder, &guarded) != 0 || !LockFolder(lock.path, sizeof lock.path))
        return UserLockResult::kUnavailable;
    std::size_t used = std::strlen(lock.path);
    std::snprintf(lock.path + used, sizeof lock.path - used, "/%s-%" PRIxMAX "-%" PRIxMAX, kind,
                  static_cast<uintmax_t>(guarded.st_dev), static_cast<uintmax_t>(guarded.st_ino));
    bool said = false;
    for (;;) {
        int fd = open(lock.path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
        struct stat held;
        if (fd < 0 || fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != geteuid()) {
            if (fd >= 0)
                close(fd);
            return UserLockResult::kUnavailable;
        }
        UserLockResult result = Wait(fd, shared ? LOCK_SH : LOCK_EX, wait, said);
        if (result == UserLockResult::kTaken && StillNamed(fd, lock.path)) {
            lock.file = fd;
            return result;
        }
        close(fd);
        if (result != UserLockResult::kTaken)
            return result;
    }
}

void ReleaseUserLock(UserLock& lock)
{
    if (lock.file < 0)
        return;
    // The last holder removes the file, so no lock outlives its jobs. Held
    // alone, the name is still this file's: only a lone holder removes it.
    if (flock(lock.file, LOCK_EX | LOCK_NB) == 0)
        unlink(lock.path);
    close(lock.file);
    lock.file = -1;
}
