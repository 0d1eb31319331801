// Preloaded into the command by the tests: opening the file named by VDR_TEST_BLOCK_OPEN waits
// for good (until a signal ends the process), as an open of a file on a stalled disk would.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void blockOn(const char* path)
{
    const char* blocked = getenv("VDR_TEST_BLOCK_OPEN");
    if (blocked != NULL && path != NULL && strcmp(path, blocked) == 0)
        for (;;)
            pause();
}

int open(const char* path, int flags, ...)
{
    static int (*real)(const char*, int, ...) = NULL;
    if (real == NULL) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
    va_end(args);
    blockOn(path);
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    static int (*real)(const char*, int, ...) = NULL;
    if (real == NULL) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
    va_end(args);
    blockOn(path);
    return real(path, flags, mode);
}
