/* Test aid, preloaded into a program under test (LD_PRELOAD): slows chosen
 * I/O down, so that a test can watch or stop the program while that I/O is
 * under way, and can take unnamed temporary files away.
 *
 *   SLOWIO_READ_NAME=NAME, SLOWIO_READ_MS=N
 *       each fread from a file whose name (last path part) is NAME first
 *       sleeps N milliseconds
 *   SLOWIO_WRITE_MS=N, SLOWIO_WRITE_MAX=M
 *       each write, writev or pwrite to a regular file first sleeps N ms, and
 *       writes at most M bytes when M is set (a short write, as the kernel
 *       may make; the caller must write the rest)
 *   SLOWIO_NO_TMPFILE=1
 *       open and openat with O_TMPFILE fail with EOPNOTSUPP, as they do on a
 *       file system without unnamed files
 *
 * Every other call goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

static long envMs(const char *name)
{
    const char *v = getenv(name);
    return v != NULL ? atol(v) : 0;
}

static void sleepMs(long ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

static void *next(const char *name)
{
    return dlsym(RTLD_NEXT, name);
}

/* True when fd is open on a file whose last path part is name. */
static int namedAs(int fd, const char *name)
{
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return 0;
    path[n] = '\0';
    const char *slash = strrchr(path, '/');
    return strcmp(slash != NULL ? slash + 1 : path, name) == 0;
}

/* Slows a write to a regular file down; returns the most it may write. */
static size_t slowWrite(int fd, size_t count)
{
    long ms = envMs("SLOWIO_WRITE_MS");
    long most = envMs("SLOWIO_WRITE_MAX");
    struct stat st;
    if ((ms <= 0 && most <= 0) || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return count;
    if (ms > 0)
        sleepMs(ms);
    return most > 0 && (size_t)most < count ? (size_t)most : count;
}

static int refused(int flags)
{
    const char *v = getenv("SLOWIO_NO_TMPFILE");
    if (v == NULL || strcmp(v, "1") != 0 || (flags & O_TMPFILE) != O_TMPFILE)
        return 0;
    errno = EOPNOTSUPP;
    return 1;
}

EXPORT size_t fread(void *ptr, size_t size, size_t n, FILE *stream)
{
    static size_t (*real)(void *, size_t, size_t, FILE *);
    if (real == NULL)
        real = (size_t(*)(void *, size_t, size_t, FILE *))next("fread");
    const char *name = getenv("SLOWIO_READ_NAME");
    if (name != NULL && namedAs(fileno(stream), name))
        sleepMs(envMs("SLOWIO_READ_MS"));
    return real(ptr, size, n, stream);
}

EXPORT ssize_t write(int fd, const void *buf, size_t count)
{
    static ssize_t (*real)(int, const void *, size_t);
    if (real == NULL)
        real = (ssize_t(*)(int, const void *, size_t))next("write");
    return real(fd, buf, slowWrite(fd, count));
}

EXPORT ssize_t writev(int fd, const struct iovec *iov, int count)
{
    static ssize_t (*real)(int, const struct iovec *, int);
    if (real == NULL)
        real = (ssize_t(*)(int, const struct iovec *, int))next("writev");
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += iov[i].iov_len;
    size_t most = slowWrite(fd, total);
    if (most == total)
        return real(fd, iov, count);
    /* the first pieces, up to most bytes */
    struct iovec cut[64];
    int n = 0;
    for (; n < count && n < 64 && most > 0; ++n) {
        cut[n] = iov[n];
        if (cut[n].iov_len > most)
            cut[n].iov_len = most;
        most -= cut[n].iov_len;
    }
    return real(fd, cut, n);
}

EXPORT ssize_t pwrite(int fd, const void *buf, size_t count, off_t at)
{
    static ssize_t (*real)(int, const void *, size_t, off_t);
    if (real == NULL)
        real = (ssize_t(*)(int, const void *, size_t, off_t))next("pwrite");
    return real(fd, buf, slowWrite(fd, count), at);
}

/* The mode argument is there when the call may create a file. */
static mode_t modeArgument(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

EXPORT int open(const char *path, int flags, ...)
{
    static int (*real)(const char *, int, ...);
    if (real == NULL)
        real = (int (*)(const char *, int, ...))next("open");
    va_list args;
    va_start(args, flags);
    mode_t mode = modeArgument(flags, args);
    va_end(args);
    return refused(flags) ? -1 : real(path, flags, mode);
}

EXPORT int open64(const char *path, int flags, ...)
{
    static int (*real)(const char *, int, ...);
    if (real == NULL)
        real = (int (*)(const char *, int, ...))next("open64");
    va_list args;
    va_start(args, flags);
    mode_t mode = modeArgument(flags, args);
    va_end(args);
    return refused(flags) ? -1 : real(path, flags, mode);
}

EXPORT int openat(int dir, const char *path, int flags, ...)
{
    static int (*real)(int, const char *, int, ...);
    if (real == NULL)
        real = (int (*)(int, const char *, int, ...))next("openat");
    va_list args;
    va_start(args, flags);
    mode_t mode = modeArgument(flags, args);
    va_end(args);
    return refused(flags) ? -1 : real(dir, path, flags, mode);
}
