// thread_exit.h - work to do when a thread ends, for per-thread caches.
#ifndef MATSUITE_PLATFORM_THREAD_EXIT_H
#define MATSUITE_PLATFORM_THREAD_EXIT_H

namespace platform {

// Calls fn(arg) once when the calling thread ends, after its own code and
// while its thread_local variables can still be read and written. The main
// thread's calls may not run at all when the process ends. false (nothing
// registered) when memory runs out.
bool atThreadExit(void (*fn)(void *), void *arg);

}  // namespace platform

#endif
