// Whether a dataset's storage holds the values its dataspace declares, so
// that HDF5 never hands out bytes it did not read from the file (the heap
// memory behind a short buffer) nor reads another file.
#ifndef MATSUITE_V73_READ_STORAGE_H
#define MATSUITE_V73_READ_STORAGE_H

#include <hdf5.h>

#include <cstdint>

namespace mat::v73::rd {

// true when every value of ds comes from this file: no external file list
// and no virtual layout (whatever address the dataset also claims); compact
// and contiguous storage of at least the dataspace's bytes (a contiguous
// dataset never written reads as its fill values); a chunked layout on a
// simple dataspace of the chunks' rank, each chunk no larger than the
// dataset (or 1 MiB), filtered only by deflate, shuffle and Fletcher-32, and
// each stored chunk giving exactly a chunk's bytes once its filters are
// undone; chunks never written giving at most a few KiB of fill values.
// fileSize bounds what a stored chunk can claim. known, when given, is the
// dataset's file type and number of values as the caller has them open (so
// that a small dataset's check asks HDF5 for no more than its address,
// header and storage size).
struct Known {
    hid_t type;
    uint64_t points;
};
bool storageHolds(hid_t ds, uint64_t fileSize, const Known *known = nullptr);

}  // namespace mat::v73::rd

#endif
