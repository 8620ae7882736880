/*
 * stream_reader.h - framedata from a descriptor that cannot be read at
 * positions (a pipe, a FIFO, a character device): read once, in order.
 */
#ifndef FRAMEMAT_STREAM_READER_H
#define FRAMEMAT_STREAM_READER_H

#include <matrix.h>

// readFrames (readframes.h) for a stream, by the calling thread alone.
mxArray *readStream(int fd);

#endif
