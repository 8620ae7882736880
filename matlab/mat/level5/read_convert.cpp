// Conversion of stored values to the array's class.
#include "level5/read_convert.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "level5/format.h"

namespace mat::level5::rd {

namespace {

// Brings a numeric element into an array's storage, converting where the stored kind and the
// wanted kind differ. readValues maps the tag's type to a Kind, checks the count, then reads
// either directly into the destination or through a scratch buffer. A conversion is dispatched
// twice, on the destination kind in convert and on the source kind in convertTo, which ends in a
// typed convertRun loop. LogicalByte is a type of its own so that castValue can tell a logical
// destination from uint8_t, which has the same size but keeps its value.
struct LogicalByte {
    unsigned char v;
};

template <typename D, typename S>
D castValue(S value)
{
    if constexpr (std::is_same_v<D, LogicalByte>) {
        // NaN compares unequal to zero, so it becomes 1 here, unlike in the integer branch.
        return LogicalByte{static_cast<unsigned char>(value != S(0))};
    } else if constexpr (std::is_floating_point_v<D>) {
        return static_cast<D>(value);
    } else if constexpr (std::is_floating_point_v<S>) {
        // NaN has to go first: it fails both range tests below and would reach a cast whose result
        // is undefined.
        if (std::isnan(value))
            return D(0);
        // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
        double rounded = std::round(static_cast<double>(value));
        if (rounded <= static_cast<double>(std::numeric_limits<D>::min()))
            return std::numeric_limits<D>::min();
        // The comparison includes equality because the largest int64 becomes 2^63 as a double, a
        // value the cast below could not hold.
        if (rounded >= static_cast<double>(std::numeric_limits<D>::max()))
            return std::numeric_limits<D>::max();
        return static_cast<D>(rounded);
    } else {
        // integer to integer, saturating
        if constexpr (std::is_signed_v<S>) {
            // Negative values are settled before the unsigned comparison below, where -1 would
            // look huge and saturate to the maximum. As it is, -1 gives 0 in uint8, and -300 gives
            // -128 in int8.
            if (value < 0) {
                if constexpr (!std::is_signed_v<D>)
                    return D(0);
                else if (static_cast<int64_t>(value) <
                         static_cast<int64_t>(std::numeric_limits<D>::min()))
                    return std::numeric_limits<D>::min();
                return static_cast<D>(value);
            }
        }
        if (static_cast<uint64_t>(value) > static_cast<uint64_t>(std::numeric_limits<D>::max()))
            return std::numeric_limits<D>::max();
        return static_cast<D>(value);
    }
}

// Converts n values from src to dst. When the buffers overlap at the same
// start, a widening conversion runs backwards and a narrowing one forwards,
// so no value is overwritten before it is read.
template <typename D, typename S>
void convertRun(unsigned char *dst, const unsigned char *src, size_t count)
{
    // Each value is copied out whole before its result is written, so an element may overlap
    // itself; memcpy also spares the buffers any alignment requirement.
    auto one = [&](size_t index) {
        S value;
        std::memcpy(&value, src + index * sizeof(S), sizeof(S));
        D written = castValue<D>(value);
        std::memcpy(dst + index * sizeof(D), &written, sizeof(D));
    };
    // Widening three uint8 values to double in place writes the last to bytes 16 to 23 first.
    // Going forwards, the first result would cover bytes 0 to 7 and destroy the two sources not
    // yet read.
    if (sizeof(D) > sizeof(S)) {
        for (size_t i = count; i-- > 0;)
            one(i);
    } else {
        for (size_t i = 0; i < count; ++i)
            one(i);
    }
}

template <typename D>
void convertTo(Kind sk, unsigned char *dst, const unsigned char *src, size_t count)
{
    switch (sk) {
    case Kind::I8: convertRun<D, int8_t>(dst, src, count); break;
    case Kind::U8: convertRun<D, uint8_t>(dst, src, count); break;
    case Kind::I16: convertRun<D, int16_t>(dst, src, count); break;
    case Kind::U16: convertRun<D, uint16_t>(dst, src, count); break;
    case Kind::I32: convertRun<D, int32_t>(dst, src, count); break;
    case Kind::U32: convertRun<D, uint32_t>(dst, src, count); break;
    case Kind::I64: convertRun<D, int64_t>(dst, src, count); break;
    case Kind::U64: convertRun<D, uint64_t>(dst, src, count); break;
    case Kind::F32: convertRun<D, float>(dst, src, count); break;
    case Kind::F64: convertRun<D, double>(dst, src, count); break;
    case Kind::Logical: convertRun<D, uint8_t>(dst, src, count); break;
    }
}

void convert(Kind dk, Kind sk, unsigned char *dst, const unsigned char *src, size_t count)
{
    switch (dk) {
    case Kind::I8: convertTo<int8_t>(sk, dst, src, count); break;
    case Kind::U8: convertTo<uint8_t>(sk, dst, src, count); break;
    case Kind::I16: convertTo<int16_t>(sk, dst, src, count); break;
    case Kind::U16: convertTo<uint16_t>(sk, dst, src, count); break;
    case Kind::I32: convertTo<int32_t>(sk, dst, src, count); break;
    case Kind::U32: convertTo<uint32_t>(sk, dst, src, count); break;
    case Kind::I64: convertTo<int64_t>(sk, dst, src, count); break;
    case Kind::U64: convertTo<uint64_t>(sk, dst, src, count); break;
    case Kind::F32: convertTo<float>(sk, dst, src, count); break;
    case Kind::F64: convertTo<double>(sk, dst, src, count); break;
    case Kind::Logical: convertTo<LogicalByte>(sk, dst, src, count); break;
    }
}

}  // namespace

// readValues divides by this size, so a new Kind needs its case here as well as in both conversion
// switches.
size_t kindSize(Kind kind)
{
    switch (kind) {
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

bool kindOfType(uint32_t type, Kind &kind)
{
    using namespace mat::level5;
    switch (type) {
    case miINT8: kind = Kind::I8; return true;
    case miUINT8: kind = Kind::U8; return true;
    case miINT16: kind = Kind::I16; return true;
    case miUINT16: kind = Kind::U16; return true;
    case miINT32: kind = Kind::I32; return true;
    case miUINT32: kind = Kind::U32; return true;
    case miINT64: kind = Kind::I64; return true;
    case miUINT64: kind = Kind::U64; return true;
    case miSINGLE: kind = Kind::F32; return true;
    case miDOUBLE: kind = Kind::F64; return true;
    default: return false;
    }
}

// Never yields Logical: that is a flag beside the class, and the caller picks Kind::Logical
// itself.
bool kindOfClass(uint32_t cls, Kind &kind)
{
    using namespace mat::level5;
    switch (cls) {
    case kDouble: kind = Kind::F64; return true;
    case kSingle: kind = Kind::F32; return true;
    case kInt8: kind = Kind::I8; return true;
    case kUint8: kind = Kind::U8; return true;
    case kInt16: kind = Kind::I16; return true;
    case kUint16: kind = Kind::U16; return true;
    case kInt32: kind = Kind::I32; return true;
    case kUint32: kind = Kind::U32; return true;
    case kInt64: kind = Kind::I64; return true;
    case kUint64: kind = Kind::U64; return true;
    default: return false;
    }
}

bool readValues(Span &span, Tag &tag, void *dst, Kind dk, size_t count)
{
    Kind sk;
    if (!kindOfType(tag.type, sk))
        return false;
    size_t ss = kindSize(sk), ds = kindSize(dk);
    // The division avoids an overflow in count * ss, and the remainder test refuses a partial last
    // value. From here on the element holds exactly count values.
    if (tag.count / ss != count || tag.count % ss != 0)
        return false;
    auto *out = static_cast<unsigned char *>(dst);
    // One-byte data for a logical array counts as the same kind because it needs no more room,
    // though it is still normalised below.
    bool same = sk == dk || (dk == Kind::Logical && ss == 1);
    if (same || ss < ds) {
        // the stored bytes fit the destination: read them there, then widen
        if (!tagRead(span, tag, out, tag.count))
            return false;
        if (span.swap)
            swapInPlace(out, count, ss);
        // A stored logical byte may be 2 or 255, so it is converted even when the sizes agree;
        // other data of the same kind is already final.
        if (!same || dk == Kind::Logical)
            convert(dk, sk, out, out, count);
    } else {
        // Reached when the stored values are wider than the destination's, or equally wide but of
        // another kind. The buffer size is a multiple of each value size, so no value is split
        // between chunks: 20000 doubles pass as 8192, 8192 and 3616.
        std::vector<unsigned char> scratch(64 * 1024);
        size_t per = scratch.size() / ss;
        for (size_t i = 0; i < count; i += per) {
            size_t chunk = count - i < per ? count - i : per;
            if (!tagRead(span, tag, scratch.data(), chunk * ss))
                return false;
            // Swapping must come before the conversion, which reads the bytes as host values.
            if (span.swap)
                swapInPlace(scratch.data(), chunk, ss);
            convert(dk, sk, out + i * ds, scratch.data(), chunk);
        }
    }
    return tagEnd(span, tag);
}

}  // namespace mat::level5::rd
