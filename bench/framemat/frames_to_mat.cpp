// framemat's conversion with the MAT mode chosen on the command line, each
// step timed: the benchmark's way of writing framemat's struct in the
// compressed form ("wz") beside the plain one ("w").
//
//   frames_to_mat MODE DATA MAT     prints "read S write S release S" on stderr
#include <malloc.h>
#include <stdio.h>
#include <time.h>

#include <mat.h>
#include <matrix.h>

#include "readframes.h"

namespace {

double now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: frames_to_mat MODE DATA MAT\n");
        return 2;
    }
    mallopt(M_TOP_PAD, 64 << 20);  // as framemat
    double t0 = now();
    FILE *fp = fopen(argv[2], "rb");
    if (fp == NULL) {
        fprintf(stderr, "cannot open %s\n", argv[2]);
        return 1;
    }
    mxArray *framedata = readFrames(fp);
    fclose(fp);
    if (framedata == NULL) {
        fprintf(stderr, "reading failed\n");
        return 1;
    }
    double t1 = now();
    MATFile *mfp = matOpen(argv[3], argv[1]);
    int rc = mfp == NULL || matPutVariable(mfp, "framedata", framedata) != 0;
    rc |= mfp != NULL && matClose(mfp) != 0;
    double t2 = now();
    mxDestroyArray(framedata);
    double t3 = now();
    fprintf(stderr, "read %.3f write %.3f release %.3f\n", t1 - t0, t2 - t1, t3 - t2);
    if (rc != 0)
        fprintf(stderr, "writing %s failed\n", argv[3]);
    return rc;
}
