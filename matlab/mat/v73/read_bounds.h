// What one variable's read may read. Everything a file claims is checked
// before it is used: an allocation is never larger than the dataset's
// storage justifies (compressed data at most a bounded ratio), and a cell or
// struct is entered at most once per variable (so a reference loop or a
// shared container fails the read).
#ifndef MATSUITE_V73_READ_BOUNDS_H
#define MATSUITE_V73_READ_BOUNDS_H

#include <hdf5.h>
#include <matrix.h>

#include <cstdint>
#include <vector>

#include "v73/read_storage.h"

namespace mat::v73::rd {

// A set of object addresses (open addressing; the standard containers'
// instantiations would be exported from the library).
class AddressSet {
public:
    // false when addr was in the set already
    bool insert(uint64_t addr);

private:
    static constexpr uint64_t kFree = ~uint64_t(0);
    std::vector<uint64_t> slots_;
    size_t used_ = 0;
};

// A variable's values may take at most this many times the file's size in
// memory, and this much whatever the file's size (zlib inflates at most
// about 1032:1, so no dataset read once reaches it; a reference read again
// and again can). Each array made counts kArrayCharge bytes beside its
// values.
inline constexpr uint64_t kBudgetRatio = 1032;
inline constexpr uint64_t kBudgetFloor = uint64_t(64) << 20;
inline constexpr uint64_t kArrayCharge = 128;

// The state of one variable's read.
struct Walk {
    bool headerOnly = false;
    uint64_t fileSize = 0;  // of the file read
    uint64_t charged = 0;   // bytes of the variable so far
    bool global = false;    // the variable's MATLAB_global
    AddressSet entered;     // containers and large datasets read
};

// Counts bytes more of the variable in memory; false once the variable is
// past its budget (the larger of kBudgetFloor and kBudgetRatio times the
// file's size).
bool charge(Walk &walk, uint64_t bytes);

// The dataset's dimensions in MATLAB's order (HDF5's reversed; a scalar
// 1-by-1, a single size N as N-by-1, a null dataspace 0-by-0) and their
// element count. false when they cannot be read or are too large.
bool spaceDims(hid_t ds, std::vector<mwSize> &dims, uint64_t &count);

// The same from a dataspace's rank and sizes (HDF5's order); null: a null
// dataspace (no values).
bool extentDims(int rank, const hsize_t *sizes, bool null, std::vector<mwSize> &dims,
                uint64_t &count);

// Whether the dataset's values may be read into bytes bytes of memory: the
// amount justified by what is stored, within the variable's budget (they are
// charged to it), when large and once is set not read before in this
// variable, and its storage holding them (read_storage.h).
// known: as storageHolds takes it.
bool mayRead(Walk &walk, hid_t ds, uint64_t bytes, bool once = true, const Known *known = nullptr);

// Cells and structs: true the first time obj is entered in this variable.
bool enterContainer(Walk &walk, hid_t obj);

}  // namespace mat::v73::rd

#endif
