// Describing arrays for the writer: class mapping, shape checks and byte counts.
#include "level5/write_layout.h"

#include <cstring>

#include "level5/format.h"
#include "level5/write_tags.h"
#include "arrays/names.h"

namespace mat::level5::wr {

namespace {

constexpr uint64_t kMaxDim = 0x7FFFFFFF;  // dimensions are stored as int32

// Static, so the dims pointer of a layout made for a null array stays valid after describe
// returns.
const mwSize kEmptyDims[2] = {0, 0};

// Shape: every size must fit an int32, and the element count is computed
// without overflow (counts beyond the format are refused later anyway).
bool shape(const mxArray *pa, Layout &layout)
{
    layout.ndims = static_cast<uint64_t>(mxGetNumberOfDimensions(pa));
    layout.dims = mxGetDimensions(pa);
    if (layout.ndims < 2 || layout.ndims > kMaxDims || layout.dims == nullptr)
        return false;
    uint64_t count = 1;
    bool zero = false, overflow = false;
    for (uint64_t i = 0; i < layout.ndims; ++i) {
        uint64_t dimSize = static_cast<uint64_t>(layout.dims[i]);
        if (dimSize > kMaxDim)
            return false;
        if (dimSize == 0)
            zero = true;
        else if (__builtin_mul_overflow(count, dimSize, &count))
            overflow = true;
    }
    // A zero size outweighs an overflow, since the true product is then 0. Three sizes of
    // 0x7FFFFFFF overflow 64 bits, yet with a fourth size of 0 the array is accepted as empty.
    if (zero)
        count = 0;
    else if (overflow)
        return false;
    layout.numel = count;
    return true;
}

// Expects shape and headBytes to have filled layout, and adds the bytes of the field names and
// class name to head. The nested arrays are left to sizeArray.
bool describeStruct(const mxArray *pa, bool object, uint64_t limit, Layout &layout)
{
    layout.kind = Kind::Struct;
    layout.flagsWord = object ? level5::kObject : level5::kStruct;
    layout.nfields = mxGetNumberOfFields(pa);
    if (layout.nfields < 0 || static_cast<uint64_t>(layout.nfields) > kMaxFields)
        return false;
    size_t longest = 0;
    for (int f = 0; f < layout.nfields; ++f) {
        const char *fn = mxGetFieldNameByNumber(pa, f);
        if (fn == nullptr)
            return false;
        char bytes[kNameBuffer];
        // Measured after conversion, because the width below has to hold the bytes that
        // emitContainer writes.
        size_t len = fileName(fn, bytes);  // as the file holds it
        if (len == 0 || len > kMaxFieldName)
            return false;
        if (len > longest)
            longest = len;
    }
    // One byte is kept for the closing zero: a longest name of 31 bytes fits a width of 32, one of
    // 32 bytes needs 64. Without fields the width is 32.
    layout.fieldWidth = longest < 32 ? 32 : 64;
    // The first 8 bytes are the compact element holding the width. Three fields of width 32 add 8
    // + 8 + 96 = 112.
    layout.head += 8 + elementSize(uint64_t(layout.nfields) * layout.fieldWidth);
    if (object) {
        layout.className = mxGetClassName(pa);
        if (layout.className == nullptr)
            return false;
        size_t len = std::strlen(layout.className);
        if (len == 0 || len > kMaxCount)
            return false;
        layout.classNameLen = static_cast<uint32_t>(len);
        layout.head += nameElementSize(len);
    }
    // Every value takes at least a tag: refuse counts that cannot fit early.
    uint64_t values;
    if (__builtin_mul_overflow(layout.numel, uint64_t(layout.nfields), &values) ||
        values > limit / 8)
        return false;
    layout.count = layout.head;
    return true;
}

bool describeSparse(const mxArray *pa, const StoredClass &ci, uint64_t limit, Layout &layout)
{
    layout.kind = Kind::Sparse;
    if (layout.ndims != 2)
        return false;
    // Or-ed in because describe may already have set the complex bit. describe passes on just
    // double and logical arrays, so the kUint8 file class can only mean logical here.
    layout.flagsWord |=
        level5::kSparse | (ci.fileClass == level5::kUint8 ? uint32_t{level5::kFlagLogical} : 0u);
    layout.dataType = ci.dataType;
    layout.elemSize = ci.elemSize;
    layout.cols = static_cast<uint64_t>(layout.dims[1]);
    const mwIndex *jc = mxGetJc(pa);
    if (jc == nullptr)
        return false;
    // The last column start is the number of stored entries. It is held against nzmax before
    // anything reads that many row indices or values.
    layout.nnz = static_cast<uint64_t>(jc[layout.cols]);
    if (layout.nnz > static_cast<uint64_t>(mxGetNzmax(pa)) || layout.nnz > limit / 8)
        return false;
    if (layout.nnz > 0 && mxGetIr(pa) == nullptr)
        return false;
    uint64_t values = elementSize(layout.nnz * layout.elemSize);
    // Four elements at most: row indices, column starts, real values and imaginary values. The sum
    // is not compared with limit here; sizeArray does that.
    layout.count = layout.head + elementSize(4 * layout.nnz) + elementSize(4 * (layout.cols + 1)) +
                   values + (layout.complex ? values : 0);
    return true;
}

// Text is sized by its element count, without looking at the characters. In the 2-byte case 3
// characters take 6 bytes, padded to 8, plus the tag: 16.
bool describeChar(uint64_t limit, Layout &layout)
{
    layout.kind = Kind::Char;
    layout.flagsWord = level5::kChar;
#ifdef MATSUITE_OCTAVE_HOST
    // Octave holds text as UTF-8 bytes, one per element.
    layout.dataType = level5::miUTF8;
    layout.elemSize = 1;
#else
    layout.dataType = level5::miUTF16;
    layout.elemSize = 2;
#endif
    if (layout.numel == 0)
        layout.dataType =
            level5::miUTF8;  // an empty text: 0 bytes of miUTF8, as the peers write it
    else if (layout.numel > limit)
        return false;
    layout.count = layout.head + elementSize(layout.numel * layout.elemSize);
    return true;
}

}  // namespace

uint64_t headBytes(const Layout &layout, uint32_t nameLen)
{
    // For two dimensions and no name this is 16 + 16 + 8 = 40, the constant quickMatrix uses. An
    // empty name still takes a tag.
    return 16 + elementSize(4 * layout.ndims) + (nameLen == 0 ? 8 : nameElementSize(nameLen));
}

// Needs a fresh layout because flag bits are or-ed into flagsWord and several fields keep their
// defaults. Both passes must pass the same nameLen, or their byte counts differ.
bool describe(const mxArray *pa, uint32_t nameLen, Layout &layout, uint64_t limit)
{
    if (pa == nullptr) {
        layout.kind = Kind::Empty;
        layout.flagsWord = level5::kDouble;
        layout.ndims = 2;
        layout.dims = kEmptyDims;
        layout.dataType = level5::miDOUBLE;
        layout.elemSize = 8;
        layout.head = headBytes(layout, nameLen);
        // The 8 is the tag of a data element without data.
        layout.count = layout.head + 8;
        return true;
    }
    mxClassID id = mxGetClassID(pa);
    if (!shape(pa, layout))
        return false;
    // Must follow shape, as the size depends on the number of dimensions.
    layout.head = headBytes(layout, nameLen);
    switch (id) {
    case mxCELL_CLASS: {
        layout.kind = Kind::Cell;
        layout.flagsWord = level5::kCell;
        layout.count = layout.head;
        // Each cell takes at least a tag of 8 bytes, so more cells than this cannot fit.
        return layout.numel <= limit / 8;
    }
    case mxSTRUCT_CLASS: return describeStruct(pa, false, limit, layout);
#ifndef MATSUITE_OCTAVE_HOST
    case mxOBJECT_CLASS: return describeStruct(pa, true, limit, layout);
#endif
    case mxCHAR_CLASS: return describeChar(limit, layout);
    default: break;
    }
    const StoredClass *stored = storedClass(id);
    if (stored == nullptr)
        return false;
    const StoredClass &ci = *stored;
    // Settled before the sparse branch, because describeSparse reads it to count the imaginary
    // values.
    layout.complex = id != mxLOGICAL_CLASS && mxIsComplex(pa);
    if (layout.complex)
        layout.flagsWord |= level5::kFlagComplex;
    if ((id == mxDOUBLE_CLASS || id == mxLOGICAL_CLASS) && mxIsSparse(pa))
        return describeSparse(pa, ci, limit, layout);
    layout.kind = Kind::Numeric;
    layout.flagsWord |=
        ci.fileClass | (id == mxLOGICAL_CLASS ? uint32_t{level5::kFlagLogical} : 0u);
    layout.dataType = ci.dataType;
    layout.elemSize = ci.elemSize;
    // Bounds the element count before the multiplication below. The finished byte count may still
    // exceed limit, which sizeArray checks.
    if (layout.numel > limit)
        return false;
    // Three int16 values take 6 bytes, padded to 8, plus a tag: 16, or 32 when complex.
    uint64_t values = elementSize(layout.numel * layout.elemSize);
    layout.count = layout.head + values + (layout.complex ? values : 0);
    return true;
}

// Requires a layout that describeSparse accepted: jc is then not null, and neither is ir when
// there are entries.
bool sparseValid(const mxArray *pa, const Layout &layout)
{
    const mwIndex *jc = mxGetJc(pa);
    const mwIndex *ir = mxGetIr(pa);
    uint64_t rows = static_cast<uint64_t>(layout.dims[0]);
    if (jc[0] != 0)
        return false;
    for (uint64_t c = 0; c < layout.cols; ++c) {
        uint64_t begin = static_cast<uint64_t>(jc[c]), end = static_cast<uint64_t>(jc[c + 1]);
        // Checked before the inner loop so that ir is not read beyond the stored entries.
        if (end < begin || end > layout.nnz)
            return false;
        for (uint64_t k = begin; k < end; ++k) {
            uint64_t row = static_cast<uint64_t>(ir[k]);
            // Rows must strictly ascend within a column, so duplicates fail; a new column starts
            // afresh. With 5 rows, jc {0, 2, 3} and ir {1, 4, 0} pass.
            if (row >= rows || (k > begin && row <= static_cast<uint64_t>(ir[k - 1])))
                return false;
        }
    }
    return true;
}

}  // namespace mat::level5::wr
