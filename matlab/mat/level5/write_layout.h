// How one array is laid out as a miMATRIX element: its class code, flags,
// shape, data type and the byte counts of everything but nested arrays. Both
// passes of the writer (sizing, then emitting) describe each array this way;
// it reads the array through the public mx* API only.
#ifndef MATSUITE_WRITE_LAYOUT_H
#define MATSUITE_WRITE_LAYOUT_H

#include <cstdint>

#include <matrix.h>

#include "arrays/limits.h"
#include "level5/format.h"
#include "level5/write_tags.h"

namespace mat::level5::wr {

enum class Kind { Numeric, Char, Sparse, Struct, Cell, Empty };

// Limits of what the writer accepts beyond the format's 32-bit counts: the
// ones the reader reads back (arrays/limits.h).
using limits::kMaxDepth;
using limits::kMaxDims;
using limits::kMaxFields;
constexpr uint32_t kMaxFieldName = limits::kMaxNameLength;

struct Layout {
    Kind kind = Kind::Empty;
    uint32_t flagsWord = 0;  // class code | logical/complex bits
    uint64_t ndims = 0;
    const mwSize *dims = nullptr;
    uint64_t numel = 0;     // element count (prod(dims))
    uint32_t dataType = 0;  // mi type of the (real) data
    uint32_t elemSize = 0;  // bytes per stored element
    bool complex = false;
    uint64_t head = 0;   // bytes after the tag and before data or nested arrays
    uint64_t count = 0;  // the whole byte count; containers: head only
    // sparse
    uint64_t nnz = 0, cols = 0;
    // struct, object
    int nfields = 0;
    uint32_t fieldWidth = 0;
    const char *className = nullptr;  // objects only
    uint32_t classNameLen = 0;
};

// Describes pa (nullptr stands for an empty field or cell, written as a 0-by-0
// double) with an array name of nameLen bytes into a freshly made layout. For
// Numeric, Char, Sparse and Empty arrays, count is the element's whole byte
// count; for Struct and Cell it is the head only. false when the array cannot
// be written: an unsupported class, a shape or byte count beyond the format,
// that is, beyond limit (kMaxCount: a tag's count; kMeasureLimit when only
// measuring). (Missing data is found while writing: the data pointers are
// taken once.)
bool describe(const mxArray *pa, uint32_t nameLen, Layout &layout, uint64_t limit = kMaxCount);

// Bytes of the array flags, dimensions and name elements of layout's array with a
// name of nameLen bytes: the part of every miMATRIX element after its tag.
uint64_t headBytes(const Layout &layout, uint32_t nameLen);

// The most common nested array, a full 2-D numeric or logical matrix (real or
// complex), described with as few calls as possible: millions of them make up
// a typical large struct array. false for anything else (which then goes
// through describe), including a size describe would refuse.
struct FullMatrix {
    uint32_t flagsWord;
    uint32_t dataType;
    uint32_t dims[2];
    uint64_t bytes;  // of the real part (and of the imaginary part)
    uint64_t count;  // the element's byte count, after its tag
    bool complex;
};

// How a numeric or logical class is stored: the file's class code, the data
// type and the element size.
struct StoredClass {
    uint8_t fileClass, dataType, elemSize;
};

static_assert(mxLOGICAL_CLASS == 3 && mxDOUBLE_CLASS == 6 && mxUINT64_CLASS == 15,
              "the table below is indexed by class id");

// The storage of a numeric or logical class; nullptr for any other class.
inline const StoredClass *storedClass(mxClassID classid)
{
    using namespace mat::level5;
    static constexpr StoredClass kStored[16] = {{0, 0, 0},
                                                {0, 0, 0},
                                                {0, 0, 0},
                                                {kUint8, miUINT8, 1},  // -, cell, struct, logical
                                                {0, 0, 0},
                                                {0, 0, 0},
                                                {kDouble, miDOUBLE, 8},
                                                {kSingle, miSINGLE, 4},  // char, void
                                                {kInt8, miINT8, 1},
                                                {kUint8, miUINT8, 1},
                                                {kInt16, miINT16, 2},
                                                {kUint16, miUINT16, 2},
                                                {kInt32, miINT32, 4},
                                                {kUint32, miUINT32, 4},
                                                {kInt64, miINT64, 8},
                                                {kUint64, miUINT64, 8}};
    unsigned id = static_cast<unsigned>(classid);
    return id < 16 && kStored[id].elemSize != 0 ? &kStored[id] : nullptr;
}

inline bool quickMatrix(const mxArray *pa, FullMatrix &matrix)
{
    using namespace mat::level5;
    if (pa == nullptr)
        return false;
    unsigned id = static_cast<unsigned>(mxGetClassID(pa));
    const StoredClass *sc = storedClass(static_cast<mxClassID>(id));
    if (sc == nullptr || mxGetNumberOfDimensions(pa) != 2)
        return false;
    const mwSize *sizes = mxGetDimensions(pa);
    uint64_t rows = static_cast<uint64_t>(sizes[0]), cols = static_cast<uint64_t>(sizes[1]);
    if (rows > 0x7FFFFFFF || cols > 0x7FFFFFFF || rows * cols > kMaxCount / 8)
        return false;
    if ((id == mxDOUBLE_CLASS || id == mxLOGICAL_CLASS) && mxIsSparse(pa))
        return false;
    matrix.complex = id != mxLOGICAL_CLASS && mxIsComplex(pa);
    matrix.flagsWord = sc->fileClass | (id == mxLOGICAL_CLASS ? uint32_t{kFlagLogical} : 0u) |
                       (matrix.complex ? uint32_t{kFlagComplex} : 0u);
    matrix.dataType = sc->dataType;
    matrix.dims[0] = static_cast<uint32_t>(rows);
    matrix.dims[1] = static_cast<uint32_t>(cols);
    matrix.bytes = rows * cols * sc->elemSize;
    uint64_t part = 8 + ((matrix.bytes + 7) & ~uint64_t{7});
    matrix.count = 40 + part + (matrix.complex ? part : 0);  // flags 16, dims 16, empty name 8
    return true;
}

// The nested arrays of a struct (element-major: all fields of element 0, then
// element 1, ...) or of a cell, in file order.
struct Children {
    const mxArray *pa;
    bool isStruct;
    uint64_t nf, count;
    uint64_t element = 0, field = 0;  // position of the next one

    Children(const mxArray *array, const Layout &layout)
        : pa(array), isStruct(layout.kind == Kind::Struct),
          nf(layout.kind == Kind::Struct ? static_cast<uint64_t>(layout.nfields) : 1),
          count(nf == 0 ? 0 : layout.numel)
    {
    }

    bool done() const { return element == count; }

    const mxArray *next()
    {
        const mxArray *child = isStruct ? mxGetFieldByNumber(pa, static_cast<mwIndex>(element),
                                                             static_cast<int>(field))
                                        : mxGetCell(pa, static_cast<mwIndex>(element));
        if (++field == nf) {
            field = 0;
            ++element;
        }
        return child;
    }
};

// Sparse storage consistency (column starts, row indices in range and
// ascending); run once, in the sizing pass.
bool sparseValid(const mxArray *pa, const Layout &layout);

}  // namespace mat::level5::wr

#endif
