// libmat's v7.3 reading through its helper program (mat73read): a helper
// that crashes, hangs past the time bound, runs past its memory budget or
// tries to leave its sandbox gives a failed read with the usual result, the
// caller goes on, and a later read on the same file starts a new helper on
// the descriptor matOpen opened (the file's name is gone by then). No helper
// is left behind, alive or as a zombie. The faults are the helper's test
// switch MAT73READ_FAULT (see matlab/mat73read/main.cpp), and a crafted file
// (v73_fixtures/global_heap_hang.mat, a mutant found by the reader's fuzz
// targets) on which HDF5 1.10 loops for good in its global heap.
#include <gtest/gtest.h>

#include <mat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const char *const kNames[] = {"alpha", "beta", "gamma"};

class MatV73Helper : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "matsuite-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        file = dir + "/three.mat";
        MATFile *mf = matOpen(file.c_str(), "w7.3");
        ASSERT_NE(mf, nullptr);
        for (int i = 0; i < 3; ++i) {
            mxArray *pa = mxCreateDoubleMatrix(2, i + 1, mxREAL);
            mxGetPr(pa)[0] = i + 1;
            // beta global, the others not
            ASSERT_EQ(i == 1 ? matPutVariableAsGlobal(mf, kNames[i], pa)
                             : matPutVariable(mf, kNames[i], pa),
                      0);
            mxDestroyArray(pa);
        }
        ASSERT_EQ(matClose(mf), 0);
    }
    void TearDown() override
    {
        unsetenv("MAT73READ_FAULT");
        unsetenv("LIBMAT_V73_TIME_LIMIT");
        fs::remove_all(dir);
        // every helper reaped: no child of ours is left, not even a zombie
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }

    // Reads every variable left, returning their names, a failed read's
    // marked with a "!" before it.
    static std::vector<std::string> readRest(MATFile *mf)
    {
        std::vector<std::string> names;
        const char *name = nullptr;
        mxArray *pa;
        while ((pa = plendrum(mf, &name)) != nullptr || name != nullptr) {
            names.push_back(std::string(pa != nullptr ? "" : "!").append(name));
            mxDestroyArray(pa);
        }
        return names;
    }

    std::string dir, file;
};

TEST_F(MatV73Helper, ReadsThroughTheHelper)
{
    MATFile *mf = matOpen(file.c_str(), "r");
    ASSERT_NE(mf, nullptr);
    int count = 0;
    char **names = brindlow(mf, &count);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(names[2], "gamma");
    mxFree(names);
    const char *name = nullptr;
    mxArray *info = plendrumInfo(mf, &name);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(name, "alpha");
    EXPECT_EQ(mxGetData(info), nullptr);
    EXPECT_EQ(mxGetN(info), 1u);
    mxDestroyArray(info);
    EXPECT_EQ(matIsGlobalVariable(mf), 0);
    mxArray *pa = plendrum(mf, &name);
    ASSERT_NE(pa, nullptr);
    EXPECT_STREQ(name, "beta");
    EXPECT_EQ(matIsGlobalVariable(mf), 1);
    EXPECT_EQ(mxGetPr(pa)[0], 2.0);
    EXPECT_EQ(mxGetN(pa), 2u);
    mxDestroyArray(pa);
    EXPECT_EQ(matClose(mf), 0);
}

