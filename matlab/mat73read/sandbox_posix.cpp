// The helper's sandbox on Linux: the parent-death signal, an address-space
// limit (RLIMIT_AS) as the memory budget, no core files, and a seccomp filter
// (a BPF program given to prctl, no library needed) that refuses, with EPERM,
// every call that opens or makes a file, makes a socket, runs a program or
// starts a process (a clone that is not a thread), and kills the helper on a
// system-call ABI other than its own.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstddef>
#include <csignal>
#include <vector>

#include "sandbox.h"

namespace sandbox {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceLimited = false;  // the sanitizers reserve terabytes of shadow
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kAddressSpaceLimited = false;
#else
constexpr bool kAddressSpaceLimited = true;
#endif
#else
constexpr bool kAddressSpaceLimited = true;
#endif

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
constexpr uint32_t kForeignCalls = 0x40000000;  // the x32 ABI's numbers
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
constexpr uint32_t kForeignCalls = 0;
#else
constexpr uint32_t kArch = 0;  // no filter for this machine
constexpr uint32_t kForeignCalls = 0;
#endif

// The calls refused (those the machine has).
const long kRefused[] = {
#ifdef SYS_open
    SYS_open,
#endif
#ifdef SYS_creat
    SYS_creat,
#endif
#ifdef SYS_fork
    SYS_fork,
#endif
#ifdef SYS_vfork
    SYS_vfork,
#endif
#ifdef SYS_mknod
    SYS_mknod,
#endif
#ifdef SYS_link
    SYS_link,
#endif
#ifdef SYS_symlink
    SYS_symlink,
#endif
#ifdef SYS_unlink
    SYS_unlink,
#endif
#ifdef SYS_rename
    SYS_rename,
#endif
#ifdef SYS_mkdir
    SYS_mkdir,
#endif
#ifdef SYS_rmdir
    SYS_rmdir,
#endif
#ifdef SYS_chmod
    SYS_chmod,
#endif
#ifdef SYS_chown
    SYS_chown,
#endif
#ifdef SYS_lchown
    SYS_lchown,
#endif
#ifdef SYS_openat2
    SYS_openat2,
#endif
    SYS_openat,
    SYS_open_by_handle_at,
    SYS_name_to_handle_at,
    SYS_socket,
    SYS_socketpair,
    SYS_connect,
    SYS_bind,
    SYS_listen,
    SYS_accept,
    SYS_accept4,
    SYS_execve,
    SYS_execveat,
    SYS_ptrace,
    SYS_process_vm_readv,
    SYS_process_vm_writev,
    SYS_memfd_create,
    SYS_mknodat,
    SYS_linkat,
    SYS_symlinkat,
    SYS_unlinkat,
    SYS_renameat,
    SYS_renameat2,
    SYS_mkdirat,
    SYS_truncate,
    SYS_fchmodat,
    SYS_fchownat,
    SYS_mount,
    SYS_umount2,
    SYS_chroot,
    SYS_pivot_root,
    SYS_inotify_init1,
    SYS_fanotify_init,
    SYS_perf_event_open,
    SYS_bpf,
    SYS_userfaultfd,
    SYS_pidfd_open,
};

sock_filter statement(uint16_t code, uint32_t value)
{
    return sock_filter{code, 0, 0, value};
}

sock_filter jump(uint16_t code, uint32_t value, uint8_t ifTrue, uint8_t ifFalse)
{
    return sock_filter{code, ifTrue, ifFalse, value};
}

std::vector<sock_filter> filterProgram()
{
    constexpr uint32_t kAllow = SECCOMP_RET_ALLOW;
    constexpr uint32_t kKill = SECCOMP_RET_KILL_PROCESS;
    constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    std::vector<sock_filter> program;
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
    program.push_back(statement(BPF_RET | BPF_K, kKill));
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    if (kForeignCalls != 0) {
        program.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, kForeignCalls, 0, 1));
        program.push_back(statement(BPF_RET | BPF_K, kKill));
    }
    for (long call : kRefused) {
        program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1));
        program.push_back(statement(BPF_RET | BPF_K, kRefuse));
    }
    // clone3 looks like an old kernel's (the C library falls back on clone,
    // whose flags a filter can see); clone only for a thread
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1));
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3));
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
    program.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 1, 0));
    program.push_back(statement(BPF_RET | BPF_K, kRefuse));
    program.push_back(statement(BPF_RET | BPF_K, kAllow));
    return program;
}

}  // namespace

bool followParent(uint64_t parent)
{
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return false;
    return static_cast<uint64_t>(::getppid()) == parent;
}

bool limitMemory(uint64_t budget)
{
    struct rlimit none = {0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0)
        return false;
    if (!kAddressSpaceLimited)
        return true;
    struct rlimit limit = {static_cast<rlim_t>(budget), static_cast<rlim_t>(budget)};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

bool confine()
{
    if (kArch == 0)
        return true;
    std::vector<sock_filter> program = filterProgram();
    sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

bool escapes(const char *what)
{
    // a refusal by the filter is EPERM; a missing file or program ENOENT
    constexpr char kMissingPath[] = "/nonexistent/mat73read";
    const bool any = *what == '\0';
    if (!any && std::strcmp(what, "open") != 0 && std::strcmp(what, "socket") != 0 &&
        std::strcmp(what, "run") != 0)
        return true;  // nothing tried, nothing refused
    bool opened = false, socketMade = false, ran = false;
    if (any || std::strcmp(what, "open") == 0) {
        int fd = ::open(kMissingPath, O_RDONLY);
        opened = fd >= 0 || errno != EPERM;
        if (fd >= 0)
            ::close(fd);
    }
    if (any || std::strcmp(what, "socket") == 0) {
        int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        socketMade = sock >= 0 || errno != EPERM;
        if (sock >= 0)
            ::close(sock);
    }
    if (any || std::strcmp(what, "run") == 0) {
        char *const argv[] = {const_cast<char *>(kMissingPath), nullptr};
        ::execv(kMissingPath, argv);
        ran = errno != EPERM;
    }
    return opened || socketMade || ran;
}

}  // namespace sandbox
