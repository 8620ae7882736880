// Names and char data.
#include "level5/read_chars.h"

#include <algorithm>
#include <cstring>

#include "level5/format.h"
#include "matlab/textual/utf8.h"

namespace mat::level5::rd {

namespace {

// Turns stored text into forms the host can use: names into a bounded, cleaned buffer, char data
// into UTF-16 units. Both entry points move one Span forward in a fixed order, payload after tag
// and tagEnd last, so a successful return leaves the span past the element. UTF-8 is decoded one
// sequence at a time, and pushUnits turns each code point into one unit, or two where the result's
// length may change.
constexpr uint32_t kReplacement = textual::kReplacementCharacter;

// Length of the well-formed UTF-8 sequence at p (1..4), 0 when there is none.
size_t utf8Sequence(const unsigned char *bytes, size_t count, uint32_t &cp)
{
    textual::Utf8Sequence sequence = textual::decodeUtf8(bytes, count);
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
        // U+1F600 leaves 0xF600 here; its upper bits 0x3D give 0xD83D and its low ten bits 0x200
        // give 0xDE00.
        cp -= 0x10000;
        units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
        units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        // Exactly one unit per code point, because an array that is no row cannot change its
        // length.
        units.push_back(static_cast<uint16_t>(kReplacement));
    }
}

}  // namespace

bool readName(Span &span, char *out)
{
    using namespace mat::level5;
    // Set before the first read, so a failure on the tag or its type leaves an empty name and not
    // stale characters.
    out[0] = '\0';
    Tag tag;
    if (!readTag(span, tag))
        return false;
    if (tag.type != miINT8 && tag.type != miUINT8 && tag.type != miUTF8)
        return false;
    // keep a little more than 63 bytes so a cut lands after a whole sequence
    unsigned char raw[kNameBuffer + 4];
    size_t kept = std::min<size_t>(tag.count, sizeof raw);
    if (!tagRead(span, tag, raw, kept))
        return false;
    cleanName(raw, kept, out);
    return tagEnd(span, tag);
}

bool readCharUnits(Span &span, Tag &tag, size_t numel, bool row, std::vector<uint16_t> &units)
{
    using namespace mat::level5;
    units.clear();
    switch (tag.type) {
    case miINT8:
    case miUINT8:
    case miUTF8: {
        std::vector<unsigned char> bytes(tag.count);
        if (!tagRead(span, tag, bytes.data(), tag.count))
            return false;
        if (tag.type == miUTF8) {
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
            // Only a row may differ from numel. A 2-by-2 array stored as C3 A9 C3 A9 decodes to
            // two units, not four, so its bytes are then taken one per character.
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
        // Dividing the byte count, rather than doubling numel, keeps a huge numel from overflowing
        // the comparison.
        if (tag.count % 2 != 0 || tag.count / 2 != numel)
            return false;
        units.resize(numel);
        if (!tagRead(span, tag, units.data(), tag.count))
            return false;
        if (span.swap)
            swapInPlace(units.data(), numel, 2);
        break;
    case miINT32:
    case miUINT32:
    case miUTF32: {
        if (tag.count % 4 != 0 || tag.count / 4 != numel)
            return false;
        std::vector<uint32_t> cps(numel);
        if (!tagRead(span, tag, cps.data(), tag.count))
            return false;
        if (span.swap)
            swapInPlace(cps.data(), numel, 4);
        units.reserve(numel);
        for (uint32_t cp : cps)
            pushUnits(units, cp, row);
        break;
    }
    default: return false;
    }
    return tagEnd(span, tag);
}

}  // namespace mat::level5::rd
