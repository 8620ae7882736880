// The header-only read of a variable that is a plain dataset, from its object
// header's bytes: HDF5's dataset objects (their property lists, the name's
// look-up in the root group, attributes opened by name) cost some 20 us a
// variable, this parse about one.
//
// It takes only what it fully understands: version 1 and 2 object headers
// (checksums checked, continuation blocks bounded in number and never
// overlapping), their dataspace, datatype (integers, IEEE floats, fixed
// strings, object references, the compound of two numbers MATLAB uses for
// complex values), compact, contiguous and (B-tree indexed) chunked layouts,
// filter pipelines, fill values and the MATLAB_* attributes stored in the
// header with fixed-size values. Anything
// else (a group, shared or dense-stored messages, a variable-length value,
// an empty array whose dimensions are its data, an opaque object, a message
// it does not know, a header HDF5 would refuse) is left to the HDF5 path,
// which then gives the result or the failure, so that both give the same.
#ifndef MATSUITE_V73_READ_HEADER_H
#define MATSUITE_V73_READ_HEADER_H

#include <hdf5.h>
#include <matrix.h>

#include <cstdint>
#include <vector>

#include "v73/read_bounds.h"

namespace mat::v73::rd {

// Where a file's object headers are read from: its descriptor (read at
// absolute offsets, never moved), its size, the offset of HDF5's address 0
// (the user block's size) and the end of the space HDF5 reads in (relative).
struct HeaderSource {
    int fd = -1;
    uint64_t fileSize = 0;
    uint64_t base = 0;
    uint64_t eoa = 0;
    bool usable = false;  // 8-byte addresses and lengths, as MATLAB's files have
    std::vector<unsigned char> bytes;  // the header's chunks (reused)
    // the header's chunks and messages (reused)
    struct Chunk {
        uint64_t addr;  // relative
        uint64_t size;
    };
    struct Message {
        unsigned type;
        unsigned flags;
        size_t at;  // in bytes
        size_t size;
    };
    std::vector<Chunk> chunks, pending;  // read, and continuations not yet read
    std::vector<Message> messages;
    // A window of the file the headers are copied from: a file's variables
    // are object headers one after the other, a few hundred bytes each.
    std::vector<unsigned char> window;
    uint64_t windowStart = 0;  // absolute
};

// Fills src for the open HDF5 file whose bytes fd reads; src.usable false
// when the file's form is not one the parse takes.
void headerSource(hid_t file, int fd, uint64_t fileSize, HeaderSource &src);

// The header-only array of the object whose header is at the (relative)
// address addr, its MATLAB_global in walk.global; nullptr when the header is
// not one this parse takes (the caller then reads it through HDF5).
mxArray *readOwnHeader(HeaderSource &src, uint64_t addr, Walk &walk);

// Which path header-only reads take, from the environment variable
// MATSUITE_V73_HEADERS (read once; for tests): "hdf5" always HDF5's, "own"
// this parse alone (what it does not take is then a failed read), anything
// else this parse where it can and HDF5's otherwise.
enum class HeaderPath { both, hdf5, own };
HeaderPath headerPath();

}  // namespace mat::v73::rd

#endif
