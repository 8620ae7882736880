// The wire form between the v7.3 helper and libmat (isolate/wire.h): every
// kind of array the reader hands out survives a round trip, header-only
// shells included; every truncation of an encoded array, and a budget below
// what it needs, is a failed decode that leaves nothing allocated. A batch
// of replies' entries round-trips; cut anywhere or malformed, it keeps the
// entries that came whole and names the one that broke as far as it came. A
// listing round-trips, and fails whole when cut or when its counts lie.
#include <gtest/gtest.h>

#include <matrix.h>

#include <cstring>
#include <string>
#include <vector>

#include "isolate/protocol.h"
#include "isolate/wire.h"

namespace {

using mat::isolate::Budget;
using mat::isolate::Entry;
using mat::isolate::MemorySource;

// A budget of 1 GiB, far above what these small arrays and listings need, so that a decode given
// it fails for the fault under test and not for want of room.
constexpr uint64_t kRoomy = uint64_t(1) << 30;

// Gathers encoded bytes in memory. The vector is open to the helpers below, which write a batch's
// or a listing's leading counts into it directly and then let the encoder append after them.
class Bytes final : public mat::isolate::Sink {
public:
    bool put(const void *bytes, size_t count) override
    {
        const auto *p = static_cast<const unsigned char *>(bytes);
        data.insert(data.end(), p, p + count);
        // A put here never reports failure, so an encoding that fails does so on account of the
        // array and not the sink.
        return true;
    }
    std::vector<unsigned char> data;
};

bool sameBytes(const void *a, const void *b, size_t count)
{
    // An empty array may have a null data pointer on either side, and memcmp must not be given
    // null even for a count of 0. With a count above 0, a null on one side is a difference.
    if (count == 0)
        return true;
    return a != nullptr && b != nullptr && std::memcmp(a, b, count) == 0;
}

// Equal class, shape, flags and contents, recursively.
void expectSame(const mxArray *a, const mxArray *b, bool storage)
{
    // Unset cells and fields are null, so both sides must be null together. The ASSERTs return
    // from this call alone: a caller comparing a cell or struct goes on with its next element.
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (a == nullptr)
        return;
    ASSERT_EQ(mxGetClassID(a), mxGetClassID(b));
    EXPECT_STREQ(mxGetClassName(a), mxGetClassName(b));
    ASSERT_EQ(mxGetNumberOfDimensions(a), mxGetNumberOfDimensions(b));
    for (mwSize d = 0; d < mxGetNumberOfDimensions(a); ++d)
        EXPECT_EQ(mxGetDimensions(a)[d], mxGetDimensions(b)[d]);
    EXPECT_EQ(mxIsComplex(a), mxIsComplex(b));
    ASSERT_EQ(mxIsSparse(a), mxIsSparse(b));
    size_t count = mxGetNumberOfElements(a);
    // A shell has the header without the values. Here a is the full array that was encoded, so
    // only b is checked for having no data, and structs and cells are left out of that check.
    if (!storage) {
        if (!mxIsStruct(a) && !mxIsCell(a)) {
            EXPECT_EQ(mxGetData(b), nullptr);
        }
        EXPECT_EQ(mxGetNumberOfFields(a), mxGetNumberOfFields(b));
        return;
    }
    if (mxIsCell(a)) {
        for (size_t i = 0; i < count; ++i)
            expectSame(mxGetCell(a, i), mxGetCell(b, i), true);
    } else if (mxIsStruct(a) || mxGetClassID(a) == mxOBJECT_CLASS ||
               mxGetClassID(a) == mxFUNCTION_CLASS) {
        // Names are compared by field number, so the order of the fields has to survive as well;
        // the values below are looked up by the same numbers.
        int fields = mxGetNumberOfFields(a);
        ASSERT_EQ(fields, mxGetNumberOfFields(b));
        for (int f = 0; f < fields; ++f)
            EXPECT_STREQ(mxGetFieldNameByNumber(a, f), mxGetFieldNameByNumber(b, f));
        for (size_t i = 0; i < count; ++i)
            for (int f = 0; f < fields; ++f)
                expectSame(mxGetFieldByNumber(a, i, f), mxGetFieldByNumber(b, i, f), true);
    } else if (mxIsSparse(a)) {
        size_t columns = mxGetN(a);
        // Asserted rather than expected because the next line reads the last column start, which
        // is the number of stored entries. Room beyond that count is not compared: the matrices
        // from sparse() have room for 5 entries and hold 4.
        ASSERT_TRUE(sameBytes(mxGetJc(a), mxGetJc(b), (columns + 1) * sizeof(mwIndex)));
        size_t stored = mxGetJc(a)[columns];
        EXPECT_TRUE(sameBytes(mxGetIr(a), mxGetIr(b), stored * sizeof(mwIndex)));
        // The element size tells logical values from doubles here. An imaginary part occurs only
        // with doubles, hence the plain 8 below.
        EXPECT_TRUE(sameBytes(mxGetData(a), mxGetData(b), stored * mxGetElementSize(a)));
        if (mxIsComplex(a)) {
            EXPECT_TRUE(sameBytes(mxGetImagData(a), mxGetImagData(b), stored * 8));
        }
    } else {
        EXPECT_TRUE(sameBytes(mxGetData(a), mxGetData(b), count * mxGetElementSize(a)));
        if (mxIsComplex(a)) {
            EXPECT_TRUE(sameBytes(mxGetImagData(a), mxGetImagData(b), count * mxGetElementSize(a)));
        }
    }
}

// Fills a full array with a byte pattern. The factors are odd, so the pattern runs through all 256
// byte values before it repeats, which shows up shifted or lost bytes. The imaginary part has its
// own pattern (11, 48, 85... against 7, 60, 113...), so swapped parts differ too.
void fill(mxArray *pa)
{
    auto *bytes = static_cast<unsigned char *>(mxGetData(pa));
    size_t count = mxGetNumberOfElements(pa) * mxGetElementSize(pa);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>(i * 37 + 11);
    if (mxIsComplex(pa)) {
        auto *imag = static_cast<unsigned char *>(mxGetImagData(pa));
        for (size_t i = 0; i < count; ++i)
            imag[i] = static_cast<unsigned char>(i * 53 + 7);
    }
}

// A 4-by-3 matrix with room for 5 entries and 4 stored: rows 0 and 3 in column 0, none in column
// 1, rows 1 and 2 in column 2. The test of bad indices overwrites single entries of this layout
// and depends on its numbers. For a logical matrix, complex is ignored.
mxArray *sparse(bool logical, bool complex)
{
    mxArray *pa = logical ? mxCreateSparseLogicalMatrix(4, 3, 5)
                          : mxCreateSparse(4, 3, 5, complex ? mxCOMPLEX : mxREAL);
    mwIndex *jc = mxGetJc(pa), *ir = mxGetIr(pa);
    const mwIndex starts[] = {0, 2, 2, 4}, rows[] = {0, 3, 1, 2};
    std::memcpy(jc, starts, sizeof starts);
    std::memcpy(ir, rows, sizeof rows);
    if (logical) {
        for (int k = 0; k < 4; ++k)
            mxGetLogicals(pa)[k] = true;
    } else {
        for (int k = 0; k < 4; ++k) {
            mxGetPr(pa)[k] = k + 0.5;
            if (complex)
                mxGetPi(pa)[k] = -k;
        }
    }
    return pa;
}

// The arrays of the cases, each built afresh.
std::vector<mxArray *> cases()
{
    // The caller owns the arrays and destroys them one at a time.
    std::vector<mxArray *> all;
    const mxClassID numeric[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS,  mxUINT8_CLASS,
                                 mxINT16_CLASS,  mxUINT16_CLASS, mxINT32_CLASS, mxUINT32_CLASS,
                                 mxINT64_CLASS,  mxUINT64_CLASS};
    for (mxClassID id : numeric) {
        for (mxComplexity cx : {mxREAL, mxCOMPLEX}) {
            mxArray *pa = mxCreateNumericMatrix(3, 2, id, cx);
            fill(pa);
            all.push_back(pa);
        }
    }
    const mwSize cube[] = {2, 3, 4};
    mxArray *nd = mxCreateNumericArray(3, cube, mxUINT16_CLASS, mxREAL);
    fill(nd);
    all.push_back(nd);
    // An array with no elements that still has a shape, 0-by-5, to keep.
    all.push_back(mxCreateDoubleMatrix(0, 5, mxREAL));
    // large enough to cross in bulk pieces
    mxArray *large = mxCreateNumericMatrix(300, 100, mxDOUBLE_CLASS, mxREAL);
    fill(large);
    all.push_back(large);
    all.push_back(mxCreateString("hello, wire"));
    const char *rows[] = {"abc", "xyz"};
    all.push_back(mxCreateCharMatrixFromStrings(2, rows));
    mxArray *logical = mxCreateLogicalMatrix(3, 1);
    mxGetLogicals(logical)[1] = true;
    all.push_back(logical);
    all.push_back(sparse(false, false));
    all.push_back(sparse(false, true));
    all.push_back(sparse(true, false));
    // Cell 1 stays unset, so a null element has to cross as well.
    mxArray *cell = mxCreateCellMatrix(1, 3);
    mxSetCell(cell, 0, mxCreateDoubleScalar(4));
    mxSetCell(cell, 2, mxCreateString("x"));
    all.push_back(cell);
    const char *fields[] = {"a", "bee"};
    mxArray *st = mxCreateStructMatrix(2, 1, 2, fields);
    mxSetFieldByNumber(st, 0, 0, mxCreateDoubleScalar(1));
    // A copy, since the cell itself is already in the list and would otherwise be destroyed twice.
    // Two of the four field values stay unset.
    mxSetFieldByNumber(st, 1, 1, mxDuplicateArray(cell));
    all.push_back(st);
    mxArray *object = mxCreateStructMatrix(1, 1, 1, fields);
    mxSetFieldByNumber(object, 0, 0, mxCreateString("inside"));
    // Setting a class name turns the struct into an object, which expectSame still compares field
    // by field.
    mxSetClassName(object, "myclass");
    all.push_back(object);
    mxArray *handle = mxCreateStructMatrix(1, 1, 0, nullptr);
    mxSetClassName(handle, "function_handle");
    all.push_back(handle);
    // 35 elements without a single field: the dimensions are all there is to carry.
    all.push_back(mxCreateStructMatrix(5, 7, 0, nullptr));
    return all;
}

// With storage false the result is the header-only shell. A failed encoding is reported, but the
// bytes written so far are still returned.
std::vector<unsigned char> encoded(const mxArray *pa, bool storage)
{
    Bytes bytes;
    EXPECT_TRUE(mat::isolate::encodeArray(bytes, pa, storage));
    return bytes.data;
}

TEST(MatWire, EveryKindOfArrayRoundTrips)
{
    for (mxArray *pa : cases()) {
        for (bool storage : {true, false}) {
            SCOPED_TRACE(std::string(mxGetClassName(pa)) + (storage ? " whole" : " shell"));
            std::vector<unsigned char> bytes = encoded(pa, storage);
            MemorySource source(bytes.data(), bytes.size());
            // The decoder takes the budget by reference, so a new one is made for each decode and
            // none inherits what an earlier one used.
            Budget budget{kRoomy};
            mxArray *back = nullptr;
            ASSERT_TRUE(mat::isolate::decodeArray(source, budget, &back));
            expectSame(pa, back, storage);
            mxDestroyArray(back);
        }
        mxDestroyArray(pa);
    }
}

TEST(MatWire, EveryTruncationFails)
{
    for (mxArray *pa : cases()) {
        for (bool storage : {true, false}) {
            std::vector<unsigned char> bytes = encoded(pa, storage);
            // Runs from no bytes at all to one byte short of the whole, which would decode. The
            // number of decodes is the encoded length, so large arrays in cases() make this test
            // slow.
            for (size_t length = 0; length < bytes.size(); ++length) {
                MemorySource source(bytes.data(), length);
                Budget budget{kRoomy};
                // Starts as a pointer that is neither null nor valid, so the check below shows
                // that a failed decode sets the result to null itself.
                mxArray *back = reinterpret_cast<mxArray *>(1);
                EXPECT_FALSE(mat::isolate::decodeArray(source, budget, &back)) << length;
                EXPECT_EQ(back, nullptr);
            }
        }
        mxDestroyArray(pa);
    }
}

TEST(MatWire, BudgetBoundsTheDecode)
{
    mxArray *pa = mxCreateDoubleMatrix(100, 100, mxREAL);
    std::vector<unsigned char> bytes = encoded(pa, true);
    MemorySource source(bytes.data(), bytes.size());
    // The source is complete, so the budget alone can make this fail. The 80000 bytes would just
    // hold the values; the decode must also charge for the array around them.
    Budget budget{100 * 100 * 8};  // the values, without what the array itself costs
    mxArray *back = nullptr;
    EXPECT_FALSE(mat::isolate::decodeArray(source, budget, &back));
    EXPECT_EQ(back, nullptr);
    mxDestroyArray(pa);
}

TEST(MatWire, SparseIndicesOutOfTheirBoundsFail)
{
    mxArray *pa = sparse(false, false);
    std::vector<unsigned char> good = encoded(pa, true);
    mxDestroyArray(pa);
    // the node's fixed part: tag, class, flags, ndim, two sizes, nzmax
    size_t jcAt = 3 + 4 + 2 * 8 + 8;
    // The column starts begin at 3 + 4 + 16 + 8 = 31 and are four 8-byte numbers, so the row
    // indices begin at 63.
    size_t irAt = jcAt + 4 * 8;
    struct Change {
        const char *what;
        size_t at;
        uint64_t value;
    };
    // The matrix has starts 0 2 2 4 and rows 0 3 | 1 2. In turn the changes give starts 1 2 2 4,
    // starts 0 3 2 4, a last start of 6 with room for 5, row 4 where 3 is the highest, and rows 1
    // 1 in the last column, which must rise strictly.
    const Change changes[] = {{"first column start not 0", jcAt, 1},
                              {"column starts falling", jcAt + 8, 3},
                              {"last start past nzmax", jcAt + 3 * 8, 6},
                              {"row past the rows", irAt + 8, 4},
                              {"rows not rising", irAt + 3 * 8, 1}};
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        // A new copy of the good bytes for each change, so that one fault at a time is tested.
        std::vector<unsigned char> bytes = good;
        std::memcpy(bytes.data() + change.at, &change.value, sizeof change.value);
        MemorySource source(bytes.data(), bytes.size());
        Budget budget{kRoomy};
        mxArray *back = nullptr;
        EXPECT_FALSE(mat::isolate::decodeArray(source, budget, &back));
        EXPECT_EQ(back, nullptr);
    }
}

