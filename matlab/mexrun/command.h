// Parsing of mexrun's command lines, the way MATLAB's command window reads a
// call to a function:
//   command syntax   name arg1 arg2 ...      every argument a text; 'quoted
//                                            parts' may hold blanks ('' is a quote)
//   function syntax  name(arg, arg, ...)     'text' or "text" (a doubled quote
//                                            stands for one), numbers (1, -2.5,
//                                            1e3, Inf, NaN), [], true, false
// A trailing ';' is allowed; a line that is empty or starts with '%' is nothing.
#ifndef MATSUITE_MEXRUN_COMMAND_H
#define MATSUITE_MEXRUN_COMMAND_H

#include <string>
#include <vector>

namespace mexrun {

struct Argument {
    enum Kind { kText, kNumber, kEmpty, kLogical } kind = kText;
    std::string text;      // kText: UTF-8 bytes as typed
    double number = 0;     // kNumber
    bool logical = false;  // kLogical
};

struct Command {
    enum Kind { kNothing, kCall, kExit } kind = kNothing;
    std::string name;                 // kCall: the gateway's name
    std::vector<Argument> arguments;  // kCall
    int status = 0;                   // kExit: exit / quit with an optional status
};

// Parses one line. Returns false with a MATLAB-style error text in error
// ("Error: ...") when the line is not a valid command.
bool parseLine(const std::string &line, Command &command, std::string &error);

// The longest function name, as in MATLAB.
constexpr size_t kMaxNameLength = 63;

// True for a valid function name: a letter, then letters, digits or '_',
// at most kMaxNameLength characters.
bool isValidName(const std::string &name);

}  // namespace mexrun

#endif
