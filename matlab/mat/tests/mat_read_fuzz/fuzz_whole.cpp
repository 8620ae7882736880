// Fuzz target: whole reads (plendrum) of every variable, each array walked.
#include <cstring>

#include "fuzz_input.h"

namespace {

size_t walk(const mxArray *pa)
{
    if (pa == nullptr)
        return 0;
    size_t n = mxGetNumberOfElements(pa), sum = n;
    if (mxIsCell(pa)) {
        for (size_t i = 0; i < n; ++i)
            sum += walk(mxGetCell(pa, i));
    } else if (mxIsStruct(pa) || mxGetClassID(pa) == mxOBJECT_CLASS) {
        // a struct without fields may have any number of elements
        int nf = mxGetNumberOfFields(pa);
        for (size_t i = 0; i < n && nf > 0; ++i)
            for (int f = 0; f < nf; ++f)
                sum += walk(mxGetFieldByNumber(pa, i, f));
    } else if (mxIsChar(pa)) {
        char *text = mxArrayToString(pa);
        sum += text ? std::strlen(text) : 0;
        mxFree(text);
    } else if (mxIsSparse(pa)) {
        const mwIndex *jc = mxGetJc(pa);
        sum += jc[mxGetN(pa)];
    } else if (n > 0 && mxGetData(pa) != nullptr) {
        // touch the last element: the storage must cover the dimensions
        sum += static_cast<const unsigned char *>(mxGetData(pa))[n * mxGetElementSize(pa) - 1];
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    readEveryVariable(data, size, plendrum,
                      [](const char *, const mxArray *pa) { (void)walk(pa); });
    return 0;
}
