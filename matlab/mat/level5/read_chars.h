// Text read from a file: variable, field and class names (untrusted, so cut
// and cleaned), and the data of char arrays in any of the storage types the
// writers use (UTF-8, UTF-16, 8-bit, UTF-32), turned into the host's chars.
#ifndef MATSUITE_READ_CHARS_H
#define MATSUITE_READ_CHARS_H

#include <matrix.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "arrays/chars.h"
#include "arrays/names.h"
#include "level5/read_tag.h"

namespace mat::level5::rd {

using mat::cleanName;
using mat::kNameBuffer;

// Reads a name subelement (miINT8, miUINT8 or miUTF8) into out (kNameBuffer
// bytes), reading at most the 63 bytes kept, and passes the rest.
bool readName(Span &span, char *out);

// Reads the data element of a char array of numel characters as UTF-16 units.
// A row (1-by-N) may come out with another number of units than numel (UTF-8
// or UTF-32 text outside the 16-bit range); the caller takes the row's length
// from the result. Code points that cannot be represented become U+FFFD.
bool readCharUnits(Span &span, Tag &tag, size_t numel, bool row, std::vector<uint16_t> &units);

using mat::makeCharArray;

}  // namespace mat::level5::rd

#endif
