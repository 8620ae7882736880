// Variable, field and class names read from a file: untrusted bytes, cut and
// cleaned the same way by every form.
#ifndef MATSUITE_MAT_NAMES_H
#define MATSUITE_MAT_NAMES_H

#include <cstddef>

#include "common/limits.h"

namespace mat {

constexpr size_t kNameBuffer = limits::kMaxNameLength + 1;  // the name and its zero

// A name from count file bytes: up to the first NUL, at most 63 bytes, never cut
// inside a UTF-8 sequence; bytes that are not valid UTF-8, and control
// characters, become '?'. out holds kNameBuffer bytes.
void cleanName(const unsigned char *bytes, size_t count, char *out);

}  // namespace mat

#endif
