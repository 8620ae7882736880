/*
 * vorrel.h - a process-wide pool of string copies.
 *
 * The pool is a table of 1024 string slots, filled in turn and wrapping from
 * slot 1023 back to slot 0, and a next-slot position (0 when the library is
 * loaded). The table is created by the first ppVorrel and released, with the
 * copies its slots refer to, by destroyPP. Calls of either function must not
 * overlap: the pool is shared without a lock.
 *
 * A copy whose slot is taken by a later store (from the 1025th store on) is
 * deliberately left allocated and is no longer released by the pool: a host
 * may still hold the pointer it read from the table earlier. Such copies live
 * until the process ends.
 */
#ifndef UTILITY_VORREL_H
#define UTILITY_VORREL_H

/* On Windows imported from vorrel.dll; the library's own build
 * (MATSUITE_BUILDING_VORREL) exports them. */
#if defined(_WIN32) && defined(MATSUITE_BUILDING_VORREL)
#define VORREL_API __declspec(dllexport)
#elif defined(_WIN32)
#define VORREL_API __declspec(dllimport)
#elif defined(__GNUC__)
#define VORREL_API __attribute__((visibility("default")))
#else
#define VORREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Stores a private copy of the zero-terminated byte string str (copied byte
 * for byte, any encoding) in the slot at the next-slot position, advances the
 * position by one modulo 1024, and returns the pool table: an array of 1024
 * string pointers, NULL where a slot has never been filled. The first call,
 * and the first after destroyPP, creates the table with every slot NULL.
 *
 * The table pointer is the same on every call until destroyPP. The table and
 * the copies stay the library's: the host reads them and neither changes nor
 * releases them. The caller's string may change or go away after the call.
 *
 * Returns NULL when memory for the table or the copy cannot be obtained; the
 * pool is then left as it was. str must not be NULL. Not thread-safe. */
VORREL_API char **ppVorrel(const char *str);

/* Releases every copy the table's slots refer to, then the table; the pool is
 * absent again and the next ppVorrel creates a new, empty table. The next-slot
 * position is kept: the first copy stored afterwards goes into the slot where
 * it stood. Does nothing when there is no table. Not thread-safe. */
VORREL_API void destroyPP(void);

#ifdef __cplusplus
}
#endif

#endif
