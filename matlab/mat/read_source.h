// Byte streams the reading half decodes from: one top-level element of a MAT
// file, read either straight from the file (FileSource) or through zlib
// (InflateSource, read_inflate.h). Both are forward-only and never touch a
// byte outside the range they were given.
#ifndef MATSUITE_READ_SOURCE_H
#define MATSUITE_READ_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace matfile::rd {

class Source {
public:
    virtual ~Source() = default;
    // Copies exactly n bytes to dst; false when the stream ends first or fails.
    virtual bool read(void *dst, size_t n) = 0;
    // Passes over n bytes; false when the stream ends first or fails.
    virtual bool skip(uint64_t n) = 0;
};

// Reads file bytes [begin, end) with pread, so several sources over one file
// descriptor never disturb each other. Small reads are served from a buffer
// whose fills start small (a listing touches a few hundred bytes per variable)
// and grow as the reader goes on; large reads go straight into the caller's
// memory.
class FileSource final : public Source {
public:
    FileSource(int fd, uint64_t begin, uint64_t end);
    bool read(void *dst, size_t n) override;
    bool skip(uint64_t n) override;

private:
    bool fill();

    int fd_;
    uint64_t next_;   // file offset of the first byte not yet buffered
    uint64_t end_;
    std::vector<unsigned char> buf_;
    size_t head_ = 0, tail_ = 0;
    size_t chunk_ = 512;
};

// Reads exactly n bytes at offset off; false on an error or end of file.
bool preadAll(int fd, void *dst, size_t n, uint64_t off);

}  // namespace matfile::rd

#endif
