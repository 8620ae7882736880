// Objects of a v7.3 file into arrays, through the public mx* API only (the
// same code builds against GNU Octave's array functions).
//
// MATLAB's layout: a variable is a dataset (numeric, char, logical, cell,
// an empty array's dimensions) or a group (struct, sparse, function handle,
// object), its class in the MATLAB_class attribute. Cells and struct arrays
// hold object references into the file's #refs# group. HDF5 stores the
// dimensions in reverse order. What may be read is bounded as read_bounds.h
// says; nesting is capped, and links that lead out of the file are not
// followed.
#ifndef MATSUITE_V73_READ_DECODE_H
#define MATSUITE_V73_READ_DECODE_H

#include <hdf5.h>
#include <matrix.h>

#include "arrays/shapes.h"  // ArrayPtr
#include "v73/read_bounds.h"

namespace mat::v73::rd {

// Decodes the object obj (a dataset or group) at the given nesting depth (the
// variable itself is 0). nullptr on a malformed object or when memory runs out.
mxArray *decodeObject(Walk &walk, hid_t obj, int depth);

}  // namespace mat::v73::rd

#endif
