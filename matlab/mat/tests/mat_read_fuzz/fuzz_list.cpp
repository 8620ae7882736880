// Fuzz target: open and list the variable names (brindlow).
#include <cstring>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzFile file(data, size);
    MATFile *mf = file.open();
    if (mf == nullptr)
        return 0;
    int num = 0;
    char **names = brindlow(mf, &num);
    if (names != nullptr) {
        size_t total = 0;
        for (int i = 0; i < num; ++i)
            total += std::strlen(names[i]);  // every entry must be a readable text
        (void)total;
        mxFree(names);
    }
    matClose(mf);
    return 0;
}
