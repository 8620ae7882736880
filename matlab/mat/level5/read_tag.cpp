// Tags, padding and byte order.
#include "read_tag.h"

#include <algorithm>
#include <cstring>

#include "format.h"

namespace mat::level5::rd {

bool Span::take(void *dst, uint64_t n)
{
    if (n > left || !src->read(dst, static_cast<size_t>(n)))
        return false;
    left -= n;
    return true;
}

bool Span::pass(uint64_t n)
{
    if (n == 0)
        return true;
    if (n > left || !src->skip(n))
        return false;
    left -= n;
    return true;
}

uint16_t load16(const void *p, bool swap)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return swap ? __builtin_bswap16(v) : v;
}

uint32_t load32(const void *p, bool swap)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return swap ? __builtin_bswap32(v) : v;
}

void swapInPlace(void *data, size_t n, size_t size)
{
    auto *p = static_cast<unsigned char *>(data);
    switch (size) {
    case 2:
        for (size_t i = 0; i < n; ++i, p += 2) {
            uint16_t v;
            std::memcpy(&v, p, 2);
            v = __builtin_bswap16(v);
            std::memcpy(p, &v, 2);
        }
        break;
    case 4:
        for (size_t i = 0; i < n; ++i, p += 4) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            v = __builtin_bswap32(v);
            std::memcpy(p, &v, 4);
        }
        break;
    case 8:
        for (size_t i = 0; i < n; ++i, p += 8) {
            uint64_t v;
            std::memcpy(&v, p, 8);
            v = __builtin_bswap64(v);
            std::memcpy(p, &v, 8);
        }
        break;
    default: break;
    }
}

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

bool readTag(Span &s, Tag &t)
{
    unsigned char raw[8];
    if (!s.take(raw, 8))
        return false;
    t = Tag{};
    uint32_t w0 = load32(raw, s.swap);
    if ((w0 >> 16) != 0) {
        t.small = true;
        t.type = w0 & 0xFFFF;
        t.count = w0 >> 16;
        if (t.count > 4)
            return false;
        std::memcpy(t.inl, raw + 4, 4);
        return true;
    }
    t.type = w0;
    t.count = load32(raw + 4, s.swap);
    return t.count <= s.left;
}

bool tagRead(Span &s, Tag &t, void *dst, uint64_t n)
{
    if (n > t.count - t.used)
        return false;
    if (n == 0)
        return true;
    if (t.small) {
        std::memcpy(dst, t.inl + t.used, static_cast<size_t>(n));
    } else if (!s.take(dst, n)) {
        return false;
    }
    t.used += static_cast<uint32_t>(n);
    return true;
}

bool tagEnd(Span &s, Tag &t)
{
    if (t.small) {
        t.used = t.count;
        return true;
    }
    if (!s.pass(t.count - t.used))
        return false;
    t.used = t.count;
    // The last subelement of an element may come without its padding.
    uint64_t pad = (8 - t.count % 8) % 8;
    return s.pass(std::min<uint64_t>(pad, s.left));
}

}  // namespace mat::level5::rd
