// Creation, duplication and destruction of arrays.
#include "array.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace mx {

// Builds, copies and frees arrays. Apart from the double scalar, which fills its header directly,
// the creation functions lead to one maker each for numeric, struct, cell and sparse arrays. A
// maker normalises the dimensions and checks the byte counts for overflow before it allocates,
// then attaches the blocks one by one. When a later step fails, the half-built array goes to
// destroy, which works because headers start zeroed and parts not yet attached are NULL. Copying
// and destroying walk nested cells and structs with a work list and a chain instead of recursion.
static_assert(sizeof kElementSize == mxOBJECT_CLASS + 1, "one size per class");

size_t numelN(const mxArray *pa)
{
    const mwSize *sizes = dimsOf(pa);
    size_t count = 1;
    for (uint32_t i = 0; i < pa->ndim; ++i)
        count *= sizes[i];  // checked when the sizes were set
    return count;
}

bool normDims(mwSize ndim, const mwSize *dims, Dims *out)
{
    // Zero dimensions with a NULL vector are allowed and give a 1-by-1 shape.
    if (ndim > 0 && !dims)
        return false;
    if (ndim < 2) {
        // A single size is a column: {5} becomes 5-by-1.
        out->small[0] = ndim == 1 ? dims[0] : 1;
        out->small[1] = 1;
        // The pointer refers into this very object, so a copied Dims would still point at the
        // small sizes of the original.
        out->sizes = out->small;
        out->ndim = 2;
    } else {
        // {2, 3, 1, 1} becomes 2-by-3, while {2, 1, 3} keeps all its dimensions because only
        // trailing ones are dropped.
        while (ndim > 2 && dims[ndim - 1] == 1)
            --ndim;
        // The header keeps ndim in 32 bits.
        if (ndim > UINT32_MAX)
            return false;
        // The sizes are borrowed, not copied, so the caller's vector must stay alive until
        // storeDims has read it.
        out->sizes = dims;
        out->ndim = ndim;
    }
    // The product of the non-zero sizes must fit, so every partial product
    // (mxGetN, strides) fits too, even when a zero size makes the array empty.
    size_t product = 1;
    bool empty = false;
    // A zero size does not end the loop: with 64-bit sizes, {0, 2^40, 2^40} is refused although
    // its count would be 0.
    for (mwSize i = 0; i < out->ndim; ++i) {
        if (out->sizes[i] == 0)
            empty = true;
        else if (!mulOk(product, out->sizes[i], &product))
            return false;
    }
    out->count = empty ? 0 : product;
    return true;
}

bool storeDims(mxArray *pa, const Dims &normalized)
{
    // normalized.sizes may be the array's own vector (mxSetDimensions(pa, mxGetDimensions(pa), ...)):
    // read it whole before the old vector goes.
    mwSize *vec = nullptr;
    mwSize d0 = normalized.sizes[0], d1 = normalized.sizes[1];
    if (normalized.ndim > 2) {
        vec = static_cast<mwSize *>(std::malloc(normalized.ndim * sizeof(mwSize)));
        // Nothing in the array has changed yet, so a failure leaves the old shape intact.
        if (!vec)
            return false;
        std::memcpy(vec, normalized.sizes, normalized.ndim * sizeof(mwSize));
    }
    // Needs a valid ndim in pa beforehand. The makers set it to 2 on a new header, so no stray
    // pointer is freed here.
    if (pa->ndim > 2)
        std::free(pa->dims.heapSizes);
    pa->ndim = static_cast<uint32_t>(normalized.ndim);
    if (vec) {
        pa->dims.heapSizes = vec;
    } else {
        // The inline sizes share their union with heapSizes, so they can be written only after the
        // old vector is freed.
        pa->dims.inlineSizes[0] = d0;
        pa->dims.inlineSizes[1] = d1;
    }
    return true;
}

char *copyText(const char *text)
{
    size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}

