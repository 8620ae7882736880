// The temporary file of matOpen's writing modes: nobody but the writer may
// have access to it before it is complete, and it reaches the device before
// it replaces the target. This program interposes the C library's open,
// fsync, linkat and rename calls (libmat's calls bind to the definitions
// here): it records the permission bits each created file has right after its
// creation, at different umasks and for targets old and new, and the order of
// the flushes, the link and the rename, both with unnamed temporary files and
// with the named files used where those are not available; and it makes
// flushes fail. Links planted in sticky world-writable folders are refused as
// the kernel refuses them, checked with writers of other accounts.
#include <gtest/gtest.h>

#include <mat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_system.h"

namespace fs = std::filesystem;

namespace {

struct Creation {
    int flags;
    mode_t mode;  // permission bits of the file just after the open
    std::string path;
};

// A flush, link or rename while watching, in the order of the calls.
struct Event {
    enum Kind { kFlushFile, kFlushFolder, kLink, kRename } kind;
    ino_t inode = 0;  // the file or folder flushed
    std::string from, to;
};

bool watching = false;
bool refuseUnnamed = false;  // as a file system without O_TMPFILE
std::vector<Creation> creations;
std::vector<Event> events;
// A flush of this kind fails with EIO (kFlushFile or kFlushFolder; -1: none).
int failingFlush = -1;

bool creates(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Refuses or records one call; real(…) does the open itself.
template <typename Open>
int interpose(const char *path, int flags, mode_t mode, Open real)
{
    if (watching && refuseUnnamed && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int fd = real(mode);
    if (watching && fd >= 0 && creates(flags)) {
        int saved = errno;
        struct stat st;
        if (::fstat(fd, &st) == 0)
            creations.push_back({flags, st.st_mode & 07777, path});
        errno = saved;
    }
    return fd;
}

mode_t modeArgument(int flags, va_list args)
{
    return creates(flags) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

template <typename Fn>
Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = modeArgument(flags, args);
    va_end(args);
    static auto real = next<int (*)(const char *, int, ...)>("open");
    return interpose(path, flags, mode, [&](mode_t m) { return real(path, flags, m); });
}

__attribute__((visibility("default"))) int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = modeArgument(flags, args);
    va_end(args);
    static auto real = next<int (*)(const char *, int, ...)>("open64");
    return interpose(path, flags, mode, [&](mode_t m) { return real(path, flags, m); });
}

__attribute__((visibility("default"))) int openat(int dir, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = modeArgument(flags, args);
    va_end(args);
    static auto real = next<int (*)(int, const char *, int, ...)>("openat");
    return interpose(path, flags, mode, [&](mode_t m) { return real(dir, path, flags, m); });
}

__attribute__((visibility("default"))) int fsync(int fd)
{
    static auto real = next<int (*)(int)>("fsync");
    struct stat st;
    if (!watching || ::fstat(fd, &st) != 0)
        return real(fd);
    Event event{S_ISDIR(st.st_mode) ? Event::kFlushFolder : Event::kFlushFile, st.st_ino, {}, {}};
    events.push_back(event);
    if (failingFlush == event.kind) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

__attribute__((visibility("default"))) int fdatasync(int fd)
{
    return fsync(fd);  // recorded as one
}

__attribute__((visibility("default"))) int linkat(int fromDir, const char *from, int toDir,
                                                  const char *to, int flags)
{
    static auto real = next<int (*)(int, const char *, int, const char *, int)>("linkat");
    int rc = real(fromDir, from, toDir, to, flags);
    if (watching && rc == 0)
        events.push_back({Event::kLink, 0, from, to});
    return rc;
}

__attribute__((visibility("default"))) int rename(const char *from, const char *to)
{
    static auto real = next<int (*)(const char *, const char *)>("rename");
    int rc = real(from, to);
    if (watching && rc == 0)
        events.push_back({Event::kRename, 0, from, to});
    return rc;
}

}  // extern "C"

namespace {

struct Case {
    mode_t umask;
    int target;  // the earlier file's bits; -1: no earlier file
};

class MatReplace : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "matsuite-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        if (!GetParam()) {
            int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
            if (fd < 0)
                GTEST_SKIP() << "the file system of " << dir << " has no unnamed files";
            ::close(fd);
        }
        refuseUnnamed = GetParam();
    }
    void TearDown() override
    {
        watching = false;
        refuseUnnamed = false;
        failingFlush = -1;
        events.clear();
        fs::remove_all(dir);
    }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (auto &e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir;
};

std::string octal(unsigned bits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04o", bits);
    return text;
}

mode_t modeOf(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// The permission bits of the temporary file at its creation: owner access
// only when it replaces a file (whose bits it takes before any data goes in),
// a new file's own bits otherwise; never more than the file finally has.
TEST_P(MatReplace, TemporaryFileIsClosedToOthersFromItsCreation)
{
    const bool named = GetParam();
    const Case cases[] = {{000, 0600}, {000, -1},   {022, 0600}, {000, 0640},
                          {022, 0644}, {077, 0666}, {027, -1},   {0277, 0600}};
    const std::string target = dir + "/t.mat";
    const mode_t saved = ::umask(0);
    for (const Case &c : cases) {
        SCOPED_TRACE("umask " + octal(c.umask) + ", target " +
                     (c.target < 0 ? std::string("new") : octal(c.target)));
        fs::remove(target);
        if (c.target >= 0) {
            int fd = ::open(target.c_str(), O_WRONLY | O_CREAT, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::fchmod(fd, static_cast<mode_t>(c.target)), 0);
            ::close(fd);
        }
        ::umask(c.umask);
        creations.clear();
        watching = true;
        MATFile *f = matOpen(target.c_str(), "w");
        watching = false;
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(creations.size(), 1u);
        const Creation made = creations[0];
        // While the file is written, the directory shows a hidden named file
        // or, when unnamed, nothing new.
        std::vector<std::string> during = entries();
        mxArray *a = mxCreateDoubleScalar(3);
        EXPECT_EQ(matPutVariable(f, "a", a), 0);
        mxDestroyArray(a);
        EXPECT_EQ(matClose(f), 0);
        ::umask(0);

        const mode_t want = c.target >= 0 ? static_cast<mode_t>(c.target) : 0666 & ~c.umask;
        EXPECT_EQ(modeOf(target), want);
        EXPECT_EQ(made.mode & ~want, 0u) << std::oct << made.mode;
        if (c.target >= 0) {
            EXPECT_EQ(made.mode & 0077, 0u) << std::oct << made.mode;
        }
        EXPECT_EQ((made.flags & O_TMPFILE) == O_TMPFILE, !named);
        std::vector<std::string> before;
        if (c.target >= 0)
            before.push_back("t.mat");
        if (named) {
            ASSERT_EQ(during.size(), before.size() + 1);
            const std::string temp = during[0];
            EXPECT_EQ(temp.size(), std::string(".t.mat-").size() + 10) << temp;
            EXPECT_EQ(temp.rfind(".t.mat-", 0), 0u) << temp;
        } else {
            EXPECT_EQ(during, before);
        }
        EXPECT_EQ(entries(), std::vector<std::string>{"t.mat"});
    }
    ::umask(saved);
}

// A write that fails leaves the earlier file and nothing else, either way.
TEST_P(MatReplace, FailedWriteLeavesNothing)
{
    const std::string target = dir + "/t.mat";
    {
        MATFile *f = matOpen(target.c_str(), "w");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(matClose(f), 0);
    }
    const auto size = fs::file_size(target);
    watching = true;
    MATFile *f = matOpen(target.c_str(), "w");
    ASSERT_NE(f, nullptr);
    mxArray *a = mxCreateDoubleScalar(1);
    EXPECT_NE(matPutVariable(f, "1bad", a), 0);
    mxDestroyArray(a);
    EXPECT_NE(matClose(f), 0);
    watching = false;
    EXPECT_EQ(fs::file_size(target), size);
    EXPECT_EQ(entries(), std::vector<std::string>{"t.mat"});
}

ino_t inodeOf(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The writing modes built here.
std::vector<const char *> writeModes()
{
    std::vector<const char *> modes = {"w", "wz"};
#if MATSUITE_TEST_V73
    modes.push_back("w7.3");
#endif
    return modes;
}

// Writes a = value to target in mode; matClose's result.
int writeScalar(const std::string &target, const char *mode, double value)
{
    MATFile *f = matOpen(target.c_str(), mode);
    if (f == nullptr)
        return -1;
    mxArray *a = mxCreateDoubleScalar(value);
    int put = matPutVariable(f, "a", a);
    mxDestroyArray(a);
    int closed = matClose(f);
    return put != 0 ? put : closed;
}

// The temporary file reaches the device before a name leads to it, then the
// rename puts it over the target, then the folder is flushed: in every
// writing mode, for a new target and an existing one.
TEST_P(MatReplace, FlushesComeInOrder)
{
    const bool named = GetParam();
    const std::string target = dir + "/t.mat";
    for (const char *mode : writeModes()) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(std::string(mode) + (existing ? ", replacing a file" : ", a new file"));
            fs::remove(target);
            if (existing) {
                ASSERT_EQ(writeScalar(target, mode, 1), 0);
            }
            events.clear();
            watching = true;
            EXPECT_EQ(writeScalar(target, mode, 2), 0);
            watching = false;
            std::vector<Event::Kind> kinds;
            for (const Event &event : events)
                kinds.push_back(event.kind);
            std::vector<Event::Kind> want = {Event::kFlushFile, Event::kRename,
                                             Event::kFlushFolder};
            if (!named)
                want.insert(want.begin() + 1, Event::kLink);
            ASSERT_EQ(kinds, want);
            EXPECT_EQ(events.front().inode, inodeOf(target));  // the file flushed is the new one
            EXPECT_EQ(events.back().inode, inodeOf(dir));
            const Event &renamed = events[events.size() - 2];
            EXPECT_EQ(renamed.to, target);
            if (!named) {
                EXPECT_EQ(events[1].to, renamed.from);  // the name the link gave
            }
            EXPECT_EQ(entries(), std::vector<std::string>{"t.mat"});
        }
    }
}

// A flush that fails is a failed write: before the rename the earlier file
// stays and nothing is left; after it (the folder's flush) the new file is in
// place, but matClose says that it may not survive a power cut.
TEST_P(MatReplace, FailedFlushIsAFailedWrite)
{
    const std::string target = dir + "/t.mat";
    for (const char *mode : writeModes()) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(writeScalar(target, mode, 1), 0);
        const ino_t before = inodeOf(target);
        failingFlush = Event::kFlushFile;
        watching = true;
        EXPECT_NE(writeScalar(target, mode, 2), 0);
        watching = false;
        EXPECT_EQ(inodeOf(target), before);
        EXPECT_EQ(entries(), std::vector<std::string>{"t.mat"});

        failingFlush = Event::kFlushFolder;
        events.clear();
        watching = true;
        EXPECT_NE(writeScalar(target, mode, 3), 0);
        watching = false;
        failingFlush = -1;
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, Event::kFlushFolder);
        EXPECT_NE(inodeOf(target), before);
        EXPECT_EQ(entries(), std::vector<std::string>{"t.mat"});
    }
}

