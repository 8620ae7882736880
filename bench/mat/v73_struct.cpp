// Times matOpen MODE on an N-by-1 struct array of five small fields (four
// scalars and a 4-element int16 column, as framemat's short records), put
// and matClose together, and prints microseconds per element. "whole" builds
// the array first and puts it with matPutVariable (the building untimed);
// "pieces" writes it element by element (matPutStructBegin, Element, End),
// each element's values made and destroyed in the timed loop, as framemat
// does.
//
//   bench_v73_struct N FILE [MODE [whole|pieces]]     MODE defaults to "w7.3"
#include <mat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *const kNames[] = {"startv", "frameLen", "type", "data", "endv"};
constexpr int kFields = 5;

void makeValues(long i, mxArray **values)
{
    values[0] = mxCreateDoubleScalar(2863311530.0);
    values[1] = mxCreateDoubleScalar(24);
    values[2] = mxCreateDoubleScalar(3);
    mxArray *d = mxCreateNumericMatrix(4, 1, mxINT16_CLASS, mxREAL);
    short *p = static_cast<short *>(mxGetData(d));
    for (int j = 0; j < 4; ++j)
        p[j] = static_cast<short>(i + j);
    values[3] = d;
    values[4] = mxCreateDoubleScalar(static_cast<double>(i));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_v73_struct N FILE [MODE [whole|pieces]]\n");
        return 2;
    }
    long n = std::atol(argv[1]);
    const char *mode = argc > 3 ? argv[3] : "w7.3";
    bool pieces = argc > 4 && std::strcmp(argv[4], "pieces") == 0;
    int rc = 0;
    double us = 0;
    if (pieces) {
        auto t0 = std::chrono::steady_clock::now();
        MATFile *f = matOpen(argv[2], mode);
        rc = f == nullptr ||
             matPutStructBegin(f, "framedata", kFields, const_cast<const char **>(kNames)) != 0;
        for (long i = 0; rc == 0 && i < n; ++i) {
            mxArray *values[kFields];
            makeValues(i, values);
            rc = matPutStructElement(f, values) != 0;
            for (mxArray *v : values)
                mxDestroyArray(v);
        }
        rc |= f == nullptr || matPutStructEnd(f) != 0;
        rc |= f == nullptr || matClose(f) != 0;
        us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                 .count();
    } else {
        mxArray *s = mxCreateStructMatrix(static_cast<mwSize>(n), 1, kFields,
                                          const_cast<const char **>(kNames));
        for (long i = 0; i < n; ++i) {
            mxArray *values[kFields];
            makeValues(i, values);
            for (int f = 0; f < kFields; ++f)
                mxSetFieldByNumber(s, static_cast<mwIndex>(i), f, values[f]);
        }
        auto t0 = std::chrono::steady_clock::now();
        MATFile *f = matOpen(argv[2], mode);
        rc = f == nullptr || matPutVariable(f, "framedata", s) != 0;
        rc |= f == nullptr || matClose(f) != 0;
        us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                 .count();
        mxDestroyArray(s);
    }
    std::printf("%s %s N=%ld total %.3f s, %.2f us/element\n", mode, pieces ? "pieces" : "whole", n,
                us / 1e6, us / n);
    return rc;
}
