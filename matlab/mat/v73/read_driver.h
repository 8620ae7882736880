// The HDF5 file driver of the v7.3 reader: HDF5 reads the descriptor that
// matOpen opened and checked (the file is never opened again by its name),
// and small reads are served from a few windows of the file kept in memory.
// A struct array's or cell's elements are small objects one after another in
// the file, each an object header and a few bytes of data: read one at a
// time they cost two system calls each, hundreds of thousands of them for a
// large array, where a window of 64 KiB holds a hundred objects. Large reads
// (the data of large variables) go straight into HDF5's buffer, which for
// numeric data is the array's own storage.
#ifndef MATSUITE_V73_READ_DRIVER_H
#define MATSUITE_V73_READ_DRIVER_H

#include <hdf5.h>

#include <cstdint>

namespace mat::v73 {

struct ReadDriverInfo {
    int fd;         // the file, read at absolute offsets
    uint64_t size;  // its size (a block device's too, which fstat does not give)
};

// Sets the read driver over info's file on the file access list fapl; false
// when HDF5 refuses it. The descriptor stays the caller's: it must stay open
// until the file is closed, and is not closed by the driver.
bool setReadDriver(hid_t fapl, const ReadDriverInfo &info);

// The end of the space HDF5 reads in a file open through the read driver (an
// absolute offset: HDF5 reads nothing past it); false for a file of another
// driver.
bool readDriverEnd(hid_t file, uint64_t &end);

}  // namespace mat::v73

#endif