// The entries of a batch: a header-only struct (global), a failed variable,
// a header-only matrix, a failed variable without a name, the end.
struct Sent {
    // An empty name is not the same as a null one: the first is an entry whose name is unknown,
    // the second marks the end.
    const char *name;  // nullptr: the end
    bool global;
    mxArray *array;  // nullptr: failed
};

// The caller destroys the arrays; the encoder only reads them.
std::vector<Sent> sentEntries()
{
    const char *fields[] = {"a", "bee"};
    return {{"st", true, mxCreateStructMatrix(2, 1, 2, fields)},
            {"broken", false, nullptr},
            {"m", false, mxCreateDoubleMatrix(3, 4, mxCOMPLEX)},
            {"", false, nullptr},
            {nullptr, false, nullptr}};
}

// The batch's bytes; ends[i] where entry i ends, names[i] where its name does.
std::vector<unsigned char> encodedBatch(const std::vector<Sent> &sent, std::vector<size_t> &ends,
                                        std::vector<size_t> &names)
{
    Bytes bytes;
    // The batch opens with its number of entries in 4 bytes, the end entry counted too.
    uint32_t count = static_cast<uint32_t>(sent.size());
    bytes.data.resize(sizeof count);
    std::memcpy(bytes.data.data(), &count, sizeof count);
    for (const Sent &e : sent) {
        size_t at = bytes.data.size();
        EXPECT_TRUE(mat::isolate::encodeEntry(bytes, e.name, e.global, e.array, false));
        ends.push_back(bytes.data.size());
        // A name follows a status byte and a 4-byte length, and the end entry has only the status
        // byte. "st", the first entry, starts at 4, so its name ends at 4 + 1 + 4 + 2 = 11.
        names.push_back(e.name == nullptr ? at + 1 : at + 1 + 4 + std::strlen(e.name));
    }
    return bytes.data;
}

