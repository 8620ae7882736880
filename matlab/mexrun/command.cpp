// mexrun's command-line parser (see command.h).
#include "command.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "matlab/common/identifier.h"

namespace mexrun {
namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

using common::isAsciiDigit;
using common::isAsciiLetter;

const char *const kInvalidExpression =
    "Error: Invalid expression. Check for missing or extra characters.";

void skipBlanks(const std::string &s, size_t &i)
{
    while (i < s.size() && isBlank(s[i]))
        ++i;
}

// True when all that is left from s[i] on is an optional ';' and blanks: the
// end of a statement.
bool endsAfter(const std::string &s, size_t i)
{
    if (i < s.size() && s[i] == ';')
        ++i;
    skipBlanks(s, i);
    return i >= s.size();
}

// Reads a quoted text starting at s[i] (the opening quote); a doubled quote
// stands for one. Leaves i after the closing quote.
bool readQuoted(const std::string &s, size_t &i, std::string &out, std::string &error)
{
    const char quote = s[i++];
    for (;;) {
        if (i >= s.size()) {
            error = quote == '\'' ? "Error: Character vector is not terminated properly."
                                  : "Error: String is not terminated properly.";
            return false;
        }
        if (s[i] == quote) {
            if (i + 1 < s.size() && s[i + 1] == quote) {
                out += quote;
                i += 2;
                continue;
            }
            ++i;
            return true;
        }
        out += s[i++];
    }
}

// The name starting at s[i] (a letter); leaves i after it.
std::string identifierAt(const std::string &s, size_t &i)
{
    size_t start = i;
    i += common::identifierLength(std::string_view(s).substr(start));
    return s.substr(start, i - start);
}

// A number: optional sign, digits with an optional fraction and exponent, or
// Inf / NaN.
bool readNumber(const std::string &s, size_t &i, double &value)
{
    size_t j = i;
    bool negative = false;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
        negative = s[j] == '-';
        ++j;
    }
    if (j < s.size() && isAsciiLetter(s[j])) {
        size_t k = j;
        std::string word = identifierAt(s, k);
        if (word == "Inf" || word == "inf") {
            value = negative ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity();
        } else if (word == "NaN" || word == "nan") {
            value = std::numeric_limits<double>::quiet_NaN();
        } else {
            return false;
        }
        i = k;
        return true;
    }
    size_t digits = 0;
    while (j < s.size() && isAsciiDigit(s[j])) {
        ++j;
        ++digits;
    }
    if (j < s.size() && s[j] == '.') {
        ++j;
        while (j < s.size() && isAsciiDigit(s[j])) {
            ++j;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-'))
            ++k;
        if (k >= s.size() || !isAsciiDigit(s[k]))
            return false;
        while (k < s.size() && isAsciiDigit(s[k]))
            ++k;
        j = k;
    }
    // The token is plain decimal, so strtod reads exactly it.
    value = std::strtod(s.substr(i, j - i).c_str(), nullptr);
    i = j;
    return true;
}

bool readValue(const std::string &s, size_t &i, Argument &arg, std::string &error)
{
    if (i >= s.size()) {
        error = kInvalidExpression;
        return false;
    }
    char c = s[i];
    if (c == '\'' || c == '"') {
        arg.kind = Argument::kText;
        return readQuoted(s, i, arg.text, error);
    }
    if (c == '[') {
        size_t j = i + 1;
        skipBlanks(s, j);
        if (j < s.size() && s[j] == ']') {
            arg.kind = Argument::kEmpty;
            i = j + 1;
            return true;
        }
        error = "Error: Only the empty array [] is accepted as an array argument.";
        return false;
    }
    if (isAsciiLetter(c)) {
        size_t j = i;
        std::string word = identifierAt(s, j);
        if (word == "true" || word == "false") {
            arg.kind = Argument::kLogical;
            arg.logical = word == "true";
            i = j;
            return true;
        }
        if (word != "Inf" && word != "inf" && word != "NaN" && word != "nan") {
            error = "Error: Unsupported argument '" + word +
                    "': give texts in quotes, numbers, [], true or false.";
            return false;
        }
    }
    arg.kind = Argument::kNumber;
    if (readNumber(s, i, arg.number))
        return true;
    error = kInvalidExpression;
    return false;
}

bool parseFunctionArguments(const std::string &s, size_t &i, std::vector<Argument> &args,
                            std::string &error)
{
    const std::string unbalanced = "Error: Invalid expression. When calling a function, use "
                                   "commas between arguments and close the parentheses.";
    ++i;  // the '('
    skipBlanks(s, i);
    if (i < s.size() && s[i] == ')') {
        ++i;
        return true;
    }
    for (;;) {
        skipBlanks(s, i);
        Argument arg;
        if (!readValue(s, i, arg, error))
            return false;
        args.push_back(std::move(arg));
        skipBlanks(s, i);
        if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
        }
        if (i < s.size() && s[i] == ')') {
            ++i;
            return true;
        }
        error = unbalanced;
        return false;
    }
}

