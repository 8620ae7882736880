// matsuite ls: one line a variable (name, size, bytes, class, attributes) as
// whos shows it, or a JSON array of the same, from a header-only pass over
// each file (plendrumInfo), which reads a few hundred bytes a variable
// whatever its size. Bytes that need the data (sparse matrices, cells,
// structs) are shown only with --full, which reads each variable whole.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tool.h"

namespace {

// Lists the variables of one or more MAT files as tables or as one JSON array. runList reads the
// options, then has readEntries turn each file into a vector of Entry, with describe copying the
// facts out of each array before it is freed. Printing starts once all files are read, because
// column widths depend on all of a file's entries and the JSON array spans the files. An
// unreadable file or variable does not stop the run: what was read is still printed and the exit
// status tells of the failure.
struct Entry {
    std::string name, size, cls, attributes;
    std::vector<unsigned long long> dims;
    // Empty means unknown, which differs from 0: the table shows "-" and the JSON null.
    std::optional<uint64_t> bytes;
    bool global = false, complex = false, sparse = false;
};

Entry describe(const char *name, const mxArray *pa, bool global, bool headerOnly)
{
    Entry e;
    e.name = name;
    e.size = sizeText(pa);
    e.cls = className(pa);
    mwSize ndim = mxGetNumberOfDimensions(pa);
    const mwSize *dims = mxGetDimensions(pa);
    for (mwSize i = 0; i < ndim; ++i)
        e.dims.push_back(dims[i]);
    // With a header-only read the contents are absent, so dataBytes must be told not to count
    // them.
    e.bytes = dataBytes(pa, headerOnly);
    e.global = global;
    e.complex = mxIsComplex(pa);
    e.sparse = mxIsSparse(pa);
    // The order of this list fixes the order of the words, so a global sparse matrix reads
    // "global, sparse".
    for (auto [flag, word] : {std::pair{e.global, "global"}, std::pair{e.complex, "complex"},
                              std::pair{e.sparse, "sparse"}})
        if (flag)
            e.attributes += (e.attributes.empty() ? "" : ", ") + std::string(word);
    return e;
}

// The file's variables in file order; false when the file or one of its
// variables cannot be read (reported; the variables read are kept).
bool readEntries(const char *file, bool full, std::vector<Entry> &entries)
{
    MATFile *mat = openInput(file);
    if (mat == nullptr)
        return false;
    std::vector<std::string> names;
    // After a failed listing names is empty, so the loop is skipped and control still reaches
    // matClose.
    bool ok = listNames(mat, file, names);
    for (size_t i = 0; i < names.size(); ++i) {
        const char *name = nullptr;
        mxArray *pa = full ? plendrum(mat, &name) : plendrumInfo(mat, &name);
        if (pa == nullptr) {
            // the next read goes on with the variable after it
            reportError(std::string(file) + ": variable '" + names[i] + "' cannot be read");
            ok = false;
            continue;
        }
        // Both the description and the global flag must be taken here, before the array is freed
        // and the next read moves the file on.
        entries.push_back(describe(name, pa, matIsGlobalVariable(mat) != 0, !full));
        mxDestroyArray(pa);
    }
    matClose(mat);
    return ok;
}

std::string bytesText(const std::optional<uint64_t> &bytes)
{
    return bytes ? std::to_string(static_cast<unsigned long long>(*bytes)) : "-";
}

void printTable(const std::vector<Entry> &entries)
{
    // Starts from the lengths of the column headings. Every width is then at least as long as any
    // text in its column, which keeps the unsigned subtractions in the padding below from wrapping
    // around.
    size_t nameWidth = 4, sizeWidth = 4, bytesWidth = 5, classWidth = 5;
    for (const Entry &e : entries) {
        nameWidth = std::max(nameWidth, e.name.size());
        sizeWidth = std::max(sizeWidth, e.size.size());
        bytesWidth = std::max(bytesWidth, bytesText(e.bytes).size());
        classWidth = std::max(classWidth, e.cls.size());
    }
    auto line = [&](const std::string &name, const std::string &size, const std::string &bytes,
                    const std::string &cls, const std::string &attributes) {
        // Bytes are padded on the left so that numbers line up at their last digit; the other
        // columns are padded on the right. With nameWidth 4, the name "x" is followed by 4 - 1 + 4
        // = 7 blanks.
        std::string text = "  " + name + std::string(nameWidth - name.size() + 4, ' ') + size +
                           std::string(sizeWidth - size.size() + 4, ' ') +
                           std::string(bytesWidth - bytes.size(), ' ') + bytes + "  " + cls;
        // The class is padded only when attributes follow, so lines without them carry no trailing
        // blanks.
        if (!attributes.empty())
            text += std::string(classWidth - cls.size() + 4, ' ') + attributes;
        std::printf("%s\n", text.c_str());
    };
    line("Name", "Size", "Bytes", "Class", "Attributes");
    std::printf("\n");
    for (const Entry &e : entries)
        line(e.name, e.size, bytesText(e.bytes), e.cls, e.attributes);
}

void printJson(const std::vector<std::pair<const char *, std::vector<Entry>>> &files)
{
    std::printf("[");
    // Shared by all files, so the comma also falls between the last entry of one file and the
    // first of the next.
    bool first = true;
    for (const auto &[file, entries] : files)
        for (const Entry &e : entries) {
            std::string dims;
            for (unsigned long long d : e.dims)
                dims += (dims.empty() ? "" : ", ") + std::to_string(d);
            std::printf("%s\n  {\"file\": %s, \"name\": %s, \"class\": %s, \"dims\": [%s], "
                        "\"bytes\": %s, \"global\": %s, \"complex\": %s, \"sparse\": %s}",
                        first ? "" : ",", jsonString(file).c_str(), jsonString(e.name).c_str(),
                        jsonString(e.cls).c_str(), dims.c_str(),
                        e.bytes ? bytesText(e.bytes).c_str() : "null", e.global ? "true" : "false",
                        e.complex ? "true" : "false", e.sparse ? "true" : "false");
            first = false;
        }
    // With no entries the result is "[]" on one line; otherwise the closing bracket gets a line of
    // its own.
    std::printf("%s]\n", first ? "" : "\n");
}

}  // namespace

