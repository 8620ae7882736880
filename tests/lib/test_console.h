// A console for the unit tests of the console seam: on Windows the process's
// console (made with AllocConsole when it has none) with its output code page
// set, opened as a stream (CONOUT$); elsewhere none (the end-to-end test
// tests/console_test.py runs the programs on pseudo-terminals).
#ifndef MATSUITE_TESTS_TEST_CONSOLE_H
#define MATSUITE_TESTS_TEST_CONSOLE_H

#include <cstdio>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

// The console's output as a stream, its output code page codePage; nullptr
// when there is no console to be had.
inline std::FILE *testOpenConsole(unsigned codePage)
{
    AllocConsole();  // fails when the process has one already
    if (!SetConsoleOutputCP(codePage))
        return nullptr;
    HANDLE handle = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    return _fdopen(fd, "w");
}

#else

inline std::FILE *testOpenConsole(unsigned)
{
    return nullptr;
}

#endif

#endif
