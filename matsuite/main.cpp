// matsuite: a command-line tool for MAT files of every form libmat reads
// (Level 4, Level 5 plain and compressed, v7.3): ls lists what a file holds,
// dump prints the values, convert writes the variables into another form.
// Messages are plain English on standard error, names and values as libmat
// gives them (UTF-8); a failure ends with status 1.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <matsuite_version.h>

#include "tool.h"

namespace {

constexpr const char *kUsage = "usage: matsuite ls [--json] [--full] FILE...\n"
                               "       matsuite dump FILE [VAR...]\n"
                               "       matsuite convert -v4|-v6|-v7|-v7.3 IN OUT\n"
                               "       matsuite --help | --version\n";

constexpr const char *kHelp =
    "\n"
    "ls: one line a variable, as whos shows it: its name, size (2x3), bytes, class\n"
    "  and attributes (global, complex, sparse). It reads each variable's header\n"
    "  only (a few hundred bytes, whatever the variable's size). Bytes are the\n"
    "  in-memory size of the data, as MATLAB's whos reports it: elements times the\n"
    "  element size (double 8, single 4, char 2, logical 1, ...), twice that when\n"
    "  complex; a sparse matrix nonzeros x (value size + 8) + (columns + 1) x 8;\n"
    "  cells and structs the sum of their contents. Sparse matrices and\n"
    "  containers need their data for that: ls shows '-' for them unless --full\n"
    "  is given, which reads every variable whole. --json prints a JSON array of\n"
    "  objects (file, name, class, dims, bytes (null where unknown), global,\n"
    "  complex, sparse) instead.\n"
    "\n"
    "dump: the variables named (all of them by default) with their values: numbers\n"
    "  a row a line in the shortest form that reads back as the same value (Inf,\n"
    "  -Inf, NaN), complex as 1.5-2i, text between single quotes, sparse matrices\n"
    "  as (row,col) value lines, struct fields and cells indented below their\n"
    "  array.\n"
    "\n"
    "convert: every variable of IN into OUT in the form named: -v4 Level 4,\n"
    "  -v6 Level 5, -v7 Level 5 compressed, -v7.3 HDF5. OUT is replaced only\n"
    "  once it is complete; on any failure it is left as it was. Level 4 holds\n"
    "  numeric, logical, char and sparse matrices of two dimensions (no global\n"
    "  flag: globals become plain variables); a variable it cannot hold is named\n"
    "  and nothing is written.\n"
    "\n"
    "Exit status 0 on success, 1 when a file cannot be opened, read or written\n"
    "(the message names the file and the reason), standard output cannot be\n"
    "written, or an argument is wrong.\n";

// The command's status, or a failure when its output could not be written
// (a full disk, a closed pipe): a listing cut short is no success.
int finishOutput(int status)
{
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return status;
    reportError("standard output: " + systemReason(errno));
    return kFailure;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return kFailure;
    }
    const char *command = argv[1];
    if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0) {
        std::printf("%s%s", kUsage, kHelp);
        return 0;
    }
    if (std::strcmp(command, "--version") == 0) {
        std::printf("matsuite (matsuite) %s\n", MATSUITE_VERSION_STRING);
        return 0;
    }
    int (*run)(int, char **) = std::strcmp(command, "ls") == 0        ? runList
                               : std::strcmp(command, "dump") == 0    ? runDump
                               : std::strcmp(command, "convert") == 0 ? runConvert
                                                                      : nullptr;
    if (run != nullptr)
        return finishOutput(run(argc - 2, argv + 2));
    reportError(std::string("unknown command ") + command);
    std::fputs(kUsage, stderr);
    return kFailure;
}
