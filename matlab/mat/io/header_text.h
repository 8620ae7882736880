// The descriptive text at the start of a MAT file's header, which every
// written form shares: "MATLAB <version> MAT-file, Platform: <name>, Created
// on: <date>", the platform named as MATLAB names the one the library runs on.
#ifndef MATSUITE_MAT_IO_HEADER_TEXT_H
#define MATSUITE_MAT_IO_HEADER_TEXT_H

#include <cstddef>

namespace mat {

// Writes the text, followed by tail, into out (room bytes, zero-terminated,
// cut to fit); its length.
size_t headerText(char *out, size_t room, const char *version, const char *tail);

}  // namespace mat

#endif
