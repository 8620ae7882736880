// The writing half of the v7.3 form (matOpen "w7.3"): an HDF5 file behind a
// 512-byte user block that starts with a Level-5-style header. HDF5 writes
// the temporary file of the atomic replace through a driver of ours on the
// descriptor (write_driver.h); the header goes into the user block once HDF5
// has closed the file, and the file is renamed over the target at matClose.
// A target written in place (a FIFO, a device) is built in memory (HDF5's
// core driver) and copied to it at matClose.
#include <hdf5.h>

#include <platform/files.h>

#include <cstring>
#include <new>
#include <vector>

#include "io/header_text.h"
#include "arrays/limits.h"
#include "io/replace.h"
#include "matlab/textual/identifier.h"
#include "matfile.h"
#include "v73/h5.h"
#include "v73/write_array.h"
#include "v73/write_driver.h"

namespace mat::v73 {

namespace {

constexpr size_t kUserBlock = 512;
constexpr size_t kCoreIncrement = 64 << 20;  // growth of an in-memory file
constexpr unsigned kSymK = 128;              // half the entries of a group's tree nodes

struct FileWriter final : mat::Writer {
    ~FileWriter() override;
    int put(const char *name, const mxArray *pa, bool global) override;
    int structBegin(const char *name, int nfields, const char **fieldnames) override;
    int structElement(const mxArray *const *values) override;
    int structEnd() override;
    int finish() override;
    int fail() override
    {
        failed = true;
        return 1;
    }
    // Runs a step of the piecewise variable with HDF5 quiet; 0 on success.
    template <typename Step>
    int step(Step run)
    {
        Quiet quiet;
        bool ok = false;
        try {
            ok = run();
        } catch (const std::bad_alloc &) {
            // no memory for names or references
        }
        return ok && !failed ? 0 : fail();
    }

