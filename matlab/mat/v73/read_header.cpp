// The header-only read of a plain dataset from its object header's bytes
// (see read_header.h). Every field is read through a bounded cursor; every
// check HDF5 makes on the messages a header-only read uses is made here too,
// or the header is left to HDF5.
#include "v73/read_header.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "arrays/shapes.h"
#include "io/source.h"
#include "v73/h5.h"
#include "v73/read_attrs.h"
#include "v73/read_containers.h"
#include "v73/read_driver.h"
#include "v73/read_numeric.h"

namespace mat::v73::rd {

namespace {

constexpr uint64_t kUndefined = ~uint64_t(0);  // HDF5's undefined address
constexpr size_t kFirstRead = 512;             // HDF5's own first read of a header
constexpr size_t kMaxChunks = 64;
constexpr size_t kMaxMessages = 1024;
constexpr uint64_t kMaxHeaderBytes = 1 << 20;
constexpr size_t kWindowBytes = 64 * 1024;
constexpr uint64_t kWindowAlign = 4096;
constexpr size_t kMaxClassBytes = 4096;  // as read_attrs.cpp
constexpr unsigned kMaxRank = 32;        // H5S_MAX_RANK
constexpr size_t kMaxAttributes = 16;    // MATLAB gives a variable at most four

// message types
enum : unsigned {
    kNil = 0x00,
    kDataspace = 0x01,
    kLinkInfo = 0x02,
    kDatatype = 0x03,
    kFillOld = 0x04,
    kFill = 0x05,
    kLink = 0x06,
    kExternal = 0x07,
    kLayout = 0x08,
    kGroupInfo = 0x0A,
    kFilters = 0x0B,
    kAttribute = 0x0C,
    kComment = 0x0D,
    kOldTime = 0x0E,
    kContinuation = 0x10,
    kSymbolTable = 0x11,
    kTime = 0x12,
    kAttributeInfo = 0x15,
    kRefCount = 0x16,
};

// message flags
constexpr unsigned kConstant = 0x01, kDontShare = 0x04, kShareable = 0x40;

// A bounded little-endian cursor over bytes [p, end): a read past the end
// reads zeros and clears ok.
struct Cursor {
    const unsigned char *p;
    const unsigned char *end;
    bool ok = true;

