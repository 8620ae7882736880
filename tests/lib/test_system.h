// What some unit tests ask of the system besides files: who runs them, a limit
// on the size of the files they write, the environment, pipes. On Windows the
// cases that need a POSIX-only one skip before calling it.
#ifndef MATSUITE_TESTS_TEST_SYSTEM_H
#define MATSUITE_TESTS_TEST_SYSTEM_H

#include <cstdlib>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

inline bool testIsRoot()
{
    return false;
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
#else
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

inline bool testIsRoot()
{
    return geteuid() == 0;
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
#endif

#endif
