// Text read from a file: variable, field and class names (untrusted, so cut
// and cleaned), and the data of char arrays in any of the storage types the
// writers use (UTF-8, UTF-16, 8-bit, UTF-32), turned into the host's chars.
#ifndef MATSUITE_READ_CHARS_H
#define MATSUITE_READ_CHARS_H

#include <matrix.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "read_tag.h"

namespace mat::level5::rd {

constexpr size_t kNameBuffer = 64;  // 63 bytes and the terminating zero

// A name from n file bytes: up to the first NUL, at most 63 bytes, never cut
// inside a UTF-8 sequence; bytes that are not valid UTF-8, and control
// characters, become '?'. out holds kNameBuffer bytes.
void cleanName(const unsigned char *p, size_t n, char *out);

// Reads a name subelement (miINT8, miUINT8 or miUTF8) into out (kNameBuffer
// bytes), reading at most the 63 bytes kept, and passes the rest.
bool readName(Span &s, char *out);

// Reads the data element of a char array of numel characters as UTF-16 units.
// A row (1-by-N) may come out with another number of units than numel (UTF-8
// or UTF-32 text outside the 16-bit range); the caller takes the row's length
// from the result. Code points that cannot be represented become U+FFFD.
bool readCharUnits(Span &s, Tag &t, size_t numel, bool row, std::vector<uint16_t> &units);

// A char array of the given shape holding the units (one per element). On a
// host whose mxChar is one byte (Octave) the shape is the same and characters
// beyond ASCII become '?', so both hosts report the same dimensions.
mxArray *makeCharArray(const std::vector<mwSize> &dims, const std::vector<uint16_t> &units);

}  // namespace mat::level5::rd

#endif
