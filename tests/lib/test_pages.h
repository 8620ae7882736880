// One page of memory with chosen access, for tests that show that a function
// reads (or writes) no byte it must not: a fault ends the test's process.
#ifndef MATSUITE_TESTS_TEST_PAGES_H
#define MATSUITE_TESTS_TEST_PAGES_H

#include <cstddef>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

inline size_t testPageSize()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}
// A fresh page, readable and writable; nullptr when none can be had.
inline void *testPageNew()
{
    return VirtualAlloc(nullptr, testPageSize(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}
// Makes the page read-only, or unreadable; true on success.
inline bool testPageProtect(void *page, bool readable)
{
    DWORD old;
    return VirtualProtect(page, testPageSize(), readable ? PAGE_READONLY : PAGE_NOACCESS, &old) !=
           0;
}
inline void testPageFree(void *page)
{
    VirtualFree(page, 0, MEM_RELEASE);
}
#else
#include <sys/mman.h>
#include <unistd.h>

inline size_t testPageSize()
{
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}
inline void *testPageNew()
{
    void *p =
        mmap(nullptr, testPageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}
inline bool testPageProtect(void *page, bool readable)
{
    return mprotect(page, testPageSize(), readable ? PROT_READ : PROT_NONE) == 0;
}
inline void testPageFree(void *page)
{
    munmap(page, testPageSize());
}
#endif

#endif
