// A minimal HDF5 file driver over an open descriptor (see write_driver.h).
#include "v73/write_driver.h"

#include <platform/files.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace mat::v73::wr {

namespace {

struct File {
    H5FD_t pub;  // first: HDF5 sees a File as its H5FD_t
    DriverInfo info;
    haddr_t eoa = 0;  // end of the space HDF5 has allocated
    haddr_t eof = 0;  // end of the bytes in the file
};

File *self(H5FD_t *f)
{
    return reinterpret_cast<File *>(f);
}

const File *self(const H5FD_t *f)
{
    return reinterpret_cast<const File *>(f);
}

H5FD_t *fdOpen(const char *, unsigned, hid_t fapl, haddr_t)
{
    const DriverInfo *info = static_cast<const DriverInfo *>(H5Pget_driver_info(fapl));
    if (info == nullptr || info->fd < 0)
        return nullptr;
    File *f = new (std::nothrow) File{};
    if (f == nullptr)
        return nullptr;
    f->info = *info;
    off_t end = ::lseek(info->fd, 0, SEEK_END);
    f->eof = end > 0 ? static_cast<haddr_t>(end) : 0;
    return &f->pub;
}

herr_t fdClose(H5FD_t *f)
{
    delete self(f);  // the descriptor belongs to the writer
    return 0;
}

int fdCmp(const H5FD_t *a, const H5FD_t *b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

herr_t fdQuery(const H5FD_t *, unsigned long *flags)
{
    *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE |
             H5FD_FEAT_AGGREGATE_SMALLDATA;
    return 0;
}

haddr_t fdGetEoa(const H5FD_t *f, H5FD_mem_t)
{
    return self(f)->eoa;
}

herr_t fdSetEoa(H5FD_t *f, H5FD_mem_t, haddr_t addr)
{
    self(f)->eoa = addr;
    return 0;
}

haddr_t fdGetEof(const H5FD_t *f, H5FD_mem_t)
{
    return self(f)->eof;
}

herr_t fdGetHandle(H5FD_t *f, hid_t, void **handle)
{
    *handle = &self(f)->info.fd;
    return 0;
}

herr_t fdRead(H5FD_t *h, H5FD_mem_t, hid_t, haddr_t addr, size_t size, void *buf)
{
    File *f = self(h);
    char *p = static_cast<char *>(buf);
    while (size > 0) {
        int64_t n = platform::readAt(f->info.fd, p, size, addr);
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
    if (*f->info.failed)
        return 0;
    if (!platform::writeWholeAt(f->info.fd, buf, size, addr)) {
        *f->info.failed = true;
        return 0;
    }
    addr += static_cast<haddr_t>(size);
    if (addr > f->eof)
        f->eof = addr;
    return 0;
}

herr_t fdTruncate(H5FD_t *h, hid_t, hbool_t)
{
    File *f = self(h);
    if (*f->info.failed || f->eoa == f->eof)
        return 0;
    if (!platform::truncateFile(f->info.fd, static_cast<uint64_t>(f->eoa)))
        *f->info.failed = true;
    else
        f->eof = f->eoa;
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

const H5FD_class_t kClass = {
    "matsuite_fd",                    // name
    static_cast<haddr_t>(INT64_MAX),  // maxaddr: what off_t reaches
    H5F_CLOSE_WEAK,                   // fc_degree
    nullptr,                          // terminate
    nullptr,
    nullptr,
    nullptr,  // no superblock data of its own
    sizeof(DriverInfo),
    nullptr,
    nullptr,
    nullptr,  // driver info, copied as bytes
    0,
    nullptr,
    nullptr,  // no transfer list data
    fdOpen,
    fdClose,
    fdCmp,
    fdQuery,
    nullptr,  // get_type_map
    nullptr,
    nullptr,  // alloc, free: HDF5's own
    fdGetEoa,
    fdSetEoa,
    fdGetEof,
    fdGetHandle,
    fdRead,
    fdWrite,
    nullptr,  // flush: nothing held back
    fdTruncate,
    fdLock,
    fdUnlock,
    H5FD_FLMAP_DICHOTOMY,
};

}  // namespace

bool setDriver(hid_t fapl, const DriverInfo &info)
{
    static hid_t driver = -1;
    static std::once_flag once;
    std::call_once(once, [] { driver = H5FDregister(&kClass); });
    return driver >= 0 && H5Pset_driver(fapl, driver, &info) >= 0;
}

}  // namespace mat::v73::wr
