// Writes MAT files holding every class the array library has, for the
// independent readers (scipy, Octave, matio) to load in mat_write_readers.py.
//
//   mat_write_fixtures DIR    writes DIR/classes.mat and DIR/object.mat with
//                             mode "w", and DIR/classes-z.mat and
//                             DIR/object-z.mat with the same content, mode "wz"
//   mat_write_fixtures DIR w7.3
//                             writes the same variables but the object with
//                             mode "w7.3": the large ones (big, bigsp, many)
//                             in DIR/large.mat, which matio takes minutes to
//                             list, the others in DIR/classes.mat
//
// The values written here are listed again, independently, in the Python test.
#include <mat.h>

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

template <typename T>
mxArray *numeric(mwSize m, mwSize n, mxClassID id, std::initializer_list<T> re,
                 std::initializer_list<T> im = {})
{
    mxArray *a = mxCreateNumericMatrix(m, n, id, im.size() ? mxCOMPLEX : mxREAL);
    std::memcpy(mxGetData(a), re.begin(), re.size() * sizeof(T));
    if (im.size())
        std::memcpy(mxGetImagData(a), im.begin(), im.size() * sizeof(T));
    return a;
}

// A sparse matrix from (row, column, value) triples given column by column.
mxArray *sparse(mwSize m, mwSize n, bool logical, bool complex,
                std::initializer_list<std::initializer_list<double>> entries)
{
    mwSize nz = entries.size() ? entries.size() : 1;
    mxArray *a = logical ? mxCreateSparseLogicalMatrix(m, n, nz)
                         : mxCreateSparse(m, n, nz, complex ? mxCOMPLEX : mxREAL);
    mwIndex *ir = mxGetIr(a), *jc = mxGetJc(a);
    size_t k = 0;
    for (auto &e : entries) {
        const double *v = e.begin();
        ir[k] = static_cast<mwIndex>(v[0]);
        for (mwSize c = static_cast<mwSize>(v[1]) + 1; c <= n; ++c)
            jc[c] = k + 1;
        if (logical)
            mxGetLogicals(a)[k] = v[2] != 0;
        else {
            mxGetPr(a)[k] = v[2];
            if (complex)
                mxGetPi(a)[k] = v[3];
        }
        ++k;
    }
    return a;
}

// A 1-by-n char array of the given UTF-16 units.
mxArray *chars(std::u16string_view units)
{
    mwSize dims[2] = {1, units.size()};
    mxArray *a = mxCreateCharArray(2, dims);
    if (a != nullptr)
        std::copy(units.begin(), units.end(), mxGetChars(a));
    return a;
}

bool put(MATFile *f, const char *name, mxArray *a, bool global = false)
{
    bool ok = a != nullptr &&
              (global ? matPutVariableAsGlobal(f, name, a) : matPutVariable(f, name, a)) == 0;
    if (!ok)
        std::fprintf(stderr, "put %s failed\n", name);
    mxDestroyArray(a);
    return ok;
}

