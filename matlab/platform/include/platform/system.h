// system.h - what a program asks of the system about itself: the processors
// it may run on, how its heaps grow, and the platform's name.
#ifndef MATSUITE_PLATFORM_SYSTEM_H
#define MATSUITE_PLATFORM_SYSTEM_H

#include <cstddef>

namespace platform {

// The processors the calling process may run on (at least 1).
int processorCount();

// Lets the C library's heaps grow by at least bytes at a time, where it has
// such a setting (glibc's M_TOP_PAD); nothing elsewhere.
void growHeapsBy(size_t bytes);

// The platform's name as MATLAB's computer function gives it, which MAT files
// name in their header: "GLNXA64" (64-bit Linux), "PCWIN" (32-bit Windows).
const char *computerName();

}  // namespace platform

#endif
