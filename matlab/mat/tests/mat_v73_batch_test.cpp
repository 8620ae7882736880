// Header-only reads of a v7.3 file come from libmat's helper program in
// batches (isolate/protocol.h); whatever the mix of calls, the caller meets
// the variables as when each was fetched alone. Each case runs a sequence of
// calls (plendrumInfo, plendrum, brindlow) over a file of 3,000 small
// variables, across the batches' boundaries, and checks every result against
// a model of the file built here: names, classes, dimensions, values, the
// global flag, a variable that fails to read (a dataset whose MATLAB_class
// says struct) reported by its name with the next call going on, a struct
// whose header alone fills a batch's bytes, the end. The same sequences run
// with the helper crashing or hanging on one variable inside a batch
// (MAT73READ_FAULT=KIND@NAME): the caller sees the same sequence, that one
// variable a failed read without a name, as the contract says for a helper
// that died on it.
#include <gtest/gtest.h>

#include <hdf5.h>
#include <mat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "test_files.h"
#include "test_system.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace {

constexpr int kVariables = 3000;
// a dataset with MATLAB_class "struct": no reader makes an array of it
constexpr int kBroken = 1500;
// a struct of many long field names: its header alone passes a batch's bytes
constexpr int kWide = 2100;
constexpr int kWideFields = 2000;
// where the helper fails in the fault cases: inside the batch of 1,024
// headers from 1,023 on, after the broken variable
constexpr int kFaulty = 1700;

std::string nameOf(int index)
{
    char name[16];
    std::snprintf(name, sizeof name, "v%04d", index);
    return name;
}

std::string fieldOf(int index)
{
    return "field_with_a_rather_long_name_" + std::to_string(index);
}

// What variable index holds: int16 for every third, double otherwise, a row
// of 1 + index % 4 values index + k; every seventh global.
bool isInt16(int index)
{
    return index % 3 == 0;
}
size_t columnsOf(int index)
{
    return 1 + size_t(index % 4);
}
bool isGlobal(int index)
{
    return index % 7 == 3;
}

// Rewrites the MATLAB_class of variable name as "struct".
bool breakVariable(const std::string &file, const std::string &name)
{
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    if (f < 0)
        return false;
    bool done = false;
    hid_t ds = H5Dopen2(f, name.c_str(), H5P_DEFAULT);
    if (ds >= 0) {
        hid_t type = H5Tcopy(H5T_C_S1);
        hid_t space = H5Screate(H5S_SCALAR);
        const char cls[] = "struct";
        if (H5Adelete(ds, "MATLAB_class") >= 0 && H5Tset_size(type, sizeof cls - 1) >= 0) {
            hid_t attr = H5Acreate2(ds, "MATLAB_class", type, space, H5P_DEFAULT, H5P_DEFAULT);
            done = attr >= 0 && H5Awrite(attr, type, cls) >= 0;
            if (attr >= 0)
                H5Aclose(attr);
        }
        H5Sclose(space);
        H5Tclose(type);
        H5Dclose(ds);
    }
    return H5Fclose(f) >= 0 && done;
}

bool writeFile(const std::string &file)
{
    MATFile *mf = matOpen(file.c_str(), "w7.3");
    if (mf == nullptr)
        return false;
    bool written = true;
    for (int i = 0; i < kVariables && written; ++i) {
        mxArray *pa;
        if (i == kWide) {
            std::vector<std::string> names;
            std::vector<const char *> fields;
            for (int f = 0; f < kWideFields; ++f)
                names.push_back(fieldOf(f));
            for (const std::string &n : names)
                fields.push_back(n.c_str());
            pa = mxCreateStructMatrix(1, 1, kWideFields, fields.data());
        } else if (isInt16(i)) {
            pa = mxCreateNumericMatrix(1, columnsOf(i), mxINT16_CLASS, mxREAL);
            for (size_t k = 0; k < columnsOf(i); ++k)
                static_cast<int16_t *>(mxGetData(pa))[k] = static_cast<int16_t>(i + int(k));
        } else {
            pa = mxCreateDoubleMatrix(1, columnsOf(i), mxREAL);
            for (size_t k = 0; k < columnsOf(i); ++k)
                mxGetPr(pa)[k] = i + double(k);
        }
        std::string name = nameOf(i);
        written = (isGlobal(i) ? matPutVariableAsGlobal(mf, name.c_str(), pa)
                               : matPutVariable(mf, name.c_str(), pa)) == 0;
        mxDestroyArray(pa);
    }
    return matClose(mf) == 0 && written && breakVariable(file, nameOf(kBroken));
}

// One step of a sequence: ops (I plendrumInfo, W plendrum, D brindlow) done
// times times, or until the end when times is 0 (then each op once more, at
// the end).
struct Step {
    const char *ops;
    int times;
};

struct Sequence {
    const char *name;
    std::vector<Step> steps;
};

struct Fault {
    const char *name;
    const char *kind;  // MAT73READ_FAULT's KIND, nullptr for none
};

struct Case {
    Sequence sequence;
    Fault fault;
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.sequence.name << c.fault.name;
}

