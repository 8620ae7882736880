// libmat's v7.3 writer (matOpen "w7.3"): the user block, and the rules it
// shares with "w": a failed write leaves the earlier file and no temporary
// file, links are followed, permissions carried over, FIFOs and devices
// written in place. What the files hold is checked by independent readers
// in mat_write_v73_readers.py.
#include <gtest/gtest.h>

#include <hdf5.h>
#include <mat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"
#include "test_system.h"

namespace fs = std::filesystem;

namespace {

// Exercises the 7.3 writer on ordinary targets, refused arrays, links, pipes and failing disks.
// Each test gets its own temporary directory, writes through writeOne or through matOpen,
// matPutVariable and matClose in that order, and then inspects the outcome from outside the
// writer. That outcome has three views: the raw bytes (expectUserBlock or a comparison with bytes
// saved earlier), the root group's names read by HDF5 (members), and the directory listing
// (entries), where a leftover temporary file would show. A regular target is replaced at matClose,
// so its content is checked after that call.
class MatWriteV73 : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testTempDir("matsuite");
        ASSERT_NE(dir, "");
        // Turns off HDF5's automatic printing of its error stack, since several tests provoke
        // failures on purpose.
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    void TearDown() override { testRemoveDir(dir); }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    std::vector<std::string> entries(const std::string &d = "") const
    {
        std::vector<std::string> names;
        for (auto &e : fs::directory_iterator(d.empty() ? dir : d))
            names.push_back(e.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted to let tests compare
        // them with a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Writes one variable into file; 0 only when both the put and the close succeed.
    static int writeOne(const std::string &file, const char *name, mxArray *a)
    {
        MATFile *f = matOpen(file.c_str(), "w7.3");
        if (f == nullptr)
            return -1;
        int put = matPutVariable(f, name, a);
        // matClose is called even after a failed put, because it also ends the session and frees
        // f.
        int close = matClose(f);
        mxDestroyArray(a);
        // A failed put (1) hides a failed close (2), so a result of 2 says that the put itself
        // succeeded. DeviceFullReportsFailure relies on this distinction.
        return put != 0 ? 1 : close != 0 ? 2 : 0;
    }

    std::string dir;
};

// The names of the root group's members, by HDF5.
std::vector<std::string> members(const std::string &file)
{
    std::vector<std::string> names;
    hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    // A file that HDF5 cannot open gives a marker instead of an empty list, which would look like
    // a valid file without variables.
    if (f < 0)
        return {"(not an HDF5 file)"};
    H5G_info_t info;
    if (H5Gget_info(f, &info) >= 0)
        for (hsize_t i = 0; i < info.nlinks; ++i) {
            char name[128] = "";
            // Names come in increasing name order, not in the order written: UserBlockAndVariables
            // puts b before a and still expects a, b.
            H5Lget_name_by_idx(f, ".", H5_INDEX_NAME, H5_ITER_INC, i, name, sizeof name,
                               H5P_DEFAULT);
            names.push_back(name);
        }
    H5Fclose(f);
    return names;
}

void expectUserBlock(const std::string &bytes)
{
    // The last check below reads bytes 512 to 519, and substr throws when its start lies past the
    // end, so short input stops here.
    ASSERT_GT(bytes.size(), 520u);
    EXPECT_EQ(bytes.compare(0, 20, "MATLAB 7.3 MAT-file,"), 0);
    // The explicit length 4 keeps the leading zero byte, at which a plain C string would end.
    EXPECT_EQ(bytes.substr(124, 4), std::string("\x00\x02IM", 4));
    // 128 + 384 = 512: the zeros fill the block exactly up to the HDF5 signature checked next.
    EXPECT_EQ(bytes.substr(128, 384), std::string(384, '\0'));
    EXPECT_EQ(bytes.substr(512, 8), "\x89HDF\r\n\x1a\n");
}

TEST_F(MatWriteV73, UserBlockAndVariables)
{
    MATFile *f = matOpen(path("u.mat").c_str(), "w7.3");
    ASSERT_NE(f, nullptr);
    mxArray *a = mxCreateDoubleScalar(1);
    mxArray *b = mxCreateString("text");
    EXPECT_EQ(matPutVariable(f, "b", b), 0);
    EXPECT_EQ(matPutVariableAsGlobal(f, "a", a), 0);
    EXPECT_EQ(matPutVariable(f, "b", a), 0);  // a second b replaces the first
    // Before matClose, the file is not there (its temporary file has no name,
    // or a hidden one).
    for (const auto &e : entries())
        EXPECT_EQ(e.rfind(".u.mat-", 0), 0u) << e;
    EXPECT_FALSE(fs::exists(path("u.mat")));
    EXPECT_EQ(matClose(f), 0);
    mxDestroyArray(a);
    mxDestroyArray(b);
    expectUserBlock(testReadFile(path("u.mat")));
    EXPECT_EQ(members(path("u.mat")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(entries(), std::vector<std::string>{"u.mat"});
}

TEST_F(MatWriteV73, EmptyFile)
{
    MATFile *f = matOpen(path("e.mat").c_str(), "w7.3");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(matClose(f), 0);
    expectUserBlock(testReadFile(path("e.mat")));
    EXPECT_TRUE(members(path("e.mat")).empty());
}

TEST_F(MatWriteV73, FailedPutKeepsEarlierFile)
{
    std::string file = path("keep.mat");
    ASSERT_EQ(writeOne(file, "old", mxCreateDoubleScalar(7)), 0);
    const std::string before = testReadFile(file);

    auto putAndFree = [](MATFile *f, const char *name, mxArray *a) {
        // A failed allocation gives -1, which the caller's check for a result above 0 rejects, so
        // it cannot pass for a refusal by the writer.
        int r = a == nullptr ? -1 : matPutVariable(f, name, a);
        mxDestroyArray(a);
        return r;
    };
    const std::function<int(MATFile *)> failures[] = {
        [&](MATFile *f) { return putAndFree(f, "9bad", mxCreateDoubleScalar(1)); },
        [&](MATFile *f) {
            // an object has no v7.3 form here, even deep in a cell
            const char *names[] = {"x"};
            mxArray *o = mxCreateStructMatrix(1, 1, 1, names);
            // Giving the struct a class name turns it into an object. It sits in the second cell,
            // behind a valid one, so the writer meets it inside the container.
            mxSetClassName(o, "widget");
            mxArray *c = mxCreateCellMatrix(1, 3);
            mxSetCell(c, 0, mxCreateDoubleScalar(1));
            mxSetCell(c, 1, o);
            return putAndFree(f, "c", c);
        },
        [&](MATFile *f) {
            // more dimensions than HDF5 holds
            std::vector<mwSize> dims(33, 1);
            // HDF5 allows 32 dimensions and this makes 33. The last is 2 because trailing
            // dimensions of 1 are dropped when an array is created.
            dims.back() = 2;
            return putAndFree(f, "deep",
                              mxCreateNumericArray(dims.size(), dims.data(), mxINT8_CLASS, mxREAL));
        },
        [&](MATFile *f) {
            // row indices out of order in a column
            mxArray *s = mxCreateSparse(4, 1, 2, mxREAL);
            mxGetIr(s)[0] = 2;
            mxGetIr(s)[1] = 1;
            // Column 0 holds both entries, with rows 2 and then 1, while a valid column has rising
            // row indices.
            mxGetJc(s)[1] = 2;
            return putAndFree(f, "sp", s);
        },
        [&](MATFile *f) {
            // nesting beyond the limit
            mxArray *top = mxCreateCellMatrix(1, 1);
            mxArray *at = top;
            for (int k = 0; k < 600; ++k) {
                mxArray *inner = mxCreateCellMatrix(1, 1);
                mxSetCell(at, 0, inner);
                at = inner;
            }
            return putAndFree(f, "nest", top);
        },
    };
    int k = 0;
    for (const auto &fail : failures) {
        SCOPED_TRACE(k++);
        MATFile *f = matOpen(file.c_str(), "w7.3");
        ASSERT_NE(f, nullptr);
        mxArray *good = mxCreateDoubleScalar(1);
        // A successful put comes first, so the failure has to discard a temporary file that
        // already holds a variable.
        EXPECT_EQ(matPutVariable(f, "first", good), 0);
        EXPECT_GT(fail(f), 0);
        EXPECT_NE(matPutVariable(f, "later", good), 0);  // the file stays failed
        EXPECT_NE(matClose(f), 0);
        mxDestroyArray(good);
        EXPECT_TRUE(testReadFile(file) == before);  // not printed: binary
        EXPECT_EQ(entries(), std::vector<std::string>{"keep.mat"});
    }
}

TEST_F(MatWriteV73, UnwritablePlaces)
{
    fs::create_directory(path("sub"));
    std::ofstream(path("plain")) << "x";
    // In turn: a directory that does not exist, a regular file used as a directory, and a
    // directory as the target itself. All must fail at matOpen, before any put.
    for (const auto &p : {path("missing/x.mat"), path("plain/x.mat"), path("sub")}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(matOpen(p.c_str(), "w7.3"), nullptr);
    }
    EXPECT_EQ(matOpen(path("x.mat").c_str(), "w7"), nullptr);
    EXPECT_EQ(entries(), (std::vector<std::string>{"plain", "sub"}));
    EXPECT_TRUE(entries(path("sub")).empty());
}

TEST_F(MatWriteV73, PermissionsAndLinks)
{
    if (testOnWindows)
        GTEST_SKIP() << "Windows files have no POSIX permission bits, and symbolic links need a "
                        "privilege there";
    fs::create_directory(path("data"));
    ASSERT_EQ(writeOne(path("data/real.mat"), "old", mxCreateDoubleScalar(1)), 0);
    // 0604 is a mode that a newly created file is unlikely to get by default, so finding it
    // afterwards shows that it was carried over.
    fs::permissions(path("data/real.mat"), static_cast<fs::perms>(0604));
    // The link's relative target is resolved from the directory holding the link, so it leads to
    // data/real.mat there.
    fs::create_symlink("data/real.mat", path("link.mat"));
    ASSERT_EQ(writeOne(path("link.mat"), "newer", mxCreateString("value")), 0);
    EXPECT_TRUE(fs::is_symlink(path("link.mat")));
    EXPECT_EQ(fs::status(path("data/real.mat")).permissions(), static_cast<fs::perms>(0604));
    EXPECT_EQ(members(path("data/real.mat")), std::vector<std::string>{"newer"});
    EXPECT_EQ(entries(path("data")), std::vector<std::string>{"real.mat"});
}

TEST_F(MatWriteV73, FailedRenameRemovesTemporaryFile)
{
    MATFile *f = matOpen(path("x.mat").c_str(), "w7.3");
    ASSERT_NE(f, nullptr);
    mxArray *a = mxCreateDoubleScalar(1);
    EXPECT_EQ(matPutVariable(f, "a", a), 0);
    mxDestroyArray(a);
    // The directory is made after matOpen has succeeded, so the obstacle is first met when
    // matClose moves the finished file into place.
    fs::create_directory(path("x.mat"));
    std::ofstream(path("x.mat/inside")) << "x";
    EXPECT_NE(matClose(f), 0);
    EXPECT_EQ(entries(), std::vector<std::string>{"x.mat"});
}

TEST_F(MatWriteV73, FifoIsWrittenInPlace)
{
    if (testNoFifos != nullptr)
        GTEST_SKIP() << testNoFifos;
    std::string fifo = path("pipe");
    ASSERT_TRUE(testMakeFifo(fifo));
    std::string got;
    // Opening a FIFO for writing waits for a reader, so the reading thread must start before
    // writeOne or the test would hang.
    std::thread reader([&] { got = testReadFile(fifo); });
    int rc = writeOne(fifo, "x", mxCreateDoubleScalar(2.5));
    reader.join();
    EXPECT_EQ(rc, 0);
    expectUserBlock(got);
    // HDF5 needs a file it can seek in, so the bytes taken from the pipe are stored in a regular
    // file before members opens them.
    std::ofstream(path("copy.mat"), std::ios::binary) << got;
    EXPECT_EQ(members(path("copy.mat")), std::vector<std::string>{"x"});
    EXPECT_TRUE(testIsFifo(fifo));
}

TEST_F(MatWriteV73, DeviceFullReportsFailure)
{
    if (testOnWindows)
        GTEST_SKIP() << "Windows has no always-full device (/dev/full)";
    // 2 means that the put was accepted and the full device was reported by matClose.
    EXPECT_EQ(writeOne("/dev/full", "x", mxCreateDoubleScalar(1)), 2);
}

TEST_F(MatWriteV73, WriteErrorKeepsEarlierFile)
{
    if (testOnWindows)
        GTEST_SKIP() << "Windows has no limit on the size of a process's files (RLIMIT_FSIZE)";
    std::string file = path("limit.mat");
    ASSERT_EQ(writeOne(file, "old", mxCreateDoubleScalar(1)), 0);
    const std::string before = testReadFile(file);
    ASSERT_TRUE(testLimitFileSize(1 << 16));
    // 1 << 17 doubles take 1 MiB, far over the 64 KiB limit, and the put itself must report it.
    // The many small objects of the next line may fail at the put or at the close, hence the
    // looser check on many.
    int big = writeOne(file, "big", mxCreateDoubleMatrix(1, 1 << 17, mxREAL));
    int many = writeOne(file, "many", mxCreateCellMatrix(1, 3000));  // small objects
    // The limit covers the whole process, so it is lifted before the checks, whose own output may
    // go to a file.
    testUnlimitFileSize();
    EXPECT_EQ(big, 1);
    EXPECT_GT(many, 0);
    EXPECT_TRUE(testReadFile(file) == before);  // not printed: binary
    EXPECT_EQ(entries(), std::vector<std::string>{"limit.mat"});
}

}  // namespace