namespace {

bool isNumericClass(mxClassID classId)
{
    return classId >= mxDOUBLE_CLASS && classId <= mxUINT64_CLASS;
}

// A plain (real, full) array of a data-holding class with `bytes` of storage.
mxArray *makePlain(const Dims &normalized, mxClassID cls, size_t bytes, bool zero)
{
    mxArray *pa;
    // 32 doubles take 256 bytes and stay in the header; 33 go to a block.
    if (bytes <= kInlineMax) {
        // The data slot must be able to hold a pointer later, when mxSetData replaces the values,
        // so it has at least 8 bytes. A 1-by-3 logical gets 8 bytes of room.
        size_t room = bytes < 8 ? 8 : bytes;
        pa = newHeader(kDataOffset + room);
        if (!pa)
            return nullptr;
        pa->flags = kFlagInline;
        // Records the bytes asked for, not the rounded room, so that realData measures the shape
        // against real data. The limit of 256 fits in 16 bits.
        pa->inl = static_cast<uint16_t>(bytes);
    } else {
        pa = newHeader(sizeof(mxArray_tag));
        if (!pa)
            return nullptr;
        pa->u.pr = blockAlloc(bytes, zero);
        if (!pa->u.pr) {
            // Only the header is owned at this point and its class is not set yet, so it is
            // released directly and not through destroy.
            freeHeader(pa);
            return nullptr;
        }
    }
    pa->cls = static_cast<uint8_t>(cls);
    pa->ndim = 2;
    if (!storeDims(pa, normalized)) {
        destroy(pa);
        return nullptr;
    }
    return pa;
}

// Gives a shaped array in the long layout with no blocks attached; the caller adds flags and
// storage and must destroy it on failure.
BigArray *makeBig(const Dims &normalized, mxClassID cls)
{
    mxArray *pa = newHeader(sizeof(BigArray));
    if (!pa)
        return nullptr;
    // Set before anything can fail, since destroy looks at this flag to decide whether the long
    // fields exist.
    pa->flags = kFlagBig;
    pa->cls = static_cast<uint8_t>(cls);
    pa->ndim = 2;
    if (!storeDims(pa, normalized)) {
        destroy(pa);
        return nullptr;
    }
    return big(pa);
}

mxArray *makeNumeric(mwSize ndim, const mwSize *dims, mxClassID cls, mxComplexity cx, bool zero)
{
    bool dataClass = isNumericClass(cls) || cls == mxLOGICAL_CLASS || cls == mxCHAR_CLASS;
    // Logical and char arrays can only be real; cells and structs have makers of their own.
    if (!dataClass || (cx == mxCOMPLEX && !isNumericClass(cls)))
        return nullptr;
    Dims normalized;
    size_t bytes;
    if (!normDims(ndim, dims, &normalized) || !mulOk(normalized.count, elementSize(cls), &bytes))
        return nullptr;
    if (cx != mxCOMPLEX)
        return makePlain(normalized, cls, bytes, zero);
    // Complex data never goes inline, so even a 1-by-1 complex array has two blocks.
    BigArray *bigArray = makeBig(normalized, cls);
    if (!bigArray)
        return nullptr;
    bigArray->h.flags |= kFlagComplex;
    bigArray->h.u.pr = blockAlloc(bytes, zero);
    bigArray->pi = blockAlloc(bytes, zero);
    // Both allocations are tried before the test; destroy copes with either one missing.
    if (!bigArray->h.u.pr || !bigArray->pi) {
        destroy(&bigArray->h);
        return nullptr;
    }
    return &bigArray->h;
}

// Names must be non-empty and distinct. For {"a", "b", "a"} the check fails when the third name
// meets the first.
bool namesOk(int nfields, const char **names)
{
    if (nfields < 0 || (nfields > 0 && !names))
        return false;
    for (int i = 0; i < nfields; ++i) {
        if (!names[i] || !names[i][0])
            return false;
        for (int j = 0; j < i; ++j)
            if (std::strcmp(names[i], names[j]) == 0)
                return false;
    }
    return true;
}

mxArray *makeStruct(mwSize ndim, const mwSize *dims, int nfields, const char **fieldnames)
{
    Dims normalized;
    size_t slots, bytes;
    // namesOk comes first because it rejects a negative nfields, which the cast to size_t would
    // turn into a huge count. A 2-by-3 struct with 4 fields gets 24 table slots.
    if (!namesOk(nfields, fieldnames) || !normDims(ndim, dims, &normalized) ||
        !mulOk(normalized.count, static_cast<size_t>(nfields), &slots) ||
        !mulOk(slots, sizeof(mxArray *), &bytes))
        return nullptr;
    BigArray *bigArray = makeBig(normalized, mxSTRUCT_CLASS);
    if (!bigArray)
        return nullptr;
    if (nfields > 0) {
        bigArray->names =
            static_cast<char **>(std::calloc(static_cast<size_t>(nfields), sizeof(char *)));
        if (!bigArray->names) {
            destroy(&bigArray->h);
            return nullptr;
        }
        // Set before the names are copied, so that destroy frees those already made if one fails.
        // The rest are NULL from calloc.
        bigArray->nfields = nfields;
        for (int i = 0; i < nfields; ++i) {
            bigArray->names[i] = copyText(fieldnames[i]);
            if (!bigArray->names[i]) {
                destroy(&bigArray->h);
                return nullptr;
            }
        }
    }
    bigArray->h.u.pr = blockAlloc(bytes, true);
    if (!bigArray->h.u.pr) {
        destroy(&bigArray->h);
        return nullptr;
    }
    // Records how many elements the table was built for. tableOf relies on it, so a later change
    // of shape does not alter which values get released.
    bigArray->nelemCap = normalized.count;
    return &bigArray->h;
}

mxArray *makeCell(mwSize ndim, const mwSize *dims)
{
    Dims normalized;
    size_t bytes;
    if (!normDims(ndim, dims, &normalized) || !mulOk(normalized.count, sizeof(mxArray *), &bytes))
        return nullptr;
    mxArray *pa = newHeader(sizeof(mxArray_tag));
    if (!pa)
        return nullptr;
    pa->cls = mxCELL_CLASS;
    pa->ndim = 2;
    // The table is zeroed because a NULL entry stands for an empty cell; destroy and duplicate
    // skip such entries.
    pa->u.pr = blockAlloc(bytes, true);
    if (!pa->u.pr || !storeDims(pa, normalized)) {
        destroy(pa);
        return nullptr;
    }
    return pa;
}

mxArray *makeSparse(mwSize rows, mwSize cols, mwSize nzmax, mxClassID cls, mxComplexity cx)
{
    mwSize dv[2] = {rows, cols};
    Dims normalized;
    if (nzmax == 0)
        nzmax = 1;
    size_t es = elementSize(cls), dataBytes, irBytes, jcCount, jcBytes;
    // A 4-by-3 double matrix with nzmax 5 and 64-bit indices needs 40 bytes of data, 40 of ir and
    // 32 of jc, which has one entry more than there are columns.
    if (!normDims(2, dv, &normalized) || !mulOk(nzmax, es, &dataBytes) ||
        !mulOk(nzmax, sizeof(mwIndex), &irBytes) || !addOk(cols, 1, &jcCount) ||
        !mulOk(jcCount, sizeof(mwIndex), &jcBytes))
        return nullptr;
    BigArray *bigArray = makeBig(normalized, cls);
    if (!bigArray)
        return nullptr;
    bigArray->h.flags |= kFlagSparse;
    bigArray->nzmax = nzmax;
    bigArray->h.u.pr = blockAlloc(dataBytes, true);
    bigArray->ir = static_cast<mwIndex *>(blockAlloc(irBytes, true));
    // All-zero column starts describe a matrix with no stored entries, so the new array is valid
    // at once.
    bigArray->jc = static_cast<mwIndex *>(blockAlloc(jcBytes, true));
    bool ok = bigArray->h.u.pr && bigArray->ir && bigArray->jc;
    if (ok && cx == mxCOMPLEX) {
        bigArray->h.flags |= kFlagComplex;
        bigArray->pi = blockAlloc(dataBytes, true);
        ok = bigArray->pi != nullptr;
    }
    if (!ok) {
        destroy(&bigArray->h);
        return nullptr;
    }
    return &bigArray->h;
}

// Copies a managed block as it stands (NULL stays NULL). false on no memory.
bool copyBlock(void *src, void **dst)
{
    *dst = nullptr;
    if (!src)
        return true;
    // The length comes from the block, not from the shape, so spare capacity is copied too and the
    // copy passes the same size checks as the source.
    size_t size = blockSize(src);
    *dst = blockAlloc(size, false);
    if (!*dst)
        return false;
    std::memcpy(*dst, src, size);
    return true;
}

// The value table of a cell or struct array and its length, or NULL.
mxArray **tableOf(const mxArray *pa, size_t *count)
{
    *count = 0;
    // Also covers arrays whose creation failed before the table was attached.
    if (!pa->u.pr)
        return nullptr;
    // Taken from the block size, so values that lie outside the current shape are still copied and
    // released.
    if (pa->cls == mxCELL_CLASS)
        *count = blockSize(pa->u.pr) / sizeof(mxArray *);
    else if (hasStructLayout(pa) && isBig(pa))
        *count = big(pa)->nelemCap * static_cast<size_t>(big(pa)->nfields);
    else
        return nullptr;
    return static_cast<mxArray **>(pa->u.pr);
}

// Copies one array without its values: a cell or struct copy gets a table of
// the same length with every value empty. NULL on no memory.
mxArray *copyNode(const mxArray *src)
{
    bool inlineData = src->flags & kFlagInline;
    // A header that gave up its inline data keeps its extra room, but the copy does not need it:
    // it gets a plain header, and inl is reset to 0 to match.
    size_t hbytes = inlineData || isBig(src) ? headerBytes(src) : sizeof(mxArray_tag);
    mxArray *pa = newHeader(hbytes);
    if (!pa)
        return nullptr;
    // Brings over class, flags and nzmax, but also the source's pointers. Those must be cleared
    // before any step that can fail, or destroy would free blocks the source still owns.
    std::memcpy(static_cast<void *>(pa), src, hbytes);
    if (!inlineData && !isBig(src))
        pa->inl = 0;
    // Until every owned part is copied, the copy owns nothing.
    pa->ndim = 2;
    // With inline data this slot holds the first values and must stay as copied.
    if (!inlineData)
        pa->u.pr = nullptr;
    BigArray *bigArray = isBig(pa) ? big(pa) : nullptr;
    if (bigArray) {
        bigArray->pi = nullptr;
        bigArray->ir = bigArray->jc = nullptr;
        bigArray->names = nullptr;
        bigArray->nfields = 0;
        bigArray->nelemCap = 0;
        bigArray->classname = nullptr;
    }
    // storeDims reads only ndim and sizes, so the count can stay 0.
    Dims normalized{src->ndim, dimsOf(src), {0, 0}, 0};
    if (!storeDims(pa, normalized)) {
        destroy(pa);
        return nullptr;
    }
    // The values came along with the header bytes, so nothing more is owned.
    if (inlineData)
        return pa;

    const BigArray *sb = isBig(src) ? big(src) : nullptr;
    bool ok = true;
    if (src->cls == mxCELL_CLASS) {
        if (src->u.pr)
            ok = (pa->u.pr = blockAlloc(blockSize(src->u.pr), true)) != nullptr;
    } else if (sb && hasStructLayout(src)) {
        if (sb->nfields > 0) {
            bigArray->names =
                static_cast<char **>(std::calloc(static_cast<size_t>(sb->nfields), sizeof(char *)));
            ok = bigArray->names != nullptr;
            // The count is raised only once the name vector exists, and before the names are
            // copied, so a partial copy is released correctly.
            if (ok)
                bigArray->nfields = sb->nfields;
            for (int i = 0; ok && i < sb->nfields; ++i)
                ok = (bigArray->names[i] = copyText(sb->names[i])) != nullptr;
        }
        if (ok && sb->classname)
            ok = (bigArray->classname = copyText(sb->classname)) != nullptr;
        if (ok && src->u.pr) {
            // Values are not shared with the source: the zeroed table is filled later by
            // duplicate.
            ok = (pa->u.pr = blockAlloc(blockSize(src->u.pr), true)) != nullptr;
            if (ok)
                bigArray->nelemCap = sb->nelemCap;
        }
    } else {
        // Numeric, logical, char and sparse data end up here. Each block copied is attached at
        // once, so a failure further on releases the earlier ones.
        ok = copyBlock(src->u.pr, &pa->u.pr);
        if (ok && sb) {
            ok = copyBlock(sb->pi, &bigArray->pi);
            ok = ok && copyBlock(sb->ir, reinterpret_cast<void **>(&bigArray->ir));
            ok = ok && copyBlock(sb->jc, reinterpret_cast<void **>(&bigArray->jc));
        }
    }
    if (!ok) {
        destroy(pa);
        return nullptr;
    }
    return pa;
}

// A deep copy, node by node from a work list, so nesting depth costs no stack.
mxArray *duplicate(const mxArray *src)
{
    struct Work {
        const mxArray *from;
        // Points at the slot in the parent's copied table. Tables are not resized while copying,
        // so the address stays good.
        mxArray **to;
    };
    mxArray *result = nullptr;
    try {
        std::vector<Work> work{{src, &result}};
        while (!work.empty()) {
            Work item = work.back();
            work.pop_back();
            // On failure the slot still holds NULL, as do those of all items left on the list, so
            // the partial tree can be destroyed as it stands.
            mxArray *copy = copyNode(item.from);
            if (!copy)
                break;
            *item.to = copy;
            size_t fromCount, toCount;
            mxArray **from = tableOf(item.from, &fromCount);
            mxArray **to = tableOf(copy, &toCount);
            // Empty slots are skipped and stay NULL in the copy. The table of the copy has the
            // source's length, and both bounds are tested anyway.
            for (size_t i = 0; from && i < fromCount && i < toCount; ++i)
                if (from[i])
                    work.push_back({from[i], &to[i]});
            // An empty list means that every value reached has been copied, so this is the only
            // successful way out.
            if (work.empty())
                return result;
        }
    } catch (const std::bad_alloc &) {
    }
    // Reached when a node could not be copied or the list could not grow. Destroying the root
    // releases all values attached so far.
    if (result)
        destroy(result);
    return nullptr;
}

}  // namespace

