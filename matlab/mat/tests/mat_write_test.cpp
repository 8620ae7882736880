// libmat's writer: the bytes it lays out, variable names, the refusal of
// variables too large for the format, and the atomic replace of the target
// (earlier file kept on any failure, no temporary file left, links followed,
// FIFOs and devices written in place), in mode "w" and in the compressed mode
// "wz" (whose elements zlib inflates to the plain ones, the same whatever the
// thread count). What the written files hold is checked by independent
// readers in mat_write_readers.py.
#include <gtest/gtest.h>

#include <mat.h>

#include <algorithm>
#include <cerrno>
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
#include <zlib.h>

#include "test_files.h"
#include "test_system.h"

namespace fs = std::filesystem;

namespace {

const char *const kModes[] = {"w", "wz"};

// The top-level elements after the header, each as the plain element: an
// miMATRIX as it is (its byte count a multiple of 8), an miCOMPRESSED one
// inflated by zlib (its byte count exact, no padding after it, a complete zlib
// stream with its Adler-32 check). compressed tells which kind every element
// must be; a malformed file gives a failure and what was found until then.
std::vector<std::string> elements(const std::string &s, bool compressed)
{
    std::vector<std::string> out;
    size_t at = 128;
    while (at < s.size()) {
        EXPECT_LE(at + 8, s.size());
        if (at + 8 > s.size())
            break;
        uint32_t type = testWord(s, at), n = testWord(s, at + 4);
        EXPECT_EQ(type, compressed ? 15u : 14u) << "at " << at;
        EXPECT_LE(n, s.size() - at - 8) << "at " << at;
        if (n > s.size() - at - 8)
            break;
        if (type == 14) {
            EXPECT_EQ(n % 8, 0u);
            out.push_back(s.substr(at, 8 + n));
        } else {
            uint32_t inner = 0;
            z_stream zs{};
            std::string plain(16, '\0');
            EXPECT_EQ(inflateInit(&zs), Z_OK);
            zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(s.data() + at + 8));
            zs.avail_in = n;
            zs.next_out = reinterpret_cast<Bytef *>(plain.data());
            zs.avail_out = 8;
            int rc = inflate(&zs, Z_SYNC_FLUSH);
            std::memcpy(&inner, plain.data() + 4, 4);
            plain.resize(8 + size_t{inner} + 1);  // one byte more: the stream must end here
            zs.next_out = reinterpret_cast<Bytef *>(plain.data() + 8);
            zs.avail_out = inner + 1;
            if (rc == Z_OK)
                rc = inflate(&zs, Z_FINISH);
            EXPECT_EQ(rc, Z_STREAM_END) << "at " << at;  // the Adler-32 check included
            EXPECT_EQ(zs.avail_in, 0u) << "at " << at;
            EXPECT_EQ(zs.avail_out, 1u) << "at " << at;
            inflateEnd(&zs);
            plain.resize(8 + inner);
            out.push_back(plain);
        }
        at += 8 + n;
    }
    return out;
}

// n doubles of bytes that do not compress (a fixed pseudo-random sequence).
mxArray *noiseMatrix(mwSize n, uint64_t seed = 1)
{
    mxArray *a = mxCreateDoubleMatrix(n, 1, mxREAL);
    uint64_t x = seed;
    unsigned char *p = static_cast<unsigned char *>(mxGetData(a));
    for (mwSize i = 0; i < 8 * n; i += 8) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        uint64_t v = x ^ (x >> 29);
        std::memcpy(p + i, &v, 8);
    }
    return a;
}

class MatWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testTempDir("matsuite");
        ASSERT_NE(dir, "");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Empties the directory (between the modes of one test).
    void fresh() const
    {
        fs::remove_all(dir);
        fs::create_directory(dir);
    }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    std::vector<std::string> entries(const std::string &d = "") const
    {
        std::vector<std::string> names;
        for (auto &e : fs::directory_iterator(d.empty() ? dir : d))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Writes one variable into file with the fixture's mode; 0 only when both
    // the put and the close succeed.
    int writeOne(const std::string &file, const char *name, mxArray *a, bool global = false) const
    {
        MATFile *f = matOpen(file.c_str(), mode);
        if (f == nullptr)
            return -1;
        int put = global ? matPutVariableAsGlobal(f, name, a) : matPutVariable(f, name, a);
        int close = matClose(f);
        mxDestroyArray(a);
        return put != 0 ? 1 : close != 0 ? 2 : 0;
    }

    std::string dir;
    const char *mode = "w";
};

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
    const mwIndex ir[] = {0, 2, 1, 3}, jc[] = {0, 2, 3, 4};
    std::memcpy(mxGetIr(a), ir, sizeof ir);
    std::memcpy(mxGetJc(a), jc, sizeof jc);
    return a;
}

TEST_F(MatWrite, HeaderAndSmallName)
{
    ASSERT_EQ(writeOne(path("h.mat"), "x", mxCreateDoubleScalar(2.5)), 0);
    std::string s = testReadFile(path("h.mat"));
    ASSERT_EQ(s.size(), 128u + 64u);
    EXPECT_EQ(s.compare(0, 19, "MATLAB 5.0 MAT-file"), 0);
    for (size_t i = 0; i < 116; ++i)
        EXPECT_TRUE(s[i] >= 0x20 && s[i] < 0x7f) << "text byte " << i;
    EXPECT_EQ(s.substr(116, 8), std::string(8, ' '));
    EXPECT_EQ(s.substr(124, 4), std::string("\x00\x01IM", 4));
    EXPECT_EQ(testWord(s, 128), 14u);  // miMATRIX
    EXPECT_EQ(testWord(s, 132), 56u);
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
        uint64_t size;
        uint32_t flags;
    };
    const mwSize d234[] = {2, 3, 4};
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
        std::string s = testReadFile(file);
        EXPECT_EQ(s.size(), 128 + c.size);
        EXPECT_EQ(testWord(s, 132), c.size - 8);
        EXPECT_EQ(testWord(s, 136), 6u);  // flags subelement: miUINT32, 8 bytes
        EXPECT_EQ(testWord(s, 144), c.flags);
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
    std::string s = testReadFile(path("g.mat"));
    std::vector<uint32_t> flags;
    size_t at = 128;
    while (at + 8 <= s.size()) {
        EXPECT_EQ(testWord(s, at), 14u);
        EXPECT_EQ(testWord(s, at + 4) % 8, 0u);
        flags.push_back(testWord(s, at + 16));
        at += 8 + testWord(s, at + 4);
    }
    EXPECT_EQ(at, s.size());
    EXPECT_EQ(flags, (std::vector<uint32_t>{0x06, 0x0404, 0x02}));
}

