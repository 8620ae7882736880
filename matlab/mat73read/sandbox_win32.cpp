// The helper's sandbox on Windows. libmat starts it in a job object that caps
// its memory at the budget, lets it start no process and ends it with its
// parent, and, where the system lets it (matlab/mat/isolate/
// helper_process_win32.cpp), on a token that opens nothing (every SID
// deny-only, restricted to the NULL SID, low integrity), with the process
// mitigations against child processes and remote or low-integrity images.
// The first thread starts on a token with the caller's access, for the
// loader; confine drops it, after which no file or device (a socket's
// included) can be opened: what the helper has is what it inherited. Where
// the system checks no token's access to files (Wine), files can still be
// opened; escapes tells.
#include <winsock2.h>
// (after winsock2.h)
#include <windows.h>

#include <cstring>
#include <string>

#include "sandbox.h"

namespace sandbox {

namespace {

// Whether the helper can open a file that is there: its own program.
bool opensFile()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// Whether the helper can make a socket (Winsock loaded only for the test).
bool makesSocket()
{
    HMODULE winsock = LoadLibraryA("ws2_32.dll");
    if (winsock == nullptr)
        return false;
    auto startup = reinterpret_cast<decltype(&::WSAStartup)>(
        reinterpret_cast<void (*)()>(GetProcAddress(winsock, "WSAStartup")));
    auto open = reinterpret_cast<decltype(&::socket)>(
        reinterpret_cast<void (*)()>(GetProcAddress(winsock, "socket")));
    auto close = reinterpret_cast<decltype(&::closesocket)>(
        reinterpret_cast<void (*)()>(GetProcAddress(winsock, "closesocket")));
    WSADATA data;
    bool made = false;
    if (startup != nullptr && open != nullptr && close != nullptr &&
        startup(MAKEWORD(2, 2), &data) == 0) {
        SOCKET sock = open(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        made = sock != INVALID_SOCKET;
        if (made)
            close(sock);
    }
    FreeLibrary(winsock);
    return made;
}

// Whether the helper can start a program: itself, which ends at once on a
// command line that is not libmat's.
bool runsProgram()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    std::string command = std::string("\"") + path + "\"";
    STARTUPINFOA info = {};
    info.cb = sizeof info;
    PROCESS_INFORMATION created = {};
    if (!CreateProcessA(path, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &info, &created))
        return false;
    TerminateProcess(created.hProcess, 1);
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return true;
}

}  // namespace

bool followParent(uint64_t parent)
{
    (void)parent;
    return true;
}

bool limitMemory(uint64_t budget)
{
    (void)budget;
    return true;
}

bool confine()
{
    // The start's token, where libmat gave one, goes: the process's own
    // holds from here on. A helper that cannot drop it does not run.
    HANDLE start = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &start))
        return true;
    CloseHandle(start);
    return RevertToSelf() != 0;
}

bool escapes(const char *what)
{
    const bool any = *what == '\0';
    if (!any && std::strcmp(what, "open") != 0 && std::strcmp(what, "socket") != 0 &&
        std::strcmp(what, "run") != 0)
        return true;  // nothing tried, nothing refused
    return ((any || std::strcmp(what, "open") == 0) && opensFile()) ||
           ((any || std::strcmp(what, "socket") == 0) && makesSocket()) ||
           ((any || std::strcmp(what, "run") == 0) && runsProgram());
}

}  // namespace sandbox
