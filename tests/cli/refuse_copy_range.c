/* Preloaded into vellorin-sort, it refuses copy_file_range with the error
 * number VELLORIN_COPY_RANGE_ERROR gives, as a container's system-call
 * filter (EPERM) or some file systems (EACCES, ETXTBSY, ENOTTY, ENOENT) do.
 * Each refused call adds a byte to the file VELLORIN_REFUSED_COUNT names. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

ssize_t copy_file_range(int in, loff_t* inAt, int out, loff_t* outAt, size_t length, unsigned flags)
{
    (void)in; (void)inAt; (void)out; (void)outAt; (void)length; (void)flags;
    const char* count = getenv("VELLORIN_REFUSED_COUNT");
    int (*realOpen)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    int fd = count ? realOpen(count, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
    if (fd >= 0) {
        ssize_t ignored = write(fd, "c", 1);
        (void)ignored;
        close(fd);
    }
    const char* error = getenv("VELLORIN_COPY_RANGE_ERROR");
    errno = error ? atoi(error) : EPERM;
    return -1;
}