// Large blocks are written from the caller's arrays without a copy: each array
// may go (and its memory be taken again) as soon as its put returns.
TEST_F(MatWrite, ArraysMayGoRightAfterTheirPut)
{
    for (const char *m : kModes) {
        SCOPED_TRACE(m);
        const size_t sizes[] = {1, 511, 512, 4096, 100000, 700000, 1200000};  // doubles
        MATFile *f = matOpen(path("go.mat").c_str(), m);
        ASSERT_NE(f, nullptr);
        for (size_t k = 0; k < std::size(sizes); k++) {
            mxArray *cell = mxCreateCellMatrix(1, 2);
            mxArray *a = mxCreateDoubleMatrix(sizes[k], 1, mxREAL);
            for (size_t i = 0; i < sizes[k]; i++)
                mxGetPr(a)[i] = (double)(k * 1000000 + i);
            mxSetCell(cell, 0, a);
            mxSetCell(cell, 1, mxCreateString("after"));
            char name[8];
            snprintf(name, sizeof name, "v%zu", k);
            ASSERT_EQ(matPutVariable(f, name, cell), 0);
            mxDestroyArray(cell);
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
}

TEST_F(MatWrite, VariableNames)
{
    for (const char *m : kModes) {
        SCOPED_TRACE(m);
        mode = m;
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
            MATFile *f = matOpen(file.c_str(), mode);
            ASSERT_NE(f, nullptr);
            mxArray *a = mxCreateDoubleScalar(1);
            EXPECT_EQ(matPutVariable(f, c.name.c_str(), a) == 0, c.ok);
            EXPECT_EQ(matClose(f) == 0, c.ok);
            mxDestroyArray(a);
            EXPECT_EQ(fs::exists(file), c.ok);
            fs::remove(file);
            EXPECT_TRUE(entries().empty());
        }
    }
}

TEST_F(MatWrite, NullArguments)
{
    MATFile *f = matOpen(path("z.mat").c_str(), "w");
    ASSERT_NE(f, nullptr);
    mxArray *a = mxCreateDoubleScalar(1);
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
    for (const char *m : kModes) {
        SCOPED_TRACE(m);
        mode = m;
        fresh();
        std::string file = path("keep.mat");
        ASSERT_EQ(writeOne(file, "old", mxCreateDoubleScalar(7)), 0);
        const std::string before = testReadFile(file);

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
                int r = a == nullptr ? -1 : matPutVariable(f, "wide", a);
                mxDestroyArray(a);
                return r;
            },
        };
        // The arrays of gigabytes cannot be made in a 32-bit process.
        const bool gigabytes[] = {false, true, true, true, false};
        int k = 0;
        for (const auto &fail : failures) {
            SCOPED_TRACE(k);
            if (gigabytes[k++] && sizeof(void *) < 8) {
                std::printf("(failure %d passed over: its arrays of gigabytes do not fit in a "
                            "32-bit process)\n",
                            k - 1);
                continue;
            }
            MATFile *f = matOpen(file.c_str(), mode);
            ASSERT_NE(f, nullptr);
            mxArray *good = mxCreateDoubleScalar(1);
            EXPECT_EQ(matPutVariable(f, "first", good), 0);
            EXPECT_GT(fail(f), 0);
            EXPECT_NE(matPutVariable(f, "later", good), 0);  // the file stays failed
            EXPECT_NE(matClose(f), 0);
            mxDestroyArray(good);
            EXPECT_EQ(testReadFile(file), before);
            EXPECT_EQ(entries(), std::vector<std::string>{"keep.mat"});
        }
    }
}

