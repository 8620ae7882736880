// The MATLAB_* attributes of one object of a v7.3 file, each looked up by
// its name.
#ifndef MATSUITE_V73_READ_ATTRS_H
#define MATSUITE_V73_READ_ATTRS_H

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mat::v73::rd {

struct Attrs {
    bool hasClass = false;
    std::string cls;           // MATLAB_class, cut at its first zero byte
    int64_t objectDecode = 0;  // MATLAB_object_decode: 1 function, 2 object, 3 opaque
    bool empty = false;        // MATLAB_empty: the dataset holds the dimensions
    bool sparse = false;       // MATLAB_sparse present
    uint64_t sparseRows = 0;   // its value: the number of rows
    bool hasFields = false;    // MATLAB_fields present
    std::vector<std::string> fields;
    bool global = false;  // MATLAB_global
};

// The MATLAB_* integer scalars that say something of the array:
// MATLAB_object_decode, MATLAB_empty, MATLAB_sparse, MATLAB_global (not
// MATLAB_int_decode, which says nothing the class does not).
bool isIntegerAttr(std::string_view name);

// Sets in a what value, that of the integer attribute name, says; false for
// a value it may not have (a negative MATLAB_sparse).
bool takeIntegerAttr(std::string_view name, int64_t value, Attrs &a);

// Reads the attributes of obj; false when one of them is malformed (a class
// that is not a string, a number that is not a single integer, fields that
// are not strings).
bool readAttrs(hid_t obj, Attrs &a);

}  // namespace mat::v73::rd

#endif