bool writeClasses(const std::string &path, const char *mode, const char *large)
{
    MATFile *f = matOpen(path.c_str(), mode);
    if (f == nullptr)
        return false;
    bool ok = true;
    double inf = std::numeric_limits<double>::infinity();
    ok &= put(f, "d", numeric<double>(2, 3, mxDOUBLE_CLASS, {1.5, -2, 3.25, 1e300, -inf, 0}));
    ok &= put(f, "z", numeric<double>(1, 3, mxDOUBLE_CLASS, {1, 3, 5}, {2, -4, 0.5}));
    ok &= put(f, "s1", numeric<float>(2, 2, mxSINGLE_CLASS, {1.5f, 2, -3, 4}));
    ok &= put(f, "zs", numeric<float>(1, 2, mxSINGLE_CLASS, {1, 2}, {-1, 0.25f}));
    ok &= put(f, "i8", numeric<int8_t>(1, 3, mxINT8_CLASS, {-128, 127, 0}));
    ok &= put(f, "u8", numeric<uint8_t>(1, 2, mxUINT8_CLASS, {0, 255}));
    ok &= put(f, "i16", numeric<int16_t>(1, 2, mxINT16_CLASS, {-32768, 32767}));
    ok &= put(f, "u16", numeric<uint16_t>(1, 1, mxUINT16_CLASS, {65535}));
    ok &= put(f, "i32", numeric<int32_t>(1, 2, mxINT32_CLASS, {INT32_MIN, INT32_MAX}));
    ok &= put(f, "u32", numeric<uint32_t>(1, 1, mxUINT32_CLASS, {UINT32_MAX}));
    ok &= put(f, "i64", numeric<int64_t>(1, 2, mxINT64_CLASS, {INT64_MIN, INT64_MAX}));
    ok &= put(f, "u64",
              numeric<uint64_t>(1, 2, mxUINT64_CLASS, {UINT64_MAX, (uint64_t{1} << 53) + 1}));

    mxArray *lg = mxCreateLogicalMatrix(2, 2);
    mxGetLogicals(lg)[0] = true;
    mxGetLogicals(lg)[3] = true;
    ok &= put(f, "lg", lg);

    const mwSize nd3[3] = {2, 3, 4};
    mxArray *nd = mxCreateNumericArray(3, nd3, mxDOUBLE_CLASS, mxREAL);
    for (int i = 0; i < 24; ++i)
        mxGetPr(nd)[i] = i + 1;
    ok &= put(f, "nd", nd);
    ok &= put(f, "e0", mxCreateDoubleMatrix(0, 0, mxREAL));
    ok &= put(f, "e03", mxCreateDoubleMatrix(0, 3, mxREAL));

    ok &= put(f, "str", mxCreateString("hello"));
    ok &= put(f, "cn", chars(u"h\u4e2d\u6587"));  // "h中文", whatever the C API's encoding
    const char *rows[] = {"abc", "def"};
    ok &= put(f, "rows", mxCreateCharMatrixFromStrings(2, rows));
    ok &= put(f, "ec", mxCreateString(""));

    // A scalar struct: an empty field, a nested struct and a long field name
    // (which widens the field-name slots to 64 bytes).
    const char *stf[] = {"a", "bb", "empty", "inner", "a_field_name_well_over_thirty_one_chars"};
    mxArray *st = mxCreateStructMatrix(1, 1, 5, stf);
    mxSetField(st, 0, "a", mxCreateDoubleScalar(1));
    mxSetField(st, 0, "bb", mxCreateString("x"));
    const char *inf1[] = {"q"};
    mxArray *inner = mxCreateStructMatrix(1, 1, 1, inf1);
    mxSetField(inner, 0, "q", numeric<int32_t>(1, 2, mxINT32_CLASS, {7, 8}));
    mxSetField(st, 0, "inner", inner);
    mxSetField(st, 0, "a_field_name_well_over_thirty_one_chars", mxCreateDoubleScalar(42));
    ok &= put(f, "st", st);

    // A 2-by-3 struct array: sa(k).v = k, sa(k).w = 10 k (column-major k).
    const char *saf[] = {"v", "w"};
    mxArray *sa = mxCreateStructMatrix(2, 3, 2, saf);
    for (int k = 0; k < 6; ++k) {
        mxSetFieldByNumber(sa, k, 0, mxCreateDoubleScalar(k + 1));
        mxSetFieldByNumber(sa, k, 1, mxCreateDoubleScalar(10 * (k + 1)));
    }
    ok &= put(f, "sa", sa);
    const char *sef[] = {"a", "b"};
    ok &= put(f, "se", mxCreateStructMatrix(0, 0, 2, sef));
    ok &= put(f, "snf", mxCreateStructMatrix(1, 1, 0, nullptr));

    // {1, 'two'; [], {int8(3)}}
    mxArray *c = mxCreateCellMatrix(2, 2);
    mxSetCell(c, 0, mxCreateDoubleScalar(1));
    mxSetCell(c, 2, mxCreateString("two"));
    mxArray *c2 = mxCreateCellMatrix(1, 1);
    mxSetCell(c2, 0, numeric<int8_t>(1, 1, mxINT8_CLASS, {3}));
    mxSetCell(c, 3, c2);
    ok &= put(f, "c", c);
    ok &= put(f, "ce", mxCreateCellMatrix(0, 0));

    // sp = sparse([1 3 2 4], [1 1 2 3], [10 30 20 40], 4, 3) (0-based below)
    ok &=
        put(f, "sp", sparse(4, 3, false, false, {{0, 0, 10}, {2, 0, 30}, {1, 1, 20}, {3, 2, 40}}));
    ok &= put(f, "spz", sparse(2, 2, false, true, {{1, 0, 1, -1}, {0, 1, 2, 3}}));
    ok &= put(f, "spl", sparse(3, 3, true, false, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}));
    ok &= put(f, "sp0", sparse(3, 2, false, false, {}));

    ok &= put(f, "g", mxCreateDoubleScalar(5), true);
    ok &= put(f, "a23456789012345678901234567890123456789012345678901234567890123",
              mxCreateDoubleScalar(63));

    // The large variables of a v7.3 file go to a file of their own (large.mat),
    // which matio takes minutes to list.
    if (large != nullptr) {
        ok &= matClose(f) == 0;
        f = matOpen(large, mode);
        if (f == nullptr)
            return false;
    }

    // Large enough that the data bypasses the output buffer.
    mxArray *big = mxCreateDoubleMatrix(1, 100000, mxREAL);
    for (int i = 0; i < 100000; ++i)
        mxGetPr(big)[i] = i;
    ok &= put(f, "big", big);

    // Large enough to cross the output buffer's boundaries many times: a
    // sparse column with 700000 stored values, and a 1-by-30000 struct array.
    const mwSize nrows = 700000;
    mxArray *bigsp = mxCreateSparse(nrows, 1, nrows, mxREAL);
    for (mwSize r = 0; r < nrows; ++r) {
        mxGetIr(bigsp)[r] = r;
        mxGetPr(bigsp)[r] = static_cast<double>(r + 1);
    }
    mxGetJc(bigsp)[1] = nrows;
    ok &= put(f, "bigsp", bigsp);
    const char *mf[] = {"k", "t"};
    mxArray *many = mxCreateStructMatrix(1, 30000, 2, mf);
    for (int k = 0; k < 30000; ++k) {
        mxSetFieldByNumber(many, k, 0, mxCreateDoubleScalar(k + 1));
        mxSetFieldByNumber(many, k, 1,
                           numeric<int16_t>(1, 3, mxINT16_CLASS, {int16_t(k), int16_t(-k), 7}));
    }
    ok &= put(f, "many", many);

    // Bytes that do not compress (x = 69069 x + 1 mod 2^32 from x = 1, the
    // top byte of each), 9 MiB of them, then 1 MiB of i mod 251 (as evenly
    // spread, but repeating): several pieces of the compressed form, the
    // first ones stored, the last deflated.
    const mwSize noiseBytes = 10 << 20, randomBytes = 9 << 20;
    mxArray *noise = mxCreateNumericMatrix(noiseBytes, 1, mxUINT8_CLASS, mxREAL);
    uint8_t *nb = static_cast<uint8_t *>(mxGetData(noise));
    uint32_t x = 1;
    for (mwSize i = 0; i < noiseBytes; ++i) {
        x = 69069u * x + 1u;
        nb[i] = static_cast<uint8_t>(i < randomBytes ? x >> 24 : i % 251);
    }
    ok &= put(f, "noise", noise);

    return matClose(f) == 0 && ok;
}

