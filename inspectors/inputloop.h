// The input loop shared by the listing gateways brindlow and plendrum: every
// input names a MAT file, which is opened for reading, handed to the
// gateway's own per-file listing and closed again. Failures are printed and
// the loop goes on with the next input.
#ifndef MATSUITE_INSPECTORS_INPUTLOOP_H
#define MATSUITE_INSPECTORS_INPUTLOOP_H

#include <mat.h>
#include <matrix.h>

// A per-file listing: prints what it reports about the open file named
// fileName. It neither closes the file nor keeps the handle.
typedef void (*FileListing)(MATFile *mfp, const char *fileName);

// Walks the inputs in order: checks each is text, copies it into the name
// buffer (cut to 199 characters), opens the file, runs listing on it and
// closes it.
void runInputLoop(int nrhs, const mxArray *prhs[], FileListing listing);

#endif
