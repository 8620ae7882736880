// Fuzz target: libmat's v7.3 reader in process, as the helper program
// mat73read runs it (mat::v73::openReader on an OpenedFile), over HDF5 built
// with the sanitizers and the fuzzer's coverage (scripts/hdf5.sh fuzz): the
// listing, the header-only pass and whole reads (each array walked). A crash
// here is one the helper turns into a failed read for libmat's callers; it is
// ours when it is in our code, HDF5's when it is in HDF5's.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "../fuzz_walk.h"
#include "matfile.h"

namespace {

// A reader of its own on a copy of fd (the reader takes its descriptor over).
mat::Reader *open(int fd, size_t size, const uint8_t *data)
{
    mat::OpenedFile file;
    file.name = "/";  // as in the helper: the file is the descriptor
    file.fd = dup(fd);
    file.size = size;
    std::memcpy(file.head, data, size < file.kHeadBytes ? size : file.kHeadBytes);
    if (file.fd < 0)
        return nullptr;
    mat::Reader *reader = mat::v73::openReader(file);
    if (reader == nullptr)
        close(file.fd);
    return reader;
}

void pass(mat::Reader &reader, bool headerOnly)
{
    const char *name = nullptr;
    for (;;) {
        mxArray *pa = reader.next(&name, headerOnly);
        if (pa == nullptr && name == nullptr)
            break;
        // a header carries no values to walk
        if (!headerOnly)
            (void)fuzzWalk(pa);
        mxDestroyArray(pa);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int fd = memfd_create("mat73-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (done == size) {
        if (mat::Reader *reader = open(fd, size, data)) {
            int num = 0;
            char **names = reader->dir(&num);
            mxFree(names);
            delete reader;
        }
        for (bool headerOnly : {true, false}) {
            if (mat::Reader *reader = open(fd, size, data)) {
                pass(*reader, headerOnly);
                delete reader;
            }
        }
    }
    close(fd);
    return 0;
}
