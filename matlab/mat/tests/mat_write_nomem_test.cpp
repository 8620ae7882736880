// libmat's writer when the C++ heap runs out: matOpen and matPutVariable
// report the failure through their results (no exception leaves the C API),
// and matClose then leaves any earlier file as it was and no temporary file.
// This program replaces the global operator new, so that every allocation
// can be made to fail while one call runs.
#include <gtest/gtest.h>

#include <mat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

// The replaced operators below pair malloc with free; GCC, seeing the
// helpers' inline code call them, takes the pairs for mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {
bool failAllocations = false;
}

void *operator new(std::size_t n)
{
    void *p = failAllocations ? nullptr : std::malloc(n != 0 ? n : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void *operator new[](std::size_t n)
{
    return ::operator new(n);
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept
{
    return failAllocations ? nullptr : std::malloc(n != 0 ? n : 1);
}
void *operator new[](std::size_t n, const std::nothrow_t &t) noexcept
{
    return ::operator new(n, t);
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

namespace {

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

TEST(MatWriteNoMemory, FailuresAreResults)
{
    if (testOnWindows)
        GTEST_SKIP() << "on Windows a program's operator new does not replace the one libmat's DLL "
                        "calls (the C++ runtime's DLL)";
    const std::string dir = testTempDir("matsuite");
    ASSERT_NE(dir, "");
    const std::string file = dir + "/keep.mat";
    {
        MATFile *f = matOpen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        mxArray *a = mxCreateDoubleScalar(7);
        ASSERT_EQ(matPutVariable(f, "old", a), 0);
        mxDestroyArray(a);
        ASSERT_EQ(matClose(f), 0);
    }
    const std::string before = testReadFile(file);

    for (const char *mode : {"w", "wz"}) {
        SCOPED_TRACE(mode);
        // matOpen: no room for the target's name.
        failAllocations = true;
        MATFile *none = matOpen(file.c_str(), mode);
        failAllocations = false;
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(entries(dir), std::vector<std::string>{"keep.mat"});

        // matPutVariable: no room for the counts of a struct holding a cell
        // (or, compressed, for the compressor of a scalar).
        const char *names[] = {"c"};
        mxArray *s = mxCreateStructMatrix(1, 1, 1, names);
        mxSetFieldByNumber(s, 0, 0, mxCreateCellMatrix(1, 1));
        mxArray *x = mxCreateDoubleScalar(1);
        for (mxArray *a : {s, x}) {
            if (a == x && std::strcmp(mode, "w") == 0)
                continue;  // a scalar needs no memory of the writer's
            MATFile *f = matOpen(file.c_str(), mode);
            ASSERT_NE(f, nullptr);
            failAllocations = true;
            int put = matPutVariable(f, "s", a);
            failAllocations = false;
            EXPECT_NE(put, 0);
            EXPECT_NE(matClose(f), 0);
            EXPECT_EQ(testReadFile(file), before);
            EXPECT_EQ(entries(dir), std::vector<std::string>{"keep.mat"});
        }
        mxDestroyArray(s);
        mxDestroyArray(x);
    }
    fs::remove_all(dir);
}

}  // namespace
