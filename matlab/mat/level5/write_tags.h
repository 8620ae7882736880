// Level 5 data-element encoding for the writing half: padding, tag sizes and
// the little-endian stores that put tags into the output buffer.
#ifndef MATSUITE_WRITE_TAGS_H
#define MATSUITE_WRITE_TAGS_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "format.h"

namespace mat::level5::wr {

// Data blocks go from memory to the file as they are, so the host's order is
// the file's order.
static_assert(std::endian::native == std::endian::little, "the writer emits little-endian files");

// Largest byte count a tag can hold; a variable needing more is refused.
constexpr uint64_t kMaxCount = 0xFFFFFFFFu;

// Bytes a data element of n payload bytes occupies after its tag.
constexpr uint64_t pad8(uint64_t n)
{
    return (n + 7) & ~uint64_t{7};
}

// Whole size (tag included) of a data element with a full tag.
constexpr uint64_t elementSize(uint64_t n)
{
    return 8 + pad8(n);
}

// Whole size of a name-like element: 1..4 bytes use the small form.
constexpr uint64_t nameElementSize(uint64_t n)
{
    return (n >= 1 && n <= 4) ? 8 : elementSize(n);
}

inline void store32(char *p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// A full 8-byte tag.
inline char *putTag(char *p, uint32_t type, uint32_t count)
{
    store32(p, type);
    store32(p + 4, count);
    return p + 8;
}

// A name-like element of n bytes (small form for 1..4 bytes), padding included.
inline char *putName(char *p, const char *s, uint32_t n)
{
    if (n >= 1 && n <= 4) {
        store32(p, (n << 16) | level5::miINT8);
        store32(p + 4, 0);
        std::memcpy(p + 4, s, n);
        return p + 8;
    }
    p = putTag(p, level5::miINT8, n);
    if (n != 0) {
        std::memcpy(p, s, n);
        uint64_t padded = pad8(n);
        std::memset(p + n, 0, padded - n);
        p += padded;
    }
    return p;
}

}  // namespace mat::level5::wr

#endif
