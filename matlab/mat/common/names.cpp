// Cleaning names read from a file.
#include "common/names.h"

#include <cstdint>
#include <cstring>

#include "matlab/common/utf8.h"

namespace mat {

// Works on the UTF-8 bytes directly: well-formed characters are copied unchanged, and only
// malformed bytes and control characters are replaced.
void cleanName(const unsigned char *p, size_t n, char *out)
{
    const unsigned char *nul = static_cast<const unsigned char *>(std::memchr(p, 0, n));
    if (nul != nullptr)
        n = static_cast<size_t>(nul - p);
    size_t o = 0, i = 0;
    while (i < n) {
        common::Utf8Sequence seq = common::decodeUtf8(p + i, n - i);
        size_t len = seq.wellFormed ? seq.length : 0;
        uint32_t cp = seq.codePoint;
        if (len == 0 || cp < 0x20 || cp == 0x7F) {
            if (o + 1 > kNameBuffer - 1)
                break;
            out[o++] = '?';
            // A control character is passed by its decoded length, a malformed sequence byte by
            // byte, so 41 FF 42 (hex) becomes "A?B".
            i += len == 0 ? 1 : len;
            continue;
        }
        // Stopping before the copy leaves room for the zero written after the loop.
        if (o + len > kNameBuffer - 1)
            break;
        std::memcpy(out + o, p + i, len);
        o += len;
        i += len;
    }
    out[o] = '\0';
}

}  // namespace mat
