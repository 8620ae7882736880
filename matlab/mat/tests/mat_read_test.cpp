// libmat's reading side on small files built here from bytes: both byte
// orders, the forms peers write rarely (opaque objects, function handles,
// subsystem data, narrowed storage, streams without a clean end), and
// malformed files, which must give the failure results and nothing worse.
#include <gtest/gtest.h>
#include <mat.h>
#include <matrix.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arrays/limits.h"
#include "test_files.h"
#include "test_text.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Type words of Level 5 elements. They tell how the bytes are stored, not what class the array
// has: the class number goes into flags(), so a double array (class 6) may carry miUINT8 data.
enum : uint32_t {
    miINT8 = 1,
    miUINT8 = 2,
    miINT16 = 3,
    miUINT16 = 4,
    miINT32 = 5,
    miUINT32 = 6,
    miSINGLE = 7,
    miDOUBLE = 9,
    miINT64 = 12,
    miUINT64 = 13,
    miMATRIX = 14,
    miCOMPRESSED = 15,
    miUTF8 = 16,
    miUTF16 = 17,
    miUTF32 = 18
};

// Joins the parts as they are, with no padding between them; alignment comes from el() and
// small(). An empty part adds nothing, which lets a builder leave a piece out.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds Level 5 elements in either byte order.
struct Mat5 {
    // False keeps the host's own byte order and true reverses each value, so the two settings mean
    // little and big endian on a little-endian host.
    bool big = false;

    template <typename T>
    Bytes vals(std::initializer_list<T> v) const
    {
        // The explicit vector picks the overload below; passing v on as it is would call this one
        // again without end.
        return vals(std::vector<T>(v));
    }
    template <typename T>
    Bytes vals(const std::vector<T> &v) const
    {
        Bytes out;
        for (T x : v) {
            // Values are swapped one by one, not the buffer as a whole: the uint32_t 14 gives 0E
            // 00 00 00, or 00 00 00 0E when big is set. One-byte types come out the same in both
            // orders.
            uint8_t b[sizeof(T)];
            std::memcpy(b, &x, sizeof(T));
            if (big)
                std::reverse(b, b + sizeof(T));
            out.insert(out.end(), b, b + sizeof(T));
        }
        return out;
    }
    Bytes u32(uint32_t v) const { return vals<uint32_t>({v}); }
    Bytes header(uint16_t version = 0x0100) const
    {
        // The blanks also fill bytes 116 to 123, the subsystem offset, where blanks mean that the
        // file has no subsystem data. A test that wants some overwrites them.
        Bytes h(128, ' ');
        const char *text = "MATLAB 5.0 MAT-file, made by hand";
        std::memcpy(h.data(), text, std::strlen(text));
        // The last word tells the reader the byte order: 0x4D49 is stored as "IM" in little endian
        // and as "MI" in big endian. It has to be swapped along with the version for that to work.
        Bytes v = vals<uint16_t>({version, 0x4D49});
        std::copy(v.begin(), v.end(), h.begin() + 124);
        return h;
    }
    // a full element, padded to 8 bytes
    Bytes el(uint32_t type, const Bytes &data) const
    {
        // The count is that of the data alone, without tag or padding. Three data bytes make 8 + 3
        // = 11, rounded up to 16, while the count word still says 3.
        Bytes out = cat({u32(type), u32(static_cast<uint32_t>(data.size())), data});
        out.resize((out.size() + 7) / 8 * 8, 0);
        return out;
    }
    // a small element: count and type in one word, up to 4 data bytes
    Bytes small(uint32_t type, const Bytes &data) const
    {
        // Two miINT8 bytes give the word (2 << 16) | 1 = 0x00020001, then the data and two zero
        // bytes. The resize to 8 would cut off anything beyond 4 data bytes, so longer data must
        // go through el().
        Bytes out = cat({u32((static_cast<uint32_t>(data.size()) << 16) | type), data});
        out.resize(8, 0);
        return out;
    }
    // The class number and the attribute bits share the first word: flags(9, 0x0200) stores
    // 0x0209, a logical array of class uint8. The second word counts the non-zeros and matters for
    // sparse arrays.
    Bytes flags(uint32_t cls, uint32_t bits = 0, uint32_t nzmax = 0) const
    {
        return el(miUINT32, vals<uint32_t>({cls | bits, nzmax}));
    }
    Bytes dims(std::initializer_list<int32_t> d) const { return el(miINT32, vals<int32_t>(d)); }
    Bytes name(const std::string &n) const { return el(miINT8, Bytes(n.begin(), n.end())); }
    // The parts must come in the order the format asks for; nothing is checked here, which lets
    // the malformed cases leave parts out or contradict each other.
    Bytes matrix(std::initializer_list<Bytes> parts) const { return el(miMATRIX, cat(parts)); }
    // The number of values is not compared with the sizes, so callers keep the two in step. Values
    // are given column by column.
    Bytes doubles(const std::string &nm, std::initializer_list<int32_t> d,
                  std::initializer_list<double> v) const
    {
        return matrix({flags(6), dims(d), name(nm), el(miDOUBLE, vals<double>(v))});
    }
};

// Builds Level 4 matrices in either byte order: a 20-byte header (type
// code, rows, columns, imaginary flag, name length), the name and its NUL,
// then the values in the precision the type code names.
struct Mat4 {
    bool big = false;

