// The zlib framing of the compressed form (write_zlib.h).
#include "level5/write_zlib.h"

#include <cstdint>
#include <cstring>

namespace mat::level5::wr {

namespace {

constexpr int kLevel = Z_DEFAULT_COMPRESSION;
constexpr size_t kChunk = size_t{1} << 16;  // a data block is judged in chunks this size
constexpr size_t kJudgeMin = 4096;          // below it, data is always deflated
constexpr size_t kStoredMax = 65535;        // bytes of one stored block

// Whether a chunk of data would gain nothing from deflate: its byte
// distribution is close to uniform (Huffman codes cannot shorten it) and
// hardly any 4-byte sequence in it repeats (no matches to find).
bool looksRandom(const unsigned char *bytes, size_t count)
{
    uint32_t hist[4][256] = {};
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        ++hist[0][bytes[i]];
        ++hist[1][bytes[i + 1]];
        ++hist[2][bytes[i + 2]];
        ++hist[3][bytes[i + 3]];
    }
    for (; i < count; ++i)
        ++hist[0][bytes[i]];
    // Pearson's chi-square against the uniform distribution, in integers:
    // 256 sum(c^2) / n - n. Uniform bytes give about 255 (deviation 23); the
    // bound lets through at most about 0.05 bits a byte that Huffman codes
    // could save.
    uint64_t squares = 0;
    for (int b = 0; b < 256; ++b) {
        uint64_t frequency = uint64_t{hist[0][b]} + hist[1][b] + hist[2][b] + hist[3][b];
        squares += frequency * frequency;
    }
    uint64_t bound = 255 + 115 + count / 16;
    if (256 * squares > uint64_t{count} * (count + bound))
        return false;
    // Repeated 4-byte sequences, looked for at anchors chosen by content (a
    // byte below 4, about one in 64 of near-uniform bytes), so that both
    // copies of a repeat have their anchors at the same places in them. An
    // empty slot points at the chunk's first word, a real earlier sequence.
    uint32_t last[4096] = {};
    size_t anchors = 0, repeats = 0;
    constexpr uint64_t kOnes = 0x0101010101010101ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
    for (i = 0; i + 12 <= count; i += 8) {
        uint64_t eightBytes;
        std::memcpy(&eightBytes, bytes + i, 8);
        uint64_t masked = eightBytes & (0xFC * kOnes);
        uint64_t low = ~(((masked & kLow7) + kLow7) | masked) & (0x80 * kOnes);  // bytes below 4
        while (low != 0) {
            size_t at = i + static_cast<size_t>(__builtin_ctzll(low) >> 3);
            low &= low - 1;
            uint32_t word, previous;
            std::memcpy(&word, bytes + at, 4);
            uint32_t slot = (word * 2654435761u) >> 20;
            std::memcpy(&previous, bytes + last[slot], 4);
            repeats += previous == word;
            last[slot] = static_cast<uint32_t>(at);
            ++anchors;
        }
    }
    return repeats * 32 <= anchors;
}

// Runs deflate over count bytes with the given flush, growing out as needed.
bool deflateInto(z_stream &zs, Buf &out, const unsigned char *bytes, size_t count, int flush)
{
    zs.next_in = const_cast<unsigned char *>(bytes);
    zs.avail_in = static_cast<uInt>(count);
    for (;;) {
        if (!out.room(count + count / 8 + 256))
            return false;
        zs.next_out = out.data + out.len;
        zs.avail_out = static_cast<uInt>(out.cap - out.len);
        int rc = deflate(&zs, flush);
        out.len = static_cast<size_t>(zs.next_out - out.data);
        if (rc == Z_STREAM_ERROR)
            return false;
        if (flush == Z_FINISH ? rc == Z_STREAM_END : zs.avail_in == 0 && zs.avail_out != 0)
            return true;
        count = zs.avail_in;
    }
}

}  // namespace

// Stored blocks of count bytes; the last one ends the stream when final.
bool storeInto(Buf &out, const unsigned char *bytes, size_t count, bool final)
{
    if (!out.room(count + 5 * (count / kStoredMax + 1)))
        return false;
    do {
        size_t piece = count < kStoredMax ? count : kStoredMax;
        unsigned char *block = out.data + out.len;
        block[0] =
            final && piece == count ? 1 : 0;  // BFINAL, type 00, then up to the byte boundary
        block[1] = static_cast<unsigned char>(piece);
        block[2] = static_cast<unsigned char>(piece >> 8);
        block[3] = static_cast<unsigned char>(~piece);
        block[4] = static_cast<unsigned char>(~piece >> 8);
        std::memcpy(block + 5, bytes, piece);
        out.len += 5 + piece;
        bytes += piece;
        count -= piece;
    } while (count > 0);
    return true;
}

bool compressSegments(const std::vector<Segment> &segs, bool last, z_stream &zs, Buf &out,
                      uLong &adler)
{
    out.len = 0;
    adler = adler32_z(0, nullptr, 0);
    bool deflating = false;
    for (size_t s = 0; s < segs.size(); ++s) {
        const Segment &seg = segs[s];
        adler = adler32_z(adler, seg.bytes, seg.size);
        for (size_t off = 0; off < seg.size;) {
            size_t count = seg.block && seg.size - off > kChunk ? kChunk : seg.size - off;
            const unsigned char *bytes = seg.bytes + off;
            off += count;
            bool final = last && s + 1 == segs.size() && off == seg.size;
            if (seg.block && count >= kJudgeMin && looksRandom(bytes, count)) {
                if (deflating && !deflateInto(zs, out, nullptr, 0, Z_SYNC_FLUSH))
                    return false;
                deflating = false;
                if (!storeInto(out, bytes, count, final))
                    return false;
                continue;
            }
            if (!deflating && deflateReset(&zs) != Z_OK)
                return false;
            deflating = true;
            if (!deflateInto(zs, out, bytes, count, final ? Z_FINISH : Z_NO_FLUSH))
                return false;
        }
    }
    return !deflating || last || deflateInto(zs, out, nullptr, 0, Z_SYNC_FLUSH);
}

bool initStream(z_stream &zs)
{
    std::memset(&zs, 0, sizeof zs);
    return deflateInit2(&zs, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

void adlerTrailer(uLong adler, unsigned char trailer[4])
{
    trailer[0] = static_cast<unsigned char>(adler >> 24);
    trailer[1] = static_cast<unsigned char>(adler >> 16);
    trailer[2] = static_cast<unsigned char>(adler >> 8);
    trailer[3] = static_cast<unsigned char>(adler);
}

}  // namespace mat::level5::wr
