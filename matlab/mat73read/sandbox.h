// What the v7.3 helper program gives up before it touches the file: one
// implementation per system (sandbox_posix.cpp, sandbox_win32.cpp).
#ifndef MATSUITE_MAT73READ_SANDBOX_H
#define MATSUITE_MAT73READ_SANDBOX_H

#include <cstdint>

namespace sandbox {

// Ends the helper with its parent (the caller of libmat); false when the
// parent has gone already.
bool followParent(uint64_t parent);

// Caps the memory the helper may take at budget bytes (where the system and
// the build allow it: not under the address-space-hungry sanitizers).
bool limitMemory(uint64_t budget);

// From here on, no file can be opened or created, no socket made, no program
// run and no process started; what is already open stays usable. true where
// the system has no such sandbox (nothing is given up there).
bool confine();

// For the helper's test switch: tries what names ("open" a file, make a
// "socket", "run" a program; "" all three); true when the sandbox let any of
// them through (or the system has none, or what names none of them).
bool escapes(const char *what);

}  // namespace sandbox

#endif
