// Objects of a v7.3 file into arrays, through the public mx* API only (the
// same code builds against GNU Octave's array functions).
//
// MATLAB's layout: a variable is a dataset (numeric, char, logical, cell,
// an empty array's dimensions) or a group (struct, sparse, function handle,
// object), its class in the MATLAB_class attribute. Cells and struct arrays
// hold object references into the file's #refs# group. HDF5 stores the
// dimensions in reverse order.
//
// Everything the file claims is checked before it is used: an allocation is
// never larger than the dataset's storage justifies (compressed data at most
// a bounded ratio), nesting is capped, a cell or struct is entered at most
// once per variable (so a reference loop or a shared container fails the
// read), and links that lead out of the file are not followed.
#ifndef MATSUITE_V73_DECODE_H
#define MATSUITE_V73_DECODE_H

#include <hdf5.h>
#include <matrix.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mat::v73 {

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

// The state of one variable's read.
struct Walk {
    bool headerOnly = false;
    AddressSet entered;  // containers and large datasets read
};

// Opens a group's member by its name (a single link name, never a path):
// only a hard link is followed, so a soft or external link (which may lead
// out of the file) fails as a missing member.
hid_t openMember(hid_t group, const char *name);

// Decodes the object obj (a dataset or group) at the given nesting depth (the
// variable itself is 0). nullptr on a malformed object or when memory runs out.
mxArray *decodeObject(Walk &walk, hid_t obj, int depth);

// The names of a group's hard links in the order MATLAB lists them: the
// order of creation where the group tracks it, else name order. false when
// the group cannot be listed.
bool linkNames(hid_t group, std::vector<std::string> &names);

}  // namespace mat::v73

#endif
