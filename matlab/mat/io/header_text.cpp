// The header text, its date in UTC as MATLAB writes it.
#include "io/header_text.h"

#include <cstdio>
#include <ctime>

#include <platform/files.h>
#include <platform/system.h>

namespace mat {

size_t headerText(char *out, size_t room, const char *version, const char *tail)
{
    char date[64] = "";
    time_t now = std::time(nullptr);
    struct tm tm;
    // If the time cannot be converted, date stays empty and tail follows "Created on: " directly.
    if (platform::utcTime(now, &tm))
        std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y UTC", &tm);
    int length = std::snprintf(out, room, "MATLAB %s MAT-file, Platform: %s, Created on: %s%s",
                               version, platform::computerName(), date, tail);
    if (length < 0 || room == 0)
        return 0;
    // snprintf returns the uncut length, so a text of 130 characters in a room of 100 gives 99.
    return static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room - 1;
}

}  // namespace mat