// Values larger than the shared block (two slots of 4 MiB) cross it piece by
// piece, each slot reused once libmat has emptied it: every value arrives,
// real and imaginary, numeric and sparse, in every variable's turn.
TEST_F(MatV73Helper, LargeValuesCrossWhole)
{
    std::string large = dir + "/large.mat";
    const mwSize rows = 1500, cols = 1100;  // 13.2 MB of doubles per part
    MATFile *mf = matOpen(large.c_str(), "w7.3");
    ASSERT_NE(mf, nullptr);
    mxArray *cx = mxCreateDoubleMatrix(rows, cols, mxCOMPLEX);
    for (size_t i = 0; i < rows * cols; ++i) {
        mxGetPr(cx)[i] = double(i) * 0.5;
        mxGetPi(cx)[i] = -double(i);
    }
    mxArray *words = mxCreateNumericMatrix(rows, cols, mxINT16_CLASS, mxREAL);
    auto *w = static_cast<int16_t *>(mxGetData(words));
    for (size_t i = 0; i < rows * cols; ++i)
        w[i] = static_cast<int16_t>(i * 7919);
    const mwSize stored = 600000;
    mxArray *sp = mxCreateSparse(stored, 3, stored, mxREAL);
    for (mwSize k = 0; k < stored; ++k) {
        mxGetIr(sp)[k] = k;
        mxGetPr(sp)[k] = double(k) + 0.25;
    }
    mxGetJc(sp)[0] = 0;
    mxGetJc(sp)[1] = stored;
    mxGetJc(sp)[2] = stored;
    mxGetJc(sp)[3] = stored;
    ASSERT_EQ(matPutVariable(mf, "cx", cx), 0);
    ASSERT_EQ(matPutVariable(mf, "words", words), 0);
    ASSERT_EQ(matPutVariable(mf, "sp", sp), 0);
    ASSERT_EQ(matClose(mf), 0);

    mf = matOpen(large.c_str(), "r");
    ASSERT_NE(mf, nullptr);
    const char *name = nullptr;
    std::vector<std::string> names;
    while (mxArray *back = plendrum(mf, &name)) {
        names.push_back(name);
        if (names.back() == "cx") {
            EXPECT_TRUE(mxIsComplex(back));
            EXPECT_EQ(std::memcmp(mxGetPr(back), mxGetPr(cx), rows * cols * sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(mxGetPi(back), mxGetPi(cx), rows * cols * sizeof(double)), 0);
        } else if (names.back() == "words") {
            EXPECT_EQ(mxGetClassID(back), mxINT16_CLASS);
            EXPECT_EQ(std::memcmp(mxGetData(back), w, rows * cols * sizeof(int16_t)), 0);
        } else {
            EXPECT_TRUE(mxIsSparse(back));
            EXPECT_EQ(std::memcmp(mxGetJc(back), mxGetJc(sp), 4 * sizeof(mwIndex)), 0);
            EXPECT_EQ(std::memcmp(mxGetIr(back), mxGetIr(sp), stored * sizeof(mwIndex)), 0);
            EXPECT_EQ(std::memcmp(mxGetPr(back), mxGetPr(sp), stored * sizeof(double)), 0);
        }
        mxDestroyArray(back);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cx", "sp", "words"}));
    EXPECT_EQ(matClose(mf), 0);
    mxDestroyArray(cx);
    mxDestroyArray(words);
    mxDestroyArray(sp);
}

struct Fault {
    const char *name;
    const char *timeLimit;  // LIBMAT_V73_TIME_LIMIT, or nullptr
    bool needsAddressLimit;
    const char *failedName;  // what plendrum names the failed read
};

class MatV73HelperFault : public MatV73Helper, public ::testing::WithParamInterface<Fault> {};

// The faulty read fails as a bad variable does (NULL, no name), the listing
// still works, and the caller goes on: the next file reads whole.
TEST_P(MatV73HelperFault, IsAFailedReadAndTheCallerGoesOn)
{
    const Fault &fault = GetParam();
    if (fault.needsAddressLimit && kSanitized)
        GTEST_SKIP() << "the sanitizers' shadow memory rules out the helper's address-space limit";
    setenv("MAT73READ_FAULT", fault.name, 1);
    if (fault.timeLimit != nullptr)
        setenv("LIBMAT_V73_TIME_LIMIT", fault.timeLimit, 1);
    MATFile *mf = matOpen(file.c_str(), "r");
    ASSERT_NE(mf, nullptr);
    // a helper that read the variable and then failed can still name it
    const char *name = nullptr;
    EXPECT_EQ(plendrum(mf, &name), nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name, std::string(fault.failedName));
    int count = 0;
    char **names = brindlow(mf, &count);
    EXPECT_EQ(count, 3);
    mxFree(names);
    EXPECT_EQ(matClose(mf), 0);

    unsetenv("MAT73READ_FAULT");
    mf = matOpen(file.c_str(), "r");
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(readRest(mf), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(matClose(mf), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, MatV73HelperFault,
                         ::testing::Values(Fault{"crash", nullptr, false, ""},
                                           Fault{"hang", "1", false, ""},
                                           Fault{"hog", nullptr, true, "alpha"},
                                           Fault{"escape", nullptr, false, "alpha"}),
                         [](const auto &test) { return std::string(test.param.name); });

// A file that makes HDF5 loop for good: the read fails within the time
// bound, the listing ends, and the caller goes on with the next file.
TEST_F(MatV73Helper, FileThatHangsHdf5IsAFailedRead)
{
    setenv("LIBMAT_V73_TIME_LIMIT", "2", 1);
    MATFile *mf = matOpen(MAT73_FIXTURES "/global_heap_hang.mat", "r");
    ASSERT_NE(mf, nullptr);
    const char *name = nullptr;
    EXPECT_EQ(plendrum(mf, &name), nullptr);
    EXPECT_NE(name, nullptr);
    EXPECT_EQ(plendrum(mf, &name), nullptr);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(matClose(mf), 0);
    mf = matOpen(file.c_str(), "r");
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(readRest(mf), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(matClose(mf), 0);
}

// After a helper died, the next read starts a new one on the descriptor
// matOpen opened (the name no longer leads to the file), which passes over
// the variable that failed.
TEST_F(MatV73Helper, NewHelperGoesOnFromTheDescriptor)
{
    setenv("MAT73READ_FAULT", "crash", 1);
    MATFile *mf = matOpen(file.c_str(), "r");
    ASSERT_NE(mf, nullptr);
    ASSERT_EQ(unlink(file.c_str()), 0);
    const char *name = nullptr;
    EXPECT_EQ(plendrum(mf, &name), nullptr);
    EXPECT_STREQ(name, "");
    unsetenv("MAT73READ_FAULT");
    EXPECT_EQ(readRest(mf), (std::vector<std::string>{"beta", "gamma"}));
    EXPECT_EQ(matClose(mf), 0);
}

}  // namespace
