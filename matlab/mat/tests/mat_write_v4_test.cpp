// libmat's Level 4 writer (matOpen "w4"): the bytes of each kind of matrix
// against bytes built here from the format's rules, what it refuses (the
// earlier file kept), a repeated name, and the round trip through libmat's
// reader; and the global flag as the readers report it (matIsGlobalVariable).
// What scipy, Octave and matio read of "w4" files is checked by the matsuite
// tool's end-to-end test.
#include <gtest/gtest.h>

#include <mat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

namespace {

// Little-endian bytes of values, built without the library.
template <typename T>
void put(std::string &out, T value)
{
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out.append(reinterpret_cast<const char *>(raw), sizeof(T));
}

// One Level 4 matrix: header (type code, rows, columns, imaginary flag,
// name length with its NUL), the name, then the values given as bytes.
std::string matrix(int32_t type, int32_t rows, int32_t cols, bool imag, const std::string &name,
                   const std::string &values)
{
    std::string out;
    for (int32_t word :
         {type, rows, cols, int32_t{imag ? 1 : 0}, static_cast<int32_t>(name.size() + 1)})
        put(out, word);
    out += name;
    out += '\0';
    return out + values;
}

template <typename T>
std::string values(std::initializer_list<T> list)
{
    std::string out;
    for (T v : list)
        put(out, v);
    return out;
}

class MatWriteV4 : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testTempDir("matsuite");
        ASSERT_NE(dir, "");
    }
    void TearDown() override { testRemoveDir(dir); }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    std::string dir;
};

TEST_F(MatWriteV4, EachKindOfMatrixAsTheFormLaysItOut)
{
    std::string file = path("k.mat");
    MATFile *f = matOpen(file.c_str(), "w4");
    ASSERT_NE(f, nullptr);
    std::vector<mxArray *> arrays;
    auto keep = [&](mxArray *a) {
        arrays.push_back(a);
        return a;
    };

    mxArray *d = keep(mxCreateDoubleMatrix(2, 2, mxCOMPLEX));
    double re[] = {1.5, -2, 0.25, 1e300}, im[] = {1, 0, -1, 2};
    std::memcpy(mxGetPr(d), re, sizeof re);
    std::memcpy(mxGetPi(d), im, sizeof im);
    mxArray *s = keep(mxCreateNumericMatrix(1, 2, mxSINGLE_CLASS, mxREAL));
    float sv[] = {0.5f, -3};
    std::memcpy(mxGetData(s), sv, sizeof sv);
    mxArray *i16 = keep(mxCreateNumericMatrix(1, 2, mxINT16_CLASS, mxREAL));
    int16_t iv[] = {-32768, 7};
    std::memcpy(mxGetData(i16), iv, sizeof iv);
    mxArray *i64 = keep(mxCreateNumericMatrix(1, 1, mxINT64_CLASS, mxREAL));
    static_cast<int64_t *>(mxGetData(i64))[0] = -5;
    mxArray *lg = keep(mxCreateLogicalMatrix(1, 2));
    mxGetLogicals(lg)[1] = true;
    mxArray *text = keep(mxCreateString("hi"));
    // [0 2.5; 1 0] as sparse
    mxArray *sp = keep(mxCreateSparse(2, 2, 2, mxREAL));
    mxGetPr(sp)[0] = 1;
    mxGetPr(sp)[1] = 2.5;
    mxGetIr(sp)[0] = 1;
    mxGetIr(sp)[1] = 0;
    mxGetJc(sp)[0] = 0;
    mxGetJc(sp)[1] = 1;
    mxGetJc(sp)[2] = 2;
    mxArray *empty = keep(mxCreateDoubleMatrix(0, 3, mxREAL));

    EXPECT_EQ(matPutVariable(f, "d", d), 0);
    EXPECT_EQ(matPutVariable(f, "s", s), 0);
    EXPECT_EQ(matPutVariable(f, "i16", i16), 0);
    EXPECT_EQ(matPutVariable(f, "i64", i64), 0);
    EXPECT_EQ(matPutVariableAsGlobal(f, "lg", lg), 0);
    EXPECT_EQ(matPutVariable(f, "text", text), 0);
    EXPECT_EQ(matPutVariable(f, "sp", sp), 0);
    EXPECT_EQ(matPutVariable(f, "e", empty), 0);
    EXPECT_EQ(matClose(f), 0);
    for (mxArray *a : arrays)
        mxDestroyArray(a);

    // type code: precision digit * 10 + kind (0 full, 1 text, 2 sparse)
    std::string expected =
        matrix(0, 2, 2, true, "d",
               values<double>({1.5, -2, 0.25, 1e300}) + values<double>({1, 0, -1, 2})) +
        matrix(10, 1, 2, false, "s", values<float>({0.5f, -3})) +
        matrix(30, 1, 2, false, "i16", values<int16_t>({-32768, 7})) +
        matrix(0, 1, 1, false, "i64", values<double>({-5})) +
        matrix(50, 1, 2, false, "lg", values<uint8_t>({0, 1})) +
        matrix(1, 1, 2, false, "text", values<double>({'h', 'i'})) +
        matrix(2, 3, 3, false, "sp", values<double>({2, 1, 2, 1, 2, 2, 1, 2.5, 0})) +
        matrix(0, 0, 3, false, "e", "");
    EXPECT_EQ(testReadFile(file), expected);
}

