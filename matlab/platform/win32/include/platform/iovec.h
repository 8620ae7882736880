// iovec.h (Win32) - struct iovec, the piece of a gathered write, as POSIX
// defines it (Windows has none; platform::writeGather takes it).
#ifndef MATSUITE_PLATFORM_IOVEC_H
#define MATSUITE_PLATFORM_IOVEC_H

#include <cstddef>
#include <sys/types.h>

struct iovec {
    void *iov_base;
    size_t iov_len;
};

#endif
