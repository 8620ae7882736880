// iovec.h (POSIX) - struct iovec, the piece of a gathered write, from the system.
#ifndef MATSUITE_PLATFORM_IOVEC_H
#define MATSUITE_PLATFORM_IOVEC_H

#include <sys/types.h>
#include <sys/uio.h>

#endif
