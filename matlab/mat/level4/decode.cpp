// Level 4 matrices into arrays, through the public mx* API only (the same
// code builds against GNU Octave's array functions).
//
// Level 4 knows one numeric class: whatever the storage type, values are
// read as double, which is the class MATLAB and Octave give them on load
// (scipy keeps the storage type). Text matrices are char arrays, one value
// per character; sparse matrices are sparse double, real or complex, built
// from their (row, column, value) triplets as MATLAB's sparse() builds them:
// repeated positions summed, zeros left out.
//
// Header-only arrays keep no storage: an empty array of the class given the
// matrix's dimensions; for a sparse matrix those are two values read from
// its last row.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "arrays/chars.h"
#include "arrays/shapes.h"
#include "io/source.h"
#include "level4/reader.h"

namespace mat::level4 {

namespace {

void swapBytes(unsigned char *bytes, size_t count, size_t size)
{
    for (size_t i = 0; i < count; ++i, bytes += size)
        std::reverse(bytes, bytes + size);
}

template <typename T>
double valueAt(const unsigned char *bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return static_cast<double>(value);
}

double toDouble(int precision, const unsigned char *bytes)
{
    switch (precision) {
    case 0: return valueAt<double>(bytes);
    case 1: return valueAt<float>(bytes);
    case 2: return valueAt<int32_t>(bytes);
    case 3: return valueAt<int16_t>(bytes);
    case 4: return valueAt<uint16_t>(bytes);
    default: return valueAt<uint8_t>(bytes);
    }
}

// Reads n values stored with the frame's precision at off into dst as doubles.
bool readDoubles(int fd, const Header &header, uint64_t off, uint64_t count, double *dst)
{
    size_t vs = valueSize(header.precision);
    if (header.precision == 0) {
        if (!preadAll(fd, dst, count * 8, off))
            return false;
        if (header.swap)
            swapBytes(reinterpret_cast<unsigned char *>(dst), count, 8);
        return true;
    }
    std::vector<unsigned char> scratch(64 * 1024);
    size_t per = scratch.size() / vs;
    for (uint64_t i = 0; i < count; i += per) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(count - i, per));
        if (!preadAll(fd, scratch.data(), chunk * vs, off + i * vs))
            return false;
        if (header.swap)
            swapBytes(scratch.data(), chunk, vs);
        for (size_t j = 0; j < chunk; ++j)
            dst[i + j] = toDouble(header.precision, scratch.data() + j * vs);
    }
    return true;
}

mxArray *reshaped(mxArray *pa, mwSize rows, mwSize cols)
{
    const mwSize dims[2] = {rows, cols};
    if (pa != nullptr && mxSetDimensions(pa, dims, 2) != 0) {
        mxDestroyArray(pa);
        return nullptr;
    }
    return pa;
}

mxArray *readFull(int fd, const Frame &frame, bool headerOnly)
{
    const Header &header = frame.h;
    mxComplexity cx = header.imag ? mxCOMPLEX : mxREAL;
    if (headerOnly)
        return reshaped(mxCreateNumericArray(2, kEmptySizes, mxDOUBLE_CLASS, cx), header.rows,
                        header.cols);
    ArrayPtr pa(mxCreateUninitNumericMatrix(header.rows, header.cols, mxDOUBLE_CLASS, cx));
    if (!pa)
        return nullptr;
    uint64_t numel = uint64_t(header.rows) * header.cols;
    if (numel == 0)
        return pa.release();
    if (!readDoubles(fd, header, frame.data, numel, mxGetPr(pa.get())))
        return nullptr;
    if (header.imag && !readDoubles(fd, header, frame.data + numel * valueSize(header.precision),
                                    numel, mxGetPi(pa.get())))
        return nullptr;
    return pa.release();
}

// A character code: the nearest integer, kept to 16 bits (NaN gives 0).
uint16_t charUnit(double value)
{
    if (!(value > 0))
        return 0;
    return value >= 65535 ? 65535 : static_cast<uint16_t>(std::lround(value));
}

mxArray *readText(int fd, const Frame &frame, bool headerOnly)
{
    const Header &header = frame.h;
    if (headerOnly)
        return reshaped(mxCreateCharArray(2, kEmptySizes), header.rows, header.cols);
    uint64_t numel = uint64_t(header.rows) * header.cols;
    std::vector<double> values(numel);
    if (!readDoubles(fd, header, frame.data, numel, values.data()))
        return nullptr;
    std::vector<uint16_t> units(numel);
    std::transform(values.begin(), values.end(), units.begin(), charUnit);
    return makeCharArray({header.rows, header.cols}, units);
}

