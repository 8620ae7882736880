// Tags, padding and byte order.
#include "level5/read_tag.h"

#include <algorithm>
#include <cstring>

#include "level5/format.h"

namespace mat::level5::rd {

bool Span::take(void *dst, uint64_t count)
{
    if (count > left || !src->read(dst, static_cast<size_t>(count)))
        return false;
    left -= count;
    return true;
}

bool Span::pass(uint64_t count)
{
    if (count == 0)
        return true;
    if (count > left || !src->skip(count))
        return false;
    left -= count;
    return true;
}

uint16_t load16(const void *bytes, bool swap)
{
    uint16_t value;
    // Copied rather than cast, so bytes needs no alignment.
    std::memcpy(&value, bytes, 2);
    return swap ? __builtin_bswap16(value) : value;
}

uint32_t load32(const void *bytes, bool swap)
{
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return swap ? __builtin_bswap32(value) : value;
}

// Reverses each of count values of size bytes; any size but 2, 4 or 8 leaves the data untouched.
void swapInPlace(void *data, size_t count, size_t size)
{
    auto *bytes = static_cast<unsigned char *>(data);
    switch (size) {
    case 2:
        for (size_t i = 0; i < count; ++i, bytes += 2) {
            uint16_t value;
            std::memcpy(&value, bytes, 2);
            value = __builtin_bswap16(value);
            std::memcpy(bytes, &value, 2);
        }
        break;
    case 4:
        for (size_t i = 0; i < count; ++i, bytes += 4) {
            uint32_t value;
            std::memcpy(&value, bytes, 4);
            value = __builtin_bswap32(value);
            std::memcpy(bytes, &value, 4);
        }
        break;
    case 8:
        for (size_t i = 0; i < count; ++i, bytes += 8) {
            uint64_t value;
            std::memcpy(&value, bytes, 8);
            value = __builtin_bswap64(value);
            std::memcpy(bytes, &value, 8);
        }
        break;
    default: break;
    }
}

// Returns 0 for a type not listed, so test the result before dividing by it.
size_t typeSize(uint32_t type)
{
    using namespace mat::level5;
    switch (type) {
    case miINT8:
    case miUINT8:
    case miUTF8: return 1;
    case miINT16:
    case miUINT16:
    case miUTF16: return 2;
    case miINT32:
    case miUINT32:
    case miSINGLE:
    case miUTF32: return 4;
    case miDOUBLE:
    case miINT64:
    case miUINT64: return 8;
    default: return 0;
    }
}

bool readTag(Span &span, Tag &tag)
{
    unsigned char raw[8];
    if (!span.take(raw, 8))
        return false;
    tag = Tag{};
    uint32_t w0 = load32(raw, span.swap);
    // A nonzero upper half marks the small form: 0x00020004 is type 4 with 2 data bytes, held in
    // the tag's second word.
    if ((w0 >> 16) != 0) {
        tag.small = true;
        tag.type = w0 & 0xFFFF;
        tag.count = w0 >> 16;
        if (tag.count > 4)
            return false;
        std::memcpy(tag.inl, raw + 4, 4);
        return true;
    }
    tag.type = w0;
    tag.count = load32(raw + 4, span.swap);
    // left already excludes the tag's own 8 bytes here.
    return tag.count <= span.left;
}

bool tagRead(Span &span, Tag &tag, void *dst, uint64_t count)
{
    // used never passes count, so the subtraction cannot wrap.
    if (count > tag.count - tag.used)
        return false;
    if (count == 0)
        return true;
    if (tag.small) {
        std::memcpy(dst, tag.inl + tag.used, static_cast<size_t>(count));
    } else if (!span.take(dst, count)) {
        return false;
    }
    tag.used += static_cast<uint32_t>(count);
    return true;
}

bool tagEnd(Span &span, Tag &tag)
{
    // readTag already consumed the inline data and its padding with the tag.
    if (tag.small) {
        tag.used = tag.count;
        return true;
    }
    if (!span.pass(tag.count - tag.used))
        return false;
    tag.used = tag.count;
    // The last subelement of an element may come without its padding.
    uint64_t pad = (8 - tag.count % 8) % 8;
    // A count of 13 needs 3 bytes of padding, but only 2 are skipped if 2 are left; a count of 16
    // needs none.
    return span.pass(std::min<uint64_t>(pad, span.left));
}

}  // namespace mat::level5::rd
