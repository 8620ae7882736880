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

// A v7.3 file: the 128-byte header says version 0x0200 and the HDF5 superblock
// follows the 512-byte user block.
constexpr uint64_t kV73UserBlock = 512;
const unsigned char kHdf5Signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kV73Version = 0x0200;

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

bool isV73(const OpenedFile &file)
{
    const unsigned char *hdr = file.head;
    bool little = hdr[126] == 'I' && hdr[127] == 'M';
    bool big = hdr[126] == 'M' && hdr[127] == 'I';
    unsigned version = little ? unsigned(hdr[124]) | unsigned(hdr[125]) << 8
                              : unsigned(hdr[124]) << 8 | unsigned(hdr[125]);
    unsigned char sig[sizeof kHdf5Signature];
    return (little || big) && version == kV73Version && file.size >= kV73UserBlock + sizeof sig &&
           preadAll(file.fd, sig, sizeof sig, kV73UserBlock) &&
           std::memcmp(sig, kHdf5Signature, sizeof sig) == 0;
}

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
