// Byte-order-aware reading of Level 5 data elements: 8-byte full tags and
// 4-byte small tags with their inline data, padding, and the bounds of the
// enclosing element. A Span is the unread rest of one element; nothing is
// read past it, and every count a tag claims is checked against it first.
#ifndef MATSUITE_READ_TAG_H
#define MATSUITE_READ_TAG_H

#include <cstddef>
#include <cstdint>

#include "io/source.h"

namespace mat::level5::rd {

struct Span {
    Source *src;
    uint64_t left;  // bytes of the element not read yet
    bool swap;      // the file's byte order is not the host's

    bool take(void *dst, uint64_t count);
    bool pass(uint64_t count);
};

struct Tag {
    uint32_t type = 0;
    uint32_t count = 0;  // data bytes, without padding
    bool small = false;  // data held inline in the tag
    unsigned char inl[4] = {};
    uint32_t used = 0;  // data bytes handed out so far
};

// Reads the next tag of the span; its count is known to fit the span.
bool readTag(Span &span, Tag &tag);
// Reads the next count data bytes of the tag (count <= tag.count - tag.used).
bool tagRead(Span &span, Tag &tag, void *dst, uint64_t count);
// Passes over the unread data of the tag and its padding.
bool tagEnd(Span &span, Tag &tag);

// Size in bytes of one value of a numeric data type (miINT8 ... miUINT64,
// miUTF8/16/32 included); 0 for types that hold no plain values.
size_t typeSize(uint32_t type);

uint16_t load16(const void *bytes, bool swap);
uint32_t load32(const void *bytes, bool swap);
// Reverses the bytes of each of count values of `size` bytes, in place.
void swapInPlace(void *data, size_t count, size_t size);

}  // namespace mat::level5::rd

#endif