TEST(MatWire, BatchesRoundTripAndKeepWhatCameWhole)
{
    std::vector<Sent> sent = sentEntries();
    std::vector<size_t> ends, names;
    std::vector<unsigned char> bytes = encodedBatch(sent, ends, names);
    {
        MemorySource source(bytes.data(), bytes.size());
        Budget budget{kRoomy};
        std::vector<Entry> got;
        ASSERT_TRUE(mat::isolate::decodeBatch(source, budget, mat::isolate::kMaxBatch, got));
        ASSERT_EQ(got.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            // The expected status follows from what was sent: no name is the end, a name without
            // an array is a failure, and both together are a whole entry.
            EXPECT_EQ(got[i].status, sent[i].name == nullptr    ? mat::isolate::kEnd
                                     : sent[i].array == nullptr ? mat::isolate::kFailed
                                                                : mat::isolate::kDone);
            EXPECT_STREQ(got[i].name, sent[i].name == nullptr ? "" : sent[i].name);
            EXPECT_EQ(got[i].global, sent[i].global);
            expectSame(sent[i].array, got[i].array, false);
        }
        mat::isolate::releaseEntries(got);
        EXPECT_TRUE(got.empty());
    }
    // cut anywhere: the entries before the cut, then the broken one as failed
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        MemorySource source(bytes.data(), length);
        Budget budget{kRoomy};
        std::vector<Entry> got;
        ASSERT_FALSE(mat::isolate::decodeBatch(source, budget, mat::isolate::kMaxBatch, got));
        size_t whole = 0;
        // Counts the entries that end within the cut. The length stays below the last end, so
        // whole is at most 4 and sent[whole] exists.
        while (whole < ends.size() && ends[whole] <= length)
            ++whole;
        // One entry more than came whole: the broken one is added as failed. With fewer than 4
        // bytes even the count is cut, and that leaves a single failed entry without a name.
        ASSERT_EQ(got.size(), whole + 1);
        EXPECT_EQ(got.back().status, mat::isolate::kFailed);
        EXPECT_EQ(got.back().array, nullptr);
        // A name that arrived in full is kept though its entry broke. Cut at 11 bytes, the first
        // entry is reported as "st"; cut at 10, as "".
        bool named = length >= 4 && sent[whole].name != nullptr && names[whole] <= length;
        EXPECT_STREQ(got.back().name, named ? sent[whole].name : "");
        mat::isolate::releaseEntries(got);
    }
    for (Sent &e : sent)
        mxDestroyArray(e.array);
}