TEST_F(MatWriteV4, RefusedArraysKeepTheEarlierFile)
{
    std::string file = path("r.mat");
    {
        std::ofstream(file, std::ios::binary) << "earlier";
    }
    const char *fields[] = {"a"};
    mwSize dims3[] = {2, 2, 2};
    struct Case {
        const char *what;
        mxArray *array;
    } cases[] = {
        {"struct", mxCreateStructMatrix(1, 1, 1, fields)},
        {"cell", mxCreateCellMatrix(1, 2)},
        {"three dimensions", mxCreateNumericArray(3, dims3, mxDOUBLE_CLASS, mxREAL)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MATFile *f = matOpen(file.c_str(), "w4");
        ASSERT_NE(f, nullptr);
        mxArray *fine = mxCreateDoubleScalar(1);
        EXPECT_EQ(matPutVariable(f, "fine", fine), 0);
        EXPECT_NE(matPutVariable(f, "bad", c.array), 0);
        EXPECT_NE(matClose(f), 0);
        mxDestroyArray(fine);
        mxDestroyArray(c.array);
        EXPECT_EQ(testReadFile(file), "earlier");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                                std::filesystem::directory_iterator()),
                  1);
    }
    // a struct written element by element is refused as well
    MATFile *f = matOpen(file.c_str(), "w4");
    ASSERT_NE(f, nullptr);
    EXPECT_NE(matPutStructBegin(f, "s", 1, fields), 0);
    EXPECT_NE(matClose(f), 0);
    EXPECT_EQ(testReadFile(file), "earlier");
}

// Reads every variable of file back: name and first value.
std::vector<std::pair<std::string, double>> readBack(const std::string &file)
{
    std::vector<std::pair<std::string, double>> got;
    MATFile *f = matOpen(file.c_str(), "r");
    if (f == nullptr)
        return got;
    const char *name = nullptr;
    while (mxArray *a = plendrum(f, &name)) {
        got.emplace_back(name, mxGetScalar(a));
        mxDestroyArray(a);
    }
    matClose(f);
    return got;
}

