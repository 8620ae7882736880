// The v7.3 reader's entry points: the test of the file's first bytes, the
// name listing behind brindlow and the variable-by-variable reads behind
// plendrum and plendrumInfo.
//
// A v7.3 file is an HDF5 file with a 512-byte user block that starts with
// MATLAB's 128-byte header (version 0x0200); the HDF5 superblock follows at
// 512. Its variables are the root group's hard links, in the order MATLAB
// lists them; #refs# and #subsystem# hold what cells, structs and objects
// refer to and are never variables.
#include <platform/files.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "arrays/limits.h"
#include "v73/read_attrs.h"
#include "io/source.h"
#include "v73/read_decode.h"
#include "v73/read_header.h"
#include "v73/read_links.h"
#include "v73/h5.h"
#include "matfile.h"
#include "v73/read_driver.h"

namespace mat::v73 {

namespace {

constexpr size_t kMaxName = limits::kMaxNameLength;

bool isVariableName(const std::string &name)
{
    return !name.empty() && name.size() <= kMaxName && name != "#refs#" && name != "#subsystem#";
}

// The most links a root group may hold for its file to be read with each
// object evicted from HDF5's metadata cache as it is closed. Evicting keeps
// the cache, and so the memory, small, and spares a whole read HDF5's freeing
// of a full cache's least recent entries one by one (see bench/README.md);
// but at each such close HDF5 1.10 scans its whole cache, which holds the root
// group's symbol table, so that with many variables a pass over them would
// cost the number of variables times the number of names. Kept, closed
// objects cost the same per variable at any count.
constexpr size_t kEvictedRootLinks = 1024;

struct File final : mat::Reader {
    ~File() override;
    char **dir(int *num) override;
    mxArray *next(const char **name, bool headerOnly) override;
    bool lastGlobal() const override { return lastWasGlobal; }
    bool moveTo(uint64_t index) override;
    bool listed();  // names filled (once)
    // the HDF5 file and its root group; closing the file closes whatever is
    // still open in it
    bool openHdf5(int descriptor, uint64_t bytes, bool evict);

    std::string fileName;  // as matOpen was given it
    uint64_t size = 0;     // of the file
    int fd = -1;           // the file matOpen opened, read by HDF5 through the read driver
    Handle file, root;
    bool haveNames = false;
    std::vector<std::string> names;   // the variables, in order
    std::vector<uint64_t> addresses;  // their object headers
    rd::HeaderSource headers;         // where header-only reads parse them
    size_t position = 0;             // the variable plendrum reads next
    std::string lastName;
    bool lastWasGlobal = false;  // lastName's MATLAB_global
};

File::~File()
{
    Quiet q;
    root.reset();
    file.reset();
    if (fd >= 0)
        platform::closeFile(fd);
}

bool File::openHdf5(int descriptor, uint64_t bytes, bool evict)
{
    root.reset();
    file.reset();
    Handle fapl(H5Pcreate(H5P_FILE_ACCESS));
    if (fapl.ok() && setReadDriver(fapl.get(), {descriptor, bytes}) &&
        H5Pset_fclose_degree(fapl.get(), H5F_CLOSE_STRONG) >= 0 &&
        H5Pset_evict_on_close(fapl.get(), evict) >= 0)
        file = Handle(H5Fopen(fileName.c_str(), H5F_ACC_RDONLY, fapl.get()));
    if (file.ok())
        root = Handle(H5Gopen2(file.get(), "/", H5P_DEFAULT));
    return root.ok();
}

bool File::listed()
{
    if (haveNames)
        return true;
    std::vector<std::string> all;
    std::vector<uint64_t> at;
    if (!rd::linkNames(root.get(), all, &at) ||
        (all.size() <= kEvictedRootLinks && !openHdf5(fd, size, true)))
        return false;
    names.clear();
    addresses.clear();
    for (size_t i = 0; i < all.size(); ++i) {
        if (isVariableName(all[i])) {
            names.push_back(std::move(all[i]));
            addresses.push_back(at[i]);
        }
    }
    rd::headerSource(file.get(), fd, size, headers);
    haveNames = true;
    return true;
}

char **File::dir(int *num)
{
    *num = -1;
    try {
        Quiet q;
        if (!listed() || names.size() > static_cast<size_t>(INT_MAX))
            return nullptr;
        if (names.empty()) {
            *num = 0;
            return nullptr;
        }
        size_t bytes = 0;
        for (const std::string &n : names)
            bytes += n.size() + 1;
        size_t n = names.size();
        auto *list = static_cast<char **>(mxCalloc(n * sizeof(char *) + bytes, 1));
        if (list == nullptr)
            return nullptr;
        char *p = reinterpret_cast<char *>(list + n);
        for (size_t i = 0; i < n; ++i) {
            list[i] = p;
            std::memcpy(p, names[i].c_str(), names[i].size() + 1);
            p += names[i].size() + 1;
        }
        *num = static_cast<int>(n);
        return list;
    } catch (...) {
        return nullptr;
    }
}

bool File::moveTo(uint64_t index)
{
    try {
        Quiet q;
        if (!listed())
            return false;
        position = static_cast<size_t>(std::min<uint64_t>(index, names.size()));
        return true;
    } catch (...) {
        return false;
    }
}

mxArray *File::next(const char **name, bool headerOnly)
{
    *name = nullptr;
    try {
        if (!haveNames) {
            Quiet q;
            if (!listed())
                return nullptr;
        }
        if (position >= names.size())
            return nullptr;
        // a variable that cannot be read is reported by its name and passed
        // over by the next read
        lastWasGlobal = false;
        size_t index = position++;
        lastName = names[index];
        *name = lastName.c_str();
        // a dataset's header parsed from the file's bytes (no call into
        // HDF5); anything that parse does not take through HDF5 (a name with
        // a slash is no link's)
        rd::HeaderPath path = rd::headerPath();
        if (headerOnly && path != rd::HeaderPath::hdf5 &&
            lastName.find('/') == std::string::npos) {
            rd::Walk w;
            w.headerOnly = true;
            w.fileSize = size;
            if (mxArray *a = rd::readOwnHeader(headers, addresses[index], w)) {
                lastWasGlobal = w.global;
                return a;
            }
            if (path == rd::HeaderPath::own)
                return nullptr;
        }
        Quiet q;
        Handle obj(rd::openMember(root.get(), lastName.c_str()));
        if (!obj.ok())
            return nullptr;
        rd::Walk w;
        w.headerOnly = headerOnly;
        w.fileSize = size;
        mxArray *a = rd::decodeObject(w, obj.get(), 0);
        if (a == nullptr)
            return nullptr;
        lastWasGlobal = w.global;  // from the attributes the decode read
        return a;
    } catch (...) {
        // out of memory inside the decoder: a failed read
    }
    return nullptr;
}

}  // namespace

Reader *openReader(OpenedFile &file)
{
    if (!isV73(file))
        return nullptr;
    try {
        Quiet q;
        auto *r = new (std::nothrow) File;
        if (r == nullptr)
            return nullptr;
        r->fileName = file.name;
        // closed objects stay in HDF5's metadata cache until the listing
        // has counted the root group's links (see kEvictedRootLinks)
        if (!r->openHdf5(file.fd, file.size, false)) {
            delete r;
            return nullptr;
        }
        // the descriptor is the reader's from here, closed with it
        r->fd = file.fd;
        r->size = file.size;
        file.fd = -1;
        return r;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace mat::v73
