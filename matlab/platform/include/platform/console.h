// console.h - the one place where the programs' messages meet the person who
// reads them. Messages are compiled as GBK bytes (use_gbk_messages); that is
// what a pipe or a file gets, whatever the locale, so that programs reading
// them can rely on the bytes. A stream that is a terminal gets their fixed
// texts in the terminal's encoding instead: on POSIX the locale's character
// set (LC_ALL, LC_CTYPE, LANG: UTF-8 under a UTF-8 locale, unchanged under a
// GBK or GB18030 one, and under the C locale, which has no Chinese), on
// Windows the console's output code page. Only the fixed texts are converted
// (a format before it is formatted), never the names and values put into
// them, which stay in the C API's encoding. A character the terminal's
// encoding lacks becomes '?'. None of these functions throws; when a
// conversion cannot be made the bytes go out as they are.
#ifndef MATSUITE_PLATFORM_CONSOLE_H
#define MATSUITE_PLATFORM_CONSOLE_H

#include <cstdarg>
#include <cstdio>
#include <string>

namespace platform {

// printf to stream, the format's fixed text as stream's reader needs it (see
// above); the arguments as given. What vfprintf returns.
int printMessage(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
int printMessageV(FILE *stream, const char *format, va_list args);

// fputs of a fixed text (not a format) as stream's reader needs it.
int printText(FILE *stream, const char *text);

// Sets out to text (GBK) as stream's reader needs it and returns true, or
// returns false (out as it was) when text goes out unchanged: stream is no
// terminal, the terminal reads GBK, or the conversion cannot be made.
bool messageForStream(FILE *stream, const char *text, std::string &out);

// Sets out to the UTF-8 form of text (GBK) and returns true; false (out as it
// was) when text is no GBK text or memory runs out. For hosts whose own
// encoding is UTF-8 (GNU Octave).
bool utf8FromGbk(const char *text, std::string &out);

}  // namespace platform

#endif
