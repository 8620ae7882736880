/*
 * talvisk.h - upper-cases strings in place.
 *
 * Only the ASCII letters a to z (bytes 0x61 to 0x7A) change, to A to Z; every
 * other byte, 0x80 and above included, stays as it is, whatever locale the
 * host process selects. The conversion works on single bytes: a GBK
 * double-byte character whose second byte is a to z has that byte changed.
 * The library keeps no state and allocates nothing; calls on different
 * strings may run at the same time.
 */
#ifndef UTILITY_TALVISK_H
#define UTILITY_TALVISK_H

#include <stdint.h>

/* On Windows imported from talvisk.dll; the library's own build
 * (MATSUITE_BUILDING_TALVISK) exports them. */
#if defined(_WIN32) && defined(MATSUITE_BUILDING_TALVISK)
#define TALVISK_API __declspec(dllexport)
#elif defined(_WIN32)
#define TALVISK_API __declspec(dllimport)
#elif defined(__GNUC__)
#define TALVISK_API __attribute__((visibility("default")))
#else
#define TALVISK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Upper-cases the zero-terminated string str in place and returns str. Every
 * byte before the terminating zero is written back, changed or not, so str
 * must be writable (not a string literal or other read-only memory); its
 * length does not change. str must not be NULL. */
TALVISK_API char *talvisk(char *str);

/* Upper-cases strs[0] to strs[count - 1] in order, each as talvisk does, and
 * stores each element's own pointer back into it. Does nothing when count is 0
 * or negative. Every element below count must point to a writable
 * zero-terminated string; strs must not be NULL when count is above 0. The
 * same pointer may appear more than once. */
TALVISK_API void talviskCell(char **strs, int32_t count);

#ifdef __cplusplus
}
#endif

#endif
