// libmat's element-by-element struct writer (matPutStructBegin, Element,
// End) against matPutVariable of the whole array: in "w" the same bytes, in
// "wz" elements that inflate to those bytes, in "w7.3" an array that our
// reader gives back as the whole one (compared through its "w" bytes); the
// target written in place (a FIFO) through a scratch file; calls out of
// order; matLevel5Bytes against the bytes written; and the rule that a later
// variable of a name replaces the earlier one. The peers' view of these files
// is in mat_write_readers.py and mat_write_v73_readers.py.
#include <gtest/gtest.h>

#include <mat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "test_files.h"
#include "test_system.h"

namespace fs = std::filesystem;

namespace {

// The top-level elements after the header as plain miMATRIX elements (an
// miCOMPRESSED one inflated, its stream complete and checked).
std::vector<std::string> elements(const std::string &s)
{
    std::vector<std::string> out;
    size_t at = 128;
    while (at + 8 <= s.size()) {
        uint32_t type = testWord(s, at), count = testWord(s, at + 4);
        if (count > s.size() - at - 8) {
            ADD_FAILURE() << "element at " << at << " runs past the end";
            break;
        }
        if (type == 14) {
            out.push_back(s.substr(at, 8 + count));
        } else {
            EXPECT_EQ(type, 15u);
            std::string plain;
            z_stream zs{};
            EXPECT_EQ(inflateInit(&zs), Z_OK);
            zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(s.data() + at + 8));
            zs.avail_in = count;
            int rc = Z_OK;
            char buffer[65536];
            while (rc == Z_OK) {
                zs.next_out = reinterpret_cast<Bytef *>(buffer);
                zs.avail_out = sizeof buffer;
                rc = inflate(&zs, Z_NO_FLUSH);
                plain.append(buffer, sizeof buffer - zs.avail_out);
            }
            EXPECT_EQ(rc, Z_STREAM_END) << "at " << at;  // the Adler-32 check included
            EXPECT_EQ(zs.avail_in, 0u) << "at " << at;
            inflateEnd(&zs);
            out.push_back(plain);
        }
        at += 8 + count;
    }
    EXPECT_EQ(at, s.size());
    return out;
}

mxArray *chars(const char *text)
{
    return mxCreateString(text);
}

// n values of bytes that deflate cannot shorten.
mxArray *noise(mwSize n, uint64_t seed)
{
    mxArray *a = mxCreateNumericMatrix(n, 1, mxUINT8_CLASS, mxREAL);
    unsigned char *p = static_cast<unsigned char *>(mxGetData(a));
    for (mwSize i = 0; i < n; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        p[i] = static_cast<unsigned char>(seed >> 56);
    }
    return a;
}

// The values of one element: a new array per field, or nullptr (an empty field).
using Element = std::function<mxArray *(mwIndex element, int field)>;

struct Case {
    const char *what;
    std::vector<const char *> fields;
    mwIndex count;
    Element value;
};

mxArray *nested(mwIndex k)
{
    const char *inner[] = {"a", "b"};
    mxArray *s = mxCreateStructMatrix(1, 2, 2, inner);
    mxSetFieldByNumber(s, 0, 0, mxCreateDoubleScalar(double(k)));
    mxSetFieldByNumber(s, 1, 1, chars("inner"));
    mxArray *c = mxCreateCellMatrix(1, 3);
    mxSetCell(c, 0, s);
    mxSetCell(c, 2, mxCreateLogicalScalar(k % 2 == 0));
    return c;
}

mxArray *sparseOf(mwIndex k)
{
    mxArray *a = mxCreateSparse(5, 3, 2, mxCOMPLEX);
    mxGetIr(a)[0] = k % 5;
    mxGetIr(a)[1] = 4;
    mwIndex *jc = mxGetJc(a);
    jc[0] = 0, jc[1] = 1, jc[2] = 1, jc[3] = 2;
    mxGetPr(a)[0] = 1.5, mxGetPr(a)[1] = -2;
    mxGetPi(a)[0] = 0.25, mxGetPi(a)[1] = 8;
    return a;
}

