// Arguments from the UTF-16 command line (CommandLineToArgvW), converted to
// UTF-8; the ANSI argv only when that fails.
#include <platform/arguments.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <shellapi.h>

namespace platform {

namespace {

bool toUtf8(const wchar_t *text, std::string *out)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return false;
    out->assign(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out->data(), size, nullptr, nullptr) != size)
        return false;
    out->pop_back();  // the terminating zero
    return true;
}

}  // namespace

std::vector<std::string> utf8Arguments(int argc, char **argv)
{
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    bool ok = wide != nullptr && count == argc;
    for (int i = 0; ok && i < count; ++i) {
        std::string text;
        ok = toUtf8(wide[i], &text);
        out.push_back(std::move(text));
    }
    LocalFree(wide);
    if (!ok)
        out.assign(argv, argv + argc);
    return out;
}

}  // namespace platform
