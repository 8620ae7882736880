// The v7.3 helper program (mat73read) as a child process of the caller, one
// per open file: how it is found, started and ended, and the two ways to it,
// a stream of small messages both ways and a block of memory both map (for
// large arrays). One implementation per system (helper_process_posix.cpp,
// helper_process_win32.cpp).
//
// The child gets the caller's open descriptor of the file (never its name),
// the stream and the shared block, and nothing else of the caller's. It is
// never left behind: stopHelper ends it if it still runs and reaps it. A
// child that dies or stops answering makes the calls on it fail; the caller
// never gets a signal from it (a write to a helper that has gone fails).
#ifndef MATSUITE_ISOLATE_HELPER_PROCESS_H
#define MATSUITE_ISOLATE_HELPER_PROCESS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace mat::isolate {

struct Helper;

// What the helper is given when it starts.
struct HelperStart {
    int fd = -1;                // the file, opened by matOpen (lent, not taken over)
    uint64_t fileSize = 0;      // its size
    uint64_t memoryBudget = 0;  // the helper's memory limit, in bytes
    size_t sharedBytes = 0;     // the size of the shared block
    // how many steps below the strictest confinement the system offers the
    // helper is started with (0: the strictest; see helperSteps)
    int step = 0;
};

// The number of confinements, from the strictest down, that the system's
// start of the helper offers: 1 where there is one (POSIX: the helper
// confines itself), 3 on Windows (a token that opens nothing and process
// mitigations; the token alone; the job object alone). A helper that ends
// before it says it is confined (protocol.h's kConfined), so before it has
// read a byte of the file, is started again one step below.
int helperSteps();

// The step the started helper runs at: start.step, or below it where a
// stricter start could not be made.
int helperStep(const Helper *helper);

// The helper program found beside the module holding libmat's code (libmat
// itself, or a gateway that compiles its sources in); "" when there is none.
std::string helperProgram();

// Starts program; nullptr when it cannot be started (no memory, no process).
Helper *startHelper(const std::string &program, const HelperStart &start);

// The shared block (start.sharedBytes, mapped for reading and writing).
unsigned char *helperShared(Helper *helper);

// Writes all count bytes to the helper; false when it has gone.
bool sendToHelper(Helper *helper, const void *bytes, size_t count);

// Reads what the helper has sent, up to count bytes, waiting at most
// timeoutMs for the first: the count read; 0 when the helper has ended or
// closed its end; -1 when the wait ran out or the read failed.
int64_t receiveFromHelper(Helper *helper, void *dst, size_t count, int timeoutMs);

// Ends the helper (at once if it has not ended by itself shortly after its
// stream is closed), reaps it and releases everything; nullptr is ignored.
void stopHelper(Helper *helper);

}  // namespace mat::isolate

#endif
