// Text: the C API's texts in (UTF-8 on POSIX, the ANSI code page on Windows:
// platform/text.h), UTF-16 units (mxChar) inside, the C API's texts out;
// mxArrayToUTF8String gives UTF-8 everywhere.
//
// Bytes that are no character of the encoding given to mxCreateString become
// U+FFFD (for UTF-8, one per maximal ill-formed subsequence, the Unicode
// recommendation); an unpaired surrogate in a char array comes out as U+FFFD
// too, and a character the ANSI code page cannot hold as '?'.
#include "array.h"
#include "matlab/textual/utf8.h"

#include <platform/text.h>

#include <cstring>

using namespace mx;

namespace {

constexpr char32_t kReplacement = textual::kReplacementCharacter;

// Decodes one character of a C API text from [cursor, end), advancing cursor.
char32_t decodeText(const unsigned char *&cursor, const unsigned char *end)
{
    platform::TextChar character = platform::decodeText(cursor, static_cast<size_t>(end - cursor));
    cursor += character.length;
    return character.codePoint;
}

size_t utf16Length(const char *str)
{
    auto *cursor = reinterpret_cast<const unsigned char *>(str);
    auto *end = cursor + std::strlen(str);
    size_t units = 0;
    while (cursor < end)
        units += decodeText(cursor, end) > 0xFFFF ? 2 : 1;
    return units;
}

// Writes str's UTF-16 units at out, `stride` units apart; returns the count.
size_t toUtf16(const char *str, mxChar *out, size_t stride)
{
    auto *cursor = reinterpret_cast<const unsigned char *>(str);
    auto *end = cursor + std::strlen(str);
    size_t written = 0;
    while (cursor < end) {
        char32_t cp = decodeText(cursor, end);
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

// A code point in the C API's encoding, or in UTF-8.
using Encoder = size_t (*)(char32_t, char *);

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

char *toText(const mxArray *pa, Encoder encode)
{
    const mxChar *units;
    size_t count;
    if (!charsOf(pa, &units, &count))
        return nullptr;
    const mxChar *end = units + count;
    size_t bytes = 0;
    char scratch[platform::kMaxTextCharBytes];
    for (const mxChar *q = units; q != end;)
        bytes += encode(decodeUtf16(q, end), scratch);
    char *out = static_cast<char *>(mxMalloc(bytes + 1));
    if (!out)
        return nullptr;
    char *next = out;
    for (const mxChar *q = units; q != end;)
        next += encode(decodeUtf16(q, end), next);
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
    char scratch[platform::kMaxTextCharBytes];
    while (units != end) {
        size_t len = platform::encodeText(decodeUtf16(units, end), scratch);
        if (len > room - used) {
            buf[used] = '\0';
            return 1;
        }
        std::memcpy(buf + used, scratch, len);
        used += len;
    }
    buf[used] = '\0';
    return 0;
}

char *mxArrayToString(const mxArray *pa)
{
    return toText(pa, platform::encodeText);
}

char *mxArrayToUTF8String(const mxArray *pa)
{
    return toText(pa, textual::encodeUtf8);
}

}  // extern "C"