// A 1-based index or a size stored as a double: false unless a whole number
// in [lo, hi].
bool wholeIn(double value, double lo, double hi, uint64_t &out)
{
    if (!(value >= lo && value <= hi) || value != std::floor(value))
        return false;
    out = static_cast<uint64_t>(value);
    return true;
}

constexpr uint64_t kDerivedColumnMargin = uint64_t(1) << 20;

mxArray *readSparse(int fd, const Frame &frame, bool headerOnly)
{
    const Header &header = frame.h;
    bool complex = header.cols == 4;
    mxComplexity cx = complex ? mxCOMPLEX : mxREAL;
    size_t vs = valueSize(header.precision);
    uint64_t rows = header.rows, nnz = rows - 1;
    // the last row: the matrix's rows and columns
    double dims[2];
    if (!readDoubles(fd, header, frame.data + (rows - 1) * vs, 1, &dims[0]) ||
        !readDoubles(fd, header, frame.data + (2 * rows - 1) * vs, 1, &dims[1]))
        return nullptr;
    uint64_t matrixRows, matrixCols;
    if (!wholeIn(dims[0], 0, INT32_MAX, matrixRows) || !wholeIn(dims[1], 0, INT32_MAX, matrixCols))
        return nullptr;
    if (headerOnly) {
        mxArray *pa = reshaped(mxCreateSparse(0, 0, 1, cx), matrixRows, matrixCols);
        // no storage at all, rather than storage that does not match the shape
        dropSparseStorage(pa);
        return pa;
    }

    // A Level 4 file stores no column starts: the reader makes n + 1 of them.
    // A shape with more columns than the file has bytes (beyond a margin of a
    // million) is refused, so a file of a few bytes cannot make the reader
    // fill gigabytes.
    if (matrixCols > frame.next + kDerivedColumnMargin)
        return nullptr;
    std::vector<double> triplets(rows * header.cols);
    if (!readDoubles(fd, header, frame.data, triplets.size(), triplets.data()))
        return nullptr;
    struct Entry {
        uint64_t row, col;
        double re, im;
    };
    std::vector<Entry> entries(nnz);
    for (uint64_t k = 0; k < nnz; ++k) {
        Entry &entry = entries[k];
        if (!wholeIn(triplets[k], 1, double(matrixRows), entry.row) ||
            !wholeIn(triplets[rows + k], 1, double(matrixCols), entry.col))
            return nullptr;
        entry.re = triplets[2 * rows + k];
        entry.im = complex ? triplets[3 * rows + k] : 0.0;
    }
    triplets = {};
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &lhs, const Entry &rhs) {
        return lhs.col != rhs.col ? lhs.col < rhs.col : lhs.row < rhs.row;
    });
    // repeated positions summed, then zeros left out
    size_t kept = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        if (kept > 0 && entries[kept - 1].row == entries[k].row &&
            entries[kept - 1].col == entries[k].col) {
            entries[kept - 1].re += entries[k].re;
            entries[kept - 1].im += entries[k].im;
        } else {
            entries[kept++] = entries[k];
        }
    }
    entries.resize(kept);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const Entry &entry) { return entry.re == 0 && entry.im == 0; }),
                  entries.end());
    ArrayPtr pa(mxCreateSparse(matrixRows, matrixCols, std::max<size_t>(entries.size(), 1), cx));
    if (!pa)
        return nullptr;
    mwIndex *ir = mxGetIr(pa.get()), *jc = mxGetJc(pa.get());
    double *pr = mxGetPr(pa.get()), *pi = complex ? mxGetPi(pa.get()) : nullptr;
    size_t next = 0;
    for (uint64_t j = 0; j < matrixCols; ++j) {
        jc[j] = next;
        for (; next < entries.size() && entries[next].col == j + 1; ++next) {
            ir[next] = static_cast<mwIndex>(entries[next].row - 1);
            pr[next] = entries[next].re;
            if (pi != nullptr)
                pi[next] = entries[next].im;
        }
    }
    jc[matrixCols] = next;
    return pa.release();
}

}  // namespace

mxArray *readMatrix(int fd, const Frame &frame, bool headerOnly)
{
    switch (frame.h.kind) {
    case Kind::Full: return readFull(fd, frame, headerOnly);
    case Kind::Text: return readText(fd, frame, headerOnly);
    case Kind::Sparse: return readSparse(fd, frame, headerOnly);
    }
    return nullptr;
}

}  // namespace mat::level4
