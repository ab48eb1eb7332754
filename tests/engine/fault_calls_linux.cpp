// The Linux wrappers of the fault tests (fault_kinds_linux.h).
#include "fault_kinds_linux.h"

#include <cerrno>
#include <cstdarg>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Counts a call of `call`; true, with errno set, when it is to fail.
bool Fails(FaultCall call)
{
    int error = 0;
    if (!CallFails(call, error))
        return false;
    errno = error;
    return true;
}

bool IsFolder(int fd)
{
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

// A file open for writing that holds bytes: a copy, not the empty file
// the job makes at its start to read the output's clock.
bool WrittenFile(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    struct stat info;
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && (flags & O_PATH) == 0
        && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

} // namespace

const char* NameOfCall(FaultCall call)
{
    static const char* const names[] = {
        "fsync of a file", "fsync of a folder", "syncfs", "close of a copy", "write",
        "copy_file_range", "linkat", "renameat2", "renameat", "openat O_TMPFILE", "openat2",
    };
    static_assert(sizeof names / sizeof names[0] == static_cast<int>(FaultCall::kCount), "a name a call");
    return names[static_cast<int>(call)];
}

// The linker sends the program's calls of each function here (__wrap_X) and
// gives the system's own as __real_X.
extern "C" {

int __real_fsync(int fd);
int __real_syncfs(int fd);
int __real_close(int fd);
ssize_t __real_write(int fd, const void* buffer, size_t length);
ssize_t __real_copy_file_range(int from, loff_t* fromAt, int to, loff_t* toAt, size_t length,
                               unsigned flags);
int __real_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags);
int __real_renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags);
int __real_renameat(int fromFolder, const char* from, int toFolder, const char* to);
int __real_openat(int folder, const char* name, int flags, ...);
long __real_syscall(long number, ...);

int __wrap_fsync(int fd)
{
    if (Fails(IsFolder(fd) ? FaultCall::kSyncFolder : FaultCall::kSyncFile))
        return -1;
    return __real_fsync(fd);
}

int __wrap_syncfs(int fd)
{
    return Fails(FaultCall::kSyncFileSystem) ? -1 : __real_syncfs(fd);
}

int __wrap_close(int fd)
{
    bool counted = WrittenFile(fd);
    int closed = __real_close(fd);
    if (counted && Fails(FaultCall::kCloseWritten))
        return -1;
    return closed;
}

ssize_t __wrap_write(int fd, const void* buffer, size_t length)
{
    return Fails(FaultCall::kWrite) ? -1 : __real_write(fd, buffer, length);
}

ssize_t __wrap_copy_file_range(int from, loff_t* fromAt, int to, loff_t* toAt, size_t length,
                               unsigned flags)
{
    if (Fails(FaultCall::kCopyInSystem))
        return -1;
    return __real_copy_file_range(from, fromAt, to, toAt, length, flags);
}

int __wrap_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    return Fails(FaultCall::kLink) ? -1 : __real_linkat(fromFolder, from, toFolder, to, flags);
}

int __wrap_renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    if (Fails(FaultCall::kRenameNoReplace))
        return -1;
    return __real_renameat2(fromFolder, from, toFolder, to, flags);
}

int __wrap_renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    return Fails(FaultCall::kRename) ? -1 : __real_renameat(fromFolder, from, toFolder, to);
}

int __wrap_openat(int folder, const char* name, int flags, ...)
{
    // The mode is there only for a file the call may make.
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list rest;
        va_start(rest, flags);
        mode = static_cast<mode_t>(va_arg(rest, int));
        va_end(rest);
    }
    if ((flags & O_TMPFILE) == O_TMPFILE && Fails(FaultCall::kOpenUnnamed))
        return -1;
    return __real_openat(folder, name, flags, mode);
}

long __wrap_syscall(long number, ...)
{
    // syscall() takes at most six arguments after the number, each as wide
    // as a long; the ones a call does not pass are read and not used.
    va_list rest;
    va_start(rest, number);
    long a[6];
    for (long& argument : a)
        argument = va_arg(rest, long);
    va_end(rest);
    if (number == SYS_openat2 && Fails(FaultCall::kOpenBelow))
        return -1;
    return __real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

} // extern "C"
