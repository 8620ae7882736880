// Fuzz target: the header-only pass (plendrumInfo) over every variable.
#include <cstring>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzFile file(data, size);
    MATFile *mf = file.open();
    if (mf == nullptr)
        return 0;
    const char *name = nullptr;
    mxArray *pa;
    while ((pa = plendrumInfo(mf, &name)) != nullptr) {
        // The sum itself is thrown away; computing it reads the name, dimensions and field names
        // that the pass returned, so a bad pointer shows up here.
        size_t n = std::strlen(name) + mxGetNumberOfDimensions(pa) + mxGetM(pa) + mxGetN(pa);
        for (int f = 0; f < mxGetNumberOfFields(pa); ++f)
            n += std::strlen(mxGetFieldNameByNumber(pa, f));
        (void)n;
        // Freed per variable, since many inputs run in one process.
        mxDestroyArray(pa);
    }
    matClose(mf);
    return 0;
}
