// The compressed mode's speed by thread count on data that deflate does
// compress: one int16 variable of a slow wave with noise in its low bits
// (about half its size compressed), written with mode "wz" once per count.
//
//   wz_threads OUT.mat [MiB] [counts...]    default 512 MiB, counts 1 2 4 8 15
//
// Prints a Markdown table: threads, wall time of put + close, uncompressed
// MB/s, speed-up over one thread, compressed size against the data.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <mat.h>
#include <matrix.h>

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
    if (argc < 2) {
        fprintf(stderr, "usage: wz_threads OUT.mat [MiB] [counts...]\n");
        return 2;
    }
    size_t mib = argc > 2 ? strtoul(argv[2], nullptr, 10) : 512;
    std::vector<int> counts;
    for (int i = 3; i < argc; ++i)
        counts.push_back(atoi(argv[i]));
    if (counts.empty())
        counts = {1, 2, 4, 8, 15};
    size_t n = mib << 19;  // int16 values
    mxArray *a = mxCreateNumericMatrix(n, 1, mxINT16_CLASS, mxREAL);
    if (a == NULL)
        return 1;
    int16_t *v = static_cast<int16_t *>(mxGetData(a));
    uint32_t x = 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        v[i] = static_cast<int16_t>(8000.0 * std::sin(double(i) * 1e-4) + double(x >> 29));
    }
    printf("| threads | put + close s | MB/s | x one thread | compressed / data |\n");
    printf("|---|---|---|---|---|\n");
    double first = 0;
    for (int t : counts) {
        char env[16];
        snprintf(env, sizeof env, "%d", t);
        setenv("LIBMAT_THREADS", env, 1);
        double t0 = now();
        MATFile *f = matOpen(argv[1], "wz");
        int rc = f == NULL || matPutVariable(f, "wave", a) != 0;
        rc |= f != NULL && matClose(f) != 0;
        double s = now() - t0;
        if (rc != 0) {
            fprintf(stderr, "writing %s failed\n", argv[1]);
            return 1;
        }
        struct stat st;
        stat(argv[1], &st);
        if (first == 0)
            first = s;
        printf("| %d | %.2f | %.0f | %.2f | %.3f |\n", t, s, double(n) * 2 / s / 1e6, first / s,
               double(st.st_size) / double(n * 2));
    }
    mxDestroyArray(a);
    return 0;
}
