// Buffered, bounded reads of a byte range of the file.
#include "common/source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mat {

// Repeats pread until n bytes have arrived, since one call may return fewer. The offset is passed
// each time, so the descriptor's own position is neither used nor moved. On failure dst may
// already be partly filled.
bool preadAll(int fd, void *dst, size_t n, uint64_t off)
{
    auto *p = static_cast<unsigned char *>(dst);
    while (n > 0) {
        size_t want = std::min<size_t>(n, size_t(1) << 30);
        ssize_t got = ::pread(fd, p, want, static_cast<off_t>(off));
        if (got < 0) {
            // An interrupted call transferred nothing, so the same range is simply asked for
            // again.
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return false;  // the file is shorter than it was at open
        p += got;
        n -= static_cast<size_t>(got);
        off += static_cast<uint64_t>(got);
    }
    return true;
}

FileSource::FileSource(int fd, uint64_t begin, uint64_t end) : fd_(fd), next_(begin), end_(end) {}

// Overwrites the buffer from its start, so it must be called only once the buffered bytes are used
// up. next_ is the file offset just after the buffered bytes, not the position of the next byte
// handed out.
bool FileSource::fill()
{
    uint64_t left = end_ - next_;
    if (left == 0)
        return false;
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk_));
    if (buf_.size() < n)
        buf_.resize(std::max(n, std::min(buf_.size() * 2, kMaxChunk)));
    if (!preadAll(fd_, buf_.data(), n, next_))
        return false;
    next_ += n;
    head_ = 0;
    tail_ = n;
    // Chunks double up to kMaxChunk, so a short read fetches little and a long run needs few
    // calls.
    chunk_ = std::min(chunk_ * 2, kMaxChunk);
    return true;
}

bool BufferedSource::read(void *dst, size_t n)
{
    auto *p = static_cast<unsigned char *>(dst);
    size_t have = std::min(n, tail_ - head_);
    if (have > 0) {
        std::memcpy(p, buf_.data() + head_, have);
        head_ += have;
        p += have;
        n -= have;
    }
    if (n == 0)
        return true;
    // Bytes still wanted here mean the buffer has been emptied, so a direct read at next_
    // continues exactly where the copied part ended.
    if (n >= kMaxChunk)
        return readDirect(p, n);
    while (n > 0) {
        if (head_ == tail_ && !fill())
            return false;
        size_t take = std::min(n, tail_ - head_);
        std::memcpy(p, buf_.data() + head_, take);
        head_ += take;
        p += take;
        n -= take;
    }
    return true;
}

uint64_t BufferedSource::dropBuffered(uint64_t n)
{
    size_t have = static_cast<size_t>(std::min<uint64_t>(n, tail_ - head_));
    head_ += have;
    return have;
}

bool FileSource::readDirect(unsigned char *dst, size_t n)
{
    // Comparing with what is left avoids the overflow that next_ + n could have.
    if (n > end_ - next_ || !preadAll(fd_, dst, n, next_))
        return false;
    next_ += n;
    return true;
}

bool FileSource::skip(uint64_t n)
{
    // Buffered bytes go first because next_ already lies past them: with 10 buffered, skipping 25
    // moves next_ by 15. They stay dropped even if the range check then fails.
    n -= dropBuffered(n);
    if (n > end_ - next_)
        return false;
    next_ += n;
    return true;
}

}  // namespace mat
