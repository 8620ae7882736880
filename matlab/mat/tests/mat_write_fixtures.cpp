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
//   mat_write_fixtures DIR pieces
//                             writes DIR/pieces.mat ("w"), DIR/pieces-z.mat
//                             ("wz") and, where v7.3 is built in,
//                             DIR/pieces73.mat ("w7.3"): struct arrays written
//                             element by element, and a name written twice;
//                             DIR/pieces73-small.mat the same with 50 records,
//                             for matio, which takes minutes over 20000
//   mat_write_fixtures DIR refs
//                             writes DIR/refs.mat ("w") and, where v7.3 is
//                             built in, DIR/refs73.mat ("w7.3"): struct arrays
//                             whose values are more than a v7.3 file's #refs#
//                             holds itself (see writeRefs); and
//                             DIR/refs73-small.mat, for matio, which takes
//                             seconds over 70000 values: small alone, its
//                             values where refs73.mat has them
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
#include <vector>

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

// One struct array variable written element by element, value(k, f) giving
// field f of element k (nullptr: an empty field); each value is destroyed as
// soon as its element is written.
template <typename Value>
bool putPieces(MATFile *f, const char *name, std::initializer_list<const char *> fields, int count,
               Value value)
{
    std::vector<const char *> names(fields);
    int nfields = static_cast<int>(names.size());
    bool ok = matPutStructBegin(f, name, nfields, names.data()) == 0;
    std::vector<mxArray *> values(names.size());
    for (int k = 0; ok && k < count; ++k) {
        for (int i = 0; i < nfields; ++i)
            values[size_t(i)] = value(k, i);
        ok = matPutStructElement(f, values.data()) == 0;
        for (mxArray *v : values)
            mxDestroyArray(v);
    }
    ok = ok && matPutStructEnd(f) == 0;
    if (!ok)
        std::fprintf(stderr, "piecewise %s failed\n", name);
    return ok;
}

// recs: count-by-1 (20000), recs(k).k = k, .t = int16([k-1, 1-k, 7]), .name =
// sprintf('r%d', mod(k-1, 10)), .v = [] for odd k, {k-1} for even k; none:
// 0-by-1 with fields a and b; rep: first the double 1, then replaced by a
// 1-by-1 struct (a = 'x', b = 2) written element by element; tail: 3.
bool writePieces(const std::string &path, const char *mode, int count = 20000)
{
    MATFile *f = matOpen(path.c_str(), mode);
    if (f == nullptr)
        return false;
    bool ok = put(f, "rep", mxCreateDoubleScalar(1));
    ok &= putPieces(f, "recs", {"k", "t", "name", "v"}, count, [](int k, int field) -> mxArray * {
        switch (field) {
        case 0: return mxCreateDoubleScalar(k + 1);
        case 1: return numeric<int16_t>(1, 3, mxINT16_CLASS, {int16_t(k), int16_t(-k), 7});
        case 2: {
            char text[4] = {'r', char('0' + k % 10), 0, 0};
            return mxCreateString(text);
        }
        default: {
            if (k % 2 == 0)
                return nullptr;
            mxArray *c = mxCreateCellMatrix(1, 1);
            mxSetCell(c, 0, mxCreateDoubleScalar(k));
            return c;
        }
        }
    });
    ok &= putPieces(f, "none", {"a", "b"}, 0, [](int, int) { return nullptr; });
    ok &= putPieces(f, "rep", {"a", "b"}, 1, [](int, int field) {
        return field == 0 ? mxCreateString("x") : mxCreateDoubleScalar(2);
    });
    ok &= put(f, "tail", mxCreateDoubleScalar(3));
    return matClose(f) == 0 && ok;
}

// small: 1-by-3, small(k).a = 10 k, .b = {repmat('x', 1, k)}.
bool putSmall(MATFile *f)
{
    const char *sf[] = {"a", "b"};
    mxArray *small = mxCreateStructMatrix(1, 3, 2, sf);
    for (int k = 0; k < 3; ++k) {
        mxSetFieldByNumber(small, k, 0, mxCreateDoubleScalar(10 * (k + 1)));
        mxArray *cell = mxCreateCellMatrix(1, 1);
        mxSetCell(cell, 0, mxCreateString(std::string(size_t(k + 1), 'x').c_str()));
        mxSetFieldByNumber(small, k, 1, cell);
    }
    return put(f, "small", small);
}

// wide: 1-by-70000, wide(k).k = k, .t = int32([k, -k]), each put whole: 140000
// values, past the first 65536 that #refs# holds itself and past the end of
// its first member group (65536 more); small, put after it (a cell in a
// member group). With small alone, a 1-by-65536 cell (of empty values) is put
// first and replaced by the double 1: its values stay in #refs#, and small's
// come after them.
bool writeRefs(const std::string &path, const char *mode, bool smallAlone = false)
{
    MATFile *f = matOpen(path.c_str(), mode);
    if (f == nullptr)
        return false;
    if (smallAlone) {
        bool ok = put(f, "bulk", mxCreateCellMatrix(1, 65536)) &&
                  put(f, "bulk", mxCreateDoubleScalar(1)) && putSmall(f);
        return matClose(f) == 0 && ok;
    }
    const char *wf[] = {"k", "t"};
    mxArray *wide = mxCreateStructMatrix(1, 70000, 2, wf);
    for (int k = 0; k < 70000; ++k) {
        mxSetFieldByNumber(wide, k, 0, mxCreateDoubleScalar(k + 1));
        mxSetFieldByNumber(wide, k, 1, numeric<int32_t>(1, 2, mxINT32_CLASS, {k + 1, -k - 1}));
    }
    bool ok = put(f, "wide", wide) && putSmall(f);
    return matClose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: mat_write_fixtures DIR [w7.3 | pieces | refs]\n");
        return 2;
    }
    std::string dir = argv[1];
    bool ok;
    if (argc == 3 && std::strcmp(argv[2], "pieces") == 0) {
        ok = writePieces(dir + "/pieces.mat", "w") && writePieces(dir + "/pieces-z.mat", "wz");
        MATFile *probe = matOpen((dir + "/pieces73.mat").c_str(), "w7.3");
        if (probe != nullptr) {
            matClose(probe);
            ok = ok && writePieces(dir + "/pieces73.mat", "w7.3") &&
                 writePieces(dir + "/pieces73-small.mat", "w7.3", 50);
        }
    } else if (argc == 3 && std::strcmp(argv[2], "refs") == 0) {
        ok = writeRefs(dir + "/refs.mat", "w");
        MATFile *probe = matOpen((dir + "/refs73.mat").c_str(), "w7.3");
        if (probe != nullptr) {
            matClose(probe);
            ok = ok && writeRefs(dir + "/refs73.mat", "w7.3") &&
                 writeRefs(dir + "/refs73-small.mat", "w7.3", true);
        }
    } else if (argc == 3 && std::strcmp(argv[2], "w7.3") == 0) {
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
