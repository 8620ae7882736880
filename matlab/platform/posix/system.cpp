// The processors from the affinity mask; heap growth through mallopt.
#include <platform/system.h>

#include <malloc.h>
#include <sched.h>

namespace platform {

int processorCount()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

void growHeapsBy(size_t bytes)
{
    mallopt(M_TOP_PAD, static_cast<int>(bytes));
}

// 64-bit Linux, the system the POSIX build is made for
const char *computerName()
{
    return "GLNXA64";
}

}  // namespace platform
