// Sparse arrays (a group with MATLAB_sparse).
#ifndef MATSUITE_V73_READ_SPARSE_H
#define MATSUITE_V73_READ_SPARSE_H

#include <hdf5.h>
#include <matrix.h>

#include "v73/read_attrs.h"
#include "v73/read_bounds.h"

namespace mat::v73::rd {

// A double or logical sparse array; nullptr when the group's members do not
// make one (column starts that fall or end past the stored values, rows out
// of range, sizes that disagree).
mxArray *readSparse(Walk &walk, hid_t group, const Attrs &attrs);

}  // namespace mat::v73::rd

#endif