bool parseCommandArguments(const std::string &s, size_t &i, std::vector<Argument> &args,
                           std::string &error)
{
    for (;;) {
        skipBlanks(s, i);
        if (i >= s.size())
            return true;
        Argument arg;
        arg.kind = Argument::kText;
        const size_t start = i;
        while (i < s.size() && !isBlank(s[i])) {
            if (s[i] == ';' && endsAfter(s, i)) {
                // a trailing ';' ends the command and is not part of the text
                if (i > start)
                    args.push_back(std::move(arg));
                i = s.size();
                return true;
            }
            if (s[i] == '\'') {
                if (!readQuoted(s, i, arg.text, error))
                    return false;
            } else {
                arg.text += s[i++];
            }
        }
        args.push_back(std::move(arg));
    }
}

bool parseExit(const std::string &s, size_t i, Command &command, std::string &error)
{
    command.kind = Command::kExit;
    command.status = 0;
    skipBlanks(s, i);
    bool paren = i < s.size() && s[i] == '(';
    if (paren) {
        ++i;
        skipBlanks(s, i);
    }
    if (i < s.size() && isAsciiDigit(s[i])) {
        long v = 0;
        while (i < s.size() && isAsciiDigit(s[i])) {
            v = v * 10 + (s[i] - '0');
            if (v > 255)
                v = 255;
            ++i;
        }
        command.status = static_cast<int>(v);
        skipBlanks(s, i);
    }
    if (paren) {
        if (i >= s.size() || s[i] != ')') {
            error = kInvalidExpression;
            return false;
        }
        ++i;
        skipBlanks(s, i);
    }
    if (!endsAfter(s, i)) {
        error = "Error: Invalid use of exit: it takes at most one status number.";
        return false;
    }
    return true;
}

}  // namespace

bool isValidName(const std::string &name)
{
    return common::isIdentifier(name, kMaxNameLength);
}

bool parseLine(const std::string &line, Command &command, std::string &error)
{
    command = Command();
    error.clear();
    size_t i = 0;
    skipBlanks(line, i);
    if (i >= line.size() || line[i] == '%')
        return true;
    if (!isAsciiLetter(line[i])) {
        error = "Error: Invalid expression: a command starts with a function name.";
        return false;
    }
    std::string name = identifierAt(line, i);
    if (name == "exit" || name == "quit")
        return parseExit(line, i, command, error);
    if (name.size() > kMaxNameLength) {
        error = "Error: The name '" + name + "' is longer than 63 characters.";
        return false;
    }
    command.kind = Command::kCall;
    command.name = name;
    if (i < line.size() && !isBlank(line[i]) && line[i] != '(' && line[i] != ';') {
        error = "Error: Invalid expression after '" + name + "'.";
        return false;
    }
    size_t j = i;
    skipBlanks(line, j);
    if (j < line.size() && line[j] == '(') {
        i = j;
        if (!parseFunctionArguments(line, i, command.arguments, error))
            return false;
        skipBlanks(line, i);
        if (!endsAfter(line, i)) {
            error = kInvalidExpression;
            return false;
        }
        return true;
    }
    if (j < line.size() && line[j] == ';' && endsAfter(line, j))
        return true;
    return parseCommandArguments(line, i, command.arguments, error);
}

}  // namespace mexrun
