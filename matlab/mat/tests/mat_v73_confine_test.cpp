// What libmat's v7.3 helper program (mat73read) can no longer do once it has
// its handles, on each system: open a file, make a socket, run a program. The
// helper's test switch MAT73READ_FAULT=escape:WHAT tries one of them after it
// has read the first variable, and fails that read when the sandbox refused
// (a read that could goes on as usual). Linux refuses all three (seccomp);
// Windows too (a token that opens nothing, a job object that starts no
// process); Wine has the job object but checks no token's access, and a case
// it lets through skips with that reason. Each case prints what is in force;
// after it the same file reads whole through a new helper.
//
// A helper that ends before it is confined (MAT73READ_FAULT=start, at every
// step or at the strictest alone) has read nothing of the file: Windows
// starts it again with a weaker confinement, so that a system where the
// strictest start fails still reads v7.3 files; POSIX has one confinement,
// which the helper gives itself, and the file does not open.
#include <gtest/gtest.h>

#include <mat.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <system_error>

#include "test_system.h"

namespace fs = std::filesystem;

namespace {

struct Probe {
    const char *what;  // for MAT73READ_FAULT=escape:WHAT
    const char *deed;
};

void PrintTo(const Probe &probe, std::ostream *out)
{
    *out << probe.what;
}

// A v7.3 file of two scalars, alpha and beta, in a folder of this run's own
// (the builds' tests may run at once); the test switch unset at the end.
struct TwoScalars {
    void make(const std::string &tag)
    {
        dir = fs::temp_directory_path() /
              ("matsuite-confine-" + std::to_string(std::random_device{}()) + "-" + tag);
        fs::remove_all(dir);
        ASSERT_TRUE(fs::create_directories(dir));
        file = (dir / "two.mat").string();
        MATFile *mf = matOpen(file.c_str(), "w7.3");
        ASSERT_NE(mf, nullptr);
        for (const char *name : {"alpha", "beta"}) {
            mxArray *pa = mxCreateDoubleScalar(name[0]);
            EXPECT_EQ(matPutVariable(mf, name, pa), 0);
            mxDestroyArray(pa);
        }
        ASSERT_EQ(matClose(mf), 0);
    }
    ~TwoScalars()
    {
        testSetEnv("MAT73READ_FAULT", nullptr);
        std::error_code ignored;
        if (!dir.empty())
            fs::remove_all(dir, ignored);
    }

    fs::path dir;
    std::string file;
};

class MatV73Confine : public ::testing::TestWithParam<Probe> {
protected:
    void SetUp() override { made.make(GetParam().what); }
    TwoScalars made;
    const std::string &file = made.file;
};

class MatV73ConfineStart : public ::testing::Test {
protected:
    void SetUp() override { made.make("start"); }
    TwoScalars made;
    const std::string &file = made.file;
};

TEST_P(MatV73Confine, HelperCannotEscape)
{
    const Probe &probe = GetParam();
    testSetEnv("MAT73READ_FAULT", (std::string("escape:") + probe.what).c_str());
    MATFile *mf = matOpen(file.c_str(), "r");
    ASSERT_NE(mf, nullptr);
    const char *name = nullptr;
    mxArray *pa = plendrum(mf, &name);
    const bool refused = pa == nullptr;
    mxDestroyArray(pa);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "alpha");  // the helper read it, then tried
    EXPECT_EQ(matClose(mf), 0);
    std::printf("the helper may %s: %s\n", probe.deed, refused ? "no (refused)" : "yes");
    RecordProperty(probe.what, refused ? "refused" : "allowed");

    // The same file through a new helper, without the switch.
    testSetEnv("MAT73READ_FAULT", nullptr);
    mf = matOpen(file.c_str(), "r");
    ASSERT_NE(mf, nullptr);
    for (const char *expected : {"alpha", "beta"}) {
        pa = plendrum(mf, &name);
        ASSERT_NE(pa, nullptr);
        EXPECT_STREQ(name, expected);
        EXPECT_EQ(mxGetScalar(pa), expected[0]);
        mxDestroyArray(pa);
    }
    EXPECT_EQ(matClose(mf), 0);

    if (!refused && testUnderWine())
        GTEST_SKIP() << "Wine does not enforce it: the helper could " << probe.deed;
    EXPECT_TRUE(refused) << "the helper could " << probe.deed;
}

struct StartCase {
    const char *fault;
    bool opens;  // the file opens and reads
};

TEST_F(MatV73ConfineStart, HelperEndingBeforeItIsConfined)
{
#ifdef _WIN32
    const bool weakerStart = true;
#else
    const bool weakerStart = false;
#endif
    const StartCase cases[] = {{"start", false}, {"start@0", weakerStart}, {"start@2", false}};
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.fault);
        testSetEnv("MAT73READ_FAULT", c.fault);
        MATFile *mf = matOpen(file.c_str(), "r");
        EXPECT_EQ(mf != nullptr, c.opens);
        if (mf == nullptr)
            continue;
        const char *name = nullptr;
        for (const char *expected : {"alpha", "beta"}) {
            mxArray *pa = plendrum(mf, &name);
            ASSERT_NE(pa, nullptr);
            EXPECT_STREQ(name, expected);
            EXPECT_EQ(mxGetScalar(pa), expected[0]);
            mxDestroyArray(pa);
        }
        EXPECT_EQ(matClose(mf), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Probes, MatV73Confine,
                         ::testing::Values(Probe{"open", "open a file"},
                                           Probe{"socket", "make a socket"},
                                           Probe{"run", "run a program"}),
                         [](const auto &test) { return std::string(test.param.what); });

}  // namespace
