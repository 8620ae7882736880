// Every GoogleTest program of the Windows build: the process does not end
// while one of its threads is still starting.
//
// GoogleTest on Windows keeps its per-thread state (the results reporter, the
// SCOPED_TRACE stack) in a registry that starts a watcher thread for each
// thread that first reaches it: the main thread's first skip, failure or
// SCOPED_TRACE. When that is the last thing a program does, it returns while
// the watcher is still being set up, and Wine, ending the process, brings the
// whole process down with SIGSEGV when it stops a thread that has not yet
// finished starting (the case's output is complete, its status is a crash).
//
// So the global environment's tear-down, after the last case, waits until
// every thread of the process has started: has run its thread-attach work,
// seen here through a TLS callback of the program.
#include <gtest/gtest.h>

#include <atomic>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <tlhelp32.h>

namespace {

std::atomic<long> threadsRunning{1};  // the main thread, there before any callback

void NTAPI onThreadEvent(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_THREAD_ATTACH)
        threadsRunning.fetch_add(1);
    else if (reason == DLL_THREAD_DETACH)
        threadsRunning.fetch_sub(1);
}

// Run by the loader for each thread of the program (MinGW's runtime collects
// the pointers of the .CRT$XL* sections into the program's TLS directory).
extern "C" __attribute__((section(".CRT$XLM"), used))
const PIMAGE_TLS_CALLBACK matsuiteThreadEvents = onThreadEvent;

// The threads the system lists for this process, started or not; -1 when
// they cannot be listed.
long threadsListed()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    DWORD self = GetCurrentProcessId();
    long count = 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self)
            ++count;
    CloseHandle(snapshot);
    return count;
}

class ThreadsStarted : public testing::Environment {
public:
    void TearDown() override
    {
        // A thread that is ending is still listed after its detach work: the
        // count may stay above for a moment, never for long.
        for (int waited = 0; waited < 5000; ++waited) {
            long listed = threadsListed();
            if (listed < 0 || listed <= threadsRunning.load())
                return;
            Sleep(1);
        }
    }
};

const testing::Environment *const threadsStarted =
    testing::AddGlobalTestEnvironment(new ThreadsStarted);

}  // namespace