namespace {

// Arrays waiting to be released are chained through their size slot, so
// releasing a tree of any depth takes no stack and no memory.
void pushPending(mxArray *pa, mxArray **head)
{
    // The size vector has to go first, because the link written below overlays its pointer.
    if (pa->ndim > 2)
        std::free(pa->dims.heapSizes);
    // Marks the sizes as inline, so that releaseNode does not take the link for a vector and free
    // it. The array's shape is lost from here on.
    pa->ndim = 2;
    pa->dims.inlineSizes[0] = reinterpret_cast<uintptr_t>(*head);
    *head = pa;
}

// Releases what one array owns apart from its values, and its header.
void releaseNode(mxArray *pa)
{
    if (hasStructLayout(pa) && isBig(pa)) {
        BigArray *bigArray = big(pa);
        // The names vector can be missing when creation stopped early.
        for (int i = 0; bigArray->names && i < bigArray->nfields; ++i)
            std::free(bigArray->names[i]);
        std::free(bigArray->names);
        std::free(bigArray->classname);
    }
    if (isBig(pa)) {
        BigArray *bigArray = big(pa);
        blockFree(bigArray->pi);
        blockFree(bigArray->ir);
        blockFree(bigArray->jc);
    }
    // Inline arrays have values in this slot, not a pointer.
    if (!(pa->flags & kFlagInline))
        blockFree(pa->u.pr);
    if (pa->ndim > 2)
        std::free(pa->dims.heapSizes);
    // Must come last, since every step before it reads the header.
    freeHeader(pa);
}

// Has to agree with tableOf: an array with a table that was treated as a leaf would lose its
// values without releasing them.
bool isContainer(const mxArray *pa)
{
    return pa->cls == mxCELL_CLASS || (hasStructLayout(pa) && isBig(pa));
}

// Leaves are released at once; containers wait in the chain.
void releaseTable(mxArray **table, size_t count, mxArray **head)
{
    // Each value belongs to exactly one slot; the same pointer stored in two slots would be
    // released twice.
    for (size_t i = 0; i < count; ++i) {
        mxArray *value = table[i];
        if (!value)
            continue;
        if (isContainer(value))
            pushPending(value, head);
        else
            releaseNode(value);
    }
}

}  // namespace

