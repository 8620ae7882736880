// Char arrays made from UTF-16 units, on either host.
#ifndef MATSUITE_MAT_CHARS_H
#define MATSUITE_MAT_CHARS_H

#include <matrix.h>

#include <cstdint>
#include <vector>

namespace mat {

// A char array of the given shape holding the units (one per element). On a
// host whose mxChar is one byte (Octave) the shape is the same and characters
// beyond ASCII become '?', so both hosts report the same dimensions.
mxArray *makeCharArray(const std::vector<mwSize> &dims, const std::vector<uint16_t> &units);

}  // namespace mat

#endif
