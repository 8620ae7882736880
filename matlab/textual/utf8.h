// UTF-8 decoding and encoding shared by libmx (texts given to mxCreateString and its kin)
// and libmat (names and miUTF8 data in MAT files). Header-only and free of
// the mx* API, so that libmat, which uses the public API only, may include it
// too.
#ifndef MATSUITE_TEXTUAL_UTF8_H
#define MATSUITE_TEXTUAL_UTF8_H

#include <cstddef>

namespace textual {

// The code point a malformed sequence stands for.
constexpr char32_t kReplacementCharacter = 0xFFFD;

// One decoded sequence: its code point (kReplacementCharacter when the bytes
// are not well-formed UTF-8), its length in bytes (at least 1) and whether it
// was well-formed.
struct Utf8Sequence {
    char32_t codePoint;
    size_t length;
    bool wellFormed;
};

// Decodes the sequence at the start of bytes[0..size), size at least 1. A
// well-formed sequence (no overlong forms, no surrogates, nothing above
// U+10FFFF) gives its code point and length, 1 to 4. Otherwise length covers
// the maximal ill-formed subpart (the lead byte and the continuation bytes
// that fit it: one U+FFFD each, as Unicode recommends).
inline Utf8Sequence decodeUtf8(const unsigned char *bytes, size_t size)
{
    const unsigned char lead = bytes[0];
    if (lead < 0x80)
        return {lead, 1, true};
    size_t extra;
    char32_t codePoint;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        codePoint = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        codePoint = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;  // no overlong forms
        if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {kReplacementCharacter, 1, false};
    }
    for (size_t k = 1; k <= extra; ++k) {
        if (k >= size || bytes[k] < low || bytes[k] > high)
            return {kReplacementCharacter, k, false};
        codePoint = (codePoint << 6) | (bytes[k] & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {codePoint, extra + 1, true};
}

// The bytes of code point codePoint (at most U+10FFFF, not a surrogate) at
// out, which has room for 4; their count.
inline size_t encodeUtf8(char32_t codePoint, char *out)
{
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 4;
}

}  // namespace textual

#endif
