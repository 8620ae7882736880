/*
 * convert.h - framemat's conversion: the records of a data file or stream
 * written as they are read, element by element, into the struct array
 * framedata of a MAT file.
 */
#ifndef FRAMEMAT_CONVERT_H
#define FRAMEMAT_CONVERT_H

#include <stdint.h>
#include <stdio.h>

// Writes framedata of the open data file fp (a file read at positions, or a
// stream read once) to matName in the form mode ("w", "wz" or "w7.3"). The
// Level 5 forms give way to "w7.3" when framedata's Level 5 byte count (after
// its element's tag) would pass limit: for a file, the Level 5 file being
// written is then given up and the data file written again; a stream is kept in an unnamed temporary file
// (its records, not the bytes between them) until it ends, or until its
// records pass the limit, after which the rest of it goes straight to the
// v7.3 file. true when the MAT file is complete; false when a read, an array
// or the MAT file failed (an earlier file of that name is then left as it
// was).
bool convertFrames(FILE *fp, const char *matName, const char *mode, uint64_t limit);

#endif