    // Borrows the byte swapping of Mat5, so both builders treat big alike.
    Bytes i32(std::initializer_list<int32_t> v) const { return Mat5{big}.vals<int32_t>(v); }
    // The precision is the tens digit of the type code, and any digit above 4 is written as single
    // bytes. The casts drop what a type can't hold, so callers pass values that fit. An empty list
    // gives no bytes, which is how a real matrix gets no imaginary part.
    Bytes values(int precision, const std::vector<double> &v) const
    {
        Mat5 m{big};
        std::vector<Bytes> parts;
        Bytes out;
        for (double x : v) {
            Bytes b;
            switch (precision) {
            case 0: b = m.vals<double>({x}); break;
            case 1: b = m.vals<float>({static_cast<float>(x)}); break;
            case 2: b = m.vals<int32_t>({static_cast<int32_t>(x)}); break;
            case 3: b = m.vals<int16_t>({static_cast<int16_t>(x)}); break;
            case 4: b = m.vals<uint16_t>({static_cast<uint16_t>(x)}); break;
            default: b = {static_cast<uint8_t>(x)}; break;
            }
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }
    // type: P*10 + T; the machine digit comes from the byte order
    Bytes matrix(const std::string &name, int type, int32_t rows, int32_t cols,
                 const std::vector<double> &re, const std::vector<double> &im = {}) const
    {
        // The name length in the header counts the NUL as well, so "a" is written with length 2.
        Bytes n(name.begin(), name.end());
        n.push_back(0);
        // The thousands digit carries the byte order: type 51 (bytes, text) becomes 1051 in a
        // big-endian file. A 1x1 double named "a" takes 20 + 2 + 8 = 30 bytes, with no padding
        // before the next matrix. Rows and columns are not compared with the number of values, so
        // a test can claim more than it stores.
        return cat({i32({(big ? 1000 : 0) + type, rows, cols, im.empty() ? 0 : 1,
                         static_cast<int32_t>(n.size())}),
                    n, values(type / 10, re), values(type / 10, im)});
    }
};

// zlib stream of an element, as an miCOMPRESSED element (not padded)
Bytes compressed(const Mat5 &m, const Bytes &element, size_t cutTail = 0)
{
    // compressBound gives the room for the worst case; compress2 then sets n to the length really
    // used. cutTail must not exceed that length, or the subtraction below wraps around.
    uLongf n = compressBound(element.size());
    Bytes z(n);
    compress2(z.data(), &n, element.data(), element.size(), 6);
    z.resize(n - cutTail);
    // The count is taken after the cut, so the element still fits its file exactly and just the
    // stream inside it lacks its end.
    return cat({m.u32(miCOMPRESSED), m.u32(static_cast<uint32_t>(z.size())), z});
}

class MatReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty name means that the directory could not be made; the assertion then stops the
        // test before files land elsewhere.
        dir_ = testTempDir("mat_read_test");
        ASSERT_NE(dir_, "");
    }
    void TearDown() override
    {
        // The files go first, as the directory has to be empty to be removed. Only paths in files_
        // are deleted, so a test that makes a file by itself must add its path there.
        for (const std::string &f : files_)
            std::remove(f.c_str());
        testRemoveDir(dir_);
    }
    std::string file(const Bytes &b)
    {
        // The number in the name is the count of files so far: f0.mat, f1.mat and so on. A test
        // that removes its file and pops the entry gets the same name again on its next call.
        std::string path = dir_ + "/f" + std::to_string(files_.size()) + ".mat";
        FILE *f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        // An empty vector may have a null data pointer, so fwrite is skipped; the file still
        // exists, with length 0.
        if (!b.empty())
            std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
        files_.push_back(path);
        return path;
    }
    // names from brindlow, or {"<num>"} when it gave NULL
    std::vector<std::string> names(const std::string &path)
    {
        MATFile *mf = matOpen(path.c_str(), "r");
        if (mf == nullptr)
            return {"<open failed>"};
        // A value no result would give: if brindlow returned NULL without setting the count, the
        // test would see "<99>" instead of "<0>" for no variables or "<-1>" for a failure.
        int num = 99;
        char **list = brindlow(mf, &num);
        std::vector<std::string> out;
        if (list == nullptr)
            out.push_back(std::string("<").append(std::to_string(num)).append(">"));
        for (int i = 0; list != nullptr && i < num; ++i)
            out.emplace_back(list[i]);
        // One call frees the whole list, since the names lie in the same block as the pointers.
        // They have been copied into strings by now.
        mxFree(list);
        EXPECT_EQ(matClose(mf), 0);
        return out;
    }
    // every array plendrum (or plendrumInfo) returns, with its name
    std::vector<std::pair<std::string, mxArray *>> readAll(const std::string &path,
                                                           bool info = false)
    {
        std::vector<std::pair<std::string, mxArray *>> out;
        MATFile *mf = matOpen(path.c_str(), "r");
        if (mf == nullptr)
            return out;
        const char *nm = nullptr;
        // Three outcomes have to be told apart: an array with its name is kept, a null array with
        // a name is a failed variable and the loop goes on, and a null array with a null name ends
        // the file. A reader that left the old name in place at the end would loop here forever.
        mxArray *pa;
        // a failed variable (nullptr with its name) is passed over
        while ((pa = info ? plendrumInfo(mf, &nm) : plendrum(mf, &nm)) != nullptr ||
               nm != nullptr) {
            if (pa != nullptr)
                out.emplace_back(nm, pa);
        }
        // Callers look at the arrays after this, so an array must not depend on its file staying
        // open.
        matClose(mf);
        return out;
    }
    // The caller of readAll owns the arrays and ends with this. Pointers taken from them, such as
    // mxGetPr results or fields of a struct, are invalid afterwards; the cleared vector makes a
    // second call harmless.
    static void destroy(std::vector<std::pair<std::string, mxArray *>> &v)
    {
        for (auto &p : v)
            mxDestroyArray(p.second);
        v.clear();
    }

    std::string dir_;
    std::vector<std::string> files_;
};

// Copies the sizes, so arrays of different rank compare as unequal instead of being read past
// their end.
std::vector<size_t> dimsOf(const mxArray *pa)
{
    const mwSize *d = mxGetDimensions(pa);
    return std::vector<size_t>(d, d + mxGetNumberOfDimensions(pa));
}

// ---- valid files in both byte orders ---------------------------------------

class BothOrders : public MatReadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BothOrders, EveryPlainClassDecodes)
{
    Mat5 m{GetParam()};
    Bytes fieldNames(2 * 7, 0);  // width 7: "a", "bee"
    std::memcpy(fieldNames.data(), "a", 1);
    std::memcpy(fieldNames.data() + 7, "bee", 3);
    // The order here is the index into all[] below. In "s" the value 7 is the width of a field
    // name, followed by the two names, then the values: a scalar 5 and a 1x1 cell holding a 0x0
    // array. In "sp" the rows {2, 0} and column starts {0, 1, 2} put 1.5 at (3,1) and -2 at (1,2).
    Bytes bytes = cat({
        m.header(),
        m.doubles("d", {2, 2}, {1, 2, 3, -4.5}),
        // a double array stored as uint8, an int16 array stored as int8
        m.matrix({m.flags(6), m.dims({1, 3}), m.name("narrow"), m.el(miUINT8, {7, 8, 9})}),
        m.matrix({m.flags(10), m.dims({1, 2}), m.name("i16"), m.small(miINT8, {0xFF, 0x05})}),
        m.matrix({m.flags(6, 0x0800), m.dims({1, 2}), m.name("z"),
                  m.el(miDOUBLE, m.vals<double>({1, 3})), m.el(miINT16, m.vals<int16_t>({2, -4}))}),
        m.matrix({m.flags(9, 0x0200), m.dims({1, 3}), m.name("lg"), m.el(miUINT8, {1, 0, 5})}),
        m.matrix({m.flags(4), m.dims({1, 2}), m.name("u16"),
                  m.el(miUTF16, m.vals<uint16_t>({0x4E2D, 'x'}))}),
        m.matrix({m.flags(4), m.dims({1, 1}), m.name("u32"),
                  m.el(miUTF32, m.vals<uint32_t>({0x1F600}))}),
        m.matrix({m.flags(4), m.dims({2, 1}), m.name("u8"), m.el(miUINT8, {'a', 0xE9})}),
        m.matrix({m.flags(2), m.dims({1, 1}), m.name("s"), m.small(miINT32, m.vals<int32_t>({7})),
                  m.el(miINT8, fieldNames), m.doubles("", {1, 1}, {5}),
                  m.matrix({m.flags(1), m.dims({1, 1}), m.name(""), m.doubles("", {0, 0}, {})})}),
        m.matrix({m.flags(5, 0, 2), m.dims({3, 2}), m.name("sp"),
                  m.el(miINT32, m.vals<int32_t>({2, 0})),
                  m.el(miUINT32, m.vals<uint32_t>({0, 1, 2})),
                  m.el(miDOUBLE, m.vals<double>({1.5, -2}))}),
        m.matrix({m.flags(8), m.dims({2, 1, 2}), m.name("nd"), m.el(miINT8, {1, 2, 3, 4})}),
    });
    std::string path = file(bytes);
    EXPECT_EQ(names(path), (std::vector<std::string>{"d", "narrow", "i16", "z", "lg", "u16", "u32",
                                                     "u8", "s", "sp", "nd"}));
    auto all = readAll(path);
    ASSERT_EQ(all.size(), 11u);
    const double *pr = mxGetPr(all[0].second);
    EXPECT_EQ(dimsOf(all[0].second), (std::vector<size_t>{2, 2}));
    EXPECT_EQ(std::vector<double>(pr, pr + 4), (std::vector<double>{1, 2, 3, -4.5}));
    // The class comes from the flags and not from the storage type, so values stored as uint8 must
    // still arrive as doubles.
    ASSERT_TRUE(mxIsDouble(all[1].second));
    EXPECT_EQ(mxGetPr(all[1].second)[2], 9.0);
    ASSERT_TRUE(mxIsInt16(all[2].second));
    // The byte 0xFF was stored as int8 and has to be widened with its sign to -1; 255 would mean
    // it was taken as unsigned.
    EXPECT_EQ(static_cast<int16_t *>(mxGetData(all[2].second))[0], -1);
    EXPECT_EQ(static_cast<int16_t *>(mxGetData(all[2].second))[1], 5);
    ASSERT_TRUE(mxIsComplex(all[3].second));
    EXPECT_EQ(mxGetPi(all[3].second)[1], -4.0);
    ASSERT_TRUE(mxIsLogical(all[4].second));
    // A stored 5 has to be normalised to 1: a logical holds 0 or 1, whatever byte the file has.
    EXPECT_EQ(std::vector<int>(mxGetLogicals(all[4].second), mxGetLogicals(all[4].second) + 3),
              (std::vector<int>{1, 0, 1}));
    char text[32];
    mxGetString(all[5].second, text, sizeof text);
    EXPECT_EQ(std::string(text), testApiText("\xE4\xB8\xAD"
                                             "x"));
    // a code point outside 16 bits becomes a surrogate pair: the row grows
    EXPECT_EQ(dimsOf(all[6].second), (std::vector<size_t>{1, 2}));
    // 0x1F600 is one value in the file and two units in memory, 0xD83D and 0xDE00. Read back as
    // text, the pair has to give one character again.
    mxGetString(all[6].second, text, sizeof text);
    EXPECT_EQ(std::string(text), testApiText("\xF0\x9F\x98\x80"));
    // Text stored as miUINT8 is one character per byte. Decoded as UTF-8 instead, the lone byte
    // 0xE9 would be malformed.
    EXPECT_EQ(mxGetChars(all[7].second)[1], 0xE9);
    const mxArray *s = all[8].second;
    ASSERT_TRUE(mxIsStruct(s));
    ASSERT_EQ(mxGetNumberOfFields(s), 2);
    EXPECT_STREQ(mxGetFieldNameByNumber(s, 1), "bee");
    EXPECT_EQ(mxGetScalar(mxGetField(s, 0, "a")), 5.0);
    const mxArray *cell = mxGetField(s, 0, "bee");
    ASSERT_TRUE(mxIsCell(cell));
    EXPECT_TRUE(mxIsEmpty(mxGetCell(cell, 0)));
    const mxArray *sp = all[9].second;
    ASSERT_TRUE(mxIsSparse(sp));
    // The last column start equals the number of non-zeros, here 2. Row indices count from 0, so
    // the 2 below is the third row.
    EXPECT_EQ(mxGetJc(sp)[2], 2u);
    EXPECT_EQ(mxGetIr(sp)[0], 2u);
    EXPECT_EQ(mxGetPr(sp)[1], -2.0);
    EXPECT_EQ(dimsOf(all[10].second), (std::vector<size_t>{2, 1, 2}));
    destroy(all);
}