    size_t left() const { return static_cast<size_t>(end - p); }
    bool take(size_t n)
    {
        if (!ok || n > left()) {
            ok = false;
            p = end;
            return false;
        }
        p += n;
        return true;
    }
    uint64_t number(size_t n)
    {
        const unsigned char *at = p;
        if (!take(n))
            return 0;
        uint64_t v = 0;
        for (size_t i = n; i-- > 0;)
            v = v << 8 | at[i];
        return v;
    }
    unsigned u8() { return static_cast<unsigned>(number(1)); }
    unsigned u16() { return static_cast<unsigned>(number(2)); }
    uint32_t u32() { return static_cast<uint32_t>(number(4)); }
    uint64_t u64() { return number(8); }
    // the next n bytes as a cursor of their own
    Cursor slice(size_t n)
    {
        const unsigned char *at = p;
        if (!take(n))
            return {end, end, false};
        return {at, at + n};
    }
};

// HDF5's metadata checksum: Bob Jenkins' lookup3 hash of the bytes, initial
// value 0, bytes taken one by one.
uint32_t rotate(uint32_t x, int k)
{
    return (x << k) | (x >> (32 - k));
}

uint32_t checksum(const unsigned char *k, size_t length)
{
    uint32_t a, b, c;
    a = b = c = 0xdeadbeefu + static_cast<uint32_t>(length);
    auto word = [&](size_t i) {
        return uint32_t(k[i]) | uint32_t(k[i + 1]) << 8 | uint32_t(k[i + 2]) << 16 |
               uint32_t(k[i + 3]) << 24;
    };
    while (length > 12) {
        a += word(0);
        b += word(4);
        c += word(8);
        a -= c, a ^= rotate(c, 4), c += b;
        b -= a, b ^= rotate(a, 6), a += c;
        c -= b, c ^= rotate(b, 8), b += a;
        a -= c, a ^= rotate(c, 16), c += b;
        b -= a, b ^= rotate(a, 19), a += c;
        c -= b, c ^= rotate(b, 4), b += a;
        length -= 12;
        k += 12;
    }
    if (length == 0)
        return c;
    uint32_t tail[3] = {0, 0, 0};
    for (size_t i = 0; i < length; ++i)
        tail[i / 4] += uint32_t(k[i]) << (8 * (i % 4));
    a += tail[0];
    b += tail[1];
    c += tail[2];
    c ^= b, c -= rotate(b, 14);
    a ^= c, a -= rotate(c, 11);
    b ^= a, b -= rotate(a, 25);
    c ^= b, c -= rotate(b, 16);
    a ^= c, a -= rotate(c, 4);
    b ^= a, b -= rotate(a, 14);
    c ^= b, c -= rotate(b, 24);
    return c;
}

using Message = HeaderSource::Message;
using Chunk = HeaderSource::Chunk;

// The object header's form; its chunks and messages, as HDF5 loads them,
// are the source's (reused from header to header).
struct Header {
    explicit Header(HeaderSource &src) : chunks(src.chunks), pending(src.pending),
                                         messages(src.messages)
    {
        chunks.clear();
        pending.clear();
        messages.clear();
    }
    int version = 0;
    bool orderTracked = false;  // v2: each message carries a creation index
    unsigned v1Count = 0;       // v1: the messages the prefix counts
    std::vector<Chunk> &chunks;
    std::vector<Chunk> &pending;
    std::vector<Message> &messages;
};

bool inFile(const HeaderSource &src, uint64_t addr, uint64_t size)
{
    return addr <= src.eoa && size <= src.eoa - addr && src.base + src.eoa <= src.fileSize;
}

// Copies size bytes at the absolute offset from to dst: through the window
// when they fit in one, else straight from the file.
bool copyBytes(HeaderSource &src, uint64_t from, size_t size, unsigned char *dst)
{
    uint64_t start = src.windowStart;
    if (from < start || from + size > start + src.window.size()) {
        if (size > kWindowBytes / 2)
            return preadAll(src.fd, dst, size, from);
        start = from / kWindowAlign * kWindowAlign;
        size_t length = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, src.fileSize - start));
        src.window.resize(length);
        if (from + size > start + length || !preadAll(src.fd, src.window.data(), length, start)) {
            src.window.clear();
            return false;
        }
        src.windowStart = start;
    }
    std::memcpy(dst, src.window.data() + (from - start), size);
    return true;
}

// Reads size bytes at the relative address addr to the end of src.bytes.
bool readBytes(HeaderSource &src, uint64_t addr, uint64_t size)
{
    if (!inFile(src, addr, size) || src.bytes.size() + size > kMaxHeaderBytes)
        return false;
    size_t at = src.bytes.size();
    src.bytes.resize(at + static_cast<size_t>(size));
    return size == 0 ||
           copyBytes(src, src.base + addr, static_cast<size_t>(size), src.bytes.data() + at);
}

// A new chunk: within the file, overlapping none read before (so that
// continuations never loop), within the bounds.
bool addChunk(Header &h, uint64_t addr, uint64_t size)
{
    if (h.chunks.size() >= kMaxChunks || addr == kUndefined)
        return false;
    for (const Chunk &c : h.chunks)
        if (addr < c.addr + c.size && c.addr < addr + size)
            return false;
    for (const Chunk &c : h.pending)
        if (addr < c.addr + c.size && c.addr < addr + size)
            return false;
    h.pending.push_back({addr, size});
    return true;
}

size_t messageHeaderSize(const Header &h)
{
    return h.version == 1 ? 8 : h.orderTracked ? 6 : 4;
}