// Content the format or its readers cannot take is refused.
TEST_F(MatWrite, RefusedContent)
{
    for (const char *m : kModes) {
        SCOPED_TRACE(m);
        mode = m;
        fresh();
        const std::function<mxArray *()> cases[] = {
            [] {
                mxArray *a = sparse4x3();
                mxGetIr(a)[1] = 4;
                return a;
            },  // row out of range
            [] {
                mxArray *a = sparse4x3();
                mxGetIr(a)[1] = 0;
                return a;
            },  // repeated row
            [] {
                mxArray *a = sparse4x3();
                mxGetJc(a)[3] = 5;
                return a;
            },  // beyond nzmax
            [] {
                mxArray *a = sparse4x3();
                mxGetJc(a)[1] = 3;
                mxGetJc(a)[2] = 2;
                return a;
            },
            [] {
                mxArray *a = mxCreateDoubleMatrix(1, 4, mxREAL);
                mxSetData(a, nullptr);
                return a;
            },
            [] {
                // nested deeper than the writer follows
                mxArray *top = mxCreateCellMatrix(1, 1), *at = top;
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
            EXPECT_EQ(writeOne(path("r.mat"), "r", make()), 1);
            EXPECT_TRUE(entries().empty());
        }
        mxArray *top = mxCreateCellMatrix(1, 1), *at = top;
        for (int i = 0; i < 100; ++i) {
            mxArray *next = mxCreateCellMatrix(1, 1);
            mxSetCell(at, 0, next);
            at = next;
        }
        EXPECT_EQ(writeOne(path("r.mat"), "r", top), 0);
    }
}

TEST_F(MatWrite, UnwritablePlaces)
{
    for (const char *m : kModes) {
        SCOPED_TRACE(m);
        mode = m;
        fresh();
        fs::create_directory(path("sub"));
        std::ofstream(path("plain")) << "x";
        std::vector<std::string> places = {path("missing/x.mat"), path("plain/x.mat"), path("sub"),
                                           "/proc/matsuite-cannot-be-created.mat"};
        for (const auto &p : places) {
            SCOPED_TRACE(p);
            EXPECT_EQ(matOpen(p.c_str(), mode), nullptr);
        }
        EXPECT_EQ(matOpen("", mode), nullptr);
        EXPECT_EQ(matOpen(path("x.mat").c_str(), "a"), nullptr);
        // (a Windows folder has no write bit; root writes anywhere)
        if (!testOnWindows && !testIsRoot()) {
            fs::permissions(path("sub"), fs::perms::owner_read | fs::perms::owner_exec);
            EXPECT_EQ(matOpen(path("sub/x.mat").c_str(), mode), nullptr);
            fs::permissions(path("sub"), fs::perms::owner_all);
        }
        if (!testIsRoot()) {  // a read-only file (on Windows: its attribute)
            std::ofstream(path("ro.mat")) << "x";
            fs::permissions(path("ro.mat"), fs::perms::owner_read);
            EXPECT_EQ(matOpen(path("ro.mat").c_str(), mode), nullptr);
            EXPECT_EQ(testReadFile(path("ro.mat")), "x");
            fs::permissions(path("ro.mat"),
                            fs::perms::owner_all);  // Windows removes no read-only file
        }
        std::vector<std::string> left = {"plain", "sub"};
        if (!testIsRoot())
            left = {"plain", "ro.mat", "sub"};
        EXPECT_EQ(entries(), left);
        EXPECT_TRUE(entries(path("sub")).empty());
    }
}

TEST_F(MatWrite, Permissions)
{
    if (testOnWindows)
        GTEST_SKIP() << "Windows files have no POSIX permission bits (umask, chmod)";
    for (const char *m : kModes) {
        SCOPED_TRACE(m);
        mode = m;
        fresh();
        mode_t old = umask(027);
        ASSERT_EQ(writeOne(path("new.mat"), "a", mxCreateDoubleScalar(1)), 0);
        EXPECT_EQ(fs::status(path("new.mat")).permissions(), static_cast<fs::perms>(0640));
        umask(077);
        ASSERT_EQ(writeOne(path("new2.mat"), "a", mxCreateDoubleScalar(1)), 0);
        EXPECT_EQ(fs::status(path("new2.mat")).permissions(), static_cast<fs::perms>(0600));
        umask(old);
        // An existing file's permission bits carry over to its replacement.
        chmod(path("new.mat").c_str(), 0604);
        ASSERT_EQ(writeOne(path("new.mat"), "b", mxCreateDoubleScalar(2)), 0);
        EXPECT_EQ(fs::status(path("new.mat")).permissions(), static_cast<fs::perms>(0604));
        EXPECT_EQ(entries(), (std::vector<std::string>{"new.mat", "new2.mat"}));
    }
}

TEST_F(MatWrite, SymbolicLinksAreFollowed)
{
    if (testOnWindows)
        GTEST_SKIP() << "symbolic links need a privilege on Windows";
    for (const char *m : kModes) {
        SCOPED_TRACE(m);
        mode = m;
        fresh();
        fs::create_directory(path("data"));
        ASSERT_EQ(writeOne(path("data/real.mat"), "old", mxCreateDoubleScalar(1)), 0);
        const std::string before = testReadFile(path("data/real.mat"));
        fs::create_symlink("data/real.mat", path("link.mat"));    // relative
        fs::create_symlink(path("link.mat"), path("chain.mat"));  // absolute, to a link
        fs::create_symlink("data/absent.mat", path("dangling.mat"));

        ASSERT_EQ(writeOne(path("chain.mat"), "newer", mxCreateString("value")), 0);
        EXPECT_TRUE(fs::is_symlink(path("chain.mat")));
        EXPECT_TRUE(fs::is_symlink(path("link.mat")));
        EXPECT_EQ(fs::read_symlink(path("link.mat")), "data/real.mat");
        EXPECT_NE(testReadFile(path("data/real.mat")), before);
        EXPECT_EQ(testReadFile(path("chain.mat")), testReadFile(path("data/real.mat")));

        ASSERT_EQ(writeOne(path("dangling.mat"), "x", mxCreateDoubleScalar(3)), 0);
        EXPECT_TRUE(fs::is_symlink(path("dangling.mat")));
        EXPECT_TRUE(fs::is_regular_file(path("data/absent.mat")));
        EXPECT_EQ(entries(),
                  (std::vector<std::string>{"chain.mat", "dangling.mat", "data", "link.mat"}));
        EXPECT_EQ(entries(path("data")), (std::vector<std::string>{"absent.mat", "real.mat"}));

        // A failed write through a link leaves the file it points to.
        const std::string now = testReadFile(path("data/real.mat"));
        EXPECT_EQ(writeOne(path("link.mat"), "1bad", mxCreateDoubleScalar(1)), 1);
        EXPECT_EQ(testReadFile(path("data/real.mat")), now);
        EXPECT_EQ(entries(path("data")), (std::vector<std::string>{"absent.mat", "real.mat"}));

        // Links as folders on the way, and ".." after one, which leads to the
        // parent of the folder the link leads to (not of the link's own).
        fs::create_directory(path("data/sub"));
        fs::create_directory_symlink("data", path("folder"));
        fs::create_directory_symlink("data/sub", path("deep"));
        fs::create_symlink("deep/../real.mat", path("through.mat"));
        double value = 10;
        for (const char *name :
             {"folder/real.mat", "deep/../real.mat", "through.mat", "folder/./sub/../real.mat"}) {
            SCOPED_TRACE(name);
            const std::string earlier = testReadFile(path("data/real.mat"));
            ASSERT_EQ(writeOne(path(name), "v", mxCreateDoubleScalar(++value)), 0);
            EXPECT_NE(testReadFile(path("data/real.mat")), earlier);
        }
        // A name ending in a slash asks for a folder.
        for (const char *name : {"data/real.mat/", "link.mat/"}) {
            SCOPED_TRACE(name);
            errno = 0;
            EXPECT_EQ(matOpen(path(name).c_str(), mode), nullptr);
            EXPECT_EQ(errno, ENOTDIR);
        }
        EXPECT_EQ(entries(), (std::vector<std::string>{"chain.mat", "dangling.mat", "data", "deep",
                                                       "folder", "link.mat", "through.mat"}));
        EXPECT_EQ(entries(path("data")),
                  (std::vector<std::string>{"absent.mat", "real.mat", "sub"}));
        EXPECT_TRUE(entries(path("data/sub")).empty());
    }
}

TEST_F(MatWrite, FailedRenameRemovesTemporaryFile)
{
    for (const char *m : kModes) {
        SCOPED_TRACE(m);
        mode = m;
        fresh();
        // The target turns into a non-empty directory before the close: the
        // rename fails, and the temporary file goes.
        MATFile *f = matOpen(path("x.mat").c_str(), mode);
        ASSERT_NE(f, nullptr);
        mxArray *a = mxCreateDoubleScalar(1);
        EXPECT_EQ(matPutVariable(f, "a", a), 0);
        mxDestroyArray(a);
        fs::create_directory(path("x.mat"));
        std::ofstream(path("x.mat/inside")) << "x";
        EXPECT_NE(matClose(f), 0);
        EXPECT_EQ(entries(), std::vector<std::string>{"x.mat"});
        EXPECT_EQ(entries(path("x.mat")), std::vector<std::string>{"inside"});
    }
}

TEST_F(MatWrite, FifoIsWrittenInPlace)
{
    if (testNoFifos != nullptr)
        GTEST_SKIP() << testNoFifos;
    for (const char *m : kModes) {
        SCOPED_TRACE(m);
        mode = m;
        fresh();
        std::string fifo = path("pipe");
        ASSERT_TRUE(testMakeFifo(fifo));
        std::string got;
        std::thread reader([&] { got = testReadFile(fifo); });
        int rc = writeOne(fifo, "x", mxCreateDoubleScalar(2.5));
        reader.join();
        EXPECT_EQ(rc, 0);
        auto els = elements(got, mode == std::string("wz"));
        ASSERT_EQ(els.size(), 1u);
        EXPECT_EQ(els[0].size(), 64u);
        EXPECT_EQ(got.compare(0, 19, "MATLAB 5.0 MAT-file"), 0);
        EXPECT_TRUE(testIsFifo(fifo));
        EXPECT_EQ(entries(), std::vector<std::string>{"pipe"});
    }
}

TEST_F(MatWrite, PipeBehindProcLinkIsWrittenInPlace)
{
    if (testOnWindows)
        GTEST_SKIP() << "Windows has no /proc/self/fd links";
    for (const char *m : kModes) {
        SCOPED_TRACE(m);
        mode = m;
        // /dev/stdout and /proc/self/fd/N are links whose text names no file: the
        // pipe they lead to is written in place.
        int fds[2];
        ASSERT_EQ(testPipe(fds), 0);
        std::string got;
        std::thread reader([&] {
            char buf[4096];
            ssize_t n;
            while ((n = read(fds[0], buf, sizeof buf)) > 0)
                got.append(buf, static_cast<size_t>(n));
        });
        int rc =
            writeOne("/proc/self/fd/" + std::to_string(fds[1]), "x", mxCreateDoubleScalar(2.5));
        close(fds[1]);
        reader.join();
        close(fds[0]);
        EXPECT_EQ(rc, 0);
        auto els = elements(got, mode == std::string("wz"));
        ASSERT_EQ(els.size(), 1u);
        EXPECT_EQ(els[0].size(), 64u);
        EXPECT_EQ(got.compare(0, 19, "MATLAB 5.0 MAT-file"), 0);
    }
}

TEST_F(MatWrite, FifoReaderGoingAwayIsAFailedWrite)
{
    if (testNoFifos != nullptr)
        GTEST_SKIP() << testNoFifos;
    for (const char *m : kModes) {
        SCOPED_TRACE(m);
        mode = m;
        fresh();
        // The reader leaves after a few bytes: the write fails (no SIGPIPE ends
        // the process) and the put reports it.
        std::string fifo = path("pipe");
        ASSERT_TRUE(testMakeFifo(fifo));
        std::thread reader([&] {
            int fd = open(fifo.c_str(), O_RDONLY);
            char head[16];
            EXPECT_EQ(read(fd, head, sizeof head), static_cast<ssize_t>(sizeof head));
            close(fd);
        });
        EXPECT_EQ(writeOne(fifo, "x", noiseMatrix(1 << 20)), 1);
        reader.join();
    }
}

TEST_F(MatWrite, DeviceFullReportsFailure)
{
    if (testOnWindows)
        GTEST_SKIP() << "Windows has no always-full device (/dev/full)";
    for (const char *m : kModes) {
        SCOPED_TRACE(m);
        mode = m;
        // Small data stays buffered until matClose, which then reports the error.
        EXPECT_EQ(writeOne("/dev/full", "x", mxCreateDoubleScalar(1)), 2);
        // A large block is written at once, and the put itself fails (compressed,
        // the put writes the whole element).
        EXPECT_EQ(writeOne("/dev/full", "x", noiseMatrix(1 << 20)), 1);
    }
}

TEST_F(MatWrite, WriteErrorKeepsEarlierFile)
{
    if (testOnWindows)
        GTEST_SKIP() << "Windows has no limit on the size of a process's files (RLIMIT_FSIZE)";
    for (const char *m : kModes) {
        SCOPED_TRACE(m);
        mode = m;
        fresh();
        std::string file = path("limit.mat");
        ASSERT_EQ(writeOne(file, "old", mxCreateDoubleScalar(1)), 0);
        const std::string before = testReadFile(file);
        ASSERT_TRUE(testLimitFileSize(1 << 16));
        int big = writeOne(file, "big", noiseMatrix(1 << 17));
        // Variables of 3 KiB that do not compress: each stays buffered, and
        // the close finds the error.
        int buffered = 0;
        MATFile *f = matOpen(file.c_str(), mode);
        for (int k = 0; f != nullptr && k < 40; ++k) {
            char name[8];
            std::snprintf(name, sizeof name, "v%d", k);
            mxArray *a = noiseMatrix(384, uint64_t(k) + 2);
            buffered |= matPutVariable(f, name, a);
            mxDestroyArray(a);
        }
        int closed = f == nullptr ? -1 : matClose(f);
        buffered = f == nullptr ? -1 : buffered != 0 ? 1 : closed != 0 ? 2 : 0;
        testUnlimitFileSize();
        EXPECT_EQ(big, 1);
        EXPECT_EQ(buffered, 2);
        EXPECT_EQ(testReadFile(file), before);
        EXPECT_EQ(entries(), std::vector<std::string>{"limit.mat"});
    }
}

// Variables for the compressed form: small ones (compressed before they are
// written), large ones streamed behind a tag counted last, data that does not
// compress (stored), data that does, and the two within one piece.
std::vector<std::pair<std::string, mxArray *>> compressedCases()
{
    std::vector<std::pair<std::string, mxArray *>> v;
    v.emplace_back("x", mxCreateDoubleScalar(2.5));
    v.emplace_back("empty", mxCreateDoubleMatrix(0, 0, mxREAL));
    v.emplace_back("text", mxCreateString("compressed text"));
    v.emplace_back("sp", sparse4x3());
    mxArray *cell = mxCreateCellMatrix(1, 3);
    mxSetCell(cell, 0, scalarStruct(4));
    mxSetCell(cell, 2, mxCreateString("after"));
    v.emplace_back("cell", cell);
    v.emplace_back("noise", noiseMatrix(400000));              // 3.2 MB, stored
    mxArray *ramp = mxCreateDoubleMatrix(2500000, 1, mxREAL);  // 20 MB, deflated
    for (mwSize i = 0; i < 2500000; ++i)
        mxGetPr(ramp)[i] = double(i % 1000);
    v.emplace_back("ramp", ramp);
    // noise, then bytes that repeat although every value is as frequent
    mxArray *mixed = mxCreateNumericMatrix(3 << 20, 1, mxUINT8_CLASS, mxREAL);
    mxArray *n = noiseMatrix(1 << 17);
    std::memcpy(mxGetData(mixed), mxGetData(n), 1 << 20);
    mxDestroyArray(n);
    for (size_t i = 1 << 20; i < (3 << 20); ++i)
        static_cast<uint8_t *>(mxGetData(mixed))[i] = static_cast<uint8_t>(i % 253);
    v.emplace_back("mixed", mixed);
    // framemat's shape: records of scalars and a 16 KiB payload that does not compress
    mxArray *frames = scalarStruct(700);
    for (mwSize i = 0; i < 700; ++i) {
        mxDestroyArray(mxGetFieldByNumber(frames, i, 3));
        mxSetFieldByNumber(frames, i, 3, noiseMatrix(2048, i + 7));
    }
    v.emplace_back("frames", frames);
    return v;
}

std::string writeCases(const std::string &file, const char *mode)
{
    MATFile *f = matOpen(file.c_str(), mode);
    EXPECT_NE(f, nullptr);
    if (f == nullptr)
        return "";
    auto cases = compressedCases();
    bool global = false;
    for (auto &[name, a] : cases) {
        int put = global ? matPutVariableAsGlobal(f, name.c_str(), a)
                         : matPutVariable(f, name.c_str(), a);
        EXPECT_EQ(put, 0) << name;
        mxDestroyArray(a);
        global = !global;
    }
    EXPECT_EQ(matClose(f), 0);
    return testReadFile(file);
}

TEST_F(MatWrite, CompressedElementsInflateToThePlainOnes)
{
    std::string plain = writeCases(path("plain.mat"), "w");
    std::string packed = writeCases(path("packed.mat"), "wz");
    EXPECT_EQ(packed.substr(0, 19), "MATLAB 5.0 MAT-file");
    EXPECT_EQ(packed.substr(124, 4), std::string("\x00\x01IM", 4));
    auto want = elements(plain, false);
    auto got = elements(packed, true);
    ASSERT_EQ(want.size(), 9u);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k].size(), want[k].size());
        EXPECT_TRUE(got[k] == want[k]);
    }
    // compressed where it pays, and stored data costs a few bytes in 64 KiB
    EXPECT_LT(packed.size(), plain.size() * 3 / 5);
    EXPECT_GT(packed.size(), size_t{3200000 + 1048576 + 700 * 16384});
}

