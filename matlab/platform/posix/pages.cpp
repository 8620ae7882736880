// Pages from mmap, trimmed to the alignment, with a huge-page hint.
#include <platform/pages.h>

#include <cstdint>
#include <sys/mman.h>

namespace platform {

void *reservePages(size_t bytes, size_t alignment)
{
    size_t span = bytes + alignment;
    void *mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    char *base = static_cast<char *>(mapped);
    char *aligned = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(base) + alignment - 1) &
                                             ~(alignment - 1));
    if (aligned > base)
        munmap(base, static_cast<size_t>(aligned - base));
    char *tail = aligned + bytes;
    if (tail < base + span)
        munmap(tail, static_cast<size_t>(base + span - tail));
    madvise(aligned, bytes, MADV_HUGEPAGE);  // a hint; fine to fail
    return aligned;
}

}  // namespace platform
