// Cells and structs (and objects, structs with a class name).
#ifndef MATSUITE_V73_READ_CONTAINERS_H
#define MATSUITE_V73_READ_CONTAINERS_H

#include <hdf5.h>
#include <matrix.h>

#include <cstdint>
#include <string>
#include <vector>

#include "v73/read_attrs.h"
#include "v73/read_bounds.h"

namespace mat::v73::rd {

// A cell array of the dimensions: for a header-only read its class and
// dimensions alone (under Octave, whose cells cannot be reshaped so, its
// empty cells).
mxArray *cellShell(const std::vector<mwSize> &dims, bool headerOnly);

// A cell array from a dataset of references.
mxArray *readCell(Walk &walk, hid_t ds, const std::vector<mwSize> &dims, uint64_t count, int depth);

// A struct (className empty) or an object of that class from a group.
mxArray *readStruct(Walk &walk, hid_t group, const Attrs &attrs, const std::string &className,
                    int depth);

// Whether fields are names a struct can have (not empty, not too long, no
// two alike, not too many); ptrs gets their texts.
bool validFieldNames(const std::vector<std::string> &fields, std::vector<const char *> &ptrs);

}  // namespace mat::v73::rd

#endif
