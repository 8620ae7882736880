/*
 * readframes_fuzz.cpp - libFuzzer driver for readFrames: the input is read as
 * a frame data file held in a memory file (readFrames reads through a file
 * descriptor), and the array it gives is checked for the shape every result
 * must have, then destroyed.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <matrix.h>

#include "readframes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int fd = memfd_create("frames", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size)
        abort();
    FILE *fp = fdopen(dup(fd), "rb");
    if (fp == NULL)
        abort();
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
