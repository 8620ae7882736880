// Conversion of stored values to the array's class.
#include "read_convert.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "format.h"

namespace mat::level5::rd {

namespace {

struct LogicalByte {
    unsigned char v;
};

template <typename D, typename S>
D castValue(S v)
{
    if constexpr (std::is_same_v<D, LogicalByte>) {
        return LogicalByte{static_cast<unsigned char>(v != S(0))};
    } else if constexpr (std::is_floating_point_v<D>) {
        return static_cast<D>(v);
    } else if constexpr (std::is_floating_point_v<S>) {
        if (std::isnan(v))
            return D(0);
        double r = std::round(static_cast<double>(v));
        if (r <= static_cast<double>(std::numeric_limits<D>::min()))
            return std::numeric_limits<D>::min();
        if (r >= static_cast<double>(std::numeric_limits<D>::max()))
            return std::numeric_limits<D>::max();
        return static_cast<D>(r);
    } else {
        // integer to integer, saturating
        if constexpr (std::is_signed_v<S>) {
            if (v < 0) {
                if constexpr (!std::is_signed_v<D>)
                    return D(0);
                else if (static_cast<int64_t>(v) <
                         static_cast<int64_t>(std::numeric_limits<D>::min()))
                    return std::numeric_limits<D>::min();
                return static_cast<D>(v);
            }
        }
        if (static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<D>::max()))
            return std::numeric_limits<D>::max();
        return static_cast<D>(v);
    }
}

// Converts n values from src to dst. When the buffers overlap at the same
// start, a widening conversion runs backwards and a narrowing one forwards,
// so no value is overwritten before it is read.
template <typename D, typename S>
void convertRun(unsigned char *dst, const unsigned char *src, size_t n)
{
    auto one = [&](size_t i) {
        S v;
        std::memcpy(&v, src + i * sizeof(S), sizeof(S));
        D o = castValue<D>(v);
        std::memcpy(dst + i * sizeof(D), &o, sizeof(D));
    };
    if (sizeof(D) > sizeof(S)) {
        for (size_t i = n; i-- > 0;)
            one(i);
    } else {
        for (size_t i = 0; i < n; ++i)
            one(i);
    }
}

template <typename D>
void convertTo(Kind sk, unsigned char *dst, const unsigned char *src, size_t n)
{
    switch (sk) {
    case Kind::I8: convertRun<D, int8_t>(dst, src, n); break;
    case Kind::U8: convertRun<D, uint8_t>(dst, src, n); break;
    case Kind::I16: convertRun<D, int16_t>(dst, src, n); break;
    case Kind::U16: convertRun<D, uint16_t>(dst, src, n); break;
    case Kind::I32: convertRun<D, int32_t>(dst, src, n); break;
    case Kind::U32: convertRun<D, uint32_t>(dst, src, n); break;
    case Kind::I64: convertRun<D, int64_t>(dst, src, n); break;
    case Kind::U64: convertRun<D, uint64_t>(dst, src, n); break;
    case Kind::F32: convertRun<D, float>(dst, src, n); break;
    case Kind::F64: convertRun<D, double>(dst, src, n); break;
    case Kind::Logical: convertRun<D, uint8_t>(dst, src, n); break;
    }
}

void convert(Kind dk, Kind sk, unsigned char *dst, const unsigned char *src, size_t n)
{
    switch (dk) {
    case Kind::I8: convertTo<int8_t>(sk, dst, src, n); break;
    case Kind::U8: convertTo<uint8_t>(sk, dst, src, n); break;
    case Kind::I16: convertTo<int16_t>(sk, dst, src, n); break;
    case Kind::U16: convertTo<uint16_t>(sk, dst, src, n); break;
    case Kind::I32: convertTo<int32_t>(sk, dst, src, n); break;
    case Kind::U32: convertTo<uint32_t>(sk, dst, src, n); break;
    case Kind::I64: convertTo<int64_t>(sk, dst, src, n); break;
    case Kind::U64: convertTo<uint64_t>(sk, dst, src, n); break;
    case Kind::F32: convertTo<float>(sk, dst, src, n); break;
    case Kind::F64: convertTo<double>(sk, dst, src, n); break;
    case Kind::Logical: convertTo<LogicalByte>(sk, dst, src, n); break;
    }
}

}  // namespace

size_t kindSize(Kind k)
{
    switch (k) {
    case Kind::I8:
    case Kind::U8:
    case Kind::Logical: return 1;
    case Kind::I16:
    case Kind::U16: return 2;
    case Kind::I32:
    case Kind::U32:
    case Kind::F32: return 4;
    case Kind::I64:
    case Kind::U64:
    case Kind::F64: return 8;
    }
    return 0;
}

bool kindOfType(uint32_t type, Kind &k)
{
    using namespace mat::level5;
    switch (type) {
    case miINT8: k = Kind::I8; return true;
    case miUINT8: k = Kind::U8; return true;
    case miINT16: k = Kind::I16; return true;
    case miUINT16: k = Kind::U16; return true;
    case miINT32: k = Kind::I32; return true;
    case miUINT32: k = Kind::U32; return true;
    case miINT64: k = Kind::I64; return true;
    case miUINT64: k = Kind::U64; return true;
    case miSINGLE: k = Kind::F32; return true;
    case miDOUBLE: k = Kind::F64; return true;
    default: return false;
    }
}

bool kindOfClass(uint32_t cls, Kind &k)
{
    using namespace mat::level5;
    switch (cls) {
    case kDouble: k = Kind::F64; return true;
    case kSingle: k = Kind::F32; return true;
    case kInt8: k = Kind::I8; return true;
    case kUint8: k = Kind::U8; return true;
    case kInt16: k = Kind::I16; return true;
    case kUint16: k = Kind::U16; return true;
    case kInt32: k = Kind::I32; return true;
    case kUint32: k = Kind::U32; return true;
    case kInt64: k = Kind::I64; return true;
    case kUint64: k = Kind::U64; return true;
    default: return false;
    }
}

bool readValues(Span &s, Tag &t, void *dst, Kind dk, size_t n)
{
    Kind sk;
    if (!kindOfType(t.type, sk))
        return false;
    size_t ss = kindSize(sk), ds = kindSize(dk);
    if (t.count / ss != n || t.count % ss != 0)
        return false;
    auto *d = static_cast<unsigned char *>(dst);
    bool same = sk == dk || (dk == Kind::Logical && ss == 1);
    if (same || ss < ds) {
        // the stored bytes fit the destination: read them there, then widen
        if (!tagRead(s, t, d, t.count))
            return false;
        if (s.swap)
            swapInPlace(d, n, ss);
        if (!same || dk == Kind::Logical)
            convert(dk, sk, d, d, n);
    } else {
        std::vector<unsigned char> scratch(64 * 1024);
        size_t per = scratch.size() / ss;
        for (size_t i = 0; i < n; i += per) {
            size_t k = n - i < per ? n - i : per;
            if (!tagRead(s, t, scratch.data(), k * ss))
                return false;
            if (s.swap)
                swapInPlace(scratch.data(), k, ss);
            convert(dk, sk, d + i * ds, scratch.data(), k);
        }
    }
    return tagEnd(s, t);
}

}  // namespace mat::level5::rd
