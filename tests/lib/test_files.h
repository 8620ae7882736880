// Files for the unit tests that run on Linux and on Windows alike: a fresh
// temporary folder, and the kinds of file only one of the two systems has (a
// case that needs one skips with the reason given here where the system has
// none).
#ifndef MATSUITE_TESTS_TEST_FILES_H
#define MATSUITE_TESTS_TEST_FILES_H

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

inline constexpr bool testOnWindows = true;
// No FIFOs, no watchdog signal.
inline constexpr const char *testNoFifos = "Windows has no FIFOs";
inline bool testMakeFifo(const std::string &)
{
    return false;
}
inline bool testIsFifo(const std::string &)
{
    return false;
}
inline void testAlarm(unsigned) {}
// A character device every process may open.
inline const char *testCharDevice()
{
    return "NUL";
}
#else
#include <sys/stat.h>
#include <unistd.h>

inline constexpr bool testOnWindows = false;
inline constexpr const char *testNoFifos = nullptr;
// A FIFO at PATH, readable and writable by its owner; true when made.
inline bool testMakeFifo(const std::string &path)
{
    return mkfifo(path.c_str(), 0600) == 0;
}
// Whether PATH itself (not what a link leads to) is a FIFO.
inline bool testIsFifo(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}
// Ends the test program after SECONDS unless called again with 0 (a blocked
// call then fails its test instead of hanging the suite).
inline void testAlarm(unsigned seconds)
{
    alarm(seconds);
}
inline const char *testCharDevice()
{
    return "/dev/null";
}
#endif

// A new, empty folder in the system's temporary folder, named PREFIX-
// and random letters; "" when none could be made.
inline std::string testTempDir(const std::string &prefix)
{
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error)
        return "";
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<size_t> letter(0, sizeof letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix + "-";
        for (int i = 0; i < 8; ++i)
            name += letters[letter(pick)];
        std::filesystem::path dir = base / name;
        if (std::filesystem::create_directory(dir, error))
            return dir.string();
        if (error)
            return "";
    }
    return "";
}

// Removes DIR and all it holds; errors are ignored (a test's clean-up).
inline void testRemoveDir(const std::string &dir)
{
    std::error_code error;
    if (!dir.empty())
        std::filesystem::remove_all(dir, error);
}

// The whole of the file at PATH ("" when it cannot be read).
inline std::string testReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The 32-bit word at byte AT of BYTES, in this machine's order; 0 past the end.
inline uint32_t testWord(const std::string &bytes, size_t at)
{
    uint32_t value = 0;
    if (at + 4 <= bytes.size())
        std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

#endif
