// A range of one file appended to another through a buffer: what copyRange
// does where the system cannot copy file to file.
#include <platform/files.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

bool copyRangeInBlocks(int from, uint64_t offset, int to, uint64_t count)
{
    constexpr size_t kBlock = size_t{1} << 20;
    char *block = static_cast<char *>(std::malloc(kBlock));
    if (block == nullptr) {
        errno = ENOMEM;
        return false;
    }
    bool ok = true;
    while (ok && count > 0) {
        size_t want = count < kBlock ? static_cast<size_t>(count) : kBlock;
        int64_t got = readAt(from, block, want, offset);
        if (got <= 0) {
            if (got == 0)
                errno = EIO;
            ok = false;
            break;
        }
        struct iovec piece = {block, static_cast<size_t>(got)};
        ok = writeWhole(to, &piece, 1, false);
        offset += static_cast<uint64_t>(got);
        count -= static_cast<uint64_t>(got);
    }
    std::free(block);
    return ok;
}

}  // namespace platform
