// Shared libraries (DLLs, gateways) through LoadLibraryA; the program's folder
// from GetModuleFileNameA. Paths are ANSI code page texts; '/' is accepted as
// a folder separator and handed to Windows as '\'.
#include <platform/module.h>

#include <io.h>
#include <stdio.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace platform {

namespace {

std::string systemMessage(DWORD code)
{
    char *text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string out;
    if (length > 0 && text != nullptr) {
        out.assign(text, length);
        while (!out.empty() &&
               (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
            out.pop_back();
    }
    LocalFree(text);
    if (out.empty())
        out = "error " + std::to_string(code);
    return out;
}

std::string windowsPath(const std::string &path)
{
    std::string out = path;
    for (char &ch : out)
        if (ch == '/')
            ch = '\\';
    return out;
}

}  // namespace

void *loadModule(const std::string &path, std::string *why)
{
    // No error dialog for a module that is missing or broken: the caller reports it.
    UINT old = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(windowsPath(path).c_str());
    DWORD code = GetLastError();
    SetErrorMode(old);
    if (module == nullptr)
        *why = systemMessage(code);
    return reinterpret_cast<void *>(module);
}

void *moduleSymbol(void *module, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void closeModule(void *module)
{
    FreeLibrary(static_cast<HMODULE>(module));
}

bool pathExists(const std::string &path)
{
    return GetFileAttributesA(windowsPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string programFolder()
{
    char exe[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, exe, sizeof exe);
    if (length == 0 || length >= sizeof exe)
        return std::string();
    std::string path(exe, length);
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool stdinIsTerminal()
{
    return _isatty(_fileno(stdin)) != 0;
}

bool stderrIsTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

}  // namespace platform
