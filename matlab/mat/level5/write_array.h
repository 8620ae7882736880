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
#include "level5/write_layout.h"

namespace mat::level5::wr {

// Byte count of the top-level element for pa with a name of nameLen bytes;
// the container counts are appended to counts. false when the variable cannot
// be written (unsupported content or a count beyond 2^32 - 1). depth: the
// containers around pa (1 for a field value written on its own).
bool sizeVariable(const mxArray *pa, uint32_t nameLen, std::vector<uint32_t> &counts,
                  uint64_t &count, int depth = 0);

// The whole bytes (tag included) of pa as a variable with a name of nameLen
// bytes (0: a field value or cell), with no limit of a tag's count: see
// matLevel5Bytes. 0 when the array cannot be written.
uint64_t measure(const mxArray *pa, uint32_t nameLen);

// Writes the element sized by sizeVariable. extraFlags holds the global bit.
// false on an output error or when the tree does not match its sizes.
bool emitVariable(Output &out, const mxArray *pa, const char *name, uint32_t nameLen,
                  uint32_t extraFlags, const std::vector<uint32_t> &counts);

// Writes the nested (unnamed) full matrix pa described by quickMatrix, as
// the field values and cells of a whole array are written; false on an
// output error or missing data.
bool emitMatrix(Output &out, const mxArray *pa, const FullMatrix &matrix);

// Writes a nested (unnamed) real full matrix described by matrix (see
// quickMatrix) whose data are the bytes of the file fd from offset on, copied
// file to file (outputCopy). false on an output or read error, for a
// complex matrix, or an output that does not take the copy.
bool emitMatrixFromFile(Output &out, const FullMatrix &matrix, int fd, uint64_t offset);

// The head of an N-by-1 struct array variable (with a name of nameLen bytes)
// written element by element: everything before its first field value, the
// element's byte count and N left 0 for structHeadComplete. The field names
// are valid names; false for one that is not.
bool structHead(std::vector<char> &head, const char *name, uint32_t nameLen, int nfields,
                const char *const *fieldnames, uint32_t extraFlags);
// Sets the element's byte count (after its tag) and N in head.
void structHeadComplete(std::vector<char> &head, uint32_t count, uint32_t rows);

}  // namespace mat::level5::wr

#endif
