// Fuzz target: the header-only pass (plendrumInfo) over every variable.
#include <cstring>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    readEveryVariable(data, size, plendrumInfo, [](const char *name, const mxArray *pa) {
        // Reading the sizes and running strlen over the field names touches what a header-only
        // array exposes, so a bad pointer or missing NUL shows up here.
        size_t n = std::strlen(name) + mxGetNumberOfDimensions(pa) + mxGetM(pa) + mxGetN(pa);
        for (int f = 0; f < mxGetNumberOfFields(pa); ++f)
            n += std::strlen(mxGetFieldNameByNumber(pa, f));
        (void)n;
    });
    return 0;
}
