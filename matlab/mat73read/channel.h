// The helper's end of its channel to libmat (see matlab/mat/isolate/
// helper_process.h): what it was given on its command line, and its stream.
// One implementation per system (channel_posix.cpp, channel_win32.cpp), with
// what they share in channel.cpp.
#ifndef MATSUITE_MAT73READ_CHANNEL_H
#define MATSUITE_MAT73READ_CHANNEL_H

#include <cstddef>
#include <cstdint>

namespace channel {

struct Setup {
    uint64_t budget = 0;              // the memory budget, in bytes
    uint64_t size = 0;                // the file's size
    int fileFd = -1;                  // the file, as a C library descriptor
    unsigned char *shared = nullptr;  // the shared block, mapped
    uint64_t step = 0;                // the confinement libmat started it with (0: the strictest)
};

// Takes over what the command line names (binding the helper's life to its
// parent's where that is done here); false when the command line is not
// libmat's or a piece cannot be had.
bool attach(int argc, char **argv, size_t sharedBytes, Setup &setup);

// Writes head then body (either may be empty) to libmat; false once libmat is
// gone.
bool send(const void *head, size_t headBytes, const void *body, size_t bodyBytes);

// Reads up to count bytes from libmat: the count read, 0 when libmat has
// closed its end, -1 on a failure.
int64_t receive(void *dst, size_t count);

// For the implementations (channel.cpp): a decimal count, the whole of text.
bool parseCount(const char *text, uint64_t &value);

// The command line's first five, BUDGET SHARED SIZE PARENT STEP (argv[1] to
// argv[5]), into setup and parent; false when one is no count or SHARED is
// not sharedBytes.
bool parseCommon(char **argv, size_t sharedBytes, Setup &setup, uint64_t &parent);

}  // namespace channel

#endif
