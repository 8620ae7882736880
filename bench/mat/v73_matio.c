/* v73_matio N FILE: matio writing the struct array of bench_v73_struct (1-by-N,
 * four double scalars and a 4-element int16 column per element) as a v7.3
 * file (Mat_VarWrite, MAT_FT_MAT73); prints microseconds per element, from
 * the file's creation to its close. */
#include <matio.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: v73_matio N FILE\n");
        return 2;
    }
    size_t n = (size_t)atol(argv[1]);
    const char *names[] = {"startv", "frameLen", "type", "data", "endv"};
    size_t dims[2] = {1, n}, one[2] = {1, 1}, col[2] = {4, 1};
    matvar_t *s = Mat_VarCreateStruct("framedata", 2, dims, names, 5);
    for (size_t i = 0; i < n; ++i) {
        double v[4] = {2863311530.0, 24, 3, (double)i};
        int slot[4] = {0, 1, 2, 4};
        for (int k = 0; k < 4; ++k) {
            double *d = malloc(sizeof *d);
            *d = v[k];
            Mat_VarSetStructFieldByIndex(
                s, slot[k], i, Mat_VarCreate(NULL, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, one, d, 0));
        }
        short *p = malloc(4 * sizeof *p);
        for (int j = 0; j < 4; ++j)
            p[j] = (short)(i + j);
        Mat_VarSetStructFieldByIndex(s, 3, i,
                                     Mat_VarCreate(NULL, MAT_C_INT16, MAT_T_INT16, 2, col, p, 0));
    }
    double t0 = now();
    mat_t *m = Mat_CreateVer(argv[2], NULL, MAT_FT_MAT73);
    int rc = m == NULL || Mat_VarWrite(m, s, MAT_COMPRESSION_NONE) != 0;
    if (m != NULL)
        Mat_Close(m);
    double t = now() - t0;
    printf("matio N=%zu total %.3f s, %.2f us/element\n", n, t, t / n * 1e6);
    return rc;
}