TEST_P(BothOrders, CompressedMatchesUncompressed)
{
    Mat5 m{GetParam()};
    Bytes a = m.doubles("a", {1, 3}, {1, 2, 3});
    Bytes b = m.matrix({m.flags(4), m.dims({1, 2}), m.name("b"), m.el(miUTF8, {'h', 'i'})});
    // Nothing pads the first stream, so the second element may start at any offset: the reader has
    // to go by the count alone and not round up to 8 as it does for plain elements.
    std::string path = file(cat({m.header(), compressed(m, a), compressed(m, b)}));
    EXPECT_EQ(names(path), (std::vector<std::string>{"a", "b"}));
    auto all = readAll(path);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(mxGetPr(all[0].second)[2], 3.0);
    char text[8];
    mxGetString(all[1].second, text, sizeof text);
    EXPECT_STREQ(text, "hi");
    destroy(all);
}

// MATLAB writes the values of a logical sparse matrix with the tag miDOUBLE
// and one byte per value.
TEST_P(BothOrders, LogicalSparseWithByteValuesTaggedDouble)
{
    Mat5 m{GetParam()};
    // The column starts {0, 2, 3} give the first column the rows 1 and 3 and the second column the
    // row 2, three non-zeros in all.
    auto sparse = [&](const std::string &nm, const Bytes &values) {
        return m.matrix({m.flags(5, 0x0200, 3), m.dims({3, 2}), m.name(nm),
                         m.el(miINT32, m.vals<int32_t>({0, 2, 1})),
                         m.el(miINT32, m.vals<int32_t>({0, 2, 3})), values});
    };
    // The tag is miDOUBLE in all three, so the byte count has to decide: 3 bytes for 3 non-zeros
    // are one byte each, 24 bytes are real doubles, and 2 bytes are too few for either.
    std::string path = file(cat({m.header(), sparse("bytes", m.el(miDOUBLE, {1, 1, 1})),
                                 sparse("doubles", m.el(miDOUBLE, m.vals<double>({1, 0.5, 2}))),
                                 sparse("short", m.el(miDOUBLE, {1, 1}))}));
    auto all = readAll(path);
    // the last holds fewer values than non-zeros: a failed read
    ASSERT_EQ(all.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(all[i].first);
        const mxArray *sp = all[i].second;
        ASSERT_TRUE(mxIsSparse(sp) && mxIsLogical(sp));
        EXPECT_EQ(dimsOf(sp), (std::vector<size_t>{3, 2}));
        EXPECT_EQ(std::vector<size_t>(mxGetJc(sp), mxGetJc(sp) + 3),
                  (std::vector<size_t>{0, 2, 3}));
        EXPECT_EQ(std::vector<size_t>(mxGetIr(sp), mxGetIr(sp) + 3),
                  (std::vector<size_t>{0, 2, 1}));
        // The second array stored 1, 0.5 and 2. Each non-zero value must become 1; a cast of 0.5
        // to an integer would give 0 and lose an entry.
        EXPECT_EQ(std::vector<int>(mxGetLogicals(sp), mxGetLogicals(sp) + 3),
                  (std::vector<int>{1, 1, 1}));
    }
    destroy(all);
}

// A Level 4 sparse matrix stores no column starts; a shape of two thousand
// million columns in a file of a few bytes is refused instead of filled in,
// while its header-only read still gives the shape.
TEST_P(BothOrders, Level4SparseWithColumnsBeyondTheFileIsRefused)
{
    Mat4 m{GetParam()};
    // The six values are two rows of triplets stored by column: (1,1)=1, then the shape row 1,
    // 2000000000, 0. A full read would need an array of more than two thousand million column
    // starts for one non-zero.
    std::string path = file(cat(
        {m.matrix("wide", 2, 2, 3, {1, 1, 1, 2000000000, 1, 0}), m.matrix("after", 0, 1, 1, {4})}));
    auto info = readAll(path, true);
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(dimsOf(info[0].second), (std::vector<size_t>{1, 2000000000}));
    destroy(info);
    // the failed read is passed over by the next one
    MATFile *mf = matOpen(path.c_str(), "r");
    ASSERT_NE(mf, nullptr);
    const char *nm = nullptr;
    // The name must be set although the array is null; readAll relies on that to tell a failed
    // variable from the end of the file.
    EXPECT_EQ(plendrum(mf, &nm), nullptr);
    EXPECT_STREQ(nm, "wide");
    mxArray *after = plendrum(mf, &nm);
    ASSERT_NE(after, nullptr);
    EXPECT_STREQ(nm, "after");
    mxDestroyArray(after);
    matClose(mf);
}

