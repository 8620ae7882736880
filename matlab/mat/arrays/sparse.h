// The check every form's reader makes of a sparse array's stored indices
// before the array is handed out. Public mx* API only.
#ifndef MATSUITE_MAT_SPARSE_H
#define MATSUITE_MAT_SPARSE_H

#include <matrix.h>

#include <cstdint>

namespace mat {

// Whether the column starts (ncols + 1 of them) and row indices of pa, as
// read from a file, make a sparse array of rows rows: the starts rise from 0
// to the number of non-zeros, which the stored row indices and values (stored
// of each) hold, and every row index of a non-zero is below rows. nnz gets the
// number of non-zeros. Indices are taken as unsigned, so a negative one (of a
// signed mwIndex) is out of range.
bool validSparseIndices(const mxArray *pa, uint64_t rows, uint64_t ncols, uint64_t stored,
                        uint64_t &nnz);

}  // namespace mat

#endif
