// The GBK bytes of a UTF-8 text, converted by the C library's iconv (on
// Windows by the system's code page 936 tables), so that expected texts do not
// come from the libraries' own compiled-in bytes.
#ifndef UTILITY_TESTS_GBK_H
#define UTILITY_TESTS_GBK_H

#include <stdexcept>
#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

inline std::string gbk(const std::string &utf8)
{
    int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                   static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(wide), L'\0');
    if (!utf8.empty() &&
        (wide <= 0 || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                          static_cast<int>(utf8.size()), w.data(), wide) != wide))
        throw std::runtime_error("text is not UTF-8");
    BOOL lost = FALSE;
    int n = WideCharToMultiByte(936, 0, w.data(), wide, nullptr, 0, nullptr, &lost);
    std::string out(static_cast<size_t>(n), '\0');
    if (n > 0)
        WideCharToMultiByte(936, 0, w.data(), wide, out.data(), n, nullptr, &lost);
    if (lost)
        throw std::runtime_error("text not convertible to GBK");
    return out;
}
#else
#include <iconv.h>

inline std::string gbk(const std::string &utf8)
{
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("no UTF-8 to GBK conversion");
    std::string in = utf8;
    std::string out(in.size() * 2 + 4, '\0');
    char *src = in.data();
    char *dst = out.data();
    std::size_t left = in.size(), room = out.size();
    std::size_t rc = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1))
        throw std::runtime_error("text not convertible to GBK");
    out.resize(out.size() - room);
    return out;
}
#endif

#endif
