// Describing arrays for the writer: class mapping, shape checks and byte counts.
#include "write_layout.h"

#include <cstring>

#include "format.h"
#include "write_tags.h"

namespace mat::level5::wr {

namespace {

constexpr uint64_t kMaxDim = 0x7FFFFFFF;  // dimensions are stored as int32

const mwSize kEmptyDims[2] = {0, 0};

// Shape: every size must fit an int32, and the element count is computed
// without overflow (counts beyond the format are refused later anyway).
bool shape(const mxArray *pa, Layout &L)
{
    L.ndims = static_cast<uint64_t>(mxGetNumberOfDimensions(pa));
    L.dims = mxGetDimensions(pa);
    if (L.ndims < 2 || L.ndims > kMaxDims || L.dims == nullptr)
        return false;
    uint64_t n = 1;
    bool zero = false, overflow = false;
    for (uint64_t i = 0; i < L.ndims; ++i) {
        uint64_t d = static_cast<uint64_t>(L.dims[i]);
        if (d > kMaxDim)
            return false;
        if (d == 0)
            zero = true;
        else if (__builtin_mul_overflow(n, d, &n))
            overflow = true;
    }
    if (zero)
        n = 0;
    else if (overflow)
        return false;
    L.n = n;
    return true;
}

bool describeStruct(const mxArray *pa, bool object, Layout &L)
{
    L.kind = Kind::Struct;
    L.flagsWord = object ? level5::kObject : level5::kStruct;
    L.nfields = mxGetNumberOfFields(pa);
    if (L.nfields < 0 || static_cast<uint64_t>(L.nfields) > kMaxFields)
        return false;
    size_t longest = 0;
    for (int f = 0; f < L.nfields; ++f) {
        const char *fn = mxGetFieldNameByNumber(pa, f);
        if (fn == nullptr)
            return false;
        size_t len = std::strlen(fn);
        if (len == 0 || len > kMaxFieldName)
            return false;
        if (len > longest)
            longest = len;
    }
    L.fieldWidth = longest < 32 ? 32 : 64;
    L.head += 8 + elementSize(uint64_t(L.nfields) * L.fieldWidth);
    if (object) {
        L.className = mxGetClassName(pa);
        if (L.className == nullptr)
            return false;
        size_t len = std::strlen(L.className);
        if (len == 0 || len > kMaxCount)
            return false;
        L.classNameLen = static_cast<uint32_t>(len);
        L.head += nameElementSize(len);
    }
    // Every value takes at least a tag: refuse counts that cannot fit early.
    uint64_t values;
    if (__builtin_mul_overflow(L.n, uint64_t(L.nfields), &values) || values > kMaxCount / 8)
        return false;
    L.count = L.head;
    return true;
}

bool describeSparse(const mxArray *pa, const StoredClass &ci, Layout &L)
{
    L.kind = Kind::Sparse;
    if (L.ndims != 2)
        return false;
    L.flagsWord |=
        level5::kSparse | (ci.fileClass == level5::kUint8 ? uint32_t{level5::kFlagLogical} : 0u);
    L.dataType = ci.dataType;
    L.elemSize = ci.elemSize;
    L.cols = static_cast<uint64_t>(L.dims[1]);
    const mwIndex *jc = mxGetJc(pa);
    if (jc == nullptr)
        return false;
    L.nnz = static_cast<uint64_t>(jc[L.cols]);
    if (L.nnz > static_cast<uint64_t>(mxGetNzmax(pa)) || L.nnz > kMaxCount / 8)
        return false;
    if (L.nnz > 0 && mxGetIr(pa) == nullptr)
        return false;
    uint64_t values = elementSize(L.nnz * L.elemSize);
    L.count = L.head + elementSize(4 * L.nnz) + elementSize(4 * (L.cols + 1)) + values +
              (L.complex ? values : 0);
    return true;
}

bool describeChar(Layout &L)
{
    L.kind = Kind::Char;
    L.flagsWord = level5::kChar;
#ifdef MATSUITE_OCTAVE_HOST
    // Octave holds text as UTF-8 bytes, one per element.
    L.dataType = level5::miUTF8;
    L.elemSize = 1;
#else
    L.dataType = level5::miUTF16;
    L.elemSize = 2;
#endif
    if (L.n == 0)
        L.dataType = level5::miUTF8;  // an empty text: 0 bytes of miUTF8, as the peers write it
    else if (L.n > kMaxCount)
        return false;
    L.count = L.head + elementSize(L.n * L.elemSize);
    return true;
}

}  // namespace

uint64_t headBytes(const Layout &L, uint32_t nameLen)
{
    return 16 + elementSize(4 * L.ndims) + (nameLen == 0 ? 8 : nameElementSize(nameLen));
}

bool describe(const mxArray *pa, uint32_t nameLen, Layout &L)
{
    if (pa == nullptr) {
        L.kind = Kind::Empty;
        L.flagsWord = level5::kDouble;
        L.ndims = 2;
        L.dims = kEmptyDims;
        L.dataType = level5::miDOUBLE;
        L.elemSize = 8;
        L.head = headBytes(L, nameLen);
        L.count = L.head + 8;
        return true;
    }
    mxClassID id = mxGetClassID(pa);
    if (!shape(pa, L))
        return false;
    L.head = headBytes(L, nameLen);
    switch (id) {
    case mxCELL_CLASS: {
        L.kind = Kind::Cell;
        L.flagsWord = level5::kCell;
        L.count = L.head;
        return L.n <= kMaxCount / 8;
    }
    case mxSTRUCT_CLASS: return describeStruct(pa, false, L);
#ifndef MATSUITE_OCTAVE_HOST
    case mxOBJECT_CLASS: return describeStruct(pa, true, L);
#endif
    case mxCHAR_CLASS: return describeChar(L);
    default: break;
    }
    const StoredClass *stored = storedClass(id);
    if (stored == nullptr)
        return false;
    const StoredClass &ci = *stored;
    L.complex = id != mxLOGICAL_CLASS && mxIsComplex(pa);
    if (L.complex)
        L.flagsWord |= level5::kFlagComplex;
    if ((id == mxDOUBLE_CLASS || id == mxLOGICAL_CLASS) && mxIsSparse(pa))
        return describeSparse(pa, ci, L);
    L.kind = Kind::Numeric;
    L.flagsWord |= ci.fileClass | (id == mxLOGICAL_CLASS ? uint32_t{level5::kFlagLogical} : 0u);
    L.dataType = ci.dataType;
    L.elemSize = ci.elemSize;
    if (L.n > kMaxCount)
        return false;
    uint64_t values = elementSize(L.n * L.elemSize);
    L.count = L.head + values + (L.complex ? values : 0);
    return true;
}

bool sparseValid(const mxArray *pa, const Layout &L)
{
    const mwIndex *jc = mxGetJc(pa);
    const mwIndex *ir = mxGetIr(pa);
    uint64_t rows = static_cast<uint64_t>(L.dims[0]);
    if (jc[0] != 0)
        return false;
    for (uint64_t c = 0; c < L.cols; ++c) {
        uint64_t begin = static_cast<uint64_t>(jc[c]), end = static_cast<uint64_t>(jc[c + 1]);
        if (end < begin || end > L.nnz)
            return false;
        for (uint64_t k = begin; k < end; ++k) {
            uint64_t r = static_cast<uint64_t>(ir[k]);
            if (r >= rows || (k > begin && r <= static_cast<uint64_t>(ir[k - 1])))
                return false;
        }
    }
    return true;
}

}  // namespace mat::level5::wr
