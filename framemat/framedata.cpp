/*
 * framedata.cpp - the struct array framedata (see framedata.h).
 */
#include "framedata.h"

#include "records.h"

// The order must match the enum in framedata.h, because values are stored by number: kEndv is 4,
// so "endv" stays fifth.
const char *const kFieldNames[kFieldCount] = {"startv", "frameLen", "type", "data", "endv"};

namespace {

bool setScalar(mxArray *framedata, mwIndex index, int field, double value)
{
    mxArray *scalar = mxCreateDoubleScalar(value);
    if (scalar == NULL)
        return false;
    // The struct array now owns scalar; a value already in the field would not be freed.
    mxSetFieldByNumber(framedata, index, field, scalar);
    return true;
}

}  // namespace

mxArray *createFramedata(size_t count)
{
    return mxCreateStructMatrix((mwSize)count, 1, kFieldCount, (const char **)kFieldNames);
}

bool setValues(mxArray *framedata, mwIndex index, uint32_t frameLen, uint32_t type, double endv)
{
    // Stops at the first failed allocation, leaving later fields empty. Doubles hold every
    // uint32_t exactly.
    return setScalar(framedata, index, kStartv, kSyncWord) &&
           setScalar(framedata, index, kFrameLen, frameLen) &&
           setScalar(framedata, index, kType, type) && setScalar(framedata, index, kEndv, endv);
}
