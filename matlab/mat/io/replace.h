// Atomic replacement of the file being written. The data goes to a temporary
// file in the target's directory, put over the target with a rename when the
// write is complete; a failed write removes the temporary file and leaves any
// earlier file untouched. A symbolic link is followed (the file it points to
// is replaced, the link stays), but not one that the kernel's rule for sticky
// world-writable folders forbids (fs.protected_symlinks, applied here whatever
// the setting to each link of the chain and to each link that is a folder on
// the way, in the name or in a link's value: the writer resolves every link
// itself and works in the target's folder by a name without links). A target
// that exists and is not a regular file (a FIFO, a device) is written in
// place. Before the rename the temporary file is flushed to the device, after
// it the folder (mat.h tells what the replacement means for links, owners and
// folders).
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

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace mat {

// Whether the environment asks to skip the flushes that make a replacement
// durable (LIBMAT_NO_FLUSH=1; see mat.h).
inline bool flushesSkipped()
{
    const char *value = std::getenv("LIBMAT_NO_FLUSH");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

struct Target {
    std::string path;  // the file finally written (links resolved)
    std::string temp;  // the named temporary file; empty when unnamed or in place
    int fd = -1;
    int folder = -1;       // the target's folder, flushed after the rename (POSIX)
    bool unnamed = false;  // an O_TMPFILE file, given a name only at the commit
    bool pipe = false;     // written in place into a FIFO or socket
};

// Whether the output is a temporary file written from its start, so that
// bytes already written may be written again (pwrite at their offsets).
inline bool targetRewritable(const Target &t)
{
    return t.unnamed || !t.temp.empty();
}

// Closes the output and removes the temporary file.
void targetAbort(Target &t);

// The system's half of targetOpen (replace_posix.cpp, replace_win32.cpp),
// which may throw std::bad_alloc.
bool targetOpenOrThrow(Target &t, const char *filename);

// Opens the output for filename; false (with nothing created) on failure, no
// memory for the names included.
inline bool targetOpen(Target &t, const char *filename)
{
    try {
        return targetOpenOrThrow(t, filename);
    } catch (const std::bad_alloc &) {
        targetAbort(t);
        return false;
    }
}

// Closes the output and, for a temporary file, flushes it, puts it over the
// target and flushes the folder. false when the flush, the close, the link or
// the rename fails (the temporary file is then gone and the target as it
// was), or when the folder's flush after the rename fails (the new file is
// then in place).
bool targetCommit(Target &t);

}  // namespace mat

#endif
