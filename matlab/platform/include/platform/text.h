// text.h - the encoding of the texts that cross the platform layer's C API
// (mxCreateString, mxGetString, mxArrayToString, field and class names, file
// names): UTF-8 on POSIX; on Windows the ANSI code page, as MATLAB's C API
// gives texts there. Characters are Unicode code points in between.
#ifndef MATSUITE_PLATFORM_TEXT_H
#define MATSUITE_PLATFORM_TEXT_H

#include <cstddef>

namespace platform {

// The most bytes one character takes in the encoding.
constexpr size_t kMaxTextCharBytes = 4;

// One decoded character: its code point (U+FFFD when the bytes are not a
// character of the encoding), its length in bytes (at least 1) and whether it
// was well-formed.
struct TextChar {
    char32_t codePoint;
    size_t length;
    bool wellFormed;
};

// Decodes the character at the start of bytes[0..size), size at least 1. A
// malformed sequence covers its lead byte and what of it is there (UTF-8: the
// maximal ill-formed subpart).
TextChar decodeText(const unsigned char *bytes, size_t size);

// The bytes of code point codePoint (a Unicode scalar value) at out, which
// has room for kMaxTextCharBytes; their count. A character the encoding
// cannot hold is written as '?'.
size_t encodeText(char32_t codePoint, char *out);

}  // namespace platform

#endif
