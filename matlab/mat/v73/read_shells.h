// Arrays whose values are not read: empty arrays, opaque objects, function
// handles.
#ifndef MATSUITE_V73_READ_SHELLS_H
#define MATSUITE_V73_READ_SHELLS_H

#include <hdf5.h>
#include <matrix.h>

#include <string>
#include <vector>

#include "v73/read_attrs.h"
#include "v73/read_bounds.h"

namespace mat::v73::rd {

// Gives pa the class name cls; false when that fails (mxSetClassName
// returns nothing under Octave: the result is checked by name).
bool setClass(mxArray *pa, const std::string &cls);

// A function handle or an object whose contents are not decoded: a struct
// without fields carrying the class name.
mxArray *namedShell(const std::vector<mwSize> &dims, const std::string &cls);

// An empty array (MATLAB_empty): the dataset holds its dimensions.
mxArray *readEmpty(Walk &walk, hid_t ds, const Attrs &attrs);

// An MCOS object: a uint32 dataset [0xDD000000, ndims, sizes..., ids...,
// class]; its shape from there (1-by-1 without it), its values left alone.
mxArray *readOpaque(Walk &walk, hid_t ds, const Attrs &attrs);

}  // namespace mat::v73::rd

#endif
