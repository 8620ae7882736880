// Atomic replacement of the file being written. The data goes to a temporary
// file in the target's directory, renamed over the target when the write is
// complete; a failed write removes the temporary file and leaves any earlier
// file untouched. A symbolic link is followed (the file it points to is
// replaced, the link stays). A target that exists and is not a regular file
// (a FIFO, a device) is written in place.
#ifndef MATSUITE_WRITE_REPLACE_H
#define MATSUITE_WRITE_REPLACE_H

#include <string>

namespace mat {

struct Target {
    std::string path;  // the file finally written (links resolved)
    std::string temp;  // the temporary file; empty when written in place
    int fd = -1;
    bool pipe = false;  // written in place into a FIFO or socket
};

// Opens the output for filename; false (with nothing created) on failure.
bool targetOpen(Target &t, const char *filename);

// Closes the output and, for a temporary file, renames it over the target.
// false when the close or the rename fails; the temporary file is then gone.
bool targetCommit(Target &t);

// Closes the output and removes the temporary file.
void targetAbort(Target &t);

}  // namespace mat

#endif