// Takes a non-NULL root. For a cell holding a double and another cell, the double is released at
// once, the inner cell is chained, the outer one is freed, and the next round handles the inner
// one.
void destroy(mxArray *root)
{
    mxArray *head = nullptr;
    pushPending(root, &head);
    while (mxArray *pa = head) {
        // The link is read before the children are chained and before the header is freed, as it
        // lives in that header.
        head = reinterpret_cast<mxArray *>(static_cast<uintptr_t>(pa->dims.inlineSizes[0]));
        size_t count;
        if (mxArray **table = tableOf(pa, &count))
            releaseTable(table, count, &head);
        releaseNode(pa);
    }
}

}  // namespace mx

using namespace mx;

extern "C" {

mxArray *mxCreateDoubleScalar(double value)
{
    // This header is not zeroed, so every field has to be set by hand, including flags and ndim.
    mxArray *pa = newScalarHeader();
    if (!pa)
        return nullptr;
    pa->cls = mxDOUBLE_CLASS;
    pa->flags = kFlagInline;
    pa->inl = sizeof(double);
    pa->ndim = 2;
    pa->dims.inlineSizes[0] = 1;
    pa->dims.inlineSizes[1] = 1;
    std::memcpy(inlineData(pa), &value, sizeof value);
    return pa;
}

mxArray *mxCreateDoubleMatrix(mwSize rows, mwSize cols, mxComplexity complexity)
{
    mwSize sizes[2] = {rows, cols};
    return makeNumeric(2, sizes, mxDOUBLE_CLASS, complexity, true);
}

mxArray *mxCreateNumericMatrix(mwSize rows, mwSize cols, mxClassID classid, mxComplexity complexity)
{
    mwSize sizes[2] = {rows, cols};
    return makeNumeric(2, sizes, classid, complexity, true);
}

mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid,
                              mxComplexity complexity)
{
    return makeNumeric(ndim, dims, classid, complexity, true);
}

