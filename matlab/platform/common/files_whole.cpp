// Whole-buffer writes over the system's positional and gathered writes: the
// one loop that resumes after short writes, for every writer.
#include <platform/files.h>

#include <cerrno>

namespace platform {

namespace {

// What a write call returned: true to go on (an interrupted call counts as
// having written 0 bytes), false on failure with errno set (EIO when the
// call wrote nothing).
bool wrote(int64_t &written)
{
    if (written < 0 && errno == EINTR) {
        written = 0;
        return true;
    }
    if (written <= 0) {
        if (written == 0)
            errno = EIO;
        return false;
    }
    return true;
}

}  // namespace

bool writeWholeAt(int fd, const void *src, size_t n, uint64_t off)
{
    const char *next = static_cast<const char *>(src);
    while (n > 0) {
        int64_t written = writeAt(fd, next, n, off);
        if (!wrote(written))
            return false;
        next += written;
        off += static_cast<uint64_t>(written);
        n -= static_cast<size_t>(written);
    }
    return true;
}

bool writeWhole(int fd, struct iovec *pieces, int count, bool toPipe)
{
    while (count > 0) {
        if (pieces->iov_len == 0) {
            ++pieces;
            --count;
            continue;
        }
        int64_t written = writeGather(fd, pieces, count, toPipe);
        if (!wrote(written))
            return false;
        size_t done = static_cast<size_t>(written);
        while (count > 0 && done >= pieces->iov_len) {
            done -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char *>(pieces->iov_base) + done;
            pieces->iov_len -= done;
        }
    }
    return true;
}

}  // namespace platform
