// The GBK bytes of a UTF-8 text, converted by the C library's iconv, so that
// expected texts do not come from the libraries' own compiled-in bytes.
#ifndef UTILITY_TESTS_GBK_H
#define UTILITY_TESTS_GBK_H

#include <iconv.h>

#include <stdexcept>
#include <string>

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
