// Array elements into arrays, class by class.
//
// Header-only arrays keep no storage that grows with the data: an empty array
// of the class, given its real dimensions afterwards. Octave's struct and cell
// arrays cannot be reshaped that way (destroying one walks its element table
// by its dimensions), so under Octave they get their real, empty element
// table, whose size the element's byte count justifies.
#include "read_decode.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "common/limits.h"
#include "format.h"
#include "read_convert.h"

namespace mat::level5::rd {

namespace {

using namespace mat::level5;

struct ArrayDeleter {
    void operator()(mxArray *p) const { mxDestroyArray(p); }
};
using ArrayPtr = std::unique_ptr<mxArray, ArrayDeleter>;

constexpr uint64_t kMaxElements = uint64_t(1) << 62;
using limits::kMaxDepth;
using limits::kMaxDims;
using limits::kMaxFields;
constexpr uint64_t kMinElementBytes = 8;  // an empty miMATRIX tag
const mwSize kEmpty[2] = {0, 0};

static_assert(sizeof(mwIndex) == 8, "sparse indices are read as 64-bit values");

// Number of elements of dims; false when the product of the non-zero sizes
// is out of range (so every partial product also fits mwSize).
bool elementCount(const std::vector<mwSize> &dims, uint64_t &n)
{
    uint64_t p = 1;
    bool zero = false;
    for (mwSize d : dims) {
        uint64_t v = static_cast<uint64_t>(d);
        if (v == 0) {
            zero = true;
            continue;
        }
        if (p > kMaxElements / v)
            return false;
        p *= v;
    }
    n = zero ? 0 : p;
    return true;
}

bool isRow(const std::vector<mwSize> &dims)
{
    return dims.size() == 2 && dims[0] == 1;
}

mwSize ndimOf(const std::vector<mwSize> &dims)
{
    return static_cast<mwSize>(dims.size());
}

mxArray *reshaped(mxArray *pa, const std::vector<mwSize> &dims)
{
    if (pa != nullptr && mxSetDimensions(pa, dims.data(), ndimOf(dims)) != 0) {
        mxDestroyArray(pa);
        return nullptr;
    }
    return pa;
}

// A struct array without values. Callers have checked that the element's
// bytes justify numel * nfields entries (nothing is needed without fields).
mxArray *structShell(const std::vector<mwSize> &dims, int nfields, const char **names,
                     bool headerOnly)
{
#ifdef MATSUITE_OCTAVE_HOST
    (void)headerOnly;
    return mxCreateStructArray(ndimOf(dims), dims.data(), nfields, names);
#else
    if (headerOnly || nfields == 0)
        return reshaped(mxCreateStructArray(2, kEmpty, nfields, names), dims);
    return mxCreateStructArray(ndimOf(dims), dims.data(), nfields, names);
#endif
}

mxArray *readNested(Span &s, int depth);

using FieldName = std::array<char, kNameBuffer>;

// Gives each later repeat of a field name the name NAME_k, with the smallest
// k >= 1 that no field of the struct has yet (NAME cut at its end, never
// inside a UTF-8 sequence, so that the result keeps to 63 bytes), in field
// order: MATLAB's own way of making names unique.
void renameDuplicates(std::vector<FieldName> &names)
{
    std::set<std::string> taken;
    for (const FieldName &n : names)
        taken.insert(n.data());
    std::set<std::string> seen;
    std::map<std::string, unsigned> nextK;
    for (FieldName &n : names) {
        std::string base = n.data();
        if (seen.insert(base).second)
            continue;
        unsigned &k = nextK[base];
        std::string candidate;
        do {
            char suffix[16];
            size_t len = static_cast<size_t>(std::snprintf(suffix, sizeof suffix, "_%u", ++k));
            size_t keep = std::min(base.size(), kNameBuffer - 1 - len);
            while (keep > 0 && keep < base.size() &&
                   (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
                --keep;
            candidate.assign(base, 0, keep);
            candidate.append(suffix);
        } while (!taken.insert(candidate).second);
        std::memcpy(n.data(), candidate.c_str(), candidate.size() + 1);
    }
}

mxArray *readNumeric(Span &s, const Head &h, bool headerOnly)
{
    uint64_t n;
    Kind dk;
    bool complex = (h.flags & kFlagComplex) != 0, logical = (h.flags & kFlagLogical) != 0;
    if (!elementCount(h.dims, n) || !kindOfClass(h.cls, dk) || (complex && logical))
        return nullptr;
    auto id = static_cast<mxClassID>(h.cls);
    mxComplexity cx = complex ? mxCOMPLEX : mxREAL;
    if (headerOnly) {
        if (n > s.left)  // every value takes at least one byte
            return nullptr;
        return reshaped(logical ? mxCreateLogicalArray(2, kEmpty)
                                : mxCreateNumericArray(2, kEmpty, id, cx),
                        h.dims);
    }
    if (n == 0 && s.left == 0)  // data subelements left out
        return logical ? mxCreateLogicalArray(ndimOf(h.dims), h.dims.data())
                       : mxCreateNumericArray(ndimOf(h.dims), h.dims.data(), id, cx);
    Tag re;
    Kind sk;
    if (!readTag(s, re) || !kindOfType(re.type, sk) || re.count % kindSize(sk) != 0 ||
        re.count / kindSize(sk) != n)
        return nullptr;
    ArrayPtr pa(logical ? mxCreateLogicalArray(ndimOf(h.dims), h.dims.data())
                        : mxCreateUninitNumericArray(ndimOf(h.dims), h.dims.data(), id, cx));
    if (!pa)
        return nullptr;
    if (logical)
        dk = Kind::Logical;
    if (!readValues(s, re, mxGetData(pa.get()), dk, n))
        return nullptr;
    if (complex) {
        Tag im;
        if (!readTag(s, im) || !readValues(s, im, mxGetImagData(pa.get()), dk, n))
            return nullptr;
    }
    return pa.release();
}

mxArray *readChar(Span &s, const Head &h, bool headerOnly)
{
    uint64_t n;
    if (!elementCount(h.dims, n))
        return nullptr;
    if (headerOnly) {
        if (n > s.left)
            return nullptr;
        return reshaped(mxCreateCharArray(2, kEmpty), h.dims);
    }
    std::vector<uint16_t> units;
    if (n == 0 && s.left == 0)
        return makeCharArray(h.dims, units);
    Tag t;
    if (!readTag(s, t) || !readCharUnits(s, t, static_cast<size_t>(n), isRow(h.dims), units))
        return nullptr;
    std::vector<mwSize> dims = h.dims;
    if (units.size() != n) {
        if (!isRow(dims))
            return nullptr;
        dims[1] = static_cast<mwSize>(units.size());
    }
    return makeCharArray(dims, units);
}

bool isIntegerKind(Kind k)
{
    return k != Kind::F32 && k != Kind::F64 && k != Kind::Logical;
}

// Whether count bytes are a whole number of values of the given size, between
// lo and hi of them.
bool fitsValues(uint64_t count, uint64_t size, int64_t lo, uint64_t hi)
{
    return count % size == 0 && count / size >= static_cast<uint64_t>(lo) && count / size <= hi;
}

int64_t index64(const void *base, uint64_t i)
{
    int64_t v;
    std::memcpy(&v, static_cast<const unsigned char *>(base) + i * 8, 8);
    return v;
}

mxArray *readSparse(Span &s, const Head &h, bool headerOnly)
{
    bool complex = (h.flags & kFlagComplex) != 0, logical = (h.flags & kFlagLogical) != 0;
    if (h.dims.size() != 2 || (complex && logical))
        return nullptr;
    uint64_t m = h.dims[0], ncols = h.dims[1], n;
    if (!elementCount(h.dims, n) || ncols >= s.left)  // jc holds ncols + 1 values
        return nullptr;
    mxComplexity cx = complex ? mxCOMPLEX : mxREAL;
    if (headerOnly) {
        mxArray *pa = reshaped(
            logical ? mxCreateSparseLogicalMatrix(0, 0, 1) : mxCreateSparse(0, 0, 1, cx), h.dims);
#ifndef MATSUITE_OCTAVE_HOST
        // no storage at all, rather than storage that does not match the shape
        if (pa != nullptr) {
            mxSetData(pa, nullptr);
            mxSetImagData(pa, nullptr);
            mxSetIr(pa, nullptr);
            mxSetJc(pa, nullptr);
        }
#endif
        return pa;
    }

    Tag ir, jc, pr;
    Kind k;
    if (!readTag(s, ir) || !kindOfType(ir.type, k) || !isIntegerKind(k) ||
        ir.count % kindSize(k) != 0)
        return nullptr;
    uint64_t nir = ir.count / kindSize(k);
    if (ncols + 1 > s.left - ir.count)
        return nullptr;
    mwSize nzmax = static_cast<mwSize>(std::max<uint64_t>(nir, 1));
    ArrayPtr pa(
        logical
            ? mxCreateSparseLogicalMatrix(static_cast<mwSize>(m), static_cast<mwSize>(ncols), nzmax)
            : mxCreateSparse(static_cast<mwSize>(m), static_cast<mwSize>(ncols), nzmax, cx));
    if (!pa)
        return nullptr;
    void *irs = mxGetIr(pa.get()), *jcs = mxGetJc(pa.get());
    if (!readValues(s, ir, irs, Kind::I64, nir))
        return nullptr;
    if (!readTag(s, jc) || !kindOfType(jc.type, k) || !isIntegerKind(k) ||
        !readValues(s, jc, jcs, Kind::I64, ncols + 1))
        return nullptr;
    // column starts must rise from 0 to the number of non-zeros, rows be in range
    if (index64(jcs, 0) != 0)
        return nullptr;
    for (uint64_t j = 0; j < ncols; ++j)
        if (index64(jcs, j + 1) < index64(jcs, j))
            return nullptr;
    int64_t nnz = index64(jcs, ncols);
    if (nnz < 0 || static_cast<uint64_t>(nnz) > nir)
        return nullptr;
    for (int64_t i = 0; i < nnz; ++i) {
        int64_t r = index64(irs, static_cast<uint64_t>(i));
        if (r < 0 || static_cast<uint64_t>(r) >= m)
            return nullptr;
    }
    Kind dk = logical ? Kind::Logical : Kind::F64;
    if (!readTag(s, pr) || !kindOfType(pr.type, k))
        return nullptr;
    // MATLAB tags the values of a logical sparse miDOUBLE but stores one byte
    // per value: a count that is no whole number of doubles for the non-zeros
    // is such bytes
    if (logical && pr.type == miDOUBLE && !fitsValues(pr.count, 8, nnz, nzmax) &&
        fitsValues(pr.count, 1, nnz, nzmax)) {
        pr.type = miUINT8;
        k = Kind::U8;
    }
    uint64_t np = pr.count / kindSize(k);
    if (np < static_cast<uint64_t>(nnz) || np > static_cast<uint64_t>(nzmax) ||
        !readValues(s, pr, mxGetData(pa.get()), dk, np))
        return nullptr;
    if (complex) {
        Tag pi;
        if (!readTag(s, pi) || !readValues(s, pi, mxGetImagData(pa.get()), dk, np))
            return nullptr;
    }
    return pa.release();
}

mxArray *readCell(Span &s, const Head &h, bool headerOnly, int depth)
{
    uint64_t n;
    if (!elementCount(h.dims, n) || n > s.left / kMinElementBytes)
        return nullptr;
#ifndef MATSUITE_OCTAVE_HOST
    if (headerOnly)
        return reshaped(mxCreateCellArray(2, kEmpty), h.dims);
#endif
    ArrayPtr pa(mxCreateCellArray(ndimOf(h.dims), h.dims.data()));
    if (!pa || headerOnly)
        return pa.release();
    for (uint64_t i = 0; i < n; ++i) {
        mxArray *v = readNested(s, depth + 1);
        if (v == nullptr)
            return nullptr;
        mxSetCell(pa.get(), static_cast<mwIndex>(i), v);
    }
    return pa.release();
}

mxArray *readStruct(Span &s, const Head &h, bool headerOnly, int depth)
{
    char className[kNameBuffer] = {};
    if (h.cls == kObject && !readName(s, className))
        return nullptr;

    // field-name width, then the names, each NUL-padded to that width
    Tag lt, nt;
    Kind k;
    int64_t width = 0;
    if (!readTag(s, lt) || !kindOfType(lt.type, k) || !isIntegerKind(k) ||
        !readValues(s, lt, &width, Kind::I64, 1) || width < 0)
        return nullptr;
    if (!readTag(s, nt) || (nt.type != miINT8 && nt.type != miUINT8 && nt.type != miUTF8))
        return nullptr;
    uint64_t nfields = 0;
    if (nt.count > 0) {
        if (width == 0 || nt.count % static_cast<uint64_t>(width) != 0)
            return nullptr;
        nfields = nt.count / static_cast<uint64_t>(width);
    }
    if (nfields > kMaxFields)
        return nullptr;
    std::vector<unsigned char> raw(nt.count);
    if (!tagRead(s, nt, raw.data(), nt.count) || !tagEnd(s, nt))
        return nullptr;
    std::vector<FieldName> names(nfields);
    std::vector<const char *> ptrs(nfields);
    std::vector<std::string_view> sorted(nfields);
    for (uint64_t f = 0; f < nfields; ++f) {
        cleanName(raw.data() + f * static_cast<uint64_t>(width), static_cast<size_t>(width),
                  names[f].data());
        if (names[f][0] == '\0')
            return nullptr;
        ptrs[f] = names[f].data();
        sorted[f] = names[f].data();
    }
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        renameDuplicates(names);

    uint64_t n;
    if (!elementCount(h.dims, n) || (nfields > 0 && n > s.left / kMinElementBytes / nfields))
        return nullptr;
    int nf = static_cast<int>(nfields);
    ArrayPtr pa(structShell(h.dims, nf, ptrs.data(), headerOnly));
    if (!pa)
        return nullptr;
    if (!headerOnly) {
        for (uint64_t i = 0; i < n && nf > 0; ++i) {
            for (int f = 0; f < nf; ++f) {
                mxArray *v = readNested(s, depth + 1);
                if (v == nullptr)
                    return nullptr;
                mxSetFieldByNumber(pa.get(), static_cast<mwIndex>(i), f, v);
            }
        }
    }
    if (className[0] != '\0')
        mxSetClassName(pa.get(), className);
    return pa.release();
}

// Function handles: class function_handle, of the shape the file records;
// the struct describing the handle (and any workspace) is not decoded.
mxArray *readFunction(const Head &h)
{
    uint64_t n;
    if (!elementCount(h.dims, n))
        return nullptr;
    mxArray *pa = structShell(h.dims, 0, nullptr, true);
    // (Octave's mxSetClassName makes no handle: the struct stays a struct there)
    if (pa != nullptr)
        mxSetClassName(pa, "function_handle");
    return pa;
}

// Opaque objects: type system and class names, then a metadata array whose
// MCOS form [0xDD000000, ndims, d1..dn, ids..., class] gives the shape.
mxArray *readOpaque(Span &s, Head &h)
{
    char typeSystem[kNameBuffer], className[kNameBuffer];
    if (!readName(s, typeSystem) || !readName(s, className))
        return nullptr;
    h.dims = {1, 1};
    Tag t;
    if (s.left > 0 && readTag(s, t) && !t.small && t.type == miMATRIX) {
        s.left -= t.count;
        Span meta{s.src, t.count, s.swap};
        Head mh;
        Tag d;
        unsigned char w[8];
        if (readHead(meta, mh) && mh.cls == kUint32 && readTag(meta, d) &&
            (d.type == miUINT32 || d.type == miINT32) && d.count >= 8 && tagRead(meta, d, w, 8) &&
            load32(w, s.swap) == 0xDD000000u) {
            uint32_t nd = load32(w + 4, s.swap);
            if (nd >= 2 && nd <= kMaxDims && d.count / 4 - 2 >= nd) {
                std::vector<uint32_t> v(nd);
                if (tagRead(meta, d, v.data(), nd * 4ull)) {
                    h.dims.assign(nd, 0);
                    for (uint32_t i = 0; i < nd; ++i) {
                        // sizes are 32-bit signed, as in any other array's head
                        uint32_t size = load32(&v[i], s.swap);
                        if (size > static_cast<uint32_t>(INT32_MAX))
                            return nullptr;
                        h.dims[i] = static_cast<mwSize>(size);
                    }
                }
            }
        }
        if (!meta.pass(meta.left))
            return nullptr;
    }
    uint64_t n;
    if (!elementCount(h.dims, n))
        return nullptr;
    return structShell(h.dims, 0, nullptr, true);
}

mxArray *readNested(Span &s, int depth)
{
    if (depth > kMaxDepth)
        return nullptr;
    Tag t;
    if (!readTag(s, t) || t.small || t.type != miMATRIX)
        return nullptr;
    s.left -= t.count;
    Span c{s.src, t.count, s.swap};
    ArrayPtr v;
    if (t.count == 0) {
        v.reset(mxCreateDoubleMatrix(0, 0, mxREAL));  // an empty element: []
    } else {
        Head h;
        if (readHead(c, h))
            v.reset(readBody(c, h, false, depth));
    }
    if (!v || !c.pass(c.left))
        return nullptr;
    uint64_t pad = (8 - t.count % 8) % 8;
    if (!s.pass(std::min(pad, s.left)))
        return nullptr;
    return v.release();
}

}  // namespace

bool readHead(Span &s, Head &h)
{
    Tag t;
    unsigned char w[8];
    if (!readTag(s, t) || (t.type != miUINT32 && t.type != miINT32) || t.count != 8 ||
        !tagRead(s, t, w, 8) || !tagEnd(s, t))
        return false;
    h.flags = load32(w, s.swap);
    h.nzmax = load32(w + 4, s.swap);
    h.cls = h.flags & 0xFF;
    h.dims.clear();
    if (h.cls != kOpaque) {
        if (!readTag(s, t) || (t.type != miINT32 && t.type != miUINT32) || t.count % 4 != 0 ||
            t.count == 0 || t.count / 4 > kMaxDims)
            return false;
        uint32_t nd = t.count / 4;
        std::vector<unsigned char> raw(t.count);
        if (!tagRead(s, t, raw.data(), t.count) || !tagEnd(s, t))
            return false;
        h.dims.resize(std::max<uint32_t>(nd, 2), 1);  // a single size N reads as N-by-1
        for (uint32_t i = 0; i < nd; ++i) {
            uint32_t d = load32(raw.data() + 4 * i, s.swap);
            if (d > static_cast<uint32_t>(INT32_MAX))
                return false;
            h.dims[i] = static_cast<mwSize>(d);
        }
    }
    return readName(s, h.name);
}

mxArray *readBody(Span &s, Head &h, bool headerOnly, int depth)
{
    // the variable is at depth 0; a container at depth d is d + 1 deep
    bool container = h.cls == kCell || h.cls == kStruct || h.cls == kObject;
    if (depth > kMaxDepth || (container && depth >= kMaxDepth))
        return nullptr;
    switch (h.cls) {
    case kCell: return readCell(s, h, headerOnly, depth);
    case kStruct:
    case kObject: return readStruct(s, h, headerOnly, depth);
    case kChar: return readChar(s, h, headerOnly);
    case kSparse: return readSparse(s, h, headerOnly);
    case kFunction: return readFunction(h);
    case kOpaque: return readOpaque(s, h);
    default: return readNumeric(s, h, headerOnly);
    }
}

}  // namespace mat::level5::rd
