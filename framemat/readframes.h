/*
 * readframes.h - the frame record reader of framemat.
 *
 * A frame data file is a byte stream of records, each one a 0xAAAAAAAA sync
 * word, a 32-bit total length (frameLen, at least 16), a 32-bit type code, a
 * payload of frameLen - 16 bytes and a 32-bit end word, all little-endian.
 * Records are looked for at 4-byte steps counted from the start of the file
 * or from the end of the last record found; a sync word at any other offset
 * is not seen.
 */
#ifndef FRAMEMAT_READFRAMES_H
#define FRAMEMAT_READFRAMES_H

#include <stdio.h>

#include <matrix.h>

/*
 * Reads every frame record of the open stream fp into a new count-by-1 struct
 * array with the fields startv, frameLen, type, data and endv (in this order),
 * one element per record in file order; a file without records gives a 0-by-1
 * struct array with the same fields. The caller owns the array and destroys it
 * with mxDestroyArray.
 *
 * startv, frameLen, type and endv are 1-by-1 doubles holding the 32-bit words
 * as unsigned numbers. data is an N-by-1 column: type 1 single, 2 double,
 * 3 int16, 4 int32, N the number of whole elements in the frameLen - 16
 * payload bytes, whose bytes it holds unchanged; any other type code gives a
 * uint8 column of all payload bytes. A record whose frameLen reaches past the
 * end of the file holds only the whole elements the file has, and its endv is
 * NaN. A sync word not followed by a complete header, or whose frameLen is
 * below 16, is not a record: the search goes on with the next word.
 *
 * The stream must have a file descriptor (fileno), and is read through it.
 * A regular file or a block device is measured by seeking to its end and left
 * at its start, and read at positions. Any other descriptor (a pipe, a FIFO,
 * a socket, a character device such as a serial line) is read once, in
 * order, from where it stands until a read finds its end; the results are
 * those of a regular file holding the same bytes. Bytes the stream's own
 * buffer may already hold are not seen: the stream must not have been read
 * before. It is left open. Returns NULL, having released everything it made,
 * when memory runs out, when the stream cannot be measured or has no
 * descriptor, or when a read fails or delivers less than the measured size
 * promised (the file changed or an I/O error). The calling thread does all.
 */
mxArray *readFrames(FILE *fp);

#endif
