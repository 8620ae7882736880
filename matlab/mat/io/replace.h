// Atomic replacement of the file being written. The data goes to a temporary
// file in the target's directory, put over the target with a rename when the
// write is complete; a failed write removes the temporary file and leaves any
// earlier file untouched. A symbolic link is followed (the file it points to
// is replaced, the link stays). A target that exists and is not a regular
// file (a FIFO, a device) is written in place.
//
// The temporary file has no name while it is written (O_TMPFILE) where the
// file system allows it: no other process can open it, and a writer that is
// killed leaves nothing behind. Elsewhere it is a hidden file named after the
// target, ".NAME-" and ten letters or digits, which a killed writer leaves.
// Either way nobody but the writer has access to it before it holds the
// target's owner and permission bits: it replaces an earlier file with owner
// access only, then takes that file's bits; a new file gets the bits any new
// file would (0666 less the umask, or the directory's default ACL). A
// temporary file is open for reading as well (the v7.3 writer's HDF5 reads
// back what it has written).
#ifndef MATSUITE_MAT_IO_REPLACE_H
#define MATSUITE_MAT_IO_REPLACE_H

#include <string>

namespace mat {

struct Target {
    std::string path;  // the file finally written (links resolved)
    std::string temp;  // the named temporary file; empty when unnamed or in place
    int fd = -1;
    bool unnamed = false;  // an O_TMPFILE file, given a name only at the commit
    bool pipe = false;     // written in place into a FIFO or socket
};

// Whether the output is a temporary file written from its start, so that
// bytes already written may be written again (pwrite at their offsets).
inline bool targetRewritable(const Target &t)
{
    return t.unnamed || !t.temp.empty();
}

// Opens the output for filename; false (with nothing created) on failure.
bool targetOpen(Target &t, const char *filename);

// Closes the output and, for a temporary file, puts it over the target. false
// when the close, the link or the rename fails; the temporary file is then gone.
bool targetCommit(Target &t);

// Closes the output and removes the temporary file.
void targetAbort(Target &t);

}  // namespace mat

#endif
