// The temporary file of matOpen "w": nobody but the writer may have access to
// it before it is complete. This program interposes the C library's open
// calls (libmat's calls bind to the definitions here) and records the
// permission bits each created file has right after its creation, at
// different umasks and for targets old and new, both with unnamed temporary
// files and with the named files used where those are not available.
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
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Creation {
    int flags;
    mode_t mode;  // permission bits of the file just after the open
    std::string path;
};

bool watching = false;
bool refuseUnnamed = false;  // as a file system without O_TMPFILE
std::vector<Creation> creations;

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

INSTANTIATE_TEST_SUITE_P(Temporary, MatReplace, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &param) {
                             return param.param ? "Named" : "Unnamed";
                         });

}  // namespace
