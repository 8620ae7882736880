// Array shapes shared by the forms' readers (see shapes.h).
#include "arrays/shapes.h"

namespace mat {

bool elementCount(const std::vector<mwSize> &dims, uint64_t &count)
{
    uint64_t product = 1;
    bool zero = false;
    for (mwSize size : dims) {
        uint64_t value = static_cast<uint64_t>(size);
        if (value == 0) {
            // A zero does not end the loop, so the other sizes are still checked: 0 x 2^40 x 2^40
            // is refused although it has no elements.
            zero = true;
            continue;
        }
        // Dividing the limit keeps the test itself from overflowing, which multiplying first could
        // do.
        if (product > kMaxElements / value)
            return false;
        product *= value;
    }
    count = zero ? 0 : product;
    return true;
}

mxArray *reshaped(mxArray *pa, const std::vector<mwSize> &dims)
{
    // A failed creation passes through as nullptr and a failed resize frees the array, so
    // structShell can nest the creation call here without a check of its own.
    if (pa != nullptr && mxSetDimensions(pa, dims.data(), ndimOf(dims)) != 0) {
        mxDestroyArray(pa);
        return nullptr;
    }
    return pa;
}

mxArray *structShell(const std::vector<mwSize> &dims, int nfields, const char **names,
                     bool headerOnly)
{
#ifdef MATSUITE_OCTAVE_HOST
    (void)headerOnly;
    return mxCreateStructArray(ndimOf(dims), dims.data(), nfields, names);
#else
    // A struct without fields takes this path in a full read too, as it has no values to hold.
    if (headerOnly || nfields == 0)
        return reshaped(mxCreateStructArray(2, kEmptySizes, nfields, names), dims);
    return mxCreateStructArray(ndimOf(dims), dims.data(), nfields, names);
#endif
}

void dropSparseStorage(mxArray *pa)
{
#ifdef MATSUITE_OCTAVE_HOST
    (void)pa;
#else
    if (pa == nullptr)
        return;
    mxSetData(pa, nullptr);
    mxSetImagData(pa, nullptr);
    mxSetIr(pa, nullptr);
    mxSetJc(pa, nullptr);
#endif
}

}  // namespace mat
