// Buffered output, with large blocks gathered into the writes uncopied.
#include "write_buffer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <platform/files.h>

#include "write_tags.h"

namespace mat::level5::wr {

namespace {

// Writes the given pieces in order, resuming after short writes and EINTR.
bool writeAll(Output &out, struct iovec *iov, int cnt)
{
    while (cnt > 0) {
        int64_t n = platform::writeGather(out.fd, iov, cnt, out.pipe);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            out.error = errno;
            return false;
        }
        if (n == 0) {
            out.error = EIO;
            return false;
        }
        size_t done = static_cast<size_t>(n);
        while (cnt > 0 && done >= iov->iov_len) {
            done -= iov->iov_len;
            ++iov;
            --cnt;
        }
        if (cnt > 0) {
            iov->iov_base = static_cast<char *>(iov->iov_base) + done;
            iov->iov_len -= done;
        }
    }
    return true;
}

}  // namespace

// Ends the buffer's piece that is not yet among the waiting ones.
void closePiece(Output &out)
{
    if (out.len > out.mark) {
        out.iov[out.iovCount++] = {out.buf + out.mark, out.len - out.mark};
        out.mark = out.len;
    }
}

bool outputInit(Output &out, int fd)
{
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
    out.iovCount = 0;
    out.len = out.mark = 0;
    out.gathered = 0;
    if (count == 0)
        return true;
    if (out.sink != nullptr) {
        if (out.sink->take(out, out.iov, count))
            return true;
        out.error = EIO;
        return false;
    }
    return writeAll(out, out.iov, count);
}

bool outputPatch(Output &out, uint64_t at, const void *data, size_t n)
{
    if (out.error)
        return false;
    const char *src = static_cast<const char *>(data);
    while (n > 0) {
        int64_t k = platform::writeAt(out.fd, src, n, at);
        if (k <= 0) {
            out.error = k < 0 ? errno : EIO;
            return false;
        }
        src += k;
        at += static_cast<uint64_t>(k);
        n -= static_cast<size_t>(k);
    }
    return true;
}

namespace {

bool append(Output &out, const void *data, uint64_t n, size_t pad)
{
    if (out.error)
        return false;
    const char *src = static_cast<const char *>(data);
    if (n >= kGatherSize) {
        // After the buffer's piece before it; a write takes at most SSIZE_MAX
        // bytes, so very large blocks go as several pieces. Room is kept for
        // the buffer's last piece, which a flush adds.
        constexpr uint64_t kChunk = uint64_t{1} << 30;
        while (n > 0) {
            if (out.iovCount + 3 > kMaxPieces && !outputFlush(out))
                return false;
            size_t piece = static_cast<size_t>(n < kChunk ? n : kChunk);
            closePiece(out);
            out.iov[out.iovCount++] = {const_cast<char *>(src), piece};
            out.gathered += piece;
            out.total += piece;
            src += piece;
            n -= piece;
            if (out.gathered >= kBufferSize && !outputFlush(out))
                return false;
        }
    } else {
        size_t left = static_cast<size_t>(n);
        while (left > 0) {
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
        char *p = outputReserve(out, pad);
        if (p == nullptr)
            return false;
        std::memset(p, 0, pad);
        outputCommit(out, pad);
    }
    return true;
}

}  // namespace

bool outputData(Output &out, const void *data, uint64_t n)
{
    return append(out, data, n, static_cast<size_t>(pad8(n) - n));
}

bool outputBytes(Output &out, const void *data, uint64_t n)
{
    return append(out, data, n, 0);
}

}  // namespace mat::level5::wr
