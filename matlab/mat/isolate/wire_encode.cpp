// Arrays into the wire form (see wire.h): what the v7.3 helper program sends
// of what its reader returned. Public mx* API only.
#include <cstring>
#include <vector>

#include "isolate/protocol.h"
#include "isolate/wire.h"
#include "isolate/wire_classes.h"
#include "matlab/textual/class_names.h"

namespace mat::isolate {

namespace {

// Writes an array tree depth-first into a Sink. encodeEntry frames one named variable with a
// status byte, name and global flag, then encodeArray writes the node's tag, class, flags and
// dimensions before its contents. Cells and structs come back to encodeArray through putChildren,
// so nesting depth is recursion depth. With storage false, the output stops at shape, names and
// the sparse capacity. The first false ends the encoding, and nothing already put is taken back.
template <typename T>
bool putValue(Sink &sink, T value)
{
    return sink.put(&value, sizeof value);
}

bool putFields(Sink &sink, const mxArray *pa)
{
    int count = mxGetNumberOfFields(pa);
    if (count < 0 || !putValue<uint32_t>(sink, static_cast<uint32_t>(count)))
        return false;
    for (int f = 0; f < count; ++f) {
        const char *name = mxGetFieldNameByNumber(pa, f);
        if (name == nullptr || !putText(sink, name, std::strlen(name)))
            return false;
    }
    return true;
}

// Struct children go element by element, in the field order putFields sent: two elements with
// fields a and b give a0, b0, a1, b1. An unset cell or field is a null child, which encodeArray
// turns into an absent node, so later children keep their positions.
bool putChildren(Sink &sink, const mxArray *pa, size_t count)
{
    if (mxIsCell(pa)) {
        for (size_t i = 0; i < count; ++i)
            if (!encodeArray(sink, mxGetCell(pa, i), true))
                return false;
        return true;
    }
    int fields = mxGetNumberOfFields(pa);
    for (size_t i = 0; i < count; ++i)
        for (int f = 0; f < fields; ++f)
            if (!encodeArray(sink, mxGetFieldByNumber(pa, i, f), true))
                return false;
    return true;
}

// Sparse indices cross as 64-bit values, whatever the width of mwIndex.
bool putIndices(Sink &sink, const mwIndex *indices, size_t count)
{
    if constexpr (sizeof(mwIndex) == sizeof(uint64_t)) {
        return sink.bulk(indices, count * sizeof(uint64_t));
    } else {
        std::vector<uint64_t> wide(indices, indices + count);
        return sink.bulk(wide.data(), count * sizeof(uint64_t));
    }
}

bool putSparse(Sink &sink, const mxArray *pa, size_t elementBytes, bool storage)
{
    if (!putValue<uint64_t>(sink, mxGetNzmax(pa)))
        return false;
    if (!storage)
        return true;
    const mwIndex *jc = mxGetJc(pa);
    const mwIndex *ir = mxGetIr(pa);
    size_t columns = mxGetN(pa);
    if (jc == nullptr || ir == nullptr)
        return false;
    // The last column start is the number of entries in use, which may be below nzmax. Starts {0,
    // 2, 2, 5} for three columns mean five row indices and five values.
    size_t stored = jc[columns];
    if (!putIndices(sink, jc, columns + 1) || !putIndices(sink, ir, stored))
        return false;
    // An all-zero matrix still sends its column starts, but no value block.
    if (stored == 0)
        return true;
    if (!sink.bulk(mxGetData(pa), stored * elementBytes))
        return false;
    return !mxIsComplex(pa) || sink.bulk(mxGetImagData(pa), stored * elementBytes);
}

bool putValues(Sink &sink, const mxArray *pa, size_t elementBytes)
{
    size_t count = mxGetNumberOfElements(pa);
    if (count == 0)
        return true;
    const void *real = mxGetData(pa);
    if (real == nullptr)
        return false;
    if (mxIsChar(pa) && sizeof(mxChar) != sizeof(uint16_t)) {
        // a host whose characters are bytes: the wire carries UTF-16 units
        const auto *chars = static_cast<const mxChar *>(real);
        std::vector<uint16_t> units(chars, chars + count);
        return sink.bulk(units.data(), count * sizeof(uint16_t));
    }
    if (!sink.bulk(real, count * elementBytes))
        return false;
    // The imaginary part follows as a second block, not interleaved: three complex doubles are 24
    // bytes of real parts, then 24 of imaginary.
    return !mxIsComplex(pa) || sink.bulk(mxGetImagData(pa), count * elementBytes);
}

}  // namespace

// The length goes first and no terminating NUL is added: "ab" is a 32-bit 2 and two bytes.
bool putText(Sink &sink, const char *text, size_t length)
{
    return putValue<uint32_t>(sink, static_cast<uint32_t>(length)) && sink.put(text, length);
}

bool encodeEntry(Sink &sink, const char *name, bool global, const mxArray *pa, bool storage)
{
    // An array means done, a name alone means a failed read, and neither means the end of the
    // list. An array without a name is refused before any byte is written.
    uint8_t status = pa != nullptr ? kDone : name != nullptr ? kFailed : kEnd;
    if ((pa != nullptr && name == nullptr) || !putValue<uint8_t>(sink, status))
        return false;
    if (status == kEnd)
        return true;
    if (!putText(sink, name, std::strlen(name)))
        return false;
    // A failed entry ends after its name, with no global flag or array node.
    return status == kFailed ||
           (putValue<uint8_t>(sink, global ? 1 : 0) && encodeArray(sink, pa, storage));
}

bool encodeArray(Sink &sink, const mxArray *pa, bool storage)
{
    if (pa == nullptr)
        return putValue<uint8_t>(sink, kNodeAbsent);
    mxClassID id = mxGetClassID(pa);
    ClassKind kind = classKind(id);
    // Refused before the node tag is put, so an unsupported class adds nothing of its own to the
    // sink.
    if (kind == ClassKind::None)
        return false;
    bool named = isObjectClass(id) || id == mxFUNCTION_CLASS;
    uint8_t flags = (mxIsComplex(pa) ? kFlagComplex : 0) | (mxIsSparse(pa) ? kFlagSparse : 0) |
                    (storage ? kFlagStorage : 0) | (named ? kFlagNamed : 0);
    mwSize ndim = mxGetNumberOfDimensions(pa);
    const mwSize *dims = mxGetDimensions(pa);
    if (!putValue<uint8_t>(sink, kNodeArray) ||
        !putValue<uint8_t>(sink, static_cast<uint8_t>(id)) || !putValue<uint8_t>(sink, flags) ||
        !putValue<uint32_t>(sink, static_cast<uint32_t>(ndim)))
        return false;
    // Each dimension takes 64 bits. A 2-by-3 double matrix thus has 3 + 4 + 16 = 23 bytes ahead of
    // its values.
    for (mwSize d = 0; d < ndim; ++d)
        if (!putValue<uint64_t>(sink, dims[d]))
            return false;
    if (named) {
        const char *cls = mxGetClassName(pa);
        if (!putText(sink, cls, std::strlen(cls)))
            return false;
    }
    switch (kind) {
    case ClassKind::Fields:
        return putFields(sink, pa) &&
               (!storage || putChildren(sink, pa, mxGetNumberOfElements(pa)));
    case ClassKind::Cell: return !storage || putChildren(sink, pa, mxGetNumberOfElements(pa));
    default: break;
    }
    size_t elementBytes = textual::dataElementBytes(id);
    // Tested before storage, because putSparse sends nzmax even for a header-only array.
    if (mxIsSparse(pa))
        return putSparse(sink, pa, elementBytes, storage);
    return !storage || putValues(sink, pa, elementBytes);
}

}  // namespace mat::isolate
