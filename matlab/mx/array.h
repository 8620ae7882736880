// The in-memory layout of an mxArray and the internal helpers shared by the
// files of libmx. Nothing here is visible outside the library.
//
// Every array starts with a 32-byte header (24 bytes where pointers and sizes
// have 32 bits). A real numeric, char or logical
// array of up to kInlineMax bytes keeps its data in the header itself, from
// the data slot on (a scalar fits the slot exactly, so a 1-by-1 double is one
// 32-byte header from a slab); larger data lives in a managed block. The
// room stays with the header when data is handed over later (mxSetData). Complex,
// sparse and struct/object arrays use the longer BigArray layout. Cells use
// the plain header with a managed block of element pointers.
//
// Storage is tracked apart from the dimensions: mxSetDimensions may give an
// array more elements than its storage holds (the MAT reader's header-only
// arrays). Every accessor checks the storage before handing out a pointer.
#ifndef MATSUITE_MX_ARRAY_H
#define MATSUITE_MX_ARRAY_H

#include <matrix.h>

#include <cstddef>
#include <cstdint>

enum : uint8_t {
    kFlagComplex = 1,  // has an imaginary block (BigArray::pi)
    kFlagSparse = 2,   // ir/jc/nzmax in BigArray
    kFlagBig = 4,      // the BigArray layout
    kFlagInline = 8,   // data lives in the header, `inl` bytes from the data slot
};

struct mxArray_tag {
    uint8_t cls;  // mxClassID
    uint8_t flags;
    uint16_t inl;  // bytes of in-header room (data there while kFlagInline)
    uint32_t ndim;
    union {
        mwSize inlineSizes[2];  // ndim == 2
        mwSize *heapSizes;      // ndim > 2: a malloc'd vector
    } dims;
    union {
        void *pr;       // data, cell table or struct value table
        uint64_t slot;  // first 8 bytes of in-header data
    } u;
};
static_assert(sizeof(mxArray_tag) == 8 + 2 * sizeof(mwSize) + 8, "compact header");

struct BigArray {
    mxArray_tag h;
    void *pi;     // imaginary block (complex)
    mwIndex *ir;  // sparse row indices (nzmax)
    mwIndex *jc;  // sparse column starts (n + 1)
    mwSize nzmax;
    char **names;     // struct/object field names (malloc'd)
    size_t nelemCap;  // elements the value table holds
    char *classname;  // object class name, or NULL
    int nfields;
};

namespace mx {

constexpr size_t kDataOffset = offsetof(mxArray_tag, u);
constexpr size_t kInlineMax = 256;

inline BigArray *big(const mxArray *pa)
{
    return reinterpret_cast<BigArray *>(const_cast<mxArray *>(pa));
}
inline bool isBig(const mxArray *pa)
{
    return pa->flags & kFlagBig;
}
inline const mwSize *dimsOf(const mxArray *pa)
{
    return pa->ndim == 2 ? pa->dims.inlineSizes : pa->dims.heapSizes;
}
inline unsigned char *inlineData(const mxArray *pa)
{
    return reinterpret_cast<unsigned char *>(const_cast<mxArray *>(pa)) + kDataOffset;
}
// Structs and objects: arrays with fields.
inline bool isStructLike(const mxArray *pa)
{
    return pa->cls == mxSTRUCT_CLASS || pa->cls == mxOBJECT_CLASS;
}
// Arrays in the struct layout (names, value table, class name): structs,
// objects, and function handles, which are fieldless structs turned into
// their own class by mxSetClassName.
inline bool hasStructLayout(const mxArray *pa)
{
    return isStructLike(pa) || pa->cls == mxFUNCTION_CLASS;
}

// Overflow-checked arithmetic.
inline bool mulOk(size_t lhs, size_t rhs, size_t *result)
{
    return !__builtin_mul_overflow(lhs, rhs, result);
}
inline bool addOk(size_t lhs, size_t rhs, size_t *result)
{
    return !__builtin_add_overflow(lhs, rhs, result);
}

// Bytes per element by class; pointer size for struct/cell/object, 0 for the rest.
constexpr uint8_t kPointer = sizeof(void *);
inline constexpr uint8_t kElementSize[] = {0, kPointer, kPointer, 1, 2, 0, 8, 4, 1,       1,
                                           2, 2,        4,        4, 8, 8, 0, 0, kPointer};
inline size_t elementSize(mxClassID cls)
{
    return static_cast<unsigned>(cls) < sizeof kElementSize ? kElementSize[cls] : 0;
}
size_t numelN(const mxArray *pa);
inline size_t numel(const mxArray *pa)
{
    return pa->ndim == 2 ? pa->dims.inlineSizes[0] * pa->dims.inlineSizes[1]
                         : numelN(pa);  // checked when the sizes were set
}

// Normalised dimensions: at least 2, no trailing singleton beyond the second.
struct Dims {
    mwSize ndim;
    const mwSize *sizes;  // points into small or into the caller's vector
    mwSize small[2];
    size_t count;  // product
};
// false for a NULL vector or sizes whose non-zero product overflows.
bool normDims(mwSize ndim, const mwSize *dims, Dims *out);
// Stores normalized into pa (allocating for ndim > 2); frees the old vector. false on no memory.
bool storeDims(mxArray *pa, const Dims &normalized);

// Array headers, from the slabs.
mxArray *newHeader(size_t bytes);  // zeroed, at least a plain header; NULL on failure
mxArray *newScalarHeader();        // a plain header, not zeroed
size_t headerBytes(const mxArray *pa);
void freeHeader(mxArray *pa);

// Storage views (NULL when the storage does not cover the dimensions).
void *realData(const mxArray *pa);
void *imagData(const mxArray *pa);
size_t cellCap(const mxArray *pa);  // cell pointers the table holds

// Managed blocks (the mxMalloc family) used for array storage.
void *blockAlloc(size_t size, bool zero);  // never recorded
void *blockRealloc(void *block, size_t size);
void blockFree(void *block);
size_t blockSize(const void *block);  // 0 for NULL
void blockAdopt(void *block);         // an array takes the block: stop recording it
bool blockValid(const void *block);

void destroy(mxArray *pa);

// A malloc'd copy of the zero-terminated text (names, class names); NULL on no
// memory. Released with free.
char *copyText(const char *text);

}  // namespace mx

#endif
