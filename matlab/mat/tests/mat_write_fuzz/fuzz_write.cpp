// Fuzz target of the MAT writer: arrays built from the input (numeric of every
// class, real and complex, char, logical, sparse, cells and structs nested a
// few levels, objects), written as variables with matOpen "w", read back
// whole with plendrum and compared with what was written (a later variable of
// a name replacing the earlier, as mat.h says). A put that is
// refused (a bad name, content the format cannot hold) must make matClose
// fail and leave no file. Any difference stops the run.
//
// The input is read as a sequence of choices: a byte chooses a kind and its
// size, the data come from the bytes that follow, and a short input reads as
// zeros from its end on (make_seeds.py writes the seeds in this form).
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <mat.h>

namespace {

struct Input {
    const uint8_t *p;
    size_t n;
    uint8_t byte()
    {
        if (n == 0)
            return 0;
        --n;
        return *p++;
    }
    // Copies up to size bytes into to; what the input no longer has stays zero.
    void fill(void *to, size_t size)
    {
        if (size == 0)
            return;
        size_t k = size < n ? size : n;
        std::memset(to, 0, size);
        std::memcpy(to, p, k);
        p += k;
        n -= k;
    }
};

const mxClassID kNumeric[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS,  mxUINT8_CLASS,
                              mxINT16_CLASS,  mxUINT16_CLASS, mxINT32_CLASS, mxUINT32_CLASS,
                              mxINT64_CLASS,  mxUINT64_CLASS};
const char *const kNames[] = {"a", "x1", "frame_data", "B", "z9_", "longer_name_of_a_field"};
constexpr int kMaxDepth = 4;

// Up to three dimensions of 0 to 3 each (a fourth of 1 at times, which the
// array drops).
std::vector<mwSize> dims(Input &in)
{
    uint8_t b = in.byte();
    std::vector<mwSize> d(2 + (b & 1) + ((b >> 1) & 1));
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = (b >> (2 + 2 * i)) & 3;
    if (d.size() == 4)
        d[3] = 1;
    return d;
}

mxArray *make(Input &in, int depth);

mxArray *numeric(Input &in)
{
    uint8_t b = in.byte();
    std::vector<mwSize> d = dims(in);
    mxArray *a =
        mxCreateNumericArray(d.size(), d.data(), kNumeric[b % 10], (b & 0x80) ? mxCOMPLEX : mxREAL);
    if (a == nullptr)
        return nullptr;
    size_t bytes = mxGetNumberOfElements(a) * mxGetElementSize(a);
    in.fill(mxGetData(a), bytes);
    if (mxIsComplex(a))
        in.fill(mxGetImagData(a), bytes);
    return a;
}

mxArray *chars(Input &in)
{
    uint8_t b = in.byte();
    if (b & 1) {
        // UTF-8 text, broken sequences included
        char text[17];
        size_t len = (b >> 1) % 17;
        in.fill(text, len);
        text[len] = '\0';
        return mxCreateString(text);
    }
    std::vector<mwSize> d = dims(in);
    mxArray *a = mxCreateCharArray(d.size(), d.data());
    if (a != nullptr)
        in.fill(mxGetChars(a), mxGetNumberOfElements(a) * sizeof(mxChar));
    return a;
}

mxArray *logical(Input &in)
{
    std::vector<mwSize> d = dims(in);
    mxArray *a = mxCreateLogicalArray(d.size(), d.data());
    if (a == nullptr)
        return nullptr;
    mxLogical *v = mxGetLogicals(a);
    for (size_t i = 0; i < mxGetNumberOfElements(a); ++i)
        v[i] = in.byte() & 1;
    return a;
}

// Columns of up to 8 rows; a byte per column chooses its rows.
mxArray *sparse(Input &in)
{
    uint8_t b = in.byte();
    mwSize m = b & 7, n = (b >> 3) & 3;
    bool logical = b & 0x20, complex = !logical && (b & 0x40);
    std::vector<uint8_t> rows(n);
    mwSize nz = 0;
    for (mwSize j = 0; j < n; ++j) {
        rows[j] = in.byte() & static_cast<uint8_t>((1u << m) - 1);
        nz += __builtin_popcount(rows[j]);
    }
    mwSize nzmax = nz + (b >> 7);  // room to spare at times
    mxArray *a = logical ? mxCreateSparseLogicalMatrix(m, n, nzmax)
                         : mxCreateSparse(m, n, nzmax, complex ? mxCOMPLEX : mxREAL);
    if (a == nullptr)
        return nullptr;
    mwIndex *ir = mxGetIr(a), *jc = mxGetJc(a);
    mwIndex k = 0;
    for (mwSize j = 0; j < n; ++j) {
        jc[j] = k;
        for (mwSize i = 0; i < m; ++i)
            if (rows[j] & (1u << i))
                ir[k++] = i;
    }
    jc[n] = k;
    if (logical) {
        for (mwIndex i = 0; i < k; ++i)
            mxGetLogicals(a)[i] = 1;
    } else {
        in.fill(mxGetPr(a), k * sizeof(double));
        if (complex)
            in.fill(mxGetPi(a), k * sizeof(double));
    }
    return a;
}

mxArray *cell(Input &in, int depth)
{
    std::vector<mwSize> d = dims(in);
    mxArray *a = mxCreateCellArray(d.size(), d.data());
    if (a == nullptr)
        return nullptr;
    for (size_t i = 0; i < mxGetNumberOfElements(a); ++i)
        if (in.byte() & 1)  // else the slot stays empty
            mxSetCell(a, i, make(in, depth + 1));
    return a;
}

mxArray *structure(Input &in, int depth)
{
    uint8_t b = in.byte();
    int nfields = b % 4;
    const char *names[3];
    for (int f = 0; f < nfields; ++f)
        names[f] = kNames[(b / 4 + f) % 6];  // distinct: consecutive entries of the table
    std::vector<mwSize> d = dims(in);
    mxArray *a = mxCreateStructArray(d.size(), d.data(), nfields, names);
    if (a == nullptr)
        return nullptr;
    for (size_t i = 0; i < mxGetNumberOfElements(a); ++i)
        for (int f = 0; f < nfields; ++f)
            if (in.byte() & 1)
                mxSetFieldByNumber(a, i, f, make(in, depth + 1));
    if ((b & 0x40) && nfields > 0)
        mxSetClassName(a, b & 0x80 ? "pkg.Thing" : "Thing");
    return a;
}

mxArray *make(Input &in, int depth)
{
    uint8_t kind = in.byte() % 8;
    if (depth >= kMaxDepth && (kind == 4 || kind == 5))
        kind = 0;
    switch (kind) {
    case 0:
    case 1: return numeric(in);
    case 2: return chars(in);
    case 3: return logical(in);
    case 4: return cell(in, depth);
    case 5: return structure(in, depth);
    case 6: return sparse(in);
    default: {
        double v;
        in.fill(&v, sizeof v);
        return mxCreateDoubleScalar(v);
    }
    }
}

bool sameBytes(const void *a, const void *b, size_t n)
{
    return n == 0 || std::memcmp(a, b, n) == 0;
}

// What the file holds for a slot left empty: a 0-by-0 double.
bool isEmptyDouble(const mxArray *a)
{
    return a != nullptr && mxGetClassID(a) == mxDOUBLE_CLASS && mxGetM(a) == 0 && mxGetN(a) == 0 &&
           !mxIsComplex(a) && !mxIsSparse(a);
}

bool same(const mxArray *want, const mxArray *got)
{
    if (want == nullptr)
        return isEmptyDouble(got);
    if (got == nullptr || mxGetClassID(want) != mxGetClassID(got) ||
        mxIsSparse(want) != mxIsSparse(got) || mxIsComplex(want) != mxIsComplex(got))
        return false;
    mwSize nd = mxGetNumberOfDimensions(want);
    if (nd != mxGetNumberOfDimensions(got) ||
        !sameBytes(mxGetDimensions(want), mxGetDimensions(got), nd * sizeof(mwSize)))
        return false;
    size_t n = mxGetNumberOfElements(want);
    if (mxIsSparse(want)) {
        mwSize cols = mxGetN(want);
        const mwIndex *jc = mxGetJc(want);
        size_t nz = jc[cols];
        size_t esize = mxIsLogical(want) ? 1 : sizeof(double);
        return sameBytes(jc, mxGetJc(got), (cols + 1) * sizeof(mwIndex)) &&
               sameBytes(mxGetIr(want), mxGetIr(got), nz * sizeof(mwIndex)) &&
               sameBytes(mxGetData(want), mxGetData(got), nz * esize) &&
               (!mxIsComplex(want) || sameBytes(mxGetPi(want), mxGetPi(got), nz * esize));
    }
    if (mxIsCell(want)) {
        for (size_t i = 0; i < n; ++i)
            if (!same(mxGetCell(want, i), mxGetCell(got, i)))
                return false;
        return true;
    }
    if (mxIsStruct(want) || mxGetClassID(want) == mxOBJECT_CLASS) {
        int nf = mxGetNumberOfFields(want);
        if (nf != mxGetNumberOfFields(got))
            return false;
        if (mxGetClassID(want) == mxOBJECT_CLASS &&
            std::strcmp(mxGetClassName(want), mxGetClassName(got)) != 0)
            return false;
        for (int f = 0; f < nf; ++f)
            if (std::strcmp(mxGetFieldNameByNumber(want, f), mxGetFieldNameByNumber(got, f)) != 0)
                return false;
        for (size_t i = 0; i < n; ++i)
            for (int f = 0; f < nf; ++f)
                if (!same(mxGetFieldByNumber(want, i, f), mxGetFieldByNumber(got, i, f)))
                    return false;
        return true;
    }
    size_t bytes = n * mxGetElementSize(want);
    return sameBytes(mxGetData(want), mxGetData(got), bytes) &&
           (!mxIsComplex(want) || sameBytes(mxGetImagData(want), mxGetImagData(got), bytes));
}

char scratch[] = "/tmp/mat-write-fuzz-XXXXXX";

// Removes the scratch folder when the run ends (the file goes first).
void removeScratch()
{
    unlink((std::string(scratch) + "/f.mat").c_str());
    rmdir(scratch);
}

const std::string &target()
{
    static const std::string path = [] {
        if (mkdtemp(scratch) == nullptr)
            std::abort();
        std::atexit(removeScratch);
        return std::string(scratch) + "/f.mat";
    }();
    return path;
}

// The number of files in the directory of path.
int entries(const std::string &path)
{
    std::string dir = path.substr(0, path.rfind('/'));
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        std::abort();
    int count = 0;
    while (struct dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            ++count;
    closedir(d);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    const std::string &path = target();
    unlink(path.c_str());

    struct Variable {
        const char *name;
        bool refusable;  // a name the format does not take
        mxArray *array;
    };
    std::vector<Variable> vars;
    uint8_t head = in.byte();
    int count = 1 + head % 4;
    for (int v = 0; v < count; ++v) {
        uint8_t b = in.byte();
        // Now and then a name the format refuses: empty, a digit first, a dot.
        bool bad = (b & 0xF0) == 0xF0;
        const char *name = bad ? (b & 1 ? "9lives" : b & 2 ? "" : "a.b") : kNames[b % 6];
        mxArray *a = make(in, 0);
        if (a == nullptr)
            continue;
        vars.push_back({name, bad, a});
    }

    MATFile *f = matOpen(path.c_str(), "w");
    if (f == nullptr)
        std::abort();
    bool refused = false;
    for (size_t v = 0; v < vars.size(); ++v) {
        bool global = (head >> (4 + v % 4)) & 1;
        int rc = global ? matPutVariableAsGlobal(f, vars[v].name, vars[v].array)
                        : matPutVariable(f, vars[v].name, vars[v].array);
        refused = refused || rc != 0;
    }
    int closed = matClose(f);
    bool named = true;
    for (const Variable &v : vars)
        named = named && !v.refusable;
    if (refused) {
        // Only a bad name is refused here (the arrays are small and well made),
        // and the file is not written at all.
        if (named || closed == 0 || entries(path) != 0)
            std::abort();
    } else {
        if (!named || closed != 0 || entries(path) != 1)
            std::abort();
        // A later put of a name replaces the earlier variable (mat.h): the
        // file holds the variables no later one of the same name replaced.
        std::vector<const Variable *> kept;
        for (size_t v = 0; v < vars.size(); ++v) {
            bool replaced = false;
            for (size_t later = v + 1; later < vars.size(); ++later)
                replaced = replaced || std::strcmp(vars[v].name, vars[later].name) == 0;
            if (!replaced)
                kept.push_back(&vars[v]);
        }
        MATFile *r = matOpen(path.c_str(), "r");
        if (r == nullptr)
            std::abort();
        size_t k = 0;
        const char *name = nullptr;
        while (mxArray *got = plendrum(r, &name)) {
            if (k >= kept.size() || std::strcmp(name, kept[k]->name) != 0 ||
                !same(kept[k]->array, got))
                std::abort();
            mxDestroyArray(got);
            ++k;
        }
        if (k != kept.size() || matClose(r) != 0)
            std::abort();
    }
    for (const Variable &v : vars)
        mxDestroyArray(v.array);
    return 0;
}
