// Atomic replace: an unnamed (or else hidden) temporary file beside the
// target, flushed to the device, put over it with a rename, and the folder
// flushed after it.
#include "io/replace.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>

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

// Sets forbidden when the kernel's rule for links in sticky world-writable
// folders (fs.protected_symlinks) forbids following the link at path,
// described by link: it is in such a folder, and neither the folder's owner
// nor the writer owns it. false when the folder cannot be looked at (errno
// set).
bool checkLink(const std::string &path, const struct stat &link, bool &forbidden)
{
    forbidden = false;
    if (link.st_uid == ::geteuid())
        return true;
    std::string dir = dirPart(path);
    struct stat folder;
    if (::stat(dir.empty() ? "." : dir.c_str(), &folder) != 0)
        return false;
    constexpr mode_t kStickyWorldWritable = S_ISVTX | S_IWOTH;
    forbidden = (folder.st_mode & kStickyWorldWritable) == kStickyWorldWritable &&
                folder.st_uid != link.st_uid;
    return true;
}

// The value of the symbolic link at path, whose size lstat gave as size.
bool readLink(const std::string &path, off_t size, std::string &value)
{
    value.assign(size > 0 ? static_cast<size_t>(size) + 1 : 256, '\0');
    ssize_t length;
    while ((length = ::readlink(path.c_str(), value.data(), value.size())) >= 0 &&
           static_cast<size_t>(length) == value.size())
        value.resize(value.size() * 2);
    if (length <= 0)
        return false;
    value.resize(static_cast<size_t>(length));
    return true;
}

// Appends the next name of rest (from position at, past any slashes) to name;
// false when rest has no more.
bool nextName(const std::string &rest, size_t &at, std::string &name)
{
    while (at < rest.size() && rest[at] == '/')
        ++at;
    if (at == rest.size())
        return false;
    size_t end = rest.find('/', at);
    if (end == std::string::npos)
        end = rest.size();
    name.assign(rest, at, end - at);
    at = end;
    return true;
}

// Whether only slashes follow position at in rest.
bool lastName(const std::string &rest, size_t at)
{
    return rest.find_first_not_of('/', at) == std::string::npos;
}

// name, with "." after a trailing slash, which asks for a folder.
std::string folderAsked(std::string name)
{
    if (!name.empty() && name.back() == '/' && name.find_first_not_of('/') != std::string::npos)
        name += '.';
    return name;
}

// Takes the last name off path, which has no links in it, so that its
// parent is what its names say ("" is the current folder).
void toParent(std::string &path)
{
    if (path == "/")
        return;  // the root's parent is itself
    size_t slash = path.rfind('/');
    const std::string tail = slash == std::string::npos ? path : path.substr(slash + 1);
    if (path.empty() || tail == "..")
        path += path.empty() ? ".." : "/..";
    else
        path.erase(slash == std::string::npos ? 0 : slash == 0 ? 1 : slash);
}

