// A group's members, by hard link only: a soft or external link (which may
// lead out of the file) is never followed.
#ifndef MATSUITE_V73_READ_LINKS_H
#define MATSUITE_V73_READ_LINKS_H

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mat::v73::rd {

// Opens a group's member by its name (a single link name, never a path):
// only a hard link is followed, so a soft or external link fails as a
// missing member.
hid_t openMember(hid_t group, const char *name);

// The names of a group's hard links in the order MATLAB lists them: the
// order of creation where the group tracks it, else name order. false when
// the group cannot be listed. addresses, when given, gets each link's object
// header address (HDF5's, relative to its base; all ones where HDF5 cannot
// give it).
bool linkNames(hid_t group, std::vector<std::string> &names,
               std::vector<uint64_t> *addresses = nullptr);

}  // namespace mat::v73::rd

#endif
