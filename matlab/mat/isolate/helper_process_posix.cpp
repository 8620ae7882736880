// The v7.3 helper as a child process on POSIX systems (see helper_process.h):
// posix_spawn, which is safe in a host of many threads, with every descriptor
// but the four it is given closed; a socket pair for the stream (written with
// MSG_NOSIGNAL, so that a helper that has gone is a failed write and never a
// SIGPIPE); an unnamed memory file (memfd) mapped by both for the shared
// block. The child's descriptors: 0 the stream, 1 and 2 the caller's standard
// error, 3 the file, 4 the shared block.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>

#include <platform/module.h>

#include "isolate/helper_process.h"

extern char **environ;

namespace mat::isolate {

struct Helper {
    pid_t pid = -1;
    int pidfd = -1;  // where the system has them: waits and signals that cannot hit another process
    int stream = -1;  // the caller's end of the socket pair
    unsigned char *shared = nullptr;
    size_t sharedBytes = 0;
};

namespace {

constexpr char kProgramName[] = "mat73read";
// The child's descriptors (see mat73read's main.cpp).
constexpr int kChildStream = 0;
constexpr int kChildFile = 3;
constexpr int kChildShared = 4;
constexpr int kFirstUnused = 5;
// Parked above the child's numbers, so that no dup2 overwrites a source.
constexpr int kParkedFloor = 16;
// How long a helper whose stream was closed may take to end by itself.
constexpr int kExitGraceMs = 200;

int parked(int fd)
{
    return ::fcntl(fd, F_DUPFD_CLOEXEC, kParkedFloor);
}

void closeIfOpen(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

std::string moduleFolder()
{
    Dl_info info;
    if (::dladdr(reinterpret_cast<void *>(&helperProgram), &info) != 0 &&
        info.dli_fname != nullptr) {
        char resolved[PATH_MAX];
        if (std::string(info.dli_fname).find('/') != std::string::npos &&
            ::realpath(info.dli_fname, resolved) != nullptr) {
            std::string path(resolved);
            size_t slash = path.rfind('/');
            if (slash != std::string::npos)
                return path.substr(0, slash);
        }
    }
    // libmat's code inside the program itself (a static build, a fuzz target)
    return platform::programFolder();
}

void killHelper(Helper *helper)
{
#ifdef SYS_pidfd_send_signal
    if (helper->pidfd >= 0 &&
        ::syscall(SYS_pidfd_send_signal, helper->pidfd, SIGKILL, nullptr, 0) == 0)
        return;
#endif
    if (helper->pidfd < 0)
        ::kill(helper->pid, SIGKILL);
}

// True once the child has ended (and was reaped here or by the host).
bool reaped(pid_t pid, bool wait)
{
    for (;;) {
        pid_t got = ::waitpid(pid, nullptr, wait ? 0 : WNOHANG);
        if (got == pid || (got < 0 && errno == ECHILD))
            return true;
        if (got == 0)
            return false;
        if (errno != EINTR)
            return true;
    }
}

bool endedWithin(Helper *helper, int ms)
{
    if (helper->pidfd >= 0) {
        struct pollfd ended = {helper->pidfd, POLLIN, 0};
        int ready;
        do
            ready = ::poll(&ended, 1, ms);
        while (ready < 0 && errno == EINTR);
        return ready > 0 && reaped(helper->pid, true);
    }
    for (int waited = 0; waited < ms; ++waited) {
        if (reaped(helper->pid, false))
            return true;
        ::usleep(1000);
    }
    return reaped(helper->pid, false);
}

bool spawn(Helper *helper, const std::string &program, const HelperStart &start, int childStream,
           int sharedFd)
{
    int file = parked(start.fd), stream = parked(childStream), shared = parked(sharedFd);
    bool done = false;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (file >= 0 && stream >= 0 && shared >= 0 && posix_spawn_file_actions_init(&actions) == 0) {
        if (posix_spawnattr_init(&attributes) == 0) {
            sigset_t none, all;
            sigemptyset(&none);
            sigfillset(&all);
            std::string budget = std::to_string(start.memoryBudget);
            std::string sharedBytes = std::to_string(start.sharedBytes);
            std::string size = std::to_string(start.fileSize);
            std::string parent = std::to_string(::getpid());
            std::string step = std::to_string(start.step);
            char *argv[] = {const_cast<char *>(program.c_str()),
                            budget.data(),
                            sharedBytes.data(),
                            size.data(),
                            parent.data(),
                            step.data(),
                            nullptr};
            // the host's blocked or ignored signals are not the helper's
            if (posix_spawn_file_actions_adddup2(&actions, stream, kChildStream) == 0 &&
                posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO) == 0 &&
                posix_spawn_file_actions_adddup2(&actions, file, kChildFile) == 0 &&
                posix_spawn_file_actions_adddup2(&actions, shared, kChildShared) == 0 &&
                posix_spawn_file_actions_addclosefrom_np(&actions, kFirstUnused) == 0 &&
                posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
                posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
                posix_spawnattr_setflags(&attributes,
                                         POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0)
                done = posix_spawn(&helper->pid, program.c_str(), &actions, &attributes, argv,
                                   environ) == 0;
            posix_spawnattr_destroy(&attributes);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    closeIfOpen(file);
    closeIfOpen(stream);
    closeIfOpen(shared);
    return done;
}

}  // namespace

std::string helperProgram()
{
    std::string folder = moduleFolder();
    if (folder.empty())
        return std::string();
    for (const char *place : {"/matsuite/", "/../lib/matsuite/"}) {
        std::string path = folder + place + kProgramName;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return std::string();
}

Helper *startHelper(const std::string &program, const HelperStart &start)
{
    auto *helper = new (std::nothrow) Helper;
    if (helper == nullptr)
        return nullptr;
    int pair[2] = {-1, -1};
    int sharedFd = ::memfd_create(kProgramName, MFD_CLOEXEC);
    void *mapped = MAP_FAILED;
    if (sharedFd >= 0 && ::ftruncate(sharedFd, static_cast<off_t>(start.sharedBytes)) == 0)
        mapped =
            ::mmap(nullptr, start.sharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED, sharedFd, 0);
    if (mapped != MAP_FAILED) {
        helper->shared = static_cast<unsigned char *>(mapped);
        helper->sharedBytes = start.sharedBytes;
    }
    bool started = helper->shared != nullptr &&
                   ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0 &&
                   spawn(helper, program, start, pair[1], sharedFd);
    closeIfOpen(sharedFd);
    closeIfOpen(pair[1]);
    helper->stream = pair[0];
    if (!started) {
        helper->pid = -1;
        stopHelper(helper);
        return nullptr;
    }
#ifdef SYS_pidfd_open
    helper->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, helper->pid, 0));
    if (helper->pidfd >= 0)
        ::fcntl(helper->pidfd, F_SETFD, FD_CLOEXEC);
#endif
    return helper;
}

// The helper confines itself (matlab/mat73read/sandbox_posix.cpp): there is
// no weaker start to fall back on.
int helperSteps()
{
    return 1;
}

int helperStep(const Helper *)
{
    return 0;
}

unsigned char *helperShared(Helper *helper)
{
    return helper->shared;
}

bool sendToHelper(Helper *helper, const void *bytes, size_t count)
{
    const auto *next = static_cast<const unsigned char *>(bytes);
    while (count > 0) {
        ssize_t sent = ::send(helper->stream, next, count, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        next += sent;
        count -= static_cast<size_t>(sent);
    }
    return true;
}

int64_t receiveFromHelper(Helper *helper, void *dst, size_t count, int timeoutMs)
{
    // what has arrived is taken without a wait; only an empty stream is polled
    for (;;) {
        ssize_t got = ::recv(helper->stream, dst, count, MSG_DONTWAIT);
        if (got >= 0)
            return got;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        if (errno != EINTR)
            return -1;
    }
    struct pollfd ready = {helper->stream, POLLIN, 0};
    int waiting;
    do
        waiting = ::poll(&ready, 1, timeoutMs);
    while (waiting < 0 && errno == EINTR);
    if (waiting <= 0)
        return -1;
    for (;;) {
        ssize_t got = ::recv(helper->stream, dst, count, 0);
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return -1;
    }
}

void stopHelper(Helper *helper)
{
    if (helper == nullptr)
        return;
    closeIfOpen(helper->stream);
    if (helper->pid > 0 && !endedWithin(helper, kExitGraceMs)) {
        killHelper(helper);
        reaped(helper->pid, true);
    }
    closeIfOpen(helper->pidfd);
    if (helper->shared != nullptr)
        ::munmap(helper->shared, helper->sharedBytes);
    delete helper;
}

}  // namespace mat::isolate