// The messages of one chunk, bytes [at, at + size) of src.bytes, whose first
// skip bytes are the header's prefix (the first chunk) or a signature.
bool parseChunk(HeaderSource &src, Header &h, size_t at, size_t size, size_t skip)
{
    const unsigned char *image = src.bytes.data() + at;
    size_t checkBytes = h.version == 2 ? 4 : 0;
    if (size < skip + checkBytes)
        return false;
    if (h.version == 2) {
        uint32_t stored = Cursor{image + size - 4, image + size}.u32();
        if (checksum(image, size - 4) != stored)
            return false;
    }
    size_t pos = skip;
    size_t eom = size - checkBytes;
    size_t headerSize = messageHeaderSize(h);
    unsigned nulls = 0;
    while (pos < eom) {
        if (eom - pos < headerSize)
            return false;
        Cursor c{image + pos, image + eom};
        unsigned type = h.version == 1 ? c.u16() : c.u8();
        size_t bytes = c.u16();
        unsigned flags = c.u8();
        c.take(h.version == 1 ? 3 : h.orderTracked ? 2 : 0);
        pos += headerSize;
        if (!c.ok || (h.version == 1 && bytes % 8 != 0) || bytes > eom - pos)
            return false;
        // only the flags a plain dataset's messages carry
        if ((flags & ~(kConstant | kDontShare | kShareable)) != 0)
            return false;
        if ((flags & kShareable) != 0 && type != kDatatype && type != kDataspace &&
            type != kFill && type != kAttribute && type != kFilters)
            return false;
        if (type == kNil)
            ++nulls;
        if (h.messages.size() >= kMaxMessages)
            return false;
        h.messages.push_back({type, flags, at + pos, bytes});
        if (type == kContinuation) {
            Cursor m{image + pos, image + pos + bytes};
            uint64_t addr = m.u64();
            uint64_t length = m.u64();
            if (!m.ok || length < headerSize + (h.version == 2 ? 8 : 0) ||
                !addChunk(h, addr, length))
                return false;
        } else if (type == kRefCount) {
            Cursor m{image + pos, image + pos + bytes};
            unsigned version = m.u8();
            m.u32();  // the count of links
            if (h.version == 1 || version != 0 || !m.ok)
                return false;
        }
        pos += bytes;
        size_t rest = eom - pos;
        if (rest > 0 && rest < headerSize) {
            // a gap: not in version 1, nor after a null message in the chunk
            if (h.version == 1 || nulls != 0)
                return false;
            pos = eom;
        }
    }
    return true;
}

// Reads the object header at addr and all its continuation chunks.
bool loadHeader(HeaderSource &src, uint64_t addr, Header &h)
{
    src.bytes.clear();
    if (addr == kUndefined || addr >= src.eoa)
        return false;
    uint64_t first = std::min<uint64_t>(kFirstRead, src.eoa - addr);
    if (!readBytes(src, addr, first))
        return false;
    Cursor c{src.bytes.data(), src.bytes.data() + src.bytes.size()};
    uint64_t chunk0 = 0;
    size_t prefix = 0;
    if (c.left() >= 4 && std::memcmp(c.p, "OHDR", 4) == 0) {
        c.take(4);
        h.version = static_cast<int>(c.u8());
        unsigned flags = c.u8();
        if (h.version != 2 || (flags & ~0x3Fu) != 0)
            return false;
        h.orderTracked = (flags & 0x04) != 0;
        if ((flags & 0x20) != 0)
            c.take(16);  // times
        if ((flags & 0x10) != 0) {
            unsigned maxCompact = c.u16();
            unsigned minDense = c.u16();
            if (maxCompact < minDense)
                return false;
        }
        chunk0 = c.number(size_t(1) << (flags & 3));
        if (!c.ok || (chunk0 > 0 && chunk0 < messageHeaderSize(h)))
            return false;
        prefix = static_cast<size_t>(c.p - src.bytes.data());
        if (chunk0 > kMaxHeaderBytes)
            return false;
        chunk0 += prefix + 4;  // with the prefix and the checksum
    } else {
        h.version = static_cast<int>(c.u8());
        c.take(1);
        h.v1Count = c.u16();
        c.u32();  // links
        chunk0 = c.u32();
        c.take(4);
        if (!c.ok || h.version != 1 || (h.v1Count > 0 && chunk0 < 8) ||
            (h.v1Count == 0 && chunk0 > 0) || chunk0 > kMaxHeaderBytes)
            return false;
        prefix = 16;
        chunk0 += prefix;
    }
    if (chunk0 > first) {
        src.bytes.clear();
        if (!readBytes(src, addr, chunk0))
            return false;
    } else {
        src.bytes.resize(static_cast<size_t>(chunk0));
    }
    h.chunks.push_back({addr, chunk0});
    if (!parseChunk(src, h, 0, static_cast<size_t>(chunk0), prefix))
        return false;
    if (h.version == 1 && h.messages.size() > h.v1Count)
        return false;
    // continuation chunks, in the order their messages were met
    for (size_t next = 0; next < h.pending.size(); ++next) {
        Chunk chunk = h.pending[next];
        size_t at = src.bytes.size();
        if (!readBytes(src, chunk.addr, chunk.size))
            return false;
        h.chunks.push_back(chunk);
        if (h.version == 2 && std::memcmp(src.bytes.data() + at, "OCHK", 4) != 0)
            return false;
        if (!parseChunk(src, h, at, static_cast<size_t>(chunk.size), h.version == 2 ? 4 : 0))
            return false;
    }
    return h.version != 1 || h.messages.size() == h.v1Count;
}

