// The sparse index check shared by the forms' readers (see sparse.h).
#include "arrays/sparse.h"

namespace mat {

bool validSparseIndices(const mxArray *pa, uint64_t rows, uint64_t ncols, uint64_t stored,
                        uint64_t &nnz)
{
    const mwIndex *jc = mxGetJc(pa), *ir = mxGetIr(pa);
    if (jc == nullptr || static_cast<uint64_t>(jc[0]) != 0)
        return false;
    // Starts that never fall make the last one the largest, so it can serve as the count: 0, 2, 3
    // for two columns gives 3 non-zeros.
    for (uint64_t j = 0; j < ncols; ++j)
        if (static_cast<uint64_t>(jc[j + 1]) < static_cast<uint64_t>(jc[j]))
            return false;
    nnz = static_cast<uint64_t>(jc[ncols]);
    if (nnz > stored || (nnz > 0 && ir == nullptr))
        return false;
    // nnz is at most stored by now, which keeps this loop within the row indices that were read.
    for (uint64_t i = 0; i < nnz; ++i)
        if (static_cast<uint64_t>(ir[i]) >= rows)
            return false;
    return true;
}

}  // namespace mat
