// arguments.h - a program's command-line arguments as UTF-8 texts, the form
// in which texts cross the platform layer's C API.
#ifndef MATSUITE_PLATFORM_ARGUMENTS_H
#define MATSUITE_PLATFORM_ARGUMENTS_H

#include <string>
#include <vector>

namespace platform {

// The arguments main was given (argv[0] included), as UTF-8: on POSIX the
// bytes as given; on Windows the command line's UTF-16 text converted, so
// that no character is lost to the ANSI code page.
std::vector<std::string> utf8Arguments(int argc, char **argv);

}  // namespace platform

#endif