mxArray *mxCreateUninitNumericMatrix(mwSize rows, mwSize cols, mxClassID classid,
                                     mxComplexity complexity)
{
    mwSize sizes[2] = {rows, cols};
    // Only blocks are left unset. Real arrays of up to 256 bytes still start as zeros, because
    // they live in a zeroed header.
    return makeNumeric(2, sizes, classid, complexity, false);
}

mxArray *mxCreateUninitNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid,
                                    mxComplexity complexity)
{
    return makeNumeric(ndim, dims, classid, complexity, false);
}

mxArray *mxCreateLogicalScalar(mxLogical value)
{
    mwSize sizes[2] = {1, 1};
    mxArray *pa = makeNumeric(2, sizes, mxLOGICAL_CLASS, mxREAL, true);
    // One byte always fits in the header, so inlineData is valid here.
    if (pa)
        *reinterpret_cast<mxLogical *>(inlineData(pa)) = value;
    return pa;
}

mxArray *mxCreateLogicalMatrix(mwSize rows, mwSize cols)
{
    mwSize sizes[2] = {rows, cols};
    return makeNumeric(2, sizes, mxLOGICAL_CLASS, mxREAL, true);
}

mxArray *mxCreateLogicalArray(mwSize ndim, const mwSize *dims)
{
    return makeNumeric(ndim, dims, mxLOGICAL_CLASS, mxREAL, true);
}

