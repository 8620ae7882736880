// Level 5 data-element encoding for the writing half: padding, tag sizes and
// the little-endian stores that put tags into the output buffer.
#ifndef MATSUITE_WRITE_TAGS_H
#define MATSUITE_WRITE_TAGS_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "level5/format.h"

namespace mat::level5::wr {

// Data blocks go from memory to the file as they are, so the host's order is
// the file's order.
static_assert(std::endian::native == std::endian::little, "the writer emits little-endian files");

// Largest byte count a tag can hold; a variable needing more is refused.
constexpr uint64_t kMaxCount = 0xFFFFFFFFu;
// The largest count measured (matLevel5Bytes) rather than written: far beyond
// any tag, and far from overflowing the sums of a few such counts.
constexpr uint64_t kMeasureLimit = uint64_t{1} << 56;

// Bytes a data element of size payload bytes occupies after its tag.
constexpr uint64_t pad8(uint64_t size)
{
    return (size + 7) & ~uint64_t{7};
}

// Whole size (tag included) of a data element with a full tag.
constexpr uint64_t elementSize(uint64_t size)
{
    return 8 + pad8(size);
}

// Whole size of a name-like element: 1..4 bytes use the small form.
constexpr uint64_t nameElementSize(uint64_t size)
{
    return (size >= 1 && size <= 4) ? 8 : elementSize(size);
}

inline void store32(char *cursor, uint32_t value)
{
    std::memcpy(cursor, &value, 4);
}

// A full 8-byte tag.
inline char *putTag(char *cursor, uint32_t type, uint32_t count)
{
    store32(cursor, type);
    store32(cursor + 4, count);
    return cursor + 8;
}

// A name-like element of size bytes (small form for 1..4 bytes), padding included.
inline char *putName(char *cursor, const char *name, uint32_t size)
{
    if (size >= 1 && size <= 4) {
        store32(cursor, (size << 16) | level5::miINT8);
        store32(cursor + 4, 0);
        std::memcpy(cursor + 4, name, size);
        return cursor + 8;
    }
    cursor = putTag(cursor, level5::miINT8, size);
    if (size != 0) {
        std::memcpy(cursor, name, size);
        uint64_t padded = pad8(size);
        std::memset(cursor + size, 0, padded - size);
        cursor += padded;
    }
    return cursor;
}

}  // namespace mat::level5::wr

#endif