// LIBMAT_NO_FLUSH=1 writes and replaces as before, without the flushes.
TEST_P(MatReplace, FlushesSkippedOnRequest)
{
    const std::string target = dir + "/t.mat";
    testSetEnv("LIBMAT_NO_FLUSH", "1");
    for (const char *mode : writeModes()) {
        SCOPED_TRACE(mode);
        for (int value : {1, 2}) {
            events.clear();
            watching = true;
            EXPECT_EQ(writeScalar(target, mode, value), 0);
            watching = false;
            ASSERT_FALSE(events.empty());
            for (const Event &event : events)
                EXPECT_TRUE(event.kind == Event::kLink || event.kind == Event::kRename);
        }
    }
    testSetEnv("LIBMAT_NO_FLUSH", nullptr);
}

INSTANTIATE_TEST_SUITE_P(Temporary, MatReplace, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &param) {
                             return param.param ? "Named" : "Unnamed";
                         });

// Links in a sticky world-writable folder, as the kernel's rule for them
// (fs.protected_symlinks) has it: a link is followed only when the writer or
// the folder's owner owns it, every link of a chain looked at, and links that
// are folders on the way to the target too (the kernel's open looks only at
// a link that ends the name; libmat works in the target's folder, and applies
// the rule to every folder on the way). The writer is a child process of the
// account given; the links are given their owners.
struct LinkCase {
    enum Shape {
        kFile,           // the name written is the chain's first link, the last leads to the file
        kFolder,         // the chain leads to the file's folder: "l0/real.mat" is written
        kFolderInValue,  // the writer's own link "f", whose value is "l0/real.mat"
    };
    const char *what;
    const char *folderOwner;
    mode_t folderMode;
    std::vector<const char *> linkOwners;  // the chain, from the name written
    const char *writer;
    bool followed;
    Shape shape = kFile;
};

