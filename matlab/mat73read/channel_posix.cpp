// The helper's channel on POSIX systems: the descriptors libmat's posix_spawn
// set up (0 the socket, 3 the file, 4 the shared memory file) and the
// command line BUDGET SHARED SIZE PARENT STEP.
#include <signal.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include <platform/files.h>

#include "channel.h"
#include "sandbox.h"

namespace channel {

namespace {

constexpr int kStream = 0;
constexpr int kFile = 3;
constexpr int kShared = 4;

}  // namespace

bool attach(int argc, char **argv, size_t sharedBytes, Setup &setup)
{
    uint64_t parent;
    // a write to libmat once it has gone fails (EPIPE) rather than ending the
    // helper, with no signal mask changed around each reply
    if (argc != 6 || !parseCommon(argv, sharedBytes, setup, parent) ||
        !sandbox::followParent(parent) || ::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        return false;
    void *mapped = ::mmap(nullptr, sharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED, kShared, 0);
    if (mapped == MAP_FAILED)
        return false;
    setup.shared = static_cast<unsigned char *>(mapped);
    setup.fileFd = kFile;
    return true;
}

bool send(const void *head, size_t headBytes, const void *body, size_t bodyBytes)
{
    struct iovec parts[2] = {{const_cast<void *>(head), headBytes},
                             {const_cast<void *>(body), bodyBytes}};
    return platform::writeWhole(kStream, parts, 2, false);
}

int64_t receive(void *dst, size_t count)
{
    for (;;) {
        ssize_t got = ::read(kStream, dst, count);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

}  // namespace channel
