// The one check of MATLAB-style names: a letter, then letters, digits and
// underscores, in ASCII whatever the locale. Header-only, so that libmat,
// mexrun and the serial gateway's port names share it without a library.
#ifndef MATSUITE_TEXTUAL_IDENTIFIER_H
#define MATSUITE_TEXTUAL_IDENTIFIER_H

#include <cstddef>
#include <string_view>

namespace textual {

inline bool isAsciiLetter(char ch)
{
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

inline bool isAsciiDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

// Whether underscores belong to a name (MATLAB's variable and function
// names) or not (plain words such as port names).
enum class Underscores { Allowed, Refused };

// The length of the name at the start of text: 0 when text does not start
// with a letter, otherwise the run of letters, digits and (when allowed)
// underscores that follows.
inline size_t identifierLength(std::string_view text,
                               Underscores underscores = Underscores::Allowed)
{
    if (text.empty() || !isAsciiLetter(text[0]))
        return 0;
    size_t length = 1;
    while (length < text.size() && (isAsciiLetter(text[length]) || isAsciiDigit(text[length]) ||
                                    (text[length] == '_' && underscores == Underscores::Allowed)))
        ++length;
    return length;
}

// True when all of text is one name of at most maxLength characters.
inline bool isIdentifier(std::string_view text, size_t maxLength,
                         Underscores underscores = Underscores::Allowed)
{
    size_t length = identifierLength(text, underscores);
    return length != 0 && length == text.size() && length <= maxLength;
}

}  // namespace textual

#endif
