// The helper's sandbox on Windows: libmat starts it in a job object that
// caps its memory at the budget, lets it start no process and ends it with
// its parent (matlab/mat/isolate/helper_process_win32.cpp); nothing is left
// to do here. Files can still be opened.
#include "sandbox.h"

namespace sandbox {

bool followParent(uint64_t parent)
{
    (void)parent;
    return true;
}

bool limitMemory(uint64_t budget)
{
    (void)budget;
    return true;
}

bool confine()
{
    return true;
}

bool escapes()
{
    return true;
}

}  // namespace sandbox
