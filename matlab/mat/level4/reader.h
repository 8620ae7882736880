// The Level 4 reader's handle and its walk over a file's matrices. The walk
// uses file offsets only (pread): each matrix's place follows from its header,
// so listing names and reading headers cost the same for every matrix,
// whatever its size.
#ifndef MATSUITE_MAT4_READER_H
#define MATSUITE_MAT4_READER_H

#include <matrix.h>

#include <cstdint>

#include "arrays/names.h"
#include "level4/format.h"
#include "matfile.h"

namespace mat::level4 {

// Where one matrix lies in the file.
struct Frame {
    Header h;
    uint64_t data = 0;  // offset of its real part
    uint64_t next = 0;  // offset of the following matrix
    char name[kNameBuffer] = {};
};

struct File final : mat::Reader {
    ~File() override;
    char **dir(int *num) override;
    mxArray *next(const char **name, bool headerOnly) override;

    int fd = -1;
    uint64_t size = 0;
    uint64_t nextOffset = 0;  // the matrix plendrum reads next
    bool lost = false;        // the walk cannot go on (a header that is none)
    char lastName[kNameBuffer] = {};
};

// Reads the header and name of the matrix at off; false when they are no
// Level 4 matrix or it does not fit in the file.
bool frameAt(int fd, uint64_t size, uint64_t off, Frame &frame);

// The matrix of f as an array: class and dimensions only (headerOnly), or
// with its values. nullptr on malformed data or when memory runs out.
mxArray *readMatrix(int fd, const Frame &frame, bool headerOnly);

}  // namespace mat::level4

#endif
