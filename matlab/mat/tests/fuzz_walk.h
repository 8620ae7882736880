// What the fuzz targets do with each array they read: walk it whole (cells,
// fields, text, a sparse array's column starts, the last byte of numeric
// data), so that a shape that does not fit its storage shows as an over-read.
#ifndef MATSUITE_FUZZ_WALK_H
#define MATSUITE_FUZZ_WALK_H

#include <cstddef>
#include <cstring>

#include <matrix.h>

inline size_t fuzzWalk(const mxArray *pa)
{
    if (pa == nullptr)
        return 0;
    size_t n = mxGetNumberOfElements(pa), sum = n;
    if (mxIsCell(pa)) {
        for (size_t i = 0; i < n; ++i)
            sum += fuzzWalk(mxGetCell(pa, i));
    } else if (mxIsStruct(pa) || mxGetClassID(pa) == mxOBJECT_CLASS) {
        // a struct without fields may have any number of elements
        int nf = mxGetNumberOfFields(pa);
        for (size_t i = 0; i < n && nf > 0; ++i)
            for (int f = 0; f < nf; ++f)
                sum += fuzzWalk(mxGetFieldByNumber(pa, i, f));
    } else if (mxIsChar(pa)) {
        char *text = mxArrayToString(pa);
        sum += text ? std::strlen(text) : 0;
        mxFree(text);
    } else if (mxIsSparse(pa)) {
        sum += mxGetJc(pa)[mxGetN(pa)];
    } else if (n > 0 && mxGetData(pa) != nullptr) {
        // touch the last element: the storage must cover the dimensions
        sum += static_cast<const unsigned char *>(mxGetData(pa))[n * mxGetElementSize(pa) - 1];
    }
    return sum;
}

#endif
