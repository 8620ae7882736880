// Atomic replace on Windows: a hidden temporary file beside the target,
// flushed to the device (FlushFileBuffers), put over it with
// MoveFileExA(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), which
// returns once the move itself is on the disk. A target
// that exists and is not a file on disk (a device, a pipe) is written in
// place. Names are the caller's texts as given (the ANSI code page).
#include "io/replace.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace mat {

namespace {

constexpr size_t kMaxTempBase = 200;  // keeps the temporary name within MAX_PATH's parts

// The folder part of path, with its trailing separator ("" for a bare name).
std::string folderPart(const std::string &path)
{
    size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos)
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : std::string();
    return path.substr(0, slash + 1);
}

// ".NAME-" and ten letters or digits, in the target's folder.
std::string tempName(const std::string &path, unsigned attempt)
{
    static std::atomic<uint32_t> counter{0};
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string folder = folderPart(path);
    std::string base = path.substr(folder.size()).substr(0, kMaxTempBase);
    uint64_t mix = (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^
                   (static_cast<uint64_t>(GetTickCount64()) << 8) ^
                   (static_cast<uint64_t>(counter.fetch_add(1) + attempt) * 0x9E3779B97F4A7C15ull) ^
                   (static_cast<uint64_t>(std::time(nullptr)) << 16);
    char tail[11];
    for (int i = 0; i < 10; ++i) {
        tail[i] = kDigits[mix % 36];
        mix /= 36;
    }
    tail[10] = '\0';
    return folder + "." + base + "-" + tail;
}

int descriptorOf(HANDLE file)
{
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0)
        CloseHandle(file);
    return fd;
}

}  // namespace

bool targetOpenOrThrow(Target &t, const char *filename)
{
    t = Target();
    t.path = filename;
    DWORD attributes = GetFileAttributesA(filename);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A device or a pipe is written in place; a file on disk is replaced.
        HANDLE existing = CreateFileA(filename, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (existing != INVALID_HANDLE_VALUE && GetFileType(existing) != FILE_TYPE_DISK) {
            t.pipe = GetFileType(existing) == FILE_TYPE_PIPE;
            t.fd = descriptorOf(existing);
            return t.fd >= 0;
        }
        if (existing != INVALID_HANDLE_VALUE)
            CloseHandle(existing);
        // Replacing a file the caller could not write to (read-only, or
        // denied by its ACL) would bypass its protection: refuse it as an
        // ordinary open would.
        if ((attributes & FILE_ATTRIBUTE_READONLY) ||
            (existing == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED))
            return false;
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string temp = tempName(t.path, attempt);
        HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE | GENERIC_READ, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)
                continue;
            return false;
        }
        t.fd = descriptorOf(file);
        if (t.fd < 0) {
            DeleteFileA(temp.c_str());
            return false;
        }
        t.temp = temp;
        return true;
    }
    return false;
}

bool targetCommit(Target &t)
{
    // The data reaches the device before the move lets the name lead to it.
    bool flushed = t.temp.empty() || flushesSkipped() ||
                   FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(t.fd)));
    bool closed = _close(t.fd) == 0;
    t.fd = -1;
    if (t.temp.empty())
        return closed;
    // The file takes the place of the target, and no longer hides.
    bool ok = flushed && closed && SetFileAttributesA(t.temp.c_str(), FILE_ATTRIBUTE_NORMAL) &&
              MoveFileExA(t.temp.c_str(), t.path.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        DeleteFileA(t.temp.c_str());
    t.temp.clear();
    return ok;
}

void targetAbort(Target &t)
{
    if (t.fd >= 0)
        _close(t.fd);
    t.fd = -1;
    if (!t.temp.empty())
        DeleteFileA(t.temp.c_str());
    t.temp.clear();
}

}  // namespace mat
