// Shared libraries through dlopen; the program's folder from /proc/self/exe.
#include <platform/module.h>

#include <climits>
#include <dlfcn.h>
#include <unistd.h>

namespace platform {

void *loadModule(const std::string &path, std::string *why)
{
    // RTLD_NOW resolves all undefined symbols here, so a missing one fails this load instead of a
    // later call; RTLD_LOCAL keeps the module's symbols out of the lookups of libraries loaded
    // afterwards.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *text = dlerror();
        *why = text != nullptr ? text : "cannot be loaded";
    }
    return handle;
}

void *moduleSymbol(void *module, const char *name)
{
    return dlsym(module, name);
}

void closeModule(void *module)
{
    dlclose(module);
}

bool pathExists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

std::string programFolder()
{
    char exe[PATH_MAX];
    // readlink writes no terminator, so one byte is held back for the zero stored at exe[length].
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0)
        return std::string();
    exe[length] = '\0';
    std::string path(exe);
    size_t slash = path.rfind('/');
    // "/opt/app/prog" has its last slash at 8 and gives "/opt/app".
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool stdinIsTerminal()
{
    return isatty(STDIN_FILENO) != 0;
}

bool stderrIsTerminal()
{
    return isatty(STDERR_FILENO) != 0;
}

}  // namespace platform
