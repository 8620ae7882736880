/*
 * framedata.h - the struct array framedata: its fields, and one element's
 * values set from a record.
 */
#ifndef FRAMEMAT_FRAMEDATA_H
#define FRAMEMAT_FRAMEDATA_H

#include <stddef.h>
#include <stdint.h>

#include <matrix.h>

// The fields of framedata, in order; fields are set by number (the same as
// by name, without a name lookup for each of the millions of values).
const int kFieldCount = 5;
extern const char *const kFieldNames[kFieldCount];
enum { kStartv, kFrameLen, kType, kData, kEndv };

// A new count-by-1 framedata without values; NULL when memory runs out.
mxArray *createFramedata(size_t count);

// Sets the fields of element index other than data: startv the sync word,
// frameLen, type and endv as doubles. false when memory runs out.
bool setValues(mxArray *framedata, mwIndex index, uint32_t frameLen, uint32_t type, double endv);

#endif
