/* Test aid, preloaded into a host: the Nth pthread_create of the process
 * (N from CORVATINE_TEST_FAIL_THREAD) fails with EAGAIN, as when the system
 * has no room for another thread; every other call goes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

typedef int (*create_fn)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

static int calls;

__attribute__((visibility("default"))) int
pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*routine)(void *), void *arg)
{
    create_fn real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
    const char *fail = getenv("CORVATINE_TEST_FAIL_THREAD");
    int call = __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
    if (real == NULL || (fail != NULL && atoi(fail) == call))
        return EAGAIN;
    return real(thread, attr, routine, arg);
}
