// MATLAB's names of the classes that hold data (cell, struct, logical, char
// and the numeric classes) by class id: the names mxGetClassName gives arrays
// of those classes and the v7.3 form records as MATLAB_class; and the bytes of
// one value of the classes that hold values. Header-only, so that libmx,
// libmat and the tools (which see libmx through the public mx* API only, and
// libmat builds against Octave's as well) share one table. Objects' own class
// names are no part of it: they belong to each array.
#ifndef MATSUITE_TEXTUAL_CLASS_NAMES_H
#define MATSUITE_TEXTUAL_CLASS_NAMES_H

#include <matrix.h>

#include <cstddef>

namespace textual {

// The name of a class that holds data; nullptr for any other id (void,
// function handles, objects, unknown).
inline const char *dataClassName(mxClassID id)
{
    switch (id) {
    case mxCELL_CLASS: return "cell";
    case mxSTRUCT_CLASS: return "struct";
    case mxLOGICAL_CLASS: return "logical";
    case mxCHAR_CLASS: return "char";
    case mxDOUBLE_CLASS: return "double";
    case mxSINGLE_CLASS: return "single";
    case mxINT8_CLASS: return "int8";
    case mxUINT8_CLASS: return "uint8";
    case mxINT16_CLASS: return "int16";
    case mxUINT16_CLASS: return "uint16";
    case mxINT32_CLASS: return "int32";
    case mxUINT32_CLASS: return "uint32";
    case mxINT64_CLASS: return "int64";
    case mxUINT64_CLASS: return "uint64";
    default: return nullptr;
    }
}

// The bytes of one value (one part of a complex value; char: a UTF-16 unit)
// of a numeric, logical or char class; 0 for any other id.
inline size_t dataElementBytes(mxClassID id)
{
    switch (id) {
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS: return 8;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS: return 4;
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
    case mxCHAR_CLASS: return 2;
    case mxINT8_CLASS:
    case mxUINT8_CLASS:
    case mxLOGICAL_CLASS: return 1;
    default: return 0;
    }
}

}  // namespace textual

#endif
