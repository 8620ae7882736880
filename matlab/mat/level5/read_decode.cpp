// Array elements into arrays, class by class.
//
// Header-only arrays keep no storage that grows with the data: an empty array
// of the class, given its real dimensions afterwards. Octave's struct and cell
// arrays cannot be reshaped that way (destroying one walks its element table
// by its dimensions), so under Octave they get their real, empty element
// table, whose size the element's byte count justifies.
#include "level5/read_decode.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "arrays/limits.h"
#include "arrays/shapes.h"
#include "arrays/sparse.h"
#include "level5/format.h"
#include "level5/read_convert.h"

namespace mat::level5::rd {

namespace {

using namespace mat::level5;

using limits::kMaxDepth;
using limits::kMaxDims;
using limits::kMaxFields;
constexpr uint64_t kMinElementBytes = 8;  // an empty miMATRIX tag

// Sparse indices are read as mwIndex values: 64-bit, or 32-bit where sizes are.
constexpr Kind kIndexKind = sizeof(mwIndex) == 8 ? Kind::I64 : Kind::U32;

bool isRow(const std::vector<mwSize> &dims)
{
    return dims.size() == 2 && dims[0] == 1;
}

mxArray *readNested(Span &span, int depth);

using FieldName = std::array<char, kNameBuffer>;

// Gives each later repeat of a field name the name NAME_k, with the smallest
// k >= 1 that no field of the struct has yet (NAME cut at its end, never
// inside a UTF-8 sequence, so that the result keeps to 63 bytes), in field
// order: MATLAB's own way of making names unique.
void renameDuplicates(std::vector<FieldName> &names)
{
    std::set<std::string> taken;
    for (const FieldName &name : names)
        taken.insert(name.data());
    std::set<std::string> seen;
    std::map<std::string, unsigned> nextK;
    for (FieldName &name : names) {
        std::string base = name.data();
        if (seen.insert(base).second)
            continue;
        unsigned &next = nextK[base];
        std::string candidate;
        do {
            char suffix[16];
            size_t len = static_cast<size_t>(std::snprintf(suffix, sizeof suffix, "_%u", ++next));
            size_t keep = std::min(base.size(), kNameBuffer - 1 - len);
            while (keep > 0 && keep < base.size() &&
                   (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
                --keep;
            candidate.assign(base, 0, keep);
            candidate.append(suffix);
        } while (!taken.insert(candidate).second);
        std::memcpy(name.data(), candidate.c_str(), candidate.size() + 1);
    }
}

mxArray *readNumeric(Span &span, const Head &head, bool headerOnly)
{
    uint64_t count;
    Kind dk;
    bool complex = (head.flags & kFlagComplex) != 0, logical = (head.flags & kFlagLogical) != 0;
    if (!elementCount(head.dims, count) || !kindOfClass(head.cls, dk) || (complex && logical))
        return nullptr;
    auto id = static_cast<mxClassID>(head.cls);
    mxComplexity cx = complex ? mxCOMPLEX : mxREAL;
    if (headerOnly) {
        if (count > span.left)  // every value takes at least one byte
            return nullptr;
        return reshaped(logical ? mxCreateLogicalArray(2, kEmptySizes)
                                : mxCreateNumericArray(2, kEmptySizes, id, cx),
                        head.dims);
    }
    if (count == 0 && span.left == 0)  // data subelements left out
        return logical ? mxCreateLogicalArray(ndimOf(head.dims), head.dims.data())
                       : mxCreateNumericArray(ndimOf(head.dims), head.dims.data(), id, cx);
    Tag re;
    Kind sk;
    if (!readTag(span, re) || !kindOfType(re.type, sk) || re.count % kindSize(sk) != 0 ||
        re.count / kindSize(sk) != count)
        return nullptr;
    ArrayPtr pa(logical ? mxCreateLogicalArray(ndimOf(head.dims), head.dims.data())
                        : mxCreateUninitNumericArray(ndimOf(head.dims), head.dims.data(), id, cx));
    if (!pa)
        return nullptr;
    if (logical)
        dk = Kind::Logical;
    if (!readValues(span, re, mxGetData(pa.get()), dk, count))
        return nullptr;
    if (complex) {
        Tag im;
        if (!readTag(span, im) || !readValues(span, im, mxGetImagData(pa.get()), dk, count))
            return nullptr;
    }
    return pa.release();
}

mxArray *readChar(Span &span, const Head &head, bool headerOnly)
{
    uint64_t count;
    if (!elementCount(head.dims, count))
        return nullptr;
    if (headerOnly) {
        if (count > span.left)
            return nullptr;
        return reshaped(mxCreateCharArray(2, kEmptySizes), head.dims);
    }
    std::vector<uint16_t> units;
    if (count == 0 && span.left == 0)
        return makeCharArray(head.dims, units);
    uint64_t left = span.left;
    Tag tag;
    if (!readTag(span, tag))
        return nullptr;
    // MATLAB writes a blank text field as a char of its size whose data
    // holds no bytes: blanks, as scipy reads it (no more of them than the
    // element has bytes, as for the header-only read)
    if (tag.count == 0 && count > 0) {
        if (count > left)
            return nullptr;
        units.assign(static_cast<size_t>(count), ' ');
        return makeCharArray(head.dims, units);
    }
    if (!readCharUnits(span, tag, static_cast<size_t>(count), isRow(head.dims), units))
        return nullptr;
    std::vector<mwSize> dims = head.dims;
    if (units.size() != count) {
        if (!isRow(dims))
            return nullptr;
        dims[1] = static_cast<mwSize>(units.size());
    }
    return makeCharArray(dims, units);
}

bool isIntegerKind(Kind kind)
{
    return kind != Kind::F32 && kind != Kind::F64 && kind != Kind::Logical;
}

// Whether count bytes are a whole number of values of the given size, between
// lo and hi of them.
bool fitsValues(uint64_t count, uint64_t size, int64_t lo, uint64_t hi)
{
    return count % size == 0 && count / size >= static_cast<uint64_t>(lo) && count / size <= hi;
}

mxArray *readSparse(Span &span, const Head &head, bool headerOnly)
{
    bool complex = (head.flags & kFlagComplex) != 0, logical = (head.flags & kFlagLogical) != 0;
    if (head.dims.size() != 2 || (complex && logical))
        return nullptr;
    uint64_t rows = head.dims[0], ncols = head.dims[1], count;
    if (!elementCount(head.dims, count) || ncols >= span.left)  // jc holds ncols + 1 values
        return nullptr;
    mxComplexity cx = complex ? mxCOMPLEX : mxREAL;
    if (headerOnly) {
        mxArray *pa =
            reshaped(logical ? mxCreateSparseLogicalMatrix(0, 0, 1) : mxCreateSparse(0, 0, 1, cx),
                     head.dims);
        // no storage at all, rather than storage that does not match the shape
        dropSparseStorage(pa);
        return pa;
    }

    Tag ir, jc, pr;
    Kind kind;
    if (!readTag(span, ir) || !kindOfType(ir.type, kind) || !isIntegerKind(kind) ||
        ir.count % kindSize(kind) != 0)
        return nullptr;
    uint64_t nir = ir.count / kindSize(kind);
    if (ncols + 1 > span.left - ir.count)
        return nullptr;
    mwSize nzmax = static_cast<mwSize>(std::max<uint64_t>(nir, 1));
    ArrayPtr pa(
        logical ? mxCreateSparseLogicalMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(ncols),
                                              nzmax)
                : mxCreateSparse(static_cast<mwSize>(rows), static_cast<mwSize>(ncols), nzmax, cx));
    if (!pa)
        return nullptr;
    void *irs = mxGetIr(pa.get()), *jcs = mxGetJc(pa.get());
    if (!readValues(span, ir, irs, kIndexKind, nir))
        return nullptr;
    if (!readTag(span, jc) || !kindOfType(jc.type, kind) || !isIntegerKind(kind) ||
        !readValues(span, jc, jcs, kIndexKind, ncols + 1))
        return nullptr;
    uint64_t stored;
    if (!validSparseIndices(pa.get(), rows, ncols, nir, stored))
        return nullptr;
    int64_t nnz = static_cast<int64_t>(stored);
    Kind dk = logical ? Kind::Logical : Kind::F64;
    if (!readTag(span, pr) || !kindOfType(pr.type, kind))
        return nullptr;
    // MATLAB tags the values of a logical sparse miDOUBLE but stores one byte
    // per value: a count that is no whole number of doubles for the non-zeros
    // is such bytes
    if (logical && pr.type == miDOUBLE && !fitsValues(pr.count, 8, nnz, nzmax) &&
        fitsValues(pr.count, 1, nnz, nzmax)) {
        pr.type = miUINT8;
        kind = Kind::U8;
    }
    uint64_t np = pr.count / kindSize(kind);
    if (np < static_cast<uint64_t>(nnz) || np > static_cast<uint64_t>(nzmax) ||
        !readValues(span, pr, mxGetData(pa.get()), dk, np))
        return nullptr;
    if (complex) {
        Tag pi;
        if (!readTag(span, pi) || !readValues(span, pi, mxGetImagData(pa.get()), dk, np))
            return nullptr;
    }
    return pa.release();
}

mxArray *readCell(Span &span, const Head &head, bool headerOnly, int depth)
{
    uint64_t count;
    if (!elementCount(head.dims, count) || count > span.left / kMinElementBytes)
        return nullptr;
#ifndef MATSUITE_OCTAVE_HOST
    if (headerOnly)
        return reshaped(mxCreateCellArray(2, kEmptySizes), head.dims);
#endif
    ArrayPtr pa(mxCreateCellArray(ndimOf(head.dims), head.dims.data()));
    if (!pa || headerOnly)
        return pa.release();
    for (uint64_t i = 0; i < count; ++i) {
        mxArray *array = readNested(span, depth + 1);
        if (array == nullptr)
            return nullptr;
        mxSetCell(pa.get(), static_cast<mwIndex>(i), array);
    }
    return pa.release();
}

mxArray *readStruct(Span &span, const Head &head, bool headerOnly, int depth)
{
    char className[kNameBuffer] = {};
    if (head.cls == kObject && !readName(span, className))
        return nullptr;

    // field-name width, then the names, each NUL-padded to that width
    Tag lt, nt;
    Kind kind;
    int64_t width = 0;
    if (!readTag(span, lt) || !kindOfType(lt.type, kind) || !isIntegerKind(kind) ||
        !readValues(span, lt, &width, Kind::I64, 1) || width < 0)
        return nullptr;
    if (!readTag(span, nt) || (nt.type != miINT8 && nt.type != miUINT8 && nt.type != miUTF8))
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
    if (!tagRead(span, nt, raw.data(), nt.count) || !tagEnd(span, nt))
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

    uint64_t count;
    if (!elementCount(head.dims, count) ||
        (nfields > 0 && count > span.left / kMinElementBytes / nfields))
        return nullptr;
    int nf = static_cast<int>(nfields);
    ArrayPtr pa(structShell(head.dims, nf, ptrs.data(), headerOnly));
    if (!pa)
        return nullptr;
    if (!headerOnly) {
        for (uint64_t i = 0; i < count && nf > 0; ++i) {
            for (int f = 0; f < nf; ++f) {
                mxArray *array = readNested(span, depth + 1);
                if (array == nullptr)
                    return nullptr;
                mxSetFieldByNumber(pa.get(), static_cast<mwIndex>(i), f, array);
            }
        }
    }
    if (className[0] != '\0')
        mxSetClassName(pa.get(), className);
    return pa.release();
}

// Function handles: class function_handle, of the shape the file records;
// the struct describing the handle (and any workspace) is not decoded.
mxArray *readFunction(const Head &head)
{
    uint64_t count;
    if (!elementCount(head.dims, count))
        return nullptr;
    mxArray *pa = structShell(head.dims, 0, nullptr, true);
    // (Octave's mxSetClassName makes no handle: the struct stays a struct there)
    if (pa != nullptr)
        mxSetClassName(pa, "function_handle");
    return pa;
}

// Opaque objects: type system and class names, then a metadata array whose
// MCOS form [0xDD000000, ndims, d1..dn, ids..., class] gives the shape.
mxArray *readOpaque(Span &span, Head &head)
{
    char typeSystem[kNameBuffer], className[kNameBuffer];
    if (!readName(span, typeSystem) || !readName(span, className))
        return nullptr;
    head.dims = {1, 1};
    Tag tag;
    if (span.left > 0 && readTag(span, tag) && !tag.small && tag.type == miMATRIX) {
        span.left -= tag.count;
        Span meta{span.src, tag.count, span.swap};
        Head mh;
        Tag metaTag;
        unsigned char word[8];
        if (readHead(meta, mh) && mh.cls == kUint32 && readTag(meta, metaTag) &&
            (metaTag.type == miUINT32 || metaTag.type == miINT32) && metaTag.count >= 8 &&
            tagRead(meta, metaTag, word, 8) && load32(word, span.swap) == 0xDD000000u) {
            uint32_t nd = load32(word + 4, span.swap);
            if (nd >= 2 && nd <= kMaxDims && metaTag.count / 4 - 2 >= nd) {
                std::vector<uint32_t> value(nd);
                if (tagRead(meta, metaTag, value.data(), nd * 4ull)) {
                    head.dims.assign(nd, 0);
                    for (uint32_t i = 0; i < nd; ++i) {
                        // sizes are 32-bit signed, as in any other array's head
                        uint32_t size = load32(&value[i], span.swap);
                        if (size > static_cast<uint32_t>(INT32_MAX))
                            return nullptr;
                        head.dims[i] = static_cast<mwSize>(size);
                    }
                }
            }
        }
        if (!meta.pass(meta.left))
            return nullptr;
    }
    uint64_t count;
    if (!elementCount(head.dims, count))
        return nullptr;
    mxArray *pa = structShell(head.dims, 0, nullptr, true);
    // the class name, as a v7.3 file's object of the class reads
    if (pa != nullptr && className[0] != '\0')
        mxSetClassName(pa, className);
    return pa;
}

mxArray *readNested(Span &span, int depth)
{
    if (depth > kMaxDepth)
        return nullptr;
    Tag tag;
    if (!readTag(span, tag) || tag.small || tag.type != miMATRIX)
        return nullptr;
    span.left -= tag.count;
    Span inner{span.src, tag.count, span.swap};
    ArrayPtr value;
    if (tag.count == 0) {
        value.reset(mxCreateDoubleMatrix(0, 0, mxREAL));  // an empty element: []
    } else {
        Head head;
        if (readHead(inner, head))
            value.reset(readBody(inner, head, false, depth));
    }
    if (!value || !inner.pass(inner.left))
        return nullptr;
    uint64_t pad = (8 - tag.count % 8) % 8;
    if (!span.pass(std::min(pad, span.left)))
        return nullptr;
    return value.release();
}

}  // namespace

bool readHead(Span &span, Head &head)
{
    Tag tag;
    unsigned char word[8];
    if (!readTag(span, tag) || (tag.type != miUINT32 && tag.type != miINT32) || tag.count != 8 ||
        !tagRead(span, tag, word, 8) || !tagEnd(span, tag))
        return false;
    head.flags = load32(word, span.swap);
    head.nzmax = load32(word + 4, span.swap);
    head.cls = head.flags & 0xFF;
    head.dims.clear();
    if (head.cls != kOpaque) {
        if (!readTag(span, tag) || (tag.type != miINT32 && tag.type != miUINT32) ||
            tag.count % 4 != 0 || tag.count == 0 || tag.count / 4 > kMaxDims)
            return false;
        uint32_t nd = tag.count / 4;
        std::vector<unsigned char> raw(tag.count);
        if (!tagRead(span, tag, raw.data(), tag.count) || !tagEnd(span, tag))
            return false;
        head.dims.resize(std::max<uint32_t>(nd, 2), 1);  // a single size N reads as N-by-1
        for (uint32_t i = 0; i < nd; ++i) {
            uint32_t size = load32(raw.data() + 4 * i, span.swap);
            if (size > static_cast<uint32_t>(INT32_MAX))
                return false;
            head.dims[i] = static_cast<mwSize>(size);
        }
    }
    return readName(span, head.name);
}

mxArray *readBody(Span &span, Head &head, bool headerOnly, int depth)
{
    // the variable is at depth 0; a container at depth d is d + 1 deep
    bool container = head.cls == kCell || head.cls == kStruct || head.cls == kObject;
    if (depth > kMaxDepth || (container && depth >= kMaxDepth))
        return nullptr;
    switch (head.cls) {
    case kCell: return readCell(span, head, headerOnly, depth);
    case kStruct:
    case kObject: return readStruct(span, head, headerOnly, depth);
    case kChar: return readChar(span, head, headerOnly);
    case kSparse: return readSparse(span, head, headerOnly);
    case kFunction: return readFunction(head);
    case kOpaque: return readOpaque(span, head);
    default: return readNumeric(span, head, headerOnly);
    }
}

}  // namespace mat::level5::rd
