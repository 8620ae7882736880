// The HDF5 file driver of the v7.3 writer: HDF5's reads and writes go to the
// descriptor of the atomic replace's temporary file (opened by libmat, not
// by HDF5), written at positions straight from HDF5's buffers, which for
// large numeric data are the caller's arrays. A write that fails is never
// reported to HDF5: it marks the file failed, and from then on the driver
// drops what HDF5 writes. HDF5 1.10 cannot take a failed write inside a close
// (the object or the file stays half-closed, and the library crashes on it
// at exit); the writer looks at the mark instead, after each put, and gives
// the file up.
#ifndef MATSUITE_V73_WRITE_DRIVER_H
#define MATSUITE_V73_WRITE_DRIVER_H

#include <hdf5.h>

namespace mat::v73::wr {

struct DriverInfo {
    int fd;        // the file, written at absolute offsets (the user block is left alone)
    bool *failed;  // set by a failed write, or by the writer to give the file up:
                   // writes and truncation are dropped
};

// Sets the driver with info on the file access list fapl; false when HDF5
// refuses it.
bool setDriver(hid_t fapl, const DriverInfo &info);

}  // namespace mat::v73::wr

#endif
