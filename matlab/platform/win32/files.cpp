// File I/O on the Windows handles behind C library descriptors: ReadFile and
// WriteFile with OVERLAPPED offsets for positional reads and writes (the
// handle is synchronous: each call waits for its transfer), one WriteFile per
// piece for gathered writes, sizes with GetFileSizeEx; the calendar time with
// gmtime_s.
#include <platform/files.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace platform {

namespace {

HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

int errnoOf(DWORD code)
{
    switch (code) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    default: return EIO;
    }
}

OVERLAPPED at(uint64_t off)
{
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(off);
    where.OffsetHigh = static_cast<DWORD>(off >> 32);
    return where;
}

DWORD pieceOf(size_t n)
{
    return n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
}

}  // namespace

// Opening for reading shares the file with others, as the C library does;
// only files on disk (not consoles, pipes or devices) are taken.
int openDataFile(const char *path, uint64_t *size)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    LARGE_INTEGER length;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &length) ||
        length.QuadPart < 0) {
        CloseHandle(file);
        return -1;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return -1;
    }
    *size = static_cast<uint64_t>(length.QuadPart);
    return fd;
}

bool closeFile(int fd)
{
    return _close(fd) == 0;
}

int64_t readAt(int fd, void *dst, size_t n, uint64_t off)
{
    OVERLAPPED where = at(off);
    DWORD got = 0;
    if (ReadFile(handleOf(fd), dst, pieceOf(n), &got, &where))
        return got;
    DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF)
        return 0;
    errno = errnoOf(code);
    return -1;
}

// On a synchronous handle, a ReadFile or WriteFile at an OVERLAPPED offset
// also moves the file pointer to the end of its transfer, where pwrite leaves
// it alone; the writer's streamed writes that follow a patch of an earlier
// byte count would then overwrite the data behind it. So the pointer is put
// back where it was.
int64_t writeAt(int fd, const void *src, size_t n, uint64_t off)
{
    HANDLE handle = handleOf(fd);
    LARGE_INTEGER zero = {}, position = {};
    if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) {
        errno = errnoOf(GetLastError());
        return -1;
    }
    OVERLAPPED where = at(off);
    DWORD written = 0;
    bool ok = WriteFile(handle, src, pieceOf(n), &written, &where);
    DWORD code = ok ? 0 : GetLastError();
    if (!SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && ok) {
        ok = false;
        code = GetLastError();
    }
    if (ok)
        return written;
    errno = errnoOf(code);
    return -1;
}

bool resizeFile(int fd, uint64_t size)
{
    HANDLE handle = handleOf(fd);
    LARGE_INTEGER zero = {}, position = {}, end = {};
    end.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) {
        errno = errnoOf(GetLastError());
        return false;
    }
    bool ok = SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
    DWORD code = ok ? 0 : GetLastError();
    if (!SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && ok) {
        ok = false;
        code = GetLastError();
    }
    if (!ok)
        errno = errnoOf(code);
    return ok;
}

// Windows has no SIGPIPE: a write to a pipe whose reader has gone just fails.
int64_t writeGather(int fd, const struct iovec *pieces, int count, bool)
{
    HANDLE handle = handleOf(fd);
    int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        const char *next = static_cast<const char *>(pieces[i].iov_base);
        size_t left = pieces[i].iov_len;
        while (left > 0) {
            DWORD written = 0;
            if (!WriteFile(handle, next, pieceOf(left), &written, nullptr)) {
                if (total > 0)
                    return total;
                errno = errnoOf(GetLastError());
                return -1;
            }
            if (written == 0)
                return total;
            total += written;
            next += written;
            left -= written;
        }
    }
    return total;
}

// A file in the user's temporary folder that Windows deletes when its last
// handle closes.
int openScratchFile()
{
    char folder[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "mat", 0, name) == 0)
        return -1;
    HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileA(name);
        return -1;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd < 0)
        CloseHandle(file);
    return fd;
}

// Windows has no file-to-file copy of a range into an open file: through the
// buffer.
bool copyRange(int from, uint64_t offset, int to, uint64_t count)
{
    return copyRangeInBlocks(from, offset, to, count);
}

bool isPositioned(int fd)
{
    return fd >= 0 && GetFileType(handleOf(fd)) == FILE_TYPE_DISK;
}

// A pipe whose writer has gone reads as its end.
int64_t readSome(int fd, void *dst, size_t n, void *after, size_t room)
{
    HANDLE handle = handleOf(fd);
    DWORD got = 0;
    if (n == 0 && room > 0)
        return readSome(fd, after, room, nullptr, 0);
    if (!ReadFile(handle, dst, pieceOf(n), &got, nullptr)) {
        DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF)
            return 0;
        errno = errnoOf(code);
        return -1;
    }
    return got;
}

bool fileSize(int fd, uint64_t *size)
{
    LARGE_INTEGER length;
    if (!GetFileSizeEx(handleOf(fd), &length) || length.QuadPart < 0)
        return false;
    *size = static_cast<uint64_t>(length.QuadPart);
    return true;
}

// A lock on Windows would stop every other writer, HDF5 programs included,
// which take none there.
bool lockShared(int)
{
    return true;
}

bool unlockFile(int)
{
    return true;
}

void widenPipe(int, size_t) {}

bool utcTime(time_t t, struct tm *out)
{
    return gmtime_s(out, &t) == 0;
}

}  // namespace platform
