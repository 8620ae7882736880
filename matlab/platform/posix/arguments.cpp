// Arguments as given: POSIX programs get bytes, taken to be UTF-8.
#include <platform/arguments.h>

namespace platform {

std::vector<std::string> utf8Arguments(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace platform