// A datatype as far as the header-only read asks about it.
enum class Kind { integer, real, string, reference, complex };

struct Type {
    Kind kind = Kind::integer;
    unsigned version = 0;
    uint64_t size = 0;
    bool sign = false;       // integer
    bool bigEndian = false;  // integer
    unsigned pad = 0;        // string: 0 zero-terminated, 1 zero-padded, 2 space-padded
};

bool isNumber(const Type &t)
{
    return t.kind == Kind::integer || t.kind == Kind::real;
}

// An integer of whole bytes without padding bits.
bool decodeInteger(Cursor &c, Type &t, unsigned flags)
{
    if ((flags & ~0x0Fu) != 0 || (flags & 0x06) != 0)
        return false;
    unsigned offset = c.u16();
    unsigned precision = c.u16();
    t.kind = Kind::integer;
    t.bigEndian = (flags & 1) != 0;
    t.sign = (flags & 8) != 0;
    return c.ok && offset == 0 && precision == t.size * 8 &&
           (t.size == 1 || t.size == 2 || t.size == 4 || t.size == 8);
}

// IEEE single or double, either byte order.
bool decodeReal(Cursor &c, Type &t, unsigned flags)
{
    unsigned offset = c.u16();
    unsigned precision = c.u16();
    unsigned exponentAt = c.u8(), exponentBits = c.u8();
    unsigned mantissaAt = c.u8(), mantissaBits = c.u8();
    uint32_t bias = c.u32();
    t.kind = Kind::real;
    unsigned order = flags & 1;
    // byte order, no padding, implied leading bit, the sign at the top
    unsigned expected = order | 0x20 | ((static_cast<unsigned>(t.size) * 8 - 1) << 8);
    if (!c.ok || flags != expected || offset != 0 || mantissaAt != 0)
        return false;
    if (t.size == 4)
        return precision == 32 && exponentAt == 23 && exponentBits == 8 && mantissaBits == 23 &&
               bias == 127;
    return t.size == 8 && precision == 64 && exponentAt == 52 && exponentBits == 11 &&
           mantissaBits == 52 && bias == 1023;
}

// The encoded width of a compound member's offset (version 3).
size_t offsetBytes(uint64_t size)
{
    size_t bits = 0;
    while (size >>= 1)
        ++bits;
    return bits / 8 + 1;
}

bool decodeType(Cursor &c, Type &t, int depth);

// Two numbers: MATLAB's complex values.
bool decodeCompound(Cursor &c, Type &t, unsigned flags, int depth)
{
    if (depth > 0 || (flags & 0xFFFF) != 2 || (flags >> 16) != 0)
        return false;
    t.kind = Kind::complex;
    std::string_view names[2];
    uint64_t begin[2], end[2];
    for (int m = 0; m < 2; ++m) {
        size_t n = strnlen(reinterpret_cast<const char *>(c.p), c.left());
        if (n == c.left())
            return false;
        names[m] = std::string_view(reinterpret_cast<const char *>(c.p), n);
        if (m == 1 && names[1] == names[0])
            return false;
        if (!c.take(t.version >= 3 ? n + 1 : (n + 8) / 8 * 8))
            return false;
        uint64_t offset = t.version >= 3 ? c.number(offsetBytes(t.size)) : c.u32();
        if (t.version == 1) {
            unsigned dims = c.u8();
            c.take(3 + 4 + 4 + 16);
            if (dims != 0)
                return false;
        }
        Type member;
        if (!c.ok || !decodeType(c, member, depth + 1) || !isNumber(member) ||
            member.version > t.version || offset + member.size > t.size)
            return false;
        begin[m] = offset;
        end[m] = offset + member.size;
    }
    return end[0] <= begin[1] || end[1] <= begin[0];
}