    Target target;
    bool pieceOpen = false;
    wr::Piecewise piece;
    hid_t file = -1;
    bool inMemory = false;
    bool failed = false;  // also set by the file driver on a failed write
    wr::Context ctx;
};

bool validName(const char *name)
{
    return textual::isIdentifier(name, limits::kMaxNameLength);
}

// The user block: 116 bytes of text padded with spaces, a subsystem offset of
// spaces, version 0x0200 and the byte-order mark, then zeros.
void makeHeader(unsigned char *p)
{
    std::memset(p, 0, kUserBlock);
    std::memset(p, ' ', 124);
    char text[160];
    size_t length = headerText(text, sizeof text, "7.3", " HDF5 schema 1.00 .");
    std::memcpy(p, text, length < 116 ? length : 116);
    p[124] = 0x00;
    p[125] = 0x02;
    p[126] = 'I';
    p[127] = 'M';
}

// The whole buffer to fd: at its start, or at its position when it is a pipe.
bool writeAll(int fd, const unsigned char *p, size_t n, bool positioned)
{
    if (positioned)
        return platform::writeWholeAt(fd, p, n, 0);
    struct iovec piece = {const_cast<unsigned char *>(p), n};
    return platform::writeWhole(fd, &piece, 1, true);
}

// A group keeps its members' names in one local heap, about 8 bytes a
// member, which is one entry of the metadata cache; past the cache's bound
// the cache cannot keep it, and each new member reads and writes it whole
// again. #refs# is split into groups of 65536 members (write_array.h), but
// the root group holds one link a variable: with HDF5's largest bound, 128
// MiB, its heap stays in memory up to millions of variables; the cache grows
// only as far as its entries need.
constexpr size_t kMaxCache = size_t{128} << 20;

bool allowLargeHeap(hid_t fapl)
{
    H5AC_cache_config_t config;
    std::memset(&config, 0, sizeof config);
    config.version = H5AC__CURR_CACHE_CONFIG_VERSION;
    if (H5Pget_mdc_config(fapl, &config) < 0)
        return false;
    config.max_size = kMaxCache;
    return H5Pset_mdc_config(fapl, &config) >= 0;
}

hid_t createFile(FileWriter &w)
{
    hid_t fcpl = H5Pcreate(H5P_FILE_CREATE);
    hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
    hid_t file = -1;
    // Closing the file closes whatever a failed write left open.
    // The earliest object formats, which every reader of MATLAB files knows,
    // are also the quickest to make: measured on a struct array, the 1.8
    // formats (dense link storage, version 2 object headers) took 13 % more
    // instructions per element. Groups' B-tree and symbol-table nodes of 256
    // entries (from 32 and 8) keep groups of many members shallow.
    // The metadata cache keeps its adaptive size, but may grow past its
    // default bound of 32 MiB (see allowLargeHeap); a closed object leaves it
    // (its header is written then), so that what stays is the groups' trees
    // and heaps (flushed as they fill, see write_array.cpp): at 1 M short
    // records, 26 MiB peak, and less time spent in malloc.
    if (fcpl >= 0 && fapl >= 0 && H5Pset_userblock(fcpl, kUserBlock) >= 0 && allowLargeHeap(fapl) &&
        H5Pset_evict_on_close(fapl, true) >= 0 && H5Pset_sym_k(fcpl, kSymK, kSymK) >= 0 &&
        H5Pset_fclose_degree(fapl, H5F_CLOSE_STRONG) >= 0 &&
        H5Pset_libver_bounds(fapl, H5F_LIBVER_EARLIEST, H5F_LIBVER_V18) >= 0 &&
        (w.inMemory ? H5Pset_fapl_core(fapl, kCoreIncrement, false) >= 0
                    : wr::setDriver(fapl, wr::DriverInfo{w.target.fd, &w.failed})))
        file = H5Fcreate(w.target.path.c_str(), H5F_ACC_TRUNC, fcpl, fapl);
    if (fcpl >= 0)
        H5Pclose(fcpl);
    if (fapl >= 0)
        H5Pclose(fapl);
    return file;
}

// The in-memory file copied to the target: the user block, then the image
// HDF5 gives (which starts at the superblock).
bool copyImage(FileWriter &w)
{
    if (H5Fflush(w.file, H5F_SCOPE_GLOBAL) < 0)
        return false;
    ssize_t size = H5Fget_file_image(w.file, nullptr, 0);
    if (size <= 0)
        return false;
    std::vector<unsigned char> image(kUserBlock + static_cast<size_t>(size));
    if (H5Fget_file_image(w.file, image.data() + kUserBlock, static_cast<size_t>(size)) != size)
        return false;
    makeHeader(image.data());
    return writeAll(w.target.fd, image.data(), image.size(), !w.target.pipe);
}

}  // namespace

Writer *openWriter(const char *filename)
{
    Quiet quiet;  // one caller in HDF5 at a time, its error printing off
    FileWriter *w = new (std::nothrow) FileWriter;
    if (w == nullptr)
        return nullptr;
    if (!targetOpen(w->target, filename)) {
        delete w;
        return nullptr;
    }
    w->inMemory = !targetRewritable(w->target);
    w->file = createFile(*w);
    if (w->file < 0 || !wr::contextInit(w->ctx, w->file, &w->failed)) {
        targetAbort(w->target);
        delete w;
        return nullptr;
    }
    return w;
}

FileWriter::~FileWriter()
{
    Quiet quiet;
    wr::structAbandon(piece);
    wr::contextFree(ctx);
    failed = true;
    if (file >= 0)
        H5Fclose(file);
}

int FileWriter::put(const char *name, const mxArray *pa, bool global)
{
    if (failed || pieceOpen || !validName(name)) {
        failed = true;
        return 1;
    }
    Quiet quiet;
    bool ok;
    try {
        ok = wr::writeVariable(ctx, name, pa, global);
    } catch (const std::bad_alloc &) {
        ok = false;  // no memory for a cell's or a field's references
    }
    if (!ok || failed) {
        failed = true;
        return 1;
    }
    return 0;
}

int FileWriter::structBegin(const char *name, int nfields, const char **fieldnames)
{
    if (failed || pieceOpen || !validName(name) || nfields < 0 ||
        uint64_t(nfields) > limits::kMaxFields)
        return fail();
    for (int f = 0; f < nfields; ++f) {
        if (fieldnames[f] == nullptr || !validName(fieldnames[f]))
            return fail();
        for (int g = 0; g < f; ++g)
            if (std::strcmp(fieldnames[f], fieldnames[g]) == 0)
                return fail();
    }
    pieceOpen = true;
    return step([&] { return wr::structBegin(ctx, piece, name, nfields, fieldnames); });
}

int FileWriter::structElement(const mxArray *const *values)
{
    if (failed || !pieceOpen || (values == nullptr && !piece.fields.empty()))
        return fail();
    return step([&] { return wr::structElement(ctx, piece, values); });
}

int FileWriter::structEnd()
{
    if (failed || !pieceOpen)
        return fail();
    pieceOpen = false;
    return step([&] { return wr::structEnd(ctx, piece); });
}

int FileWriter::finish()
{
    Quiet quiet;
    if (pieceOpen)
        failed = true;  // closed between begin and end
    wr::structAbandon(piece);
    bool ok = !failed;
    if (ok && inMemory) {
        try {
            ok = copyImage(*this);
        } catch (const std::bad_alloc &) {
            ok = false;
        }
    }
    wr::contextFree(ctx);
    if (!ok)
        failed = true;  // a failed file is given up: its close writes nothing
    if (H5Fclose(file) < 0 || failed)
        ok = false;  // (failed: a write of the close itself failed)
    file = -1;
    if (ok && !inMemory) {
        unsigned char header[kUserBlock];
        makeHeader(header);
        ok = writeAll(target.fd, header, kUserBlock, true);
    }
    if (ok)
        ok = targetCommit(target);
    else
        targetAbort(target);
    return ok ? 0 : 1;
}

}  // namespace mat::v73
