// The driver class and callbacks the v7.3 file drivers share (see
// file_driver.h).
#include "v73/file_driver.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace mat::v73 {

namespace {

const DriverFile *constFile(const H5FD_t *file)
{
    return reinterpret_cast<const DriverFile *>(file);
}

int fdCmp(const H5FD_t *a, const H5FD_t *b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

haddr_t fdGetEoa(const H5FD_t *file, H5FD_mem_t)
{
    return constFile(file)->eoa;
}

herr_t fdSetEoa(H5FD_t *file, H5FD_mem_t, haddr_t addr)
{
    driverFile(file)->eoa = addr;
    return 0;
}

haddr_t fdGetEof(const H5FD_t *file, H5FD_mem_t)
{
    return constFile(file)->eof;
}

herr_t fdGetHandle(H5FD_t *file, hid_t, void **handle)
{
    *handle = &driverFile(file)->fd;
    return 0;
}

}  // namespace

hid_t registerDriver(const DriverCallbacks &callbacks)
{
    // Members left out are null: no superblock data, transfer list data or
    // type map of the driver's own, HDF5's own allocation, the driver
    // information copied as bytes, nothing to flush.
    H5FD_class_t cls = {};
#if H5_VERSION_GE(1, 14, 0)
    cls.version = H5FD_CLASS_VERSION;
    cls.value = callbacks.value;
#endif
    cls.name = callbacks.name;
    cls.maxaddr = static_cast<haddr_t>(INT64_MAX);  // what a 64-bit file offset reaches
    cls.fc_degree = H5F_CLOSE_WEAK;
    cls.fapl_size = callbacks.infoSize;
    cls.open = callbacks.open;
    cls.close = callbacks.close;
    cls.cmp = fdCmp;
    cls.query = callbacks.query;
    cls.get_eoa = fdGetEoa;
    cls.set_eoa = fdSetEoa;
    cls.get_eof = fdGetEof;
    cls.get_handle = fdGetHandle;
    cls.read = callbacks.read;
    cls.write = callbacks.write;
    cls.truncate = callbacks.truncate;
    cls.lock = callbacks.lock;
    cls.unlock = callbacks.unlock;
    // raw data and global heap apart from the other kinds of metadata
    const H5FD_mem_t freeListMap[H5FD_MEM_NTYPES] = H5FD_FLMAP_DICHOTOMY;
    std::copy(std::begin(freeListMap), std::end(freeListMap), std::begin(cls.fl_map));
    return H5FDregister(&cls);
}

}  // namespace mat::v73
