// Numeric, logical and char datasets: a MATLAB class, its HDF5 type in
// memory, and the values read (complex ones part by part).
#include "v73/read_numeric.h"

#include "arrays/shapes.h"
#include "v73/h5.h"
#include "v73/read_bounds.h"
#include "v73/read_decode.h"

namespace mat::v73::rd {

namespace {

// Turns a dataset's values into a MATLAB array of numbers, logicals or characters, leaving
// conversion from the stored type to HDF5. A class is looked up in one table, by name or from the
// stored type's kind, size and sign, and the entry found supplies the memory type for the read.
// The three readers share one order: check the stored type, answer a header-only walk with class
// and dims, pass mayRead, allocate, return early for no values, then read. A failure at any step
// gives nullptr.
hid_t memDouble()
{
    return H5T_NATIVE_DOUBLE;
}
hid_t memSingle()
{
    return H5T_NATIVE_FLOAT;
}
hid_t memInt8()
{
    return H5T_NATIVE_INT8;
}
hid_t memUint8()
{
    return H5T_NATIVE_UINT8;
}
hid_t memInt16()
{
    return H5T_NATIVE_INT16;
}
hid_t memUint16()
{
    return H5T_NATIVE_UINT16;
}
hid_t memInt32()
{
    return H5T_NATIVE_INT32;
}
hid_t memUint32()
{
    return H5T_NATIVE_UINT32;
}
hid_t memInt64()
{
    return H5T_NATIVE_INT64;
}
hid_t memUint64()
{
    return H5T_NATIVE_UINT64;
}

// The memory types are held as functions because HDF5's H5T_NATIVE names are macros that open the
// library and yield ids set at run time, so they cannot be constants in this table. The byte
// counts must match those types, since readNumeric sizes its request from them.
const NumClass kNumeric[] = {
    {"double", mxDOUBLE_CLASS, memDouble, 8}, {"single", mxSINGLE_CLASS, memSingle, 4},
    {"int8", mxINT8_CLASS, memInt8, 1},       {"uint8", mxUINT8_CLASS, memUint8, 1},
    {"int16", mxINT16_CLASS, memInt16, 2},    {"uint16", mxUINT16_CLASS, memUint16, 2},
    {"int32", mxINT32_CLASS, memInt32, 4},    {"uint32", mxUINT32_CLASS, memUint32, 4},
    {"int64", mxINT64_CLASS, memInt64, 8},    {"uint64", mxUINT64_CLASS, memUint64, 8},
};

bool isNumberClass(H5T_class_t tc)
{
    return tc == H5T_INTEGER || tc == H5T_FLOAT;
}

// Member names are not checked, only that there are exactly two and that both are integers or
// floats; a nested compound is refused. Their order matters to readNumeric, which takes member 0
// as the real part and member 1 as the imaginary part.
bool isComplexType(hid_t type, H5T_class_t tc)
{
    if (tc != H5T_COMPOUND || H5Tget_nmembers(type) != 2)
        return false;
    for (unsigned i = 0; i < 2; ++i) {
        Handle member(H5Tget_member_type(type, i));
        if (!member.ok() || !isNumberType(member.get()))
            return false;
    }
    return true;
}

}  // namespace

// The match is exact and the result points into the static table, so callers may keep it and must
// not free it.
const NumClass *numericClass(std::string_view name)
{
    for (const NumClass &numClass : kNumeric)
        if (name == numClass.name)
            return &numClass;
    return nullptr;
}

// The class a dataset without MATLAB_class has, from its type.
const NumClass *numberClass(bool isFloat, size_t size, bool sign)
{
    // A float of any size other than 4 bytes becomes double, with HDF5 converting the values on
    // reading.
    if (isFloat)
        return numericClass(size == 4 ? "single" : "double");
    switch (size) {
    case 1: return numericClass(sign ? "int8" : "uint8");
    case 2: return numericClass(sign ? "int16" : "uint16");
    case 4: return numericClass(sign ? "int32" : "uint32");
    case 8: return numericClass(sign ? "int64" : "uint64");
    default: return nullptr;
    }
}

const NumClass *classOfType(hid_t type)
{
    H5T_class_t tc = H5Tget_class(type);
    if (tc != H5T_FLOAT && tc != H5T_INTEGER)
        return nullptr;
    // The sign is asked of floats too, but numberClass ignores it for them.
    return numberClass(tc == H5T_FLOAT, H5Tget_size(type), H5Tget_sign(type) == H5T_SGN_2);
}

bool isNumberType(hid_t type)
{
    return isNumberClass(H5Tget_class(type));
}

bool isComplexType(hid_t type)
{
    return isComplexType(type, H5Tget_class(type));
}

// HDF5 matches compound members by name, so a memory type with just this member at offset 0 makes
// it pack that part's values one after another into out. out needs room for one elem per point of
// the dataset.
bool readPart(hid_t ds, hid_t fileType, unsigned member, hid_t elem, void *out)
{
    char *name = H5Tget_member_name(fileType, member);
    if (name == nullptr)
        return false;
    Handle mem(H5Tcreate(H5T_COMPOUND, H5Tget_size(elem)));
    // The steps are chained into ok instead of returning early, so that the name HDF5 allocated is
    // freed on failure too.
    bool ok = mem.ok() && H5Tinsert(mem.get(), name, 0, elem) >= 0 &&
              H5Dread(ds, mem.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, out) >= 0;
    H5free_memory(name);
    return ok;
}

mxArray *readNumeric(Walk &walk, hid_t ds, const NumClass &numClass,
                     const std::vector<mwSize> &dims, uint64_t count)
{
    Handle type(H5Dget_type(ds));
    if (!type.ok())
        return nullptr;
    H5T_class_t tc = H5Tget_class(type.get());
    bool complex = isComplexType(type.get(), tc);
    if (!complex && !isNumberClass(tc))
        return nullptr;
    mxComplexity cx = complex ? mxCOMPLEX : mxREAL;
    // Built from empty sizes and then given its dims, so no room for the values is needed.
    if (walk.headerOnly)
        return reshaped(mxCreateNumericArray(2, kEmptySizes, numClass.id, cx), dims);
    hid_t elem = numClass.mem();
    uint64_t size = numClass.bytes;
    Known known{type.get(), count};
    // Dividing first keeps count * size * 2 from overflowing in the next test; the factor 2 is
    // applied to real arrays as well.
    if (count > kMaxElements / size / 2 ||
        !mayRead(walk, ds, count * size * (complex ? 2 : 1), true, &known))
        return nullptr;
    // The elements start uninitialised, so the array may be released only after every part has
    // been read in full, or when it has none.
    ArrayPtr pa(mxCreateUninitNumericArray(ndimOf(dims), dims.data(), numClass.id, cx));
    if (!pa)
        return nullptr;
    if (count == 0)
        return pa.release();
    if (complex) {
        // The two parts go to separate buffers, one pass over the dataset for each: stored pairs
        // (1,2), (3,4) give real 1, 3 and imaginary 2, 4.
        if (!readPart(ds, type.get(), 0, elem, mxGetData(pa.get())) ||
            !readPart(ds, type.get(), 1, elem, mxGetImagData(pa.get())))
            return nullptr;
    } else if (H5Dread(ds, elem, H5S_ALL, H5S_ALL, H5P_DEFAULT, mxGetData(pa.get())) < 0) {
        return nullptr;
    }
    return pa.release();
}

mxArray *readLogical(Walk &walk, hid_t ds, const std::vector<mwSize> &dims, uint64_t count)
{
    Handle type(H5Dget_type(ds));
    if (!type.ok() || !isNumberType(type.get()))
        return nullptr;
    if (walk.headerOnly)
        return reshaped(mxCreateLogicalArray(2, kEmptySizes), dims);
    Known known{type.get(), count};
    if (!mayRead(walk, ds, count, true, &known))
        return nullptr;
    ArrayPtr pa(mxCreateLogicalArray(ndimOf(dims), dims.data()));
    if (!pa)
        return nullptr;
    if (count == 0)
        return pa.release();
    auto *bytes = reinterpret_cast<unsigned char *>(mxGetLogicals(pa.get()));
    static_assert(sizeof(mxLogical) == 1, "logical values are read as bytes");
    if (H5Dread(ds, H5T_NATIVE_UINT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes) < 0)
        return nullptr;
    // A logical must be exactly 0 or 1, so any other byte is folded to 1: 0, 2, 255 become 0, 1,
    // 1.
    for (uint64_t i = 0; i < count; ++i)
        bytes[i] = bytes[i] != 0;
    return pa.release();
}

// UTF-16 units, one per element. On a host whose mxChar is one byte (Octave)
// the shape stays the same and what a byte cannot hold becomes '?'.
mxArray *readChar(Walk &walk, hid_t ds, const std::vector<mwSize> &dims, uint64_t count)
{
    Handle type(H5Dget_type(ds));
    if (!type.ok() || H5Tget_class(type.get()) != H5T_INTEGER)
        return nullptr;
    if (walk.headerOnly)
        return reshaped(mxCreateCharArray(2, kEmptySizes), dims);
    Known known{type.get(), count};
    // Two bytes are counted per character whatever the host's mxChar, as the values are read as
    // 16-bit units; the first test keeps count * 2 from overflowing.
    if (count > kMaxElements / 2 || !mayRead(walk, ds, count * 2, true, &known))
        return nullptr;
    ArrayPtr pa(mxCreateCharArray(ndimOf(dims), dims.data()));
    // Also covers a failed allocation, where release gives nullptr.
    if (!pa || count == 0)
        return pa.release();
    mxChar *chars = mxGetChars(pa.get());
    if constexpr (sizeof(mxChar) == sizeof(uint16_t)) {
        if (H5Dread(ds, H5T_NATIVE_UINT16, H5S_ALL, H5S_ALL, H5P_DEFAULT, chars) < 0)
            return nullptr;
    } else {
        // Narrow characters need a staging buffer, since HDF5 would write two bytes per element
        // into the array. Units below 0x80 are kept, so 0x41 stays 'A' while 0xE9 becomes '?'.
        std::vector<uint16_t> units(count);
        if (H5Dread(ds, H5T_NATIVE_UINT16, H5S_ALL, H5S_ALL, H5P_DEFAULT, units.data()) < 0)
            return nullptr;
        for (uint64_t i = 0; i < count; ++i)
            chars[i] = static_cast<mxChar>(units[i] < 0x80 ? units[i] : '?');
    }
    return pa.release();
}

}  // namespace mat::v73::rd