// Resolves filename to the file finally named, following every symbolic link
// on the way itself: the links that are folders above the target, those of
// the name itself and those met in a link's value. exists tells whether that
// file is there; st then describes it; path has no link left in it. A link
// that the kernel's rule for sticky world-writable folders forbids to follow
// sets refused and fails with EACCES, whatever the system's setting. (The
// kernel itself looks only at a link that ends a name, a folder's name too as
// when the folder is opened, and only when the rule is on; the writer
// creates, renames and flushes in the target's folder, so it applies the rule
// to every folder on the way as to the object it works on.)
bool resolve(const char *filename, std::string &path, struct stat &st, bool &exists, bool &refused)
{
    refused = false;
    exists = false;
    std::string rest = folderAsked(filename);
    if (rest.empty()) {
        errno = ENOENT;
        return false;
    }
    size_t at = 0;
    path.clear();  // resolved so far, with no links in it
    if (rest[0] == '/')
        path.push_back('/');
    std::string name;
    int links = 0;
    bool described = false;  // st describes path
    while (nextName(rest, at, name)) {
        const bool last = lastName(rest, at);
        described = false;
        if (name == ".")
            continue;
        if (name == "..") {
            toParent(path);
            continue;
        }
        std::string next = path.empty()         ? name
                           : path.back() == '/' ? path + name
                                                : path + "/" + name;
        if (::lstat(next.c_str(), &st) != 0) {
            if (errno != ENOENT || !last)
                return false;
            path = std::move(next);  // a new file
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            if (!last && !S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
            path = std::move(next);
            described = true;
            continue;
        }
        if (++links > kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        if (!checkLink(next, st, refused))
            return false;
        if (refused) {
            errno = EACCES;
            return false;
        }
        std::string value;
        if (!readLink(next, st.st_size, value))
            return false;
        // The link's value takes its place; a relative one starts from the
        // link's folder, which path is.
        if (value[0] == '/')
            path.assign(1, '/');
        rest = folderAsked(std::move(value)) + "/" + rest.substr(at);
        at = 0;
    }
    if (!described && ::lstat(path.empty() ? "." : path.c_str(), &st) != 0)
        return errno == ENOENT;
    exists = true;
    return true;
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

// Opens the temporary file for t.path with the given mode: unnamed where the
// file system allows it, else under a fresh hidden name (with O_EXCL, so an
// existing file is never opened).
bool openTemporary(Target &t, mode_t mode)
{
    std::string dir = dirPart(t.path);
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) {
        t.fd = fd;
        t.unnamed = true;
        return true;
    }
    // No unnamed files here (an older kernel or a file system without them):
    // a named one, whose own open reports the directory's real failures.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string temp = tempName(t.path, attempt);
        fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        t.fd = fd;
        t.temp = std::move(temp);
        return true;
    }
    return false;
}

// Flushes the file's data and its inode (size, owner, permission bits) to the
// device, so that a name given to it afterwards never leads to a file that a
// power cut left empty or short: the file systems that order data before a
// rename do this anyway, the others (ext4 without auto_da_alloc, XFS, Btrfs
// in some cases, many network file systems) do not.
bool flushFile(int fd)
{
    return flushesSkipped() || ::fsync(fd) == 0;
}

// Flushes the folder open as folder, so that the rename itself survives a
// power cut. A file system that cannot flush a folder (EINVAL) has nothing
// more to give; any other failure is one.
bool flushFolder(int folder)
{
    return flushesSkipped() || ::fsync(folder) == 0 || errno == EINVAL;
}

// Gives the unnamed file open as fd a fresh hidden name beside path, stored
// in temp. Through /proc (any user), else by the descriptor itself
// (AT_EMPTY_PATH, which needs a privilege).
bool linkUnnamed(int fd, const std::string &path, std::string &temp)
{
    try {
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            temp = tempName(path, attempt);
            if (::linkat(AT_FDCWD, self, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return true;
            if (errno != EEXIST && ::linkat(fd, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH) == 0)
                return true;
            if (errno != EEXIST)
                break;
        }
    } catch (const std::bad_alloc &) {
        // no memory for the name: the file goes with its descriptor
    }
    temp.clear();
    return false;
}

}  // namespace

bool targetOpenOrThrow(Target &t, const char *filename)
{
    t = Target{};
    struct stat st;
    // What the name leads to as the kernel follows it: links such as
    // /dev/stdout or /proc/self/fd/N lead to a pipe or a device, although
    // their text names no path.
    bool exists = false;
    bool refused = false;
    if (::stat(filename, &st) == 0 && !S_ISREG(st.st_mode)) {
        // (The links there that name no path end the walk as a missing file.)
        if (!resolve(filename, t.path, st, exists, refused) && refused)
            return false;
        t.path = filename;
        return openInPlace(t, filename, st);
    }
    if (!resolve(filename, t.path, st, exists, refused))
        return false;

    if (exists && !S_ISREG(st.st_mode))
        return openInPlace(t, t.path.c_str(), st);
    // Replacing a file the caller could not write to would bypass its
    // protection: refuse it as an ordinary open would.
    if (exists && ::faccessat(AT_FDCWD, t.path.c_str(), W_OK, AT_EACCESS) != 0)
        return false;

    // A new file: 0666 lets the umask (and any default ACL) decide, as for any
    // new file, and these are its final bits. A replacement starts with owner
    // access only and gets the earlier file's owner and bits before any data
    // goes in.
    const mode_t mode = exists ? 0600 : 0666;
    // The folder is flushed after the rename; it is opened first, so that a
    // folder that cannot be flushed is found before anything is written.
    const std::string dir = dirPart(t.path);
    t.folder = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (t.folder < 0)
        return false;
    if (!openTemporary(t, mode)) {
        targetAbort(t);
        return false;
    }
    if (exists) {
        // Others' files cannot be given away: the writer owns the new one,
        // which keeps the earlier group where the writer may set it (mat.h).
        if (::fchown(t.fd, st.st_uid, st.st_gid) != 0 &&
            ::fchown(t.fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
            // the group of a new file of the writer's
        }
        if (::fchmod(t.fd, st.st_mode & 0777) != 0) {
            targetAbort(t);
            return false;
        }
    }
    return true;
}

bool targetCommit(Target &t)
{
    int fd = t.fd;
    t.fd = -1;
    if (t.temp.empty() && !t.unnamed)
        return ::close(fd) == 0;  // written in place
    // The data reaches the device before any name leads to it.
    bool flushed = flushFile(fd);
    if (t.unnamed) {
        t.unnamed = false;
        // The unnamed file gets a hidden name beside the target, then the
        // rename puts it over the target in one step (a link cannot replace).
        bool linked = flushed && linkUnnamed(fd, t.path, t.temp);
        bool closed = ::close(fd) == 0;
        if (!linked) {
            targetAbort(t);
            return false;
        }
        flushed = closed;
    } else {
        flushed = ::close(fd) == 0 && flushed;
    }
    if (!flushed || ::rename(t.temp.c_str(), t.path.c_str()) != 0) {
        targetAbort(t);
        return false;
    }
    t.temp.clear();
    bool durable = flushFolder(t.folder);
    ::close(t.folder);
    t.folder = -1;
    return durable;
}

void targetAbort(Target &t)
{
    if (t.fd >= 0)
        ::close(t.fd);  // an unnamed file goes with its last descriptor
    t.fd = -1;
    if (t.folder >= 0)
        ::close(t.folder);
    t.folder = -1;
    t.unnamed = false;
    if (!t.temp.empty())
        ::unlink(t.temp.c_str());
    t.temp.clear();
}

}  // namespace mat
