// Names and char data.
#include "read_chars.h"

#include <algorithm>
#include <cstring>

#include "format.h"
#include "matlab/common/utf8.h"

namespace mat::level5::rd {

namespace {

constexpr uint32_t kReplacement = common::kReplacementCharacter;

// Length of the well-formed UTF-8 sequence at p (1..4), 0 when there is none.
size_t utf8Sequence(const unsigned char *p, size_t n, uint32_t &cp)
{
    common::Utf8Sequence sequence = common::decodeUtf8(p, n);
    cp = sequence.codePoint;
    return sequence.wellFormed ? sequence.length : 0;
}

void pushUnits(std::vector<uint16_t> &units, uint32_t cp, bool allowPairs)
{
    if (cp >= 0xD800 && cp <= 0xDFFF)
        cp = kReplacement;
    if (cp > 0x10FFFF)
        cp = kReplacement;
    if (cp <= 0xFFFF) {
        units.push_back(static_cast<uint16_t>(cp));
    } else if (allowPairs) {
        cp -= 0x10000;
        units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
        units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        units.push_back(static_cast<uint16_t>(kReplacement));
    }
}

}  // namespace

bool readName(Span &s, char *out)
{
    using namespace mat::level5;
    out[0] = '\0';
    Tag t;
    if (!readTag(s, t))
        return false;
    if (t.type != miINT8 && t.type != miUINT8 && t.type != miUTF8)
        return false;
    // keep a little more than 63 bytes so a cut lands after a whole sequence
    unsigned char raw[kNameBuffer + 4];
    size_t n = std::min<size_t>(t.count, sizeof raw);
    if (!tagRead(s, t, raw, n))
        return false;
    cleanName(raw, n, out);
    return tagEnd(s, t);
}

bool readCharUnits(Span &s, Tag &t, size_t numel, bool row, std::vector<uint16_t> &units)
{
    using namespace mat::level5;
    units.clear();
    switch (t.type) {
    case miINT8:
    case miUINT8:
    case miUTF8: {
        std::vector<unsigned char> bytes(t.count);
        if (!tagRead(s, t, bytes.data(), t.count))
            return false;
        if (t.type == miUTF8) {
            units.reserve(bytes.size());
            for (size_t i = 0; i < bytes.size();) {
                uint32_t cp;
                size_t len = utf8Sequence(bytes.data() + i, bytes.size() - i, cp);
                if (len == 0) {
                    cp = bytes[i];  // not UTF-8: take the byte as Latin-1
                    len = 1;
                }
                pushUnits(units, cp, row);
                i += len;
            }
            if (units.size() == numel || row)
                break;
            units.clear();
        }
        // one byte per character
        if (bytes.size() != numel)
            return false;
        units.assign(bytes.begin(), bytes.end());
        break;
    }
    case miINT16:
    case miUINT16:
    case miUTF16:
        if (t.count % 2 != 0 || t.count / 2 != numel)
            return false;
        units.resize(numel);
        if (!tagRead(s, t, units.data(), t.count))
            return false;
        if (s.swap)
            swapInPlace(units.data(), numel, 2);
        break;
    case miINT32:
    case miUINT32:
    case miUTF32: {
        if (t.count % 4 != 0 || t.count / 4 != numel)
            return false;
        std::vector<uint32_t> cps(numel);
        if (!tagRead(s, t, cps.data(), t.count))
            return false;
        if (s.swap)
            swapInPlace(cps.data(), numel, 4);
        units.reserve(numel);
        for (uint32_t cp : cps)
            pushUnits(units, cp, row);
        break;
    }
    default: return false;
    }
    return tagEnd(s, t);
}

}  // namespace mat::level5::rd
