// Messages for consoles on Windows: a stream is a console when GetConsoleMode
// accepts its handle; the console's encoding is its output code page
// (GetConsoleOutputCP). GBK (code page 936) goes to it through UTF-16
// (MultiByteToWideChar, WideCharToMultiByte).
#include <platform/console.h>

#include <io.h>

#include <new>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace platform {

namespace {

const UINT kGbkCodePage = 936;

// All of text from code page from to code page to; false when it is no text
// of from or memory runs out.
bool convert(UINT from, UINT to, const char *text, std::string &out)
{
    try {
        if (text[0] == '\0') {
            out.clear();
            return true;
        }
        int units = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
        if (units <= 0)
            return false;
        std::wstring wide(static_cast<size_t>(units), L'\0');
        MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text, -1, wide.data(), units);
        int bytes = WideCharToMultiByte(to, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
        if (bytes <= 0)
            return false;
        std::string result(static_cast<size_t>(bytes), '\0');
        WideCharToMultiByte(to, 0, wide.c_str(), -1, result.data(), bytes, nullptr, nullptr);
        result.resize(static_cast<size_t>(bytes) - 1);  // the terminating zero
        out.swap(result);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

}  // namespace

bool messageForStream(FILE *stream, const char *text, std::string &out)
{
    if (stream == nullptr || text == nullptr)
        return false;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return false;
    UINT codePage = GetConsoleOutputCP();
    return codePage != 0 && codePage != kGbkCodePage && convert(kGbkCodePage, codePage, text, out);
}

bool utf8FromGbk(const char *text, std::string &out)
{
    return text != nullptr && convert(kGbkCodePage, CP_UTF8, text, out);
}

}  // namespace platform
