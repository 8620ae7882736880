// What libmat's v7.3 helper program (mat73read) can no longer do once it has
// its handles, on each system: open a file, make a socket, run a program. The
// helper's test switch MAT73READ_FAULT=escape:WHAT tries one of them after it
// has read the first variable, and fails that read when the sandbox refused
// (a read that could goes on as usual). Linux refuses all three (seccomp);
// Windows too (a token that opens nothing, a job object that starts no
// process); Wine has the job object but checks no token's access, and a case
// it lets through skips with that reason. Each case prints what is in force;
// after it the same file reads whole through a new helper.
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

class MatV73Confine : public ::testing::TestWithParam<Probe> {
protected:
    void SetUp() override
    {
        // a name of this run's own (the builds' tests may run at once)
        dir =
            fs::temp_directory_path() /
            ("matsuite-confine-" + std::to_string(std::random_device{}()) + "-" + GetParam().what);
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
    void TearDown() override
    {
        testSetEnv("MAT73READ_FAULT", nullptr);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    fs::path dir;
    std::string file;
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

INSTANTIATE_TEST_SUITE_P(Probes, MatV73Confine,
                         ::testing::Values(Probe{"open", "open a file"},
                                           Probe{"socket", "make a socket"},
                                           Probe{"run", "run a program"}),
                         [](const auto &test) { return std::string(test.param.what); });

}  // namespace
