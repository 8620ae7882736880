// matPutStructElementFromFile: a struct written element by element whose data
// columns come from ranges of a data file, against the same elements put from
// memory with matPutStructElement: in "w" the same bytes (the columns copied
// file to file), in "wz" and "w7.3" the same variable read back; and the
// failures that fail the file (a range past the data file's end, bad
// arguments), leaving an earlier file as it was.
#include <gtest/gtest.h>

#include <mat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>

#include "test_files.h"

#if defined(_WIN32)
#include <io.h>
#define testOpenRead(path) _open((path), _O_RDONLY | _O_BINARY)
#define testClose          _close
#else
#include <unistd.h>
#define testOpenRead(path) open((path), O_RDONLY)
#define testClose          close
#endif

namespace fs = std::filesystem;

namespace {

// The columns of the elements: class and rows; their bytes lie one after
// another in the data file, after a few bytes that belong to none.
struct Column {
    mxClassID classid;
    size_t rows;
};

const Column kColumns[] = {
    {mxINT16_CLASS, 3},        // padded to 8 bytes
    {mxDOUBLE_CLASS, 2048},    // 16 KiB, a block the output would gather
    {mxUINT8_CLASS, 0},        // empty
    {mxINT32_CLASS, 1},        // 4 bytes
    {mxSINGLE_CLASS, 300001},  // over a megabyte, not a whole number of pages
    {mxUINT8_CLASS, 4099},
};
const size_t kLead = 13;

size_t elementSize(mxClassID classid)
{
    mxArray *probe = mxCreateNumericMatrix(0, 0, classid, mxREAL);
    size_t size = mxGetElementSize(probe);
    mxDestroyArray(probe);
    return size;
}

class MatWriteFromFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testTempDir("matsuite");
        ASSERT_NE(dir, "");
        std::string data(kLead, '\x5a');
        uint64_t seed = 7;
        for (const Column &column : kColumns) {
            offsets.push_back(data.size());
            for (size_t i = 0; i < column.rows * elementSize(column.classid); ++i) {
                seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                data.push_back(char(seed >> 56));
            }
        }
        bytes = data;
        std::ofstream(path("data.bin"), std::ios::binary) << data;
        fd = testOpenRead(path("data.bin").c_str());
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        testClose(fd);
        fs::remove_all(dir);
    }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    // The variable "records", {id, data} per column, between two scalars:
    // from the data file, or from memory; 0 on success.
    int write(const std::string &file, const char *mode, bool fromFile) const
    {
        MATFile *f = matOpen(file.c_str(), mode);
        if (f == nullptr)
            return -1;
        const char *fields[] = {"id", "data"};
        mxArray *one = mxCreateDoubleScalar(1);
        int rc = matPutVariable(f, "before", one) != 0 ||
                 matPutStructBegin(f, "records", 2, fields) != 0;
        for (size_t k = 0; rc == 0 && k < std::size(kColumns); ++k) {
            mxArray *id = mxCreateDoubleScalar(double(k));
            const Column &column = kColumns[k];
            if (fromFile) {
                const mxArray *values[] = {id, nullptr};
                rc = matPutStructElementFromFile(f, values, 1, column.classid, column.rows, fd,
                                                 offsets[k]);
            } else {
                mxArray *data = mxCreateNumericMatrix(column.rows, 1, column.classid, mxREAL);
                if (column.rows > 0)
                    std::memcpy(mxGetData(data), bytes.data() + offsets[k],
                                column.rows * elementSize(column.classid));
                const mxArray *values[] = {id, data};
                rc = matPutStructElement(f, values);
                mxDestroyArray(data);
            }
            mxDestroyArray(id);
        }
        rc = rc || matPutStructEnd(f) != 0 || matPutVariable(f, "after", one) != 0;
        rc = matClose(f) != 0 || rc;
        mxDestroyArray(one);
        return rc;
    }

    std::string dir;
    std::string bytes;
    std::vector<uint64_t> offsets;
    int fd = -1;
};

