// Datasets and groups into arrays, class by class.
//
// Header-only arrays keep no storage that grows with the data: an empty array
// of the class, given its real dimensions afterwards (Octave's struct and
// cell arrays cannot be reshaped that way, so under Octave they get their
// real, empty element table). Their dimensions come from dataspaces and
// attributes; only an empty array, whose dimensions are its data, and an
// opaque object's few metadata values are read.
#include "v73/decode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "v73/attrs.h"
#include "arrays/limits.h"
#include "arrays/shapes.h"
#include "v73/h5.h"

namespace mat::v73 {

namespace {

using limits::kMaxDepth;
using limits::kMaxDims;
using limits::kMaxFields;
// Turns an HDF5 object into an mxArray, recursing through cells and structs. decodeObject reads
// the attributes and hands over to decodeDataset or decodeGroup, which choose a reader by class;
// containers come back to decodeObject for their elements with depth one higher. The Walk passed
// along holds the headerOnly choice and the set of addresses already entered, which bounds the
// work that repeated or circular references can cause. Sizes from the file are checked before
// memory is allocated for them. A null result at any level makes the enclosing arrays null too, so
// no partly filled variable is returned.
constexpr size_t kMaxName = limits::kMaxNameLength;
// zlib's largest expansion is about 1032:1; a dataset's values may take at
// most that many times its stored bytes, and a few KiB without any (fill
// values of a dataset never written).
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kUnstoredBytes = 4096;
// Datasets at least this large are read once per variable; smaller ones may
// be shared (MATLAB points every empty field of a struct array at one
// "canonical empty" dataset).
constexpr uint64_t kSharedBytes = 4096;
// An opaque dataset with more values than this is not read and keeps the 1-by-1 shape.
constexpr hssize_t kMaxOpaqueMeta = 4096;
constexpr uint32_t kMcosMagic = 0xDD000000u;

mxArray *cellShell(const std::vector<mwSize> &dims, bool headerOnly)
{
#ifndef MATSUITE_OCTAVE_HOST
    if (headerOnly)
        return reshaped(mxCreateCellArray(2, kEmptySizes), dims);
#endif
    (void)headerOnly;
    return mxCreateCellArray(ndimOf(dims), dims.data());
}

// mxSetClassName returns nothing under Octave: the result is checked by name.
bool setClass(mxArray *pa, const std::string &cls)
{
    if (cls.empty() || cls.size() > kMaxName)
        return false;
    mxSetClassName(pa, cls.c_str());
    return std::strcmp(mxGetClassName(pa), cls.c_str()) == 0;
}

// A function handle or an object whose contents are not decoded: a struct
// without fields carrying the class name.
mxArray *namedShell(const std::vector<mwSize> &dims, const std::string &cls)
{
    // The last argument asks for the header-only form even in a full read, since there are no
    // fields to fill.
    ArrayPtr pa(structShell(dims, 0, nullptr, true));
    if (!pa || !setClass(pa.get(), cls))
        return nullptr;
    return pa.release();
}

// The dataspace's dimensions in MATLAB's order: reversed, a scalar 1-by-1,
// a single size N as N-by-1.
bool spaceDims(hid_t ds, std::vector<mwSize> &dims, uint64_t &count)
{
    Handle space(H5Dget_space(ds));
    if (!space.ok())
        return false;
    hsize_t sizes[H5S_MAX_RANK];
    int rank = H5Sget_simple_extent_dims(space.get(), sizes, nullptr);
    if (rank < 0 || rank > H5S_MAX_RANK)
        return false;
    // rank 0: a scalar, or a null space (no values at all)
    if (rank == 0 && H5Sget_simple_extent_type(space.get()) == H5S_NULL) {
        // A null space has no extent at all, so it becomes 0-by-0 instead of the scalar's 1-by-1.
        dims.assign({0, 0});
        count = 0;
        return true;
    }
    // Starting from ones covers the low ranks: rank 1 with size 5 fills dims[0] and gives 5-by-1,
    // and rank 0 stays 1-by-1. HDF5 sizes {4, 3, 2} become 2-by-3-by-4.
    dims.assign(std::max(rank, 2), 1);
    for (int i = 0; i < rank; ++i) {
        // Each size is checked before the cast to mwSize, and elementCount then checks their
        // product.
        if (sizes[i] > kMaxElements)
            return false;
        dims[static_cast<size_t>(rank - 1 - i)] = static_cast<mwSize>(sizes[i]);
    }
    return elementCount(dims, count);
}

// Whether the dataset's values may be read into bytes bytes of memory: its
// data in this file (no external files, no virtual layout; a contiguous
// dataset with an address in the file has neither), the amount justified by
// what is stored, and, when large and once is set, not read before in this
// variable.
bool mayRead(Walk &walk, hid_t ds, uint64_t bytes, bool once = true)
{
    // A missing address is no refusal by itself: chunked, compact and never written datasets have
    // none either. The creation properties tell these from virtual and external ones.
    if (H5Dget_offset(ds) == HADDR_UNDEF) {
        Handle dcpl(H5Dget_create_plist(ds));
        if (!dcpl.ok() || H5Pget_layout(dcpl.get()) == H5D_VIRTUAL ||
            H5Pget_external_count(dcpl.get()) != 0)
            return false;
    }
    if (bytes > kUnstoredBytes) {
        uint64_t stored = H5Dget_storage_size(ds);
        // Dividing avoids an overflow in stored * ratio. For 8,000,000 bytes the quotient is 7751,
        // so at least 7751 stored bytes are needed.
        if (stored == 0 || bytes / kMaxInflateRatio > stored)
            return false;
    }
    if (once && bytes >= kSharedBytes) {
        H5O_info_t info;
        // A second read of the same large dataset returns false, which fails the variable. Without
        // this, a small file could point thousands of cells at one dataset and have it copied for
        // each.
        if (H5Oget_info2(ds, &info, H5O_INFO_BASIC) < 0 || !walk.entered.insert(info.addr))
            return false;
    }
    return true;
}

// Cells and structs: entered once per variable.
bool enterContainer(Walk &walk, hid_t obj)
{
    H5O_info_t info;
    // insert is false for an address already present, so a cell that refers back to itself ends
    // here instead of recursing.
    return H5Oget_info2(obj, &info, H5O_INFO_BASIC) >= 0 && walk.entered.insert(info.addr);
}

struct NumClass {
    const char *name;
    mxClassID id;
    // A function and not a value, because the H5T_NATIVE names are macros that initialise the
    // library and read ids set at run time, so they cannot stand in a constant table.
    hid_t (*mem)();
    uint64_t bytes;  // of one value in memory
};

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

// bytes must equal the size of the type that mem returns: readNumeric checks memory by the one and
// lets HDF5 write by the other.
const NumClass kNumeric[] = {
    {"double", mxDOUBLE_CLASS, memDouble, 8}, {"single", mxSINGLE_CLASS, memSingle, 4},
    {"int8", mxINT8_CLASS, memInt8, 1},       {"uint8", mxUINT8_CLASS, memUint8, 1},
    {"int16", mxINT16_CLASS, memInt16, 2},    {"uint16", mxUINT16_CLASS, memUint16, 2},
    {"int32", mxINT32_CLASS, memInt32, 4},    {"uint32", mxUINT32_CLASS, memUint32, 4},
    {"int64", mxINT64_CLASS, memInt64, 8},    {"uint64", mxUINT64_CLASS, memUint64, 8},
};

const NumClass *numericClass(std::string_view name)
{
    for (const NumClass &numClass : kNumeric)
        if (name == numClass.name)
            return &numClass;
    // Null doubles as the test for a non-numeric class, on which the callers go on to char,
    // logical and the rest.
    return nullptr;
}

// The class a dataset without MATLAB_class has, from its type.
const NumClass *classOfType(hid_t type)
{
    H5T_class_t tc = H5Tget_class(type);
    size_t size = H5Tget_size(type);
    if (tc == H5T_FLOAT)
        return numericClass(size == 4 ? "single" : "double");
    if (tc != H5T_INTEGER)
        return nullptr;
    bool sign = H5Tget_sign(type) == H5T_SGN_2;
    switch (size) {
    case 1: return numericClass(sign ? "int8" : "uint8");
    case 2: return numericClass(sign ? "int16" : "uint16");
    case 4: return numericClass(sign ? "int32" : "uint32");
    case 8: return numericClass(sign ? "int64" : "uint64");
    default: return nullptr;
    }
}

bool isNumberClass(H5T_class_t tc)
{
    return tc == H5T_INTEGER || tc == H5T_FLOAT;
}

bool isNumberType(hid_t type)
{
    return isNumberClass(H5Tget_class(type));
}

// Complex values are a compound of two numbers (MATLAB names them real and
// imag); each part is read through a compound holding that member alone.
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

bool isComplexType(hid_t type)
{
    return isComplexType(type, H5Tget_class(type));
}

bool readPart(hid_t ds, hid_t fileType, unsigned member, hid_t elem, void *out)
{
    char *name = H5Tget_member_name(fileType, member);
    if (name == nullptr)
        return false;
    // HDF5 matches compound members by name, so a memory type with this one member at offset 0
    // yields its values packed together, ready for the array's real or imaginary storage without
    // an extra buffer.
    Handle mem(H5Tcreate(H5T_COMPOUND, H5Tget_size(elem)));
    bool ok = mem.ok() && H5Tinsert(mem.get(), name, 0, elem) >= 0 &&
              H5Dread(ds, mem.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, out) >= 0;
    // HDF5 allocated the name, so it is freed on success and failure alike, after its last use in
    // H5Tinsert.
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
    // The class decides the result's type, while the dataset may hold any number type: class
    // double over stored int16 values is converted by H5Dread.
    if (!complex && !isNumberClass(tc))
        return nullptr;
    mxComplexity cx = complex ? mxCOMPLEX : mxREAL;
    if (walk.headerOnly)
        return reshaped(mxCreateNumericArray(2, kEmptySizes, numClass.id, cx), dims);
    hid_t elem = numClass.mem();
    uint64_t size = numClass.bytes;
    // Dividing first keeps count * size * 2 from overflowing in the mayRead argument. Real data
    // meets the same halved limit as complex data.
    if (count > kMaxElements / size / 2 || !mayRead(walk, ds, count * size * (complex ? 2 : 1)))
        return nullptr;
    // The storage starts uninitialised, so the array may be returned only after its reads succeed;
    // on failure ArrayPtr discards it.
    ArrayPtr pa(mxCreateUninitNumericArray(ndimOf(dims), dims.data(), numClass.id, cx));
    if (!pa)
        return nullptr;
    if (count == 0)
        return pa.release();
    if (complex) {
        // Member 0 is the real part and member 1 the imaginary one, by position and whatever their
        // names are.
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
    if (!mayRead(walk, ds, count))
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
    // Nonzero values become 1, as mxLogical expects. A stored int32 of 300 is clipped to 255 by
    // the conversion and ends up as 1.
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
    // Two bytes per unit, the size read from the file, even where mxChar is narrower.
    if (count > kMaxElements / 2 || !mayRead(walk, ds, count * 2))
        return nullptr;
    ArrayPtr pa(mxCreateCharArray(ndimOf(dims), dims.data()));
    if (!pa || count == 0)
        return pa.release();
    mxChar *chars = mxGetChars(pa.get());
    if constexpr (sizeof(mxChar) == sizeof(uint16_t)) {
        if (H5Dread(ds, H5T_NATIVE_UINT16, H5S_ALL, H5S_ALL, H5P_DEFAULT, chars) < 0)
            return nullptr;
    } else {
        std::vector<uint16_t> units(count);
        if (H5Dread(ds, H5T_NATIVE_UINT16, H5S_ALL, H5S_ALL, H5P_DEFAULT, units.data()) < 0)
            return nullptr;
        // Unit 0x41 stays 'A', while 0xE9 becomes '?'. A surrogate pair gives two '?', so the
        // element count still matches dims.
        for (uint64_t i = 0; i < count; ++i)
            chars[i] = static_cast<mxChar>(units[i] < 0x80 ? units[i] : '?');
    }
    return pa.release();
}

// References: the dataset is a container, entered (once) by its caller.
bool readRefs(Walk &walk, hid_t ds, uint64_t count, std::vector<hobj_ref_t> &refs)
{
    Handle type(H5Dget_type(ds));
    if (!type.ok() || H5Tget_class(type.get()) != H5T_REFERENCE ||
        count > kMaxElements / sizeof(hobj_ref_t) ||
        !mayRead(walk, ds, count * sizeof(hobj_ref_t), false))
        return false;
    refs.resize(count);
    return count == 0 ||
           H5Dread(ds, H5T_STD_REF_OBJ, H5S_ALL, H5S_ALL, H5P_DEFAULT, refs.data()) >= 0;
}

mxArray *decodeRef(Walk &walk, hid_t from, hobj_ref_t ref, int depth)
{
    // from only tells HDF5 which file the reference belongs to. A reference that does not resolve
    // gives null, which fails the whole container.
    Handle obj(H5Rdereference2(from, H5P_DEFAULT, H5R_OBJECT, &ref));
    if (!obj.ok())
        return nullptr;
    return decodeObject(walk, obj.get(), depth);
}

mxArray *readCell(Walk &walk, hid_t ds, const std::vector<mwSize> &dims, uint64_t count, int depth)
{
    Handle type(H5Dget_type(ds));
    if (!type.ok() || H5Tget_class(type.get()) != H5T_REFERENCE)
        return nullptr;
    // A header-only read stops before the references are loaded, so the elements are not visited
    // or marked as entered.
    if (walk.headerOnly)
        return cellShell(dims, true);
    std::vector<hobj_ref_t> refs;
    if (!enterContainer(walk, ds) || !readRefs(walk, ds, count, refs))
        return nullptr;
    ArrayPtr pa(cellShell(dims, false));
    if (!pa)
        return nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        mxArray *array = decodeRef(walk, ds, refs[i], depth + 1);
        if (array == nullptr)
            return nullptr;
        // The cell owns the element from here on, so a later failure frees it along with pa.
        mxSetCell(pa.get(), static_cast<mwIndex>(i), array);
    }
    return pa.release();
}

bool readEmptyDims(hid_t ds, std::vector<mwSize> &dims)
{
    Handle type(H5Dget_type(ds));
    Handle space(H5Dget_space(ds));
    if (!type.ok() || !space.ok() || H5Tget_class(type.get()) != H5T_INTEGER)
        return false;
    hssize_t points = H5Sget_simple_extent_npoints(space.get());
    // The number of values is the number of dimensions, so it is bounded before the vector is
    // sized.
    if (points < 0 || static_cast<uint64_t>(points) > kMaxDims)
        return false;
    std::vector<uint64_t> value(static_cast<size_t>(points));
    if (points > 0 &&
        H5Dread(ds, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, value.data()) < 0)
        return false;
    // the sizes in MATLAB's order (as matio and MATLAB write them)
    dims.assign(std::max<size_t>(value.size(), 2), value.empty() ? 0 : 1);
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] > kMaxElements)
            return false;
        dims[i] = static_cast<mwSize>(value[i]);
    }
    uint64_t count;
    // An array marked empty must have a zero dimension: {2, 3} is refused, as there would be no
    // data for its six elements.
    return elementCount(dims, count) && count == 0;
}