class MatV73Batch : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        dir = testTempDir("matsuite-batch-");
        ASSERT_FALSE(dir.empty());
        file = dir + "/many.mat";
        ASSERT_TRUE(writeFile(file));
    }
    void TearDown() override
    {
        testSetEnv("MAT73READ_FAULT", nullptr);
        testSetEnv("LIBMAT_V73_TIME_LIMIT", nullptr);
        testRemoveDir(dir);
#if !defined(_WIN32)
        // every helper reaped: no child of ours is left, not even a zombie
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
#endif
    }

    // Checks one read of variable index (kVariables and past: the end).
    void checkRead(int index, bool headerOnly, const mxArray *pa, const char *name, MATFile *mf)
    {
        SCOPED_TRACE(std::string(headerOnly ? "header of " : "whole ") + std::to_string(index));
        if (index >= kVariables) {
            EXPECT_EQ(pa, nullptr);
            EXPECT_EQ(name, nullptr);
            return;
        }
        ASSERT_NE(name, nullptr);
        if (index == faulty) {
            // the helper died on it: a failed read whose name it never sent
            EXPECT_EQ(pa, nullptr);
            EXPECT_STREQ(name, "");
            return;
        }
        EXPECT_EQ(std::string(name), nameOf(index));
        if (index == kBroken) {
            EXPECT_EQ(pa, nullptr);
            return;
        }
        ASSERT_NE(pa, nullptr);
        EXPECT_EQ(matIsGlobalVariable(mf), isGlobal(index) ? 1 : 0);
        EXPECT_EQ(mxGetM(pa), 1u);
        if (index == kWide) {
            ASSERT_TRUE(mxIsStruct(pa));
            ASSERT_EQ(mxGetNumberOfFields(pa), kWideFields);
            EXPECT_EQ(std::string(mxGetFieldNameByNumber(pa, kWideFields - 1)),
                      fieldOf(kWideFields - 1));
            EXPECT_EQ(mxGetN(pa), 1u);
            return;
        }
        EXPECT_EQ(mxGetClassID(pa), isInt16(index) ? mxINT16_CLASS : mxDOUBLE_CLASS);
        ASSERT_EQ(mxGetN(pa), columnsOf(index));
        if (headerOnly) {
            EXPECT_EQ(mxGetData(pa), nullptr);
            return;
        }
        ASSERT_NE(mxGetData(pa), nullptr);
        for (size_t k = 0; k < columnsOf(index); ++k) {
            double value =
                isInt16(index) ? static_cast<const int16_t *>(mxGetData(pa))[k] : mxGetPr(pa)[k];
            EXPECT_EQ(value, index + double(k));
        }
    }

    void checkDir(MATFile *mf)
    {
        int count = 0;
        char **names = brindlow(mf, &count);
        ASSERT_EQ(count, kVariables);
        for (int i = 0; i < kVariables; i += 499)
            EXPECT_EQ(std::string(names[i]), nameOf(i));
        EXPECT_EQ(std::string(names[kVariables - 1]), nameOf(kVariables - 1));
        mxFree(names);
    }

    // Does op on mf as the read of variable *index; false once at the end.
    bool step(char op, MATFile *mf, int *index)
    {
        if (op == 'D') {
            checkDir(mf);
            return true;
        }
        const char *name = nullptr;
        mxArray *pa = op == 'I' ? plendrumInfo(mf, &name) : plendrum(mf, &name);
        checkRead(*index, op == 'I', pa, name, mf);
        mxDestroyArray(pa);
        bool more = name != nullptr;
        ++*index;
        return more;
    }

    std::string dir, file;
    int faulty = -1;
};

TEST_P(MatV73Batch, EveryMixOfCallsMeetsTheVariablesInOrder)
{
    const Case &c = GetParam();
    if (c.fault.kind != nullptr) {
        std::string fault = std::string(c.fault.kind) + "@" + nameOf(kFaulty);
        testSetEnv("MAT73READ_FAULT", fault.c_str());
        testSetEnv("LIBMAT_V73_TIME_LIMIT", "2");
        faulty = kFaulty;
    }
    MATFile *mf = matOpen(file.c_str(), "r");
    ASSERT_NE(mf, nullptr);
    int index = 0;
    bool more = true;
    for (const Step &s : c.sequence.steps) {
        for (int t = 0; more && (s.times == 0 || t < s.times); ++t)
            for (const char *op = s.ops; *op != '\0' && more; ++op)
                more = step(*op, mf, &index);
        if (s.times == 0) {
            // the end stays the end, whatever reads it
            for (const char *op = s.ops; *op != '\0'; ++op)
                step(*op, mf, &index);
        }
        if (HasFatalFailure())
            break;
    }
    EXPECT_GE(index, kVariables);
    EXPECT_EQ(matClose(mf), 0);
}

const Sequence kSequences[] = {
    {"headers", {{"I", 0}}},
    {"whole", {{"W", 0}}},
    {"alternating", {{"IW", 0}}},
    {"headers_then_whole_inside_a_batch", {{"I", 1100}, {"W", 5}, {"I", 0}}},
    {"listing_in_the_middle", {{"I", 700}, {"D", 1}, {"I", 10}, {"D", 1}, {"W", 0}}},
    {"whole_then_headers", {{"W", 1600}, {"I", 0}}},
    {"three_headers_one_whole", {{"IIIW", 0}}},
};

const Fault kFaults[] = {{"", nullptr}, {"_crash", "crash"}, {"_hang", "hang"}};

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (const Sequence &s : kSequences)
        for (const Fault &f : kFaults)
            cases.push_back({s, f});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sequences, MatV73Batch, ::testing::ValuesIn(allCases()),
                         [](const auto &test) {
                             return std::string(test.param.sequence.name) + test.param.fault.name;
                         });

}  // namespace
