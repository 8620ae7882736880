// pages.h - memory straight from the system, for allocators that keep it for
// the life of the process.
#ifndef MATSUITE_PLATFORM_PAGES_H
#define MATSUITE_PLATFORM_PAGES_H

#include <cstddef>

namespace platform {

// bytes of zeroed, writable memory on an alignment boundary where the system
// gives one (alignment a power of two; a hint where it cannot), asked to sit
// on huge pages where the system has them. Never returned to the system.
// nullptr when the system has no memory left. Any thread.
void *reservePages(size_t bytes, size_t alignment);

}  // namespace platform

#endif