const Case kCases[] = {
    {"no element", {"a", "b"}, 0, [](mwIndex, int) { return mxCreateDoubleScalar(1); }},
    {"no field", {}, 7, [](mwIndex, int) { return nullptr; }},
    {"frame records",
     {"startv", "frameLen", "type", "data", "endv"},
     300,
     [](mwIndex k, int f) -> mxArray * {
         if (f != 3)
             return mxCreateDoubleScalar(double(k * 5 + mwIndex(f)));
         mxArray *a = mxCreateNumericMatrix(k % 40, 1, mxINT16_CLASS, mxREAL);
         for (mwIndex i = 0; i < k % 40; ++i)
             static_cast<int16_t *>(mxGetData(a))[i] = int16_t(i * k);
         return a;
     }},
    {"every kind of value",
     {"number", "complex", "text", "empty", "nested", "sparse", "wide_and_long_field_name_z"},
     25,
     [](mwIndex k, int f) -> mxArray * {
         switch (f) {
         case 0: return mxCreateNumericMatrix(2, k % 3, mxUINT32_CLASS, mxREAL);
         case 1: {
             mxArray *a = mxCreateDoubleMatrix(1, 1, mxCOMPLEX);
             mxGetPi(a)[0] = double(k);
             return a;
         }
         case 2: return chars(k % 2 ? "odd" : "an even element's text");
         case 3: return nullptr;
         case 4: return nested(k);
         case 5: return sparseOf(k);
         default: return mxCreateDoubleMatrix(0, 3, mxREAL);
         }
     }},
    // blocks the output gathers uncopied, pieces the compressor cuts across
    // elements, and data it stores rather than deflates
    {"large values",
     {"data", "ramp"},
     12,
     [](mwIndex k, int f) -> mxArray * {
         if (f == 0)
             return noise(300000 + 4099 * k, k + 1);
         mxArray *a = mxCreateDoubleMatrix(20000, 1, mxREAL);
         for (mwIndex i = 0; i < 20000; ++i)
             mxGetPr(a)[i] = double(i % 100);
         return a;
     }},
};

// The whole array of a case.
mxArray *wholeArray(const Case &c)
{
    mxArray *s = mxCreateStructMatrix(c.count, 1, int(c.fields.size()),
                                      const_cast<const char **>(c.fields.data()));
    for (mwIndex k = 0; k < c.count; ++k)
        for (int f = 0; f < int(c.fields.size()); ++f)
            mxSetFieldByNumber(s, k, f, c.value(k, f));
    return s;
}

// The case written piecewise as name, each element's values destroyed as
// soon as the call returns; 0 on success.
int putPiecewise(MATFile *f, const char *name, const Case &c)
{
    int nfields = int(c.fields.size());
    if (matPutStructBegin(f, name, nfields, const_cast<const char **>(c.fields.data())) != 0)
        return 1;
    for (mwIndex k = 0; k < c.count; ++k) {
        std::vector<mxArray *> values(c.fields.size());
        for (int i = 0; i < nfields; ++i)
            values[size_t(i)] = c.value(k, i);
        int rc = matPutStructElement(f, values.data());
        for (mxArray *v : values)
            mxDestroyArray(v);
        if (rc != 0)
            return 2;
    }
    return matPutStructEnd(f) != 0 ? 3 : 0;
}

class MatWritePiecewise : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testTempDir("matsuite");
        ASSERT_NE(dir, "");
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    // The file of the case written whole with matPutVariable, between two
    // small variables.
    std::string writeWhole(const Case &c, const char *mode, const std::string &file) const
    {
        MATFile *f = matOpen(file.c_str(), mode);
        EXPECT_NE(f, nullptr);
        mxArray *before = mxCreateDoubleScalar(1), *after = chars("after");
        mxArray *s = wholeArray(c);
        EXPECT_EQ(matPutVariable(f, "before", before), 0);
        EXPECT_EQ(matPutVariable(f, "records", s), 0);
        EXPECT_EQ(matPutVariable(f, "after", after), 0);
        EXPECT_EQ(matClose(f), 0);
        mxDestroyArray(before);
        mxDestroyArray(after);
        mxDestroyArray(s);
        return testReadFile(file);
    }

    // The case written piecewise into f between the two small variables of
    // writeWhole; f closed.
    static void putPieces(MATFile *f, const Case &c)
    {
        mxArray *before = mxCreateDoubleScalar(1), *after = chars("after");
        EXPECT_EQ(matPutVariable(f, "before", before), 0);
        EXPECT_EQ(putPiecewise(f, "records", c), 0);
        EXPECT_EQ(matPutVariable(f, "after", after), 0);
        EXPECT_EQ(matClose(f), 0);
        mxDestroyArray(before);
        mxDestroyArray(after);
    }

    // The file of the case written piecewise, as writeWhole does.
    std::string writePieces(const Case &c, const char *mode, const std::string &file) const
    {
        MATFile *f = matOpen(file.c_str(), mode);
        EXPECT_NE(f, nullptr);
        putPieces(f, c);
        return testReadFile(file);
    }

    std::string dir;
};

