// The helper's channel on POSIX systems: the descriptors libmat's posix_spawn
// set up (0 the socket, 3 the file, 4 the shared memory file) and the
// command line BUDGET SHARED SIZE PARENT.
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "channel.h"
#include "sandbox.h"

namespace channel {

namespace {

constexpr int kStream = 0;
constexpr int kFile = 3;
constexpr int kShared = 4;

bool parseCount(const char *text, uint64_t &value)
{
    char *end = nullptr;
    errno = 0;
    unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        return false;
    value = parsed;
    return true;
}

}  // namespace

bool attach(int argc, char **argv, size_t sharedBytes, Setup &setup)
{
    uint64_t shared, parent;
    if (argc != 5 || !parseCount(argv[1], setup.budget) || !parseCount(argv[2], shared) ||
        !parseCount(argv[3], setup.size) || !parseCount(argv[4], parent) || shared != sharedBytes ||
        !sandbox::followParent(parent))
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
    struct iovec *next = parts;
    int left = bodyBytes > 0 ? 2 : 1;
    while (left > 0) {
        struct msghdr message = {};
        message.msg_iov = next;
        message.msg_iovlen = static_cast<size_t>(left);
        ssize_t sent = ::sendmsg(kStream, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        size_t done = static_cast<size_t>(sent);
        while (left > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<char *>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
    return true;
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
