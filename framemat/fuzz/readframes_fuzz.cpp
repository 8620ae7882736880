/*
 * readframes_fuzz.cpp - libFuzzer driver for readFrames: the input is read as
 * a frame data file held in a memory file (readFrames reads through a file
 * descriptor), and the array it gives is checked for the shape every result
 * must have. The same bytes are then read as a stream, through a pipe fed by
 * another thread, and must give the same array, value for value.
 */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <thread>

#include <matrix.h>

#include "readframes.h"

namespace {

// Whether a and b have the same class, sizes and bytes, fields included.
bool sameArrays(const mxArray *a, const mxArray *b)
{
    if (a == NULL || b == NULL)
        return a == b;
    if (mxGetClassID(a) != mxGetClassID(b) || mxGetM(a) != mxGetM(b) || mxGetN(a) != mxGetN(b))
        return false;
    if (mxIsStruct(a)) {
        int fields = mxGetNumberOfFields(a);
        if (fields != mxGetNumberOfFields(b))
            return false;
        for (size_t i = 0; i < mxGetNumberOfElements(a); i++)
            for (int f = 0; f < fields; f++)
                if (strcmp(mxGetFieldNameByNumber(a, f), mxGetFieldNameByNumber(b, f)) != 0 ||
                    !sameArrays(mxGetFieldByNumber(a, i, f), mxGetFieldByNumber(b, i, f)))
                    return false;
        return true;
    }
    size_t bytes = mxGetNumberOfElements(a) * mxGetElementSize(a);
    return bytes == 0 || memcmp(mxGetData(a), mxGetData(b), bytes) == 0;
}

void writeAll(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
        ssize_t w = write(fd, data, size);
        if (w <= 0)
            break;
        data += w;
        size -= (size_t)w;
    }
    close(fd);
}

mxArray *readThroughPipe(const uint8_t *data, size_t size)
{
    int ends[2];
    if (pipe(ends) != 0)
        abort();
    std::thread writer(writeAll, ends[1], data, size);
    FILE *fp = fdopen(ends[0], "rb");
    if (fp == NULL)
        abort();
    mxArray *framedata = readFrames(fp);
    fclose(fp);
    writer.join();
    return framedata;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int fd = memfd_create("frames", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size)
        abort();
    signal(SIGPIPE, SIG_IGN);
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
    mxArray *streamed = readThroughPipe(data, size);
    if (!sameArrays(framedata, streamed))
        abort();
    mxDestroyArray(streamed);
    mxDestroyArray(framedata);
    return 0;
}
