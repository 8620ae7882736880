// The receiving end of libmat's stream to its v7.3 helper, on either side: a
// small buffer of what has come and not been taken yet, refilled from the
// stream as the reads need.
#ifndef MATSUITE_ISOLATE_STREAM_BUFFER_H
#define MATSUITE_ISOLATE_STREAM_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mat::isolate {

struct StreamBuffer {
    unsigned char *bytes;  // capacity of them
    size_t capacity;
    size_t head = 0, tail = 0;  // what has come and not been taken
};

// Copies exactly count bytes of the stream to dst: first what buffer holds,
// then from receive(where, most) (the count it received, 0 or less when the
// stream ended or failed); a piece of at least the buffer's capacity goes
// straight to its place. false when the stream ends first.
template <class Receive>
bool takeExactly(StreamBuffer &buffer, void *dst, size_t count, Receive &&receive)
{
    auto *out = static_cast<unsigned char *>(dst);
    while (count > 0) {
        if (buffer.head == buffer.tail) {
            if (count >= buffer.capacity) {
                int64_t got = receive(out, count);
                if (got <= 0)
                    return false;
                out += got;
                count -= static_cast<size_t>(got);
                continue;
            }
            int64_t got = receive(buffer.bytes, buffer.capacity);
            if (got <= 0)
                return false;
            buffer.head = 0;
            buffer.tail = static_cast<size_t>(got);
        }
        size_t piece = buffer.tail - buffer.head < count ? buffer.tail - buffer.head : count;
        std::memcpy(out, buffer.bytes + buffer.head, piece);
        buffer.head += piece;
        out += piece;
        count -= piece;
    }
    return true;
}

}  // namespace mat::isolate

#endif
