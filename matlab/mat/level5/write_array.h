// The two passes that write one variable. The sizing pass walks the array tree
// once and records the byte count of every struct and cell in pre-order (the
// counts of other arrays follow from their own description); the emitting pass
// walks it again in the same order, taking the recorded counts, and streams the
// elements to the output. Nothing of the data is copied beforehand, and a
// variable whose counts do not fit the format is refused before anything is
// written.
#ifndef MATSUITE_WRITE_ARRAY_H
#define MATSUITE_WRITE_ARRAY_H

#include <cstdint>
#include <vector>

#include <matrix.h>

#include "level5/write_buffer.h"

namespace mat::level5::wr {

// Byte count of the top-level element for pa with a name of nameLen bytes;
// the container counts are appended to counts. false when the variable cannot
// be written (unsupported content or a count beyond 2^32 - 1).
bool sizeVariable(const mxArray *pa, uint32_t nameLen, std::vector<uint32_t> &counts,
                  uint64_t &count);

// Writes the element sized by sizeVariable. extraFlags holds the global bit.
// false on an output error or when the tree does not match its sizes.
bool emitVariable(Output &out, const mxArray *pa, const char *name, uint32_t nameLen,
                  uint32_t extraFlags, const std::vector<uint32_t> &counts);

}  // namespace mat::level5::wr

#endif
