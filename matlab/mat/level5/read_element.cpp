// One top-level element: framing, the optional inflate, the head, the array.
#include "read_element.h"

#include <cstring>
#include <optional>

#include "format.h"
#include "read_decode.h"
#include "read_inflate.h"

namespace mat::level5::rd {

namespace {
// No zlib stream inflates to more than 1032 times its length (a run of
// 258-byte matches coded in 2 bits each); a claim beyond that is false.
constexpr uint64_t kMaxInflateRatio = 1032;
}  // namespace

bool frameAt(const File &r, uint64_t off, Frame &f)
{
    unsigned char raw[8];
    if (off > r.size || r.size - off < 8 || !preadAll(r.fd, raw, 8, off))
        return false;
    uint32_t type = load32(raw, r.swap), count = load32(raw + 4, r.swap);
    if (type != level5::miMATRIX && type != level5::miCOMPRESSED)
        return false;
    if (count > r.size - off - 8)
        return false;
    f.begin = off + 8;
    f.end = f.begin + count;
    f.compressed = type == level5::miCOMPRESSED;
    // compressed elements are not padded; the others are, to 8 bytes
    uint64_t padded = f.compressed ? f.end : f.begin + (uint64_t(count) + 7) / 8 * 8;
    f.next = padded < r.size ? padded : r.size;
    return true;
}

Got readElement(const File &r, const Frame &f, Want want, char *name, mxArray **array)
{
    *array = nullptr;
    name[0] = '\0';
    std::optional<FileSource> file;
    std::optional<InflateSource> zs;
    Source *src;
    uint64_t count;
    if (f.compressed) {
        zs.emplace(r.fd, f.begin, f.end);
        unsigned char tag[8];
        if (!zs->ok() || !zs->read(tag, 8) || load32(tag, r.swap) != level5::miMATRIX)
            return Got::Failed;
        count = load32(tag + 4, r.swap);
        if (count > (f.end - f.begin) * kMaxInflateRatio)
            return Got::Failed;
        src = &*zs;
    } else {
        file.emplace(r.fd, f.begin, f.end);
        count = f.end - f.begin;
        src = &*file;
    }
    if (count == 0)
        return Got::Unnamed;  // an empty element has no name either
    Span s{src, count, r.swap};
    Head h;
    if (!readHead(s, h))
        return Got::Failed;
    if (h.name[0] == '\0')
        return Got::Unnamed;
    std::memcpy(name, h.name, kNameBuffer);
    if (want == Want::Name)
        return Got::Variable;
    mxArray *a = readBody(s, h, want == Want::Header, 0);
    if (a == nullptr)
        return Got::Failed;
    if (want == Want::Whole && f.compressed) {
        // the element must be all there is in the stream (bar its padding)
        size_t slack = (8 - (8 + count) % 8) % 8;
        if (!s.pass(s.left) || zs->hasMoreThan(slack)) {
            mxDestroyArray(a);
            return Got::Failed;
        }
    }
    *array = a;
    return Got::Variable;
}

}  // namespace mat::level5::rd