// A datatype of a kind the read takes; false for any other.
bool decodeType(Cursor &c, Type &t, int depth)
{
    uint32_t head = c.u32();
    t.size = c.u32();
    unsigned cls = head & 0x0F;
    t.version = (head >> 4) & 0x0F;
    unsigned flags = head >> 8;
    if (!c.ok || t.version < 1 || t.version > 3 || t.size == 0)
        return false;
    switch (cls) {
    case 0: return decodeInteger(c, t, flags);
    case 1: return decodeReal(c, t, flags);
    case 3:
        t.kind = Kind::string;
        t.pad = flags & 0x0F;
        // zero-terminated, zero- or space-padded; ASCII or UTF-8
        return t.pad <= 2 && (flags >> 4) <= 1;
    case 6: return decodeCompound(c, t, flags, depth);
    case 7:
        // an object reference (version 1)
        t.kind = Kind::reference;
        return flags == 0 && t.size == 8 && depth == 0;
    default: return false;
    }
}

// A dataspace: its sizes (HDF5's order) and whether it is null.
struct Space {
    unsigned rank = 0;
    bool null = false;
    hsize_t sizes[kMaxRank];  // the first rank of them
    uint64_t points = 1;  // the product of the sizes (0 for null), no overflow
};

bool decodeSpace(Cursor &c, Space &s)
{
    unsigned version = c.u8();
    s.rank = c.u8();
    unsigned flags = c.u8();
    if (!c.ok || (version != 1 && version != 2) || s.rank > kMaxRank || (flags & ~1u) != 0)
        return false;
    if (version == 2) {
        unsigned type = c.u8();  // 0 scalar, 1 simple, 2 null
        if (type > 2 || (type != 1 && s.rank > 0))
            return false;
        s.null = type == 2;
    } else {
        c.take(5);
    }
    for (unsigned i = 0; i < s.rank; ++i)
        s.sizes[i] = c.u64();
    if ((flags & 1) != 0)
        for (unsigned i = 0; i < s.rank; ++i)
            if (s.sizes[i] > c.u64())
                return false;
    if (!c.ok)
        return false;
    s.points = s.null ? 0 : 1;
    for (unsigned i = 0; i < s.rank; ++i) {
        if (s.sizes[i] != 0 && s.points > UINT64_MAX / s.sizes[i])
            return false;
        s.points *= s.sizes[i];
    }
    return true;
}

// An attribute whose value is in its message.
struct Attribute {
    std::string_view name;
    Type type;
    Space space;
    const unsigned char *value = nullptr;
    uint64_t valueBytes = 0;
};

uint64_t align8(uint64_t n)
{
    return (n + 7) / 8 * 8;
}

bool decodeAttribute(Cursor c, Attribute &a)
{
    unsigned version = c.u8();
    unsigned flags = c.u8();  // version 1: reserved
    if (!c.ok || version < 1 || version > 3 || (version >= 2 && flags != 0))
        return false;
    size_t nameBytes = c.u16();
    size_t typeBytes = c.u16();
    size_t spaceBytes = c.u16();
    if (version == 3 && c.u8() > 1)  // the name's character set
        return false;
    if (!c.ok || nameBytes == 0 || c.left() < nameBytes)
        return false;
    a.name = std::string_view(reinterpret_cast<const char *>(c.p), nameBytes - 1);
    if (a.name.find('\0') != std::string_view::npos)
        return false;
    c.take(version == 1 ? align8(nameBytes) : nameBytes);
    Cursor type = c.slice(typeBytes);
    c.take(version == 1 ? align8(typeBytes) - typeBytes : 0);
    Cursor space = c.slice(spaceBytes);
    c.take(version == 1 ? align8(spaceBytes) - spaceBytes : 0);
    if (!c.ok || !decodeType(type, a.type, 0) || !decodeSpace(space, a.space))
        return false;
    if (a.space.points != 0 && a.type.size > UINT64_MAX / a.space.points)
        return false;
    a.valueBytes = a.space.points * a.type.size;
    a.value = c.p;
    return a.valueBytes <= c.left();
}

