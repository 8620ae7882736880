// How one array is laid out as a miMATRIX element: its class code, flags,
// shape, data type and the byte counts of everything but nested arrays. Both
// passes of the writer (sizing, then emitting) describe each array this way;
// it reads the array through the public mx* API only.
#ifndef MATSUITE_WRITE_LAYOUT_H
#define MATSUITE_WRITE_LAYOUT_H

#include <cstdint>

#include <matrix.h>

namespace matwrite {

enum class Kind { Numeric, Char, Sparse, Struct, Cell, Empty };

// Limits of what the writer accepts (beyond the format's 32-bit counts):
// nesting depth of cells and structs, number of dimensions, field-name length.
constexpr int kMaxDepth = 512;
constexpr uint64_t kMaxDims = 8192;
constexpr uint32_t kMaxFieldName = 63;

struct Layout {
    Kind kind = Kind::Empty;
    uint32_t flagsWord = 0;    // class code | logical/complex bits
    uint64_t ndims = 0;
    const mwSize *dims = nullptr;
    uint64_t n = 0;            // element count (prod(dims))
    uint32_t dataType = 0;     // mi type of the (real) data
    uint32_t elemSize = 0;     // bytes per stored element
    bool complex = false;
    uint64_t head = 0;         // bytes after the tag and before data or nested arrays
    uint64_t count = 0;        // the whole byte count; containers: head only
    // sparse
    uint64_t nnz = 0, cols = 0;
    // struct, object
    int nfields = 0;
    uint32_t fieldWidth = 0;
    const char *className = nullptr;   // objects only
    uint32_t classNameLen = 0;
};

// Describes pa (nullptr stands for an empty field or cell, written as a 0-by-0
// double) with an array name of nameLen bytes into a freshly made L. For
// Numeric, Char, Sparse and Empty arrays, count is the element's whole byte
// count; for Struct and Cell it is the head only. false when the array cannot
// be written: an unsupported class, a shape or byte count beyond the format.
// (Missing data is found while writing: the data pointers are taken once.)
bool describe(const mxArray *pa, uint32_t nameLen, Layout &L);

// The nested arrays of a struct (element-major: all fields of element 0, then
// element 1, ...) or of a cell, in file order.
struct Children {
    const mxArray *pa;
    bool isStruct;
    uint64_t nf, n;
    uint64_t i = 0, f = 0;   // position of the next one

    Children(const mxArray *array, const Layout &L)
        : pa(array), isStruct(L.kind == Kind::Struct),
          nf(L.kind == Kind::Struct ? static_cast<uint64_t>(L.nfields) : 1), n(nf == 0 ? 0 : L.n) {}

    bool done() const { return i == n; }

    const mxArray *next()
    {
        const mxArray *c = isStruct
            ? mxGetFieldByNumber(pa, static_cast<mwIndex>(i), static_cast<int>(f))
            : mxGetCell(pa, static_cast<mwIndex>(i));
        if (++f == nf) {
            f = 0;
            ++i;
        }
        return c;
    }
};

// Sparse storage consistency (column starts, row indices in range and
// ascending); run once, in the sizing pass.
bool sparseValid(const mxArray *pa, const Layout &L);

}  // namespace matwrite

#endif