uid_t uidOf(const char *account)
{
    const struct passwd *entry = ::getpwnam(account);
    return entry != nullptr ? entry->pw_uid : static_cast<uid_t>(-1);
}

// Runs, as account (and a member of extraGroup where given), matOpen "w" of
// target (and, to compare, the kernel's own open for writing through it): the child's exit status holds 1 when libmat
// refused, 2 when the kernel did, 4 when the write failed otherwise.
int writeAs(const char *account, const std::string &target,
            gid_t extraGroup = static_cast<gid_t>(-1))
{
    const struct passwd *entry = ::getpwnam(account);
    if (entry == nullptr)
        return -1;
    const uid_t uid = entry->pw_uid;
    const gid_t gid = entry->pw_gid;
    pid_t child = ::fork();
    if (child == 0) {
        const bool extra = extraGroup != static_cast<gid_t>(-1);
        if (::setgroups(extra ? 1 : 0, &extraGroup) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(uid, uid, uid) != 0)
            ::_exit(8);
        int status = 0;
        int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 && errno == EACCES)
            status |= 2;
        if (fd >= 0)
            ::close(fd);
        MATFile *f = matOpen(target.c_str(), "w");
        if (f == nullptr) {
            status |= errno == EACCES ? 1 : 4;
        } else {
            mxArray *a = mxCreateDoubleScalar(7);
            if (matPutVariable(f, "a", a) != 0)
                status |= 4;
            mxDestroyArray(a);
            if (matClose(f) != 0)
                status |= 4;
        }
        ::_exit(status);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string contentsOf(const std::string &path)
{
    std::string bytes;
    if (FILE *in = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
            bytes.append(chunk, got);
        std::fclose(in);
    }
    return bytes;
}

bool kernelProtectsLinks()
{
    FILE *in = std::fopen("/proc/sys/fs/protected_symlinks", "r");
    int value = 0;
    if (in != nullptr) {
        if (std::fscanf(in, "%d", &value) != 1)
            value = 0;
        std::fclose(in);
    }
    return value == 1;
}

TEST(MatReplaceLinks, LinksInStickyWorldWritableFoldersAreFollowedAsTheKernelWould)
{
    if (!testIsRoot())
        GTEST_SKIP() << "needs root: the writers and the links' owners are other accounts";
    if (uidOf("nobody") == static_cast<uid_t>(-1) || uidOf("daemon") == static_cast<uid_t>(-1))
        GTEST_SKIP() << "needs the system accounts nobody and daemon";
    const LinkCase::Shape folder = LinkCase::kFolder;
    const LinkCase::Shape inValue = LinkCase::kFolderInValue;
    const LinkCase cases[] = {
        {"a stranger's link", "root", 01777, {"nobody"}, "root", false},
        {"the writer's own link", "root", 01777, {"root"}, "root", true},
        {"the folder owner's link", "nobody", 01777, {"nobody"}, "root", true},
        {"a folder that is not sticky", "root", 0777, {"nobody"}, "root", true},
        {"a folder that is not world-writable", "root", 01775, {"nobody"}, "root", true},
        {"a stranger's link, another writer", "root", 01777, {"nobody"}, "daemon", false},
        {"another writer's own link", "root", 01777, {"daemon"}, "daemon", true},
        {"a chain whose second link is a stranger's",
         "root",
         01777,
         {"root", "nobody"},
         "root",
         false},
        {"a chain of the writer's links", "root", 01777, {"root", "root"}, "root", true},
        {"a stranger's folder", "root", 01777, {"nobody"}, "root", false, folder},
        {"a stranger's folder, another writer", "root", 01777, {"nobody"}, "daemon", false, folder},
        {"the writer's own folder", "root", 01777, {"daemon"}, "daemon", true, folder},
        {"the folder owner's folder", "nobody", 01777, {"nobody"}, "daemon", true, folder},
        {"a folder in a folder not sticky", "root", 0777, {"nobody"}, "root", true, folder},
        {"a stranger's second folder", "root", 01777, {"root", "nobody"}, "root", false, folder},
        {"folders of the writer's", "root", 01777, {"root", "root"}, "root", true, folder},
        {"a stranger's folder in a value", "root", 01777, {"nobody"}, "root", false, inValue},
        {"the folder owner's in a value", "nobody", 01777, {"nobody"}, "daemon", true, inValue},
        {"the writer's in a value", "root", 01777, {"daemon", "daemon"}, "daemon", true, inValue},
    };
    std::string tmpl = (fs::temp_directory_path() / "matsuite-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string base = tmpl;
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    const bool kernelToo = kernelProtectsLinks();
    for (const LinkCase &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(base + "/data");
        fs::remove_all(base + "/shared");
        // Another account's file, 0600, in a folder every writer may write.
        const std::string data = base + "/data";
        const std::string victim = data + "/real.mat";
        ASSERT_TRUE(fs::create_directory(data));
        ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
        ASSERT_EQ(writeScalar(victim, "w", 1), 0);
        ASSERT_EQ(::chown(victim.c_str(), uidOf("daemon"), static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
        const std::string before = contentsOf(victim);
        // The shared folder and the chain of links in it.
        const std::string shared = base + "/shared";
        ASSERT_TRUE(fs::create_directory(shared));
        ASSERT_EQ(::chown(shared.c_str(), uidOf(c.folderOwner), static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
        // A file's chain has absolute values, a folder's relative ones.
        const size_t count = c.linkOwners.size();
        for (size_t i = 0; i < count; ++i) {
            const std::string link = shared + "/l" + std::to_string(i);
            std::string next = std::to_string(i + 1);
            next.insert(0, 1, 'l');
            const std::string to = c.shape == LinkCase::kFile
                                       ? (i + 1 < count ? shared + "/" + next : victim)
                                       : (i + 1 < count ? next : "../data");
            ASSERT_EQ(::symlink(to.c_str(), link.c_str()), 0);
            ASSERT_EQ(::lchown(link.c_str(), uidOf(c.linkOwners[i]), static_cast<gid_t>(-1)), 0);
        }
        std::string target = shared + "/l0";
        if (c.shape == LinkCase::kFolder) {
            target += "/real.mat";
        } else if (c.shape == LinkCase::kFolderInValue) {
            target = shared + "/f";
            ASSERT_EQ(::symlink("l0/real.mat", target.c_str()), 0);
            ASSERT_EQ(::lchown(target.c_str(), uidOf(c.writer), static_cast<gid_t>(-1)), 0);
        }
        const int status = writeAs(c.writer, target);
        ASSERT_GE(status, 0);
        EXPECT_EQ(status & ~2, c.followed ? 0 : 1) << "status " << status;
        if (kernelToo && c.shape == LinkCase::kFile) {
            EXPECT_EQ((status & 2) != 0, !c.followed) << "the kernel's own open";
        }
        EXPECT_EQ(contentsOf(victim) != before, c.followed);
        EXPECT_TRUE(fs::is_symlink(shared + "/l0"));
        // Nothing was written beside the links.
        EXPECT_FALSE(fs::exists(shared + "/real.mat"));
        EXPECT_EQ(fs::status(victim).permissions(), static_cast<fs::perms>(0600));
        struct stat st;
        ASSERT_EQ(::stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, uidOf("daemon"));
    }
    fs::remove_all(base);
}

// What replacing another account's file means (mat.h): root keeps its owner
// and group; another writer owns the new file and keeps the group only when
// it belongs to it; a folder the writer cannot write (or read, for its flush)
// is not written into, however writable the file. The permission bits stay.
struct OwnerCase {
    const char *what;
    mode_t folderMode;    // a folder of root's
    const char *groupOf;  // the file's group: this account's own
    const char *writer;
    const char *writerAlsoIn;  // a further group of the writer's: this account's own
    bool written;
    const char *newOwner;  // the owner, then the group of the account named
    const char *newGroupOf;
};

gid_t groupOf(const char *account)
{
    const struct passwd *entry = ::getpwnam(account);
    return entry != nullptr ? entry->pw_gid : static_cast<gid_t>(-1);
}

TEST(MatReplaceAccounts, ReplacingAnotherAccountsFile)
{
    if (!testIsRoot())
        GTEST_SKIP() << "needs root: the writers and the files' owners are other accounts";
    if (uidOf("nobody") == static_cast<uid_t>(-1) || uidOf("daemon") == static_cast<uid_t>(-1) ||
        groupOf("nobody") == groupOf("daemon"))
        GTEST_SKIP() << "needs the system accounts nobody and daemon, of groups of their own";
    const OwnerCase cases[] = {
        {"root keeps owner and group", 0777, "daemon", "root", nullptr, true, "nobody", "daemon"},
        {"another writer in the file's group", 0777, "nobody", "daemon", "nobody", true, "daemon",
         "nobody"},
        {"another writer not in the file's group", 0777, "nobody", "daemon", nullptr, true,
         "daemon", "daemon"},
        {"a folder the writer cannot write", 0755, "daemon", "daemon", nullptr, false, "nobody",
         "daemon"},
        {"a folder the writer cannot read", 0733, "daemon", "daemon", nullptr, false, "nobody",
         "daemon"},
    };
    std::string tmpl = (fs::temp_directory_path() / "matsuite-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string base = tmpl;
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    const std::string folder = base + "/data";
    const std::string file = folder + "/theirs.mat";
    for (const OwnerCase &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        ASSERT_TRUE(fs::create_directory(folder));
        ASSERT_EQ(writeScalar(file, "w", 1), 0);
        ASSERT_EQ(::chown(file.c_str(), uidOf("nobody"), groupOf(c.groupOf)), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const std::string before = contentsOf(file);
        const int status =
            writeAs(c.writer, file,
                    c.writerAlsoIn != nullptr ? groupOf(c.writerAlsoIn) : static_cast<gid_t>(-1));
        EXPECT_EQ(status & ~2, c.written ? 0 : 1) << "status " << status;  // 1: EACCES
        EXPECT_EQ(contentsOf(file) != before, c.written);
        struct stat st;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, uidOf(c.newOwner));
        EXPECT_EQ(st.st_gid, groupOf(c.newGroupOf));
        EXPECT_EQ(st.st_mode & 07777, 0666u);
        size_t entries = 0;
        for ([[maybe_unused]] const auto &entry : fs::directory_iterator(folder))
            ++entries;
        EXPECT_EQ(entries, 1u);  // nothing left beside it
    }
    fs::remove_all(base);
}

}  // namespace
