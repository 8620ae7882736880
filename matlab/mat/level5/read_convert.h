// Numeric data of a data element into an array's storage: straight into the
// destination when the stored type is the array's own, otherwise converted
// (a double array stored as uint8, say) in place or through a small scratch
// buffer; swapped when the file's byte order differs from the host's.
#ifndef MATSUITE_READ_CONVERT_H
#define MATSUITE_READ_CONVERT_H

#include <cstddef>
#include <cstdint>

#include "level5/read_tag.h"

namespace mat::level5::rd {

enum class Kind { I8, U8, I16, U16, I32, U32, I64, U64, F32, F64, Logical };

size_t kindSize(Kind kind);
// The kind of values a data type stores; false for non-numeric types.
bool kindOfType(uint32_t type, Kind &kind);
// The kind of an array class's storage (classes 6..15); false otherwise.
bool kindOfClass(uint32_t cls, Kind &kind);

// Reads the count values of the data element tag into dst as values of kind dk.
// The element must hold exactly count values of a numeric type. Conversions to
// an integer kind round to nearest and saturate (NaN gives 0); to Logical,
// any non-zero value gives 1. Passes the element's padding too.
bool readValues(Span &span, Tag &tag, void *dst, Kind dk, size_t count);

}  // namespace mat::level5::rd

#endif
