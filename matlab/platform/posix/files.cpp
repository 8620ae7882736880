// File I/O with pread, pwrite and writev, scratch files with O_TMPFILE,
// sizes with fstat, locks with flock; the calendar time with gmtime_r.
#include <platform/files.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform {

namespace {

// A write to a pipe whose reader has gone raises SIGPIPE (even one that
// still wrote a part), which would end the calling process. Around such
// writes the signal is held back, and one that the write raised is taken off
// again, so that the write just fails (EPIPE).
ssize_t writevNoSigpipe(int fd, const struct iovec *iov, int cnt)
{
    sigset_t pipeSet, old, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    sigpending(&pending);
    bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    ssize_t written = ::writev(fd, iov, cnt);
    int err = errno;
    if (!pendingBefore && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return written;
}

}  // namespace

// The open does not wait; the type is checked on the open descriptor, then
// reads are made blocking again.
int openDataFile(const char *path, uint64_t *size)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && S_ISREG(st.st_mode)) {
        *size = static_cast<uint64_t>(st.st_size);
    } else if (ok && S_ISBLK(st.st_mode)) {
        off_t end = ::lseek(fd, 0, SEEK_END);
        ok = end >= 0;
        *size = static_cast<uint64_t>(end);
    } else {
        ok = false;
    }
    int flags = ok ? ::fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool closeFile(int fd)
{
    return ::close(fd) == 0;
}

int64_t readAt(int fd, void *dst, size_t n, uint64_t off)
{
    for (;;) {
        ssize_t got = ::pread(fd, dst, n, static_cast<off_t>(off));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

int64_t writeAt(int fd, const void *src, size_t n, uint64_t off)
{
    for (;;) {
        ssize_t written = ::pwrite(fd, src, n, static_cast<off_t>(off));
        if (written >= 0 || errno != EINTR)
            return written;
    }
}

bool resizeFile(int fd, uint64_t size)
{
    for (;;) {
        if (::ftruncate(fd, static_cast<off_t>(size)) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

int64_t writeGather(int fd, const struct iovec *pieces, int count, bool toPipe)
{
    return toPipe ? writevNoSigpipe(fd, pieces, count) : ::writev(fd, pieces, count);
}

// An O_TMPFILE file where the folder's file system has them, else a named one
// removed at once.
int openScratchFile()
{
    const char *folder = getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0')
        folder = "/tmp";
    int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string name = std::string(folder) + "/.libmat-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.c_str());
    return fd;
}

// copy_file_range moves the bytes inside the kernel (sharing blocks where the
// file system can); a pair of files it does not take (other file systems,
// special files, an older kernel) goes through the buffer.
bool copyRange(int from, uint64_t offset, int to, uint64_t count)
{
    constexpr uint64_t kMostAtOnce = uint64_t{1} << 30;
    off_t in = static_cast<off_t>(offset);
    while (count > 0) {
        size_t want = static_cast<size_t>(count < kMostAtOnce ? count : kMostAtOnce);
        ssize_t copied = ::copy_file_range(from, &in, to, nullptr, want, 0);
        if (copied > 0) {
            count -= static_cast<uint64_t>(copied);
            continue;
        }
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS &&
            errno != EOPNOTSUPP && errno != EBADF && errno != EPERM)
            return false;
        // not taken here, or nothing copied (the buffer tells an early end)
        return copyRangeInBlocks(from, static_cast<uint64_t>(in), to, count);
    }
    return true;
}

bool isPositioned(int fd)
{
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

int64_t readSome(int fd, void *dst, size_t n, void *after, size_t room)
{
    struct iovec parts[2] = {{dst, n}, {after, room}};
    for (;;) {
        ssize_t got = ::readv(fd, parts, room > 0 ? 2 : 1);
        if (got >= 0)
            return got;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            struct pollfd ready = {fd, POLLIN, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR)
                return -1;
        } else if (errno != EINTR) {
            return -1;
        }
    }
}

bool fileSize(int fd, uint64_t *size)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < 0)
        return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool lockShared(int fd)
{
    return ::flock(fd, LOCK_SH | LOCK_NB) == 0 || errno == ENOSYS;
}

bool unlockFile(int fd)
{
    return ::flock(fd, LOCK_UN) == 0 || errno == ENOSYS;
}

void widenPipe(int fd, size_t bytes)
{
    ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
}

bool utcTime(time_t t, struct tm *out)
{
    return gmtime_r(&t, out) != nullptr;
}

}  // namespace platform
