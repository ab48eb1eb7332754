/* Preloaded into vellorin-sort, it makes every rename of one of the job's
 * hidden copies wait VELLORIN_RENAME_DELAY_MS milliseconds first, so a
 * test can have a copy take its name seconds after its last write, as a
 * big copy to a slow stick does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void WaitIfHidden(const char* from)
{
    const char* delay = getenv("VELLORIN_RENAME_DELAY_MS");
    if (!delay || !strstr(from, ".vellorin-"))
        return;
    long ms = atol(delay);
    struct timespec wait = { ms / 1000, (ms % 1000) * 1000000L };
    while (nanosleep(&wait, &wait) != 0) {
    }
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    int (*real)(int, const char*, int, const char*, unsigned) =
        (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
    WaitIfHidden(from);
    return real(fromFolder, from, toFolder, to, flags);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    int (*real)(int, const char*, int, const char*) =
        (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    WaitIfHidden(from);
    return real(fromFolder, from, toFolder, to);
}
