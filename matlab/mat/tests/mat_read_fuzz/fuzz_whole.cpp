// Fuzz target: whole reads (plendrum) of every variable, each array walked.
#include "../fuzz_walk.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    readEveryVariable(data, size, plendrum,
                      [](const char *, const mxArray *pa) { (void)fuzzWalk(pa); });
    return 0;
}
