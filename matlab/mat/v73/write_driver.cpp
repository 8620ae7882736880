// A minimal HDF5 file driver over an open descriptor (see write_driver.h).
#include "v73/write_driver.h"

#include <platform/files.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "v73/file_driver.h"

namespace mat::v73::wr {

namespace {

constexpr int kDriverValue = 0x1A1;  // in HDF5's range for drivers of its users

struct File {
    DriverFile base;  // first: HDF5 sees a File as its H5FD_t
    bool *failed = nullptr;
};

// Undoes the &f->base.pub that fdOpen hands to HDF5; the cast holds only while pub sits at the
// very start of File.
File *self(H5FD_t *f)
{
    return reinterpret_cast<File *>(f);
}

// The name, flags and address limit are ignored: the descriptor and the failure mark come from the
// DriverInfo stored in fapl.
H5FD_t *fdOpen(const char *, unsigned, hid_t fapl, haddr_t)
{
    const DriverInfo *info = static_cast<const DriverInfo *>(H5Pget_driver_info(fapl));
    if (info == nullptr || info->fd < 0)
        return nullptr;
    File *f = new (std::nothrow) File{};
    if (f == nullptr)
        return nullptr;
    uint64_t size = 0;
    if (!platform::fileSize(info->fd, &size)) {
        delete f;
        return nullptr;
    }
    f->base.fd = info->fd;
    f->base.eof = static_cast<haddr_t>(size);
    f->failed = info->failed;
    return &f->base.pub;
}

herr_t fdClose(H5FD_t *f)
{
    delete self(f);  // the descriptor belongs to the writer
    return 0;
}

herr_t fdQuery(const H5FD_t *, unsigned long *flags)
{
    *flags = kDriverFeatures;
    return 0;
}

// Loops because readAt may return fewer bytes than asked. With a 4096-byte file, 100 bytes wanted
// at 4046 can come as 50 read, then 0, and the last 50 are zeroed.
herr_t fdRead(H5FD_t *h, H5FD_mem_t, hid_t, haddr_t addr, size_t size, void *buf)
{
    File *f = self(h);
    char *p = static_cast<char *>(buf);
    while (size > 0) {
        int64_t n = platform::readAt(f->base.fd, p, size, addr);
        if (n < 0)
            return -1;
        if (n == 0) {  // past the end: zeros, as HDF5 expects of unwritten space
            std::memset(p, 0, size);
            break;
        }
        p += n;
        addr += static_cast<haddr_t>(n);
        size -= static_cast<size_t>(n);
    }
    return 0;
}

herr_t fdWrite(H5FD_t *h, H5FD_mem_t, hid_t, haddr_t addr, size_t size, const void *buf)
{
    File *f = self(h);
    // The mark is the writer's own flag, so setting it before H5Fclose discards whatever the close
    // flushes while HDF5 still sees success.
    if (*f->failed)
        return 0;
    if (!platform::writeWholeAt(f->base.fd, buf, size, addr)) {
        *f->failed = true;
        return 0;
    }
    addr += static_cast<haddr_t>(size);
    // The end only moves forward: with eof 600, 100 bytes at 512 make it 612, while rewriting
    // earlier bytes leaves it alone.
    if (addr > f->base.eof)
        f->base.eof = addr;
    return 0;
}

herr_t fdTruncate(H5FD_t *h, hid_t, hbool_t)
{
    File *f = self(h);
    // Equal ends mean the file already has the length HDF5 allocated, so no resize is needed.
    if (*f->failed || f->base.eoa == f->base.eof)
        return 0;
    if (!platform::resizeFile(f->base.fd, static_cast<uint64_t>(f->base.eoa)))
        *f->failed = true;
    else
        f->base.eof = f->base.eoa;
    return 0;
}

herr_t fdLock(H5FD_t *, hbool_t)
{
    return 0;  // the temporary file is this writer's alone
}

herr_t fdUnlock(H5FD_t *)
{
    return 0;
}

}  // namespace

bool setDriver(hid_t fapl, const DriverInfo &info)
{
    // Registered once per process, on the first call; files differ only in their info. A failed
    // registration is kept too, so later calls also return false.
    static const hid_t driver =
        registerDriver({"matsuite_fd", kDriverValue, sizeof(DriverInfo), fdOpen, fdClose, fdQuery,
                        fdRead, fdWrite, fdTruncate, fdLock, fdUnlock});
    return driver >= 0 && H5Pset_driver(fapl, driver, &info) >= 0;
}

}  // namespace mat::v73::wr
