// The zlib framing of the compressed form: a piece of an element's bytes
// becomes raw deflate blocks that end on a byte boundary (a sync flush, or
// stored blocks), so that pieces compressed apart join behind one zlib
// header into one stream, their Adler-32 values combined. Data blocks whose
// bytes look random are stored rather than deflated.
#ifndef MATSUITE_WRITE_ZLIB_H
#define MATSUITE_WRITE_ZLIB_H

#include <zlib.h>

#include <cstddef>
#include <cstdlib>
#include <vector>

namespace mat::level5::wr {

constexpr unsigned char kZlibHeader[2] = {0x78, 0x9C};  // deflate, 32 KiB window, default level
// An empty final stored block: ends a stream whose last piece was not known
// to be the last.
constexpr unsigned char kFinalEmptyBlock[5] = {0x01, 0x00, 0x00, 0xFF, 0xFF};

// A growable byte buffer that never throws.
struct Buf {
    unsigned char *data = nullptr;
    size_t len = 0, cap = 0;

    Buf() = default;
    Buf(const Buf &) = delete;
    Buf &operator=(const Buf &) = delete;
    ~Buf() { std::free(data); }

    // Room for count more bytes.
    bool room(size_t count)
    {
        if (cap - len >= count)
            return true;
        size_t want = cap + cap / 2;
        if (want < len + count)
            want = len + count;
        void *grown = std::realloc(data, want);
        if (grown == nullptr)
            return false;
        data = static_cast<unsigned char *>(grown);
        cap = want;
        return true;
    }
};

// A run of an element's bytes in a piece.
struct Segment {
    const unsigned char *bytes;
    size_t size;
    bool block;  // a data block the caller holds (may be stored); else copied element bytes
};

// A raw deflate stream at zlib's default level (one per thread); false when
// zlib cannot make one.
bool initStream(z_stream &zs);

// Compresses the segments into raw deflate blocks that end on a byte
// boundary, the last piece's (last) ending the stream; their Adler-32 into
// adler. Runs of deflated bytes start afresh (they may follow stored bytes
// the deflate state never saw). false when memory runs out.
bool compressSegments(const std::vector<Segment> &segs, bool last, z_stream &zs, Buf &out,
                      uLong &adler);

// Stored blocks of count bytes appended to out; the last one ends the stream
// when final. false when memory runs out.
bool storeInto(Buf &out, const unsigned char *bytes, size_t count, bool final);

// The stream's trailer: the Adler-32 of the whole, big-endian.
void adlerTrailer(uLong adler, unsigned char trailer[4]);

}  // namespace mat::level5::wr

#endif
