// Times matOpen "w7.3" on a 1-by-N struct array of five small fields (four
// scalars and a 4-element int16 column, as framemat's short records), put
// and matClose together, and prints microseconds per element.
//
//   bench_v73_struct N FILE [MODE]     MODE defaults to "w7.3"
#include <mat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_v73_struct N FILE [MODE]\n");
        return 2;
    }
    long n = std::atol(argv[1]);
    const char *mode = argc > 3 ? argv[3] : "w7.3";
    const char *names[] = {"startv", "frameLen", "type", "data", "endv"};
    mxArray *s = mxCreateStructMatrix(1, static_cast<mwSize>(n), 5, names);
    for (long i = 0; i < n; ++i) {
        mwIndex k = static_cast<mwIndex>(i);
        mxSetFieldByNumber(s, k, 0, mxCreateDoubleScalar(2863311530.0));
        mxSetFieldByNumber(s, k, 1, mxCreateDoubleScalar(24));
        mxSetFieldByNumber(s, k, 2, mxCreateDoubleScalar(3));
        mxArray *d = mxCreateNumericMatrix(4, 1, mxINT16_CLASS, mxREAL);
        short *p = static_cast<short *>(mxGetData(d));
        for (int j = 0; j < 4; ++j)
            p[j] = static_cast<short>(i + j);
        mxSetFieldByNumber(s, k, 3, d);
        mxSetFieldByNumber(s, k, 4, mxCreateDoubleScalar(static_cast<double>(i)));
    }
    auto t0 = std::chrono::steady_clock::now();
    MATFile *f = matOpen(argv[2], mode);
    int rc = f == nullptr || matPutVariable(f, "framedata", s) != 0;
    rc |= f == nullptr || matClose(f) != 0;
    auto t1 = std::chrono::steady_clock::now();
    double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
    std::printf("%s N=%ld total %.3f s, %.2f us/element\n", mode, n, us / 1e6, us / n);
    mxDestroyArray(s);
    return rc;
}
