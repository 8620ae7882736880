// Buffered output, with large blocks gathered into the writes uncopied.
#include "level5/write_buffer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <platform/files.h>

#include "level5/write_tags.h"

namespace mat::level5::wr {

namespace {

// Failure leaves errno in out.error. The callers here test that field before they write, so a
// later failure can't replace the first code.
bool writeAll(Output &out, struct iovec *iov, int cnt)
{
    if (platform::writeWhole(out.fd, iov, cnt, out.pipe))
        return true;
    out.error = errno;
    return false;
}

// Ends the buffer's piece that is not yet among the waiting ones.
void closePiece(Output &out)
{
    // The bytes from mark to len become one piece. This has to run before a gathered block is
    // queued, or the block would go out ahead of bytes appended earlier. An empty range adds no
    // piece.
    if (out.len > out.mark) {
        out.iov[out.iovCount++] = {out.buf + out.mark, out.len - out.mark};
        out.mark = out.len;
    }
}

}  // namespace

bool outputInit(Output &out, int fd)
{
    // Every field returns to its default, so sink, pipe and gatherSize have to be set after this
    // call. Buffers still held by out would leak.
    out = Output{};
    out.buf = static_cast<char *>(std::malloc(kBufferSize));
    out.iov = static_cast<struct iovec *>(std::malloc(kMaxPieces * sizeof(struct iovec)));
    if (out.buf == nullptr || out.iov == nullptr) {
        outputFree(out);
        return false;
    }
    out.fd = fd;
    out.cap = kBufferSize;
    return true;
}

void outputFree(Output &out)
{
    std::free(out.buf);
    std::free(out.iov);
    out.buf = nullptr;
    out.iov = nullptr;
    out.cap = out.len = out.mark = 0;
    out.iovCount = 0;
    out.gathered = 0;
}

bool outputFlush(Output &out)
{
    if (out.error)
        return false;
    closePiece(out);
    int count = out.iovCount;
    // The counters restart before the write, even if it then fails. The pieces stay readable
    // because neither buf nor the iov array is touched until the write returns.
    out.iovCount = 0;
    out.len = out.mark = 0;
    out.gathered = 0;
    if (count == 0)
        return true;
    if (out.sink != nullptr) {
        if (out.sink->take(out, out.iov, count))
            return true;
        // A sink reports only true or false, so EIO stands in for an errno.
        out.error = EIO;
        return false;
    }
    return writeAll(out, out.iov, count);
}

bool outputCopy(Output &out, int fd, uint64_t offset, uint64_t count)
{
    if (out.sink != nullptr || out.pipe) {
        out.error = out.error ? out.error : EINVAL;
        return false;
    }
    // Waiting bytes must reach the file first, since the copy bypasses the buffer and would
    // otherwise land ahead of them.
    if (!outputFlush(out))
        return false;
    if (!platform::copyRange(fd, offset, out.fd, count)) {
        out.error = errno != 0 ? errno : EIO;
        return false;
    }
    out.total += count;
    return true;
}

bool outputPatch(Output &out, uint64_t at, const void *data, size_t count)
{
    // The patch rewrites bytes already counted, so total stays as it is.
    if (out.error)
        return false;
    if (platform::writeWholeAt(out.fd, data, count, at))
        return true;
    out.error = errno;
    return false;
}

namespace {

bool append(Output &out, const void *data, uint64_t count, size_t pad)
{
    if (out.error)
        return false;
    const char *src = static_cast<const char *>(data);
    if (count >= out.gatherSize) {
        // After the buffer's piece before it; a write takes at most SSIZE_MAX
        // bytes, so very large blocks go as several pieces. Room is kept for
        // the buffer's last piece, which a flush adds.
        constexpr uint64_t kChunk = uint64_t{1} << 30;
        while (count > 0) {
            // With 1021 pieces waiting, the buffer's piece and this block make 1023, leaving one
            // slot for the piece a flush closes. At 1022 it flushes first.
            if (out.iovCount + 3 > kMaxPieces && !outputFlush(out))
                return false;
            size_t piece = static_cast<size_t>(count < kChunk ? count : kChunk);
            closePiece(out);
            out.iov[out.iovCount++] = {const_cast<char *>(src), piece};
            out.gathered += piece;
            out.total += piece;
            src += piece;
            count -= piece;
            if (out.gathered >= kBufferSize && !outputFlush(out))
                return false;
        }
    } else {
        size_t left = static_cast<size_t>(count);
        while (left > 0) {
            // With 100 bytes free, a 300-byte append copies 100, flushes, then copies 200.
            if (out.len == out.cap && !outputFlush(out))
                return false;
            size_t piece = out.cap - out.len < left ? out.cap - out.len : left;
            std::memcpy(out.buf + out.len, src, piece);
            out.len += piece;
            out.total += piece;
            src += piece;
            left -= piece;
        }
    }
    if (pad != 0) {
        // The padding goes through the buffer even after a gathered block; mark keeps it a
        // separate, later piece.
        char *cursor = outputReserve(out, pad);
        if (cursor == nullptr)
            return false;
        std::memset(cursor, 0, pad);
        outputCommit(out, pad);
    }
    return true;
}

}  // namespace

bool outputData(Output &out, const void *data, uint64_t count)
{
    // 13 bytes of data get 3 zeros, 16 get none.
    return append(out, data, count, static_cast<size_t>(pad8(count) - count));
}

bool outputBytes(Output &out, const void *data, uint64_t count)
{
    return append(out, data, count, 0);
}

}  // namespace mat::level5::wr