// An object (class name "widget", fields x and y) in a file of its own.
bool writeObject(const std::string &path, const char *mode)
{
    MATFile *f = matOpen(path.c_str(), mode);
    if (f == nullptr)
        return false;
    const char *names[] = {"x", "y"};
    mxArray *o = mxCreateStructMatrix(1, 1, 2, names);
    mxSetField(o, 0, "x", mxCreateDoubleScalar(3));
    mxSetField(o, 0, "y", mxCreateString("why"));
    bool ok = mxSetClassName(o, "widget") == 0 && put(f, "obj", o);
    ok &= put(f, "after", mxCreateDoubleScalar(9));
    return matClose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: mat_write_fixtures DIR [w7.3]\n");
        return 2;
    }
    std::string dir = argv[1];
    bool ok;
    if (argc == 3 && std::strcmp(argv[2], "w7.3") == 0) {
        std::string large = dir + "/large.mat";
        ok = writeClasses(dir + "/classes.mat", "w7.3", large.c_str());
    } else {
        ok = argc == 2 && writeClasses(dir + "/classes.mat", "w", nullptr) &&
             writeObject(dir + "/object.mat", "w") &&
             writeClasses(dir + "/classes-z.mat", "wz", nullptr) &&
             writeObject(dir + "/object-z.mat", "wz");
    }
    if (!ok) {
        std::fprintf(stderr, "writing failed\n");
        return 1;
    }
    return 0;
}
