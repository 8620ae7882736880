/*
 * readframes_fuzz.cpp - libFuzzer driver for readFrames: the input is read as
 * a frame data file through a memory stream, and the array it gives is
 * checked for the shape every result must have, then destroyed.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <matrix.h>

#include "readframes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // fmemopen refuses a zero-length buffer (the empty file is a unit test case).
    if (size == 0)
        return 0;
    FILE *fp = fmemopen((void *)data, size, "rb");
    if (fp == NULL)
        return 0;
    mxArray *framedata = readFrames(fp);
    fclose(fp);
    if (framedata == NULL)
        return 0;
    // Every element has all five fields set, and no record can be longer than the input.
    size_t count = mxGetM(framedata);
    if (mxGetN(framedata) != 1 || mxGetNumberOfFields(framedata) != 5 || count > size / 12)
        abort();
    for (size_t i = 0; i < count; i++) {
        for (int f = 0; f < 5; f++)
            if (mxGetFieldByNumber(framedata, i, f) == NULL)
                abort();
        const mxArray *payload = mxGetField(framedata, i, "data");
        if (mxGetNumberOfElements(payload) * mxGetElementSize(payload) > size)
            abort();
    }
    mxDestroyArray(framedata);
    return 0;
}