TEST(MatWire, MalformedBatchesFail)
{
    std::vector<Sent> sent = sentEntries();
    std::vector<size_t> ends, names;
    std::vector<unsigned char> good = encodedBatch(sent, ends, names);
    struct Change {
        const char *what;
        uint32_t count;  // written over the batch's count
        uint32_t most;   // what was asked for
        size_t kept;     // entries read whole before the fault
    };
    // The good batch has 5 entries. A count of 0, or of 5 where 4 were asked for, is refused
    // before an entry is kept. With a count of 6, four entries are kept and the end, now fifth of
    // six, is the fault.
    const Change changes[] = {{"no entries", 0, mat::isolate::kMaxBatch, 0},
                              {"more than asked for", 5, 4, 0},
                              {"an end before the last", 6, mat::isolate::kMaxBatch, 4}};
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        std::vector<unsigned char> bytes = good;
        std::memcpy(bytes.data(), &change.count, sizeof change.count);
        // Without a sixth entry the bytes would run out after the end, and the decode could fail
        // for that instead of for the early end.
        if (change.count > sent.size()) {
            // one more entry after the end
            Bytes more;
            mat::isolate::encodeEntry(more, "late", false, nullptr, false);
            bytes.insert(bytes.end(), more.data.begin(), more.data.end());
        }
        MemorySource source(bytes.data(), bytes.size());
        Budget budget{kRoomy};
        std::vector<Entry> got;
        EXPECT_FALSE(mat::isolate::decodeBatch(source, budget, change.most, got));
        // A refused count also leaves a failed entry, so a caller finds one at the back of the
        // list after any of these faults.
        ASSERT_EQ(got.size(), change.kept + 1);
        EXPECT_EQ(got.back().status, mat::isolate::kFailed);
        mat::isolate::releaseEntries(got);
    }
    for (Sent &e : sent)
        mxDestroyArray(e.array);
}