// What the header says of the dataset.
struct Dataset {
    Type type;
    Space space;
    Attrs attrs;
};

// A filter pipeline as HDF5 decodes it (its filters are applied only when
// values are read).
bool decodeFilters(Cursor c)
{
    unsigned version = c.u8();
    unsigned count = c.u8();
    if (!c.ok || (version != 1 && version != 2) || count > 32)
        return false;
    if (version == 1)
        c.take(6);
    for (unsigned i = 0; i < count; ++i) {
        unsigned id = c.u16();
        size_t nameBytes = version == 1 || id >= 256 ? c.u16() : 0;
        c.u16();  // flags
        size_t values = c.u16();
        if (!c.ok || (version == 1 && nameBytes % 8 != 0))
            return false;
        if (nameBytes > 0) {
            // a zero-terminated name within the message, then its bytes
            if (strnlen(reinterpret_cast<const char *>(c.p), c.left()) == c.left() ||
                !c.take(nameBytes))
                return false;
        }
        if (!c.take(values * 4 + (version == 1 && values % 2 != 0 ? 4 : 0)))
            return false;
    }
    return c.ok;
}

// The storage: compact or contiguous holding exactly the dataspace's bytes,
// or chunks (a version 1 B-tree's) of the dataspace's rank, none empty.
// filtered: the header has a filter pipeline (chunks only).
bool decodeLayout(Cursor c, const HeaderSource &src, const Space &space, uint64_t typeBytes,
                  bool filtered)
{
    uint64_t dataBytes = space.points * typeBytes;  // (checked by the caller)
    unsigned version = c.u8();
    unsigned cls = c.u8();
    if (!c.ok || (version != 3 && version != 4))
        return false;
    if (cls == 2 && version == 3) {
        unsigned dims = c.u8();
        c.u64();  // the B-tree, read only with the values
        if (!c.ok || dims < 2 || dims != space.rank + 1)
            return false;
        uint64_t chunkBytes = 1;
        for (unsigned i = 0; i < dims; ++i) {
            uint64_t size = c.u32();
            if (size == 0)
                return false;
            chunkBytes *= size;  // (both below 2^32: no overflow)
            if (chunkBytes > 0xFFFFFFFFu || (i == dims - 1 && size != typeBytes))
                return false;
        }
        return c.ok;
    }
    if (filtered)
        return false;
    if (cls == 0) {
        uint64_t size = c.u16();
        return c.ok && c.left() >= size && size == dataBytes;
    }
    if (cls != 1)
        return false;
    uint64_t addr = c.u64();
    uint64_t size = c.u64();
    if (!c.ok || size != dataBytes)
        return false;
    // (HDF5 refuses a defined address of no bytes, or bytes past its end)
    return addr == kUndefined || (dataBytes > 0 && addr < src.eoa && dataBytes <= src.eoa - addr);
}

bool decodeFill(Cursor c, uint64_t typeBytes)
{
    unsigned version = c.u8();
    if (version == 1 || version == 2) {
        unsigned alloc = c.u8(), write = c.u8(), defined = c.u8();
        if (!c.ok || alloc < 1 || alloc > 3 || write > 2 || defined > 1)
            return false;
        if (defined == 0)
            return true;
        uint64_t size = c.u32();
        return c.ok && (size == 0 || (size == typeBytes && c.left() >= size));
    }
    if (version != 3)
        return false;
    unsigned flags = c.u8();
    // the allocation time (early, late, incremental), the fill time, then
    // "undefined" or "a value follows"
    if (!c.ok || (flags & ~0x3Fu) != 0 || (flags & 0x30) == 0x30 || (flags & 3) == 0 ||
        ((flags >> 2) & 3) > 2)
        return false;
    if ((flags & 0x20) == 0)
        return true;
    uint64_t size = c.u32();
    return c.ok && size == typeBytes && c.left() >= size;
}

