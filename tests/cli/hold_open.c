/* Preloaded into vellorin-sort by the tests: an open of a path that ends in
 * $VELLORIN_HOLD_NAME first opens the FIFO $VELLORIN_HOLD_FIFO, which blocks
 * until the test opens its other end; an open relative to a folder (openat)
 * is named by that folder's path and the name, and the open of an unnamed
 * file in it (O_TMPFILE of ".") by the folder's path ("/out/Band/"), as
 * when it was opened by its path. So a test can hold the program at a
 * known point, with the file in hand, while it sends a signal. With
 * $VELLORIN_HOLD_MARK set, that file is created just before the wait, so a
 * test sees the hold on systems that do not show where a thread waits.
 * With $VELLORIN_FAIL_CLOSE set, every close of a file the program opened
 * for writing fails with EIO after closing it, as a network file system
 * reports a write that failed. With $VELLORIN_FAIL_WRITE set, a write whose
 * bytes hold that text fails with ENOSPC, as on a full disk, so a test picks
 * the very log line that does not fit. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*OpenFunction)(const char*, int, ...);

static void HoldFor(const char* path, OpenFunction realOpen)
{
    const char* name = getenv("VELLORIN_HOLD_NAME");
    const char* fifo = getenv("VELLORIN_HOLD_FIFO");
    if (!name || !fifo || !path)
        return;
    size_t nameLength = strlen(name), pathLength = strlen(path);
    if (pathLength < nameLength || strcmp(path + pathLength - nameLength, name) != 0)
        return;
    const char* mark = getenv("VELLORIN_HOLD_MARK");
    if (mark) {
        int made = realOpen(mark, O_WRONLY | O_CREAT, 0600);
        if (made >= 0)
            close(made);
    }
    int fd = realOpen(fifo, O_RDONLY);
    if (fd >= 0)
        close(fd);
}

// The descriptors open for writing, whose close is to fail.
static volatile unsigned char s_writing[4096];

static int Opened(int fd, int flags)
{
    if (fd >= 0 && fd < (int)sizeof s_writing && (flags & (O_WRONLY | O_RDWR))
        && getenv("VELLORIN_FAIL_CLOSE"))
        s_writing[fd] = 1;
    return fd;
}

static int OpenWith(const char* symbol, const char* path, int flags, mode_t mode)
{
    OpenFunction realOpen = (OpenFunction)dlsym(RTLD_NEXT, symbol);
    HoldFor(path, realOpen);
    return Opened(realOpen(path, flags, mode), flags);
}

typedef int (*OpenAtFunction)(int, const char*, int, ...);

static int OpenAtWith(const char* symbol, int folder, const char* path, int flags, mode_t mode)
{
    OpenAtFunction realOpenAt = (OpenAtFunction)dlsym(RTLD_NEXT, symbol);
    char whole[8192];
    const char* named = path;
    if (path && path[0] != '/' && folder != AT_FDCWD) {
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", folder);
        ssize_t length = readlink(self, whole, sizeof whole - 1);
        if (length > 0 && (size_t)length + strlen(path) + 2 < sizeof whole) {
            whole[length] = '\0';
            strcat(whole, "/");
            if ((flags & O_TMPFILE) != O_TMPFILE || strcmp(path, ".") != 0)
                strcat(whole, path);
            named = whole;
        }
    }
    HoldFor(named, (OpenFunction)dlsym(RTLD_NEXT, "open"));
    return Opened(realOpenAt(folder, path, flags, mode), flags);
}

ssize_t write(int fd, const void* buffer, size_t count)
{
    ssize_t (*realWrite)(int, const void*, size_t)
        = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    const char* failing = getenv("VELLORIN_FAIL_WRITE");
    if (failing && failing[0] && memmem(buffer, count, failing, strlen(failing))) {
        errno = ENOSPC;
        return -1;
    }
    return realWrite(fd, buffer, count);
}

int close(int fd)
{
    int (*realClose)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
    int failing = fd >= 0 && fd < (int)sizeof s_writing && s_writing[fd];
    if (failing)
        s_writing[fd] = 0;
    int result = realClose(fd);
    if (failing && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}

int open(const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return OpenWith("open", path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return OpenWith("open64", path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return OpenAtWith("openat", folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return OpenAtWith("openat64", folder, path, flags, mode);
}
