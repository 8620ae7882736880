// What one variable's read may read: a dataset's dimensions from its
// dataspace, whether its values fit what the file stores, and the set of
// containers and large datasets already read in this variable.
#include "v73/read_bounds.h"

#include <algorithm>

#include "arrays/shapes.h"
#include "v73/h5.h"
#include "v73/read_storage.h"

namespace mat::v73::rd {

namespace {

// zlib's largest expansion is about 1032:1; a dataset's values may take at
// most that many times its stored bytes, and a few KiB without any (fill
// values of a dataset never written).
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kUnstoredBytes = 4096;
// Datasets at least this large are read once per variable; smaller ones may
// be shared (MATLAB points every empty field of a struct array at one
// "canonical empty" dataset).
constexpr uint64_t kSharedBytes = 4096;

}  // namespace

bool AddressSet::insert(uint64_t addr)
{
    if (addr == kFree)
        return false;
    if ((used_ + 1) * 2 > slots_.size()) {
        std::vector<uint64_t> old(std::max<size_t>(64, slots_.size() * 2), kFree);
        old.swap(slots_);
        used_ = 0;
        for (uint64_t address : old)
            if (address != kFree)
                insert(address);
    }
    size_t mask = slots_.size() - 1;
    for (size_t i = (addr * 0x9E3779B97F4A7C15ull) >> 20 & mask;; i = (i + 1) & mask) {
        if (slots_[i] == addr)
            return false;
        if (slots_[i] == kFree) {
            slots_[i] = addr;
            ++used_;
            return true;
        }
    }
}

// The dataspace's dimensions in MATLAB's order: reversed, a scalar 1-by-1,
// a single size N as N-by-1.
bool spaceDims(hid_t ds, std::vector<mwSize> &dims, uint64_t &count)
{
    Handle space(H5Dget_space(ds));
    if (!space.ok())
        return false;
    hsize_t sizes[H5S_MAX_RANK];
    int rank = H5Sget_simple_extent_dims(space.get(), sizes, nullptr);
    if (rank < 0 || rank > H5S_MAX_RANK)
        return false;
    return extentDims(rank, sizes, rank == 0 && H5Sget_simple_extent_type(space.get()) == H5S_NULL,
                      dims, count);
}

bool extentDims(int rank, const hsize_t *sizes, bool null, std::vector<mwSize> &dims,
                uint64_t &count)
{
    // rank 0: a scalar, or a null space (no values at all)
    if (null) {
        dims.assign({0, 0});
        count = 0;
        return true;
    }
    dims.assign(std::max(rank, 2), 1);
    for (int i = 0; i < rank; ++i) {
        if (sizes[i] > kMaxElements)
            return false;
        dims[static_cast<size_t>(rank - 1 - i)] = static_cast<mwSize>(sizes[i]);
    }
    return elementCount(dims, count);
}

// Whether the dataset's values may be read into bytes bytes of memory: its
// data in this file (no external files, no virtual layout; a contiguous
// dataset with an address in the file has neither), the amount justified by
// what is stored, and, when large and once is set, not read before in this
// variable.
bool mayRead(Walk &walk, hid_t ds, uint64_t bytes, bool once, const Known *known)
{
    if (bytes > kUnstoredBytes) {
        uint64_t stored = H5Dget_storage_size(ds);
        if (stored == 0 || bytes / kMaxInflateRatio > stored)
            return false;
    }
    if (!charge(walk, bytes))
        return false;
    if (once && bytes >= kSharedBytes) {
        uint64_t addr = 0;
        if (!objectAddress(ds, addr) || !walk.entered.insert(addr))
            return false;
    }
    return storageHolds(ds, walk.fileSize, known);
}

bool charge(Walk &walk, uint64_t bytes)
{
    uint64_t budget = std::max(kBudgetFloor, walk.fileSize > UINT64_MAX / kBudgetRatio
                                                 ? UINT64_MAX
                                                 : walk.fileSize * kBudgetRatio);
    if (bytes > budget - walk.charged)
        return false;
    walk.charged += bytes;
    return true;
}

// Cells and structs: entered once per variable.
bool enterContainer(Walk &walk, hid_t obj)
{
    uint64_t addr = 0;
    return objectAddress(obj, addr) && walk.entered.insert(addr);
}

}  // namespace mat::v73::rd