// Level 4: every storage type read as double, complex, text, sparse (its
// triplets out of order, a position given twice, a zero), empty, the header
// only pass, in both byte orders.
TEST_P(BothOrders, Level4MatricesDecode)
{
    Mat4 m{GetParam()};
    Bytes bytes;
    // Type codes 0, 10, up to 50 go through each storage precision. The value 255 fits all of
    // them, and it shows whether bytes are read as unsigned.
    for (int p = 0; p <= 5; ++p)
        bytes = cat({bytes, m.matrix(std::string("p").append(std::to_string(p)), p * 10, 1, 3,
                                     {1, 2, 255})});
    // The type digits pick the form: 51 is text in bytes, 1 is text held as doubles, 2 is sparse.
    // A sparse matrix with 3 columns is real, and a fourth column holds the imaginary parts, as in
    // "spz".
    bytes = cat({
        bytes,
        m.matrix("neg", 0, 2, 1, {-1.5, 1e300}),
        m.matrix("z", 10, 1, 2, {1, 3}, {2, -4}),
        m.matrix("text", 51, 2, 2, {'a', 'c', 'b', 'd'}),
        m.matrix("wide", 1, 1, 2, {0x4E2D, 'x'}),
        // rows, columns, values; the last row holds the shape, 3x4
        m.matrix("sp", 2, 5, 3, {1, 3, 3, 2, 3, 4, 2, 2, 2, 4, 7, 5, 6, 0, 0}),
        m.matrix("spz", 2, 3, 4, {1, 2, 2, 1, 2, 2, 0, 3, 0, 4, 0, 0}),
        m.matrix("e", 0, 0, 0, {}),
    });
    std::string path = file(bytes);
    EXPECT_EQ(names(path), (std::vector<std::string>{"p0", "p1", "p2", "p3", "p4", "p5", "neg", "z",
                                                     "text", "wide", "sp", "spz", "e"}));
    auto info = readAll(path, true);
    ASSERT_EQ(info.size(), 13u);
    // The header of "sp" says 5x3, the size of its triplet table. Even the header-only pass must
    // fetch the last row of that table to find the real shape, 3x4.
    EXPECT_EQ(dimsOf(info[10].second), (std::vector<size_t>{3, 4}));
    EXPECT_TRUE(mxIsSparse(info[10].second));
    EXPECT_EQ(dimsOf(info[11].second), (std::vector<size_t>{2, 2}));
    EXPECT_TRUE(mxIsComplex(info[11].second));
    EXPECT_TRUE(mxIsChar(info[8].second));
    destroy(info);

    auto all = readAll(path);
    ASSERT_EQ(all.size(), 13u);
    for (int p = 0; p <= 5; ++p) {
        SCOPED_TRACE(p);
        ASSERT_TRUE(mxIsDouble(all[p].second));
        EXPECT_EQ(dimsOf(all[p].second), (std::vector<size_t>{1, 3}));
        const double *pr = mxGetPr(all[p].second);
        EXPECT_EQ(std::vector<double>(pr, pr + 3), (std::vector<double>{1, 2, 255}));
    }
    EXPECT_EQ(mxGetPr(all[6].second)[1], 1e300);
    EXPECT_EQ(mxGetPi(all[7].second)[1], -4.0);
    EXPECT_EQ(dimsOf(all[8].second), (std::vector<size_t>{2, 2}));
    // Text is stored by column as well, so 'a', 'c', 'b', 'd' are the rows "ab" and "cd".
    EXPECT_EQ(std::vector<int>(mxGetChars(all[8].second), mxGetChars(all[8].second) + 4),
              (std::vector<int>{'a', 'c', 'b', 'd'}));
    char text[16];
    mxGetString(all[9].second, text, sizeof text);
    EXPECT_EQ(std::string(text), testApiText("\xE4\xB8\xAD"
                                             "x"));
    // (3,2)=5 and (3,2)=6 summed, (1,4)=7, (2,2)=0 left out
    const mxArray *sp = all[10].second;
    ASSERT_TRUE(mxIsSparse(sp) && mxIsDouble(sp) && !mxIsComplex(sp));
    EXPECT_EQ(dimsOf(sp), (std::vector<size_t>{3, 4}));
    // Columns 1 and 3 are empty, so their start repeats: {0, 0, 1, 1, 2}. The entries come out
    // ordered by column, (3,2) before (1,4), although the file gives (1,4) first.
    EXPECT_EQ(std::vector<size_t>(mxGetJc(sp), mxGetJc(sp) + 5),
              (std::vector<size_t>{0, 0, 1, 1, 2}));
    EXPECT_EQ(std::vector<size_t>(mxGetIr(sp), mxGetIr(sp) + 2), (std::vector<size_t>{2, 0}));
    EXPECT_EQ(std::vector<double>(mxGetPr(sp), mxGetPr(sp) + 2), (std::vector<double>{11, 7}));
    const mxArray *spz = all[11].second;
    ASSERT_TRUE(mxIsSparse(spz) && mxIsComplex(spz));
    // The entry (1,1) has real part 0 and imaginary part 4 and has to be kept: an entry is left
    // out when both parts are zero, not just the real one.
    EXPECT_EQ(std::vector<size_t>(mxGetJc(spz), mxGetJc(spz) + 3), (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(mxGetPr(spz)[1], 3.0);
    EXPECT_EQ(mxGetPi(spz)[0], 4.0);
    EXPECT_TRUE(mxIsEmpty(all[12].second));
    destroy(all);
}

// The names returned here end the test names, so a failure shows which byte order broke.
INSTANTIATE_TEST_SUITE_P(ByteOrder, BothOrders, ::testing::Values(false, true),
                         [](const auto &param) { return param.param ? "big" : "little"; });

// ---- forms that are not plain arrays ---------------------------------------

TEST_F(MatReadTest, SubsystemOpaqueFunctionAndObjectForms)
{
    Mat5 m;
    // Two field names of 5 bytes, the NUL included; the zero fill supplies the terminators.
    Bytes inlineNames(2 * 5, 0);
    std::memcpy(inlineNames.data(), "expr", 4);
    std::memcpy(inlineNames.data() + 5, "args", 4);
    // For an opaque object the shape is found in here and not in a dimensions element: the second
    // word is the number of sizes, 2, and the next two are the sizes, 2 and 3. The test expects a
    // 2x3 array.
    Bytes meta = m.matrix({m.flags(13), m.dims({1, 6}), m.name(""),
                           m.el(miUINT32, m.vals<uint32_t>({0xDD000000, 2, 2, 3, 1, 1}))});
    // Each form departs from the plain layout. The opaque object has no dimensions, so its name
    // follows the flags directly, then come two more names, of which the last is the class name.
    // The function handle wraps a struct without fields. The old-style object puts its class name
    // between its own name and the field width.
    Bytes body = cat({
        m.matrix({m.flags(17), m.name("str"), m.name("MCOS"), m.name("string"), meta}),
        m.matrix({m.flags(16), m.dims({1, 1}), m.name("fh"),
                  m.matrix({m.flags(2), m.dims({1, 1}), m.name(""),
                            m.small(miINT32, m.vals<int32_t>({1})), m.el(miINT8, {})})}),
        m.matrix({m.flags(3), m.dims({1, 1}), m.name("obj"), m.name("inline"),
                  m.small(miINT32, m.vals<int32_t>({5})), m.el(miINT8, inlineNames),
                  m.matrix({m.flags(4), m.dims({1, 1}), m.name(""), m.small(miUTF8, {'x'})}),
                  m.doubles("", {0, 0}, {})}),
        m.doubles("x", {1, 1}, {4}),
    });
    // The subsystem data is an ordinary unnamed uint8 array placed last; what marks it is the
    // offset in the header.
    Bytes sub = m.matrix({m.flags(9), m.dims({1, 8}), m.name(""), m.el(miUINT8, Bytes(8, 1))});
    Bytes head = m.header();
    // The offset counts from the start of the file, so the 128 header bytes are part of it. It is
    // written in host order, which fits the little-endian header used here.
    uint64_t off = head.size() + body.size();
    std::memcpy(head.data() + 116, &off, 8);
    std::string path = file(cat({head, body, sub}));
    // The subsystem element must not appear in the list, nor among the arrays read below.
    EXPECT_EQ(names(path), (std::vector<std::string>{"str", "fh", "obj", "x"}));
    // Shape, class and field count must agree between the two passes; just the value of x needs
    // the whole read.
    for (bool info : {false, true}) {
        SCOPED_TRACE(info ? "header only" : "whole");
        auto all = readAll(path, info);
        ASSERT_EQ(all.size(), 4u);
        EXPECT_EQ(dimsOf(all[0].second), (std::vector<size_t>{2, 3}));
        EXPECT_EQ(mxGetClassID(all[0].second), mxOBJECT_CLASS);
        EXPECT_STREQ(mxGetClassName(all[0].second), "string");
        EXPECT_EQ(mxGetNumberOfFields(all[0].second), 0);
        EXPECT_EQ(dimsOf(all[1].second), (std::vector<size_t>{1, 1}));
        EXPECT_EQ(mxGetClassID(all[1].second), mxFUNCTION_CLASS);
        EXPECT_STREQ(mxGetClassName(all[1].second), "function_handle");
        EXPECT_STREQ(mxGetClassName(all[2].second), "inline");
        EXPECT_EQ(mxGetNumberOfFields(all[2].second), 2);
        if (!info) {
            EXPECT_EQ(mxGetScalar(all[3].second), 4.0);
        }
        destroy(all);
    }
}

TEST_F(MatReadTest, DuplicateFieldNamesAreRenamed)
{
    Mat5 m;
    // 63 bytes is the longest name, so a suffix has to replace characters at the end instead of
    // being added: 61 letters and "_1" make 63 again.
    std::string n63(63, 'q');
    // {names in the file, names read}
    struct Case {
        // In the second case the second "a" can't become "a_1", because a later field already has
        // that name; it gets "a_2" and the last one "a_3". New names therefore have to be checked
        // against all names in the file, not just those already passed.
        std::vector<std::string> file, read;
    } cases[] = {
        {{"a", "a"}, {"a", "a_1"}},
        {{"a", "a", "a_1", "a"}, {"a", "a_2", "a_1", "a_3"}},
        {{"b", "a", "b", "a", "b"}, {"b", "a", "b_1", "a_1", "b_2"}},
        {{n63, n63}, {n63, std::string(61, 'q') + "_1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.read[1]);
        // Room for 63 characters and the NUL. The array is filled with zeros, so each name is
        // terminated without further work.
        const size_t width = 64;
        Bytes names(c.file.size() * width, 0);
        Bytes values;
        for (size_t f = 0; f < c.file.size(); ++f) {
            std::memcpy(names.data() + f * width, c.file[f].data(), c.file[f].size());
            // Field f holds the value f, which shows below that renaming leaves each value at its
            // own position.
            values = cat({values, m.doubles("", {1, 1}, {double(f)})});
        }
        std::string path = file(cat({m.header(), m.matrix({m.flags(2), m.dims({1, 1}), m.name("s"),
                                                           m.small(miINT32, m.vals<int32_t>({64})),
                                                           m.el(miINT8, names), values})}));
        for (bool info : {false, true}) {
            auto all = readAll(path, info);
            ASSERT_EQ(all.size(), 1u);
            const mxArray *s = all[0].second;
            ASSERT_EQ(mxGetNumberOfFields(s), static_cast<int>(c.read.size()));
            for (size_t f = 0; f < c.read.size(); ++f) {
                EXPECT_EQ(mxGetFieldNameByNumber(s, static_cast<int>(f)), c.read[f]);
                if (!info) {
                    EXPECT_EQ(mxGetScalar(mxGetFieldByNumber(s, 0, static_cast<int>(f))),
                              double(f));
                }
            }
            destroy(all);
        }
    }
}

TEST_F(MatReadTest, NamesAreCutAndCleaned)
{
    Mat5 m;
    // 62 letters and a three-byte character make 65 bytes, so a plain cut at 63 would leave one
    // byte of the character behind.
    std::string n63(63, 'a'), n70 = std::string(62, 'b') + "\xE4\xB8\xAD"
                                                           "cc";
    std::string path =
        file(cat({m.header(), m.doubles(n63, {1, 1}, {1}), m.doubles(n70, {1, 1}, {2}),
                  m.doubles("t\x01\xFFz", {1, 1}, {3})}));
    // a name is cut to 63 bytes on a whole character (in the C API's text: on
    // Windows the code page's, whose character may be shorter)
    std::string cut(62, 'b'), zhong = testApiText("\xE4\xB8\xAD");
    // With a UTF-8 text the character needs 62 + 3 = 65 bytes and is dropped whole. If it takes a
    // single byte in the C API's text, it just fits.
    if (cut.size() + zhong.size() <= 63)
        cut += zhong;
    // The control byte 0x01 and the byte 0xFF, which is no UTF-8, are each replaced by one
    // question mark.
    EXPECT_EQ(names(path), (std::vector<std::string>{n63, cut, "t??z"}));
}

TEST_F(MatReadTest, ListingLeavesTheReadPositionAlone)
{
    Mat5 m;
    std::string path = file(cat({m.header(), m.doubles("a", {1, 1}, {1}),
                                 m.doubles("b", {1, 1}, {2}), m.doubles("c", {1, 1}, {3})}));
    MATFile *mf = matOpen(path.c_str(), "r");
    ASSERT_NE(mf, nullptr);
    const char *nm;
    // One read moves the position to "b" before the listing starts, so a listing that left the
    // file at its start or its end would be noticed.
    mxArray *a = plendrum(mf, &nm);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(nm, "a");
    int num;
    char **list = brindlow(mf, &num);
    ASSERT_EQ(num, 3);
    // one block: the names lie after the pointer table
    EXPECT_EQ(list[0], reinterpret_cast<char *>(list + 3));
    EXPECT_STREQ(list[2], "c");
    mxFree(list);
    // The header-only read moves on by one variable like a whole read, so the two may be mixed on
    // one file; "c" comes next.
    mxArray *b = plendrumInfo(mf, &nm);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(nm, "b");
    // A header-only array has its shape but no values, and callers must expect a null data
    // pointer.
    EXPECT_EQ(mxGetData(b), nullptr);
    mxDestroyArray(a);
    mxDestroyArray(b);
    mxArray *c = plendrum(mf, &nm);
    EXPECT_STREQ(nm, "c");
    mxDestroyArray(c);
    // At the end both the array and the name are null. readAll stops on exactly this pair.
    EXPECT_EQ(plendrum(mf, &nm), nullptr);
    EXPECT_EQ(nm, nullptr);
    EXPECT_EQ(matClose(mf), 0);
}

TEST_F(MatReadTest, StreamWithoutCleanEndIsAccepted)
{
    Mat5 m;
    // the Adler-32 trailer cut off; then deflate data as well
    for (size_t cut : {4, 14}) {
        SCOPED_TRACE(cut);
        Bytes el = m.doubles("a", {1, 3}, {1, 2, 3});
        std::string path = file(cat({m.header(), compressed(m, el, cut)}));
        auto all = readAll(path);
        // Without the 4 checksum bytes the element still inflates completely and is accepted. With
        // 10 more bytes gone, part of the values is missing.
        if (cut == 4) {
            ASSERT_EQ(all.size(), 1u);
            EXPECT_EQ(mxGetPr(all[0].second)[2], 3.0);
        } else {
            EXPECT_TRUE(all.empty());  // the element itself is incomplete
        }
        destroy(all);
    }
}

TEST_F(MatReadTest, HeaderOnlyStructNeverReadsValues)
{
    Mat5 m;
    // 1x100000 struct whose values are garbage: the header-only pass must not
    // look at them, the whole read must refuse them
    Bytes values(100000 * 8, 0xEE);
    // The struct has one field, "q", with a name width of 2. Its 100000 values should each be a
    // matrix element, but the first tag already reads 0xEEEEEEEE, which is no type.
    Bytes el = m.matrix({m.flags(2), m.dims({1, 100000}), m.name("big"),
                         m.small(miINT32, m.vals<int32_t>({2})), m.el(miINT8, {'q', 0}), values});
    // The equal bytes shrink to about a thousandth, close to the most deflate can do. A check that
    // refuses claims beyond any ratio still has to let this stream pass.
    for (bool z : {false, true}) {
        SCOPED_TRACE(z ? "compressed" : "uncompressed");
        std::string path = file(cat({m.header(), z ? compressed(m, el) : el}));
        auto info = readAll(path, true);
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(dimsOf(info[0].second), (std::vector<size_t>{1, 100000}));
        EXPECT_STREQ(mxGetFieldNameByNumber(info[0].second, 0), "q");
        destroy(info);
        EXPECT_TRUE(readAll(path).empty());
    }
}

TEST_F(MatReadTest, ListingInflatesOnlyTheHead)
{
    Mat5 m;
    // The values vary so that the stream stays long. Equal values would shrink to so little that
    // inflating the head could already run into the damaged half.
    std::vector<double> v(200000);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<double>((i * 7919) % 100003);
    Bytes el =
        m.matrix({m.flags(6), m.dims({1, 200000}), m.name("long"), m.el(miDOUBLE, m.vals(v))});
    // The tag and its count stay intact below, so the reader can still skip the element and find
    // "after" behind it.
    Bytes z = compressed(m, el);
    // wreck the stream from its middle on: only a whole read gets there
    for (size_t i = z.size() / 2; i < z.size(); ++i)
        z[i] = 0xFF;
    std::string path = file(cat({m.header(), z, m.doubles("after", {1, 1}, {1})}));
    EXPECT_EQ(names(path), (std::vector<std::string>{"long", "after"}));
    auto info = readAll(path, true);
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(dimsOf(info[0].second), (std::vector<size_t>{1, 200000}));
    destroy(info);
    // the whole read of long fails; the one after it is read all the same
    auto all = readAll(path);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].first, "after");
    destroy(all);
}

TEST_F(MatReadTest, FilesOfNoFormReadAreRefused)
{
    Mat5 m, be{true};
    // A 1x1 Level 4 matrix named "x" takes 30 bytes, its value being the first 8 of the added
    // zeros. The other 130 zeros read as a second header whose name length is 0, which is refused.
    Bytes v4 = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'x', 0};
    v4.resize(160, 0);
    // Just the version word 0x0200 marks this as v7.3; zeros follow where the HDF5 data would be.
    Bytes hdf = m.header(0x0200);
    hdf.resize(1024, 0);
    // The three results differ: "<open failed>" is refused by matOpen, "<-1>" opens but can't be
    // listed, and "<0>" is a valid file without variables. An unnamed element counts as none.
    struct Case {
        const char *what;
        Bytes bytes;
        std::vector<std::string> expect;
    } cases[] = {
        {"v7.3", hdf, {"<open failed>"}},
        {"v4, then bytes that are no matrix", v4, {"<-1>"}},
        {"short", Bytes(100, ' '), {"<open failed>"}},
        {"empty", {}, {"<open failed>"}},
        {"header only", m.header(), {"<0>"}},
        {"big-endian header only", be.header(), {"<0>"}},
        {"only the subsystem", cat({m.header(), m.doubles("", {1, 1}, {1})}), {"<0>"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(names(file(c.bytes)), c.expect);
    }
    // A directory and a missing file must both give null from matOpen.
    EXPECT_EQ(matOpen(dir_.c_str(), "r"), nullptr);
    EXPECT_EQ(matOpen((dir_ + "/missing.mat").c_str(), "r"), nullptr);
}

// ---- limits and kinds of file --------------------------------------------------

// A chain of 1x1 cells `depth` deep around a scalar.
mxArray *nestedCells(int depth)
{
    // mxSetCell hands the inner array to its cell, so destroying the returned array frees the
    // whole chain. A depth of 0 gives the bare scalar.
    mxArray *top = mxCreateDoubleScalar(7);
    for (int i = 0; i < depth; ++i) {
        mxArray *c = mxCreateCellMatrix(1, 1);
        mxSetCell(c, 0, top);
        top = c;
    }
    return top;
}

int cellDepth(const mxArray *pa)
{
    // Follows the first cell down and counts the levels. The result is -1 if the chain ends in a
    // null cell or in anything but the scalar 7, so a cut or altered chain can't pass for a
    // shallow one.
    int d = 0;
    for (; pa != nullptr && mxIsCell(pa); pa = mxGetCell(pa, 0))
        ++d;
    return pa != nullptr && mxGetScalar(pa) == 7.0 ? d : -1;
}

TEST_F(MatReadTest, WhatTheWriterWritesAtTheLimitsReadsBack)
{
    using mat::limits::kMaxDepth;
    using mat::limits::kMaxDims;
    // kMaxDims sizes, the last 2 (trailing ones would be dropped)
    std::vector<mwSize> dims(kMaxDims, 1);
    dims.back() = 2;
    mxArray *wide = mxCreateNumericArray(dims.size(), dims.data(), mxINT8_CLASS, mxREAL);
    static_cast<int8_t *>(mxGetData(wide))[1] = -5;
    mxArray *deep = nestedCells(kMaxDepth);
    std::string path = dir_ + "/limits.mat";
    // Entered before the file is made, so that TearDown removes it even when an assertion ends the
    // test early.
    files_.push_back(path);
    MATFile *mf = matOpen(path.c_str(), "w");
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(matPutVariable(mf, "deep", deep), 0);
    EXPECT_EQ(matPutVariable(mf, "wide", wide), 0);
    // The file has to be closed before it is read back: the close finishes the writing, and a
    // failure there would make the comparison below pointless.
    ASSERT_EQ(matClose(mf), 0);
    mxDestroyArray(deep);
    mxDestroyArray(wide);
    for (bool info : {false, true}) {
        SCOPED_TRACE(info ? "header only" : "whole");
        auto all = readAll(path, info);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].first, "deep");
        if (!info) {
            // The count has to match exactly, as a reader with a lower cap than the writer would
            // refuse files that the library itself wrote.
            EXPECT_EQ(cellDepth(all[0].second), kMaxDepth);
            EXPECT_EQ(static_cast<int8_t *>(mxGetData(all[1].second))[1], -5);
        }
        EXPECT_EQ(dimsOf(all[1].second), std::vector<size_t>(dims.begin(), dims.end()));
        destroy(all);
    }

    // one step beyond either limit: the writer refuses (and the reader, see
    // MalformedElementsFail, refuses such a file)
    dims.push_back(2);
    // Now kMaxDims + 1 sizes, the last two being 2. As the last is not 1, it can't be dropped to
    // get back under the limit.
    mxArray *wider = mxCreateNumericArray(dims.size(), dims.data(), mxINT8_CLASS, mxREAL);
    mxArray *deeper = nestedCells(kMaxDepth + 1);
    std::string beyond = dir_ + "/beyond.mat";
    files_.push_back(beyond);
    mf = matOpen(beyond.c_str(), "w");
    ASSERT_NE(mf, nullptr);
    EXPECT_NE(matPutVariable(mf, "deeper", deeper), 0);
    matClose(mf);
    // Opening with "w" again starts an empty file, so the second refusal can't be a consequence of
    // the first.
    mf = matOpen(beyond.c_str(), "w");
    ASSERT_NE(mf, nullptr);
    EXPECT_NE(matPutVariable(mf, "wider", wider), 0);
    matClose(mf);
    mxDestroyArray(deeper);
    mxDestroyArray(wider);
}

TEST_F(MatReadTest, OnlyRegularFilesAndBlockDevicesAreOpened)
{
    EXPECT_EQ(matOpen(testCharDevice(), "r"), nullptr);  // a character device
    // A non-null text says why the platform has no FIFOs. The skip leaves the test at once, so the
    // check of the character device has to stand before it.
    if (testNoFifos != nullptr)
        GTEST_SKIP() << testNoFifos;
    // a FIFO nobody writes to must fail at once, not block the open
    std::string fifo = dir_ + "/fifo.mat";
    ASSERT_TRUE(testMakeFifo(fifo));
    files_.push_back(fifo);
    testAlarm(20);  // a blocked open ends the test program instead of hanging it
    EXPECT_EQ(matOpen(fifo.c_str(), "r"), nullptr);
    // Cancels the alarm, which would otherwise end a later test of the same program.
    testAlarm(0);
}

TEST_F(MatReadTest, Level4FilesAreTakenOnlyWhenTheirFirstMatrixIsConsistent)
{
    Mat4 le, be{true};
    Bytes good = le.matrix("a", 0, 1, 1, {1});
    // Replaces one of the five header words: 0 is the type code, 1 the rows, 2 the columns, 3 the
    // imaginary flag, 4 the name length. The copy leaves b as it was.
    auto withWord = [&](const Bytes &b, size_t word, int32_t v) {
        Bytes out = b;
        std::memcpy(out.data() + 4 * word, &v, 4);
        return out;
    };
    Bytes noNul = good;
    // The header ends at byte 20, so "a" is byte 20 and its NUL byte 21.
    noNul[21] = 'b';
    // A name length of 1 leaves room for the NUL and no character, so the name would be empty.
    Bytes shortName = cat({le.i32({0, 1, 1, 0, 1}), Bytes{0}, le.values(0, {1})});
    // Most entries change one word of the good matrix, so the refusal has one cause. Two columns,
    // for example, need 16 value bytes where 8 are left. With both sizes at INT32_MAX the values
    // would take about 2^65 bytes, more than 64 bits can count, so the check must not multiply
    // blindly.
    struct Case {
        const char *what;
        Bytes bytes;
    } refused[] = {
        {"VAX D-float", withWord(good, 0, 2000)},
        {"VAX G-float", withWord(good, 0, 3000)},
        {"Cray", withWord(good, 0, 4000)},
        {"the digit that is always 0", withWord(good, 0, 100)},
        {"precision 6", withWord(good, 0, 60)},
        {"kind 3", withWord(good, 0, 3)},
        {"little-endian code in a big-endian file",
         cat({be.i32({0, 1, 1, 0, 2}), {'a', 0}, be.values(0, {1})})},
        {"negative rows", withWord(good, 1, -1)},
        {"imaginary flag 2", withWord(good, 3, 2)},
        {"name length 0", withWord(good, 4, 0)},
        {"name length past the file", withWord(good, 4, 1000)},
        {"only the NUL of a name", shortName},
        {"name without its NUL", noNul},
        {"values past the end", withWord(good, 2, 2)},
        {"sizes whose bytes overflow", withWord(withWord(good, 1, INT32_MAX), 2, INT32_MAX)},
        {"text with an imaginary part", le.matrix("t", 1, 1, 1, {65}, {1})},
        {"sparse of 2 columns", le.matrix("s", 2, 1, 2, {1, 1})},
        {"cut header", Bytes(good.begin(), good.begin() + 19)},
        {"text file", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', ' ',
                            't', 'h', 'i', 's', ' ', 'i', 's', ' ', 't', 'e', 'x', 't'}},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        // The refusal must come from matOpen itself, since the first matrix is what identifies a
        // Level 4 file; it has no signature.
        EXPECT_EQ(names(file(c.bytes)), (std::vector<std::string>{"<open failed>"}));
    }

    // a good first matrix: the file is Level 4; what follows is read as far as it goes
    Bytes badSparse = le.matrix("bs", 2, 2, 3, {4, 3, 1, 1, 1, 2});  // row 4 of a 3x2
    // A single row is the shape row alone, with no entries: 2.5 rows by 2 columns.
    Bytes fracShape = le.matrix("fs", 2, 1, 3, {2.5, 2, 0});
    // A header that can't be read fails the listing as a whole, while reading still returns what
    // stands before it. A sparse index out of range is seen by the whole read alone, hence 2
    // arrays against 3; a shape that is not whole fails both passes. The byte order is settled per
    // matrix, so a change of order inside a file is accepted.
    struct Later {
        const char *what;
        Bytes bytes;
        std::vector<std::string> list;
        size_t whole, info;
    } later[] = {
        {"then a VAX matrix", cat({good, withWord(good, 0, 2000)}), {"<-1>"}, 1, 1},
        {"then a cut header", cat({good, Bytes(10, 0)}), {"<-1>"}, 1, 1},
        {"sparse index beyond its shape", cat({good, badSparse, good}), {"a", "bs", "a"}, 2, 3},
        {"sparse shape not whole", cat({good, fracShape}), {"a", "fs"}, 1, 1},
        {"big-endian after little-endian",
         cat({good, be.matrix("b", 0, 1, 1, {2})}),
         {"a", "b"},
         2,
         2},
    };
    for (const Later &c : later) {
        SCOPED_TRACE(c.what);
        std::string path = file(c.bytes);
        EXPECT_EQ(names(path), c.list);
        auto all = readAll(path);
        EXPECT_EQ(all.size(), c.whole);
        destroy(all);
        auto info = readAll(path, true);
        EXPECT_EQ(info.size(), c.info);
        destroy(info);
    }
}

