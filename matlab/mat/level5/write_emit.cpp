// The emitting pass: streams a sized variable to the output. Small arrays are
// assembled in the buffer in one piece; large data blocks go out directly.
#include <cstring>

#include "format.h"
#include "write_array.h"
#include "write_layout.h"
#include "write_tags.h"

namespace mat::level5::wr {

namespace {

// Arrays whose whole element is at most this large are assembled in one go.
constexpr uint64_t kInline = 4096;

struct Emitter {
    Output &out;
    const std::vector<uint32_t> &counts;
    size_t next = 0;  // the next recorded container count
};

// Bytes putBase writes: the tag and the head.
uint64_t baseSize(const Layout &L, uint32_t nameLen)
{
    return 8 + headBytes(L, nameLen);
}

// Tag, array flags, dimensions and name.
char *putBase(char *p, const Layout &L, uint64_t count, uint32_t flags, uint32_t nzmax,
              const char *name, uint32_t nameLen)
{
    p = putTag(p, level5::miMATRIX, static_cast<uint32_t>(count));
    p = putTag(p, level5::miUINT32, 8);
    store32(p, flags);
    store32(p + 4, nzmax);
    p += 8;
    uint32_t dimBytes = static_cast<uint32_t>(4 * L.ndims);
    p = putTag(p, level5::miINT32, dimBytes);
    for (uint64_t i = 0; i < L.ndims; ++i)
        store32(p + 4 * i, static_cast<uint32_t>(L.dims[i]));
    p += dimBytes;
    if (L.ndims & 1) {
        store32(p, 0);
        p += 4;
    }
    return putName(p, name, nameLen);
}

// A data element of the given bytes from src, assembled in the buffer.
char *putInline(char *p, uint32_t type, const void *src, uint64_t bytes)
{
    p = putTag(p, type, static_cast<uint32_t>(bytes));
    if (bytes == 8) {  // a scalar: the common case, kept free of calls
        std::memcpy(p, src, 8);
        return p + 8;
    }
    uint64_t padded = pad8(bytes);
    if (padded != 0) {
        std::memset(p + padded - 8, 0, 8);
        std::memcpy(p, src, bytes);
    }
    return p + padded;
}

bool putDataElement(Output &out, uint32_t type, const void *src, uint64_t bytes)
{
    char *p = outputReserve(out, 8);
    if (p == nullptr)
        return false;
    putTag(p, type, static_cast<uint32_t>(bytes));
    outputCommit(out, 8);
    return outputData(out, src, bytes);
}

// An miINT32 element of indices (sparse row indices or column starts),
// converted from mwIndex in buffer-sized pieces.
bool putIndices(Output &out, const mwIndex *v, uint64_t n)
{
    char *p = outputReserve(out, 8);
    if (p == nullptr)
        return false;
    putTag(p, level5::miINT32, static_cast<uint32_t>(4 * n));
    outputCommit(out, 8);
    bool odd = n & 1;
    while (n > 0) {
        size_t room = (out.cap - out.len) / 4;
        if (room == 0 && !outputFlush(out))
            return false;
        room = (out.cap - out.len) / 4;
        size_t piece = n < room ? static_cast<size_t>(n) : room;
        p = outputReserve(out, piece * 4);
        if (p == nullptr)
            return false;
        for (size_t k = 0; k < piece; ++k)
            store32(p + 4 * k, static_cast<uint32_t>(v[k]));
        outputCommit(out, piece * 4);
        v += piece;
        n -= piece;
    }
    if (odd) {
        p = outputReserve(out, 4);
        if (p == nullptr)
            return false;
        store32(p, 0);
        outputCommit(out, 4);
    }
    return true;
}

bool emitArray(Emitter &e, const mxArray *pa, const char *name, uint32_t nameLen, uint32_t extra);

// Tag, array flags, dimensions and empty name of a nested full matrix.
constexpr size_t kMatrixHead = 48;

char *putMatrixHead(char *p, const FullMatrix &q)
{
    p = putTag(p, level5::miMATRIX, static_cast<uint32_t>(q.count));
    p = putTag(p, level5::miUINT32, 8);
    store32(p, q.flagsWord);
    store32(p + 4, 0);
    p = putTag(p + 8, level5::miINT32, 8);
    store32(p, q.dims[0]);
    store32(p + 4, q.dims[1]);
    return putTag(p + 8, level5::miINT8, 0);
}

// A nested full matrix described by quickMatrix.
bool emitMatrix(Output &out, const mxArray *pa, const FullMatrix &q)
{
    const void *re = mxGetData(pa);
    const void *im = q.complex ? mxGetImagData(pa) : nullptr;
    if (q.bytes != 0 && (re == nullptr || (q.complex && im == nullptr)))
        return false;  // storage missing (a header-only array)
    size_t whole = static_cast<size_t>(8 + q.count);
    if (whole > kInline) {
        char *p = outputReserve(out, kMatrixHead);
        if (p == nullptr)
            return false;
        putMatrixHead(p, q);
        outputCommit(out, kMatrixHead);
        return putDataElement(out, q.dataType, re, q.bytes) &&
               (!q.complex || putDataElement(out, q.dataType, im, q.bytes));
    }
    char *p = outputReserve(out, whole);
    if (p == nullptr)
        return false;
    p = putInline(putMatrixHead(p, q), q.dataType, re, q.bytes);
    if (q.complex)
        putInline(p, q.dataType, im, q.bytes);
    outputCommit(out, whole);
    return true;
}

bool emitLeaf(Emitter &e, const mxArray *pa, const Layout &L, const char *name, uint32_t nameLen,
              uint32_t flags)
{
    Output &out = e.out;
    const void *re = nullptr;
    const void *im = nullptr;
    if (L.kind == Kind::Char)
        re = mxGetChars(pa);
    else if (L.kind == Kind::Numeric) {
        re = mxGetData(pa);
        if (L.complex)
            im = mxGetImagData(pa);
    }
    uint64_t bytes = L.n * L.elemSize;
    if (bytes != 0 && (re == nullptr || (L.complex && im == nullptr)))
        return false;  // storage missing (a header-only array)
    if (8 + L.count <= kInline) {
        char *p = outputReserve(out, static_cast<size_t>(8 + L.count));
        if (p == nullptr)
            return false;
        p = putBase(p, L, L.count, flags, 0, name, nameLen);
        p = putInline(p, L.dataType, re, bytes);
        if (L.complex)
            putInline(p, L.dataType, im, bytes);
        outputCommit(out, static_cast<size_t>(8 + L.count));
        return true;
    }
    uint64_t base = baseSize(L, nameLen);
    char *p = outputReserve(out, static_cast<size_t>(base));
    if (p == nullptr)
        return false;
    putBase(p, L, L.count, flags, 0, name, nameLen);
    outputCommit(out, static_cast<size_t>(base));
    if (!putDataElement(out, L.dataType, re, bytes))
        return false;
    return !L.complex || putDataElement(out, L.dataType, im, bytes);
}

bool emitSparse(Emitter &e, const mxArray *pa, const Layout &L, const char *name, uint32_t nameLen,
                uint32_t flags)
{
    Output &out = e.out;
    const void *pr = mxGetData(pa);
    const void *pi = L.complex ? mxGetImagData(pa) : nullptr;
    if (L.nnz != 0 && (pr == nullptr || (L.complex && pi == nullptr)))
        return false;
    uint64_t base = baseSize(L, nameLen);
    char *p = outputReserve(out, static_cast<size_t>(base));
    if (p == nullptr)
        return false;
    // nzmax as the peers write it: the stored count, at least 1.
    uint32_t nzmax = L.nnz > 0 ? static_cast<uint32_t>(L.nnz) : 1;
    putBase(p, L, L.count, flags, nzmax, name, nameLen);
    outputCommit(out, static_cast<size_t>(base));
    uint64_t bytes = L.nnz * L.elemSize;
    return putIndices(out, mxGetIr(pa), L.nnz) && putIndices(out, mxGetJc(pa), L.cols + 1) &&
           putDataElement(out, L.dataType, pr, bytes) &&
           (!L.complex || putDataElement(out, L.dataType, pi, bytes));
}

bool emitContainer(Emitter &e, const mxArray *pa, const Layout &L, uint64_t count, const char *name,
                   uint32_t nameLen, uint32_t flags)
{
    Output &out = e.out;
    uint64_t base = baseSize(L, nameLen);
    char *p = outputReserve(out, static_cast<size_t>(base));
    if (p == nullptr)
        return false;
    putBase(p, L, count, flags, 0, name, nameLen);
    outputCommit(out, static_cast<size_t>(base));
    if (L.kind == Kind::Struct) {
        uint64_t nf = static_cast<uint64_t>(L.nfields);
        if (L.className != nullptr) {
            if (L.classNameLen <= 4) {
                p = outputReserve(out, 8);
                if (p == nullptr)
                    return false;
                putName(p, L.className, L.classNameLen);
                outputCommit(out, 8);
            } else if (!putDataElement(out, level5::miINT8, L.className, L.classNameLen)) {
                return false;
            }
        }
        p = outputReserve(out, 16);
        if (p == nullptr)
            return false;
        store32(p, (4u << 16) | level5::miINT32);
        store32(p + 4, L.fieldWidth);
        putTag(p + 8, level5::miINT8, static_cast<uint32_t>(nf * L.fieldWidth));
        outputCommit(out, 16);
        for (uint64_t f = 0; f < nf; ++f) {
            const char *fn = mxGetFieldNameByNumber(pa, static_cast<int>(f));
            size_t len = fn != nullptr ? std::strlen(fn) : L.fieldWidth;
            if (len >= L.fieldWidth)
                return false;
            p = outputReserve(out, L.fieldWidth);
            if (p == nullptr)
                return false;
            std::memcpy(p, fn, len);
            std::memset(p + len, 0, L.fieldWidth - len);
            outputCommit(out, L.fieldWidth);
        }
    }
    for (Children kids(pa, L); !kids.done();) {
        const mxArray *child = kids.next();
        FullMatrix q;
        if (quickMatrix(child, q) ? !emitMatrix(out, child, q) : !emitArray(e, child, "", 0, 0))
            return false;
    }
    return true;
}

bool emitArray(Emitter &e, const mxArray *pa, const char *name, uint32_t nameLen, uint32_t extra)
{
    Layout L;
    if (!describe(pa, nameLen, L))
        return false;
    uint64_t start = e.out.total;
    uint64_t count = L.count;
    bool ok;
    uint32_t flags = L.flagsWord | extra;
    switch (L.kind) {
    case Kind::Struct:
    case Kind::Cell:
        if (e.next >= e.counts.size())
            return false;
        count = e.counts[e.next++];
        ok = emitContainer(e, pa, L, count, name, nameLen, flags);
        break;
    case Kind::Sparse: ok = emitSparse(e, pa, L, name, nameLen, flags); break;
    default: ok = emitLeaf(e, pa, L, name, nameLen, flags); break;
    }
    // The element must take exactly the bytes its tag announced.
    return ok && !e.out.error && e.out.total - start == 8 + count;
}

}  // namespace

bool emitVariable(Output &out, const mxArray *pa, const char *name, uint32_t nameLen,
                  uint32_t extraFlags, const std::vector<uint32_t> &counts)
{
    Emitter e{out, counts};
    return emitArray(e, pa, name, nameLen, extraFlags) && e.next == counts.size();
}

}  // namespace mat::level5::wr
