// What the helper's channel is on every system (see channel.h): the reading of
// its command line's counts.
#include "channel.h"

#include <cerrno>
#include <cstdlib>

namespace channel {

bool parseCount(const char *text, uint64_t &value)
{
    char *end = nullptr;
    errno = 0;
    unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        return false;
    value = parsed;
    return true;
}

bool parseCommon(char **argv, size_t sharedBytes, Setup &setup, uint64_t &parent)
{
    uint64_t shared;
    return parseCount(argv[1], setup.budget) && parseCount(argv[2], shared) &&
           parseCount(argv[3], setup.size) && parseCount(argv[4], parent) && parseCount(argv[5], setup.step) &&
           shared == sharedBytes;
}

}  // namespace channel