TEST_F(MatWritePiecewise, PlainFileIsTheWholeArraysBytes)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        std::string want = writeWhole(c, "w", path("whole.mat"));
        std::string got = writePieces(c, "w", path("pieces.mat"));
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got.substr(128) == want.substr(128));
    }
}

TEST_F(MatWritePiecewise, CompressedElementsInflateToTheWholeArraysBytes)
{
    for (const char *threads : {"1", "4"}) {
        testSetEnv("LIBMAT_THREADS", threads);
        for (const Case &c : kCases) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + threads);
            auto want = elements(writeWhole(c, "w", path("whole.mat")));
            auto got = elements(writePieces(c, "wz", path("pieces.mat")));
            ASSERT_EQ(got.size(), 3u);
            ASSERT_EQ(got[1].size(), want[1].size());
            EXPECT_TRUE(got == want);
        }
    }
    testSetEnv("LIBMAT_THREADS", nullptr);
}

// Every variable of file read back with our reader and written again with
// "w": the bytes of its elements.
std::string throughOurReader(const std::string &file, const std::string &again)
{
    MATFile *in = matOpen(file.c_str(), "r");
    MATFile *out = matOpen(again.c_str(), "w");
    EXPECT_NE(in, nullptr);
    EXPECT_NE(out, nullptr);
    const char *name = nullptr;
    while (mxArray *a = plendrum(in, &name)) {
        EXPECT_EQ(matPutVariable(out, name, a), 0);
        mxDestroyArray(a);
    }
    EXPECT_EQ(matClose(in), 0);
    EXPECT_EQ(matClose(out), 0);
    return testReadFile(again).substr(128);
}

TEST_F(MatWritePiecewise, V73FileReadsAsTheWholeArray)
{
    if (!MATSUITE_TEST_V73)
        GTEST_SKIP() << "this build writes or reads no v7.3 files (no HDF5, or on Windows no "
                        "helper program yet)";
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        writeWhole(c, "w7.3", path("whole.mat"));
        std::string want = throughOurReader(path("whole.mat"), path("again-whole.mat"));
        writePieces(c, "w7.3", path("pieces.mat"));
        std::string got = throughOurReader(path("pieces.mat"), path("again-pieces.mat"));
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
    }
}

// A FIFO cannot take the head again: the variable goes through a scratch
// file, and the reader at the other end gets what a regular file holds.
//
// The FIFO tests wait on nothing that may not come: the reading end is open
// (without waiting) before matOpen, so that the writer's open returns at once
// and a failed matOpen fails the test; it is read to its end in a thread of
// its own only once the writer has the FIFO, and nothing opens the FIFO after
// matClose (an open that would wait for a writer for good).
TEST_F(MatWritePiecewise, FifoGetsTheBytesOfAFile)
{
    if (testNoFifos != nullptr)
        GTEST_SKIP() << testNoFifos;
    for (const char *mode : {"w", "wz"}) {
        SCOPED_TRACE(mode);
        const Case &c = kCases[4];
        auto want = elements(writePieces(c, mode, path("file.mat")));
        std::string fifo = path("pipe");
        ASSERT_TRUE(testMakeFifo(fifo));
        int readEnd = testOpenReaderNow(fifo.c_str());
        ASSERT_GE(readEnd, 0);
        MATFile *f = matOpen(fifo.c_str(), mode);
        ASSERT_NE(f, nullptr);
        std::string got;
        std::thread reader([&] { got = testReadAndClose(readEnd); });
        putPieces(f, c);
        reader.join();
        EXPECT_TRUE(elements(got) == want);
        fs::remove(fifo);
    }
}

// What a FIFO was given cannot be taken back: a repeated name fails there.
TEST_F(MatWritePiecewise, RepeatedNameFailsOnAFifo)
{
    if (testNoFifos != nullptr)
        GTEST_SKIP() << testNoFifos;
    for (const char *mode : {"w", "wz"}) {
        SCOPED_TRACE(mode);
        std::string fifo = path("pipe");
        ASSERT_TRUE(testMakeFifo(fifo));
        int readEnd = testOpenReaderNow(fifo.c_str());
        ASSERT_GE(readEnd, 0);
        MATFile *f = matOpen(fifo.c_str(), mode);
        ASSERT_NE(f, nullptr);
        std::thread reader([&] { testReadAndClose(readEnd); });
        mxArray *one = mxCreateDoubleScalar(1);
        EXPECT_EQ(matPutVariable(f, "a", one), 0);
        EXPECT_EQ(matPutVariable(f, "b", one), 0);
        EXPECT_NE(matPutVariable(f, "a", one), 0);
        EXPECT_NE(matClose(f), 0);
        reader.join();
        mxDestroyArray(one);
        fs::remove(fifo);
    }
}

