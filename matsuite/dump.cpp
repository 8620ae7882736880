// matsuite dump: every variable (or the ones named) with its values. Each
// array is a heading "NAME: SIZE CLASS [attributes]" and its contents
// indented below it: numbers a row a line (a page "(:,:,k)" at a time for more
// dimensions), in the shortest form that reads back as the same value; text a
// row a line between single quotes (a quote doubled, as MATLAB writes it);
// sparse matrices as "(row,col) value" lines; struct fields and cells as
// arrays of their own, one level deeper.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "matlab/textual/utf8.h"
#include "tool.h"

namespace {

// Prints a MAT file's variables to standard output as an indented text tree. runDump walks the
// variables in file order, reading each whole or by its header, and hands the whole ones to
// printArray, which writes the heading and picks a printer by class. The struct and cell printers
// call printArray again for what they hold, so nesting in the data becomes recursion here and the
// indent grows with it. Full and sparse numbers share numberText, and the finished lines go out
// through printLine. The open file's read position decides which variable comes next, so the reads
// must keep step with the list of names.
constexpr int kIndentStep = 2;

// A double or single in its shortest round-trip form (Inf, -Inf and NaN as
// MATLAB writes them).
template <typename T>
std::string realText(T value)
{
    // NaN and the infinities are handled first because to_chars would spell them in lower case
    // ("nan", "inf"); the sign of a NaN is dropped.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-Inf" : "Inf";
    // The longest shortest-form double takes 24 characters, as in "-2.2250738585072014e-308", so
    // to_chars cannot run out of room and its error code needs no test.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Element index of the array as text, real part only or with its
// imaginary part ("1.5-2i").
std::string valueText(const mxArray *pa, const void *data, size_t index)
{
    // The class decides how data is cast, so data must be this array's own real or imaginary block
    // and index must lie inside it.
    switch (mxGetClassID(pa)) {
    case mxDOUBLE_CLASS: return realText(static_cast<const double *>(data)[index]);
    case mxSINGLE_CLASS: return realText(static_cast<const float *>(data)[index]);
    // to_string promotes the 8-bit types to int, so 65 prints as "65" and not as the letter A.
    case mxINT8_CLASS: return std::to_string(static_cast<const int8_t *>(data)[index]);
    case mxUINT8_CLASS: return std::to_string(static_cast<const uint8_t *>(data)[index]);
    case mxINT16_CLASS: return std::to_string(static_cast<const int16_t *>(data)[index]);
    case mxUINT16_CLASS: return std::to_string(static_cast<const uint16_t *>(data)[index]);
    case mxINT32_CLASS: return std::to_string(static_cast<const int32_t *>(data)[index]);
    case mxUINT32_CLASS: return std::to_string(static_cast<const uint32_t *>(data)[index]);
    case mxINT64_CLASS:
        return std::to_string(static_cast<long long>(static_cast<const int64_t *>(data)[index]));
    case mxUINT64_CLASS:
        return std::to_string(
            static_cast<unsigned long long>(static_cast<const uint64_t *>(data)[index]));
    case mxLOGICAL_CLASS: return static_cast<const mxLogical *>(data)[index] ? "1" : "0";
    default: return "?";
    }
}

std::string numberText(const mxArray *pa, size_t index)
{
    std::string text = valueText(pa, mxGetData(pa), index);
    if (!mxIsComplex(pa))
        return text;
    std::string imag = valueText(pa, mxGetImagData(pa), index);
    // Only a minus can lead the text, so any other first character needs the joining plus: 1.5 and
    // 2 give "1.5+2i". Negative zero keeps its sign ("1-0i") and NaN becomes "+NaNi".
    if (imag[0] != '-')
        imag = "+" + imag;
    return text + imag + "i";
}

// "(first)", or "(first,second)" when second is not 0.
std::string bracketed(char open, size_t first, size_t second, char close)
{
    // Zero can stand for "no second number" because the subscripts passed in count from 1; an open
    // brace with 3 and 0 gives "{3}".
    std::string text(1, open);
    text += std::to_string(first);
    if (second != 0) {
        text += ',';
        text += std::to_string(second);
    }
    text += close;
    return text;
}

void printLine(int indent, const std::string &text)
{
    std::string line(static_cast<size_t>(indent), ' ');
    line += text;
    line += '\n';
    // Writing by length rather than as a C string keeps a NUL character inside a text row from
    // cutting the line short.
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// Declared ahead because printStruct and printCell call it and it calls them.
void printArray(const std::string &label, const mxArray *pa, bool global, int indent);

std::string pageText(const mxArray *pa, size_t page)
{
    // the subscripts of page k of the dimensions past the second
    mwSize ndim = mxGetNumberOfDimensions(pa);
    const mwSize *dims = mxGetDimensions(pa);
    std::string text = "(:,:";
    for (mwSize i = 2; i < ndim; ++i) {
        text += ',';
        // Peels the page number apart with the third dimension running fastest. For a 2x3x4x5
        // array, page 6 gives 6 % 4 + 1 = 3, then 6 / 4 = 1 gives 1 % 5 + 1 = 2, so the text is
        // "(:,:,3,2)". No dimension may be 0 here; the callers return early on empty arrays.
        text += std::to_string(page % dims[i] + 1);
        page /= dims[i];
    }
    return text + ")";
}

void printNumbers(const mxArray *pa, int indent)
{
    size_t rows = mxGetM(pa), count = mxGetNumberOfElements(pa);
    // Takes the second dimension itself, since mxGetN multiplies together all dimensions past the
    // first: for 2x3x4 it gives 12, not 3.
    size_t cols = mxGetNumberOfDimensions(pa) > 1 ? mxGetDimensions(pa)[1] : 1;
    // An empty array shows its heading alone. The test also keeps pageSize from being 0 in the
    // division below.
    if (count == 0 || mxGetData(pa) == nullptr)
        return;
    size_t pageSize = rows * cols, pages = count / pageSize;
    bool paged = mxGetNumberOfDimensions(pa) > 2;
    for (size_t p = 0; p < pages; ++p) {
        if (paged)
            printLine(indent, pageText(pa, p));
        for (size_t i = 0; i < rows; ++i) {
            std::string line;
            for (size_t j = 0; j < cols; ++j) {
                if (j > 0)
                    line += ' ';
                // Elements lie column by column, so a step along the row skips a whole column.
                // With 2 rows and 3 columns, page 1, row 0, column 2 is element 1 * 6 + 0 + 2 * 2
                // = 10.
                line += numberText(pa, p * pageSize + i + j * rows);
            }
            printLine(indent + (paged ? kIndentStep : 0), line);
        }
    }
}

void printSparse(const mxArray *pa, int indent)
{
    const mwIndex *ir = mxGetIr(pa), *jc = mxGetJc(pa);
    if (ir == nullptr || jc == nullptr)
        return;
    size_t cols = mxGetN(pa);
    // Column j owns the stored entries from jc[j] up to but not including jc[j + 1], so jc has one
    // element more than there are columns. With jc = 0, 2, 2, 3 the first column has entries 0 and
    // 1, the second none and the third entry 2. The value is fetched by k, its place in storage,
    // not by its position in the matrix; row and column are raised by 1 for display.
    for (size_t j = 0; j < cols; ++j)
        for (auto k = static_cast<size_t>(jc[j]); k < static_cast<size_t>(jc[j + 1]); ++k)
            printLine(indent, bracketed('(', static_cast<size_t>(ir[k]) + 1, j + 1, ')') + ' ' +
                                  numberText(pa, k));
}

// Row row of page page of a char array as UTF-8 (UTF-16 units, a surrogate
// pair across two columns one character, a lone surrogate U+FFFD).
std::string charRow(const mxArray *pa, size_t row, size_t page)
{
    const mxChar *units = mxGetChars(pa);
    size_t rows = mxGetM(pa), cols = mxGetDimensions(pa)[1];
    std::string text;
    if (units == nullptr)
        return text;
    const mxChar *base = units + page * rows * cols;
    for (size_t j = 0; j < cols; ++j) {
        char32_t unit = base[row + j * rows];
        // The column test keeps the look at the next unit inside this row. D83D followed by DE00
        // becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra step of j passes over
        // the low half.
        if (unit >= 0xD800 && unit < 0xDC00 && j + 1 < cols) {
            char32_t low = base[row + (j + 1) * rows];
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++j;
            }
        }
        // A joined pair is at least 0x10000 by now, so what still falls in this range is a
        // surrogate without its partner.
        if (unit >= 0xD800 && unit < 0xE000)
            unit = 0xFFFD;
        char bytes[4];
        text.append(bytes, textual::encodeUtf8(unit, bytes));
    }
    return text;
}

void printChars(const mxArray *pa, int indent)
{
    size_t rows = mxGetM(pa), cols = mxGetDimensions(pa)[1];
    // Must come before the division below, where an empty text would make rows * cols zero.
    if (mxGetNumberOfElements(pa) == 0)
        return;
    size_t pages = mxGetNumberOfElements(pa) / (rows * cols);
    bool paged = mxGetNumberOfDimensions(pa) > 2;
    for (size_t p = 0; p < pages; ++p) {
        if (paged)
            printLine(indent, pageText(pa, p));
        for (size_t i = 0; i < rows; ++i) {
            std::string quoted = "'";
            // Quotes can be doubled byte by byte after the UTF-8 encoding, because the bytes of a
            // multi-byte character are all 0x80 or above and cannot look like a quote.
            for (char ch : charRow(pa, i, p))
                quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
            printLine(indent + (paged ? kIndentStep : 0), quoted + "'");
        }
    }
}

void printStruct(const mxArray *pa, int indent)
{
    size_t count = mxGetNumberOfElements(pa);
    int fields = mxGetNumberOfFields(pa);
    // A 1x1 struct lists its fields directly under the heading. Any other count puts each element
    // under its linear, column-major index, and an empty struct array prints nothing more, not
    // even its field names.
    bool scalar = count == 1;
    for (size_t i = 0; i < count; ++i) {
        int at = indent;
        if (!scalar) {
            printLine(indent, bracketed('(', i + 1, 0, ')'));
            at += kIndentStep;
        }
        // The global flag belongs to whole variables, so fields are passed false. A field without
        // a value arrives as a null pointer, which printArray accepts.
        for (int k = 0; k < fields; ++k)
            printArray(mxGetFieldNameByNumber(pa, k), mxGetFieldByNumber(pa, i, k), false, at);
    }
}

void printCell(const mxArray *pa, int indent)
{
    size_t count = mxGetNumberOfElements(pa);
    // Cells are labelled by linear index whatever the shape: in a 2x2 cell array, {3} is row 1,
    // column 2.
    for (size_t i = 0; i < count; ++i)
        printArray(bracketed('{', i + 1, 0, '}'), mxGetCell(pa, i), false, indent);
}

void printArray(const std::string &label, const mxArray *pa, bool global, int indent)
{
    // A cell or field that was not filled in is a null pointer; it is shown as the empty matrix
    // MATLAB gives for it.
    if (pa == nullptr) {
        printLine(indent, label + ": 0x0 double");
        return;
    }
    std::string heading = label + ": " + sizeText(pa) + " " + className(pa);
    std::string attributes;
    for (auto [flag, word] : {std::pair{global, "global"}, std::pair{mxIsComplex(pa), "complex"},
                              std::pair{mxIsSparse(pa), "sparse"}})
        if (flag)
            attributes += (attributes.empty() ? "" : ", ") + std::string(word);
    if (!attributes.empty())
        heading += " [" + attributes + "]";
    printLine(indent, heading);
    int inner = indent + kIndentStep;
    switch (mxGetClassID(pa)) {
    case mxCHAR_CLASS: printChars(pa, inner); break;
    case mxSTRUCT_CLASS:
    case mxOBJECT_CLASS: printStruct(pa, inner); break;
    case mxCELL_CLASS: printCell(pa, inner); break;
    case mxFUNCTION_CLASS:
        printLine(inner, "(a function handle: its workspace is not shown)");
        break;
    default:
        // Sparse arrays carry the class of their values, such as double or logical, so the class
        // switch cannot tell them from full ones.
        if (mxIsSparse(pa))
            printSparse(pa, inner);
        else
            printNumbers(pa, inner);
    }
}

}  // namespace

int runDump(int argc, char **argv)
{
    if (argc < 1) {
        reportError("dump: no MAT file named (matsuite dump FILE [VAR...])");
        return kFailure;
    }
    const char *file = argv[0];
    // A set makes a name given twice count once. The order of the arguments has no effect on the
    // output, which follows the file.
    std::set<std::string> wanted(argv + 1, argv + argc);
    MATFile *mat = openInput(file);
    if (mat == nullptr)
        return kFailure;
    std::vector<std::string> names;
    bool ok = listNames(mat, file, names);
    // Kept apart from ok, which also turns false for a single unreadable variable. This one tells
    // whether names can be relied on for the loop and for the check of missing names.
    bool listed = ok;
    for (size_t i = 0; listed && i < names.size(); ++i) {
        bool dump = wanted.empty() || wanted.count(names[i]) > 0;
        const char *name = nullptr;
        // a variable not asked for is passed over by a header-only read
        mxArray *pa = dump ? plendrum(mat, &name) : plendrumInfo(mat, &name);
        if (pa == nullptr) {
            reportError(std::string(file) + ": variable '" + names[i] + "' cannot be read");
            ok = false;
            continue;
        }
        if (dump) {
            // The global flag is asked of the file, not of the array, so it has to be fetched
            // before the next read moves on.
            printArray(name, pa, matIsGlobalVariable(mat) != 0, 0);
        }
        // Freed in each round, whichever read made it, so at most one variable is held at a time.
        mxDestroyArray(pa);
    }
    matClose(mat);
    // Names that match nothing are reported after the dump, in sorted order. Without the test of
    // listed, a failed listing would leave names empty and report every wanted name as missing.
    for (const std::string &name : wanted)
        if (listed && std::find(names.begin(), names.end(), name) == names.end()) {
            reportError(std::string(file) + ": no variable '" + name + "'");
            ok = false;
        }
    return ok ? 0 : kFailure;
}
