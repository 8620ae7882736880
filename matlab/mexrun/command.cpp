// mexrun's command-line parser (see command.h).
#include "command.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "matlab/textual/identifier.h"

namespace mexrun {
namespace {

// Turns one line of text into a Command: nothing, a call with typed arguments, or an exit with a
// status. parseLine reads the leading name and then hands the rest to parseExit,
// parseFunctionArguments or parseCommandArguments, depending on the name and on whether a '('
// follows it. The helpers work on the same line through a position, which those taking it by
// reference leave after what they consumed. Failure is a false return with the text in error; the
// command may by then be partly filled, so its contents count only after true.
bool isBlank(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f';
}

using textual::isAsciiDigit;
using textual::isAsciiLetter;

const char *const kInvalidExpression =
    "Error: Invalid expression. Check for missing or extra characters.";

void skipBlanks(const std::string &line, size_t &pos)
{
    while (pos < line.size() && isBlank(line[pos]))
        ++pos;
}

// True when all that is left from s[i] on is an optional ';' and blanks: the
// end of a statement.
bool endsAfter(const std::string &line, size_t pos)
{
    // pos is a copy, so the caller's position does not move. One ';' is accepted, and blanks
    // before it are not skipped: "; " is an end, ";;" is not.
    if (pos < line.size() && line[pos] == ';')
        ++pos;
    skipBlanks(line, pos);
    return pos >= line.size();
}

// Reads a quoted text starting at s[i] (the opening quote); a doubled quote
// stands for one. Leaves i after the closing quote.
bool readQuoted(const std::string &line, size_t &pos, std::string &out, std::string &error)
{
    // Text is appended to out, not assigned, so parseCommandArguments can build one argument from
    // quoted and unquoted parts.
    const char quote = line[pos++];
    for (;;) {
        if (pos >= line.size()) {
            error = quote == '\'' ? "Error: Character vector is not terminated properly."
                                  : "Error: String is not terminated properly.";
            return false;
        }
        if (line[pos] == quote) {
            // The doubled quote has to be tested before the quote is taken as the closing one:
            // 'it''s' gives it's, where otherwise the text would stop at it.
            if (pos + 1 < line.size() && line[pos + 1] == quote) {
                out += quote;
                pos += 2;
                continue;
            }
            ++pos;
            return true;
        }
        out += line[pos++];
    }
}

// The name starting at s[i] (a letter); leaves i after it.
std::string identifierAt(const std::string &line, size_t &pos)
{
    size_t start = pos;
    pos += textual::identifierLength(std::string_view(line).substr(start));
    return line.substr(start, pos - start);
}

// A number: optional sign, digits with an optional fraction and exponent, or
// Inf / NaN.
bool readNumber(const std::string &line, size_t &pos, double &value)
{
    // Scanning moves end; pos changes only on success, so a rejected number leaves it at the first
    // character.
    size_t end = pos;
    bool negative = false;
    if (end < line.size() && (line[end] == '+' || line[end] == '-')) {
        negative = line[end] == '-';
        ++end;
    }
    if (end < line.size() && isAsciiLetter(line[end])) {
        size_t wordEnd = end;
        // The whole word is compared, so Info is refused and not read as Inf with a rest. A sign
        // before NaN is accepted and has no effect.
        std::string word = identifierAt(line, wordEnd);
        if (word == "Inf" || word == "inf") {
            value = negative ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity();
        } else if (word == "NaN" || word == "nan") {
            value = std::numeric_limits<double>::quiet_NaN();
        } else {
            return false;
        }
        pos = wordEnd;
        return true;
    }
    size_t digits = 0;
    while (end < line.size() && isAsciiDigit(line[end])) {
        ++end;
        ++digits;
    }
    if (end < line.size() && line[end] == '.') {
        ++end;
        while (end < line.size() && isAsciiDigit(line[end])) {
            ++end;
            ++digits;
        }
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." or a
    // lone sign fails.
    if (digits == 0)
        return false;
    // An 'e' without digits after it, as in "1e" or "1e+", rejects the whole number; it does not
    // fall back to 1.
    if (end < line.size() && (line[end] == 'e' || line[end] == 'E')) {
        size_t exponentEnd = end + 1;
        if (exponentEnd < line.size() && (line[exponentEnd] == '+' || line[exponentEnd] == '-'))
            ++exponentEnd;
        if (exponentEnd >= line.size() || !isAsciiDigit(line[exponentEnd]))
            return false;
        // The exponent's size is not limited here: strtod turns 1e999 into infinity.
        while (exponentEnd < line.size() && isAsciiDigit(line[exponentEnd]))
            ++exponentEnd;
        end = exponentEnd;
    }
    // The token is plain decimal, so strtod reads exactly it.
    value = std::strtod(line.substr(pos, end - pos).c_str(), nullptr);
    pos = end;
    return true;
}

// The first character selects the kind, so callers skip blanks beforehand. What follows the value
// is left to the caller: for 3abc this reads 3, and parseFunctionArguments then fails on the 'a'.
bool readValue(const std::string &line, size_t &pos, Argument &arg, std::string &error)
{
    if (pos >= line.size()) {
        error = kInvalidExpression;
        return false;
    }
    char first = line[pos];
    if (first == '\'' || first == '"') {
        arg.kind = Argument::kText;
        return readQuoted(line, pos, arg.text, error);
    }
    if (first == '[') {
        size_t next = pos + 1;
        skipBlanks(line, next);
        if (next < line.size() && line[next] == ']') {
            arg.kind = Argument::kEmpty;
            pos = next + 1;
            return true;
        }
        error = "Error: Only the empty array [] is accepted as an array argument.";
        return false;
    }
    if (isAsciiLetter(first)) {
        size_t wordEnd = pos;
        std::string word = identifierAt(line, wordEnd);
        if (word == "true" || word == "false") {
            arg.kind = Argument::kLogical;
            arg.logical = word == "true";
            pos = wordEnd;
            return true;
        }
        // Inf and NaN fall through to readNumber below; signed forms such as -Inf get there
        // directly, since they do not start with a letter.
        if (word != "Inf" && word != "inf" && word != "NaN" && word != "nan") {
            error = "Error: Unsupported argument '" + word +
                    "': give texts in quotes, numbers, [], true or false.";
            return false;
        }
    }
    arg.kind = Argument::kNumber;
    if (readNumber(line, pos, arg.number))
        return true;
    error = kInvalidExpression;
    return false;
}

bool parseFunctionArguments(const std::string &line, size_t &pos, std::vector<Argument> &args,
                            std::string &error)
{
    const std::string unbalanced = "Error: Invalid expression. When calling a function, use "
                                   "commas between arguments and close the parentheses.";
    ++pos;  // the '('
    skipBlanks(line, pos);
    // Empty parentheses are accepted only here, before the first argument. After a comma the loop
    // demands a value, so f(1,) fails in readValue.
    if (pos < line.size() && line[pos] == ')') {
        ++pos;
        return true;
    }
    for (;;) {
        skipBlanks(line, pos);
        Argument arg;
        if (!readValue(line, pos, arg, error))
            return false;
        args.push_back(std::move(arg));
        skipBlanks(line, pos);
        if (pos < line.size() && line[pos] == ',') {
            ++pos;
            continue;
        }
        if (pos < line.size() && line[pos] == ')') {
            ++pos;
            return true;
        }
        error = unbalanced;
        return false;
    }
}

// Splits at blanks outside single quotes; the one failure is an unterminated quote. Double quotes
// are ordinary characters here, so "a b" becomes two arguments that keep their quote marks.
bool parseCommandArguments(const std::string &line, size_t &pos, std::vector<Argument> &args,
                           std::string &error)
{
    for (;;) {
        skipBlanks(line, pos);
        if (pos >= line.size())
            return true;
        Argument arg;
        arg.kind = Argument::kText;
        const size_t start = pos;
        while (pos < line.size() && !isBlank(line[pos])) {
            // Only a ';' that ends the line is dropped: a;b; gives a;b. The check on pos, not on
            // the text, keeps '' followed by ';' as an empty argument, while a ';' standing alone
            // adds none.
            if (line[pos] == ';' && endsAfter(line, pos)) {
                // a trailing ';' ends the command and is not part of the text
                if (pos > start)
                    args.push_back(std::move(arg));
                pos = line.size();
                return true;
            }
            // A quoted part joins its neighbours: a'b c'd gives the single text ab cd.
            if (line[pos] == '\'') {
                if (!readQuoted(line, pos, arg.text, error))
                    return false;
            } else {
                arg.text += line[pos++];
            }
        }
        args.push_back(std::move(arg));
    }
}

bool parseExit(const std::string &line, size_t pos, Command &command, std::string &error)
{
    command.kind = Command::kExit;
    command.status = 0;
    skipBlanks(line, pos);
    bool paren = pos < line.size() && line[pos] == '(';
    if (paren) {
        ++pos;
        skipBlanks(line, pos);
    }
    if (pos < line.size() && isAsciiDigit(line[pos])) {
        long status = 0;
        // Capping after each digit keeps status from overflowing however long the number is: 3000
        // goes 3, 30, 300 capped to 255, then 2550 capped to 255 again.
        while (pos < line.size() && isAsciiDigit(line[pos])) {
            status = status * 10 + (line[pos] - '0');
            if (status > 255)
                status = 255;
            ++pos;
        }
        command.status = static_cast<int>(status);
        skipBlanks(line, pos);
    }
    if (paren) {
        if (pos >= line.size() || line[pos] != ')') {
            error = kInvalidExpression;
            return false;
        }
        ++pos;
        skipBlanks(line, pos);
    }
    // Catches whatever the optional number did not consume, such as the second number in "exit 3
    // 4" or the sign in "exit -1".
    if (!endsAfter(line, pos)) {
        error = "Error: Invalid use of exit: it takes at most one status number.";
        return false;
    }
    return true;
}

}  // namespace

bool isValidName(const std::string &name)
{
    return textual::isIdentifier(name, kMaxNameLength);
}

bool parseLine(const std::string &line, Command &command, std::string &error)
{
    // Resetting first keeps arguments of an earlier line out of a reused Command, and leaves
    // kNothing as the result for blank and '%' lines.
    command = Command();
    error.clear();
    size_t pos = 0;
    skipBlanks(line, pos);
    if (pos >= line.size() || line[pos] == '%')
        return true;
    if (!isAsciiLetter(line[pos])) {
        error = "Error: Invalid expression: a command starts with a function name.";
        return false;
    }
    std::string name = identifierAt(line, pos);
    if (name == "exit" || name == "quit")
        return parseExit(line, pos, command, error);
    if (name.size() > kMaxNameLength) {
        error = "Error: The name '" + name + "' is longer than 63 characters.";
        return false;
    }
    command.kind = Command::kCall;
    command.name = name;
    // Rejects a name run together with other characters, such as x=1 or a.b, before either syntax
    // is tried.
    if (pos < line.size() && !isBlank(line[pos]) && line[pos] != '(' && line[pos] != ';') {
        error = "Error: Invalid expression after '" + name + "'.";
        return false;
    }
    // Looking ahead with a separate position lets "f (1)" count as function syntax; a first
    // command-syntax argument therefore cannot start with an unquoted '('.
    size_t next = pos;
    skipBlanks(line, next);
    if (next < line.size() && line[next] == '(') {
        pos = next;
        if (!parseFunctionArguments(line, pos, command.arguments, error))
            return false;
        // endsAfter does not skip blanks before the ';', so this is needed for "f(1) ;" to be
        // accepted.
        skipBlanks(line, pos);
        if (!endsAfter(line, pos)) {
            error = kInvalidExpression;
            return false;
        }
        return true;
    }
    // "f;" and "f ;" are calls without arguments, whereas "f ;x" goes on as command syntax with
    // the text ;x.
    if (next < line.size() && line[next] == ';' && endsAfter(line, next))
        return true;
    return parseCommandArguments(line, pos, command.arguments, error);
}

}  // namespace mexrun
