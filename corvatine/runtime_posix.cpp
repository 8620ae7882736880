/*
 * runtime_posix.cpp - the ends' threads (POSIX threads) and test.txt's
 * opening on POSIX systems.
 */
#include "corvatine.h"

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(pthread_t) <= sizeof(EndThread), "a thread fits its handle");

namespace {

void *endThreadMain(void *arg)
{
    runEnd(static_cast<EndStart *>(arg));
    return nullptr;
}

}  // namespace

/* Host signals stay with the calling thread: the end runs with every
 * asynchronous signal blocked. */
bool startEndThread(EndThread *thread, EndStart *start)
{
    sigset_t all, old;
    sigfillset(&all);
    sigdelset(&all, SIGSEGV);
    sigdelset(&all, SIGBUS);
    sigdelset(&all, SIGFPE);
    sigdelset(&all, SIGILL);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t started;
    int failed = pthread_create(&started, nullptr, endThreadMain, start);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (failed != 0)
        return false;
    *thread = (EndThread)started;
    return true;
}

void joinEndThreads(EndThread *threads, int count)
{
    for (int i = 0; i < count; ++i)
        pthread_join((pthread_t)threads[i], nullptr);
}

FILE *openSourceFile(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE *file = fdopen(fd, "rb");
    if (file == nullptr)
        close(fd);
    return file;
}
