/* Preloaded into vellorin-sort, it makes every file system look like FAT32
 * or exFAT through some FUSE drivers: no unnamed files (O_TMPFILE fails
 * with EOPNOTSUPP), no hard links (linkat fails with EPERM) and no
 * no-replace rename (renameat2 with flags fails with EINVAL). Each refused
 * call is counted in the file VELLORIN_REFUSED_COUNT names, one byte a
 * call, so a test can tell how often the program asked. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static void Count(char kind)
{
    const char* path = getenv("VELLORIN_REFUSED_COUNT");
    if (!path)
        return;
    int (*realOpen)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    int fd = realOpen(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ssize_t ignored = write(fd, &kind, 1);
        (void)ignored;
        close(fd);
    }
}

static int Refuse(char kind, int error)
{
    Count(kind);
    errno = error;
    return -1;
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    (void)fromFolder; (void)from; (void)toFolder; (void)to; (void)flags;
    return Refuse('l', EPERM);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    if (flags != 0)
        return Refuse('r', EINVAL);
    return renameat(fromFolder, from, toFolder, to);
}

static int OpenAtWith(const char* symbol, int folder, const char* path, int flags, mode_t mode)
{
    if ((flags & O_TMPFILE) == O_TMPFILE)
        return Refuse('t', EOPNOTSUPP);
    int (*realOpenAt)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, symbol);
    return realOpenAt(folder, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...)
{
    va_list more;
    va_start(more, flags);
    mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(more, mode_t) : 0;
    va_end(more);
    return OpenAtWith("openat", folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...)
{
    va_list more;
    va_start(more, flags);
    mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(more, mode_t) : 0;
    va_end(more);
    return OpenAtWith("openat64", folder, path, flags, mode);
}
