// A read-only HDF5 file driver over an open descriptor, with a few windows of
// the file for small reads (see read_driver.h).
#include "v73/read_driver.h"

#include <platform/files.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "v73/file_driver.h"
#include "v73/h5.h"

namespace mat::v73 {

namespace {

constexpr haddr_t kMaxAddr = static_cast<haddr_t>(INT64_MAX);  // what off_t reaches
constexpr int kDriverValue = 0x1A0;  // in HDF5's range for drivers of its users
// A read of at most kSmall bytes is served from a window of kWindowBytes that
// starts at most kAlign bytes before it, so a window always holds it whole
// (short of the end of the file).
constexpr size_t kSmall = 8 * 1024;
constexpr size_t kAlign = 4096;
constexpr size_t kWindowBytes = 64 * 1024;
constexpr int kWindows = 4;  // where two or three sweeps over the file interleave

struct Window {
    char *data = nullptr;
    haddr_t start = 0;
    size_t len = 0;        // bytes held from start
    uint64_t lastUse = 0;  // 0: never loaded
};

struct File {
    DriverFile base;  // first: HDF5 sees a File as its H5FD_t
    Window windows[kWindows];
    uint64_t uses = 0;
};

File *self(H5FD_t *f)
{
    return reinterpret_cast<File *>(f);
}

// Reads up to size bytes at addr into p, fewer at the end of the file; len:
// how many were read.
bool readAt(int fd, haddr_t addr, size_t size, char *p, size_t &len)
{
    size_t got = 0;
    while (got < size) {
        int64_t n = platform::readAt(fd, p + got, size - got, addr + got);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    len = got;
    return true;
}

// The window holding [addr, addr + size), loaded when none does; nullptr when
// no window can be had (out of memory) or the file cannot be read.
Window *windowFor(File &f, haddr_t addr, size_t size, bool &failed)
{
    Window *victim = &f.windows[0];
    for (Window &w : f.windows) {
        if (w.lastUse != 0 && addr >= w.start && addr + size <= w.start + w.len) {
            w.lastUse = ++f.uses;
            return &w;
        }
        if (w.lastUse < victim->lastUse)
            victim = &w;
    }
    if (victim->data == nullptr) {
        victim->data = static_cast<char *>(std::malloc(kWindowBytes));
        if (victim->data == nullptr)
            return nullptr;
    }
    victim->lastUse = 0;
    haddr_t start = addr - addr % kAlign;
    size_t len = 0;
    if (!readAt(f.base.fd, start, kWindowBytes, victim->data, len) || addr + size > start + len) {
        failed = true;
        return nullptr;
    }
    victim->start = start;
    victim->len = len;
    victim->lastUse = ++f.uses;
    return victim;
}

H5FD_t *fdOpen(const char *, unsigned flags, hid_t fapl, haddr_t)
{
    const auto *info = static_cast<const ReadDriverInfo *>(H5Pget_driver_info(fapl));
    if ((flags & (H5F_ACC_RDWR | H5F_ACC_TRUNC | H5F_ACC_CREAT)) != 0 || info == nullptr ||
        info->fd < 0 || info->size > kMaxAddr)
        return nullptr;
    File *f = new (std::nothrow) File{};
    if (f == nullptr)
        return nullptr;
    f->base.fd = info->fd;
    f->base.eof = static_cast<haddr_t>(info->size);
    return &f->base.pub;
}

herr_t fdClose(H5FD_t *h)
{
    File *f = self(h);
    for (Window &w : f->windows)
        std::free(w.data);
    delete f;  // the descriptor belongs to the reader
    return 0;
}

herr_t fdQuery(const H5FD_t *, unsigned long *flags)
{
    *flags = kDriverFeatures | H5FD_FEAT_POSIX_COMPAT_HANDLE;
    return 0;
}

// A read past the end of the file fails. HDF5's own driver gives zeros there,
// for the space a file being written has claimed and not yet filled; a file
// opened for reading ends at or after all the space it claims (HDF5 checks),
// so only a malformed one asks for more, and it may ask for gigabytes of
// zeros that HDF5 has already allocated: untouched, they cost nothing.
herr_t fdRead(H5FD_t *h, H5FD_mem_t, hid_t, haddr_t addr, size_t size, void *buf)
{
    File *f = self(h);
    char *p = static_cast<char *>(buf);
    if (addr > f->base.eof || size > f->base.eof - addr)
        return -1;
    if (size <= kSmall) {
        bool failed = false;
        if (const Window *w = windowFor(*f, addr, size, failed)) {
            std::memcpy(p, w->data + (addr - w->start), size);
            return 0;
        }
        if (failed)
            return -1;
    }
    size_t len = 0;
    return readAt(f->base.fd, addr, size, p, len) && len == size ? 0 : -1;
}

herr_t fdWrite(H5FD_t *, H5FD_mem_t, hid_t, haddr_t, size_t, const void *)
{
    return -1;  // read-only
}

// A shared lock, as HDF5's own driver takes for reading: a file an HDF5
// writer holds is not read half-written. Where the file system has no locks,
// none is taken.
herr_t fdLock(H5FD_t *h, hbool_t rw)
{
    if (rw)
        return -1;
    return platform::lockShared(self(h)->base.fd) ? 0 : -1;
}

herr_t fdUnlock(H5FD_t *h)
{
    return platform::unlockFile(self(h)->base.fd) ? 0 : -1;
}

hid_t readDriver()
{
    static const hid_t driver =
        registerDriver({"matsuite_read", kDriverValue, sizeof(ReadDriverInfo), fdOpen, fdClose,
                        fdQuery, fdRead, fdWrite, nullptr, fdLock, fdUnlock});
    return driver;
}

}  // namespace

bool setReadDriver(hid_t fapl, const ReadDriverInfo &info)
{
    hid_t driver = readDriver();
    return driver >= 0 && H5Pset_driver(fapl, driver, &info) >= 0;
}

bool readDriverEnd(hid_t file, uint64_t &end)
{
    Handle fapl(H5Fget_access_plist(file));
    void *handle = nullptr;
    if (!fapl.ok() || readDriver() < 0 || H5Pget_driver(fapl.get()) != readDriver() ||
        H5Fget_vfd_handle(file, fapl.get(), &handle) < 0 || handle == nullptr)
        return false;
    // the handle is the descriptor inside the driver's file record (fdGetHandle)
    const char *record = static_cast<const char *>(handle) - offsetof(DriverFile, fd);
    end = reinterpret_cast<const DriverFile *>(record)->eoa;
    return true;
}

}  // namespace mat::v73