int runList(int argc, char **argv)
{
    bool json = false, full = false;
    int at = 0;
    // Options end at the first argument that does not begin with a dash. A lone "-" counts as a
    // file name, and "--" lets names that begin with a dash follow.
    for (; at < argc && argv[at][0] == '-' && argv[at][1] != '\0'; ++at) {
        if (std::strcmp(argv[at], "--json") == 0) {
            json = true;
        } else if (std::strcmp(argv[at], "--full") == 0) {
            full = true;
        } else if (std::strcmp(argv[at], "--") == 0) {
            ++at;
            break;
        } else {
            reportError(std::string("ls: unknown option ") + argv[at] +
                        " (matsuite --help tells the options)");
            return kFailure;
        }
    }
    if (at == argc) {
        reportError("ls: no MAT file named (matsuite ls [--json] [--full] FILE...)");
        return kFailure;
    }
    bool ok = true;
    std::vector<std::pair<const char *, std::vector<Entry>>> files;
    for (; at < argc; ++at) {
        // Added before the read, so a file that fails still has its place and, among several, its
        // heading.
        files.emplace_back(argv[at], std::vector<Entry>());
        if (!readEntries(argv[at], full, files.back().second))
            ok = false;
    }
    if (json) {
        printJson(files);
    } else {
        for (size_t i = 0; i < files.size(); ++i) {
            // A single file needs no heading; among several, a blank line separates each from the
            // one before.
            if (files.size() > 1)
                std::printf("%s%s:\n", i > 0 ? "\n" : "", files[i].first);
            if (!files[i].second.empty())
                printTable(files[i].second);
        }
    }
    return ok ? 0 : kFailure;
}
