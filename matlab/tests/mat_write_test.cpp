// libmat's writer: the bytes it lays out, variable names, the refusal of
// variables too large for the format, and the atomic replace of the target
// (earlier file kept on any failure, no temporary file left, links followed,
// FIFOs and devices written in place). What the written files hold is checked
// by independent readers in mat_write_readers.py.
#include <gtest/gtest.h>

#include <mat.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a size or
// content mismatch in the caller. On a FIFO the read goes on until the last writer closes, which
// the FIFO test relies on.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies four bytes in the host's byte order, with no swapping; the "IM" mark checked in
// HeaderAndSmallName is the little-endian one, so the expected numbers hold on a little-endian
// host.
uint32_t word(const std::string &s, size_t at)
{
    uint32_t v = 0;
    // An offset past the end yields 0 instead of reading outside the string, so a truncated file
    // fails the comparison that follows.
    if (at + 4 <= s.size())
        std::memcpy(&v, s.data() + at, 4);
    return v;
}

// Gives each test an empty directory of its own. The tests compare the whole directory listing
// with the names they expect, so a stray temporary file fails them without its name having to be
// known.
class MatWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so the template must be a writable
        // string; the same string then holds the directory's real name.
        std::string tmpl = (fs::temp_directory_path() / "matsuite-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    // Directory order is unspecified, hence the sort: callers compare against lists written in
    // alphabetical order. An empty d means the test's own directory.
    std::vector<std::string> entries(const std::string &d = "") const
    {
        std::vector<std::string> names;
        for (auto &e : fs::directory_iterator(d.empty() ? dir : d))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Writes one variable into file; 0 only when both the put and the close succeed.
    static int writeOne(const std::string &file, const char *name, mxArray *a, bool global = false)
    {
        MATFile *f = matOpen(file.c_str(), "w");
        if (f == nullptr)
            return -1;
        // The array is destroyed only after matClose, so callers can pass a freshly made one and
        // forget it.
        int put = global ? matPutVariableAsGlobal(f, name, a) : matPutVariable(f, name, a);
        int close = matClose(f);
        mxDestroyArray(a);
        // A failed put gives 1 even when the close fails too; 2 means the put succeeded and only
        // the close failed. Tests use the difference to tell at which of the two steps an error
        // came out.
        return put != 0 ? 1 : close != 0 ? 2 : 0;
    }

    std::string dir;
};

// Each field of each element holds its own scalar, whose value is the field's index 0 to 4. The
// struct owns them, so destroying it frees them all.
mxArray *scalarStruct(mwSize n)
{
    const char *names[] = {"startv", "frameLen", "type", "data", "endv"};
    mxArray *s = mxCreateStructMatrix(1, n, 5, names);
    for (mwSize i = 0; i < n; ++i)
        for (int f = 0; f < 5; ++f)
            mxSetFieldByNumber(s, i, f, mxCreateDoubleScalar(f));
    return s;
}

mxArray *sparse4x3()
{
    mxArray *a = mxCreateSparse(4, 3, 4, mxREAL);
    // Column k owns the entries jc[k] to jc[k+1]-1 of ir: column 0 has rows 0 and 2, column 1 has
    // row 1, column 2 has row 3. The last jc value, 4, is the entry count and equals nzmax, so the
    // array is full. RefusedContent breaks these rules one at a time.
    const mwIndex ir[] = {0, 2, 1, 3}, jc[] = {0, 2, 3, 4};
    std::memcpy(mxGetIr(a), ir, sizeof ir);
    std::memcpy(mxGetJc(a), jc, sizeof jc);
    return a;
}

TEST_F(MatWrite, HeaderAndSmallName)
{
    ASSERT_EQ(writeOne(path("h.mat"), "x", mxCreateDoubleScalar(2.5)), 0);
    std::string s = slurp(path("h.mat"));
    // The 128-byte file header, then one element: tag 8, flags 16, dimensions 16, name 8, data 8 +
    // 8, which makes 64.
    ASSERT_EQ(s.size(), 128u + 64u);
    EXPECT_EQ(s.compare(0, 19, "MATLAB 5.0 MAT-file"), 0);
    for (size_t i = 0; i < 116; ++i)
        EXPECT_TRUE(s[i] >= 0x20 && s[i] < 0x7f) << "text byte " << i;
    EXPECT_EQ(s.substr(116, 8), std::string(8, ' '));
    // The length is given because the literal begins with a NUL, which would otherwise end it at
    // once. The bytes are version 0x0100 and the byte-order mark, both in little-endian order.
    EXPECT_EQ(s.substr(124, 4), std::string("\x00\x01IM", 4));
    EXPECT_EQ(word(s, 128), 14u);  // miMATRIX
    // The byte count in a tag leaves out the tag itself: 64 - 8 = 56.
    EXPECT_EQ(word(s, 132), 56u);
    // The name starts at 128 + 8 + 16 + 16 = 168. In the small form, type 1 and length 1 share the
    // first four bytes and the character sits in the next four, so no separate 8-byte tag is
    // needed.
    EXPECT_EQ(s.substr(168, 8),
              std::string("\x01\x00\x01\x00x\x00\x00\x00", 8));  // small-form name
}

// Whole element sizes (tag included) and array-flags words of each class.
TEST_F(MatWrite, ElementLayout)
{
    struct Case {
        const char *what;
        const char *name;
        std::function<mxArray *()> make;
        // Includes the 8-byte tag but not the 128-byte file header.
        uint64_t size;
        // The low byte is the class; in the next byte 0x02 marks logical, 0x04 global and 0x08
        // complex. So 0x0806 is a complex double and 0x0209 a logical stored in the uint8 class.
        uint32_t flags;
    };
    // Three int32 dimensions take 12 bytes, padded to 16, plus a tag: 24. With tag 8, flags 16,
    // name 8 and data 8 + 24 * 8 = 200, the element comes to 256.
    const mwSize d234[] = {2, 3, 4};
    // Tag, flags, two dimensions and a short name take 48 bytes; the rest is data, padded to 8. A
    // five-byte name no longer fits the small form and takes 16 instead of 8. Three logical bytes
    // still get a full tag: 48 + 8 + 8 = 64. An empty cell costs 56 as a nameless empty array. The
    // full sparse matrix adds rows 24, column starts 24 and values 40 to reach 136; the empty
    // sparse logical writes no entry although nzmax is 1.
    const Case cases[] = {
        {"scalar", "x", [] { return mxCreateDoubleScalar(1); }, 64, 0x06},
        {"5-byte name", "abcde", [] { return mxCreateDoubleScalar(1); }, 72, 0x06},
        {"3-d dims padded", "x",
         [&] { return mxCreateNumericArray(3, d234, mxDOUBLE_CLASS, mxREAL); }, 256, 0x06},
        {"complex", "x", [] { return mxCreateDoubleMatrix(1, 1, mxCOMPLEX); }, 80, 0x0806},
        {"logical", "x", [] { return mxCreateLogicalMatrix(1, 3); }, 64, 0x0209},
        {"int16", "x", [] { return mxCreateNumericMatrix(1, 5, mxINT16_CLASS, mxREAL); }, 72, 0x0a},
        {"char utf-16", "x", [] { return mxCreateString("hello"); }, 72, 0x04},
        {"empty char", "x", [] { return mxCreateString(""); }, 56, 0x04},
        {"struct 1x3 of 5 scalars", "s", [] { return scalarStruct(3); }, 224 + 320 * 3, 0x02},
        {"struct no fields", "s", [] { return mxCreateStructMatrix(1, 1, 0, nullptr); }, 64, 0x02},
        {"cell of empties", "c", [] { return mxCreateCellMatrix(1, 2); }, 48 + 2 * 56, 0x01},
        {"sparse", "p", sparse4x3, 136, 0x05},
        {"sparse logical", "p", [] { return mxCreateSparseLogicalMatrix(2, 2, 1); },
         48 + 8 + 24 + 8, 0x0205},
        {"object", "o",
         [] {
             // After the 48-byte head come the class name (8 + 6 padded to 8), the field name
             // length (8), one field name in a 32-byte slot with its tag (40) and the unset field,
             // written as an empty array (56).
             const char *f[] = {"x"};
             mxArray *o = mxCreateStructMatrix(1, 1, 1, f);
             mxSetClassName(o, "widget");
             return o;
         },
         48 + 16 + 8 + 40 + 56, 0x03},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = path("layout.mat");
        ASSERT_EQ(writeOne(file, c.name, c.make()), 0);
        std::string s = slurp(file);
        EXPECT_EQ(s.size(), 128 + c.size);
        // Word 132 is the byte count of the outer tag, 136 the type of the flags subelement, and
        // 144 the flags themselves, after that subelement's own 8-byte tag.
        EXPECT_EQ(word(s, 132), c.size - 8);
        EXPECT_EQ(word(s, 136), 6u);  // flags subelement: miUINT32, 8 bytes
        EXPECT_EQ(word(s, 144), c.flags);
    }
}

TEST_F(MatWrite, GlobalFlagAndSeveralVariables)
{
    MATFile *f = matOpen(path("g.mat").c_str(), "w");
    ASSERT_NE(f, nullptr);
    mxArray *a = mxCreateDoubleScalar(1), *b = mxCreateString("text"), *c = scalarStruct(2);
    EXPECT_EQ(matPutVariable(f, "a", a), 0);
    EXPECT_EQ(matPutVariableAsGlobal(f, "glob", b), 0);
    EXPECT_EQ(matPutVariable(f, "c", c), 0);
    EXPECT_EQ(matClose(f), 0);
    for (mxArray *x : {a, b, c})
        mxDestroyArray(x);
    // Walk the top-level elements: each an miMATRIX, 8-aligned, covering the file.
    std::string s = slurp(path("g.mat"));
    std::vector<uint32_t> flags;
    size_t at = 128;
    // Each step skips a tag and its counted bytes. A count that is too large carries the position
    // past the end and one that is too small leaves it on the wrong word, so the checks in the
    // loop and the final comparison with the file size catch both.
    while (at + 8 <= s.size()) {
        EXPECT_EQ(word(s, at), 14u);
        EXPECT_EQ(word(s, at + 4) % 8, 0u);
        flags.push_back(word(s, at + 16));
        at += 8 + word(s, at + 4);
    }
    EXPECT_EQ(at, s.size());
    // In order of the puts: a plain double, a char (0x04) with the global bit 0x0400, and a
    // struct.
    EXPECT_EQ(flags, (std::vector<uint32_t>{0x06, 0x0404, 0x02}));
}

// Large blocks are written from the caller's arrays without a copy: each array
// may go (and its memory be taken again) as soon as its put returns.
TEST_F(MatWrite, ArraysMayGoRightAfterTheirPut)
{
    // In bytes these run from 8 through 4088, 4096 and 32768 to 800000 and 5600000, so both tiny
    // and large blocks pass through the same file.
    const size_t sizes[] = {1, 511, 512, 4096, 100000, 700000};  // doubles
    MATFile *f = matOpen(path("go.mat").c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (size_t k = 0; k < std::size(sizes); k++) {
        mxArray *cell = mxCreateCellMatrix(1, 2);
        mxArray *a = mxCreateDoubleMatrix(sizes[k], 1, mxREAL);
        // Indexes stay below 1000000, so no two arrays share a value: v2 starts at 2000000 and v3
        // at 3000000. A block mixed up with another one is therefore noticed.
        for (size_t i = 0; i < sizes[k]; i++)
            mxGetPr(a)[i] = (double)(k * 1000000 + i);
        mxSetCell(cell, 0, a);
        mxSetCell(cell, 1, mxCreateString("after"));
        char name[8];
        snprintf(name, sizeof name, "v%zu", k);
        ASSERT_EQ(matPutVariable(f, name, cell), 0);
        mxDestroyArray(cell);
        // An array of the same size is likely to get the memory just freed. It is filled with -1,
        // which no expected value equals, so a writer still reading the old block would put wrong
        // numbers in the file.
        mxArray *clobber = mxCreateDoubleMatrix(sizes[k], 1, mxREAL);
        std::fill(mxGetPr(clobber), mxGetPr(clobber) + sizes[k], -1.0);
        mxDestroyArray(clobber);
    }
    ASSERT_EQ(matClose(f), 0);
    MATFile *r = matOpen(path("go.mat").c_str(), "r");
    ASSERT_NE(r, nullptr);
    for (size_t k = 0; k < std::size(sizes); k++) {
        char name[8];
        snprintf(name, sizeof name, "v%zu", k);
        const char *got = nullptr;
        mxArray *cell = plendrum(r, &got);
        ASSERT_NE(cell, nullptr) << name;
        EXPECT_STREQ(got, name);
        const mxArray *a = mxGetCell(cell, 0);
        ASSERT_EQ(mxGetNumberOfElements(a), sizes[k]);
        // Mismatches are counted and checked once, so a bad block gives one failure line and not
        // up to 700000.
        size_t wrong = 0;
        for (size_t i = 0; i < sizes[k]; i++)
            wrong += mxGetPr(a)[i] != (double)(k * 1000000 + i);
        EXPECT_EQ(wrong, 0u) << name;
        char text[8];
        EXPECT_EQ(mxGetString(mxGetCell(cell, 1), text, sizeof text), 0);
        EXPECT_STREQ(text, "after");
        mxDestroyArray(cell);
    }
    matClose(r);
}

TEST_F(MatWrite, VariableNames)
{
    // 63 characters is the longest name accepted and 64 the first refused; the table holds both
    // sides of the limit.
    const std::string max(63, 'a');
    const std::string tooLong(64, 'a');
    const struct {
        std::string name;
        bool ok;
    } cases[] = {
        {"a", true},    {"Z9_", true},    {"x_1_y", true},        {max, true},
        {"", false},    {"1a", false},    {"_a", false},          {"a-b", false},
        {"a b", false}, {tooLong, false}, {"caf\xc3\xa9", false}, {"a.b", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = path("n.mat");
        MATFile *f = matOpen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        mxArray *a = mxCreateDoubleScalar(1);
        // One flag decides three results: a refused name fails the put, then the close, and leaves
        // no file at the target.
        EXPECT_EQ(matPutVariable(f, c.name.c_str(), a) == 0, c.ok);
        EXPECT_EQ(matClose(f) == 0, c.ok);
        mxDestroyArray(a);
        EXPECT_EQ(fs::exists(file), c.ok);
        // Clears the way for the next name, so that the existence check speaks of this round only.
        // Removing a file that was never made is no error.
        fs::remove(file);
        EXPECT_TRUE(entries().empty());
    }
}

TEST_F(MatWrite, NullArguments)
{
    MATFile *f = matOpen(path("z.mat").c_str(), "w");
    ASSERT_NE(f, nullptr);
    mxArray *a = mxCreateDoubleScalar(1);
    // A null array or name is turned away without failing the file, unlike a bad name: the close
    // below still succeeds.
    EXPECT_NE(matPutVariable(f, "a", nullptr), 0);
    EXPECT_NE(matPutVariable(f, nullptr, a), 0);
    EXPECT_NE(matPutVariable(nullptr, "a", a), 0);
    EXPECT_EQ(matClose(f), 0);  // nothing reached the writer
    EXPECT_NE(matClose(nullptr), 0);
    mxDestroyArray(a);
}

// After a failed put the file is failed: matClose reports it, the earlier file
// stays as it was and no temporary file is left.
TEST_F(MatWrite, FailedPutKeepsEarlierFile)
{
    std::string file = path("keep.mat");
    ASSERT_EQ(writeOne(file, "old", mxCreateDoubleScalar(7)), 0);
    const std::string before = slurp(file);

    // Each entry makes one put that must be refused and returns its result. A failed allocation
    // gives -1, which the caller's check for a positive result rejects, so a machine short of
    // memory cannot pass for a refusal.
    const std::function<int(MATFile *)> failures[] = {
        [](MATFile *f) {
            mxArray *a = mxCreateDoubleScalar(1);
            int r = matPutVariable(f, "9bad", a);
            mxDestroyArray(a);
            return r;
        },
        [](MATFile *f) {
            // a data block over the format's 2^32 - 1 byte counts: sized, never written
            mxArray *a =
                mxCreateUninitNumericMatrix((mwSize{1} << 29) + 1, 1, mxDOUBLE_CLASS, mxREAL);
            // (2^29 + 1) * 8 is 2^32 + 8 bytes.
            int r = a == nullptr ? -1 : matPutVariable(f, "huge", a);
            mxDestroyArray(a);
            return r;
        },
        [](MATFile *f) {
            // data that fits, an element that does not (2^32 - 8 bytes of data + head)
            mxArray *a =
                mxCreateUninitNumericMatrix((mwSize{1} << 29) - 1, 1, mxDOUBLE_CLASS, mxREAL);
            int r = a == nullptr ? -1 : matPutVariable(f, "edge", a);
            mxDestroyArray(a);
            return r;
        },
        [](MATFile *f) {
            // two fields of 2 GiB each: the struct's count overflows
            const char *names[] = {"p", "q"};
            // Each field holds 2^28 * 8 = 2^31 bytes and fits by itself; only the sum, 2^32, goes
            // over the 32-bit count.
            mxArray *s = mxCreateStructMatrix(1, 1, 2, names);
            for (int k = 0; k < 2; ++k)
                mxSetFieldByNumber(
                    s, 0, k,
                    mxCreateUninitNumericMatrix(mwSize{1} << 28, 1, mxDOUBLE_CLASS, mxREAL));
            int r = mxGetFieldByNumber(s, 0, 1) == nullptr ? -1 : matPutVariable(f, "pair", s);
            mxDestroyArray(s);
            return r;
        },
        [](MATFile *f) {
            // a dimension beyond int32
            mxArray *a = mxCreateDoubleMatrix(0, mwSize{1} << 31, mxREAL);
            // With zero rows the array needs no data memory, so the dimension 2^31, one above the
            // int32 maximum, is the only thing wrong with it.
            int r = a == nullptr ? -1 : matPutVariable(f, "wide", a);
            mxDestroyArray(a);
            return r;
        },
    };
    int k = 0;
    for (const auto &fail : failures) {
        SCOPED_TRACE(k++);
        MATFile *f = matOpen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        mxArray *good = mxCreateDoubleScalar(1);
        // A good variable goes in first, so the failure strikes a file that already has content to
        // throw away.
        EXPECT_EQ(matPutVariable(f, "first", good), 0);
        EXPECT_GT(fail(f), 0);
        EXPECT_NE(matPutVariable(f, "later", good), 0);  // the file stays failed
        EXPECT_NE(matClose(f), 0);
        mxDestroyArray(good);
        EXPECT_EQ(slurp(file), before);
        // Comparing the whole listing, not just looking for keep.mat, is what catches a leftover
        // temporary file.
        EXPECT_EQ(entries(), std::vector<std::string>{"keep.mat"});
    }
}

// Content the format or its readers cannot take is refused.
TEST_F(MatWrite, RefusedContent)
{
    const std::function<mxArray *()> cases[] = {
        [] {
            mxArray *a = sparse4x3();
            // Rows count from 0, so 3 is the last valid one in a matrix of four rows.
            mxGetIr(a)[1] = 4;
            return a;
        },  // row out of range
        [] {
            mxArray *a = sparse4x3();
            // Column 0 then lists row 0 twice; rows within a column must increase strictly.
            mxGetIr(a)[1] = 0;
            return a;
        },  // repeated row
        [] {
            mxArray *a = sparse4x3();
            // The last column would end at entry 5 while only 4 are allocated.
            mxGetJc(a)[3] = 5;
            return a;
        },  // beyond nzmax
        [] {
            mxArray *a = sparse4x3();
            // The column starts become 0, 3, 2, 4: column 1 would end before it begins.
            mxGetJc(a)[1] = 3;
            mxGetJc(a)[2] = 2;
            return a;
        },
        [] {
            mxArray *a = mxCreateDoubleMatrix(1, 4, mxREAL);
            // The dimensions still promise four values, but there is no data to take them from.
            mxSetData(a, nullptr);
            return a;
        },
        [] {
            // nested deeper than the writer follows
            mxArray *top = mxCreateCellMatrix(1, 1), *at = top;
            // Makes 601 nested cells counting the outermost. Each cell owns the next, so
            // destroying the top frees the chain.
            for (int i = 0; i < 600; ++i) {
                mxArray *next = mxCreateCellMatrix(1, 1);
                mxSetCell(at, 0, next);
                at = next;
            }
            return top;
        },
    };
    int k = 0;
    for (const auto &make : cases) {
        SCOPED_TRACE(k++);
        // The result must be exactly 1: the file opened and the put itself refused the content.
        EXPECT_EQ(writeOne(path("r.mat"), "r", make()), 1);
        EXPECT_TRUE(entries().empty());
    }
    // The counterpart of the deep case: 101 levels must still be written, so the writer's limit
    // has to lie above that.
    mxArray *top = mxCreateCellMatrix(1, 1), *at = top;
    for (int i = 0; i < 100; ++i) {
        mxArray *next = mxCreateCellMatrix(1, 1);
        mxSetCell(at, 0, next);
        at = next;
    }
    EXPECT_EQ(writeOne(path("r.mat"), "r", top), 0);
}

TEST_F(MatWrite, UnwritablePlaces)
{
    fs::create_directory(path("sub"));
    std::ofstream(path("plain")) << "x";
    // A missing folder, a regular file used as a folder, a directory as the target and a folder
    // where nothing can be created. All must fail at matOpen, before a caller does work that could
    // not be saved.
    std::vector<std::string> places = {path("missing/x.mat"), path("plain/x.mat"), path("sub"),
                                       "/proc/matsuite-cannot-be-created.mat"};
    for (const auto &p : places) {
        SCOPED_TRACE(p);
        EXPECT_EQ(matOpen(p.c_str(), "w"), nullptr);
    }
    EXPECT_EQ(matOpen("", "w"), nullptr);
    EXPECT_EQ(matOpen(path("x.mat").c_str(), "a"), nullptr);
    if (geteuid() != 0) {  // root writes anywhere
        // Without write permission on the folder no new entry can be made in it. The rights are
        // given back right after the check so that later steps can use the folder again.
        fs::permissions(path("sub"), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(matOpen(path("sub/x.mat").c_str(), "w"), nullptr);
        fs::permissions(path("sub"), fs::perms::owner_all);
        std::ofstream(path("ro.mat")) << "x";
        fs::permissions(path("ro.mat"), fs::perms::owner_read);
        // Replacing a file by rename needs rights on its folder only, so a read-only target is
        // refused only if the writer looks at the file's own permissions.
        EXPECT_EQ(matOpen(path("ro.mat").c_str(), "w"), nullptr);
        EXPECT_EQ(slurp(path("ro.mat")), "x");
    }
    std::vector<std::string> left = {"plain", "sub"};
    if (geteuid() != 0)
        left = {"plain", "ro.mat", "sub"};
    EXPECT_EQ(entries(), left);
    EXPECT_TRUE(entries(path("sub")).empty());
}

TEST_F(MatWrite, Permissions)
{
    mode_t old = umask(027);
    ASSERT_EQ(writeOne(path("new.mat"), "a", mxCreateDoubleScalar(1)), 0);
    // A new file gets 0666 less the umask: 0666 without 027 is 0640, and without 077 it is 0600.
    EXPECT_EQ(fs::status(path("new.mat")).permissions(), static_cast<fs::perms>(0640));
    umask(077);
    ASSERT_EQ(writeOne(path("new2.mat"), "a", mxCreateDoubleScalar(1)), 0);
    EXPECT_EQ(fs::status(path("new2.mat")).permissions(), static_cast<fs::perms>(0600));
    umask(old);
    // An existing file's permission bits carry over to its replacement.
    chmod(path("new.mat").c_str(), 0604);
    ASSERT_EQ(writeOne(path("new.mat"), "b", mxCreateDoubleScalar(2)), 0);
    // 0604 differs from both modes seen above, so it can only come from the file being replaced.
    EXPECT_EQ(fs::status(path("new.mat")).permissions(), static_cast<fs::perms>(0604));
    EXPECT_EQ(entries(), (std::vector<std::string>{"new.mat", "new2.mat"}));
}

TEST_F(MatWrite, SymbolicLinksAreFollowed)
{
    fs::create_directory(path("data"));
    ASSERT_EQ(writeOne(path("data/real.mat"), "old", mxCreateDoubleScalar(1)), 0);
    const std::string before = slurp(path("data/real.mat"));
    // A relative link text counts from the folder of the link, not from the working directory of
    // the process.
    fs::create_symlink("data/real.mat", path("link.mat"));    // relative
    fs::create_symlink(path("link.mat"), path("chain.mat"));  // absolute, to a link
    fs::create_symlink("data/absent.mat", path("dangling.mat"));

    // Two links are followed here, chain.mat to link.mat to data/real.mat. Renaming onto the given
    // path would instead turn the link into a plain file, which the checks below rule out.
    ASSERT_EQ(writeOne(path("chain.mat"), "newer", mxCreateString("value")), 0);
    EXPECT_TRUE(fs::is_symlink(path("chain.mat")));
    EXPECT_TRUE(fs::is_symlink(path("link.mat")));
    EXPECT_EQ(fs::read_symlink(path("link.mat")), "data/real.mat");
    EXPECT_NE(slurp(path("data/real.mat")), before);
    EXPECT_EQ(slurp(path("chain.mat")), slurp(path("data/real.mat")));

    // The link's target does not exist yet; the write creates it and keeps the link.
    ASSERT_EQ(writeOne(path("dangling.mat"), "x", mxCreateDoubleScalar(3)), 0);
    EXPECT_TRUE(fs::is_symlink(path("dangling.mat")));
    EXPECT_TRUE(fs::is_regular_file(path("data/absent.mat")));
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"chain.mat", "dangling.mat", "data", "link.mat"}));
    EXPECT_EQ(entries(path("data")), (std::vector<std::string>{"absent.mat", "real.mat"}));

    // A failed write through a link leaves the file it points to.
    const std::string now = slurp(path("data/real.mat"));
    EXPECT_EQ(writeOne(path("link.mat"), "1bad", mxCreateDoubleScalar(1)), 1);
    EXPECT_EQ(slurp(path("data/real.mat")), now);
    EXPECT_EQ(entries(path("data")), (std::vector<std::string>{"absent.mat", "real.mat"}));
}

TEST_F(MatWrite, FailedRenameRemovesTemporaryFile)
{
    // The target turns into a non-empty directory before the close: the
    // rename fails, and the temporary file goes.
    MATFile *f = matOpen(path("x.mat").c_str(), "w");
    ASSERT_NE(f, nullptr);
    mxArray *a = mxCreateDoubleScalar(1);
    EXPECT_EQ(matPutVariable(f, "a", a), 0);
    mxDestroyArray(a);
    // Made after matOpen, which would refuse a directory as its target, so the trouble first
    // appears at the close.
    fs::create_directory(path("x.mat"));
    std::ofstream(path("x.mat/inside")) << "x";
    EXPECT_NE(matClose(f), 0);
    EXPECT_EQ(entries(), std::vector<std::string>{"x.mat"});
    EXPECT_EQ(entries(path("x.mat")), std::vector<std::string>{"inside"});
}

TEST_F(MatWrite, FifoIsWrittenInPlace)
{
    std::string fifo = path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    // Opening a FIFO for writing waits for a reader, so the reading must run in another thread.
    // The result is looked at only after the join.
    std::thread reader([&] { got = slurp(fifo); });
    int rc = writeOne(fifo, "x", mxCreateDoubleScalar(2.5));
    reader.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got.size(), 192u);
    EXPECT_EQ(got.compare(0, 19, "MATLAB 5.0 MAT-file"), 0);
    struct stat st;
    // The pipe must still be a FIFO: a rename over it would have left a regular file under its
    // name.
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(entries(), std::vector<std::string>{"pipe"});
}

