// Pages from VirtualAlloc (committed at once, zeroed). Large pages need a
// privilege that ordinary users lack, so the alignment is VirtualAlloc's own
// (64 KiB) unless a free range on the boundary is found at once.
#include <platform/pages.h>

#include <cstdint>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace platform {

void *reservePages(size_t bytes, size_t alignment)
{
    // Find a free range that holds an aligned block, give it back and take
    // the aligned part; another thread may take it in between, so try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        void *probe = VirtualAlloc(nullptr, bytes + alignment, MEM_RESERVE, PAGE_NOACCESS);
        if (probe == nullptr)
            break;
        uintptr_t aligned = (reinterpret_cast<uintptr_t>(probe) + alignment - 1) & ~(alignment - 1);
        VirtualFree(probe, 0, MEM_RELEASE);
        void *block = VirtualAlloc(reinterpret_cast<void *>(aligned), bytes,
                                   MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (block != nullptr)
            return block;
    }
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

}  // namespace platform
