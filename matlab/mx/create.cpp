// Creation, duplication and destruction of arrays.
#include "array.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace mx {

static_assert(sizeof kElementSize == mxOBJECT_CLASS + 1, "one size per class");

size_t numelN(const mxArray *pa)
{
    const mwSize *d = dimsOf(pa);
    size_t n = 1;
    for (uint32_t i = 0; i < pa->ndim; ++i)
        n *= d[i];  // checked when the sizes were set
    return n;
}

bool normDims(mwSize ndim, const mwSize *dims, Dims *out)
{
    if (ndim > 0 && !dims)
        return false;
    if (ndim < 2) {
        out->small[0] = ndim == 1 ? dims[0] : 1;
        out->small[1] = 1;
        out->v = out->small;
        out->ndim = 2;
    } else {
        while (ndim > 2 && dims[ndim - 1] == 1)
            --ndim;
        if (ndim > UINT32_MAX)
            return false;
        out->v = dims;
        out->ndim = ndim;
    }
    // The product of the non-zero sizes must fit, so every partial product
    // (mxGetN, strides) fits too, even when a zero size makes the array empty.
    size_t n = 1;
    bool empty = false;
    for (mwSize i = 0; i < out->ndim; ++i) {
        if (out->v[i] == 0)
            empty = true;
        else if (!mulOk(n, out->v[i], &n))
            return false;
    }
    out->count = empty ? 0 : n;
    return true;
}

