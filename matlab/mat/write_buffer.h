// The writer's output: one large buffer in front of a file descriptor. Small
// elements are assembled in the buffer; large data blocks go straight to
// write(2) together with what is pending (one writev), without being copied.
// The first I/O error is kept and every later call becomes a no-op.
#ifndef MATSUITE_WRITE_BUFFER_H
#define MATSUITE_WRITE_BUFFER_H

#include <cstddef>
#include <cstdint>

namespace matwrite {

struct Output {
    int fd = -1;
    char *buf = nullptr;
    size_t cap = 0;
    size_t len = 0;
    uint64_t total = 0;   // bytes accepted so far (buffered or written)
    int error = 0;        // first errno seen, 0 while all is well
    bool pipe = false;    // fd is a pipe or socket: a vanished reader must not raise SIGPIPE
};

// Buffer capacity and the size from which a block bypasses the buffer.
constexpr size_t kBufferSize = size_t{1} << 21;
constexpr size_t kDirectSize = size_t{1} << 16;

bool outputInit(Output &out, int fd);   // false when memory cannot be had
void outputFree(Output &out);

// Sends everything buffered to the file; false on error.
bool outputFlush(Output &out);

// Room for n bytes (n <= kBufferSize) at the end of the buffer, flushing first
// when needed; nullptr after an error. The caller fills them and then calls
// outputCommit(out, n).
inline char *outputReserve(Output &out, size_t n)
{
    if (out.cap - out.len < n && !outputFlush(out))
        return nullptr;
    return out.error ? nullptr : out.buf + out.len;
}

inline void outputCommit(Output &out, size_t n)
{
    out.len += n;
    out.total += n;
}

// Appends n bytes of data followed by zero padding up to a multiple of 8.
bool outputData(Output &out, const void *data, uint64_t n);

}  // namespace matwrite

#endif