mxArray *mxCreateCharArray(mwSize ndim, const mwSize *dims)
{
    return makeNumeric(ndim, dims, mxCHAR_CLASS, mxREAL, true);
}

mxArray *mxCreateStructMatrix(mwSize rows, mwSize cols, int nfields, const char **fieldnames)
{
    mwSize sizes[2] = {rows, cols};
    // The field names are copied, so the caller keeps its own strings.
    return makeStruct(2, sizes, nfields, fieldnames);
}

mxArray *mxCreateStructArray(mwSize ndim, const mwSize *dims, int nfields, const char **fieldnames)
{
    return makeStruct(ndim, dims, nfields, fieldnames);
}

mxArray *mxCreateCellMatrix(mwSize rows, mwSize cols)
{
    mwSize sizes[2] = {rows, cols};
    return makeCell(2, sizes);
}

mxArray *mxCreateCellArray(mwSize ndim, const mwSize *dims)
{
    return makeCell(ndim, dims);
}

mxArray *mxCreateSparse(mwSize rows, mwSize cols, mwSize nzmax, mxComplexity complexity)
{
    return makeSparse(rows, cols, nzmax, mxDOUBLE_CLASS, complexity);
}

mxArray *mxCreateSparseLogicalMatrix(mwSize rows, mwSize cols, mwSize nzmax)
{
    return makeSparse(rows, cols, nzmax, mxLOGICAL_CLASS, mxREAL);
}

mxArray *mxDuplicateArray(const mxArray *pa)
{
    return pa ? duplicate(pa) : nullptr;
}

void mxDestroyArray(mxArray *pa)
{
    // Also destroys the values nested in cells and structs, so pointers obtained from them end
    // here too.
    if (pa)
        destroy(pa);
}

}  // extern "C"
