// Octave's own encoding is UTF-8, and the gateways' messages are GBK bytes:
// in the Octave build of a gateway its calls of mexPrintf, mexErrMsgTxt,
// mexErrMsgIdAndTxt and mexWarnMsgTxt are compiled as calls of the functions
// here (cmake/Mex.cmake renames them for the gateway's sources), which put the
// fixed text (the format, or the message text) in UTF-8 through the platform
// layer's console seam before Octave's function formats or prints it. The
// values formatted into a format stay as given (Octave's texts are UTF-8
// already).
#include <mex.h>
#include <platform/console.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#undef mexPrintf
#undef mexErrMsgTxt
#undef mexErrMsgIdAndTxt
#undef mexWarnMsgTxt

extern "C" {
int mexPrintf(const char *fmt, ...);
void mexErrMsgTxt(const char *s);
void mexErrMsgIdAndTxt(const char *id, const char *s, ...);
void mexWarnMsgTxt(const char *s);
}

namespace {

// text in UTF-8, or text when it is no GBK text.
const char *inUtf8(const char *text, std::string &converted)
{
    return text != nullptr && platform::utf8FromGbk(text, converted) ? converted.c_str() : text;
}

// printf-style formatting into a string (empty on a failure).
std::string formatted(const char *fmt, va_list args)
{
    std::string out;
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, fmt, args);
    if (length > 0) {
        out.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return out;
}

}  // namespace

extern "C" int matsuiteOctaveMexPrintf(const char *fmt, ...)
{
    if (fmt == nullptr)
        return 0;
    std::string converted;
    va_list args;
    va_start(args, fmt);
    std::string text = formatted(inUtf8(fmt, converted), args);
    va_end(args);
    return text.empty() ? 0 : mexPrintf("%s", text.c_str());
}

extern "C" void matsuiteOctaveMexErrMsgTxt(const char *s)
{
    std::string converted;
    mexErrMsgTxt(inUtf8(s, converted));
}

extern "C" void matsuiteOctaveMexErrMsgIdAndTxt(const char *id, const char *s, ...)
{
    std::string converted;
    va_list args;
    va_start(args, s);
    std::string text = s != nullptr ? formatted(inUtf8(s, converted), args) : std::string();
    va_end(args);
    mexErrMsgIdAndTxt(id, "%s", text.c_str());
}

extern "C" void matsuiteOctaveMexWarnMsgTxt(const char *s)
{
    std::string converted;
    mexWarnMsgTxt(inUtf8(s, converted));
}
