// Atomic replace: temporary file beside the target, rename at the end.
#include "common/replace.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mat {

namespace {

constexpr int kMaxLinks = 40;         // as the kernel's own limit
constexpr size_t kMaxTempBase = 200;  // keeps the temporary name within NAME_MAX

// The directory part of path, with its trailing slash ("" for a bare name).
std::string dirPart(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links from filename to the file finally named. exists
// tells whether that file is there; st then describes it.
bool resolve(const char *filename, std::string &path, struct stat &st, bool &exists)
{
    path = filename;
    for (int hops = 0;; ++hops) {
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return false;
            exists = false;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            return true;
        }
        if (hops == kMaxLinks)
            return false;
        std::string link(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 256, '\0');
        ssize_t n;
        while ((n = ::readlink(path.c_str(), link.data(), link.size())) >= 0 &&
               static_cast<size_t>(n) == link.size())
            link.resize(link.size() * 2);
        if (n <= 0)
            return false;
        link.resize(static_cast<size_t>(n));
        path = link[0] == '/' ? link : dirPart(path) + link;
    }
}

// A fresh name for the temporary file: the target's name hidden behind a dot,
// with a suffix that differs between processes, threads and attempts.
std::string tempName(const std::string &path, unsigned attempt)
{
    static std::atomic<unsigned> counter{0};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string dir = dirPart(path);
    std::string base = path.substr(dir.size(), kMaxTempBase);
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t x = (static_cast<uint64_t>(::getpid()) << 32) ^ static_cast<uint64_t>(ts.tv_nsec) ^
                 (static_cast<uint64_t>(ts.tv_sec) << 20) ^
                 (static_cast<uint64_t>(counter.fetch_add(1) + attempt) * 0x9E3779B97F4A7C15ull);
    std::string suffix;
    for (int i = 0; i < 10; ++i) {
        suffix += digits[x % 36];
        x /= 36;
    }
    return dir + "." + base + "-" + suffix;
}

// Opens a target that is not a regular file for writing in place.
bool openInPlace(Target &t, const char *name, const struct stat &st)
{
    t.pipe = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
    t.fd = ::open(name, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    return t.fd >= 0;
}

}  // namespace

bool targetOpen(Target &t, const char *filename)
{
    t = Target{};
    struct stat st;
    // What the name leads to as the kernel follows it: links such as
    // /dev/stdout or /proc/self/fd/N lead to a pipe or a device, although
    // their text names no path.
    if (::stat(filename, &st) == 0 && !S_ISREG(st.st_mode)) {
        t.path = filename;
        return openInPlace(t, filename, st);
    }
    bool exists = false;
    if (!resolve(filename, t.path, st, exists))
        return false;

    if (exists && !S_ISREG(st.st_mode))
        return openInPlace(t, t.path.c_str(), st);
    // Replacing a file the caller could not write to would bypass its
    // protection: refuse it as an ordinary open would.
    if (exists && ::faccessat(AT_FDCWD, t.path.c_str(), W_OK, AT_EACCESS) != 0)
        return false;

    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string temp = tempName(t.path, attempt);
        // 0666 lets the umask (and any default ACL) decide, as for any new file.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        t.fd = fd;
        t.temp = std::move(temp);
        if (exists) {
            // The replacement keeps the earlier file's owner where allowed and
            // its permission bits.
            if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
                // not permitted for others' files: the writer owns the new one
            }
            if (::fchmod(fd, st.st_mode & 0777) != 0) {
                targetAbort(t);
                return false;
            }
        }
        return true;
    }
    return false;
}

bool targetCommit(Target &t)
{
    int fd = t.fd;
    t.fd = -1;
    bool ok = ::close(fd) == 0;
    if (t.temp.empty())
        return ok;
    if (ok)
        ok = ::rename(t.temp.c_str(), t.path.c_str()) == 0;
    if (!ok)
        ::unlink(t.temp.c_str());
    t.temp.clear();
    return ok;
}

void targetAbort(Target &t)
{
    if (t.fd >= 0)
        ::close(t.fd);
    t.fd = -1;
    if (!t.temp.empty())
        ::unlink(t.temp.c_str());
    t.temp.clear();
}

}  // namespace mat
