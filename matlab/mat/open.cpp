// How matOpen picks a form. Reading: the file is opened once, its size and
// first bytes read, and each form's opener asked in turn whether the file is
// its own. Writing: the mode names the form.
#include <cstring>

#include <platform/files.h>

#include "io/source.h"
#include "matfile.h"

namespace mat {

namespace {

// Opens a file to read MAT data from: a regular file or a block device,
// opened without waiting (see platform::openDataFile).
bool openForReading(const char *filename, OpenedFile &file)
{
    file.fd = platform::openDataFile(filename, &file.size);
    return file.fd >= 0;
}

}  // namespace

Reader *openReader(const char *filename)
{
    OpenedFile file;
    file.name = filename;
    if (!openForReading(filename, file))
        return nullptr;
    Reader *r = nullptr;
    size_t head = file.size < OpenedFile::kHeadBytes ? size_t(file.size) : OpenedFile::kHeadBytes;
    if (preadAll(file.fd, file.head, head, 0)) {
        // Level 4 has no magic: it comes last, taking only a file whose first
        // matrix is consistent
        r = level5::openReader(file);
        if (r == nullptr)
            r = v73::openReader(file);
        if (r == nullptr)
            r = level4::openReader(file);
    }
    if (r == nullptr)
        platform::closeFile(file.fd);
    return r;
}

Writer *openWriter(const char *filename, const char *mode)
{
    if (std::strcmp(mode, "w") == 0)
        return level5::openWriter(filename, false);
    if (std::strcmp(mode, "wz") == 0)
        return level5::openWriter(filename, true);
    if (std::strcmp(mode, "w7.3") == 0)
        return v73::openWriter(filename);
    if (std::strcmp(mode, "w4") == 0)
        return level4::openWriter(filename);
    return nullptr;
}

}  // namespace mat
