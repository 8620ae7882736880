// What some unit tests ask of the system besides plain files: who runs them,
// a limit on the size of the files they write, the environment, pipes,
// pseudo-terminals, sparse files. On Windows the
// cases that need a POSIX-only one skip before calling it.
#ifndef MATSUITE_TESTS_TEST_SYSTEM_H
#define MATSUITE_TESTS_TEST_SYSTEM_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

inline bool testIsRoot()
{
    return false;
}
// Whether the program runs under Wine (whose ntdll has wine_get_version).
inline bool testUnderWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
inline bool testLimitFileSize(unsigned long)
{
    return false;
}
inline void testUnlimitFileSize() {}
// Sets NAME to VALUE, or removes it when VALUE is nullptr.
inline void testSetEnv(const char *name, const char *value)
{
    _putenv_s(name, value != nullptr ? value : "");
}
inline int testPipe(int ends[2])
{
    return _pipe(ends, 1 << 16, O_BINARY);
}
inline void testIgnoreBrokenPipe() {}
inline bool testSetNonBlocking(int, bool)
{
    return false;
}
inline int testOpenWriterNow(const char *)
{
    return -1;
}
inline int testOpenReaderNow(const char *)
{
    return -1;
}
inline std::string testReadAndClose(int, size_t = SIZE_MAX)
{
    return "";
}
inline int testPseudoTerminalHolding(const void *, size_t)
{
    return -1;
}
inline long long testAllocatedBytes(int fd)
{
    FILE_STANDARD_INFO info;
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (file == INVALID_HANDLE_VALUE ||
        !GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info))
        return -1;
    return info.AllocationSize.QuadPart;
}
#else
#include <csignal>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

inline bool testIsRoot()
{
    return geteuid() == 0;
}
inline bool testUnderWine()
{
    return false;
}
// Files this process writes may grow to BYTES; a write beyond fails (its
// signal ignored) until testUnlimitFileSize puts the earlier limit back.
// False when the limit cannot be set.
struct TestFileSizeLimit {
    struct rlimit saved;
    void (*handler)(int);
};
inline TestFileSizeLimit &testFileSizeLimit()
{
    static TestFileSizeLimit limit;
    return limit;
}
inline bool testLimitFileSize(unsigned long bytes)
{
    TestFileSizeLimit &limit = testFileSizeLimit();
    if (getrlimit(RLIMIT_FSIZE, &limit.saved) != 0)
        return false;
    limit.handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = limit.saved;
    small.rlim_cur = bytes;
    return setrlimit(RLIMIT_FSIZE, &small) == 0;
}
inline void testUnlimitFileSize()
{
    TestFileSizeLimit &limit = testFileSizeLimit();
    setrlimit(RLIMIT_FSIZE, &limit.saved);
    std::signal(SIGXFSZ, limit.handler);
}
inline void testSetEnv(const char *name, const char *value)
{
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}
inline int testPipe(int ends[2])
{
    return pipe(ends);
}
// A write to a pipe whose reader has gone fails instead of ending the process.
inline void testIgnoreBrokenPipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}
// Makes FD's reads and writes return at once (or block again); true on success.
inline bool testSetNonBlocking(int fd, bool nonBlocking)
{
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 &&
           fcntl(fd, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}
// Opens a FIFO's writing end without waiting for a reader (blocking writes
// once open); -1 while no reader has it open.
inline int testOpenWriterNow(const char *fifo)
{
    int fd = open(fifo, O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        testSetNonBlocking(fd, false);
    return fd;
}
// Opens a FIFO's reading end without waiting for a writer (blocking reads
// once open), so that a writer's open finds a reader and returns at once; -1
// on failure. Its reads end at once while no writer has it open: read it once
// the writer's open has returned.
inline int testOpenReaderNow(const char *fifo)
{
    int fd = open(fifo, O_RDONLY | O_NONBLOCK);
    if (fd >= 0 && !testSetNonBlocking(fd, false)) {
        close(fd);
        return -1;
    }
    return fd;
}
// What FD gives until its end (the last writer gone), or its first MOST
// bytes; then FD closed.
inline std::string testReadAndClose(int fd, size_t most = SIZE_MAX)
{
    std::string got;
    char block[65536];
    while (got.size() < most) {
        size_t want = most - got.size() < sizeof block ? most - got.size() : sizeof block;
        ssize_t count = read(fd, block, want);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        got.append(block, static_cast<size_t>(count));
    }
    close(fd);
    return got;
}
// A pseudo-terminal's master that reads BYTES (written raw by the other end,
// since closed) and then fails with EIO; -1 when none can be had.
inline int testPseudoTerminalHolding(const void *bytes, size_t size)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        return -1;
    int other = grantpt(master) == 0 && unlockpt(master) == 0
                    ? open(ptsname(master), O_RDWR | O_NOCTTY)
                    : -1;
    struct termios raw;
    bool ok = other >= 0 && tcgetattr(other, &raw) == 0;
    if (ok) {
        cfmakeraw(&raw);
        ok = tcsetattr(other, TCSANOW, &raw) == 0 &&
             write(other, bytes, size) == static_cast<ssize_t>(size);
    }
    if (other >= 0)
        close(other);
    if (!ok) {
        close(master);
        return -1;
    }
    return master;
}
// The bytes of storage FD's file takes on disk (less than its size when
// sparse); -1 when unknown.
inline long long testAllocatedBytes(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
}
#endif

#endif