TEST_F(MatWriteV4, RepeatedNameReplacesTheEarlierMatrix)
{
    std::string file = path("p.mat");
    MATFile *f = matOpen(file.c_str(), "w4");
    ASSERT_NE(f, nullptr);
    // a large matrix after the replaced one is moved down in pieces
    mxArray *one = mxCreateDoubleScalar(1), *two = mxCreateDoubleScalar(2);
    mxArray *big = mxCreateDoubleMatrix(300000, 1, mxREAL);
    mxGetPr(big)[0] = 7;
    mxGetPr(big)[299999] = 8;
    EXPECT_EQ(matPutVariable(f, "a", one), 0);
    EXPECT_EQ(matPutVariable(f, "big", big), 0);
    EXPECT_EQ(matPutVariable(f, "a", two), 0);
    EXPECT_EQ(matClose(f), 0);
    EXPECT_EQ(readBack(file), (std::vector<std::pair<std::string, double>>{{"big", 7}, {"a", 2}}));
    // the matrix that was moved is whole
    MATFile *r = matOpen(file.c_str(), "r");
    ASSERT_NE(r, nullptr);
    const char *name = nullptr;
    mxArray *back = plendrum(r, &name);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(mxGetPr(back)[299999], 8);
    mxDestroyArray(back);
    matClose(r);
    // two headers, the names with their NULs, the values
    EXPECT_EQ(testReadFile(file).size(), 2 * 20 + 4 + 2 + 8 * 300000u + 8);
    for (mxArray *a : {one, two, big})
        mxDestroyArray(a);
}

// A FIFO is written in place, as a stream: a matrix already sent cannot be
// taken back, so a repeated name is a failed put there.
TEST_F(MatWriteV4, FifoIsWrittenInPlaceAndRefusesARepeatedName)
{
    if (testNoFifos != nullptr)
        GTEST_SKIP() << testNoFifos;
    for (bool repeat : {false, true}) {
        SCOPED_TRACE(repeat);
        std::string fifo = path(repeat ? "pipe2" : "pipe1");
        ASSERT_TRUE(testMakeFifo(fifo));
        std::string got;
        std::thread reader([&] { got = testReadFile(fifo); });
        MATFile *f = matOpen(fifo.c_str(), "w4");
        ASSERT_NE(f, nullptr);
        mxArray *a = mxCreateDoubleScalar(2.5);
        EXPECT_EQ(matPutVariable(f, "x", a), 0);
        EXPECT_EQ(matPutVariable(f, repeat ? "x" : "y", a), repeat ? 1 : 0);
        EXPECT_EQ(matClose(f), repeat ? 1 : 0);
        reader.join();
        mxDestroyArray(a);
        std::string x = matrix(0, 1, 1, false, "x", values<double>({2.5}));
        if (repeat)  // what reached the pipe before the failure, if anything
            EXPECT_EQ(x.compare(0, got.size(), got), 0);
        else
            EXPECT_EQ(got, x + matrix(0, 1, 1, false, "y", values<double>({2.5})));
        EXPECT_TRUE(testIsFifo(fifo));
    }
}

TEST_F(MatWriteV4, GlobalFlagAsEachFormReportsIt)
{
    struct Case {
        const char *mode;
        int global;  // what matIsGlobalVariable reports of the global one
    } cases[] = {{"w", 1}, {"wz", 1}, {"w7.3", 1}, {"w4", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        if (!MATSUITE_TEST_V73 && std::strcmp(c.mode, "w7.3") == 0)
            continue;  // a build without HDF5
        std::string file = path(std::string("g-") + c.mode + ".mat");
        MATFile *f = matOpen(file.c_str(), c.mode);
        ASSERT_NE(f, nullptr);
        mxArray *a = mxCreateDoubleScalar(3);
        EXPECT_EQ(matPutVariable(f, "plain", a), 0);
        EXPECT_EQ(matPutVariableAsGlobal(f, "shared", a), 0);
        EXPECT_EQ(matClose(f), 0);
        mxDestroyArray(a);
        for (bool headerOnly : {true, false}) {
            MATFile *r = matOpen(file.c_str(), "r");
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(matIsGlobalVariable(r), 0);  // nothing read yet
            const char *name = nullptr;
            std::vector<int> flags;
            while (mxArray *v = headerOnly ? plendrumInfo(r, &name) : plendrum(r, &name)) {
                flags.push_back(matIsGlobalVariable(r));
                mxDestroyArray(v);
            }
            EXPECT_EQ(flags, (std::vector<int>{0, c.global}));
            matClose(r);
        }
    }
    EXPECT_EQ(matIsGlobalVariable(nullptr), 0);
}

}  // namespace
