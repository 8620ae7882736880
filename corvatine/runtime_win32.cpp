/*
 * runtime_win32.cpp - the ends' threads (CreateThread, WaitForMultipleObjects,
 * CloseHandle) and test.txt's opening on Windows.
 */
#include "corvatine.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace {

DWORD WINAPI endThreadMain(LPVOID arg)
{
    runEnd(static_cast<EndStart *>(arg));
    return 0;
}

}  // namespace

bool startEndThread(EndThread *thread, EndStart *start)
{
    HANDLE started = CreateThread(nullptr, 0, endThreadMain, start, 0, nullptr);
    if (started == nullptr)
        return false;
    *thread = reinterpret_cast<EndThread>(started);
    return true;
}

void joinEndThreads(EndThread *threads, int count)
{
    if (count <= 0)
        return;
    HANDLE handles[2];
    for (int i = 0; i < count; ++i)
        handles[i] = reinterpret_cast<HANDLE>(threads[i]);
    WaitForMultipleObjects(static_cast<DWORD>(count), handles, TRUE, INFINITE);
    for (int i = 0; i < count; ++i)
        CloseHandle(handles[i]);
}

/* The name is the program's text as given (the ANSI code page). Opening for
 * reading shares the file with writers, as the C library's fopen does. */
FILE *openSourceFile(const char *path)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    FILE *stream = _fdopen(fd, "rb");
    if (stream == nullptr)
        _close(fd);
    return stream;
}
