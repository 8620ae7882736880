// Fuzz input as a MAT file: matOpen takes a name, so the bytes go into a
// memory-backed file reached through /proc/self/fd.
#ifndef MATSUITE_FUZZ_INPUT_H
#define MATSUITE_FUZZ_INPUT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <mat.h>

class FuzzFile {
public:
    FuzzFile(const uint8_t *data, size_t size)
    {
        fd_ = memfd_create("mat-fuzz", MFD_CLOEXEC);
        if (fd_ < 0)
            return;
        size_t done = 0;
        while (done < size) {
            ssize_t n = write(fd_, data + done, size - done);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
        std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
    }
    ~FuzzFile()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    MATFile *open() const
    {
        // v7.3 files are read by libmat's helper program: its time bound
        // (a hang in HDF5 is a failed read) well below libFuzzer's -timeout
        setenv("LIBMAT_V73_TIME_LIMIT", "2", 0);
        return path_[0] ? matOpen(path_, "r") : nullptr;
    }

private:
    int fd_ = -1;
    char path_[64] = {};
};

// Opens the input as a MAT file and reads every variable with read (plendrum
// or plendrumInfo), handing each to visit before it is destroyed.
template <typename Visit>
void readEveryVariable(const uint8_t *data, size_t size, mxArray *(*read)(MATFile *, const char **),
                       Visit visit)
{
    FuzzFile file(data, size);
    MATFile *mf = file.open();
    if (mf == nullptr)
        return;
    const char *name = nullptr;
    mxArray *pa;
    while ((pa = read(mf, &name)) != nullptr) {
        visit(name, pa);
        mxDestroyArray(pa);
    }
    matClose(mf);
}

#endif