// A FIFO whose reader goes away before the variable's end, before or after a
// few bytes: the copy from the scratch file fails (no SIGPIPE ends the
// process, no write waits), and so does the file.
TEST_F(MatWritePiecewise, FifoReaderGoingAwayFailsTheVariable)
{
    if (testNoFifos != nullptr)
        GTEST_SKIP() << testNoFifos;
    for (const char *mode : {"w", "wz"}) {
        for (size_t taken : {size_t{0}, size_t{16}}) {
            SCOPED_TRACE(std::string(mode) + ", bytes read " + std::to_string(taken));
            std::string fifo = path("pipe");
            ASSERT_TRUE(testMakeFifo(fifo));
            int readEnd = testOpenReaderNow(fifo.c_str());
            ASSERT_GE(readEnd, 0);
            MATFile *f = matOpen(fifo.c_str(), mode);
            ASSERT_NE(f, nullptr);
            std::thread reader([&] { testReadAndClose(readEnd, taken); });
            if (taken == 0)
                reader.join();                                    // gone before anything is written
            EXPECT_EQ(putPiecewise(f, "records", kCases[4]), 3);  // its end fails
            EXPECT_NE(matClose(f), 0);
            if (reader.joinable())
                reader.join();
            fs::remove(fifo);
        }
    }
}

TEST_F(MatWritePiecewise, CallsOutOfOrderFailTheFile)
{
    const char *fields[] = {"a", "b"};
    const char *twice[] = {"a", "a"};
    const char *bad[] = {"a", "1b"};
    mxArray *one = mxCreateDoubleScalar(1);
    const mxArray *values[] = {one, one};
    const struct {
        const char *what;
        std::function<int(MATFile *)> calls;  // the last call's result
    } cases[] = {
        {"element before begin", [&](MATFile *f) { return matPutStructElement(f, values); }},
        {"end before begin", [&](MATFile *f) { return matPutStructEnd(f); }},
        {"a put while open",
         [&](MATFile *f) {
             matPutStructBegin(f, "s", 2, fields);
             return matPutVariable(f, "x", one);
         }},
        {"a second begin",
         [&](MATFile *f) {
             matPutStructBegin(f, "s", 2, fields);
             return matPutStructBegin(f, "t", 2, fields);
         }},
        {"a field name twice", [&](MATFile *f) { return matPutStructBegin(f, "s", 2, twice); }},
        {"a bad field name", [&](MATFile *f) { return matPutStructBegin(f, "s", 2, bad); }},
        {"a bad name", [&](MATFile *f) { return matPutStructBegin(f, "_s", 2, fields); }},
        {"no values",
         [&](MATFile *f) {
             matPutStructBegin(f, "s", 2, fields);
             return matPutStructElement(f, nullptr);
         }},
        {"a value the form refuses",
         [&](MATFile *f) {
             matPutStructBegin(f, "s", 2, fields);
             mxArray *rowOutOfRange = mxCreateSparse(2, 1, 1, mxREAL);
             mxGetIr(rowOutOfRange)[0] = 5;
             mxGetJc(rowOutOfRange)[1] = 1;
             const mxArray *refused[] = {one, rowOutOfRange};
             int rc = matPutStructElement(f, refused);
             mxDestroyArray(rowOutOfRange);
             return rc;
         }},
    };
    for (const char *mode : {"w", "wz", "w7.3"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(mode) + ": " + c.what);
            std::string file = path("f.mat");
            MATFile *f = matOpen(file.c_str(), mode);
            if (f == nullptr)
                continue;  // no v7.3 in this build
            EXPECT_NE(c.calls(f), 0);
            EXPECT_NE(matClose(f), 0);
            EXPECT_FALSE(fs::exists(file));
        }
        // closed between begin and end
        SCOPED_TRACE(mode);
        MATFile *f = matOpen(path("f.mat").c_str(), mode);
        if (f == nullptr)
            continue;
        EXPECT_EQ(matPutStructBegin(f, "s", 2, fields), 0);
        EXPECT_EQ(matPutStructElement(f, values), 0);
        EXPECT_NE(matClose(f), 0);
        EXPECT_FALSE(fs::exists(path("f.mat")));
    }
    mxDestroyArray(one);
}

