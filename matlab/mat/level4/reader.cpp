// The Level 4 reader's entry points: the test of the first matrix (the
// format has no magic, so a file is taken as Level 4 only when its first
// matrix is consistent and fits the file), the name listing and the
// matrix-by-matrix reads.
#include "level4/reader.h"

#include <platform/files.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "arrays/name_list.h"
#include "io/source.h"

namespace mat::level4 {

bool frameAt(int fd, uint64_t size, uint64_t off, Frame &frame)
{
    // the header and as much of the name as is kept, in one read
    unsigned char raw[kHeaderBytes + kNameBuffer + 4];
    if (off > size || size - off < kHeaderBytes)
        return false;
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof raw, size - off));
    if (!preadAll(fd, raw, want, off) || !parseHeader(raw, frame.h))
        return false;
    uint64_t left = size - off - kHeaderBytes;
    if (frame.h.nameBytes > left || frame.h.dataBytes > left - frame.h.nameBytes)
        return false;
    // the name ends with its NUL (every writer puts it there)
    unsigned char last;
    uint64_t lastAt = off + kHeaderBytes + frame.h.nameBytes - 1;
    if (lastAt < off + want)
        last = raw[lastAt - off];
    else if (!preadAll(fd, &last, 1, lastAt))
        return false;
    if (last != 0)
        return false;
    size_t kept = std::min<size_t>(frame.h.nameBytes, want - kHeaderBytes);
    cleanName(raw + kHeaderBytes, kept, frame.name);
    if (frame.name[0] == '\0')
        return false;
    frame.data = off + kHeaderBytes + frame.h.nameBytes;
    frame.next = frame.data + frame.h.dataBytes;
    return true;
}

Reader *openReader(OpenedFile &file)
{
    Frame frame;
    if (!frameAt(file.fd, file.size, 0, frame))
        return nullptr;
    File *reader = new (std::nothrow) File;
    if (reader == nullptr)
        return nullptr;
    reader->fd = file.fd;
    reader->size = file.size;
    return reader;
}

File::~File()
{
    platform::closeFile(fd);
}

char **File::dir(int *num)
{
    *num = -1;
    try {
        NameList names;
        for (uint64_t off = 0; off < size;) {
            Frame frame;
            if (!frameAt(fd, size, off, frame))
                return nullptr;
            names.add(frame.name);
            off = frame.next;
        }
        return names.release(num);
    } catch (...) {
        return nullptr;
    }
}

mxArray *File::next(const char **name, bool headerOnly)
{
    *name = nullptr;
    if (lost || nextOffset >= size)
        return nullptr;
    try {
        Frame frame;
        if (!frameAt(fd, size, nextOffset, frame)) {
            lost = true;
            return nullptr;
        }
        // a matrix whose values cannot be read is reported by its name and
        // passed over by the next read
        nextOffset = frame.next;
        std::memcpy(lastName, frame.name, sizeof lastName);
        *name = lastName;
        return readMatrix(fd, frame, headerOnly);
    } catch (...) {
        // out of memory: a failed read
    }
    return nullptr;
}

}  // namespace mat::level4