TEST_F(MatWrite, PipeBehindProcLinkIsWrittenInPlace)
{
    // /dev/stdout and /proc/self/fd/N are links whose text names no file: the
    // pipe they lead to is written in place.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
    });
    int rc = writeOne("/proc/self/fd/" + std::to_string(fds[1]), "x", mxCreateDoubleScalar(2.5));
    // The reader sees the end of the data only when every write end is closed, this one included.
    // Joining first would wait forever.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got.size(), 192u);
    EXPECT_EQ(got.compare(0, 19, "MATLAB 5.0 MAT-file"), 0);
}

TEST_F(MatWrite, FifoReaderGoingAwayIsAFailedWrite)
{
    // The reader leaves after a few bytes: the write fails (no SIGPIPE ends
    // the process) and the put reports it.
    std::string fifo = path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY);
        char head[16];
        EXPECT_EQ(read(fd, head, sizeof head), static_cast<ssize_t>(sizeof head));
        close(fd);
    });
    // 2^20 doubles are 8 MiB, far more than a pipe normally buffers, so the writer is still busy
    // when the reader closes after 16 bytes.
    EXPECT_EQ(writeOne(fifo, "x", mxCreateDoubleMatrix(1, 1 << 20, mxREAL)), 1);
    reader.join();
}

