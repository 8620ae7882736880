// framemat's conversion with the MAT mode chosen on the command line, each
// step timed: the benchmark's way of writing framemat's struct in the
// compressed form ("wz") beside the plain one ("w").
//
//   frames_to_mat MODE DATA MAT     prints on stderr "read S write S release S",
//                                   the wall times of the three steps, and
//                                   "calling-thread-cpu S all-cpu S" of the write
#include <malloc.h>
#include <stdio.h>
#include <sys/resource.h>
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

// CPU time (user + system) of the calling thread or of the whole process.
double cpu(int who)
{
    struct rusage ru;
    getrusage(who, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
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
    double t1 = now(), self1 = cpu(RUSAGE_THREAD), all1 = cpu(RUSAGE_SELF);
    MATFile *mfp = matOpen(argv[3], argv[1]);
    int rc = mfp == NULL || matPutVariable(mfp, "framedata", framedata) != 0;
    rc |= mfp != NULL && matClose(mfp) != 0;
    double t2 = now(), self2 = cpu(RUSAGE_THREAD), all2 = cpu(RUSAGE_SELF);
    mxDestroyArray(framedata);
    double t3 = now();
    fprintf(stderr, "read %.3f write %.3f release %.3f calling-thread-cpu %.3f all-cpu %.3f\n",
            t1 - t0, t2 - t1, t3 - t2, self2 - self1, all2 - all1);
    if (rc != 0)
        fprintf(stderr, "writing %s failed\n", argv[3]);
    return rc;
}
