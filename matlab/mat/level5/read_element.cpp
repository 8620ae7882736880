// One top-level element: framing, the optional inflate, the head, the array.
#include "level5/read_element.h"

#include <cstring>
#include <optional>

#include "level5/format.h"
#include "level5/read_decode.h"
#include "level5/read_inflate.h"

namespace mat::level5::rd {

namespace {
// No zlib stream inflates to more than 1032 times its length (a run of
// 258-byte matches coded in 2 bits each); a claim beyond that is false.
constexpr uint64_t kMaxInflateRatio = 1032;
}  // namespace

bool frameAt(const File &reader, uint64_t off, Frame &frame)
{
    unsigned char raw[8];
    if (off > reader.size || reader.size - off < 8 || !preadAll(reader.fd, raw, 8, off))
        return false;
    uint32_t type = load32(raw, reader.swap), count = load32(raw + 4, reader.swap);
    if (type != level5::miMATRIX && type != level5::miCOMPRESSED)
        return false;
    if (count > reader.size - off - 8)
        return false;
    frame.begin = off + 8;
    frame.end = frame.begin + count;
    frame.compressed = type == level5::miCOMPRESSED;
    // compressed elements are not padded; the others are, to 8 bytes
    uint64_t padded = frame.compressed ? frame.end : frame.begin + (uint64_t(count) + 7) / 8 * 8;
    frame.next = padded < reader.size ? padded : reader.size;
    return true;
}

Got readElement(const File &reader, const Frame &frame, Want want, char *name, mxArray **array,
                bool *global)
{
    *array = nullptr;
    name[0] = '\0';
    std::optional<FileSource> file;
    std::optional<InflateSource> zs;
    Source *src;
    uint64_t count;
    if (frame.compressed) {
        zs.emplace(reader.fd, frame.begin, frame.end);
        unsigned char tag[8];
        if (!zs->ok() || !zs->read(tag, 8) || load32(tag, reader.swap) != level5::miMATRIX)
            return Got::Failed;
        count = load32(tag + 4, reader.swap);
        if (count > (frame.end - frame.begin) * kMaxInflateRatio)
            return Got::Failed;
        src = &*zs;
    } else {
        file.emplace(reader.fd, frame.begin, frame.end);
        count = frame.end - frame.begin;
        src = &*file;
    }
    if (count == 0)
        return Got::Unnamed;  // an empty element has no name either
    Span span{src, count, reader.swap};
    Head head;
    if (!readHead(span, head))
        return Got::Failed;
    if (head.name[0] == '\0')
        return Got::Unnamed;
    std::memcpy(name, head.name, kNameBuffer);
    if (global != nullptr)
        *global = (head.flags & level5::kFlagGlobal) != 0;
    if (want == Want::Name)
        return Got::Variable;
    mxArray *decoded = readBody(span, head, want == Want::Header, 0);
    if (decoded == nullptr)
        return Got::Failed;
    if (want == Want::Whole && frame.compressed) {
        // the element must be all there is in the stream (bar its padding)
        size_t slack = (8 - (8 + count) % 8) % 8;
        if (!span.pass(span.left) || zs->hasMoreThan(slack)) {
            mxDestroyArray(decoded);
            return Got::Failed;
        }
    }
    *array = decoded;
    return Got::Variable;
}

}  // namespace mat::level5::rd
