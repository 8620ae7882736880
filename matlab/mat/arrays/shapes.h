// Array shapes as every form's reader builds them: the element count of a
// file's sizes, an array given its sizes, and the empty shells that
// header-only reads hand out (the class and the sizes, no storage that grows
// with the data), and the owner of an array under construction. Public mx*
// API only.
#ifndef MATSUITE_MAT_SHAPES_H
#define MATSUITE_MAT_SHAPES_H

#include <matrix.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace mat {

// Owns an array being built: destroyed unless released to the caller.
struct ArrayDeleter {
    void operator()(mxArray *array) const { mxDestroyArray(array); }
};
using ArrayPtr = std::unique_ptr<mxArray, ArrayDeleter>;

// Sizes of the empty array a shell starts as, before it gets its real sizes.
inline constexpr mwSize kEmptySizes[2] = {0, 0};

// A file's element count is refused above this (so every partial product of
// its sizes, and its byte count in any class, fits 64 bits).
inline constexpr uint64_t kMaxElements = uint64_t(1) << 62;

inline mwSize ndimOf(const std::vector<mwSize> &dims)
{
    return static_cast<mwSize>(dims.size());
}

// Number of elements of dims; false when the product of the non-zero sizes
// is above kMaxElements.
bool elementCount(const std::vector<mwSize> &dims, uint64_t &count);

// pa given the sizes dims; nullptr (pa destroyed) when that fails, and for a
// nullptr pa.
mxArray *reshaped(mxArray *pa, const std::vector<mwSize> &dims);

// A struct array without values: for a header-only read (or without fields),
// an empty struct given the sizes, so that nothing grows with them.
mxArray *structShell(const std::vector<mwSize> &dims, int nfields, const char **names,
                     bool headerOnly);

// Takes a header-only sparse array's storage away (ours only: Octave's arrays
// keep theirs), so that it holds none rather than storage that does not
// match its shape.
void dropSparseStorage(mxArray *pa);

}  // namespace mat

#endif