bool validFieldNames(const std::vector<std::string> &fields, std::vector<const char *> &ptrs)
{
    if (fields.size() > kMaxFields)
        return false;
    std::vector<std::string_view> sorted(fields.begin(), fields.end());
    // Sorting views brings equal names together without copying them, and leaves the order of
    // fields itself alone.
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return false;
    ptrs.clear();
    for (const std::string &field : fields) {
        // These names would go wrong as link names: "." means the group itself, '/' separates path
        // steps, and a zero byte would cut the C string short. The length 2 keeps that zero byte
        // in the search set.
        if (field.empty() || field.size() > kMaxName || field == "." ||
            field.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
            return false;
        // The pointers lead into fields, which must stay alive and unchanged as long as ptrs is
        // used.
        ptrs.push_back(field.c_str());
    }
    return true;
}

// An empty array: the dataset holds its dimensions.
mxArray *readEmpty(hid_t ds, const Attrs &attrs)
{
    std::vector<mwSize> dims;
    if (!readEmptyDims(ds, dims))
        return nullptr;
    mwSize nd = ndimOf(dims);
    const std::string &cls = attrs.cls;
    if (const NumClass *nc = numericClass(cls))
        return mxCreateNumericArray(nd, dims.data(), nc->id, mxREAL);
    if (cls == "char")
        return mxCreateCharArray(nd, dims.data());
    if (cls == "logical")
        return mxCreateLogicalArray(nd, dims.data());
    if (cls == "cell")
        return mxCreateCellArray(nd, dims.data());
    // Without a class name an empty array is taken for a struct, and its field names come from the
    // attribute alone, since a dataset has no members.
    if (cls == "struct" || cls.empty()) {
        std::vector<const char *> names;
        if (!validFieldNames(attrs.fields, names))
            return nullptr;
        return mxCreateStructArray(nd, dims.data(), static_cast<int>(names.size()), names.data());
    }
    if (cls == "canonical empty")
        return mxCreateDoubleMatrix(0, 0, mxREAL);
    return namedShell(dims, cls);
}

// An MCOS object: a uint32 dataset [0xDD000000, ndims, sizes..., ids...,
// class]; its shape from there (1-by-1 without it), its values left alone.
mxArray *readOpaque(hid_t ds, const Attrs &attrs)
{
    std::vector<mwSize> dims{1, 1};
    Handle space(H5Dget_space(ds));
    Handle type(H5Dget_type(ds));
    if (!space.ok() || !type.ok())
        return nullptr;
    hssize_t points = H5Sget_simple_extent_npoints(space.get());
    // Other types and counts are no error: the object keeps the 1-by-1 shape set above.
    if (H5Tget_class(type.get()) == H5T_INTEGER && points >= 4 && points <= kMaxOpaqueMeta) {
        std::vector<uint32_t> value(static_cast<size_t>(points));
        if (H5Dread(ds, H5T_NATIVE_UINT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, value.data()) < 0)
            return nullptr;
        uint64_t nd = value[1];
        // With nd = 2 and sizes 1 and 3, elements 2 and 3 of value give a 1-by-3 object. The
        // 64-bit nd keeps nd + 2 from wrapping, so the range taken below lies within value.
        if (value[0] == kMcosMagic && nd >= 2 && nd + 2 <= value.size()) {
            dims.assign(value.begin() + 2, value.begin() + 2 + static_cast<ptrdiff_t>(nd));
            uint64_t count;
            if (!elementCount(dims, count))
                return nullptr;
        }
    }
    return namedShell(dims, attrs.cls);
}

mxArray *decodeDataset(Walk &walk, hid_t ds, const Attrs &attrs, int depth)
{
    // Tested first, because here the dataspace describes the list of dimensions and not the array,
    // so spaceDims would give the wrong shape.
    if (attrs.empty)
        return readEmpty(ds, attrs);
    std::vector<mwSize> dims;
    uint64_t count;
    if (!spaceDims(ds, dims, count))
        return nullptr;
    if (attrs.objectDecode == 3)
        return readOpaque(ds, attrs);
    if (!attrs.hasClass) {
        Handle type(H5Dget_type(ds));
        if (!type.ok())
            return nullptr;
        // References without a class are read as a cell. This covers a reference dataset reached
        // as a variable; a struct array's fields are picked out earlier, by readStruct.
        if (H5Tget_class(type.get()) == H5T_REFERENCE)
            return readCell(walk, ds, dims, count, depth);
        const NumClass *numClass = classOfType(type.get());
        // The parts of an unlabelled complex dataset are converted to double whatever their stored
        // width.
        if (numClass == nullptr && isComplexType(type.get()))
            numClass = numericClass("double");
        return numClass == nullptr ? nullptr : readNumeric(walk, ds, *numClass, dims, count);
    }
    const std::string &cls = attrs.cls;
    if (const NumClass *nc = numericClass(cls))
        return readNumeric(walk, ds, *nc, dims, count);
    if (cls == "char")
        return readChar(walk, ds, dims, count);
    if (cls == "logical")
        return readLogical(walk, ds, dims, count);
    if (cls == "cell")
        return readCell(walk, ds, dims, count, depth);
    if (cls == "canonical empty")
        return mxCreateDoubleMatrix(0, 0, mxREAL);
    if (cls == "struct")
        return nullptr;  // a struct is a group, or an empty array's dimensions
    // A class name that matched nothing above is kept on a shell, and its values are not decoded.
    return readOpaque(ds, attrs);
}

// Column starts must rise from 0 to the number of non-zeros, rows be in range.
bool validSparse(const mxArray *pa, uint64_t rows, uint64_t ncols, uint64_t nir, uint64_t &nnz)
{
    const mwIndex *jc = mxGetJc(pa), *ir = mxGetIr(pa);
    if (uint64_t(jc[0]) != 0)
        return false;
    // With the first start 0, no start below its predecessor and the last at most nir, every start
    // is a valid position in ir. For two columns, {0, 1, 3} passes when nir is at least 3.
    for (uint64_t j = 0; j < ncols; ++j)
        if (jc[j + 1] < jc[j])
            return false;
    nnz = uint64_t(jc[ncols]);
    if (nnz > nir)
        return false;
    // Only the first nnz rows are checked, since the column starts do not reach any entries after
    // them.
    for (uint64_t i = 0; i < nnz; ++i)
        if (uint64_t(ir[i]) >= rows)
            return false;
    return true;
}

mxArray *readSparse(Walk &walk, hid_t group, const Attrs &attrs)
{
    bool logical = attrs.cls == "logical";
    if (!logical && attrs.cls != "double")
        return nullptr;
    Handle jc(openMember(group, "jc"));
    if (!jc.ok() || H5Iget_type(jc.get()) != H5I_DATASET)
        return nullptr;
    std::vector<mwSize> jdims;
    uint64_t njc;
    // An empty jc is refused, because the column count njc - 1 would wrap around.
    if (!spaceDims(jc.get(), jdims, njc) || njc == 0)
        return nullptr;
    // jc has one entry more than there are columns, so three entries mean two columns. The
    // division below limits rows * ncols without computing a product that could overflow.
    uint64_t rows = attrs.sparseRows, ncols = njc - 1;
    if (rows > kMaxElements || (rows > 0 && ncols > kMaxElements / rows))
        return nullptr;
    Handle data, ir;
    uint64_t nir = 0;
    bool complex = false;
    // A matrix without non-zeros may have no data member at all; nir then stays 0 and the reads of
    // ir and data are skipped. If data exists, ir must exist too.
    if (H5Lexists(group, "data", H5P_DEFAULT) > 0) {
        data = Handle(openMember(group, "data"));
        ir = Handle(openMember(group, "ir"));
        if (!data.ok() || !ir.ok() || H5Iget_type(data.get()) != H5I_DATASET ||
            H5Iget_type(ir.get()) != H5I_DATASET)
            return nullptr;
        Handle type(H5Dget_type(data.get()));
        if (!type.ok())
            return nullptr;
        complex = isComplexType(type.get());
        if (!complex && !isNumberType(type.get()))
            return nullptr;
        std::vector<mwSize> out;
        uint64_t nd;
        // out is scratch space: only the two counts matter, and they must agree because each value
        // needs its row.
        if (!spaceDims(ir.get(), out, nir) || !spaceDims(data.get(), out, nd) || nd != nir)
            return nullptr;
    }
    if (logical && complex)
        return nullptr;
    mxComplexity cx = complex ? mxCOMPLEX : mxREAL;
    std::vector<mwSize> dims{static_cast<mwSize>(rows), static_cast<mwSize>(ncols)};
    if (walk.headerOnly) {
        mxArray *pa = reshaped(
            logical ? mxCreateSparseLogicalMatrix(0, 0, 1) : mxCreateSparse(0, 0, 1, cx), dims);
        // no storage at all, rather than storage that does not match the shape
        dropSparseStorage(pa);
        return pa;
    }
    static_assert(sizeof(mwIndex) == 8, "sparse indices are read as 64-bit values");
    uint64_t elem = logical ? 1 : 8;
    if (!mayRead(walk, jc.get(), njc * 8) ||
        (nir > 0 && (!mayRead(walk, ir.get(), nir * 8) ||
                     !mayRead(walk, data.get(), nir * elem * (complex ? 2 : 1)))))
        return nullptr;
    // Room for at least one entry is requested even when there are none.
    mwSize nzmax = static_cast<mwSize>(std::max<uint64_t>(nir, 1));
    ArrayPtr pa(logical ? mxCreateSparseLogicalMatrix(dims[0], dims[1], nzmax)
                        : mxCreateSparse(dims[0], dims[1], nzmax, cx));
    if (!pa)
        return nullptr;
    hid_t idx = sizeof(mwIndex) == sizeof(uint64_t) ? H5T_NATIVE_UINT64 : H5T_NATIVE_UINT32;
    if (H5Dread(jc.get(), idx, H5S_ALL, H5S_ALL, H5P_DEFAULT, mxGetJc(pa.get())) < 0)
        return nullptr;
    if (nir > 0 && H5Dread(ir.get(), idx, H5S_ALL, H5S_ALL, H5P_DEFAULT, mxGetIr(pa.get())) < 0)
        return nullptr;
    uint64_t nnz;
    // The indices are validated before the array can leave this function, since code that uses it
    // would follow them without checks.
    if (!validSparse(pa.get(), rows, ncols, nir, nnz))
        return nullptr;
    if (nir == 0)
        return pa.release();
    if (logical) {
        auto *bytes = reinterpret_cast<unsigned char *>(mxGetData(pa.get()));
        if (H5Dread(data.get(), H5T_NATIVE_UINT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes) < 0)
            return nullptr;
        // Covers all nir values read, not just the nnz in use, so no raw byte is left in the
        // storage.
        for (uint64_t i = 0; i < nir; ++i)
            bytes[i] = bytes[i] != 0;
        return pa.release();
    }
    if (complex) {
        Handle type(H5Dget_type(data.get()));
        if (!type.ok() ||
            !readPart(data.get(), type.get(), 0, H5T_NATIVE_DOUBLE, mxGetData(pa.get())) ||
            !readPart(data.get(), type.get(), 1, H5T_NATIVE_DOUBLE, mxGetImagData(pa.get())))
            return nullptr;
        return pa.release();
    }
    if (H5Dread(data.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, mxGetData(pa.get())) <
        0)
        return nullptr;
    return pa.release();
}

// A struct array's field is a dataset of references without a class of its
// own; a scalar struct's field is a variable like any other.
bool isReferenceField(hid_t obj)
{
    if (H5Iget_type(obj) != H5I_DATASET)
        return false;
    Handle type(H5Dget_type(obj));
    // A cell is also a dataset of references but carries MATLAB_class. Without this test, a scalar
    // struct whose first field is a cell would be taken for a struct array.
    return type.ok() && H5Tget_class(type.get()) == H5T_REFERENCE &&
           H5Aexists(obj, "MATLAB_class") == 0;
}

mxArray *readStruct(Walk &walk, hid_t group, const Attrs &attrs, const std::string &className,
                    int depth)
{
    std::vector<std::string> fields;
    // The attribute gives the field order. Without it the names come from the group's links, in
    // the order linkNames finds.
    if (attrs.hasFields)
        fields = attrs.fields;
    else if (!linkNames(group, fields))
        return nullptr;
    std::vector<const char *> names;
    if (!validFieldNames(fields, names))
        return nullptr;
    int nf = static_cast<int>(names.size());
    // The group is marked before its fields are decoded, so a field that leads back to it fails. A
    // header-only read decodes no fields and needs no mark.
    if (!walk.headerOnly && !enterContainer(walk, group))
        return nullptr;

    std::vector<Handle> members;
    std::vector<mwSize> dims{1, 1};
    uint64_t count = 1;
    bool array = false;
    for (int f = 0; f < nf; ++f) {
        Handle member(openMember(group, names[f]));
        if (!member.ok())
            return nullptr;
        // The first field decides between a struct array, shaped like its references, and a scalar
        // struct. With headerOnly nothing more is needed, so the other fields are not opened. A
        // struct without fields stays 1-by-1.
        if (f == 0) {
            array = isReferenceField(member.get());
            if (array && !spaceDims(member.get(), dims, count))
                return nullptr;
            if (walk.headerOnly)
                break;
        }
        members.push_back(std::move(member));
    }
    ArrayPtr pa(structShell(dims, nf, names.data(), walk.headerOnly));
    if (!pa)
        return nullptr;
    // The name is set before any field is decoded, so a class the host does not accept fails
    // without that work.
    if (!className.empty() && !setClass(pa.get(), className))
        return nullptr;
    if (walk.headerOnly)
        return pa.release();
    std::vector<hobj_ref_t> refs;
    for (int f = 0; f < nf; ++f) {
        hid_t member = members[static_cast<size_t>(f)].get();
        if (!array) {
            mxArray *value = decodeObject(walk, member, depth + 1);
            if (value == nullptr)
                return nullptr;
            mxSetFieldByNumber(pa.get(), 0, f, value);
            continue;
        }
        std::vector<mwSize> fdims;
        uint64_t fn;
        // Each field of a struct array must be a reference dataset of the first field's shape;
        // otherwise some elements would have no value for it. refs is reused from field to field.
        if (!isReferenceField(member) || !spaceDims(member, fdims, fn) || fdims != dims ||
            !readRefs(walk, member, count, refs))
            return nullptr;
        for (uint64_t i = 0; i < count; ++i) {
            mxArray *value = decodeRef(walk, member, refs[i], depth + 1);
            if (value == nullptr)
                return nullptr;
            mxSetFieldByNumber(pa.get(), static_cast<mwIndex>(i), f, value);
        }
    }
    return pa.release();
}

mxArray *decodeGroup(Walk &walk, hid_t group, const Attrs &attrs, int depth)
{
    // Comes before the class tests because a sparse matrix is a group whose class is double or
    // logical, which would otherwise be read as an object of that name.
    if (attrs.sparse)
        return readSparse(walk, group, attrs);
    if (attrs.cls == "function_handle" || attrs.objectDecode == 1)
        return namedShell({1, 1}, "function_handle");
    if (!attrs.hasClass || attrs.cls == "struct")
        return readStruct(walk, group, attrs, "", depth);
    // an object of the class MATLAB_class names, its properties as fields
    return readStruct(walk, group, attrs, attrs.cls, depth);
}

struct NameList {
    std::vector<std::string> *names;
    bool failed = false;
};

herr_t onLink(hid_t, const char *name, const H5L_info_t *info, void *data)
{
    auto *list = static_cast<NameList *>(data);
    try {
        // Soft and external links are left out, in step with openMember, which refuses them;
        // listing one would make readStruct fail.
        if (info->type == H5L_TYPE_HARD)
            list->names->emplace_back(name);
    } catch (...) {
        list->failed = true;  // out of memory: never let an exception into HDF5's frames
        return 1;
    }
    return 0;
}

}  // namespace

