// The reading half's entry points: open, close, and the variable-by-variable
// reads behind plendrum and plendrumInfo.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <new>

#include "mat5.h"
#include "matfile.h"
#include "read_element.h"

namespace matfile {

Reader *readerOpen(const char *filename)
{
    int fd = ::open(filename, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    unsigned char hdr[mat5::kHeaderSize] = {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              st.st_size >= static_cast<off_t>(sizeof hdr) && rd::preadAll(fd, hdr, sizeof hdr, 0);
    // The endian indicator is "MI" written as a 16-bit value: "IM" in a
    // little-endian file, "MI" in a big-endian one. A v4 file has neither.
    bool little = hdr[126] == 'I' && hdr[127] == 'M';
    bool big = hdr[126] == 'M' && hdr[127] == 'I';
    bool swap = little != (std::endian::native == std::endian::little);
    // Level 5 only: v7.3 (HDF5) files carry version 0x0200
    if (!ok || !(little || big) || rd::load16(hdr + 124, swap) != mat5::kVersion5) {
        ::close(fd);
        return nullptr;
    }
    Reader *r = new (std::nothrow) Reader;
    if (r == nullptr) {
        ::close(fd);
        return nullptr;
    }
    r->fd = fd;
    r->size = static_cast<uint64_t>(st.st_size);
    r->swap = swap;
    r->next = mat5::kHeaderSize;
    return r;
}

void readerClose(Reader *r)
{
    if (r == nullptr)
        return;
    ::close(r->fd);
    delete r;
}

mxArray *readerNext(Reader *r, const char **name, bool headerOnly)
{
    *name = nullptr;
    try {
        while (!r->lost && r->next < r->size) {
            rd::Frame f;
            if (!rd::frameAt(*r, r->next, f)) {
                r->lost = true;
                return nullptr;
            }
            // a variable that cannot be read is passed over by the next read
            r->next = f.next;
            char found[rd::kNameBuffer];
            mxArray *a = nullptr;
            rd::Got got =
                rd::readElement(*r, f, headerOnly ? rd::Want::Header : rd::Want::Whole, found, &a);
            if (got == rd::Got::Unnamed)
                continue;
            if (got == rd::Got::Failed)
                return nullptr;
            std::memcpy(r->name, found, sizeof found);
            *name = r->name;
            return a;
        }
    } catch (...) {
        // out of memory inside the decoder: a failed read
    }
    return nullptr;
}

}  // namespace matfile
