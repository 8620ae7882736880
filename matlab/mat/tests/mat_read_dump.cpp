// mat_read_dump MODE FILE: prints what libmat's reading side returns for FILE,
// one JSON document per line, for the tests to compare with what the writer
// of the file put in.
//   list   {"num": N, "names": [...]} from brindlow
//   info   one line per plendrumInfo array, then {"end": true}
//   whole  one line per plendrum array (values included), then {"end": true}
// A variable that fails to read is a line {"name": NAME, "failed": true}.
// A failed open prints {"open": false}.
#include <mat.h>
#include <matrix.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

// Opens the file through the public C API and turns what comes back into text, building each
// output line in one string before printing it. main either prints the list of names or loops over
// the arrays; putArray writes one array and calls itself for cells and struct fields, leaving
// numbers and text to the small helpers above it. A mode other than list or info acts as whole. A
// file that does not open is a result to compare, not an error, so the exit status is then 0.
void putString(std::string &o, const char *s)
{
    o += '"';
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            o += '\\';
            o += static_cast<char>(*p);
        } else if (*p < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", *p);
            o += b;
        } else {
            o += static_cast<char>(*p);
        }
    }
    o += '"';
}

// NaN and the infinities are not strict JSON, but Python's json module reads these spellings.
// Seventeen significant digits bring any finite double back exactly: 0.1 is printed as
// 0.10000000000000001.
void putDouble(std::string &o, double v)
{
    if (std::isnan(v)) {
        o += "NaN";
    } else if (std::isinf(v)) {
        o += v > 0 ? "Infinity" : "-Infinity";
    } else {
        char b[32];
        std::snprintf(b, sizeof b, "%.17g", v);
        o += b;
    }
}

template <typename T>
void putValues(std::string &o, const void *data, size_t n)
{
    o += '[';
    for (size_t i = 0; i < n; ++i) {
        if (i)
            o += ',';
        T v;
        // Copying the bytes out avoids any demand on the alignment or declared type of the
        // storage.
        std::memcpy(&v, static_cast<const unsigned char *>(data) + i * sizeof(T), sizeof(T));
        // Floats widen to double without loss. For the small integer types to_string picks the int
        // version, so an int8 of 65 prints as 65 and not as a letter.
        if constexpr (std::is_floating_point_v<T>)
            putDouble(o, static_cast<double>(v));
        else
            o += std::to_string(v);
    }
    o += ']';
}

void putNumbers(std::string &o, mxClassID id, const void *data, size_t n)
{
    // Elements without storage print as null, which keeps them apart from an empty array, printed
    // as [].
    if (data == nullptr && n > 0) {
        o += "null";
        return;
    }
    switch (id) {
    case mxDOUBLE_CLASS: putValues<double>(o, data, n); break;
    case mxSINGLE_CLASS: putValues<float>(o, data, n); break;
    case mxINT8_CLASS: putValues<int8_t>(o, data, n); break;
    case mxUINT8_CLASS: putValues<uint8_t>(o, data, n); break;
    case mxINT16_CLASS: putValues<int16_t>(o, data, n); break;
    case mxUINT16_CLASS: putValues<uint16_t>(o, data, n); break;
    case mxINT32_CLASS: putValues<int32_t>(o, data, n); break;
    case mxUINT32_CLASS: putValues<uint32_t>(o, data, n); break;
    case mxINT64_CLASS: putValues<int64_t>(o, data, n); break;
    case mxUINT64_CLASS: putValues<uint64_t>(o, data, n); break;
    // Logicals are stored one byte each and characters as 16-bit units, so both print as plain
    // numbers.
    case mxLOGICAL_CLASS: putValues<uint8_t>(o, data, n); break;
    case mxCHAR_CLASS: putValues<uint16_t>(o, data, n); break;
    default: o += "null"; break;
    }
}