TEST_F(MatWrite, CompressedStreamIsTheSameForEveryThreadCount)
{
    const char *saved = std::getenv("LIBMAT_THREADS");
    std::string keep = saved ? saved : "";
    std::string first;
    for (const char *threads : {"1", "2", "3", "8", "64"}) {
        SCOPED_TRACE(threads);
        testSetEnv("LIBMAT_THREADS", threads);
        std::string s = writeCases(path("t.mat"), "wz").substr(128);
        if (first.empty())
            first = s;
        else
            EXPECT_TRUE(s == first);
    }
    testSetEnv("LIBMAT_THREADS", saved ? keep.c_str() : nullptr);
}

// A pipe cannot take the byte count after the data: the compressed element is
// kept until it is complete.
TEST_F(MatWrite, CompressedLargeVariableThroughFifo)
{
    if (testNoFifos != nullptr)
        GTEST_SKIP() << testNoFifos;
    std::string fifo = path("pipe");
    ASSERT_TRUE(testMakeFifo(fifo));
    std::string got;
    std::thread reader([&] { got = testReadFile(fifo); });
    mode = "wz";
    mxArray *a = mxCreateDoubleMatrix(3000000, 1, mxREAL);
    for (mwSize i = 0; i < 3000000; ++i)
        mxGetPr(a)[i] = double(i % 777);
    std::string want = std::string(static_cast<char *>(mxGetData(a)), 24000000);
    int rc = writeOne(fifo, "big", a);
    reader.join();
    EXPECT_EQ(rc, 0);
    auto els = elements(got, true);
    ASSERT_EQ(els.size(), 1u);
    ASSERT_EQ(els[0].size(), 56u + 24000000u);
    EXPECT_TRUE(els[0].substr(56) == want);
}

