// system.h - what a program asks of the system about itself: the processors
// it may run on, and how its heaps grow.
#ifndef MATSUITE_PLATFORM_SYSTEM_H
#define MATSUITE_PLATFORM_SYSTEM_H

#include <cstddef>

namespace platform {

// The processors the calling process may run on (at least 1).
int processorCount();

// Lets the C library's heaps grow by at least bytes at a time, where it has
// such a setting (glibc's M_TOP_PAD); nothing elsewhere.
void growHeapsBy(size_t bytes);

}  // namespace platform

#endif
