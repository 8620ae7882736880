// Class queries, sizes, data and sparse storage, and the number helpers.
#include "array.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "matlab/textual/class_names.h"

namespace mx {

// Answers questions about an array and hands out or replaces its storage, working from the header
// fields and, for complex, sparse and struct layouts, the BigArray fields behind them. Data
// pointers pass through realData and imagData, which measure the held storage against the bytes
// that the shape or nzmax calls for and give NULL when it falls short. The setters take over a
// caller's block and free the one it replaces. They do not compare its size with the shape,
// because the getters do that on each call. Shape changes go through mxSetDimensions and leave the
// storage alone.
size_t cellCap(const mxArray *pa)
{
    return blockSize(pa->u.pr) / sizeof(mxArray *);
}

namespace {

// Cells, structs and objects have to be ruled out explicitly, because elementSize gives them the
// size of a pointer; the zero size then drops the other classes without data.
bool holdsData(const mxArray *pa)
{
    return pa->cls != mxCELL_CLASS && !hasStructLayout(pa) &&
           elementSize(static_cast<mxClassID>(pa->cls)) != 0;
}

// Elements the data blocks must hold: nzmax for sparse, the element count otherwise.
size_t neededBytes(const mxArray *pa)
{
    size_t count = (pa->flags & kFlagSparse) ? big(pa)->nzmax : numel(pa);
    size_t bytes;
    // On overflow the result is SIZE_MAX, so the callers' comparison with the block size fails and
    // they return NULL.
    if (!mulOk(count, elementSize(static_cast<mxClassID>(pa->cls)), &bytes))
        return SIZE_MAX;
    return bytes;
}

}  // namespace

void *realData(const mxArray *pa)
{
    if (pa->flags & kFlagInline) {  // only real full arrays of data classes keep data inline
        // A 1-by-3 double has inl 24. Reshaped to 2-by-2 it needs 32 bytes, so it gives NULL even
        // though the header still holds three values.
        size_t need;
        bool fits = mulOk(numel(pa), elementSize(static_cast<mxClassID>(pa->cls)), &need) &&
                    need <= pa->inl;
        // An empty array made inline has inl 0 and therefore gives NULL, not a pointer to zero
        // bytes.
        return pa->inl > 0 && fits ? inlineData(pa) : nullptr;
    }
    if (!holdsData(pa))
        return nullptr;
    size_t need = neededBytes(pa);
    // A block larger than needed is accepted, which is what lets mxSetNzmax lower nzmax without
    // shrinking anything.
    if (!pa->u.pr || blockSize(pa->u.pr) < need)
        return nullptr;
    return pa->u.pr;
}

void *imagData(const mxArray *pa)
{
    // The pi field exists only in the BigArray layout, so the complex flag has to be tested before
    // big(pa) is read.
    if (!(pa->flags & kFlagComplex) || !holdsData(pa))
        return nullptr;
    void *pi = big(pa)->pi;
    if (!pi || blockSize(pi) < neededBytes(pa))
        return nullptr;
    return pi;
}

}  // namespace mx

using namespace mx;

namespace {

// Frees what the array held in its real data place and puts `data` there.
void replaceReal(mxArray *pa, void *data)
{
    void *held = (pa->flags & kFlagInline) ? inlineData(pa) : pa->u.pr;
    // Without this test the block would be freed below and then stored again as the array's data.
    if (data && data == held)
        return;  // handing back what it holds
    blockAdopt(data);
    // In-header values share the union with pr, so freeing pr in that case would treat array data
    // as a pointer. With the flag cleared, the same slot can hold the block pointer.
    if (pa->flags & kFlagInline) {
        pa->flags &= static_cast<uint8_t>(~kFlagInline);  // the room stays with the header
    } else {
        blockFree(pa->u.pr);
    }
    pa->u.pr = data;
}

const char *className(mxClassID classId)
{
    if (const char *name = textual::dataClassName(classId))
        return name;
    // Reached only for classes that dataClassName has no name for.
    switch (classId) {
    case mxVOID_CLASS: return "void";
    case mxFUNCTION_CLASS: return "function_handle";
    case mxOPAQUE_CLASS: return "opaque";
    case mxOBJECT_CLASS: return "object";
    default: return "unknown";
    }
}

bool isClass(const mxArray *pa, mxClassID classId)
{
    return pa && pa->cls == classId;
}

// Copies the bytes instead of dereferencing a cast pointer, so alignment and aliasing do not
// matter. 64-bit integers beyond 2^53 are rounded: 9007199254740993 comes back as
// 9007199254740992.
template <typename T>
double firstAs(const void *bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return static_cast<double>(value);
}

}  // namespace

