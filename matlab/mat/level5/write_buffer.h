// The writer's output: one large buffer in front of a file descriptor. Small
// elements are assembled in the buffer; data blocks of kGatherSize bytes and
// more are not copied but gathered, in order with the buffer's pieces, into
// one writev once about kBufferSize bytes of them wait. Gathered blocks are
// the caller's memory: outputRelease writes them before the caller may let
// them go. The first I/O error is kept and every later call becomes a no-op.
// An output with a sink hands its pieces to the sink instead of a file (the
// compressed form stages each variable so).
#ifndef MATSUITE_WRITE_BUFFER_H
#define MATSUITE_WRITE_BUFFER_H

#include <cstddef>
#include <cstdint>

struct iovec;

namespace mat::level5::wr {

struct Output;

// Buffer capacity, the size from which a block is gathered rather than
// copied, and the most pieces one writev takes.
constexpr size_t kBufferSize = size_t{1} << 21;
constexpr size_t kGatherSize = size_t{1} << 12;
constexpr int kMaxPieces = 1024;

// Takes an output's pieces in order at each flush, in place of writev. The
// pieces inside the output's buffer are reused once take returns; the others
// (gathered blocks) stay valid until the variable's put returns.
class Sink {
public:
    virtual bool take(const Output &out, const struct iovec *iov, int cnt) = 0;

protected:
    ~Sink() = default;
};

struct Output {
    int fd = -1;
    char *buf = nullptr;
    size_t cap = 0;
    size_t len = 0;
    struct iovec *iov = nullptr;  // pieces waiting for the next writev
    int iovCount = 0;
    size_t mark = 0;        // buf bytes before mark are among those pieces
    uint64_t gathered = 0;  // bytes of the caller's blocks among them
    uint64_t total = 0;     // bytes accepted so far (buffered or written)
    int error = 0;          // first errno seen, 0 while all is well
    bool pipe = false;      // fd is a pipe or socket: a vanished reader must not raise SIGPIPE
    Sink *sink = nullptr;   // when set, flushes go to the sink and fd is unused
    size_t gatherSize = kGatherSize;  // blocks from this size on are gathered, not copied
};

bool outputInit(Output &out, int fd);  // false when memory cannot be had
void outputFree(Output &out);

// Sends everything buffered and gathered to the file; false on error.
bool outputFlush(Output &out);

// Writes the gathered blocks (and what is buffered before them), so that the
// caller's memory is no longer referred to; false on error.
inline bool outputRelease(Output &out)
{
    return out.gathered == 0 || outputFlush(out);
}

// Room for count bytes (count <= kBufferSize) at the end of the buffer, flushing first
// when needed; nullptr after an error. The caller fills them and then calls
// outputCommit(out, count).
inline char *outputReserve(Output &out, size_t count)
{
    if (out.cap - out.len < count && !outputFlush(out))
        return nullptr;
    return out.error ? nullptr : out.buf + out.len;
}

inline void outputCommit(Output &out, size_t count)
{
    out.len += count;
    out.total += count;
}

// Appends count bytes of data followed by zero padding up to a multiple of 8.
bool outputData(Output &out, const void *data, uint64_t count);

// Appends count bytes as they are, without padding (blocks of kGatherSize bytes
// and more are gathered, as by outputData).
bool outputBytes(Output &out, const void *data, uint64_t count);

// Appends count bytes of the file fd from offset on, copied file to file
// where the system can (after a flush of what waits); an output with a sink,
// or on a pipe, does not take it (false). false on error, also when fd ends
// first.
bool outputCopy(Output &out, int fd, uint64_t offset, uint64_t count);

// Overwrites count bytes at file offset at, which must have been flushed already
// (a file, not a pipe); false on error.
bool outputPatch(Output &out, uint64_t at, const void *data, size_t count);

}  // namespace mat::level5::wr

#endif
