// Streaming inflate of a compressed variable, on demand.
//
// Streams without a clean end are common (some writers stop without the
// Adler-32 trailer), so running out of input or a bad trailer is only an error
// when the reader still wants bytes.
#include "level5/read_inflate.h"

#include <algorithm>
#include <cstring>

namespace mat::level5::rd {

namespace {
constexpr size_t kMaxCall = size_t(1) << 30;  // avail_in / avail_out are 32-bit
}

InflateSource::InflateSource(int fd, uint64_t begin, uint64_t end)
    : fd_(fd), next_(begin), end_(end)
{
    // Raw inflate behind a zlib header checked here: the Adler-32 trailer is
    // never verified anyway, and computing it would cost an eighth of a read.
    ready_ = inflateInit2(&zs_, -MAX_WBITS) == Z_OK;
}

bool InflateSource::readZlibHeader()
{
    if (zs_.avail_in < 2 && !refillInput())
        return false;
    if (zs_.avail_in < 2)
        return false;
    unsigned cmf = zs_.next_in[0], flg = zs_.next_in[1];
    // deflate, a window of at most 32 KiB, a valid check, no preset dictionary
    if ((cmf & 0x0F) != Z_DEFLATED || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 ||
        (flg & 0x20) != 0)
        return false;
    zs_.next_in += 2;
    zs_.avail_in -= 2;
    headerDone_ = true;
    return true;
}

InflateSource::~InflateSource()
{
    if (ready_)
        inflateEnd(&zs_);
}

bool InflateSource::refillInput()
{
    uint64_t left = end_ - next_;
    if (left == 0)
        return false;
    size_t count = static_cast<size_t>(std::min<uint64_t>(left, inChunk_));
    if (in_.size() < count)
        in_.resize(count);
    if (!preadAll(fd_, in_.data(), count, next_))
        return false;
    next_ += count;
    zs_.next_in = in_.data();
    zs_.avail_in = static_cast<uInt>(count);
    inChunk_ = std::min(inChunk_ * 2, kMaxChunk);
    return true;
}

bool InflateSource::produce(unsigned char *dst, size_t count, size_t &got)
{
    got = 0;
    if (!headerDone_ && !ended_ && !readZlibHeader()) {
        ended_ = true;
        return false;
    }
    while (got < count && !ended_) {
        if (zs_.avail_in == 0 && !refillInput()) {
            ended_ = true;
            break;
        }
        size_t want = std::min(count - got, kMaxCall);
        zs_.next_out = dst + got;
        zs_.avail_out = static_cast<uInt>(want);
        int rc = inflate(&zs_, Z_NO_FLUSH);
        got += want - zs_.avail_out;
        if (rc == Z_STREAM_END) {
            ended_ = true;
        } else if (rc == Z_BUF_ERROR) {
            // no progress possible: loop again to fetch input (or stop)
            if (zs_.avail_in != 0) {
                ended_ = true;
            }
        } else if (rc != Z_OK) {
            // corrupt data, or a bad trailer after the last byte we needed
            ended_ = true;
            return false;
        }
    }
    return true;
}

bool InflateSource::read(void *dst, size_t count)
{
    return ready_ && BufferedSource::read(dst, count);
}

bool InflateSource::fill()
{
    if (buf_.size() < chunk_)
        buf_.resize(chunk_);
    size_t got = 0;
    if (!produce(buf_.data(), chunk_, got) || got == 0)
        return false;
    head_ = 0;
    tail_ = got;
    chunk_ = std::min(chunk_ * 2, kMaxChunk);
    return true;
}

bool InflateSource::readDirect(unsigned char *dst, size_t count)
{
    size_t got = 0;
    return produce(dst, count, got) && got == count;
}

bool InflateSource::skip(uint64_t count)
{
    if (!ready_)
        return false;
    count -= dropBuffered(count);
    if (count == 0)
        return true;
    // the buffer is empty now: inflate the skipped bytes into it and drop them
    head_ = tail_ = 0;
    if (buf_.size() < kMaxChunk)
        buf_.resize(kMaxChunk);
    while (count > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(count, kMaxChunk));
        size_t got = 0;
        if (!produce(buf_.data(), want, got) || got != want)
            return false;
        count -= got;
    }
    return true;
}

bool InflateSource::hasMoreThan(size_t slack)
{
    if (!ready_)
        return false;
    size_t buffered = tail_ - head_;
    if (buffered > slack)
        return true;
    slack -= buffered;
    head_ = tail_ = 0;
    unsigned char probe[16];
    size_t got = 0;
    // errors here are ignored: the element was already complete
    (void)produce(probe, std::min(slack + 1, sizeof probe), got);
    return got > slack;
}

}  // namespace mat::level5::rd
