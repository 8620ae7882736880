// Texts are in the ANSI code page (GetACP), converted one character at a time
// with MultiByteToWideChar and WideCharToMultiByte: a single byte, or a lead
// byte and its trail byte in a double-byte code page (936, GBK, among them);
// UTF-8 where the system's ANSI code page is UTF-8.
#include <platform/text.h>

#include "matlab/textual/utf8.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace platform {

namespace {

bool ansiIsUtf8()
{
    return GetACP() == CP_UTF8;
}

}  // namespace

TextChar decodeText(const unsigned char *bytes, size_t size)
{
    if (bytes[0] < 0x80)
        return {bytes[0], 1, true};
    if (ansiIsUtf8()) {
        textual::Utf8Sequence sequence = textual::decodeUtf8(bytes, size);
        return {sequence.codePoint, sequence.length, sequence.wellFormed};
    }
    int length = IsDBCSLeadByteEx(CP_ACP, bytes[0]) ? 2 : 1;
    if (static_cast<size_t>(length) > size)
        return {textual::kReplacementCharacter, size, false};
    wchar_t units[2];
    int count = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS,
                                    reinterpret_cast<const char *>(bytes), length, units, 2);
    if (count == 1 && !(units[0] >= 0xD800 && units[0] <= 0xDFFF))
        return {static_cast<char32_t>(units[0]), static_cast<size_t>(length), true};
    // No character of the code page (an unassigned byte, a lead byte whose
    // trail byte does not fit it): the lead byte alone is taken.
    return {textual::kReplacementCharacter, 1, false};
}

size_t encodeText(char32_t codePoint, char *out)
{
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (ansiIsUtf8())
        return textual::encodeUtf8(codePoint, out);
    wchar_t units[2];
    int count = 1;
    if (codePoint > 0xFFFF) {
        units[0] = static_cast<wchar_t>(0xD800 + ((codePoint - 0x10000) >> 10));
        units[1] = static_cast<wchar_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        count = 2;
    } else {
        units[0] = static_cast<wchar_t>(codePoint);
    }
    // No best-fit look-alikes: a character the code page lacks becomes '?'.
    BOOL lost = FALSE;
    int bytes = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, units, count, out,
                                    static_cast<int>(kMaxTextCharBytes), nullptr, &lost);
    if (bytes <= 0 || lost) {
        out[0] = '?';
        return 1;
    }
    return static_cast<size_t>(bytes);
}

}  // namespace platform