TEST_F(MatReadTest, Level4TruncatedAnywhereFailsCleanly)
{
    Mat4 m;
    Bytes full = cat({m.matrix("a", 0, 2, 2, {1, 2, 3, 4}), m.matrix("t", 51, 1, 2, {'h', 'i'}),
                      m.matrix("s", 2, 2, 3, {1, 2, 1, 2, 5, 0})});
    // The matrices take 54, 24 and 70 bytes, and each length from 0 to 147 is tried. The last one
    // is cut in all of them, so at most two arrays can come back.
    for (size_t len = 0; len < full.size(); ++len) {
        SCOPED_TRACE(len);
        std::string path = file(Bytes(full.begin(), full.begin() + static_cast<long>(len)));
        // The names are not compared, since they depend on the cut; the call still has to survive
        // and close the file without an error.
        names(path);
        auto all = readAll(path);
        EXPECT_LE(all.size(), 2u);
        destroy(all);
        auto info = readAll(path, true);
        EXPECT_LE(info.size(), 2u);
        destroy(info);
        std::remove(path.c_str());
        // Dropping the entry frees the name for the next round, so one file is used over and over
        // instead of one per length.
        files_.pop_back();
    }
}

// ---- malformed files ---------------------------------------------------------

TEST_F(MatReadTest, MalformedElementsFail)
{
    Mat5 m;
    // The usual start of a 1x1 double named "v". The cases using it differ in their data element
    // alone.
    auto withHead = [&](const Bytes &rest) {
        return cat({m.flags(6), m.dims({1, 1}), m.name("v"), rest});
    };
    Bytes one = m.el(miDOUBLE, m.vals<double>({1}));
    // A 1x1 cell with no element for its content.
    Bytes nested = m.matrix({m.flags(1), m.dims({1, 1}), m.name("deep")});
    // more cells, each holding the next, than the reader follows
    const int tooDeep = mat::limits::kMaxDepth + 1;
    Bytes deep = m.doubles("", {1, 1}, {1});
    // Built from the inside out, so the last round makes the outermost cell. That one alone gets a
    // name, as it is the variable that the listing shows.
    for (int i = 0; i < tooDeep; ++i)
        deep = m.matrix({m.flags(1), m.dims({1, 1}), m.name(i == tooDeep - 1 ? "deep" : ""), deep});
    Bytes shallow = m.doubles("", {1, 1}, {1});
    // A plain chain of 40 cells that must still be read, so the depth check can't pass by refusing
    // all nesting.
    for (int i = 0; i < 40; ++i)
        shallow = m.matrix({m.flags(1), m.dims({1, 1}), m.name(i == 39 ? "ok" : ""), shallow});
    // The tag claims almost 4 GiB, while 16 bytes follow. The count has to be compared with what
    // is left in the file before anything is allocated or skipped.
    Bytes hugeClaim = cat({m.u32(miMATRIX), m.u32(0xFFFFFFF0u), m.flags(6)});
    // an inner element claiming ~4 GiB from a stream of a few dozen bytes
    Bytes bomb =
        compressed(m, cat({m.u32(miMATRIX), m.u32(0xFFFFFF00u), m.flags(6), m.dims({1, 1})}));
    // a whole, valid element followed by more inflated bytes
    Bytes zless = compressed(m, cat({m.doubles("less", {1, 1}, {1}), Bytes(16, 0)}));
    // The first size is 2147483648, one more than INT32_MAX, in the word where the valid object
    // above has 2.
    Bytes hugeMeta =
        m.matrix({m.flags(13), m.dims({1, 6}), m.name(""),
                  m.el(miUINT32, m.vals<uint32_t>({0xDD000000, 2, 0x80000000u, 1, 1, 1}))});
    // whole-file tables: {what, element bytes, listed names, whole read returns}
    struct Case {
        // The listed names tell where an error is noticed. Damage in the tag, the flags or a
        // negative size leaves the variable without a usable header and fails the listing with
        // "<-1>". Damage further in, such as a sparse row 2 in a matrix of 2 rows or column starts
        // falling from 1 to 0, leaves the name readable and fails the whole read alone.
        const char *what;
        Bytes element;
        std::vector<std::string> list;
        size_t whole;
    } cases[] = {
        {"count past the end", hugeClaim, {"<-1>"}, 0},
        {"top-level type 9", m.el(miDOUBLE, m.vals<double>({1})), {"<-1>"}, 0},
        {"a cut tag", Bytes{14, 0, 0, 0}, {"<-1>"}, 0},
        {"data count wrong",
         m.matrix({withHead(m.el(miDOUBLE, m.vals<double>({1, 2})))}),
         {"v"},
         0},
        {"data type char", m.matrix({withHead(m.el(miUTF8, {1}))}), {"v"}, 0},
        {"flags too short",
         m.matrix({m.el(miUINT32, m.vals<uint32_t>({6})), m.dims({1, 1}), m.name("v"), one}),
         {"<-1>"},
         0},
        {"negative size", m.matrix({m.flags(6), m.dims({-1, 1}), m.name("v"), one}), {"<-1>"}, 0},
        {"sizes overflow",
         m.matrix({m.flags(6), m.dims({0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}), m.name("v"), one}),
         {"v"},
         0},
        {"cell larger than its bytes", nested, {"deep"}, 0},
        {"nesting without end", deep, {"deep"}, 0},
        {"nesting within the cap", shallow, {"ok"}, 1},
        {"field width zero",
         m.matrix({m.flags(2), m.dims({1, 1}), m.name("v"), m.small(miINT32, m.vals<int32_t>({0})),
                   m.el(miINT8, {'a', 0})}),
         {"v"},
         0},
        {"sparse row out of range",
         m.matrix({m.flags(5), m.dims({2, 1}), m.name("v"), m.el(miINT32, m.vals<int32_t>({2})),
                   m.el(miINT32, m.vals<int32_t>({0, 1})), m.el(miDOUBLE, m.vals<double>({1}))}),
         {"v"},
         0},
        {"sparse columns falling",
         m.matrix({m.flags(5), m.dims({2, 2}), m.name("v"), m.el(miINT32, m.vals<int32_t>({0})),
                   m.el(miINT32, m.vals<int32_t>({0, 1, 0})), m.el(miDOUBLE, m.vals<double>({1}))}),
         {"v"},
         0},
        {"opaque size beyond 32 bits",
         m.matrix({m.flags(17), m.name("v"), m.name("MCOS"), m.name("c"), hugeMeta}),
         {"v"},
         0},
        {"compressed garbage", cat({m.u32(miCOMPRESSED), m.u32(8), Bytes(8, 0x55)}), {"<-1>"}, 0},
        {"compressed claim beyond any ratio", bomb, {"<-1>"}, 0},
        {"stream inflates to more than claimed", zless, {"less"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The element is alone in its file, so the number of arrays read is 0 or 1 and speaks for
        // this element.
        std::string path = file(cat({m.header(), c.element}));
        EXPECT_EQ(names(path), c.list);
        auto all = readAll(path);
        EXPECT_EQ(all.size(), c.whole);
        destroy(all);
    }
}

TEST_F(MatReadTest, TruncatedAnywhereFailsCleanly)
{
    Mat5 m;
    // One name in a field of 4 bytes, matching the width given in the struct below.
    Bytes fieldNames = {'f', 0, 0, 0};
    Bytes body = cat({
        m.doubles("a", {1, 2}, {1, 2}),
        m.matrix({m.flags(2), m.dims({1, 1}), m.name("s"), m.small(miINT32, m.vals<int32_t>({4})),
                  m.el(miINT8, fieldNames), m.doubles("", {1, 1}, {3})}),
    });
    Bytes full = cat({m.header(), body, compressed(m, m.doubles("z", {1, 1}, {9}))});
    // Starts after the header, because a file shorter than its 128 bytes is refused by matOpen.
    // The full length is left out, so "z" is cut in each round.
    for (size_t len = 128; len < full.size(); ++len) {
        SCOPED_TRACE(len);
        std::string path = file(Bytes(full.begin(), full.begin() + static_cast<long>(len)));
        std::vector<std::string> listed = names(path);
        auto all = readAll(path);
        // every variable returned is complete; the cut one and those after it are not
        EXPECT_LE(all.size(), 2u);
        // "z" must not be returned even when just its checksum is cut off: its count then reaches
        // past the end of the file, unlike a stream whose count was shortened with it.
        for (auto &p : all)
            EXPECT_TRUE(p.first == "a" || p.first == "s");
        destroy(all);
        auto info = readAll(path, true);
        // One more than in the whole read: the header-only pass needs just the start of the
        // stream, so it may accept a "z" whose values are cut.
        EXPECT_LE(info.size(), 3u);
        destroy(info);
        std::remove(path.c_str());
        files_.pop_back();
    }
}

}  // namespace

// MATLAB 7 writes a blank text field as a char of its size whose data
// element holds no bytes: read as blanks of that size, as scipy reads it, in
// every data type; more characters than the element has bytes are refused.
TEST_F(MatReadTest, CharWithoutDataBytesIsBlanks)
{
    Mat5 m;
    // The data element is a bare tag with the count 0, so the characters have to be made from the
    // sizes alone.
    auto blank = [&](const char *name, std::initializer_list<int> dims, uint32_t type) {
        return m.matrix({m.flags(4), m.dims(dims), m.name(name), m.el(type, {})});
    };
    std::string path = file(cat({m.header(), blank("one", {1, 1}, miUTF8),
                                 blank("wide", {1, 3}, miUINT16), blank("sq", {2, 2}, miUTF16),
                                 blank("huge", {1, 100000}, miUTF8), m.doubles("x", {1, 1}, {3})}));
    auto all = readAll(path);
    // "huge" is missing: it claims 100000 characters from an element of a few dozen bytes. Without
    // that bound a tiny file could ask for any amount of memory. The failed read does not keep "x"
    // from being read.
    ASSERT_EQ(all.size(), 4u);
    const struct {
        const char *name;
        size_t rows, cols;
    } expected[] = {{"one", 1, 1}, {"wide", 1, 3}, {"sq", 2, 2}, {"x", 1, 1}};
    // The loop bound comes from all and the index goes into expected as well; the assertion on 4
    // arrays above keeps both in range.
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].first, expected[i].name);
        EXPECT_EQ(mxGetM(all[i].second), expected[i].rows);
        EXPECT_EQ(mxGetN(all[i].second), expected[i].cols);
    }
    // The first three are the blank texts, and "x" is a double. They must hold real blanks, as
    // zero characters would read back as an empty string.
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(mxIsChar(all[i].second));
        const mxChar *chars = mxGetChars(all[i].second);
        for (size_t k = 0; k < mxGetNumberOfElements(all[i].second); ++k)
            EXPECT_EQ(chars[k], mxChar(' '));
    }
    destroy(all);
}
