// Text: UTF-8 in, UTF-16 units (mxChar) inside, UTF-8 out.
//
// Invalid UTF-8 given to mxCreateString becomes U+FFFD, one per maximal
// ill-formed subsequence (the Unicode recommendation); an unpaired surrogate
// in a char array comes out as U+FFFD too.
#include "array.h"
#include "matlab/common/utf8.h"

#include <cstring>

using namespace mx;

namespace {

constexpr char32_t kReplacement = common::kReplacementCharacter;

// Decodes one code point from [s, end), advancing s; a malformed sequence
// gives U+FFFD.
char32_t decodeUtf8(const unsigned char *&cursor, const unsigned char *end)
{
    common::Utf8Sequence sequence = common::decodeUtf8(cursor, static_cast<size_t>(end - cursor));
    cursor += sequence.length;
    return sequence.codePoint;
}

size_t utf16Length(const char *str)
{
    auto *cursor = reinterpret_cast<const unsigned char *>(str);
    auto *end = cursor + std::strlen(str);
    size_t units = 0;
    while (cursor < end)
        units += decodeUtf8(cursor, end) > 0xFFFF ? 2 : 1;
    return units;
}

// Writes str's UTF-16 units at out, `stride` units apart; returns the count.
size_t toUtf16(const char *str, mxChar *out, size_t stride)
{
    auto *cursor = reinterpret_cast<const unsigned char *>(str);
    auto *end = cursor + std::strlen(str);
    size_t written = 0;
    while (cursor < end) {
        char32_t cp = decodeUtf8(cursor, end);
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            out[stride * written++] = static_cast<mxChar>(0xD800 + (cp >> 10));
            out[stride * written++] = static_cast<mxChar>(0xDC00 + (cp & 0x3FF));
        } else {
            out[stride * written++] = static_cast<mxChar>(cp);
        }
    }
    return written;
}

// Decodes one code point from UTF-16 units [p, end), advancing p.
char32_t decodeUtf16(const mxChar *&cursor, const mxChar *end)
{
    char32_t unit = *cursor++;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (cursor != end && *cursor >= 0xDC00 && *cursor <= 0xDFFF)
            return 0x10000 + ((unit - 0xD800) << 10) + (*cursor++ - 0xDC00);
        return kReplacement;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF)
        return kReplacement;
    return unit;
}

int encodeUtf8(char32_t cp, char *out)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// The units of a char array, or false for a non-char array or one whose
// sizes exceed its storage.
bool charsOf(const mxArray *pa, const mxChar **units, size_t *count)
{
    if (!mxIsChar(pa))
        return false;
    *count = numel(pa);
    *units = static_cast<const mxChar *>(realData(pa));
    return *units || *count == 0;
}

char *toUtf8String(const mxArray *pa)
{
    const mxChar *units;
    size_t count;
    if (!charsOf(pa, &units, &count))
        return nullptr;
    const mxChar *end = units + count;
    size_t bytes = 0;
    char tmp[4];
    for (const mxChar *q = units; q != end;)
        bytes += static_cast<size_t>(encodeUtf8(decodeUtf16(q, end), tmp));
    char *out = static_cast<char *>(mxMalloc(bytes + 1));
    if (!out)
        return nullptr;
    char *next = out;
    for (const mxChar *q = units; q != end;)
        next += encodeUtf8(decodeUtf16(q, end), next);
    *next = '\0';
    return out;
}

}  // namespace

extern "C" {

mxArray *mxCreateString(const char *str)
{
    if (!str)
        return nullptr;
    mwSize sizes[2] = {1, utf16Length(str)};
    mxArray *pa = mxCreateCharArray(2, sizes);
    if (pa)
        toUtf16(str, mxGetChars(pa), 1);
    return pa;
}

mxArray *mxCreateCharMatrixFromStrings(mwSize rows, const char **str)
{
    if (rows > 0 && !str)
        return nullptr;
    size_t width = 0;
    for (mwSize r = 0; r < rows; ++r) {
        if (!str[r])
            return nullptr;
        size_t len = utf16Length(str[r]);
        if (len > width)
            width = len;
    }
    mwSize sizes[2] = {rows, width};
    mxArray *pa = mxCreateCharArray(2, sizes);
    if (!pa)
        return nullptr;
    mxChar *chars = mxGetChars(pa);
    for (mwSize r = 0; r < rows; ++r) {
        size_t len = toUtf16(str[r], chars + r, rows);
        for (size_t k = len; k < width; ++k)
            chars[r + k * rows] = u' ';
    }
    return pa;
}

int mxGetString(const mxArray *pa, char *buf, mwSize buflen)
{
    if (!buf || buflen == 0)
        return 1;
    const mxChar *units;
    size_t count;
    if (!charsOf(pa, &units, &count)) {
        buf[0] = '\0';
        return 1;
    }
    const mxChar *end = units + count;
    size_t used = 0, room = buflen - 1;
    char tmp[4];
    while (units != end) {
        int len = encodeUtf8(decodeUtf16(units, end), tmp);
        if (static_cast<size_t>(len) > room - used) {
            buf[used] = '\0';
            return 1;
        }
        std::memcpy(buf + used, tmp, static_cast<size_t>(len));
        used += static_cast<size_t>(len);
    }
    buf[used] = '\0';
    return 0;
}

char *mxArrayToString(const mxArray *pa)
{
    return toUtf8String(pa);
}

char *mxArrayToUTF8String(const mxArray *pa)
{
    return toUtf8String(pa);
}

}  // extern "C"