TEST_F(MatWrite, DeviceFullReportsFailure)
{
    // Small data stays buffered until matClose, which then reports the error.
    EXPECT_EQ(writeOne("/dev/full", "x", mxCreateDoubleScalar(1)), 2);
    // A large block is written at once, and the put itself fails.
    EXPECT_EQ(writeOne("/dev/full", "x", mxCreateDoubleMatrix(1, 1 << 20, mxREAL)), 1);
}

TEST_F(MatWrite, WriteErrorKeepsEarlierFile)
{
    std::string file = path("limit.mat");
    ASSERT_EQ(writeOne(file, "old", mxCreateDoubleScalar(1)), 0);
    const std::string before = slurp(file);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets the write return an error for libmat to report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, to 65536 bytes, so the saved value can be put back without
    // privileges.
    small.rlim_cur = 1 << 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // 2^17 doubles are 1 MiB, well over the limit, and go out during the put.
    int big = writeOne(file, "big", mxCreateDoubleMatrix(1, 1 << 17, mxREAL));
    // 3000 empty cells of 56 bytes make about 168000 bytes, also over the limit, but the error is
    // expected only at the close.
    int buffered = writeOne(file, "mid", mxCreateCellMatrix(1, 3000));  // small elements, buffered
    // The limit and the signal handler are restored before the checks, so that reports of a failed
    // check are not held back by them; the two results wait in variables until then.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(big, 1);
    EXPECT_EQ(buffered, 2);
    EXPECT_EQ(slurp(file), before);
    EXPECT_EQ(entries(), std::vector<std::string>{"limit.mat"});
}

}  // namespace
