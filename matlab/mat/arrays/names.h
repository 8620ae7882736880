// Variable, field and class names between a file, which holds them as UTF-8,
// and the C API, whose texts are in the platform's encoding (platform/text.h).
// Names read from a file are untrusted bytes, cut and cleaned the same way by
// every form.
#ifndef MATSUITE_MAT_NAMES_H
#define MATSUITE_MAT_NAMES_H

#include <cstddef>

#include "arrays/limits.h"

namespace mat {

constexpr size_t kNameBuffer = limits::kMaxNameLength + 1;  // the name and its zero

// A name from count file bytes, as a C API text: up to the first NUL, at most
// 63 bytes, never cut inside a character; bytes that are not valid UTF-8, and
// control characters, become '?', as do characters the C API's encoding
// cannot hold. out holds kNameBuffer bytes.
void cleanName(const unsigned char *bytes, size_t count, char *out);

// The file's bytes (UTF-8) of the C API text name into out (kNameBuffer
// bytes, zero-terminated): their count, 0 when there are none or more than 63.
size_t fileName(const char *text, char *out);

}  // namespace mat

#endif