// MATLAB_* integer scalars as read_attrs.cpp reads them (into an int64).
bool integerValue(const Attribute &a, int64_t &out)
{
    if (a.type.kind != Kind::integer || a.valueBytes != a.type.size)
        return false;
    uint64_t v = 0;
    size_t n = static_cast<size_t>(a.type.size);
    for (size_t i = 0; i < n; ++i)
        v = v << 8 | a.value[a.type.bigEndian ? i : n - 1 - i];
    if (a.type.sign && n < 8 && (v >> (8 * n - 1)) != 0)
        v |= ~uint64_t(0) << (8 * n);  // sign-extended
    if (!a.type.sign && n == 8 && v > uint64_t(INT64_MAX))
        return false;  // HDF5 would clip it
    out = static_cast<int64_t>(v);
    return true;
}

bool classValue(const Attribute &a, std::string &out)
{
    size_t n = static_cast<size_t>(a.type.size);
    if (a.type.kind != Kind::string || n > kMaxClassBytes || a.valueBytes != n)
        return false;
    const char *s = reinterpret_cast<const char *>(a.value);
    out.assign(s, strnlen(s, n));
    if (!out.empty() && out.back() == ' ' && a.type.pad == 2)
        out.erase(out.find_last_not_of(' ') + 1);
    return true;
}

// The MATLAB_* attributes, as readAttrs reads them: each by its (first)
// attribute message; false for any value it does not take.
bool readAttributes(const Attribute *list, size_t count, Attrs &attrs)
{
    for (size_t i = 0; i < count; ++i)
        for (size_t j = 0; j < i; ++j)
            if (list[i].name == list[j].name)
                return false;
    for (size_t i = 0; i < count; ++i) {
        const Attribute &a = list[i];
        int64_t v = 0;
        if (a.name == "MATLAB_class") {
            if (!classValue(a, attrs.cls))
                return false;
            attrs.hasClass = true;
        } else if (a.name == "MATLAB_fields") {
            return false;  // variable-length names: HDF5's
        } else if (isIntegerAttr(a.name) &&
                   (!integerValue(a, v) || !takeIntegerAttr(a.name, v, attrs))) {
            return false;
        }
        // MATLAB_int_decode and any other attribute are not read
    }
    return true;
}

// The messages of a plain dataset, decoded; false for anything else.
bool decodeDataset(const HeaderSource &src, const Header &h, Dataset &d)
{
    const Message *type = nullptr, *space = nullptr, *layout = nullptr, *fill = nullptr;
    const Message *info = nullptr, *filters = nullptr;
    size_t attributes = 0;
    for (const Message &m : h.messages) {
        const Message **one = nullptr;
        switch (m.type) {
        case kNil:
        case kComment:
        case kOldTime:
        case kTime:
        case kContinuation:
        case kRefCount: break;
        case kAttribute: ++attributes; break;
        case kDatatype: one = &type; break;
        case kDataspace: one = &space; break;
        case kLayout: one = &layout; break;
        case kFill: one = &fill; break;
        case kAttributeInfo: one = &info; break;
        case kFilters: one = &filters; break;
        default: return false;  // a group, external files, an old fill value, ...
        }
        if (one != nullptr) {
            if (*one != nullptr)
                return false;
            *one = &m;
        }
    }
    if (type == nullptr || space == nullptr || layout == nullptr)
        return false;
    const unsigned char *bytes = src.bytes.data();
    auto cursor = [bytes](const Message *m) {
        return Cursor{bytes + m->at, bytes + m->at + m->size};
    };
    Cursor tc = cursor(type);
    Cursor sc = cursor(space);
    if (!decodeType(tc, d.type, 0) || !decodeSpace(sc, d.space))
        return false;
    if (d.space.points != 0 && d.type.size > UINT64_MAX / d.space.points)
        return false;
    if (!decodeLayout(cursor(layout), src, d.space, d.type.size, filters != nullptr) ||
        (filters != nullptr && !decodeFilters(cursor(filters))) ||
        (fill != nullptr && !decodeFill(cursor(fill), d.type.size)))
        return false;
    // How many attributes HDF5 counts: in a version 2 header, those its
    // attribute information says (none without it); they must be in the header.
    if (h.version == 2) {
        if (info == nullptr) {
            attributes = 0;
        } else {
            Cursor c = cursor(info);
            unsigned version = c.u8();
            unsigned flags = c.u8();
            if ((flags & 1) != 0)
                c.u16();
            uint64_t heap = c.u64();
            c.u64();
            if ((flags & 2) != 0)
                c.u64();
            if (!c.ok || version != 0 || (flags & ~3u) != 0 || heap != kUndefined)
                return false;
        }
    } else if (info != nullptr) {
        return false;
    }
    if (attributes == 0)
        return true;
    if (attributes > kMaxAttributes)
        return false;
    Attribute list[kMaxAttributes];
    size_t n = 0;
    for (const Message &m : h.messages)
        if (m.type == kAttribute && !decodeAttribute(cursor(&m), list[n++]))
            return false;
    return readAttributes(list, n, d.attrs);
}