bool AddressSet::insert(uint64_t addr)
{
    // kFree marks an unused slot, so that value cannot be stored and is reported as not inserted.
    if (addr == kFree)
        return false;
    // The table stays at most half full, so the probing below always meets a free slot and ends.
    // From empty, the first insert makes 64 slots and the 33rd grows them to 128.
    if ((used_ + 1) * 2 > slots_.size()) {
        std::vector<uint64_t> old(std::max<size_t>(64, slots_.size() * 2), kFree);
        old.swap(slots_);
        used_ = 0;
        for (uint64_t address : old)
            if (address != kFree)
                insert(address);
    }
    size_t mask = slots_.size() - 1;
    // The low bits of a product depend only on the low bits of addr, which aligned addresses
    // share, so higher bits choose the slot. The mask works as a remainder because the size is a
    // power of two.
    for (size_t i = (addr * 0x9E3779B97F4A7C15ull) >> 20 & mask;; i = (i + 1) & mask) {
        if (slots_[i] == addr)
            return false;
        if (slots_[i] == kFree) {
            slots_[i] = addr;
            ++used_;
            return true;
        }
    }
}

mxArray *decodeObject(Walk &walk, hid_t obj, int depth)
{
    // Bounds the recursion, and with it the stack, for nesting that never repeats an address and
    // so passes enterContainer.
    if (depth > kMaxDepth)
        return nullptr;
    Attrs attrs;
    if (!readAttrs(obj, attrs))
        return nullptr;
    switch (H5Iget_type(obj)) {
    case H5I_DATASET: return decodeDataset(walk, obj, attrs, depth);
    case H5I_GROUP: return decodeGroup(walk, obj, attrs, depth);
    default: return nullptr;
    }
}

