// A small Windows host of the utility DLLs, as a program that uses them would
// be: each DLL loaded by its name (LoadLibraryA, found on the DLL search path),
// each function found by its undecorated name (GetProcAddress) and called with
// the C calling convention, plain pointers and 32-bit integers.
//
// It reads commands from standard input, one a line, words separated by
// spaces; a byte string is written "x" and its bytes in hex ("x" alone is the
// empty string), a null pointer "-". One line of output per command (slots
// prints several and then "end"); bytes are printed in hex, addresses as hex
// numbers, so that a test compares them with texts of its own.
//
//   tessavo CLASS VALUE     the result's address and text, or "null"
//   last                    the text at the last non-null tessavo result
//   pp TEXT                 ppVorrel on a copy of TEXT in memory of the host's,
//                           which is overwritten and released after the call:
//                           the table's address, and "own" when a slot holds
//                           the host's copy itself, else "copied"
//   slots                   the filled slots of the last table: "INDEX ADDRESS TEXT"
//   keep INDEX              remembers the address in that slot of the last table
//   kept                    the text at the remembered address
//   destroy                 destroyPP
//   upper TEXT              talvisk on a writable copy: "same" when it returns
//                           its argument, and the buffer's bytes, the zero included
//   cell COUNT ORDER TEXT...  talviskCell on an array of pointers to writable
//                           copies of the texts, taken in ORDER (indices joined
//                           by commas, "-" for each text once, in turn):
//                           "kept" when the array is unchanged, then each
//                           copy's text
//   cellnull COUNT          talviskCell(NULL, COUNT), then "done"
//
// Exit status 0; 2 when a DLL or a function cannot be had, 3 on a bad command.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

using TessavoFn = const char *(__cdecl *)(const void *, const char *);
using PpVorrelFn = char **(__cdecl *)(const char *);
using DestroyPPFn = void(__cdecl *)(void);
using TalviskFn = char *(__cdecl *)(char *);
using TalviskCellFn = void(__cdecl *)(char **, int32_t);

constexpr int kSlots = 1024;

[[noreturn]] void fail(int status, const std::string &why)
{
    std::fprintf(stderr, "dll_host: %s\n", why.c_str());
    std::exit(status);
}

FARPROC function(const char *dll, const char *name)
{
    HMODULE module = GetModuleHandleA(dll);
    if (module == nullptr)
        module = LoadLibraryA(dll);
    if (module == nullptr)
        fail(2,
             std::string("cannot load ") + dll + " (error " + std::to_string(GetLastError()) + ")");
    FARPROC found = GetProcAddress(module, name);
    if (found == nullptr)
        fail(2, std::string(dll) + " has no export " + name);
    return found;
}

template <typename Fn>
Fn typed(FARPROC found)
{
    Fn fn;
    static_assert(sizeof fn == sizeof found);
    std::memcpy(&fn, &found, sizeof fn);
    return fn;
}

