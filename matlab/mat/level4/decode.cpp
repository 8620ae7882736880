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

#include "common/chars.h"
#include "common/source.h"
#include "reader.h"

namespace mat::level4 {

namespace {

struct ArrayDeleter {
    void operator()(mxArray *p) const { mxDestroyArray(p); }
};
using ArrayPtr = std::unique_ptr<mxArray, ArrayDeleter>;

const mwSize kEmpty[2] = {0, 0};

void swapBytes(unsigned char *p, size_t n, size_t size)
{
    for (size_t i = 0; i < n; ++i, p += size)
        std::reverse(p, p + size);
}

template <typename T>
double valueAt(const unsigned char *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<double>(v);
}

double toDouble(int precision, const unsigned char *p)
{
    switch (precision) {
    case 0: return valueAt<double>(p);
    case 1: return valueAt<float>(p);
    case 2: return valueAt<int32_t>(p);
    case 3: return valueAt<int16_t>(p);
    case 4: return valueAt<uint16_t>(p);
    default: return valueAt<uint8_t>(p);
    }
}

// Reads n values stored with the frame's precision at off into dst as doubles.
bool readDoubles(int fd, const Header &h, uint64_t off, uint64_t n, double *dst)
{
    size_t vs = valueSize(h.precision);
    if (h.precision == 0) {
        if (!preadAll(fd, dst, n * 8, off))
            return false;
        if (h.swap)
            swapBytes(reinterpret_cast<unsigned char *>(dst), n, 8);
        return true;
    }
    std::vector<unsigned char> scratch(64 * 1024);
    size_t per = scratch.size() / vs;
    for (uint64_t i = 0; i < n; i += per) {
        size_t k = static_cast<size_t>(std::min<uint64_t>(n - i, per));
        if (!preadAll(fd, scratch.data(), k * vs, off + i * vs))
            return false;
        if (h.swap)
            swapBytes(scratch.data(), k, vs);
        for (size_t j = 0; j < k; ++j)
            dst[i + j] = toDouble(h.precision, scratch.data() + j * vs);
    }
    return true;
}

mxArray *reshaped(mxArray *pa, mwSize m, mwSize n)
{
    const mwSize dims[2] = {m, n};
    if (pa != nullptr && mxSetDimensions(pa, dims, 2) != 0) {
        mxDestroyArray(pa);
        return nullptr;
    }
    return pa;
}

mxArray *readFull(int fd, const Frame &f, bool headerOnly)
{
    const Header &h = f.h;
    mxComplexity cx = h.imag ? mxCOMPLEX : mxREAL;
    if (headerOnly)
        return reshaped(mxCreateNumericArray(2, kEmpty, mxDOUBLE_CLASS, cx), h.rows, h.cols);
    ArrayPtr pa(mxCreateUninitNumericMatrix(h.rows, h.cols, mxDOUBLE_CLASS, cx));
    if (!pa)
        return nullptr;
    uint64_t n = uint64_t(h.rows) * h.cols;
    if (n == 0)
        return pa.release();
    if (!readDoubles(fd, h, f.data, n, mxGetPr(pa.get())))
        return nullptr;
    if (h.imag && !readDoubles(fd, h, f.data + n * valueSize(h.precision), n, mxGetPi(pa.get())))
        return nullptr;
    return pa.release();
}

// A character code: the nearest integer, kept to 16 bits (NaN gives 0).
uint16_t charUnit(double v)
{
    if (!(v > 0))
        return 0;
    return v >= 65535 ? 65535 : static_cast<uint16_t>(std::lround(v));
}

mxArray *readText(int fd, const Frame &f, bool headerOnly)
{
    const Header &h = f.h;
    if (headerOnly)
        return reshaped(mxCreateCharArray(2, kEmpty), h.rows, h.cols);
    uint64_t n = uint64_t(h.rows) * h.cols;
    std::vector<double> values(n);
    if (!readDoubles(fd, h, f.data, n, values.data()))
        return nullptr;
    std::vector<uint16_t> units(n);
    std::transform(values.begin(), values.end(), units.begin(), charUnit);
    return makeCharArray({h.rows, h.cols}, units);
}

// A 1-based index or a size stored as a double: false unless a whole number
// in [lo, hi].
bool wholeIn(double v, double lo, double hi, uint64_t &out)
{
    if (!(v >= lo && v <= hi) || v != std::floor(v))
        return false;
    out = static_cast<uint64_t>(v);
    return true;
}

constexpr uint64_t kDerivedColumnMargin = uint64_t(1) << 20;

mxArray *readSparse(int fd, const Frame &f, bool headerOnly)
{
    const Header &h = f.h;
    bool complex = h.cols == 4;
    mxComplexity cx = complex ? mxCOMPLEX : mxREAL;
    size_t vs = valueSize(h.precision);
    uint64_t rows = h.rows, nnz = rows - 1;
    // the last row: the matrix's rows and columns
    double dims[2];
    if (!readDoubles(fd, h, f.data + (rows - 1) * vs, 1, &dims[0]) ||
        !readDoubles(fd, h, f.data + (2 * rows - 1) * vs, 1, &dims[1]))
        return nullptr;
    uint64_t m, n;
    if (!wholeIn(dims[0], 0, INT32_MAX, m) || !wholeIn(dims[1], 0, INT32_MAX, n))
        return nullptr;
    if (headerOnly) {
        mxArray *pa = reshaped(mxCreateSparse(0, 0, 1, cx), m, n);
#ifndef MATSUITE_OCTAVE_HOST
        // no storage at all, rather than storage that does not match the shape
        if (pa != nullptr) {
            mxSetData(pa, nullptr);
            mxSetImagData(pa, nullptr);
            mxSetIr(pa, nullptr);
            mxSetJc(pa, nullptr);
        }
#endif
        return pa;
    }

    // A Level 4 file stores no column starts: the reader makes n + 1 of them.
    // A shape with more columns than the file has bytes (beyond a margin of a
    // million) is refused, so a file of a few bytes cannot make the reader
    // fill gigabytes.
    if (n > f.next + kDerivedColumnMargin)
        return nullptr;
    std::vector<double> t(rows * h.cols);
    if (!readDoubles(fd, h, f.data, t.size(), t.data()))
        return nullptr;
    struct Entry {
        uint64_t row, col;
        double re, im;
    };
    std::vector<Entry> e(nnz);
    for (uint64_t k = 0; k < nnz; ++k) {
        Entry &x = e[k];
        if (!wholeIn(t[k], 1, double(m), x.row) || !wholeIn(t[rows + k], 1, double(n), x.col))
            return nullptr;
        x.re = t[2 * rows + k];
        x.im = complex ? t[3 * rows + k] : 0.0;
    }
    t = {};
    std::stable_sort(e.begin(), e.end(), [](const Entry &a, const Entry &b) {
        return a.col != b.col ? a.col < b.col : a.row < b.row;
    });
    // repeated positions summed, then zeros left out
    size_t kept = 0;
    for (size_t k = 0; k < e.size(); ++k) {
        if (kept > 0 && e[kept - 1].row == e[k].row && e[kept - 1].col == e[k].col) {
            e[kept - 1].re += e[k].re;
            e[kept - 1].im += e[k].im;
        } else {
            e[kept++] = e[k];
        }
    }
    e.resize(kept);
    e.erase(
        std::remove_if(e.begin(), e.end(), [](const Entry &x) { return x.re == 0 && x.im == 0; }),
        e.end());
    ArrayPtr pa(mxCreateSparse(m, n, std::max<size_t>(e.size(), 1), cx));
    if (!pa)
        return nullptr;
    mwIndex *ir = mxGetIr(pa.get()), *jc = mxGetJc(pa.get());
    double *pr = mxGetPr(pa.get()), *pi = complex ? mxGetPi(pa.get()) : nullptr;
    size_t k = 0;
    for (uint64_t j = 0; j < n; ++j) {
        jc[j] = k;
        for (; k < e.size() && e[k].col == j + 1; ++k) {
            ir[k] = static_cast<mwIndex>(e[k].row - 1);
            pr[k] = e[k].re;
            if (pi != nullptr)
                pi[k] = e[k].im;
        }
    }
    jc[n] = k;
    return pa.release();
}

}  // namespace

mxArray *readMatrix(int fd, const Frame &f, bool headerOnly)
{
    switch (f.h.kind) {
    case Kind::Full: return readFull(fd, f, headerOnly);
    case Kind::Text: return readText(fd, f, headerOnly);
    case Kind::Sparse: return readSparse(fd, f, headerOnly);
    }
    return nullptr;
}

}  // namespace mat::level4
