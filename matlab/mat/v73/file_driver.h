// What the v7.3 reader's and writer's HDF5 file drivers share: the start of
// their file records (the descriptor and the two ends HDF5 keeps asking for),
// the callbacks over it, and the driver class, filled member by member for
// the HDF5 the build compiles with (1.10's class, or the class of 1.14, which
// begins with a version and a value and adds callbacks that stay empty here,
// HDF5 then doing their work through the read and write callbacks).
#ifndef MATSUITE_V73_FILE_DRIVER_H
#define MATSUITE_V73_FILE_DRIVER_H

#include <hdf5.h>

#include <cstddef>

namespace mat::v73 {

// The first member of each driver's file record, whose first member is
// HDF5's H5FD_t: HDF5 sees the record as its H5FD_t.
struct DriverFile {
    H5FD_t pub;
    int fd = -1;      // the file, read and written at absolute offsets; the caller's
    haddr_t eoa = 0;  // end of the space HDF5 has claimed
    haddr_t eof = 0;  // end of the bytes in the file
};

inline DriverFile *driverFile(H5FD_t *file)
{
    return reinterpret_cast<DriverFile *>(file);
}

// What a driver has of its own.
struct DriverCallbacks {
    const char *name;
    int value;        // the class's number, in the range HDF5 leaves to other drivers
    size_t infoSize;  // the size of the driver information set on a file access list
    H5FD_t *(*open)(const char *name, unsigned flags, hid_t fapl, haddr_t maxaddr);
    herr_t (*close)(H5FD_t *file);
    herr_t (*query)(const H5FD_t *file, unsigned long *flags);  // file may be null
    herr_t (*read)(H5FD_t *file, H5FD_mem_t type, hid_t dxpl, haddr_t addr, size_t size, void *buf);
    herr_t (*write)(H5FD_t *file, H5FD_mem_t type, hid_t dxpl, haddr_t addr, size_t size,
                    const void *buf);
    herr_t (*truncate)(H5FD_t *file, hid_t dxpl, hbool_t closing);  // may be null
    herr_t (*lock)(H5FD_t *file, hbool_t rw);
    herr_t (*unlock)(H5FD_t *file);
};

// The feature flags both drivers report: HDF5 gathers small metadata and
// data into larger writes and reads.
constexpr unsigned long kDriverFeatures = H5FD_FEAT_AGGREGATE_METADATA |
                                          H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE |
                                          H5FD_FEAT_AGGREGATE_SMALLDATA;

// Registers the driver of callbacks (whose records start with a DriverFile)
// with HDF5: its identifier, negative when HDF5 refuses it. Called once per
// driver; HDF5 keeps a copy of the class.
hid_t registerDriver(const DriverCallbacks &callbacks);

}  // namespace mat::v73

#endif
