// Fuzz target: the wire form in which the v7.3 helper hands arrays to libmat
// (isolate/wire.h), decoded as libmat decodes a reply, within a budget; the
// storage of what decodes must cover its dimensions.
#include <cstddef>
#include <cstdint>

#include "isolate/wire.h"

namespace {

constexpr uint64_t kBudget = uint64_t(64) << 20;

size_t touch(const mxArray *pa)
{
    if (pa == nullptr)
        return 0;
    size_t count = mxGetNumberOfElements(pa), sum = count;
    if (mxIsCell(pa) && mxGetData(pa) != nullptr) {
        for (size_t i = 0; i < count; ++i)
            sum += touch(mxGetCell(pa, i));
    } else if (mxIsSparse(pa)) {
        const mwIndex *jc = mxGetJc(pa);
        if (jc != nullptr)
            sum += jc[mxGetN(pa)];
    } else if (!mxIsStruct(pa) && count > 0 && mxGetData(pa) != nullptr) {
        sum += static_cast<const unsigned char *>(mxGetData(pa))[count * mxGetElementSize(pa) - 1];
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mat::isolate::MemorySource source(data, size);
    mat::isolate::Budget budget{kBudget};
    mxArray *pa = nullptr;
    if (mat::isolate::decodeArray(source, budget, &pa)) {
        (void)touch(pa);
        mxDestroyArray(pa);
    }
    return 0;
}
