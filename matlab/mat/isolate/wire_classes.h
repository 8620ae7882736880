// The classes the wire form carries (see wire.h). A value of a Values class
// takes textual::dataElementBytes on the wire (char: a UTF-16 unit).
#ifndef MATSUITE_ISOLATE_WIRE_CLASSES_H
#define MATSUITE_ISOLATE_WIRE_CLASSES_H

#include <matrix.h>

namespace mat::isolate {

enum class ClassKind { None, Fields, Cell, Values };

// Class ids on the wire are MATLAB's numbering, mxClassID's of our libmx; an
// object is 18 (Octave's mxClassID has no name for it).
constexpr int kObjectClass = 18;

inline bool isObjectClass(int id)
{
    return id == kObjectClass;
}

// Fields: struct, object, function handle; Cell; Values: numeric, logical,
// char; None: a class the wire form has no place for (id as a number, so
// that any byte of the wire can be asked about).
inline ClassKind classKind(int id)
{
    if (isObjectClass(id))
        return ClassKind::Fields;
    switch (id) {
    case mxSTRUCT_CLASS:
    case mxFUNCTION_CLASS: return ClassKind::Fields;
    case mxCELL_CLASS: return ClassKind::Cell;
    case mxLOGICAL_CLASS:
    case mxCHAR_CLASS:
    case mxDOUBLE_CLASS:
    case mxSINGLE_CLASS:
    case mxINT8_CLASS:
    case mxUINT8_CLASS:
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS: return ClassKind::Values;
    default: return ClassKind::None;
    }
}

}  // namespace mat::isolate

#endif
