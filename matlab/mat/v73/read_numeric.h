// Numeric, logical and char datasets.
#ifndef MATSUITE_V73_READ_NUMERIC_H
#define MATSUITE_V73_READ_NUMERIC_H

#include <hdf5.h>
#include <matrix.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "v73/read_bounds.h"

namespace mat::v73::rd {

// A numeric class: its MATLAB name, its id, its HDF5 type in memory.
struct NumClass {
    const char *name;
    mxClassID id;
    hid_t (*mem)();
    uint64_t bytes;  // of one value in memory
};

// The numeric class of a MATLAB_class value; nullptr for any other class.
const NumClass *numericClass(std::string_view name);

// The class of a float (single or double by its size) or of an integer of
// size bytes, signed or not; nullptr for another size.
const NumClass *numberClass(bool isFloat, size_t size, bool sign);

// The class a dataset without MATLAB_class has, from its type; nullptr for
// a type that is no integer or float.
const NumClass *classOfType(hid_t type);

bool isNumberType(hid_t type);

// Complex values are a compound of two numbers (MATLAB names them real and
// imag).
bool isComplexType(hid_t type);

// Reads the member'th part of the compound values of ds (of type fileType)
// into out, as elem values: through a compound holding that member alone.
bool readPart(hid_t ds, hid_t fileType, unsigned member, hid_t elem, void *out);

// The dataset's values as an array of the class (with a header-only walk,
// its class and dims alone); nullptr when its type does not fit the class or
// its storage does not hold them.
mxArray *readNumeric(Walk &walk, hid_t ds, const NumClass &numClass,
                     const std::vector<mwSize> &dims, uint64_t count);
mxArray *readLogical(Walk &walk, hid_t ds, const std::vector<mwSize> &dims, uint64_t count);

// UTF-16 units, one per element. On a host whose mxChar is one byte (Octave)
// the shape stays the same and what a byte cannot hold becomes '?'.
mxArray *readChar(Walk &walk, hid_t ds, const std::vector<mwSize> &dims, uint64_t count);

}  // namespace mat::v73::rd

#endif
