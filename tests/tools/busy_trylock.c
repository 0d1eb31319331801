// Preloaded into the command by the tests: the first VDR_TEST_BUSY_TRYLOCKS calls of
// pthread_mutex_trylock report the mutex busy, as when another thread holds it at that moment.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>

static atomic_long busyLeft = -1;  // -1: not read yet

int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    static int (*real)(pthread_mutex_t*) = NULL;
    if (real == NULL) real = (int (*)(pthread_mutex_t*))dlsym(RTLD_NEXT, "pthread_mutex_trylock");

    long expected = -1;
    if (atomic_load(&busyLeft) == -1)
    {
        const char* text = getenv("VDR_TEST_BUSY_TRYLOCKS");
        atomic_compare_exchange_strong(&busyLeft, &expected, text != NULL ? atol(text) : 0);
    }
    long left = atomic_load(&busyLeft);
    while (left > 0)
        if (atomic_compare_exchange_weak(&busyLeft, &left, left - 1)) return EBUSY;
    return real(mutex);
}
