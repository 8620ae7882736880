// Names between a file's bytes (UTF-8) and the C API's texts.
#include "arrays/names.h"

#include <cstdint>
#include <cstring>

#include <platform/text.h>

#include "matlab/textual/utf8.h"

namespace mat {

// Decodes one character at a time and encodes it again for the C API, so the length limit applies
// to the encoded bytes, not to those of the file.
void cleanName(const unsigned char *bytes, size_t count, char *out)
{
    const unsigned char *nul = static_cast<const unsigned char *>(std::memchr(bytes, 0, count));
    if (nul != nullptr)
        count = static_cast<size_t>(nul - bytes);
    size_t used = 0, at = 0;
    char character[platform::kMaxTextCharBytes];
    while (at < count) {
        textual::Utf8Sequence seq = textual::decodeUtf8(bytes + at, count - at);
        // A malformed sequence gets length 0: it yields one '?' and moves on by a single byte, so
        // the loop still advances and decoding resumes at the next byte.
        size_t len = seq.wellFormed ? seq.length : 0;
        uint32_t cp = seq.codePoint;
        size_t width = 1;
        if (len == 0 || cp < 0x20 || cp == 0x7F)
            character[0] = '?';
        else
            width = platform::encodeText(cp, character);
        // The whole character must fit: with 62 bytes used, a two-byte one ends the name at 62.
        if (used + width > kNameBuffer - 1)
            break;
        std::memcpy(out + used, character, width);
        used += width;
        at += len == 0 ? 1 : len;
    }
    out[used] = '\0';
}

// Unlike cleanName, this refuses a name that is too long instead of cutting it, so a shortened
// name cannot pass for the full one.
size_t fileName(const char *text, char *out)
{
    const unsigned char *cursor = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *end = cursor + std::strlen(text);
    size_t used = 0;
    char character[4];
    while (cursor < end) {
        platform::TextChar decoded =
            platform::decodeText(cursor, static_cast<size_t>(end - cursor));
        cursor += decoded.length;
        size_t width = textual::encodeUtf8(decoded.codePoint, character);
        // On this return out has no terminating zero, so the count must be checked before out is
        // used.
        if (used + width > kNameBuffer - 1)
            return 0;
        std::memcpy(out + used, character, width);
        used += width;
    }
    out[used] = '\0';
    return used;
}

}  // namespace mat
