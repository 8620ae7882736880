// The wire form (see wire.h) into arrays, through the public mx* API only
// (the same code builds against GNU Octave's array functions). The bytes come
// from another process that parsed a file from anywhere: each count is
// checked before it is used and each allocation is charged to the budget
// before it is made.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "arrays/limits.h"
#include "arrays/shapes.h"
#include "isolate/protocol.h"
#include "isolate/wire.h"
#include "isolate/wire_classes.h"
#include "matlab/textual/class_names.h"

namespace mat::isolate {

namespace {

// Turns bytes from a Source into mxArray trees, entries and name lists. decodeNode reads a node's
// header, checks it and hands the body to the decoder for its class kind; decodeFields and
// decodeCell call it again for their children, one depth further. decodeEntry wraps one such tree
// with status, name and flag, and decodeBatch strings entries together. The Source and the Budget
// are shared along the whole path: reads must follow the wire order exactly, and bytes charged are
// not given back when a decode fails. Half-built arrays are held by ArrayPtr, so an early return
// destroys them with the children already attached.
struct ArrayDeleter {
    void operator()(mxArray *pa) const { mxDestroyArray(pa); }
};
using ArrayPtr = std::unique_ptr<mxArray, ArrayDeleter>;

constexpr uint64_t kPointerBytes = sizeof(void *);
// What an array costs beyond its storage, charged so that many small arrays
// are bounded as well as one large one.
constexpr uint64_t kArrayOverhead = 128;

// Fills value with its raw bytes, so T must have the same size and byte order as on the wire. On
// false the value must not be used, which is why callers chain the range check after the call with
// ||.
template <typename T>
bool getValue(Source &source, T &value)
{
    return source.read(&value, sizeof value);
}

// The header of one node. count is the product of dims and is filled by decodeNode before a
// decoder for the body sees the node.
struct Node {
    mxClassID id = mxUNKNOWN_CLASS;
    uint8_t flags = 0;
    std::vector<mwSize> dims;
    uint64_t count = 0;
    bool complex() const { return (flags & kFlagComplex) != 0; }
    bool storage() const { return (flags & kFlagStorage) != 0; }
};

bool decodeNode(Source &source, Budget &budget, int depth, mxArray **array);

// mxSetClassName returns nothing under Octave: the result is checked by name.
bool setClass(mxArray *pa, const char *cls)
{
    mxSetClassName(pa, cls);
    return std::strcmp(mxGetClassName(pa), cls) == 0;
}

// Reads the field names, then the children. nullptr means failure, and cls is nullptr for a plain
// struct.
mxArray *decodeFields(Source &source, Budget &budget, const Node &node, const char *cls, int depth)
{
    uint32_t fieldCount;
    if (!getValue(source, fieldCount) || fieldCount > limits::kMaxFields)
        return nullptr;
    // The names lie in one block at a fixed stride, which is never resized, so the pointers kept
    // in list stay valid through the structShell call.
    std::vector<char> names(size_t(fieldCount) * (limits::kMaxNameLength + 1));
    std::vector<const char *> list(fieldCount);
    for (uint32_t f = 0; f < fieldCount; ++f) {
        char *name = names.data() + size_t(f) * (limits::kMaxNameLength + 1);
        size_t length;
        if (!readText(source, name, limits::kMaxNameLength, &length) || length == 0)
            return nullptr;
        list[f] = name;
    }
    // children: one pointer each, charged before the array is made
    uint64_t slots = node.count * fieldCount;
    // The product above may have wrapped, so the division decides first and slots is used only
    // once it passes. A 2x3 struct with 4 fields has 24 slots, 192 bytes with 8-byte pointers. The
    // fieldCount > 0 test also keeps the division from dividing by zero.
    if ((fieldCount > 0 && node.count > kMaxElements / fieldCount) ||
        (node.storage() && !budget.take(slots * kPointerBytes)))
        return nullptr;
    ArrayPtr pa(structShell(node.dims, int(fieldCount), list.data(), !node.storage()));
    if (!pa || (cls != nullptr && !setClass(pa.get(), cls)))
        return nullptr;
    // (elements without fields hold nothing, however many they are)
    if (!node.storage() || fieldCount == 0)
        return pa.release();
    // The fields of element 0 come first, then those of element 1, and so on; swapping the loops
    // would put children in the wrong places.
    for (uint64_t i = 0; i < node.count; ++i)
        for (uint32_t f = 0; f < fieldCount; ++f) {
            mxArray *child;
            if (!decodeNode(source, budget, depth + 1, &child))
                return nullptr;
            // An absent child leaves its field unset. Otherwise the parent owns the child from
            // here on, so a later failure destroys both through pa.
            if (child != nullptr)
                mxSetFieldByNumber(pa.get(), mwIndex(i), int(f), child);
        }
    return pa.release();
}

mxArray *decodeCell(Source &source, Budget &budget, const Node &node, int depth)
{
    if (!node.storage()) {
#ifndef MATSUITE_OCTAVE_HOST
        // Made empty and then given its sizes, so a header announcing a million cells does not
        // cost a million pointers.
        return reshaped(mxCreateCellArray(2, kEmptySizes), node.dims);
#else
        return mxCreateCellArray(ndimOf(node.dims), node.dims.data());
#endif
    }
    // The pointers are paid for before the cell array exists; each child then charges its own cost
    // in decodeNode.
    if (!budget.take(node.count * kPointerBytes))
        return nullptr;
    ArrayPtr pa(mxCreateCellArray(ndimOf(node.dims), node.dims.data()));
    if (!pa)
        return nullptr;
    for (uint64_t i = 0; i < node.count; ++i) {
        mxArray *child;
        if (!decodeNode(source, budget, depth + 1, &child))
            return nullptr;
        if (child != nullptr)
            mxSetCell(pa.get(), mwIndex(i), child);
    }
    return pa.release();
}

// Column starts from 0, never falling, within nzmax; rows below the row
// count and rising within each column.
bool validStarts(const mwIndex *jc, uint64_t columns, uint64_t nzmax)
{
    // Starting at 0 and never falling, the starts bound each other: once this passes, any k
    // between two of them is a valid index below nzmax.
    if (jc[0] != 0)
        return false;
    for (uint64_t c = 0; c < columns; ++c)
        if (jc[c + 1] < jc[c] || uint64_t(jc[c + 1]) > nzmax)
            return false;
    return true;
}

bool validRows(const mwIndex *jc, const mwIndex *ir, uint64_t rows, uint64_t columns)
{
    // With starts 0, 2, 3 and rows 1, 4, 0, column 0 holds rows 1 and 4, and column 1 begins
    // afresh with 0. The k > jc[c] test keeps a column's first row from being compared with the
    // previous column's last, and ir[k - 1] from being read at k = 0.
    for (uint64_t c = 0; c < columns; ++c)
        for (mwIndex k = jc[c]; k < jc[c + 1]; ++k)
            if (uint64_t(ir[k]) >= rows || (k > jc[c] && ir[k] <= ir[k - 1]))
                return false;
    return true;
}

// Sparse indices cross as 64-bit values, whatever the width of mwIndex: each
// at most most.
bool readIndices(Source &source, mwIndex *indices, uint64_t count, uint64_t most)
{
    // With equal widths the indices are read in one piece and checked in place, so the caller's
    // array may hold bad values when this returns false.
    if constexpr (sizeof(mwIndex) == sizeof(uint64_t)) {
        if (!source.read(indices, count * sizeof(uint64_t)))
            return false;
        for (uint64_t k = 0; k < count; ++k)
            if (uint64_t(indices[k]) > most)
                return false;
        return true;
    } else {
        uint64_t wide;
        for (uint64_t k = 0; k < count; ++k) {
            // Checked while still 64 bits wide: cut to 32 bits first, 2^32 + 1 would pass as 1.
            if (!source.read(&wide, sizeof wide) || wide > most)
                return false;
            indices[k] = static_cast<mwIndex>(wide);
        }
        return true;
    }
}

mxArray *decodeSparse(Source &source, Budget &budget, const Node &node)
{
    bool logical = node.id == mxLOGICAL_CLASS;
    uint64_t nzmax;
    // Only real logical and real or complex double matrices of two dimensions are accepted as
    // sparse.
    if ((!logical && node.id != mxDOUBLE_CLASS) || (logical && node.complex()) ||
        node.dims.size() != 2 || !getValue(source, nzmax))
        return nullptr;
    mxComplexity cx = node.complex() ? mxCOMPLEX : mxREAL;
    if (!node.storage()) {
        // Starting from 0 by 0 avoids an array of column starts as long as the announced column
        // count, which has not been charged here.
        mxArray *pa =
            reshaped(logical ? mxCreateSparseLogicalMatrix(0, 0, 1) : mxCreateSparse(0, 0, 1, cx),
                     node.dims);
        dropSparseStorage(pa);
        return pa;
    }
    uint64_t rows = node.dims[0], columns = node.dims[1];
    uint64_t elementBytes = logical ? 1 : 8;
    // One row index plus its values: with an 8-byte mwIndex, 9 bytes for a logical, 16 for a real
    // double and 24 for a complex one.
    uint64_t perEntry = sizeof(mwIndex) + elementBytes * (node.complex() ? 2 : 1);
    // The quotients are tested before the products are formed, so neither charge can wrap. An
    // nzmax of 0 is refused even for a matrix without entries.
    if (nzmax == 0 || nzmax > kMaxElements / perEntry || columns >= kMaxElements / 8 ||
        !budget.take(nzmax * perEntry) || !budget.take((columns + 1) * sizeof(mwIndex)))
        return nullptr;
    ArrayPtr pa(logical ? mxCreateSparseLogicalMatrix(mwSize(rows), mwSize(columns), mwSize(nzmax))
                        : mxCreateSparse(mwSize(rows), mwSize(columns), mwSize(nzmax), cx));
    if (!pa)
        return nullptr;
    mwIndex *jc = mxGetJc(pa.get());
    mwIndex *ir = mxGetIr(pa.get());
    // The starts must be validated before anything else is read, since they say how much follows
    // and validRows indexes ir through them.
    if (!readIndices(source, jc, columns + 1, nzmax) || !validStarts(jc, columns, nzmax))
        return nullptr;
    // validStarts has shown this to be at most nzmax, so the reads below fit the arrays. With
    // nzmax 10 and a last start of 3, just 3 rows and 3 values are on the wire.
    uint64_t stored = jc[columns];
    // readIndices lets a row equal to rows through; validRows then refuses it.
    if (!readIndices(source, ir, stored, rows) || !validRows(jc, ir, rows, columns))
        return nullptr;
    if (stored == 0)
        return pa.release();
    if (logical) {
        auto *bytes = static_cast<unsigned char *>(mxGetData(pa.get()));
        if (!source.read(bytes, stored))
            return nullptr;
        for (uint64_t k = 0; k < stored; ++k)
            bytes[k] = bytes[k] != 0;
        return pa.release();
    }
    if (!source.read(mxGetData(pa.get()), stored * elementBytes) ||
        (node.complex() && !source.read(mxGetImagData(pa.get()), stored * elementBytes)))
        return nullptr;
    return pa.release();
}

// Builds a header-only array by making an empty one of the right class and then setting its sizes,
// so no storage is needed for the announced elements.
mxArray *valueShell(const Node &node, mxComplexity cx)
{
    if (node.id == mxCHAR_CLASS)
        return reshaped(mxCreateCharArray(2, kEmptySizes), node.dims);
    if (node.id == mxLOGICAL_CLASS)
        return reshaped(mxCreateLogicalArray(2, kEmptySizes), node.dims);
    return reshaped(mxCreateNumericArray(2, kEmptySizes, node.id, cx), node.dims);
}

mxArray *decodeValues(Source &source, Budget &budget, const Node &node)
{
    if (node.complex() && (node.id == mxCHAR_CLASS || node.id == mxLOGICAL_CLASS))
        return nullptr;
    // Decided before the dense path, because a sparse body starts with its nzmax and a dense one
    // goes straight to the values.
    if ((node.flags & kFlagSparse) != 0)
        return decodeSparse(source, budget, node);
    mxComplexity cx = node.complex() ? mxCOMPLEX : mxREAL;
    if (!node.storage())
        return valueShell(node, cx);
    uint64_t elementBytes = textual::dataElementBytes(node.id);
    uint64_t parts = node.complex() ? 2 : 1;
    // Dividing first keeps the product from wrapping. A complex double 3x4 is charged 12 * 8 * 2 =
    // 192 bytes.
    if (node.count > kMaxElements / elementBytes / parts ||
        !budget.take(node.count * elementBytes * parts))
        return nullptr;
    mwSize ndim = ndimOf(node.dims);
    const mwSize *dims = node.dims.data();
    if (node.id == mxCHAR_CLASS) {
        ArrayPtr pa(mxCreateCharArray(ndim, dims));
        if (!pa || node.count == 0)
            return pa.release();
        mxChar *chars = mxGetChars(pa.get());
        if constexpr (sizeof(mxChar) == sizeof(uint16_t)) {
            if (!source.read(chars, node.count * sizeof(uint16_t)))
                return nullptr;
        } else {
            // With a narrower mxChar the units are read aside and converted one for one, so the
            // element count holds: 0x41 stays 'A', 0xE9 becomes '?', and a surrogate pair becomes
            // two '?'.
            std::vector<uint16_t> units(node.count);
            if (!source.read(units.data(), node.count * sizeof(uint16_t)))
                return nullptr;
            for (uint64_t i = 0; i < node.count; ++i)
                chars[i] = static_cast<mxChar>(units[i] < 0x80 ? units[i] : '?');
        }
        return pa.release();
    }
    if (node.id == mxLOGICAL_CLASS) {
        ArrayPtr pa(mxCreateLogicalArray(ndim, dims));
        if (!pa || node.count == 0)
            return pa.release();
        // a logical is read as bytes and kept to 0 and 1
        static_assert(sizeof(mxLogical) == 1, "logical values cross as bytes");
        auto *bytes = static_cast<unsigned char *>(mxGetData(pa.get()));
        if (!source.read(bytes, node.count))
            return nullptr;
        // A byte such as 7 would not be a valid logical value, so it becomes 1 before anyone reads
        // it as mxLogical.
        for (uint64_t i = 0; i < node.count; ++i)
            bytes[i] = bytes[i] != 0;
        return pa.release();
    }
    // The storage starts out undefined, so the array may be handed out only after both parts have
    // been read in full; a short read destroys it.
    ArrayPtr pa(mxCreateUninitNumericArray(ndim, dims, node.id, cx));
    if (!pa || node.count == 0)
        return pa.release();
    if (!source.read(mxGetData(pa.get()), node.count * elementBytes) ||
        (node.complex() && !source.read(mxGetImagData(pa.get()), node.count * elementBytes)))
        return nullptr;
    return pa.release();
}

// Returns true with a nullptr array for an absent child, so callers must tell that from failure by
// the result, not by the pointer. depth is 0 for the outermost node, which may not be absent.
bool decodeNode(Source &source, Budget &budget, int depth, mxArray **array)
{
    *array = nullptr;
    uint8_t tag;
    if (!getValue(source, tag))
        return false;
    if (tag == kNodeAbsent)
        return depth > 0;
    uint8_t id;
    uint32_t ndim;
    Node node;
    // The depth limit bounds the recursion, and the dimension count is checked before it sizes
    // dims. A 2-D node is charged 128 + 2 * 8 = 144 bytes with an 8-byte mwSize, even when it is
    // empty or header-only.
    if (tag != kNodeArray || depth > limits::kMaxDepth || !getValue(source, id) ||
        !getValue(source, node.flags) || !getValue(source, ndim) || ndim < 2 ||
        ndim > limits::kMaxDims || !budget.take(kArrayOverhead + ndim * sizeof(mwSize)))
        return false;
    // Asked with the plain number, so only ids known to classKind are turned into an mxClassID.
    ClassKind kind = classKind(id);
    if (kind == ClassKind::None)
        return false;
    node.id = static_cast<mxClassID>(id);
    node.dims.resize(ndim);
    for (uint32_t d = 0; d < ndim; ++d) {
        uint64_t size;
        if (!getValue(source, size) || size > kMaxElements || size > SIZE_MAX)
            return false;
        node.dims[d] = static_cast<mwSize>(size);
    }
    if (!elementCount(node.dims, node.count))
        return false;
    bool named = (node.flags & kFlagNamed) != 0;
    bool mayBeNamed = isObjectClass(node.id) || node.id == mxFUNCTION_CLASS;
    // The name flag has to agree with the class both ways: an object or function handle without it
    // is refused, and so is a struct or a double with it.
    if (named != mayBeNamed ||
        (kind != ClassKind::Values && (node.flags & (kFlagComplex | kFlagSparse)) != 0))
        return false;
    char cls[limits::kMaxNameLength + 1];
    size_t length;
    if (named && (!readText(source, cls, limits::kMaxNameLength, &length) || length == 0))
        return false;
    switch (kind) {
    case ClassKind::Fields:
        *array = decodeFields(source, budget, node, named ? cls : nullptr, depth);
        break;
    case ClassKind::Cell: *array = decodeCell(source, budget, node, depth); break;
    default: *array = decodeValues(source, budget, node); break;
    }
    return *array != nullptr;
}

}  // namespace

// The length is checked before the read, so with maxLength 4 the longest text fills out[0] to
// out[3] and its zero lands in out[4]. On failure out may be partly written and has no terminating
// zero.
bool readText(Source &source, char *out, size_t maxLength, size_t *length)
{
    uint32_t count;
    if (!getValue(source, count) || count > maxLength || !source.read(out, count))
        return false;
    out[count] = '\0';
    *length = count;
    return true;
}

bool decodeArray(Source &source, Budget &budget, mxArray **array)
{
    return decodeNode(source, budget, 0, array);
}

bool decodeEntry(Source &source, Budget &budget, Entry &entry)
{
    // Reset first because decodeBatch reuses one Entry: without this a failed read would leave the
    // array of the entry before, already owned by the vector, to be destroyed twice.
    entry.array = nullptr;
    entry.global = false;
    entry.name[0] = '\0';
    entry.status = kFailed;
    uint8_t status, flag;
    size_t length;
    if (!getValue(source, status) || status > kEnd)
        return false;
    if (status == kEnd) {
        entry.status = kEnd;
        return true;
    }
    if (!readText(source, entry.name, limits::kMaxNameLength, &length)) {
        // A read that broke off may have left part of a name without its zero.
        entry.name[0] = '\0';
        return false;
    }
    if (status == kFailed)
        return true;
    mxArray *pa = nullptr;
    if (!getValue(source, flag) || flag > 1 || !decodeArray(source, budget, &pa) || pa == nullptr)
        return false;
    // Set only once the array is complete, so a failure above leaves kFailed together with the
    // name already read.
    entry.status = kDone;
    entry.global = flag == 1;
    entry.array = pa;
    return true;
}

bool decodeBatch(Source &source, Budget &budget, uint32_t most, std::vector<Entry> &entries)
{
    uint32_t count;
    // Its defaults are already a kFailed entry with an empty name, which is what gets appended
    // when the count itself is bad.
    Entry entry;
    bool whole = getValue(source, count) && count > 0 && count <= most;
    for (uint32_t i = 0; whole && i < count; ++i) {
        whole = decodeEntry(source, budget, entry) && (entry.status != kEnd || i + 1 == count);
        if (!whole) {
            // an end before the last (its status says so) is broken all the same
            entry.status = kFailed;
            break;
        }
        // The copy takes over the array pointer; the next decodeEntry clears the pointer left here
        // without destroying the array.
        entries.push_back(entry);
    }
    if (!whole)
        entries.push_back(entry);
    return whole;
}

bool decodeNames(Source &source, Budget &budget, char ***names, int *num)
{
    *names = nullptr;
    *num = 0;
    uint64_t count, bytes;
    // Each name takes at least its zero and at most the longest name plus one, so bytes must lie
    // between these bounds. For a count of 0 that forces bytes to be 0 too.
    if (!getValue(source, count) || !getValue(source, bytes) || count > uint64_t(INT32_MAX) ||
        bytes < count || bytes > count * (limits::kMaxNameLength + 1))
        return false;
    if (count == 0)
        return true;
    uint64_t total = count * sizeof(char *) + bytes;
    if (total > SIZE_MAX || !budget.take(total))
        return false;
    auto *list = static_cast<char **>(mxCalloc(static_cast<size_t>(total), 1));
    if (list == nullptr)
        return false;
    // The texts follow the pointers in the same block, so one mxFree releases everything. For "a"
    // and "bcd" with 8-byte pointers, bytes is 6, total is 22, and the texts start at offset 16.
    char *text = reinterpret_cast<char *>(list + count);
    uint64_t used = 0;
    // used never exceeds bytes, so bytes - used cannot wrap. In the example above it goes from 0
    // to 2 to 6.
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t length;
        // each name and its zero within the bytes announced
        if (!getValue(source, length) || length > limits::kMaxNameLength ||
            length + 1 > bytes - used || !source.read(text + used, length)) {
            mxFree(list);
            return false;
        }
        list[i] = text + used;
        text[used + length] = '\0';
        used += length + 1;
    }
    // Fewer bytes used than announced is a malformed listing as well, although every name fitted.
    if (used != bytes) {
        mxFree(list);
        return false;
    }
    *names = list;
    *num = static_cast<int>(count);
    return true;
}

void releaseEntries(std::vector<Entry> &entries)
{
    // Entry does not destroy its array itself, so this must come before clear. Failed and end
    // entries hold nullptr, which mxDestroyArray ignores.
    for (Entry &entry : entries)
        mxDestroyArray(entry.array);
    entries.clear();
}

// All or nothing: a read past the end copies nothing and leaves the position where it was.
bool MemorySource::read(void *dst, size_t count)
{
    if (count > left_)
        return false;
    // An empty read may come with a null pointer, which memcpy must not be given even for 0 bytes.
    if (count > 0)
        std::memcpy(dst, next_, count);
    next_ += count;
    left_ -= count;
    return true;
}

bool MemorySource::skip(uint64_t count)
{
    // Compared at 64 bits before the cast below, so a huge count is refused and not cut down to a
    // small one.
    if (count > left_)
        return false;
    next_ += count;
    left_ -= static_cast<size_t>(count);
    return true;
}

}  // namespace mat::isolate
