// What libmat writes and reads beyond the format's own counts: one set of
// limits for every form, so that whatever a writer accepts its reader reads
// back. A file that goes past one is a failed read; an array that goes past
// one is refused by matPutVariable.
#ifndef MATSUITE_MAT_LIMITS_H
#define MATSUITE_MAT_LIMITS_H

#include <cstdint>

namespace mat::limits {

// Containers (cells, structs, objects) nested in one another, the variable
// itself counted: {{1}} is 2 deep. The reader decodes nesting by recursion:
// reading 512 levels back took under 320 KiB of stack in a release build and
// under 1 MiB with ASan (the round trip at the limits run under stack limits;
// its test runs under 2 MiB), a small part of a thread's usual 8 MiB.
constexpr int kMaxDepth = 512;

// Dimensions of one array.
constexpr uint64_t kMaxDims = 8192;

// Fields of one struct (creating a struct checks its names pairwise).
constexpr uint64_t kMaxFields = 4096;

// Bytes of a variable or field name (the terminating zero not counted).
constexpr uint32_t kMaxNameLength = 63;

}  // namespace mat::limits

#endif