// The variables of a file as our reader gives them: name, then for records
// each element's id and its data's class, rows, columns and bytes.
std::string contents(const std::string &file)
{
    MATFile *f = matOpen(file.c_str(), "r");
    EXPECT_NE(f, nullptr);
    if (f == nullptr)
        return "";
    std::string out;
    const char *name;
    while (mxArray *a = plendrum(f, &name)) {
        out += std::string(name) + ":";
        if (mxIsStruct(a)) {
            for (size_t k = 0; k < mxGetNumberOfElements(a); ++k) {
                const mxArray *id = mxGetField(a, k, "id");
                const mxArray *data = mxGetField(a, k, "data");
                out += std::to_string(*mxGetPr(id)) + "," + mxGetClassName(data) + "," +
                       std::to_string(mxGetM(data)) + "x" + std::to_string(mxGetN(data)) + ",";
                size_t size = mxGetNumberOfElements(data) * mxGetElementSize(data);
                if (size > 0)
                    out.append(static_cast<const char *>(mxGetData(data)), size);
                out += ";";
            }
        }
        mxDestroyArray(a);
    }
    matClose(f);
    return out;
}

TEST_F(MatWriteFromFile, ColumnsFromTheFileAreTheColumnsFromMemory)
{
    for (const char *mode : {"w", "wz", "w7.3"}) {
        SCOPED_TRACE(mode);
        int fromMemory = write(path("memory.mat"), mode, false);
        if (fromMemory == -1)
            continue;  // no v7.3 in this build
        ASSERT_EQ(fromMemory, 0);
        ASSERT_EQ(write(path("file.mat"), mode, true), 0);
        if (std::strcmp(mode, "w") == 0) {
            EXPECT_TRUE(testReadFile(path("file.mat")).substr(128) ==
                        testReadFile(path("memory.mat")).substr(128));
        }
        std::string want = contents(path("memory.mat"));
        EXPECT_NE(want.find("records:"), std::string::npos);
        EXPECT_TRUE(contents(path("file.mat")) == want);
    }
}

TEST_F(MatWriteFromFile, FailuresFailTheFile)
{
    std::ofstream(path("earlier.mat"), std::ios::binary) << "earlier";
    const char *fields[] = {"id", "data"};
    mxArray *one = mxCreateDoubleScalar(1);
    const mxArray *values[] = {one, nullptr};
    const struct {
        const char *what;
        int field;
        mxClassID classid;
        size_t rows;
        bool begun;
        uint64_t offset;
    } cases[] = {
        {"a range past the end of the data file", 1, mxDOUBLE_CLASS, 8, true, bytes.size() - 63},
        {"a range starting past the end", 1, mxUINT8_CLASS, 1, true, bytes.size() + 4096},
        {"a field number out of range", 2, mxDOUBLE_CLASS, 1, true, 0},
        {"a negative field number", -1, mxDOUBLE_CLASS, 1, true, 0},
        {"a class that is not numeric", 1, mxCHAR_CLASS, 1, true, 0},
        {"before the struct is begun", 1, mxDOUBLE_CLASS, 1, false, 0},
    };
    for (const char *mode : {"w", "wz", "w7.3"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(mode) + ": " + c.what);
            MATFile *f = matOpen(path("earlier.mat").c_str(), mode);
            if (f == nullptr)
                continue;  // no v7.3 in this build
            if (c.begun) {
                ASSERT_EQ(matPutStructBegin(f, "records", 2, fields), 0);
            }
            EXPECT_NE(
                matPutStructElementFromFile(f, values, c.field, c.classid, c.rows, fd, c.offset),
                0);
            // nothing more is taken, and the file is not written
            EXPECT_NE(matPutStructElement(f, values), 0);
            EXPECT_NE(matPutStructEnd(f), 0);
            EXPECT_NE(matClose(f), 0);
            EXPECT_EQ(testReadFile(path("earlier.mat")), "earlier");
        }
    }
    EXPECT_NE(matPutStructElementFromFile(nullptr, values, 1, mxDOUBLE_CLASS, 1, fd, 0), 0);
    mxDestroyArray(one);
}

}  // namespace