// The class a dataset without MATLAB_class has, from its type (classOfType).
const NumClass *typeClass(const Type &t)
{
    if (t.kind == Kind::complex)
        return numericClass("double");
    if (t.kind != Kind::integer && t.kind != Kind::real)
        return nullptr;
    return numberClass(t.kind == Kind::real, static_cast<size_t>(t.size), t.sign);
}

// The header-only array, as decodeDataset makes it through HDF5.
mxArray *headerArray(const Dataset &d)
{
    const Attrs &attrs = d.attrs;
    if (attrs.empty || attrs.objectDecode == 3)
        return nullptr;  // values to read
    std::vector<mwSize> dims;
    uint64_t count;
    if (!extentDims(static_cast<int>(d.space.rank), d.space.sizes, d.space.null, dims, count))
        return nullptr;
    const Type &t = d.type;
    const NumClass *numClass = nullptr;
    if (!attrs.hasClass) {
        if (t.kind == Kind::reference)
            return cellShell(dims, true);
        numClass = typeClass(t);
    } else if (attrs.cls == "char") {
        return t.kind == Kind::integer ? reshaped(mxCreateCharArray(2, kEmptySizes), dims)
                                       : nullptr;
    } else if (attrs.cls == "logical") {
        return isNumber(t) ? reshaped(mxCreateLogicalArray(2, kEmptySizes), dims) : nullptr;
    } else if (attrs.cls == "cell") {
        return t.kind == Kind::reference ? cellShell(dims, true) : nullptr;
    } else if (attrs.cls == "canonical empty") {
        return mxCreateDoubleMatrix(0, 0, mxREAL);
    } else {
        numClass = numericClass(attrs.cls);
    }
    if (numClass == nullptr || (!isNumber(t) && t.kind != Kind::complex))
        return nullptr;
    mxComplexity cx = t.kind == Kind::complex ? mxCOMPLEX : mxREAL;
    return reshaped(mxCreateNumericArray(2, kEmptySizes, numClass->id, cx), dims);
}

}  // namespace

void headerSource(hid_t file, int fd, uint64_t fileSize, HeaderSource &src)
{
    src.usable = false;
    src.fd = fd;
    src.fileSize = fileSize;
    src.window.clear();
    Handle plist(H5Fget_create_plist(file));
    size_t addrBytes = 0, sizeBytes = 0;
    hsize_t userBlock = 0;
    uint64_t end = 0;
    if (!plist.ok() || H5Pget_sizes(plist.get(), &addrBytes, &sizeBytes) < 0 ||
        H5Pget_userblock(plist.get(), &userBlock) < 0 || !readDriverEnd(file, end) ||
        end < userBlock || end > fileSize)
        return;
    src.base = userBlock;
    src.eoa = end - userBlock;
    src.usable = addrBytes == 8 && sizeBytes == 8;
}

mxArray *readOwnHeader(HeaderSource &src, uint64_t addr, Walk &walk)
{
    if (!src.usable)
        return nullptr;
    Header h(src);
    Dataset d;
    if (!loadHeader(src, addr, h) || !decodeDataset(src, h, d))
        return nullptr;
    mxArray *pa = headerArray(d);
    if (pa != nullptr)
        walk.global = d.attrs.global;
    return pa;
}

HeaderPath headerPath()
{
    static const HeaderPath path = [] {
        const char *text = std::getenv("MATSUITE_V73_HEADERS");
        if (text != nullptr && std::strcmp(text, "hdf5") == 0)
            return HeaderPath::hdf5;
        if (text != nullptr && std::strcmp(text, "own") == 0)
            return HeaderPath::own;
        return HeaderPath::both;
    }();
    return path;
}

}  // namespace mat::v73::rd
