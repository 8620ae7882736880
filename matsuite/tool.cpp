// The matsuite commands' shared parts (see tool.h).
#include "tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "matlab/textual/class_names.h"

// Gives the commands their error line, file opening, variable facts and JSON quoting. A failure to
// open or list a file is reported where it is found and handed back as nullptr or false, so
// callers need only settle the exit status. The functions that describe an mxArray read it without
// changing or freeing it, and dataBytes calls itself for the contents of cells and structs.
void reportError(const std::string &what)
{
    // Output still in the buffer goes out first, so a message follows the lines printed before it
    // when both streams reach the same terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "matsuite: %s\n", what.c_str());
}

std::string systemReason(int code)
{
    if (code == 0)
        return "unknown error";
    return std::strerror(code);
}

MATFile *openInput(const char *file)
{
    MATFile *mat = matOpen(file, "r");
    if (mat != nullptr)
        return mat;
    // matOpen does not say why: the file's own open does
    std::error_code error;
    // Tested before fopen because some systems let a directory be opened for reading, which would
    // end in the wrong message. The error_code form reports trouble without throwing.
    if (std::filesystem::is_directory(file, error)) {
        reportError(std::string(file) + ": " + systemReason(EISDIR));
        return nullptr;
    }
    std::FILE *probe = std::fopen(file, "rb");
    if (probe == nullptr) {
        reportError(std::string(file) + ": " + systemReason(errno));
        return nullptr;
    }
    // The file opens, so access is not the problem and its contents must be what matOpen refused.
    std::fclose(probe);
    reportError(std::string(file) + ": not a MAT file (or of a form not read here)");
    return nullptr;
}

bool listNames(MATFile *mat, const char *file, std::vector<std::string> &names)
{
    int count = 0;
    char **list = brindlow(mat, &count);
    if (count < 0) {
        reportError(std::string(file) + ": the list of variables cannot be read");
        return false;
    }
    // The names are copied into strings because the list is freed right after; a file without
    // variables gives count 0 and still succeeds.
    for (int i = 0; i < count; ++i)
        names.emplace_back(list[i]);
    mxFree(list);
    return true;
}

std::string sizeText(const mxArray *pa)
{
    std::string text;
    mwSize ndim = mxGetNumberOfDimensions(pa);
    const mwSize *dims = mxGetDimensions(pa);
    for (mwSize i = 0; i < ndim; ++i) {
        if (i > 0)
            text += 'x';
        text += std::to_string(static_cast<unsigned long long>(dims[i]));
    }
    return text;
}

std::string className(const mxArray *pa)
{
    const char *name = mxGetClassName(pa);
    // A std::string must not be built from a null pointer.
    return name != nullptr ? name : "unknown";
}

namespace {

constexpr uint64_t kIndexBytes = 8;  // a row index or column start (64-bit)

}  // namespace

std::optional<uint64_t> dataBytes(const mxArray *pa, bool headerOnly)
{
    // An unfilled cell or field counts as 0 bytes rather than as unknown.
    if (pa == nullptr)
        return 0;
    uint64_t count = mxGetNumberOfElements(pa);
    uint64_t parts = mxIsComplex(pa) ? 2 : 1;
    mxClassID id = mxGetClassID(pa);
    if (mxIsSparse(pa)) {
        if (headerOnly || mxGetJc(pa) == nullptr)
            return std::nullopt;
        uint64_t cols = mxGetN(pa);
        // The entry after the last column start is the number of stored values. A real double
        // matrix with 3 columns and 5 nonzeros takes 5 * (8 + 8) + 4 * 8 = 112 bytes.
        auto nonzeros = static_cast<uint64_t>(mxGetJc(pa)[cols]);
        return nonzeros * (textual::dataElementBytes(id) * parts + kIndexBytes) +
               (cols + 1) * kIndexBytes;
    }
    if (id == mxCELL_CLASS || id == mxSTRUCT_CLASS) {
        if (headerOnly)
            return std::nullopt;
        uint64_t sum = 0;
        if (id == mxCELL_CLASS) {
            for (uint64_t i = 0; i < count; ++i) {
                // Header-only calls have already returned, hence false. One part of unknown size
                // makes the whole sum unknown.
                std::optional<uint64_t> part = dataBytes(mxGetCell(pa, i), false);
                if (!part)
                    return std::nullopt;
                sum += *part;
            }
            return sum;
        }
        int fields = mxGetNumberOfFields(pa);
        if (fields == 0 && className(pa) != "struct")
            return std::nullopt;  // an opaque object: its data is elsewhere in the file
        for (uint64_t i = 0; i < count; ++i)
            for (int k = 0; k < fields; ++k) {
                std::optional<uint64_t> part = dataBytes(mxGetFieldByNumber(pa, i, k), false);
                if (!part)
                    return std::nullopt;
                sum += *part;
            }
        return sum;
    }
    uint64_t size = textual::dataElementBytes(id);
    if (size == 0)
        return std::nullopt;  // a function handle or an opaque object
    // A complex single 2x3 array gives 6 * 4 * 2 = 48.
    return count * size * parts;
}

std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    // As unsigned char, the bytes of UTF-8 characters stay above 0x20 and pass through unchanged;
    // as signed ones they could be negative and be taken for control characters.
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", ch);
            out += escape;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}