bool storeDims(mxArray *pa, const Dims &d)
{
    // d.v may be the array's own vector (mxSetDimensions(pa, mxGetDimensions(pa), ...)):
    // read it whole before the old vector goes.
    mwSize *vec = nullptr;
    mwSize d0 = d.v[0], d1 = d.v[1];
    if (d.ndim > 2) {
        vec = static_cast<mwSize *>(std::malloc(d.ndim * sizeof(mwSize)));
        if (!vec)
            return false;
        std::memcpy(vec, d.v, d.ndim * sizeof(mwSize));
    }
    if (pa->ndim > 2)
        std::free(pa->dims.p);
    pa->ndim = static_cast<uint32_t>(d.ndim);
    if (vec) {
        pa->dims.p = vec;
    } else {
        pa->dims.d[0] = d0;
        pa->dims.d[1] = d1;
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

bool isNumericClass(mxClassID c)
{
    return c >= mxDOUBLE_CLASS && c <= mxUINT64_CLASS;
}

// A plain (real, full) array of a data-holding class with `bytes` of storage.
mxArray *makePlain(const Dims &d, mxClassID cls, size_t bytes, bool zero)
{
    mxArray *pa;
    if (bytes <= kInlineMax) {
        size_t room = bytes < 8 ? 8 : bytes;
        pa = newHeader(kDataOffset + room);
        if (!pa)
            return nullptr;
        pa->flags = kFlagInline;
        pa->inl = static_cast<uint16_t>(bytes);
    } else {
        pa = newHeader(sizeof(mxArray_tag));
        if (!pa)
            return nullptr;
        pa->u.pr = blockAlloc(bytes, zero);
        if (!pa->u.pr) {
            freeHeader(pa);
            return nullptr;
        }
    }
    pa->cls = static_cast<uint8_t>(cls);
    pa->ndim = 2;
    if (!storeDims(pa, d)) {
        destroy(pa);
        return nullptr;
    }
    return pa;
}

BigArray *makeBig(const Dims &d, mxClassID cls)
{
    mxArray *pa = newHeader(sizeof(BigArray));
    if (!pa)
        return nullptr;
    pa->flags = kFlagBig;
    pa->cls = static_cast<uint8_t>(cls);
    pa->ndim = 2;
    if (!storeDims(pa, d)) {
        destroy(pa);
        return nullptr;
    }
    return big(pa);
}

mxArray *makeNumeric(mwSize ndim, const mwSize *dims, mxClassID cls, mxComplexity cx, bool zero)
{
    bool dataClass = isNumericClass(cls) || cls == mxLOGICAL_CLASS || cls == mxCHAR_CLASS;
    if (!dataClass || (cx == mxCOMPLEX && !isNumericClass(cls)))
        return nullptr;
    Dims d;
    size_t bytes;
    if (!normDims(ndim, dims, &d) || !mulOk(d.count, elementSize(cls), &bytes))
        return nullptr;
    if (cx != mxCOMPLEX)
        return makePlain(d, cls, bytes, zero);
    BigArray *b = makeBig(d, cls);
    if (!b)
        return nullptr;
    b->h.flags |= kFlagComplex;
    b->h.u.pr = blockAlloc(bytes, zero);
    b->pi = blockAlloc(bytes, zero);
    if (!b->h.u.pr || !b->pi) {
        destroy(&b->h);
        return nullptr;
    }
    return &b->h;
}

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
    Dims d;
    size_t slots, bytes;
    if (!namesOk(nfields, fieldnames) || !normDims(ndim, dims, &d) ||
        !mulOk(d.count, static_cast<size_t>(nfields), &slots) ||
        !mulOk(slots, sizeof(mxArray *), &bytes))
        return nullptr;
    BigArray *b = makeBig(d, mxSTRUCT_CLASS);
    if (!b)
        return nullptr;
    if (nfields > 0) {
        b->names = static_cast<char **>(std::calloc(static_cast<size_t>(nfields), sizeof(char *)));
        if (!b->names) {
            destroy(&b->h);
            return nullptr;
        }
        b->nfields = nfields;
        for (int i = 0; i < nfields; ++i) {
            b->names[i] = copyText(fieldnames[i]);
            if (!b->names[i]) {
                destroy(&b->h);
                return nullptr;
            }
        }
    }
    b->h.u.pr = blockAlloc(bytes, true);
    if (!b->h.u.pr) {
        destroy(&b->h);
        return nullptr;
    }
    b->nelemCap = d.count;
    return &b->h;
}

mxArray *makeCell(mwSize ndim, const mwSize *dims)
{
    Dims d;
    size_t bytes;
    if (!normDims(ndim, dims, &d) || !mulOk(d.count, sizeof(mxArray *), &bytes))
        return nullptr;
    mxArray *pa = newHeader(sizeof(mxArray_tag));
    if (!pa)
        return nullptr;
    pa->cls = mxCELL_CLASS;
    pa->ndim = 2;
    pa->u.pr = blockAlloc(bytes, true);
    if (!pa->u.pr || !storeDims(pa, d)) {
        destroy(pa);
        return nullptr;
    }
    return pa;
}

mxArray *makeSparse(mwSize m, mwSize n, mwSize nzmax, mxClassID cls, mxComplexity cx)
{
    mwSize dv[2] = {m, n};
    Dims d;
    if (nzmax == 0)
        nzmax = 1;
    size_t es = elementSize(cls), dataBytes, irBytes, jcCount, jcBytes;
    if (!normDims(2, dv, &d) || !mulOk(nzmax, es, &dataBytes) ||
        !mulOk(nzmax, sizeof(mwIndex), &irBytes) || !addOk(n, 1, &jcCount) ||
        !mulOk(jcCount, sizeof(mwIndex), &jcBytes))
        return nullptr;
    BigArray *b = makeBig(d, cls);
    if (!b)
        return nullptr;
    b->h.flags |= kFlagSparse;
    b->nzmax = nzmax;
    b->h.u.pr = blockAlloc(dataBytes, true);
    b->ir = static_cast<mwIndex *>(blockAlloc(irBytes, true));
    b->jc = static_cast<mwIndex *>(blockAlloc(jcBytes, true));
    bool ok = b->h.u.pr && b->ir && b->jc;
    if (ok && cx == mxCOMPLEX) {
        b->h.flags |= kFlagComplex;
        b->pi = blockAlloc(dataBytes, true);
        ok = b->pi != nullptr;
    }
    if (!ok) {
        destroy(&b->h);
        return nullptr;
    }
    return &b->h;
}

// Copies a managed block as it stands (NULL stays NULL). false on no memory.
bool copyBlock(void *src, void **dst)
{
    *dst = nullptr;
    if (!src)
        return true;
    size_t n = blockSize(src);
    *dst = blockAlloc(n, false);
    if (!*dst)
        return false;
    std::memcpy(*dst, src, n);
    return true;
}

// The value table of a cell or struct array and its length, or NULL.
mxArray **tableOf(const mxArray *pa, size_t *count)
{
    *count = 0;
    if (!pa->u.pr)
        return nullptr;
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
    size_t hbytes = inlineData || isBig(src) ? headerBytes(src) : sizeof(mxArray_tag);
    mxArray *pa = newHeader(hbytes);
    if (!pa)
        return nullptr;
    std::memcpy(static_cast<void *>(pa), src, hbytes);
    if (!inlineData && !isBig(src))
        pa->inl = 0;
    // Until every owned part is copied, the copy owns nothing.
    pa->ndim = 2;
    if (!inlineData)
        pa->u.pr = nullptr;
    BigArray *b = isBig(pa) ? big(pa) : nullptr;
    if (b) {
        b->pi = nullptr;
        b->ir = b->jc = nullptr;
        b->names = nullptr;
        b->nfields = 0;
        b->nelemCap = 0;
        b->classname = nullptr;
    }
    Dims d{src->ndim, dimsOf(src), {0, 0}, 0};
    if (!storeDims(pa, d)) {
        destroy(pa);
        return nullptr;
    }
    if (inlineData)
        return pa;

    const BigArray *sb = isBig(src) ? big(src) : nullptr;
    bool ok = true;
    if (src->cls == mxCELL_CLASS) {
        if (src->u.pr)
            ok = (pa->u.pr = blockAlloc(blockSize(src->u.pr), true)) != nullptr;
    } else if (sb && hasStructLayout(src)) {
        if (sb->nfields > 0) {
            b->names =
                static_cast<char **>(std::calloc(static_cast<size_t>(sb->nfields), sizeof(char *)));
            ok = b->names != nullptr;
            if (ok)
                b->nfields = sb->nfields;
            for (int i = 0; ok && i < sb->nfields; ++i)
                ok = (b->names[i] = copyText(sb->names[i])) != nullptr;
        }
        if (ok && sb->classname)
            ok = (b->classname = copyText(sb->classname)) != nullptr;
        if (ok && src->u.pr) {
            ok = (pa->u.pr = blockAlloc(blockSize(src->u.pr), true)) != nullptr;
            if (ok)
                b->nelemCap = sb->nelemCap;
        }
    } else {
        ok = copyBlock(src->u.pr, &pa->u.pr);
        if (ok && sb) {
            ok = copyBlock(sb->pi, &b->pi);
            ok = ok && copyBlock(sb->ir, reinterpret_cast<void **>(&b->ir));
            ok = ok && copyBlock(sb->jc, reinterpret_cast<void **>(&b->jc));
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
        mxArray **to;
    };
    mxArray *result = nullptr;
    try {
        std::vector<Work> work{{src, &result}};
        while (!work.empty()) {
            Work w = work.back();
            work.pop_back();
            mxArray *copy = copyNode(w.from);
            if (!copy)
                break;
            *w.to = copy;
            size_t n, m;
            mxArray **from = tableOf(w.from, &n);
            mxArray **to = tableOf(copy, &m);
            for (size_t i = 0; from && i < n && i < m; ++i)
                if (from[i])
                    work.push_back({from[i], &to[i]});
            if (work.empty())
                return result;
        }
    } catch (const std::bad_alloc &) {
    }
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
    if (pa->ndim > 2)
        std::free(pa->dims.p);
    pa->ndim = 2;
    pa->dims.d[0] = reinterpret_cast<uintptr_t>(*head);
    *head = pa;
}

// Releases what one array owns apart from its values, and its header.
void releaseNode(mxArray *pa)
{
    if (hasStructLayout(pa) && isBig(pa)) {
        BigArray *b = big(pa);
        for (int i = 0; b->names && i < b->nfields; ++i)
            std::free(b->names[i]);
        std::free(b->names);
        std::free(b->classname);
    }
    if (isBig(pa)) {
        BigArray *b = big(pa);
        blockFree(b->pi);
        blockFree(b->ir);
        blockFree(b->jc);
    }
    if (!(pa->flags & kFlagInline))
        blockFree(pa->u.pr);
    if (pa->ndim > 2)
        std::free(pa->dims.p);
    freeHeader(pa);
}

bool isContainer(const mxArray *pa)
{
    return pa->cls == mxCELL_CLASS || (hasStructLayout(pa) && isBig(pa));
}

// Leaves are released at once; containers wait in the chain.
void releaseTable(mxArray **table, size_t count, mxArray **head)
{
    for (size_t i = 0; i < count; ++i) {
        mxArray *v = table[i];
        if (!v)
            continue;
        if (isContainer(v))
            pushPending(v, head);
        else
            releaseNode(v);
    }
}

}  // namespace

void destroy(mxArray *root)
{
    mxArray *head = nullptr;
    pushPending(root, &head);
    while (mxArray *pa = head) {
        head = reinterpret_cast<mxArray *>(static_cast<uintptr_t>(pa->dims.d[0]));
        size_t n;
        if (mxArray **table = tableOf(pa, &n))
            releaseTable(table, n, &head);
        releaseNode(pa);
    }
}

}  // namespace mx

