// How matOpen picks a form. The mode text is looked up in one table: "r"
// reads, each writing mode names the form it writes. Reading: the file is
// opened once, its size and first bytes read, and each form's opener asked in
// turn whether the file is its own (v7.3 through the helper program, so that
// HDF5 parses no file in the caller's process).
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

// The first form that takes the file, or nullptr.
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
            r = isolate::openV73Reader(file);
        if (r == nullptr)
            r = level4::openReader(file);
    }
    if (r == nullptr)
        platform::closeFile(file.fd);
    return r;
}

// Every mode matOpen takes: "r" reads; each writing mode opens its form's
// writer. A new mode is one more line here.
struct Mode {
    const char *text;
    Writer *(*openWriter)(const char *filename);  // nullptr: the mode reads
};

const Mode kModes[] = {
    {"r", nullptr},
    {"w", [](const char *filename) { return level5::openWriter(filename, false); }},
    {"wz", [](const char *filename) { return level5::openWriter(filename, true); }},
    {"w7.3", v73::openWriter},
    {"w4", level4::openWriter},
};

}  // namespace

bool openFile(const char *filename, const char *mode, MATFile_tag &file)
{
    for (const Mode &known : kModes) {
        if (std::strcmp(mode, known.text) != 0)
            continue;
        if (known.openWriter == nullptr)
            file.reader = openReader(filename);
        else
            file.writer = known.openWriter(filename);
        return file.reader != nullptr || file.writer != nullptr;
    }
    return false;
}

}  // namespace mat
