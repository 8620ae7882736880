/*
 * frames.h - the records of a frame data file or stream, handed one at a
 * time, in order, to a visitor: the readers hold nothing but the record at
 * hand (and a read buffer), whatever the size of the data.
 */
#ifndef FRAMEMAT_FRAMES_H
#define FRAMEMAT_FRAMES_H

#include <stddef.h>
#include <stdint.h>

#include <matrix.h>

// A record as framedata keeps it.
struct Frame {
    int64_t pos;  // of its sync word
    uint32_t frameLen;
    uint32_t type;
    double endv;  // NaN when the data ends before the end word
    mxClassID classid;
    size_t count;         // whole elements of the payload that are there
    size_t bytes;         // their bytes: count times the element size
    const void *payload;  // those bytes, or NULL: they are at payloadOffset of the file
    int64_t payloadOffset;
};

// Takes one record; its payload bytes are valid until it returns. false
// stops the reading (a failure of the visitor's).
typedef bool (*FrameVisitor)(void *context, const Frame *frame);

// Where the reading stands, for a progress report: the bytes read through
// (of the file or stream) and the records found.
struct FrameCounts {
    int64_t bytes;
    int64_t records;
};

// Payloads a file reader leaves in the file: from a megabyte on, the cost of
// a system call per payload is small beside its bytes.
const int64_t kLeftInFile = 1 << 20;

// Reads exactly n bytes of fd at offset; false on an error or an early end
// of the file.
bool readExactly(int fd, void *dst, size_t n, int64_t offset);

// Hands each record of the file fd of size bytes (read at positions, by the
// calling thread) to visit, in order. A payload of kLeftInFile bytes and
// more is left in the file (payload NULL, payloadOffset its position), so
// that a long record costs the reader the reads of its ends only; shorter
// ones are in memory. counts, when not NULL, is kept up to date. false when
// a read fails or the file is shorter than size (it changed), or visit
// returned false.
bool visitFileFrames(int fd, int64_t size, FrameVisitor visit, void *context, FrameCounts *counts);

// The same for a stream (a pipe, a FIFO, a character device), read once, in
// order, until a read finds its end: every payload is in memory (a long one
// in a block that grows as it arrives and is reused by the next). The
// records are those of a regular file holding the same bytes. false when a
// read fails, memory runs out, or visit returned false.
bool visitStreamFrames(int fd, FrameVisitor visit, void *context, FrameCounts *counts);

#endif