using namespace mx;

extern "C" {

mxArray *mxCreateDoubleScalar(double value)
{
    mxArray *pa = newScalarHeader();
    if (!pa)
        return nullptr;
    pa->cls = mxDOUBLE_CLASS;
    pa->flags = kFlagInline;
    pa->inl = sizeof(double);
    pa->ndim = 2;
    pa->dims.d[0] = 1;
    pa->dims.d[1] = 1;
    std::memcpy(inlineData(pa), &value, sizeof value);
    return pa;
}

mxArray *mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity)
{
    mwSize d[2] = {m, n};
    return makeNumeric(2, d, mxDOUBLE_CLASS, complexity, true);
}

mxArray *mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classid, mxComplexity complexity)
{
    mwSize d[2] = {m, n};
    return makeNumeric(2, d, classid, complexity, true);
}

mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid,
                              mxComplexity complexity)
{
    return makeNumeric(ndim, dims, classid, complexity, true);
}

mxArray *mxCreateUninitNumericMatrix(mwSize m, mwSize n, mxClassID classid, mxComplexity complexity)
{
    mwSize d[2] = {m, n};
    return makeNumeric(2, d, classid, complexity, false);
}

mxArray *mxCreateUninitNumericArray(mwSize ndim, const mwSize *dims, mxClassID classid,
                                    mxComplexity complexity)
{
    return makeNumeric(ndim, dims, classid, complexity, false);
}