hid_t openMember(hid_t group, const char *name)
{
    // HDF5 would follow a name with a slash as a path, out of this group, so it is refused before
    // any lookup.
    if (name[0] == '\0' || std::strchr(name, '/') != nullptr)
        return H5I_INVALID_HID;
    H5L_info_t info;
    // Hard links alone are accepted, so opening a member cannot lead into another file. The caller
    // owns the returned id and puts it in a Handle.
    if (H5Lget_info(group, name, &info, H5P_DEFAULT) < 0 || info.type != H5L_TYPE_HARD)
        return H5I_INVALID_HID;
    return H5Oopen(group, name, H5P_DEFAULT);
}

bool linkNames(hid_t group, std::vector<std::string> &names)
{
    names.clear();
    H5_index_t order = H5_INDEX_NAME;
    Handle gcpl(H5Gget_create_plist(group));
    unsigned flags = 0;
    // Creation order is preferred because it keeps fields in the order they were written; a group
    // that does not track it is listed by name.
    if (gcpl.ok() && H5Pget_link_creation_order(gcpl.get(), &flags) >= 0 &&
        (flags & H5P_CRT_ORDER_TRACKED) != 0)
        order = H5_INDEX_CRT_ORDER;
    NameList list{&names};
    hsize_t idx = 0;
    if (H5Literate(group, order, H5_ITER_INC, &idx, onLink, &list) < 0 || list.failed) {
        if (order == H5_INDEX_NAME || list.failed)
            return false;
        // tracked but not indexed: name order
        names.clear();
        // The failed pass may have added names and moved idx, so both are reset or the second pass
        // would repeat or skip entries.
        idx = 0;
        if (H5Literate(group, H5_INDEX_NAME, H5_ITER_INC, &idx, onLink, &list) < 0 || list.failed)
            return false;
    }
    return true;
}

}  // namespace mat::v73