// Data is stored only when deflate would gain nothing: evenly spread bytes
// that repeat, or that are not evenly spread, are deflated.
TEST_F(MatWrite, CompressedSizeFollowsTheData)
{
    constexpr size_t n = 4 << 20;
    uint64_t x = 99;
    auto next = [&x] {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint8_t>(x >> 56);
    };
    const struct {
        const char *what;
        std::function<uint8_t(size_t)> byte;
        double lo, hi;  // the compressed element's size against n
    } cases[] = {
        {"random", [&](size_t) { return next(); }, 1.0, 1.001},
        {"ramp", [](size_t i) { return static_cast<uint8_t>(i); }, 0, 0.01},
        {"16 random KiB again and again",
         [&](size_t i) {
             if (i % 16384 == 0)
                 x = 99;
             return next();
         },
         0, 0.05},
        {"random low bytes, zero high bytes", [&](size_t i) { return i % 2 ? uint8_t{0} : next(); },
         0, 0.7},
    };
    mode = "wz";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mxArray *a = mxCreateNumericMatrix(n, 1, mxUINT8_CLASS, mxREAL);
        uint8_t *p = static_cast<uint8_t *>(mxGetData(a));
        for (size_t i = 0; i < n; ++i)
            p[i] = c.byte(i);
        ASSERT_EQ(writeOne(path("s.mat"), "a", a), 0);
        std::string s = testReadFile(path("s.mat"));
        ASSERT_EQ(elements(s, true).size(), 1u);
        double ratio = double(s.size() - 128 - 8) / double(n);
        EXPECT_GE(ratio, c.lo);
        EXPECT_LE(ratio, c.hi);
    }
}

}  // namespace
