// The processors from the process's affinity mask; the C runtime's heap has
// no growth setting.
#include <platform/system.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace platform {

int processorCount()
{
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
        return 1;
    int count = 0;
    for (; process != 0; process &= process - 1)
        ++count;
    return count;
}

void growHeapsBy(size_t) {}

// 32-bit Windows
const char *computerName()
{
    return "PCWIN";
}

}  // namespace platform
