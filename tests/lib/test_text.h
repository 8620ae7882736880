// The bytes a UTF-8 text has where it crosses the C API (mxGetString,
// mxArrayToString, variable and field names): the same bytes on POSIX; on
// Windows the ANSI code page's, converted by the system, each character the
// code page lacks becoming one '?'.
#ifndef MATSUITE_TESTS_TEST_TEXT_H
#define MATSUITE_TESTS_TEST_TEXT_H

#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <vector>

inline std::string testApiText(const std::string &utf8)
{
    if (GetACP() == CP_UTF8 || utf8.empty())
        return utf8;
    int units =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::vector<wchar_t> wide(static_cast<size_t>(units));
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
    std::string out;
    for (size_t i = 0; i < wide.size();) {
        int count = (wide[i] >= 0xD800 && wide[i] < 0xDC00 && i + 1 < wide.size()) ? 2 : 1;
        char bytes[8];
        BOOL lacking = FALSE;
        int made = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, &wide[i], count, bytes,
                                       sizeof bytes, nullptr, &lacking);
        if (made <= 0 || lacking)
            out += '?';
        else
            out.append(bytes, static_cast<size_t>(made));
        i += static_cast<size_t>(count);
    }
    return out;
}
#else
inline std::string testApiText(const std::string &utf8)
{
    return utf8;
}
#endif

#endif
