/*
 * tessavo.h - renders a value of a named MATLAB class as text.
 *
 * The library keeps one result buffer of 256 bytes for the life of the
 * process. It is created by the first call that has a value to render (its
 * byte 255 set to 0 then) and reused by every later call; it is never
 * released. Calls must not overlap: the buffer and the reference to it are
 * shared without a lock.
 */
#ifndef UTILITY_TESSAVO_H
#define UTILITY_TESSAVO_H

/* On Windows imported from tessavo.dll; the library's own build
 * (MATSUITE_BUILDING_TESSAVO) exports them. */
#if defined(_WIN32) && defined(MATSUITE_BUILDING_TESSAVO)
#define TESSAVO_API __declspec(dllexport)
#elif defined(_WIN32)
#define TESSAVO_API __declspec(dllimport)
#elif defined(__GNUC__)
#define TESSAVO_API __attribute__((visibility("default")))
#else
#define TESSAVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Renders *value as text of the class named className and returns the
 * library's result buffer, which holds the zero-terminated text.
 *
 *   "char"    value is a zero-terminated byte string: copied, cut to its first
 *             255 bytes (a GBK double-byte character at byte 254 keeps only its
 *             first byte)
 *   "single"  a 4-byte float, widened to double and printed with "%f"
 *   "double"  an 8-byte double, printed with "%f"
 *   "int32"   a 4-byte signed integer, printed with "%d"
 *   "int8"    a 1-byte signed integer, widened with its sign, printed with "%d"
 *   other     value is not read; the text is the class name, a comma and
 *             "未知数据类型" (GBK). The comparison is exact and case-sensitive.
 *
 * A text longer than 255 bytes (a double of magnitude about 1e247 or more, an
 * unknown class name longer than 242 bytes) is cut at 255 bytes. Infinities
 * and NaN read as the C library's "%f" prints them (inf, -inf, nan, -nan).
 *
 * Returns NULL when value is NULL: nothing is rendered, and the buffer is
 * neither created nor changed. Returns NULL as well when the buffer cannot be
 * allocated. className must not be NULL.
 *
 * The result stays valid for the life of the process; every call returns the
 * same pointer and overwrites the text of the call before. The caller neither
 * writes nor releases it. After the first successful call nothing is
 * allocated. Not thread-safe. */
TESSAVO_API const char *tessavo(const void *value, const char *className);

#ifdef __cplusplus
}
#endif

#endif
