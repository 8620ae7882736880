// What the matsuite commands share: opening a MAT file for reading with a
// message that names the file and the reason, the error line itself, and the
// facts ls and dump give of a variable (its class, size and bytes). Built on
// the public API of mat.h and matrix.h only.
#ifndef MATSUITE_TOOL_H
#define MATSUITE_TOOL_H

#include <mat.h>
#include <matrix.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The exit status of a command that failed (anything it reports on standard
// error).
constexpr int kFailure = 1;

// Prints "matsuite: WHAT" and a line end on standard error.
void reportError(const std::string &what);

// The system's text for an errno value; "unknown error" for 0.
std::string systemReason(int code);

// Opens file for reading; on failure reports "FILE: REASON" (the system's
// reason when the file cannot be opened, else that it is no MAT file of a
// form read here) and returns nullptr.
MATFile *openInput(const char *file);

// The names of the file's variables (brindlow); false, reported, on a failed
// read.
bool listNames(MATFile *mat, const char *file, std::vector<std::string> &names);

// "2x3", "0x0", "2x3x4".
std::string sizeText(const mxArray *pa);

// The class as MATLAB names it: "double", "char", "struct", or an object's
// class name.
std::string className(const mxArray *pa);

// The bytes MATLAB's whos reports for the array's data: for numeric, char and
// logical arrays elements times element size (twice for complex); for a
// sparse matrix its nonzeros times the value size plus 8 (the row index), plus
// 8 per column and one more (the column starts); for cells and structs the sum
// of their contents. Nothing when it needs data the array does not hold (a
// header-only read of a sparse matrix or container) or for function handles
// and opaque objects.
std::optional<uint64_t> dataBytes(const mxArray *pa, bool headerOnly);

// text as a JSON string, quotes included.
std::string jsonString(const std::string &text);

// The commands: argv after the command's name.
int runList(int argc, char **argv);
int runDump(int argc, char **argv);
int runConvert(int argc, char **argv);

#endif
