// Messages for terminals on POSIX: a stream is a terminal when isatty says so;
// the terminal's encoding is the character set of the locale the environment
// names (newlocale with "", read once; the process's own locale is left as it
// is), and iconv converts GBK to it.
#include <platform/console.h>

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

namespace platform {

namespace {

// The locale's character set, or "" when its texts go out as GBK bytes.
std::string terminalCodeset()
{
    std::string codeset;
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0))
        return codeset;
    const char *name = nl_langinfo_l(CODESET, locale);
    std::string normal;
    for (const char *c = name; c != nullptr && *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            normal += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    // GB18030 holds GBK's bytes unchanged; the C locale (ASCII) has no
    // Chinese to give.
    if (normal != "GBK" && normal != "GB18030" && normal != "CP936" && normal != "ANSIX341968" &&
        !normal.empty())
        codeset = name;
    freelocale(locale);
    return codeset;
}

const std::string &codesetOnce()
{
    static const std::string codeset = [] {
        try {
            return terminalCodeset();
        } catch (const std::bad_alloc &) {
            return std::string();
        }
    }();
    return codeset;
}

// iconv of all of text from one character set to another; false when a byte
// sequence is not of the source set or memory runs out.
bool convert(const char *from, const char *to, const char *text, std::string &out)
{
    try {
        iconv_t converter = iconv_open((std::string(to) + "//TRANSLIT").c_str(), from);
        if (converter == reinterpret_cast<iconv_t>(-1))
            return false;
        std::string result;
        bool done = false;
        try {
            size_t length = std::strlen(text);
            result.resize(length * 2 + 16);
            char *in = const_cast<char *>(text);
            char *next = result.data();
            size_t left = length;
            size_t room = result.size();
            for (;;) {
                if (iconv(converter, &in, &left, &next, &room) != static_cast<size_t>(-1)) {
                    done =
                        iconv(converter, nullptr, nullptr, &next, &room) != static_cast<size_t>(-1);
                    break;
                }
                if (errno != E2BIG)
                    break;  // not GBK
                size_t used = static_cast<size_t>(next - result.data());
                result.resize(result.size() * 2);
                next = result.data() + used;
                room = result.size() - used;
            }
            if (done) {
                result.resize(static_cast<size_t>(next - result.data()));
                out.swap(result);
            }
        } catch (const std::bad_alloc &) {
            done = false;
        }
        iconv_close(converter);
        return done;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

}  // namespace

bool messageForStream(FILE *stream, const char *text, std::string &out)
{
    if (stream == nullptr || text == nullptr || !isatty(fileno(stream)))
        return false;
    const std::string &codeset = codesetOnce();
    return !codeset.empty() && convert("GBK", codeset.c_str(), text, out);
}

bool utf8FromGbk(const char *text, std::string &out)
{
    return text != nullptr && convert("GBK", "UTF-8", text, out);
}

}  // namespace platform
