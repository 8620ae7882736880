// Level 4 matrix headers.
#include "format.h"

#include <bit>
#include <cstring>

namespace mat::level4 {

namespace {

int32_t load32(const unsigned char *p, bool big)
{
    uint32_t v = big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                     : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    return static_cast<int32_t>(v);
}

}  // namespace

size_t valueSize(int precision)
{
    static constexpr size_t kSizes[] = {8, 4, 4, 2, 2, 1};
    return precision >= 0 && precision < 6 ? kSizes[precision] : 0;
}

bool parseHeader(const unsigned char *raw, Header &h)
{
    // The type code read in little-endian order is below 1000 for an IEEE
    // little-endian matrix; read big-endian, it is 1000..1999 for an IEEE
    // big-endian one. The two cannot both hold.
    bool big;
    int32_t type = load32(raw, false);
    if (type >= 0 && type < 1000) {
        big = false;
    } else {
        type = load32(raw, true);
        if (type < 1000 || type >= 2000)
            return false;  // VAX, Cray, or no Level 4 matrix at all
        big = true;
        type -= 1000;
    }
    int o = type / 100, p = type / 10 % 10, t = type % 10;
    if (o != 0 || p > 5 || t > 2)
        return false;
    int32_t rows = load32(raw + 4, big), cols = load32(raw + 8, big);
    int32_t imag = load32(raw + 12, big), nameBytes = load32(raw + 16, big);
    if (rows < 0 || cols < 0 || (imag != 0 && imag != 1) || nameBytes < 2 ||
        static_cast<uint32_t>(nameBytes) > kMaxNameBytes)
        return false;
    h.swap = big != (std::endian::native == std::endian::big);
    h.precision = p;
    h.kind = t == 0 ? Kind::Full : t == 1 ? Kind::Text : Kind::Sparse;
    h.rows = static_cast<uint32_t>(rows);
    h.cols = static_cast<uint32_t>(cols);
    h.imag = imag == 1;
    h.nameBytes = static_cast<uint32_t>(nameBytes);
    if (h.kind != Kind::Full && h.imag)
        return false;
    if (h.kind == Kind::Sparse && (h.rows < 1 || (h.cols != 3 && h.cols != 4)))
        return false;
    uint64_t n = uint64_t(h.rows) * h.cols;  // below 2^62
    return !__builtin_mul_overflow(n, valueSize(p) * (h.imag ? 2 : 1), &h.dataBytes);
}

}  // namespace mat::level4
