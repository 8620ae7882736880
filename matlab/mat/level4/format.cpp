// Level 4 matrix headers.
#include "level4/format.h"

#include <bit>
#include <cstring>

namespace mat::level4 {

namespace {

// Decodes a matrix header from raw bytes, building each integer by shifts so that host byte order
// and alignment do not matter. parseHeader settles the byte order from the type code first, since
// the other four integers depend on it, then checks them and sizes the data with valueSize. The
// Header is filled before the last checks, so its contents count only when the result is true.
int32_t load32(const unsigned char *bytes, bool big)
{
    uint32_t value = big ? (uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 |
                            uint32_t(bytes[2]) << 8 | bytes[3])
                         : (uint32_t(bytes[3]) << 24 | uint32_t(bytes[2]) << 16 |
                            uint32_t(bytes[1]) << 8 | bytes[0]);
    return static_cast<int32_t>(value);
}

}  // namespace

size_t valueSize(int precision)
{
    static constexpr size_t kSizes[] = {8, 4, 4, 2, 2, 1};
    return precision >= 0 && precision < 6 ? kSizes[precision] : 0;
}

bool parseHeader(const unsigned char *raw, Header &header)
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
        // Big-endian 1000 is the bytes 00 00 03 E8. Read little-endian they give a negative
        // number, so this branch runs and leaves type 0.
        type -= 1000;
    }
    // Type 51 splits into reserved 0, precision 5 and matrix type 1: text stored as uint8.
    int reserved = type / 100, precision = type / 10 % 10, matrixType = type % 10;
    if (reserved != 0 || precision > 5 || matrixType > 2)
        return false;
    int32_t rows = load32(raw + 4, big), cols = load32(raw + 8, big);
    int32_t imag = load32(raw + 12, big), nameBytes = load32(raw + 16, big);
    // Two name bytes are the least: one character and the NUL.
    if (rows < 0 || cols < 0 || (imag != 0 && imag != 1) || nameBytes < 2 ||
        static_cast<uint32_t>(nameBytes) > kMaxNameBytes)
        return false;
    header.swap = big != (std::endian::native == std::endian::big);
    header.precision = precision;
    header.kind = matrixType == 0 ? Kind::Full : matrixType == 1 ? Kind::Text : Kind::Sparse;
    header.rows = static_cast<uint32_t>(rows);
    header.cols = static_cast<uint32_t>(cols);
    header.imag = imag == 1;
    header.nameBytes = static_cast<uint32_t>(nameBytes);
    if (header.kind != Kind::Full && header.imag)
        return false;
    if (header.kind == Kind::Sparse && (header.rows < 1 || (header.cols != 3 && header.cols != 4)))
        return false;
    uint64_t count = uint64_t(header.rows) * header.cols;  // below 2^62
    // The product can still pass 64 bits here, as complex doubles take 16 bytes per element.
    return !__builtin_mul_overflow(count, valueSize(precision) * (header.imag ? 2 : 1),
                                   &header.dataBytes);
}

}  // namespace mat::level4
