// The printing half of console.h, the same on every system: the format (or
// text) is converted by messageForStream, then printed with the arguments as
// they are.
#include <platform/console.h>

#include <new>

namespace platform {

int printMessageV(FILE *stream, const char *format, va_list args)
{
    std::string converted;
    if (messageForStream(stream, format, converted))
        return std::vfprintf(stream, converted.c_str(), args);
    return std::vfprintf(stream, format, args);
}

int printMessage(FILE *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int rc = printMessageV(stream, format, args);
    va_end(args);
    return rc;
}

int printText(FILE *stream, const char *text)
{
    std::string converted;
    if (messageForStream(stream, text, converted))
        return std::fputs(converted.c_str(), stream);
    return std::fputs(text, stream);
}

}  // namespace platform