std::string hex(const char *p, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out = "x";
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(p[i]);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string hex(const char *text)
{
    return hex(text, std::strlen(text));
}

std::string address(const void *p)
{
    char out[32];
    std::snprintf(out, sizeof out, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return out;
}

std::string bytesOf(const std::string &word)
{
    if (word.empty() || word[0] != 'x' || word.size() % 2 == 0)
        fail(3, "not a byte string: " + word);
    std::string out;
    for (size_t i = 1; i < word.size(); i += 2)
        out += static_cast<char>(std::stoi(word.substr(i, 2), nullptr, 16));
    return out;
}

// A zero-terminated copy of bytes in memory of its own.
char *copyOf(const std::string &bytes)
{
    char *p = static_cast<char *>(std::malloc(bytes.size() + 1));
    if (p == nullptr)
        fail(3, "no memory");
    std::memcpy(p, bytes.data(), bytes.size());
    p[bytes.size()] = '\0';
    return p;
}

std::vector<size_t> orderOf(const std::string &word, size_t count)
{
    std::vector<size_t> order;
    if (word == "-") {
        for (size_t i = 0; i < count; ++i)
            order.push_back(i);
        return order;
    }
    std::stringstream in(word);
    std::string index;
    while (std::getline(in, index, ','))
        order.push_back(std::stoul(index));
    for (size_t i : order)
        if (i >= count)
            fail(3, "no text " + std::to_string(i));
    return order;
}

}  // namespace

int main()
{
    const char *lastText = nullptr;
    char **table = nullptr;
    const char *keptText = nullptr;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::stringstream in(line);
        std::vector<std::string> words;
        for (std::string word; in >> word;)
            words.push_back(word);
        if (words.empty())
            continue;
        const std::string &command = words[0];
        std::string out;
        if (command == "tessavo" && words.size() == 3) {
            std::string cls = bytesOf(words[1]);
            std::string value = words[2] == "-" ? std::string() : bytesOf(words[2]);
            auto fn = typed<TessavoFn>(function("tessavo.dll", "tessavo"));
            const char *r = fn(words[2] == "-" ? nullptr : value.c_str(), cls.c_str());
            if (r != nullptr)
                lastText = r;
            out = r == nullptr ? "null" : address(r) + " " + hex(r);
        } else if (command == "last" && words.size() == 1 && lastText != nullptr) {
            out = hex(lastText);
        } else if (command == "pp" && words.size() == 2) {
            std::string text = bytesOf(words[1]);
            char *mine = copyOf(text);
            auto fn = typed<PpVorrelFn>(function("vorrel.dll", "ppVorrel"));
            table = fn(mine);
            if (table == nullptr) {
                out = "null";
            } else {
                bool own = false;
                for (int i = 0; i < kSlots; ++i)
                    own = own || table[i] == mine;
                out = address(table) + (own ? " own" : " copied");
            }
            std::memset(mine, 'z', text.size());
            std::free(mine);
        } else if (command == "slots" && words.size() == 1 && table != nullptr) {
            for (int i = 0; i < kSlots; ++i)
                if (table[i] != nullptr)
                    out += std::to_string(i) + " " + address(table[i]) + " " + hex(table[i]) + "\n";
            out += "end";
        } else if (command == "keep" && words.size() == 2 && table != nullptr) {
            keptText = table[std::stoi(words[1]) % kSlots];
            out = keptText == nullptr ? "null" : address(keptText);
        } else if (command == "kept" && words.size() == 1 && keptText != nullptr) {
            out = hex(keptText);
        } else if (command == "destroy" && words.size() == 1) {
            typed<DestroyPPFn>(function("vorrel.dll", "destroyPP"))();
            out = "done";
        } else if (command == "upper" && words.size() == 2) {
            std::string text = bytesOf(words[1]);
            char *mine = copyOf(text);
            char *r = typed<TalviskFn>(function("talvisk.dll", "talvisk"))(mine);
            out = std::string(r == mine ? "same " : "other ") + hex(mine, text.size() + 1);
            std::free(mine);
        } else if (command == "cell" && words.size() >= 3) {
            int32_t count = static_cast<int32_t>(std::stol(words[1]));
            std::vector<char *> copies;
            for (size_t i = 3; i < words.size(); ++i)
                copies.push_back(copyOf(bytesOf(words[i])));
            std::vector<char *> array;
            for (size_t i : orderOf(words[2], copies.size()))
                array.push_back(copies[i]);
            std::vector<char *> before = array;
            typed<TalviskCellFn>(function("talvisk.dll", "talviskCell"))(array.data(), count);
            out = array == before ? "kept" : "changed";
            for (char *copy : copies) {
                out += " " + hex(copy);
                std::free(copy);
            }
        } else if (command == "cellnull" && words.size() == 2) {
            int32_t count = static_cast<int32_t>(std::stol(words[1]));
            typed<TalviskCellFn>(function("talvisk.dll", "talviskCell"))(nullptr, count);
            out = "done";
        } else {
            fail(3, "bad command: " + line);
        }
        std::cout << out << "\n";
    }
    std::cout.flush();
    return 0;
}