// A variable's bytes, measured whole and piece by piece, are those written.
TEST_F(MatWritePiecewise, Level5BytesAreTheBytesWritten)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        mxArray *s = wholeArray(c);
        MATFile *f = matOpen(path("m.mat").c_str(), "w");
        ASSERT_EQ(matPutVariable(f, "records", s), 0);
        ASSERT_EQ(matClose(f), 0);
        uint64_t written = testReadFile(path("m.mat")).size() - 128;
        EXPECT_EQ(matLevel5Bytes("records", s), written);
        mxArray *shell = mxCreateStructMatrix(0, 1, int(c.fields.size()),
                                              const_cast<const char **>(c.fields.data()));
        uint64_t sum = matLevel5Bytes("records", shell);
        for (mwIndex k = 0; k < c.count; ++k)
            for (int i = 0; i < int(c.fields.size()); ++i)
                sum += matLevel5Bytes(nullptr, mxGetFieldByNumber(s, k, i));
        EXPECT_EQ(sum, written);
        mxDestroyArray(shell);
        mxDestroyArray(s);
    }
    // an empty field is an empty double, 56 bytes, a name of up to 4 bytes takes no more
    EXPECT_EQ(matLevel5Bytes(nullptr, nullptr), 56u);
    EXPECT_EQ(matLevel5Bytes("x", nullptr), 0u);
    mxArray *empty = mxCreateDoubleMatrix(0, 0, mxREAL);
    EXPECT_EQ(matLevel5Bytes(nullptr, empty), 56u);
    EXPECT_EQ(matLevel5Bytes("x", empty), 56u);
    EXPECT_EQ(matLevel5Bytes("longer", empty), 64u);
    EXPECT_EQ(matLevel5Bytes("1x", empty), 0u);
    mxDestroyArray(empty);
    // beyond a tag's count: measured all the same (an array of over 4 GiB,
    // which a 32-bit host cannot describe)
    if (sizeof(mwSize) >= 8) {
        mxArray *big = mxCreateNumericMatrix(0, 0, mxDOUBLE_CLASS, mxREAL);
        mwSize dims[2] = {mwSize{1} << 20, mwSize{1} << 10};
        ASSERT_EQ(mxSetDimensions(big, dims, 2), 0);
        EXPECT_EQ(matLevel5Bytes("big", big), 56u + (uint64_t{8} << 30));
        mxDestroyArray(big);
    }
}

// A later variable of a name replaces the earlier: in Level 5 the earlier
// one's bytes are gone, the others keep their order.
TEST_F(MatWritePiecewise, LaterVariableOfANameReplacesTheEarlier)
{
    const Case &c = kCases[2];
    for (const char *mode : {"w", "wz"}) {
        SCOPED_TRACE(mode);
        mxArray *one = mxCreateDoubleScalar(1), *two = mxCreateDoubleScalar(2);
        mxArray *text = chars("kept");
        MATFile *f = matOpen(path("twice.mat").c_str(), mode);
        ASSERT_EQ(matPutVariable(f, "a", one), 0);
        ASSERT_EQ(putPiecewise(f, "records", c), 0);
        ASSERT_EQ(matPutVariable(f, "b", text), 0);
        ASSERT_EQ(putPiecewise(f, "large", kCases[4]), 0);  // moved in several blocks
        ASSERT_EQ(matPutVariable(f, "a", two), 0);
        ASSERT_EQ(putPiecewise(f, "records", kCases[1]), 0);
        ASSERT_EQ(matPutVariable(f, "c", one), 0);
        ASSERT_EQ(matClose(f), 0);
        f = matOpen(path("once.mat").c_str(), "w");
        ASSERT_EQ(matPutVariable(f, "b", text), 0);
        ASSERT_EQ(putPiecewise(f, "large", kCases[4]), 0);
        ASSERT_EQ(matPutVariable(f, "a", two), 0);
        ASSERT_EQ(putPiecewise(f, "records", kCases[1]), 0);
        ASSERT_EQ(matPutVariable(f, "c", one), 0);
        ASSERT_EQ(matClose(f), 0);
        EXPECT_TRUE(elements(testReadFile(path("twice.mat"))) ==
                    elements(testReadFile(path("once.mat"))));
        mxDestroyArray(one);
        mxDestroyArray(two);
        mxDestroyArray(text);
    }
}

}  // namespace
