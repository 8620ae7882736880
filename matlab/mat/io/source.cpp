// Buffered, bounded reads of a byte range of the file.
#include "io/source.h"

#include <platform/files.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mat {

bool preadAll(int fd, void *dst, size_t count, uint64_t off)
{
    auto *bytes = static_cast<unsigned char *>(dst);
    while (count > 0) {
        // One request asks for 1 GiB at most; the loop carries on after a short read.
        size_t want = std::min<size_t>(count, size_t(1) << 30);
        int64_t got = platform::readAt(fd, bytes, want, off);
        if (got < 0)
            return false;
        if (got == 0)
            return false;  // the file is shorter than it was at open
        bytes += got;
        count -= static_cast<size_t>(got);
        off += static_cast<uint64_t>(got);
    }
    return true;
}

FileSource::FileSource(int fd, uint64_t begin, uint64_t end) : fd_(fd), next_(begin), end_(end) {}

bool FileSource::fill()
{
    uint64_t left = end_ - next_;
    if (left == 0)
        return false;
    size_t count = static_cast<size_t>(std::min<uint64_t>(left, chunk_));
    // The buffer grows with chunk_, 512 bytes, then 1024, up to kMaxChunk, and never shrinks when
    // the range's last fill is smaller.
    if (buf_.size() < count)
        buf_.resize(std::max(count, std::min(buf_.size() * 2, kMaxChunk)));
    // The positions move only after a full read, so a failed fill leaves the buffer empty and
    // next_ where it was.
    if (!preadAll(fd_, buf_.data(), count, next_))
        return false;
    next_ += count;
    head_ = 0;
    tail_ = count;
    chunk_ = std::min(chunk_ * 2, kMaxChunk);
    return true;
}

bool BufferedSource::read(void *dst, size_t count)
{
    auto *bytes = static_cast<unsigned char *>(dst);
    size_t have = std::min(count, tail_ - head_);
    if (have > 0) {
        std::memcpy(bytes, buf_.data() + head_, have);
        head_ += have;
        bytes += have;
        count -= have;
    }
    if (count == 0)
        return true;
    // The buffer is empty here, so next_ is the stream's position. The test is on what remains:
    // 70000 bytes with 300 buffered leave 69700, read directly; 65600 leave 65300, which go
    // through fills.
    if (count >= kMaxChunk)
        return readDirect(bytes, count);
    while (count > 0) {
        if (head_ == tail_ && !fill())
            return false;
        size_t take = std::min(count, tail_ - head_);
        std::memcpy(bytes, buf_.data() + head_, take);
        head_ += take;
        bytes += take;
        count -= take;
    }
    return true;
}

uint64_t BufferedSource::dropBuffered(uint64_t count)
{
    size_t have = static_cast<size_t>(std::min<uint64_t>(count, tail_ - head_));
    head_ += have;
    return have;
}

bool FileSource::readDirect(unsigned char *dst, size_t count)
{
    // Comparing with the bytes left avoids the overflow that next_ + count could have.
    if (count > end_ - next_ || !preadAll(fd_, dst, count, next_))
        return false;
    next_ += count;
    return true;
}

bool FileSource::skip(uint64_t count)
{
    // Anything left of count means the buffer is now empty, so moving next_ alone is enough.
    // Buffered bytes stay dropped even when the skip then fails.
    count -= dropBuffered(count);
    if (count > end_ - next_)
        return false;
    next_ += count;
    return true;
}

}  // namespace mat
