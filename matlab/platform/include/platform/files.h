// files.h - file I/O at positions and in gathered pieces, on C library file
// descriptors, and the calendar time. Any thread; several threads may read
// one descriptor at once.
#ifndef MATSUITE_PLATFORM_FILES_H
#define MATSUITE_PLATFORM_FILES_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include <platform/iovec.h>

namespace platform {

// Opens a file to read data from, without waiting (a FIFO without a writer
// would block the open for good): a regular file or, where the system has
// them, a block device; its size in *size. -1, with nothing left open, for
// any other kind of file or when it cannot be opened. The name is the
// caller's text as given (the ANSI code page on Windows).
int openDataFile(const char *path, uint64_t *size);

// Closes a descriptor; false when the close reports a failure.
bool closeFile(int fd);

// Reads up to n bytes at offset off (the file position is not used, or is
// left undefined): the count read, 0 at the end of the file, -1 on failure
// (errno set). Interrupted reads are resumed.
int64_t readAt(int fd, void *dst, size_t n, uint64_t off);

// Writes n bytes at offset off, leaving the file position where it was (later
// writes at the position go on from there); the count written (perhaps
// fewer), -1 on failure (errno set).
int64_t writeAt(int fd, const void *src, size_t n, uint64_t off);

// The size of the file fd (where its bytes end) in *size; false on failure.
bool fileSize(int fd, uint64_t *size);

// Takes a shared lock on the whole file fd without waiting, the lock HDF5
// takes to read a file, so that a file an HDF5 writer holds locked is not
// read half-written: true when it is held, or when there are no such locks
// (a file system without them; Windows, whose locks are mandatory and on
// which HDF5 itself locks nothing); false when a writer holds the file.
bool lockShared(int fd);

// Releases lockShared's lock; true also where none was taken.
bool unlockFile(int fd);

// Writes all n bytes at offset off, as writeAt does, resuming after short
// writes: false on failure (errno set; EIO for a write that took nothing).
// Every writer of libmat writes a buffer at an offset through it.
bool writeWholeAt(int fd, const void *src, size_t n, uint64_t off);

// Writes all the count pieces in order at the file position, as writeGather
// does, resuming after short writes and interruptions (pieces is used up on
// the way): false on failure (errno set; EIO for a write that took nothing).
// Every writer of libmat appends through it.
bool writeWhole(int fd, struct iovec *pieces, int count, bool toPipe);

// Appends count bytes of the file from, from offset on, to to at its file
// position (which moves past them; from's position is not used): by the
// system, file to file, where it can (Linux: copy_file_range), otherwise
// through a buffer of a megabyte (copyRangeInBlocks). false on failure
// (errno set; EIO when from ends first).
bool copyRange(int from, uint64_t offset, int to, uint64_t count);

// copyRange through a buffer of a megabyte, read at positions and appended
// with writeWhole.
bool copyRangeInBlocks(int from, uint64_t offset, int to, uint64_t count);

// Opens a new, unnamed temporary file in the system's temporary folder, for
// reading and writing: gone when closed (or when the process ends), never
// seen by another process. -1 on failure.
int openScratchFile();

// Writes the count pieces in order at the file position: the bytes written
// (perhaps fewer than asked), -1 on failure (errno set). With toPipe the
// write into a pipe or socket whose reader has gone fails (EPIPE) instead of
// ending the process with SIGPIPE, where the system has that signal.
int64_t writeGather(int fd, const struct iovec *pieces, int count, bool toPipe);

// Cuts or extends the file fd refers to to size bytes, leaving the file
// position where it was; false on failure (errno set).
bool resizeFile(int fd, uint64_t size);

// True when fd is a file read at positions: a regular file or, where the
// system has them, a block device (not a pipe, a terminal or a socket).
bool isPositioned(int fd);

// Reads from a stream (a pipe, a terminal, a socket) as soon as any bytes are
// there: up to n into dst and, once dst is full, up to room more into after.
// The count read in all, 0 at the end of the stream, -1 on a failure. A
// descriptor left non-blocking is waited on, not taken for a failure.
int64_t readSome(int fd, void *dst, size_t n, void *after, size_t room);

// Lets a pipe hold up to bytes where the system allows it, so that its writer
// runs that far ahead; nothing for other descriptors.
void widenPipe(int fd, size_t bytes);

// The UTC calendar time of t; false when it cannot be given.
bool utcTime(time_t t, struct tm *out);

}  // namespace platform

#endif
