// The helper's channel on Windows: the handles libmat's CreateProcess let it
// inherit (and nothing else), named on the command line BUDGET SHARED SIZE
// PARENT STEP FILE REQUESTS REPLIES MAPPING (handle values in decimal): the file,
// the read end of the request pipe, the write end of the reply pipe, the
// shared block's file mapping. The helper's life is bound to libmat's by the
// job object libmat puts it in.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "channel.h"

namespace channel {

namespace {

HANDLE requests = INVALID_HANDLE_VALUE;
HANDLE replies = INVALID_HANDLE_VALUE;

HANDLE handleOf(uint64_t value)
{
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

bool writeAll(const void *bytes, size_t count)
{
    const auto *next = static_cast<const unsigned char *>(bytes);
    while (count > 0) {
        DWORD piece = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!WriteFile(replies, next, piece, &written, nullptr) || written == 0)
            return false;
        next += written;
        count -= written;
    }
    return true;
}

}  // namespace

bool attach(int argc, char **argv, size_t sharedBytes, Setup &setup)
{
    uint64_t parent, file, request, reply, mapping;
    if (argc != 10 || !parseCommon(argv, sharedBytes, setup, parent) ||
        !parseCount(argv[6], file) || !parseCount(argv[7], request) ||
        !parseCount(argv[8], reply) || !parseCount(argv[9], mapping))
        return false;
    void *view = MapViewOfFile(handleOf(mapping), FILE_MAP_ALL_ACCESS, 0, 0, sharedBytes);
    int fd = _open_osfhandle(static_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (view == nullptr || fd < 0)
        return false;
    setup.shared = static_cast<unsigned char *>(view);
    setup.fileFd = fd;
    requests = handleOf(request);
    replies = handleOf(reply);
    return true;
}

bool send(const void *head, size_t headBytes, const void *body, size_t bodyBytes)
{
    return writeAll(head, headBytes) && writeAll(body, bodyBytes);
}

int64_t receive(void *dst, size_t count)
{
    DWORD piece = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    DWORD got = 0;
    if (ReadFile(requests, dst, piece, &got, nullptr))
        return got;
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

}  // namespace channel