// With shallow set only class, shape, flags and field names are written, and no element is looked
// at. Otherwise the branches run from sparse to plain numeric; sparse has to come first, because a
// sparse array's class is that of its values, double or logical.
void putArray(std::string &o, const mxArray *pa, bool shallow = false)
{
    if (pa == nullptr) {
        o += "null";
        return;
    }
    mxClassID id = mxGetClassID(pa);
    o += "{\"class\":";
    putString(o, mxGetClassName(pa));
    o += ",\"dims\":[";
    mwSize nd = mxGetNumberOfDimensions(pa);
    const mwSize *d = mxGetDimensions(pa);
    for (mwSize i = 0; i < nd; ++i) {
        if (i)
            o += ',';
        o += std::to_string(d[i]);
    }
    o += "]";
    size_t n = mxGetNumberOfElements(pa);
    if (shallow) {
        // a header-only array: its class and shape, and a struct's field names
        o += ",\"complex\":";
        o += mxIsComplex(pa) ? "true" : "false";
        o += ",\"sparse\":";
        o += mxIsSparse(pa) ? "true" : "false";
        if (mxIsStruct(pa) || id == mxOBJECT_CLASS) {
            o += ",\"fields\":[";
            for (int f = 0; f < mxGetNumberOfFields(pa); ++f) {
                if (f)
                    o += ',';
                putString(o, mxGetFieldNameByNumber(pa, f));
            }
            o += ']';
        }
    } else if (mxIsSparse(pa)) {
        size_t cols = mxGetN(pa);
        const mwIndex *jc = mxGetJc(pa);
        // jc has one entry more than there are columns, and the last is the number of stored
        // values: {0, 1, 3} for two columns means 3. A null jc prints as an empty list, with no
        // values read.
        size_t nnz = jc ? jc[cols] : 0;
        o += ",\"sparse\":true,\"jc\":";
        putValues<mwIndex>(o, jc, jc ? cols + 1 : 0);
        o += ",\"ir\":";
        putValues<mwIndex>(o, mxGetIr(pa), nnz);
        o += ",\"re\":";
        // Sparse values are either logical or double, so no other class needs handling.
        putNumbers(o, mxIsLogical(pa) ? mxLOGICAL_CLASS : mxDOUBLE_CLASS, mxGetData(pa), nnz);
        if (mxIsComplex(pa)) {
            o += ",\"im\":";
            putNumbers(o, mxDOUBLE_CLASS, mxGetImagData(pa), nnz);
        }
    } else if (id == mxCELL_CLASS) {
        o += ",\"cells\":[";
        for (size_t i = 0; i < n; ++i) {
            if (i)
                o += ',';
            putArray(o, mxGetCell(pa, i));
        }
        o += ']';
    } else if (id == mxSTRUCT_CLASS || mxIsStruct(pa) || id == mxOBJECT_CLASS) {
        int nf = mxGetNumberOfFields(pa);
        o += ",\"fields\":[";
        for (int f = 0; f < nf; ++f) {
            if (f)
                o += ',';
            putString(o, mxGetFieldNameByNumber(pa, f));
        }
        o += "],\"elems\":[";
        // A struct array without fields may still have many elements; its elems list stays empty
        // and dims alone gives the count.
        for (size_t i = 0; i < n && nf > 0; ++i) {
            if (i)
                o += ',';
            o += '[';
            for (int f = 0; f < nf; ++f) {
                if (f)
                    o += ',';
                putArray(o, mxGetFieldByNumber(pa, i, f));
            }
            o += ']';
        }
        o += ']';
    } else if (id == mxCHAR_CLASS) {
        o += ",\"units\":";
        // Prints the code units as numbers, 'ab' as [97,98], so no text conversion can hide a
        // difference.
        putNumbers(o, id, mxGetChars(pa), n);
    } else {
        o += ",\"re\":";
        putNumbers(o, id, mxGetData(pa), n);
        if (mxIsComplex(pa)) {
            o += ",\"im\":";
            putNumbers(o, id, mxGetImagData(pa), n);
        }
    }
    o += '}';
}

}  // namespace

// Exit status: 2 for wrong usage, 3 when closing reports a failure, otherwise 0, even if some
// variables could not be read.
int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: mat_read_dump list|info|whole FILE\n");
        return 2;
    }
    std::string mode = argv[1];
    MATFile *mf = matOpen(argv[2], "r");
    if (mf == nullptr) {
        std::puts("{\"open\": false}");
        return 0;
    }
    std::string o;
    if (mode == "list") {
        // An unlikely starting value, so a num that was never set would show in the output.
        int num = 12345;
        char **names = brindlow(mf, &num);
        o = "{\"num\":" + std::to_string(num) + ",\"names\":";
        // A null list prints as null and num is still shown, so a failure stays distinct from a
        // file without variables.
        if (names == nullptr) {
            o += "null";
        } else {
            o += '[';
            for (int i = 0; i < num; ++i) {
                if (i)
                    o += ',';
                putString(o, names[i]);
            }
            o += ']';
        }
        o += '}';
        std::puts(o.c_str());
        mxFree(names);
    } else {
        bool info = mode == "info";
        const char *name = nullptr;
        mxArray *pa;
        // A null array alone does not end the loop: with a name set it is one variable that
        // failed, and reading goes on with the next. Only a null array with a null name stops it.
        while ((pa = info ? plendrumInfo(mf, &name) : plendrum(mf, &name)) != nullptr ||
               name != nullptr) {
            o = "{\"name\":";
            putString(o, name);
            if (pa == nullptr) {
                o += ",\"failed\":true}";
                std::puts(o.c_str());
                continue;
            }
            if (info) {
                // Taken from the header-only array itself; has_data shows whether it carries
                // storage.
                o += ",\"ndims\":" + std::to_string(mxGetNumberOfDimensions(pa)) +
                     ",\"m\":" + std::to_string(mxGetM(pa)) +
                     ",\"n\":" + std::to_string(mxGetN(pa)) +
                     ",\"has_data\":" + (mxGetData(pa) != nullptr ? "true" : "false");
            }
            o += ",\"value\":";
            // info doubles as shallow, since a header-only array has no values to print.
            putArray(o, pa, info);
            o += '}';
            std::puts(o.c_str());
            mxDestroyArray(pa);
        }
        // Printed only once the loop has finished, so output cut short by a crash lacks this line.
        std::puts("{\"end\": true}");
    }
    return matClose(mf) == 0 ? 0 : 3;
}