extern "C" {

mxClassID mxGetClassID(const mxArray *pa)
{
    return pa ? static_cast<mxClassID>(pa->cls) : mxUNKNOWN_CLASS;
}

const char *mxGetClassName(const mxArray *pa)
{
    if (!pa)
        return "unknown";
    // The returned text belongs to the array and lasts until the class name is set again or the
    // array is destroyed.
    if (pa->cls == mxOBJECT_CLASS && big(pa)->classname)
        return big(pa)->classname;
    return className(static_cast<mxClassID>(pa->cls));
}

// Returns 0 on success and 1 on refusal. A function handle is not struct-like, so once an array
// has become one it cannot be renamed.
int mxSetClassName(mxArray *pa, const char *classname)
{
    if (!pa || !isStructLike(pa) || !classname || !classname[0])
        return 1;
    if (std::strcmp(classname, "function_handle") == 0) {
        // Only a fieldless struct may become a handle; the class changes while the BigArray layout
        // stays.
        if (big(pa)->nfields != 0)
            return 1;
        pa->cls = mxFUNCTION_CLASS;
        return 0;
    }
    // The copy is made before the old name is freed, so running out of memory leaves the array
    // unchanged, and the array's own name may be passed in.
    char *copy = copyText(classname);
    if (!copy)
        return 1;
    BigArray *bigArray = big(pa);
    std::free(bigArray->classname);
    bigArray->classname = copy;
    pa->cls = mxOBJECT_CLASS;
    return 0;
}

bool mxIsClass(const mxArray *pa, const char *name)
{
    return pa && name && std::strcmp(mxGetClassName(pa), name) == 0;
}

bool mxIsNumeric(const mxArray *pa)
{
    // Relies on the class ids from double to uint64 being contiguous; logical and char lie outside
    // that range.
    return pa && pa->cls >= mxDOUBLE_CLASS && pa->cls <= mxUINT64_CLASS;
}
bool mxIsDouble(const mxArray *pa)
{
    return isClass(pa, mxDOUBLE_CLASS);
}
bool mxIsSingle(const mxArray *pa)
{
    return isClass(pa, mxSINGLE_CLASS);
}
bool mxIsInt8(const mxArray *pa)
{
    return isClass(pa, mxINT8_CLASS);
}
bool mxIsUint8(const mxArray *pa)
{
    return isClass(pa, mxUINT8_CLASS);
}
bool mxIsInt16(const mxArray *pa)
{
    return isClass(pa, mxINT16_CLASS);
}
bool mxIsUint16(const mxArray *pa)
{
    return isClass(pa, mxUINT16_CLASS);
}
bool mxIsInt32(const mxArray *pa)
{
    return isClass(pa, mxINT32_CLASS);
}
bool mxIsUint32(const mxArray *pa)
{
    return isClass(pa, mxUINT32_CLASS);
}
bool mxIsInt64(const mxArray *pa)
{
    return isClass(pa, mxINT64_CLASS);
}
bool mxIsUint64(const mxArray *pa)
{
    return isClass(pa, mxUINT64_CLASS);
}
bool mxIsChar(const mxArray *pa)
{
    return isClass(pa, mxCHAR_CLASS);
}
bool mxIsLogical(const mxArray *pa)
{
    return isClass(pa, mxLOGICAL_CLASS);
}
bool mxIsStruct(const mxArray *pa)
{
    return isClass(pa, mxSTRUCT_CLASS);
}
bool mxIsCell(const mxArray *pa)
{
    return isClass(pa, mxCELL_CLASS);
}
bool mxIsSparse(const mxArray *pa)
{
    return pa && (pa->flags & kFlagSparse);
}
bool mxIsComplex(const mxArray *pa)
{
    return pa && (pa->flags & kFlagComplex);
}
bool mxIsEmpty(const mxArray *pa)
{
    // NULL is not reported as empty; it gives false.
    return pa && numel(pa) == 0;
}
bool mxIsScalar(const mxArray *pa)
{
    return pa && numel(pa) == 1;
}

size_t mxGetNumberOfElements(const mxArray *pa)
{
    return pa ? numel(pa) : 0;
}

size_t mxGetElementSize(const mxArray *pa)
{
    return pa ? elementSize(static_cast<mxClassID>(pa->cls)) : 0;
}

size_t mxGetM(const mxArray *pa)
{
    return pa ? dimsOf(pa)[0] : 0;
}

// Folds every dimension after the first into one column count, so a 2-by-3-by-4 array has 12
// columns. The product cannot wrap, because normDims has checked the product of all non-zero
// sizes.
size_t mxGetN(const mxArray *pa)
{
    if (!pa)
        return 0;
    const mwSize *sizes = dimsOf(pa);
    size_t cols = 1;
    for (uint32_t i = 1; i < pa->ndim; ++i)
        cols *= sizes[i];
    return cols;
}

mwSize mxGetNumberOfDimensions(const mxArray *pa)
{
    return pa ? pa->ndim : 0;
}

const mwSize *mxGetDimensions(const mxArray *pa)
{
    return pa ? dimsOf(pa) : nullptr;
}

// Returns 0 on success and 1 on refusal, in which case the old shape is kept. Storage is neither
// grown nor cut.
int mxSetDimensions(mxArray *pa, const mwSize *dims, mwSize ndim)
{
    if (!pa)
        return 1;
    Dims normalized;
    size_t bytes;
    size_t es = elementSize(static_cast<mxClassID>(pa->cls));
    bool sparse = (pa->flags & kFlagSparse) != 0;
    if (!normDims(ndim, dims, &normalized))
        return 1;
    // A full array's values must fit in memory; a sparse array stores only
    // its non-zeros, so its shape is bounded by the element count alone (on a
    // 32-bit system a 1 x 2e9 sparse array is a valid shape).
    if (!sparse && !mulOk(normalized.count, es ? es : 1, &bytes))
        return 1;
    // Tested after normalising, so 4-by-5-by-1 is accepted for a sparse array and 4-by-5-by-2 is
    // refused.
    if (sparse && normalized.ndim > 2)
        return 1;
    return storeDims(pa, normalized) ? 0 : 1;
}

void mxSetM(mxArray *pa, mwSize rows)
{
    if (!pa)
        return;
    // Higher dimensions are folded into the columns: mxSetM(pa, 5) turns 2-by-3-by-4 into 5-by-12.
    // A shape that mxSetDimensions refuses leaves the array as it was.
    mwSize sizes[2] = {rows, mxGetN(pa)};
    mxSetDimensions(pa, sizes, 2);
}

void mxSetN(mxArray *pa, mwSize cols)
{
    if (!pa)
        return;
    mwSize sizes[2] = {mxGetM(pa), cols};
    mxSetDimensions(pa, sizes, 2);
}

// Turns zero-based subscripts into a column-major offset. In a 3-by-4 array, subscripts (1, 2)
// give 1 + 2 * 3 = 7.
mwIndex mxCalcSingleSubscript(const mxArray *pa, mwSize nsubs, const mwIndex *subs)
{
    if (!pa || !subs)
        return 0;
    const mwSize *sizes = dimsOf(pa);
    mwIndex index = 0, stride = 1;
    for (mwSize k = 0; k < nsubs; ++k) {
        index += subs[k] * stride;
        // Past the last dimension the stride stays at the element count, so extra subscripts of 0
        // add nothing.
        if (k < pa->ndim)
            stride *= sizes[k];
    }
    return index;
}

void *mxGetData(const mxArray *pa)
{
    return pa ? realData(pa) : nullptr;
}
void *mxGetImagData(const mxArray *pa)
{
    return pa ? imagData(pa) : nullptr;
}
double *mxGetPr(const mxArray *pa)
{
    // The class is not looked at, so the result points to doubles only if the array holds doubles.
    return static_cast<double *>(mxGetData(pa));
}
double *mxGetPi(const mxArray *pa)
{
    return static_cast<double *>(mxGetImagData(pa));
}

// The array becomes the owner of data. NULL is accepted and leaves the array without data.
void mxSetData(mxArray *pa, void *data)
{
    if (!pa || pa->cls == mxCELL_CLASS || hasStructLayout(pa))
        return;
    replaceReal(pa, data);
}

void mxSetImagData(mxArray *pa, void *data)
{
    // An array that was created real has no pi field to write to, so this cannot make it complex.
    if (!pa || !(pa->flags & kFlagComplex))
        return;
    BigArray *bigArray = big(pa);
    if (data && data == bigArray->pi)
        return;
    blockAdopt(data);
    blockFree(bigArray->pi);
    bigArray->pi = data;
}

void mxSetPr(mxArray *pa, double *pr)
{
    mxSetData(pa, pr);
}
void mxSetPi(mxArray *pa, double *pi)
{
    mxSetImagData(pa, pi);
}

mxChar *mxGetChars(const mxArray *pa)
{
    return mxIsChar(pa) ? static_cast<mxChar *>(realData(pa)) : nullptr;
}

mxLogical *mxGetLogicals(const mxArray *pa)
{
    return mxIsLogical(pa) ? static_cast<mxLogical *>(realData(pa)) : nullptr;
}

double mxGetScalar(const mxArray *pa)
{
    if (!mxIsNumeric(pa) || numel(pa) == 0)
        return 0;
    const void *data = realData(pa);
    // Storage too small for the shape reads as 0.
    if (!data)
        return 0;
    if (pa->flags & kFlagSparse) {
        // The first element is stored only when column 0 holds row 0.
        const mwIndex *jc = mxGetJc(pa), *ir = mxGetIr(pa);
        // The array has at least one column here, so mxGetJc has vouched for jc[1]. With jc {0, 1}
        // and ir {2}, column 0 holds only row 2, so the first element is an unstored 0.
        if (!jc || !ir || jc[1] == 0 || ir[0] != 0)
            return 0;
    }
    switch (pa->cls) {
    case mxDOUBLE_CLASS: return firstAs<double>(data);
    case mxSINGLE_CLASS: return firstAs<float>(data);
    case mxINT8_CLASS: return firstAs<int8_t>(data);
    case mxUINT8_CLASS: return firstAs<uint8_t>(data);
    case mxINT16_CLASS: return firstAs<int16_t>(data);
    case mxUINT16_CLASS: return firstAs<uint16_t>(data);
    case mxINT32_CLASS: return firstAs<int32_t>(data);
    case mxUINT32_CLASS: return firstAs<uint32_t>(data);
    case mxINT64_CLASS: return firstAs<int64_t>(data);
    case mxUINT64_CLASS: return firstAs<uint64_t>(data);
    default: return 0;
    }
}

mwIndex *mxGetIr(const mxArray *pa)
{
    if (!mxIsSparse(pa))
        return nullptr;
    const BigArray *bigArray = big(pa);
    size_t need;
    if (!bigArray->ir || !mulOk(bigArray->nzmax, sizeof(mwIndex), &need) ||
        blockSize(bigArray->ir) < need)
        return nullptr;
    return bigArray->ir;
}

mwIndex *mxGetJc(const mxArray *pa)
{
    if (!mxIsSparse(pa))
        return nullptr;
    const BigArray *bigArray = big(pa);
    size_t cols, need;
    // Ten columns need 11 entries; a block that still holds 4 from a 3-column shape gives NULL.
    if (!bigArray->jc || !addOk(mxGetN(pa), 1, &cols) || !mulOk(cols, sizeof(mwIndex), &need) ||
        blockSize(bigArray->jc) < need)
        return nullptr;
    return bigArray->jc;
}

mwSize mxGetNzmax(const mxArray *pa)
{
    return mxIsSparse(pa) ? big(pa)->nzmax : 0;
}

void mxSetIr(mxArray *pa, mwIndex *ir)
{
    if (!mxIsSparse(pa))
        return;
    BigArray *bigArray = big(pa);
    // Setting the pointer already held must change nothing, or the free below would release the
    // block in use.
    if (ir && ir == bigArray->ir)
        return;
    blockAdopt(ir);
    blockFree(bigArray->ir);
    bigArray->ir = ir;
}

void mxSetJc(mxArray *pa, mwIndex *jc)
{
    if (!mxIsSparse(pa))
        return;
    BigArray *bigArray = big(pa);
    if (jc && jc == bigArray->jc)
        return;
    blockAdopt(jc);
    blockFree(bigArray->jc);
    bigArray->jc = jc;
}

void mxSetNzmax(mxArray *pa, mwSize nzmax)
{
    if (!mxIsSparse(pa))
        return;
    BigArray *bigArray = big(pa);
    // Same minimum as in makeSparse, so the blocks have room for at least one entry.
    if (nzmax == 0)
        nzmax = 1;
    size_t es = elementSize(static_cast<mxClassID>(pa->cls)), dataBytes, irBytes;
    if (!mulOk(nzmax, es, &dataBytes) || !mulOk(nzmax, sizeof(mwIndex), &irBytes))
        return;
    // Blocks only grow: a larger block is still consistent when a later one
    // cannot be had, and then nzmax stays as it was.
    auto grow = [](void **block, size_t bytes) {
        // A missing block counts as success, since a real sparse array has no pi to grow.
        if (!*block || blockSize(*block) >= bytes)
            return true;
        void *grown = blockRealloc(*block, bytes);
        if (!grown)
            return false;
        *block = grown;
        return true;
    };
    if (!grow(&pa->u.pr, dataBytes) || !grow(reinterpret_cast<void **>(&bigArray->ir), irBytes) ||
        !grow(&bigArray->pi, dataBytes))
        return;
    // Set last, because realData and mxGetIr measure the blocks against it. Going from 100 down to
    // 10 changes only this field.
    bigArray->nzmax = nzmax;
}

double mxGetInf(void)
{
    return std::numeric_limits<double>::infinity();
}
double mxGetNaN(void)
{
    return std::numeric_limits<double>::quiet_NaN();
}
double mxGetEps(void)
{
    return DBL_EPSILON;
}
bool mxIsInf(double value)
{
    return std::isinf(value);
}
bool mxIsNaN(double value)
{
    return std::isnan(value);
}
bool mxIsFinite(double value)
{
    return std::isfinite(value);
}

}  // extern "C"