mxArray *mxCreateLogicalScalar(mxLogical value)
{
    mwSize d[2] = {1, 1};
    mxArray *pa = makeNumeric(2, d, mxLOGICAL_CLASS, mxREAL, true);
    if (pa)
        *reinterpret_cast<mxLogical *>(inlineData(pa)) = value;
    return pa;
}

mxArray *mxCreateLogicalMatrix(mwSize m, mwSize n)
{
    mwSize d[2] = {m, n};
    return makeNumeric(2, d, mxLOGICAL_CLASS, mxREAL, true);
}

mxArray *mxCreateLogicalArray(mwSize ndim, const mwSize *dims)
{
    return makeNumeric(ndim, dims, mxLOGICAL_CLASS, mxREAL, true);
}

mxArray *mxCreateCharArray(mwSize ndim, const mwSize *dims)
{
    return makeNumeric(ndim, dims, mxCHAR_CLASS, mxREAL, true);
}

mxArray *mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char **fieldnames)
{
    mwSize d[2] = {m, n};
    return makeStruct(2, d, nfields, fieldnames);
}

mxArray *mxCreateStructArray(mwSize ndim, const mwSize *dims, int nfields, const char **fieldnames)
{
    return makeStruct(ndim, dims, nfields, fieldnames);
}

mxArray *mxCreateCellMatrix(mwSize m, mwSize n)
{
    mwSize d[2] = {m, n};
    return makeCell(2, d);
}

mxArray *mxCreateCellArray(mwSize ndim, const mwSize *dims)
{
    return makeCell(ndim, dims);
}

mxArray *mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity)
{
    return makeSparse(m, n, nzmax, mxDOUBLE_CLASS, complexity);
}

mxArray *mxCreateSparseLogicalMatrix(mwSize m, mwSize n, mwSize nzmax)
{
    return makeSparse(m, n, nzmax, mxLOGICAL_CLASS, mxREAL);
}

mxArray *mxDuplicateArray(const mxArray *pa)
{
    return pa ? duplicate(pa) : nullptr;
}

void mxDestroyArray(mxArray *pa)
{
    if (pa)
        destroy(pa);
}

}  // extern "C"
