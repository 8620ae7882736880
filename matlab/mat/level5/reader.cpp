// The Level 5 reader's entry points: the test of the header, close, and the
// variable-by-variable reads behind plendrum and plendrumInfo.
#include <platform/files.h>

#include <bit>
#include <cstring>
#include <new>

#include "level5/format.h"
#include "matfile.h"
#include "level5/read_element.h"

namespace mat::level5 {

Reader *openReader(OpenedFile &file)
{
    const unsigned char *hdr = file.head;
    // The endian indicator is "MI" written as a 16-bit value: "IM" in a
    // little-endian file, "MI" in a big-endian one. A v4 file has neither.
    bool little = hdr[126] == 'I' && hdr[127] == 'M';
    bool big = hdr[126] == 'M' && hdr[127] == 'I';
    bool swap = little != (std::endian::native == std::endian::little);
    // v7.3 (HDF5) files carry version 0x0200
    if (file.size < kHeaderSize || !(little || big) || rd::load16(hdr + 124, swap) != kVersion5)
        return nullptr;
    File *reader = new (std::nothrow) File;
    if (reader == nullptr)
        return nullptr;
    reader->fd = file.fd;
    reader->size = file.size;
    reader->swap = swap;
    reader->nextOffset = kHeaderSize;
    return reader;
}

File::~File()
{
    platform::closeFile(fd);
}

mxArray *File::next(const char **name, bool headerOnly)
{
    *name = nullptr;
    try {
        while (!lost && nextOffset < size) {
            rd::Frame frame;
            if (!rd::frameAt(*this, nextOffset, frame)) {
                lost = true;
                return nullptr;
            }
            nextOffset = frame.next;
            char found[rd::kNameBuffer];
            mxArray *array = nullptr;
            bool global = false;
            rd::Got got =
                rd::readElement(*this, frame, headerOnly ? rd::Want::Header : rd::Want::Whole,
                                found, &array, &global);
            if (got == rd::Got::Unnamed)
                continue;
            // a failed variable is reported by its name ("" when even that
            // cannot be read) and passed over by the next read
            std::memcpy(lastName, found, sizeof found);
            lastWasGlobal = got == rd::Got::Variable && global;
            *name = lastName;
            return got == rd::Got::Failed ? nullptr : array;
        }
    } catch (...) {
        // out of memory inside the decoder: a failed read
    }
    return nullptr;
}

}  // namespace mat::level5
