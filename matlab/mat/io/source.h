// Byte streams the reading half decodes from: one top-level element of a MAT
// file, read either straight from the file (FileSource) or through zlib
// (InflateSource, read_inflate.h). Both are forward-only and never touch a
// byte outside the range they were given.
#ifndef MATSUITE_MAT_IO_SOURCE_H
#define MATSUITE_MAT_IO_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mat {

class Source {
public:
    virtual ~Source() = default;
    // Copies exactly count bytes to dst; false when the stream ends first or fails.
    virtual bool read(void *dst, size_t count) = 0;
    // Passes over count bytes; false when the stream ends first or fails.
    virtual bool skip(uint64_t count) = 0;
};

// A source with a read-ahead buffer. Small reads are served from the buffer,
// whose fills start small (a listing touches a few hundred bytes per variable)
// and grow as the reader goes on; reads of kMaxChunk bytes or more go straight
// into the caller's memory.
class BufferedSource : public Source {
public:
    bool read(void *dst, size_t count) override;

protected:
    static constexpr size_t kMaxChunk = 64 * 1024;

    // Refills buf_ with the next chunk_ bytes at most, setting head_ and tail_
    // and growing chunk_; called with the buffer empty. false at the end of the
    // stream or on an error.
    virtual bool fill() = 0;
    // Reads exactly count bytes past the buffer straight to dst.
    virtual bool readDirect(unsigned char *dst, size_t count) = 0;
    // Drops up to count buffered bytes; returns how many were dropped.
    uint64_t dropBuffered(uint64_t count);

    std::vector<unsigned char> buf_;
    size_t head_ = 0, tail_ = 0;
    size_t chunk_ = 512;
};

// Reads file bytes [begin, end) with pread, so several sources over one file
// descriptor never disturb each other.
class FileSource final : public BufferedSource {
public:
    FileSource(int fd, uint64_t begin, uint64_t end);
    bool skip(uint64_t count) override;

private:
    bool fill() override;
    bool readDirect(unsigned char *dst, size_t count) override;

    int fd_;
    uint64_t next_;  // file offset of the first byte not yet buffered
    uint64_t end_;
};

// Reads exactly count bytes at offset off; false on an error or end of file.
bool preadAll(int fd, void *dst, size_t count, uint64_t off);

}  // namespace mat

#endif
