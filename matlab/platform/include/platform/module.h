// module.h - loading shared libraries (gateways) at run time, and where the
// running program lives.
#ifndef MATSUITE_PLATFORM_MODULE_H
#define MATSUITE_PLATFORM_MODULE_H

#include <string>

namespace platform {

// Loads the shared library at path (all its symbols bound now, none shared
// with later loads); nullptr when it cannot, with the system's reason in
// *why (never empty then).
void *loadModule(const std::string &path, std::string *why);

// The address of the exported function name, or nullptr.
void *moduleSymbol(void *module, const char *name);

void closeModule(void *module);

// True when something exists at path (a file or a folder).
bool pathExists(const std::string &path);

// The folder of the running program's file, "" when it is not known.
std::string programFolder();

// True when standard input is a terminal (a console).
bool stdinIsTerminal();

// True when standard error is a terminal (a console).
bool stderrIsTerminal();

}  // namespace platform

#endif
