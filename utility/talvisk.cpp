/*
 * talvisk - in-place ASCII upper-casing of one string or an array of strings.
 */
#include "talvisk.h"

#include <cstring>

namespace {

// Fixed to ASCII so that a locale chosen by the host cannot change GBK bytes.
char upperAscii(char byte)
{
    return (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - ('a' - 'A')) : byte;
}

}  // namespace

extern "C" TALVISK_API char *talvisk(char *str)
{
    std::size_t length = std::strlen(str);
    // Every byte is written back, changed or not. Through a plain pointer the
    // optimiser may drop the stores of bytes that stay the same.
    volatile char *out = str;
    for (std::size_t i = 0; i < length; ++i)
        out[i] = upperAscii(str[i]);
    return str;
}

extern "C" TALVISK_API void talviskCell(char **strs, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        strs[i] = talvisk(strs[i]);
}