// A listing's bytes: the count, the names' bytes, the names.
std::vector<unsigned char> encodedNames(const std::vector<std::string> &names, uint64_t count,
                                        uint64_t bytes)
{
    Bytes out;
    out.data.resize(2 * sizeof(uint64_t));
    // Both totals are written as given and not worked out from the names, which lets a test make
    // them disagree.
    std::memcpy(out.data.data(), &count, sizeof count);
    std::memcpy(out.data.data() + sizeof count, &bytes, sizeof bytes);
    for (const std::string &n : names)
        mat::isolate::putText(out, n.c_str(), n.size());
    return out.data;
}

TEST(MatWire, ListingsRoundTripAndTheirFaultsFail)
{
    // Includes an empty name and one of 63 characters, the longest accepted: 64 is refused below.
    const std::vector<std::string> names = {"a", "", "beta", std::string(63, 'x')};
    uint64_t bytes = 0;
    // The total counts a terminating null for each name: 2 + 1 + 5 + 64 = 72.
    for (const std::string &n : names)
        bytes += n.size() + 1;
    std::vector<unsigned char> good = encodedNames(names, names.size(), bytes);
    {
        MemorySource source(good.data(), good.size());
        Budget budget{kRoomy};
        char **list = nullptr;
        int num = -1;
        ASSERT_TRUE(mat::isolate::decodeNames(source, budget, &list, &num));
        ASSERT_EQ(num, 4);
        for (size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(std::string(list[i]), names[i]);
        // One call frees the whole listing, so the strings must not be freed separately.
        mxFree(list);
    }
    {
        std::vector<unsigned char> none = encodedNames({}, 0, 0);
        MemorySource source(none.data(), none.size());
        Budget budget{kRoomy};
        // An empty listing succeeds with a null list and a count of 0. The odd starting values
        // show that the decode sets both.
        char **list = reinterpret_cast<char **>(1);
        int num = -1;
        ASSERT_TRUE(mat::isolate::decodeNames(source, budget, &list, &num));
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(num, 0);
    }
    for (size_t length = 0; length < good.size(); ++length) {
        MemorySource source(good.data(), length);
        Budget budget{kRoomy};
        char **list = reinterpret_cast<char **>(1);
        int num = -1;
        EXPECT_FALSE(mat::isolate::decodeNames(source, budget, &list, &num)) << length;
        EXPECT_EQ(list, nullptr);
    }
    struct Bad {
        const char *what;
        std::vector<std::string> names;
        uint64_t count, bytes, budget;
    };
    // The true total is 72, so 71 and 73 are both refused. One name takes at most 64 bytes with
    // its null, so 65 is too many for a count of 1. The 64-character name and "z" total 67, within
    // the 128 two names may take, so only the limit on a single name catches them. A count of 2^31
    // does not fit the int it is returned in. The last budget is one byte less than four pointers
    // and the 72 bytes.
    const Bad bad[] = {
        {"bytes short of the names'", names, names.size(), bytes - 1, kRoomy},
        {"bytes past the names'", names, names.size(), bytes + 1, kRoomy},
        {"bytes past the count's longest names", {}, 1, 65, kRoomy},
        {"a name past the limit", {std::string(64, 'y'), "z"}, 2, 67, kRoomy},
        {"a count past INT_MAX", {}, uint64_t(1) << 31, uint64_t(1) << 31, kRoomy},
        {"a budget below the block", names, names.size(), bytes, 4 * sizeof(char *) + bytes - 1},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        std::vector<unsigned char> data = encodedNames(b.names, b.count, b.bytes);
        MemorySource source(data.data(), data.size());
        Budget budget{b.budget};
        char **list = nullptr;
        int num = -1;
        EXPECT_FALSE(mat::isolate::decodeNames(source, budget, &list, &num));
        EXPECT_EQ(list, nullptr);
    }
}

}  // namespace
