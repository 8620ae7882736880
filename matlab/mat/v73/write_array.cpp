// The arrays of a v7.3 file as HDF5 objects. Each array is one object (a
// dataset or a group) made, written and closed in one go; the members of
// #refs# get generated names from a counter, so no write looks at what the
// file already holds, and a struct array of N elements costs N times one.
#include "v73/write_array.h"

#include "arrays/limits.h"
#include "matlab/textual/class_names.h"

#include <cstring>
#include <type_traits>
#include <vector>

namespace mat::v73::wr {

namespace {

// One HDF5 identifier, closed when it goes out of scope.
template <herr_t (*Close)(hid_t)>
struct Id {
    hid_t id;
    explicit Id(hid_t i) : id(i) {}
    Id(const Id &) = delete;
    Id &operator=(const Id &) = delete;
    ~Id()
    {
        if (id >= 0)
            Close(id);
    }
    bool ok() const { return id >= 0; }
};
using Dataset = Id<H5Dclose>;
using Group = Id<H5Gclose>;
using Space = Id<H5Sclose>;
using Attribute = Id<H5Aclose>;

// How the data of a numeric, logical or char class is stored (little-endian)
// and held in memory; file < 0 for any other class.
struct Stored {
    hid_t file, memory;
    size_t size;
};

Stored stored(mxClassID id)
{
    switch (id) {
    case mxDOUBLE_CLASS: return {H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, 8};
    case mxSINGLE_CLASS: return {H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, 4};
    case mxINT8_CLASS: return {H5T_STD_I8LE, H5T_NATIVE_INT8, 1};
    case mxUINT8_CLASS: return {H5T_STD_U8LE, H5T_NATIVE_UINT8, 1};
    case mxINT16_CLASS: return {H5T_STD_I16LE, H5T_NATIVE_INT16, 2};
    case mxUINT16_CLASS: return {H5T_STD_U16LE, H5T_NATIVE_UINT16, 2};
    case mxINT32_CLASS: return {H5T_STD_I32LE, H5T_NATIVE_INT32, 4};
    case mxUINT32_CLASS: return {H5T_STD_U32LE, H5T_NATIVE_UINT32, 4};
    case mxINT64_CLASS: return {H5T_STD_I64LE, H5T_NATIVE_INT64, 8};
    case mxUINT64_CLASS: return {H5T_STD_U64LE, H5T_NATIVE_UINT64, 8};
    case mxLOGICAL_CLASS: return {H5T_STD_U8LE, H5T_NATIVE_UINT8, sizeof(mxLogical)};
    // Text is UTF-16 units in the file; a host holding one byte per
    // character has them widened by HDF5's conversion.
    case mxCHAR_CLASS:
        return {H5T_STD_U16LE, sizeof(mxChar) == 1 ? H5T_NATIVE_UINT8 : H5T_NATIVE_UINT16,
                sizeof(mxChar)};
    default: return {-1, -1, 0};
    }
}

// The memory type of mwIndex (64 bits, or 32 on 32-bit Windows); the file
// stores the indices as 64-bit values whatever it is.
hid_t indexType()
{
    static_assert(sizeof(mwIndex) == 8 || sizeof(mwIndex) == 4);
    if constexpr (sizeof(mwIndex) == 8)
        return std::is_signed_v<mwIndex> ? H5T_NATIVE_INT64 : H5T_NATIVE_UINT64;
    else
        return std::is_signed_v<mwIndex> ? H5T_NATIVE_INT32 : H5T_NATIVE_UINT32;
}

// The name of the k-th member of a group of generated names (into out, which
// has room for any count): names sort as they are made, so that each new
// member goes at the end of the group's B-tree, whose last path alone stays
// in the metadata cache. The first letter tells the length, the rest counts
// in base 26: aa, ab, ..., az, baa, bab, ..., bzz, caaa, ...
void refName(uint64_t k, char out[16])
{
    int digits = 1;
    uint64_t span = 26;  // names of this many digits
    while (k >= span && digits < 14) {
        k -= span;
        span *= 26;
        ++digits;
    }
    out[0] = static_cast<char>('a' + digits - 1);
    for (int i = digits; i >= 1; --i) {
        out[i] = static_cast<char>('a' + k % 26);
        k /= 26;
    }
    out[digits + 1] = '\0';
}

// The heap of a member group sized for its names at once (each name of up
// to 5 letters takes 8 bytes, and the heap starts with an empty one), so
// that it is never grown and copied.
constexpr size_t kMemberGroupHeap = (kMemberGroup + 8) * 8;

// The group being filled is flushed after this many members: every closed
// object is evicted from HDF5's metadata cache (see writer.cpp), and each
// eviction goes through all the dirty entries of the cache, among them the
// group's tree nodes. Flushed, they stay in the cache clean.
constexpr uint64_t kFlushEvery = 1024;

bool ensureRefs(Context &c)
{
    if (c.refs < 0)
        c.refs = H5Gcreate2(c.file, "#refs#", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    return c.refs >= 0;
}

// A member group of #refs#, named as the member of #refs# after the first
// kFlatMembers that it stands for; the group it follows, flushed, is closed.
bool nextMemberGroup(Context &c, uint64_t index)
{
    if (c.memberGroup >= 0) {
        bool flushed = H5Gflush(c.memberGroup) >= 0;
        H5Gclose(c.memberGroup);
        c.memberGroup = -1;
        if (!flushed)
            return false;
    }
    refName(kFlatMembers + index, c.memberGroupName);
    hid_t gcpl = H5Pcreate(H5P_GROUP_CREATE);
    if (gcpl < 0)
        return false;
    if (H5Pset_local_heap_size_hint(gcpl, kMemberGroupHeap) >= 0)
        c.memberGroup = H5Gcreate2(c.refs, c.memberGroupName, H5P_DEFAULT, gcpl, H5P_DEFAULT);
    H5Pclose(gcpl);
    return c.memberGroup >= 0 && H5Gflush(c.refs) >= 0;
}

// The group and name of the next member of #refs#: #refs# itself for the
// first kFlatMembers, then member groups of kMemberGroup each.
bool nextMember(Context &c, hid_t &loc, const char *&name)
{
    if (!ensureRefs(c))
        return false;
    uint64_t k = c.refCount++;
    name = c.member;
    if (k < kFlatMembers) {
        refName(k, c.member);
        loc = c.refs;
    } else {
        k -= kFlatMembers;
        if (k % kMemberGroup == 0 && !nextMemberGroup(c, k / kMemberGroup))
            return false;
        refName(k % kMemberGroup, c.member);
        loc = c.memberGroup;
    }
    return k % kFlushEvery != 0 || k == 0 || H5Gflush(loc) >= 0;
}

// The path from the root of the member of #refs# made last.
std::string lastMemberPath(const Context &c)
{
    std::string path = "#refs#/";
    if (c.refCount > kFlatMembers)
        path.append(c.memberGroupName).append("/");
    return path.append(c.member);
}

// Where a new object goes: name in loc, or, when name is null, the next
// member of #refs# (chosen as the object is made, so that its children,
// made before it, come before it in #refs# too).
bool place(Context &c, hid_t &loc, const char *&name)
{
    return name != nullptr || nextMember(c, loc, name);
}

bool attrWrite(hid_t obj, const char *name, hid_t type, hid_t space, const void *value)
{
    Attribute a(H5Acreate2(obj, name, type, space, H5P_DEFAULT, H5P_DEFAULT));
    return a.ok() && H5Awrite(a.id, type, value) >= 0;
}

bool attrClass(Context &c, hid_t obj, mxClassID id)
{
    hid_t &t = c.classType[id];
    if (t <= 0) {
        const char *name = textual::dataClassName(id);
        t = H5Tcopy(H5T_C_S1);
        if (t < 0 || H5Tset_size(t, std::strlen(name)) < 0 ||
            H5Tset_strpad(t, H5T_STR_NULLTERM) < 0)
            return false;
    }
    return attrWrite(obj, "MATLAB_class", t, c.scalar, textual::dataClassName(id));
}

bool attrInt32(Context &c, hid_t obj, const char *name, int32_t v)
{
    return attrWrite(obj, name, H5T_NATIVE_INT32, c.scalar, &v);
}

bool attrUint8(Context &c, hid_t obj, const char *name, uint8_t v)
{
    return attrWrite(obj, name, H5T_NATIVE_UINT8, c.scalar, &v);
}

// MATLAB_fields: the names as variable-length sequences of characters.
bool attrFieldNames(Context &c, hid_t obj, int nf, const char *const *fields)
{
    if (nf <= 0)
        return true;
    std::vector<hvl_t> names(static_cast<size_t>(nf));
    for (int f = 0; f < nf; ++f) {
        if (fields[f] == nullptr)
            return false;
        names[static_cast<size_t>(f)].len = std::strlen(fields[f]);
        names[static_cast<size_t>(f)].p = const_cast<char *>(fields[f]);
    }
    hsize_t n = static_cast<hsize_t>(nf);
    Space space(H5Screate_simple(1, &n, nullptr));
    return space.ok() && attrWrite(obj, "MATLAB_fields", c.fieldsType, space.id, names.data());
}

bool attrFields(Context &c, hid_t obj, const mxArray *pa)
{
    int nf = mxGetNumberOfFields(pa);
    std::vector<const char *> fields(nf > 0 ? static_cast<size_t>(nf) : 0);
    for (int f = 0; f < nf; ++f)
        fields[static_cast<size_t>(f)] = mxGetFieldNameByNumber(pa, f);
    return attrFieldNames(c, obj, nf, fields.data());
}

// What every written object ends with: the global flag of a variable, and
// the reference that a cell or a struct array's field keeps to it.
bool finishObject(Context &c, hid_t obj, hobj_ref_t *ref, bool global)
{
    if (global && !attrUint8(c, obj, "MATLAB_global", 1))
        return false;
    return ref == nullptr || H5Rcreate(ref, obj, ".", H5R_OBJECT, -1) >= 0;
}

// The dataspace of an array: its dimensions reversed.
hid_t arraySpace(size_t nd, const mwSize *d)
{
    hsize_t hd[H5S_MAX_RANK];
    for (size_t k = 0; k < nd; ++k)
        hd[k] = static_cast<hsize_t>(d[nd - 1 - k]);
    return H5Screate_simple(static_cast<int>(nd), hd, nullptr);
}

// An empty array: a dataset of its dimensions.
// The field names of an empty struct array.
struct Fields {
    int count;
    const char *const *names;
};

bool writeEmpty(Context &c, hid_t loc, const char *name, mxClassID id, size_t nd, const mwSize *d,
                const Fields *fields, hobj_ref_t *ref, bool global)
{
    uint64_t dims[H5S_MAX_RANK];
    for (size_t k = 0; k < nd; ++k)
        dims[k] = static_cast<uint64_t>(d[k]);
    hsize_t n = nd;
    Space space(H5Screate_simple(1, &n, nullptr));
    if (!space.ok() || !place(c, loc, name))
        return false;
    Dataset ds(
        H5Dcreate2(loc, name, H5T_STD_U64LE, space.id, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    if (!ds.ok() || H5Dwrite(ds.id, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, dims) < 0 ||
        !attrClass(c, ds.id, id) || !attrUint8(c, ds.id, "MATLAB_empty", 1))
        return false;
    if (id == mxCHAR_CLASS && !attrInt32(c, ds.id, "MATLAB_int_decode", 2))
        return false;
    if (fields != nullptr && !attrFieldNames(c, ds.id, fields->count, fields->names))
        return false;
    return finishObject(c, ds.id, ref, global);
}

hid_t complexType(Context &c, mxClassID id, const Stored &s)
{
    hid_t &t = c.complexType[id];
    if (t <= 0) {
        t = H5Tcreate(H5T_COMPOUND, 2 * s.size);
        if (t < 0 || H5Tinsert(t, "real", 0, s.file) < 0 ||
            H5Tinsert(t, "imag", s.size, s.file) < 0)
            return -1;
        hid_t &re = c.realPart[id];
        hid_t &im = c.imagPart[id];
        re = H5Tcreate(H5T_COMPOUND, s.size);
        im = H5Tcreate(H5T_COMPOUND, s.size);
        if (re < 0 || im < 0 || H5Tinsert(re, "real", 0, s.memory) < 0 ||
            H5Tinsert(im, "imag", 0, s.memory) < 0)
            return -1;
    }
    return t;
}

// Values from one or two (real, imaginary) arrays into a new dataset of the
// given space, written by HDF5 straight from the caller's arrays (no copy
// when the stored type is the memory type, as on little-endian hosts). The
// default creation list is the fastest to create (contiguous, allocated at
// the write, no fill).
hid_t writeValues(Context &c, hid_t loc, const char *name, mxClassID id, hid_t space,
                  const void *re, const void *im)
{
    Stored s = stored(id);
    hid_t type = im != nullptr ? complexType(c, id, s) : s.file;
    if (type < 0 || !place(c, loc, name))
        return -1;
    hid_t ds = H5Dcreate2(loc, name, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    if (ds < 0)
        return -1;
    bool ok;
    if (im == nullptr)
        ok = H5Dwrite(ds, s.memory, H5S_ALL, H5S_ALL, H5P_DEFAULT, re) >= 0;
    else
        ok = H5Dwrite(ds, c.realPart[id], H5S_ALL, H5S_ALL, H5P_DEFAULT, re) >= 0 &&
             H5Dwrite(ds, c.imagPart[id], H5S_ALL, H5S_ALL, H5P_DEFAULT, im) >= 0;
    if (!ok) {
        H5Dclose(ds);
        return -1;
    }
    return ds;
}

bool writeNumeric(Context &c, hid_t loc, const char *name, const mxArray *pa, mxClassID id,
                  size_t nd, const mwSize *d, hobj_ref_t *ref, bool global)
{
    const void *re;
    const void *im = nullptr;
    if (id == mxCHAR_CLASS)
        re = mxGetChars(pa);
    else if (id == mxLOGICAL_CLASS)
        re = mxGetLogicals(pa);
    else {
        re = mxGetData(pa);
        if (mxIsComplex(pa) && (im = mxGetImagData(pa)) == nullptr)
            return false;
    }
    if (re == nullptr)
        return false;  // storage missing (a header-only array)
    Space space(arraySpace(nd, d));
    if (!space.ok())
        return false;
    Dataset ds(writeValues(c, loc, name, id, space.id, re, im));
    if (!ds.ok() || !attrClass(c, ds.id, id))
        return false;
    if (id == mxCHAR_CLASS && !attrInt32(c, ds.id, "MATLAB_int_decode", 2))
        return false;
    if (id == mxLOGICAL_CLASS && !attrInt32(c, ds.id, "MATLAB_int_decode", 1))
        return false;
    return finishObject(c, ds.id, ref, global);
}

// Column starts from 0 to nnz, row indices in range and ascending in each
// column: what every reader relies on.
bool sparseValid(const mwIndex *jc, const mwIndex *ir, uint64_t rows, uint64_t cols, uint64_t nzmax)
{
    if (jc[0] != 0 || static_cast<uint64_t>(jc[cols]) > nzmax)
        return false;
    for (uint64_t col = 0; col < cols; ++col) {
        uint64_t begin = static_cast<uint64_t>(jc[col]), end = static_cast<uint64_t>(jc[col + 1]);
        if (end < begin)
            return false;
        for (uint64_t k = begin; k < end; ++k) {
            uint64_t r = static_cast<uint64_t>(ir[k]);
            if (r >= rows || (k > begin && r <= static_cast<uint64_t>(ir[k - 1])))
                return false;
        }
    }
    return true;
}

bool writeIndexDataset(hid_t group, const char *name, const mwIndex *v, uint64_t n)
{
    hsize_t hn = n;
    Space space(H5Screate_simple(1, &hn, nullptr));
    if (!space.ok())
        return false;
    Dataset ds(
        H5Dcreate2(group, name, H5T_STD_U64LE, space.id, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    return ds.ok() && H5Dwrite(ds.id, indexType(), H5S_ALL, H5S_ALL, H5P_DEFAULT, v) >= 0;
}

// A sparse matrix: a group of jc (column starts), ir (row indices) and data,
// the last two left out when nothing is stored.
bool writeSparse(Context &c, hid_t loc, const char *name, const mxArray *pa, mxClassID id,
                 const mwSize *d, hobj_ref_t *ref, bool global)
{
    uint64_t rows = static_cast<uint64_t>(d[0]), cols = static_cast<uint64_t>(d[1]);
    const mwIndex *jc = mxGetJc(pa);
    const mwIndex *ir = mxGetIr(pa);
    if (jc == nullptr)
        return false;
    uint64_t nnz = static_cast<uint64_t>(jc[cols]);
    if (nnz > 0 && ir == nullptr)
        return false;
    if (!sparseValid(jc, ir, rows, cols, static_cast<uint64_t>(mxGetNzmax(pa))))
        return false;
    const void *re = nullptr;
    const void *im = nullptr;
    if (nnz > 0) {
        re = id == mxLOGICAL_CLASS ? static_cast<const void *>(mxGetLogicals(pa)) : mxGetData(pa);
        if (re == nullptr ||
            (id != mxLOGICAL_CLASS && mxIsComplex(pa) && (im = mxGetImagData(pa)) == nullptr))
            return false;
    }
    if (!place(c, loc, name))
        return false;
    Group g(H5Gcreate2(loc, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    if (!g.ok() || !attrClass(c, g.id, id))
        return false;
    if (!attrWrite(g.id, "MATLAB_sparse", H5T_NATIVE_UINT64, c.scalar, &rows))
        return false;
    if (!writeIndexDataset(g.id, "jc", jc, cols + 1))
        return false;
    if (nnz > 0) {
        if (!writeIndexDataset(g.id, "ir", ir, nnz))
            return false;
        hsize_t hn = nnz;
        Space space(H5Screate_simple(1, &hn, nullptr));
        if (!space.ok())
            return false;
        Dataset data(writeValues(c, g.id, "data", id, space.id, re, im));
        if (!data.ok())
            return false;
    }
    return finishObject(c, g.id, ref, global);
}

// pa as the object name in loc, or, when name is null, as the next member
// of #refs# (see place).
bool writeValue(Context &c, hid_t loc, const char *name, const mxArray *pa, int depth,
                hobj_ref_t *ref, bool global);

// A dataset of references to n new members of #refs#, the i-th written from
// child(i).
template <typename Child>
hid_t writeRefs(Context &c, hid_t loc, const char *name, size_t nd, const mwSize *d, uint64_t n,
                int depth, Child child)
{
    std::vector<hobj_ref_t> refs(n);
    for (uint64_t i = 0; i < n; ++i)
        if (!writeValue(c, -1, nullptr, child(i), depth + 1, &refs[i], false))
            return -1;
    Space space(arraySpace(nd, d));
    if (!space.ok() || !place(c, loc, name))
        return -1;
    hid_t ds =
        H5Dcreate2(loc, name, H5T_STD_REF_OBJ, space.id, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    if (ds >= 0 && H5Dwrite(ds, H5T_STD_REF_OBJ, H5S_ALL, H5S_ALL, H5P_DEFAULT, refs.data()) < 0) {
        H5Dclose(ds);
        ds = -1;
    }
    return ds;
}

bool writeCell(Context &c, hid_t loc, const char *name, const mxArray *pa, size_t nd,
               const mwSize *d, uint64_t n, int depth, hobj_ref_t *ref, bool global)
{
    Dataset ds(writeRefs(c, loc, name, nd, d, n, depth,
                         [pa](uint64_t i) { return mxGetCell(pa, static_cast<mwIndex>(i)); }));
    return ds.ok() && attrClass(c, ds.id, mxCELL_CLASS) && finishObject(c, ds.id, ref, global);
}

// A struct: a group with the field names; a scalar struct holds its fields
// as members, a struct array one dataset of references per field.
bool writeStruct(Context &c, hid_t loc, const char *name, const mxArray *pa, size_t nd,
                 const mwSize *d, uint64_t n, int depth, hobj_ref_t *ref, bool global)
{
    if (!place(c, loc, name))
        return false;
    Group g(H5Gcreate2(loc, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    if (!g.ok() || !attrClass(c, g.id, mxSTRUCT_CLASS) || !attrFields(c, g.id, pa))
        return false;
    int nf = mxGetNumberOfFields(pa);
    for (int f = 0; f < nf; ++f) {
        const char *field = mxGetFieldNameByNumber(pa, f);
        if (n == 1) {
            if (!writeValue(c, g.id, field, mxGetFieldByNumber(pa, 0, f), depth + 1, nullptr,
                            false))
                return false;
            continue;
        }
        Dataset ds(writeRefs(c, g.id, field, nd, d, n, depth, [pa, f](uint64_t i) {
            return mxGetFieldByNumber(pa, static_cast<mwIndex>(i), f);
        }));
        if (!ds.ok())
            return false;
    }
    return finishObject(c, g.id, ref, global);
}

bool writeValue(Context &c, hid_t loc, const char *name, const mxArray *pa, int depth,
                hobj_ref_t *ref, bool global)
{
    static const mwSize kEmptyDims[2] = {0, 0};
    // depth counts the containers around pa; pa itself is one more level
    if (depth >= limits::kMaxDepth || *c.failed)
        return false;
    if (pa == nullptr)  // an empty field or cell
        return writeEmpty(c, loc, name, mxDOUBLE_CLASS, 2, kEmptyDims, nullptr, ref, global);
    mxClassID id = mxGetClassID(pa);
    size_t nd = static_cast<size_t>(mxGetNumberOfDimensions(pa));
    const mwSize *d = mxGetDimensions(pa);
    if (nd < 2 || nd > H5S_MAX_RANK || d == nullptr)
        return false;
    uint64_t n = 1;
    for (size_t k = 0; k < nd; ++k)
        n *= static_cast<uint64_t>(d[k]);
    bool sparse = (id == mxDOUBLE_CLASS || id == mxLOGICAL_CLASS) && mxIsSparse(pa);
    if (sparse)
        return nd == 2 && writeSparse(c, loc, name, pa, id, d, ref, global);
    if (textual::dataClassName(id) == nullptr)
        return false;  // objects, function handles and other classes have no v7.3 form here
    if (id == mxSTRUCT_CLASS && static_cast<uint64_t>(mxGetNumberOfFields(pa)) > limits::kMaxFields)
        return false;
    if (n == 0 && id == mxSTRUCT_CLASS) {
        int nf = mxGetNumberOfFields(pa);
        std::vector<const char *> names(nf > 0 ? static_cast<size_t>(nf) : 0);
        for (int f = 0; f < nf; ++f)
            names[static_cast<size_t>(f)] = mxGetFieldNameByNumber(pa, f);
        Fields fields{nf, names.data()};
        return writeEmpty(c, loc, name, id, nd, d, &fields, ref, global);
    }
    if (n == 0)
        return writeEmpty(c, loc, name, id, nd, d, nullptr, ref, global);
    switch (id) {
    case mxCELL_CLASS: return writeCell(c, loc, name, pa, nd, d, n, depth, ref, global);
    case mxSTRUCT_CLASS: return writeStruct(c, loc, name, pa, nd, d, n, depth, ref, global);
    default: return writeNumeric(c, loc, name, pa, id, nd, d, ref, global);
    }
}

}  // namespace

bool contextInit(Context &c, hid_t file, const bool *failed)
{
    c.file = file;
    c.failed = failed;
    c.scalar = H5Screate(H5S_SCALAR);
    c.fieldsType = H5Tvlen_create(H5T_C_S1);
    return c.scalar >= 0 && c.fieldsType >= 0;
}

void contextFree(Context &c)
{
    if (c.memberGroup >= 0)
        H5Gclose(c.memberGroup);
    if (c.refs >= 0)
        H5Gclose(c.refs);
    if (c.scalar >= 0)
        H5Sclose(c.scalar);
    if (c.fieldsType >= 0)
        H5Tclose(c.fieldsType);
    for (hid_t t : c.classType)
        if (t > 0)
            H5Tclose(t);
    for (size_t i = 0; i < 16; ++i)
        for (hid_t t : {c.complexType[i], c.realPart[i], c.imagPart[i]})
            if (t > 0)
                H5Tclose(t);
    c = Context{};
}

namespace {

// A second variable of the same name replaces the first.
bool makeRoom(Context &c, const char *name)
{
    htri_t there = H5Lexists(c.file, name, H5P_DEFAULT);
    return there == 0 || (there > 0 && H5Ldelete(c.file, name, H5P_DEFAULT) >= 0);
}

// The references waiting for their field's dataset are written in blocks of
// this many elements (the datasets' chunks hold as many).
constexpr hsize_t kRefBlock = 1024;

// The waiting references of every field appended to its dataset.
bool flushRefs(Piecewise &p)
{
    hsize_t waiting = p.elements - p.flushed;
    if (waiting == 0)
        return true;
    hsize_t extent[2] = {1, p.elements};
    hsize_t start[2] = {0, p.flushed}, count[2] = {1, waiting};
    Space memory(H5Screate_simple(1, &waiting, nullptr));
    if (!memory.ok())
        return false;
    for (size_t f = 0; f < p.datasets.size(); ++f) {
        hid_t ds = p.datasets[f];
        if (H5Dset_extent(ds, extent) < 0)
            return false;
        Space file(H5Dget_space(ds));
        if (!file.ok() ||
            H5Sselect_hyperslab(file.id, H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
            H5Dwrite(ds, H5T_STD_REF_OBJ, memory.id, file.id, H5P_DEFAULT,
                     p.pending.data() + f * kRefBlock) < 0)
            return false;
    }
    p.flushed = p.elements;
    return true;
}

void closeAll(Piecewise &p)
{
    for (hid_t ds : p.datasets)
        if (ds >= 0)
            H5Dclose(ds);
    p.datasets.clear();
    if (p.group >= 0)
        H5Gclose(p.group);
    p.group = -1;
}

}  // namespace

bool writeVariable(Context &c, const char *name, const mxArray *pa, bool global)
{
    return makeRoom(c, name) && writeValue(c, c.file, name, pa, 0, nullptr, global);
}

// The variable's group at once, with a chunked dataset of references per
// field that grows as elements come (N-by-1: HDF5's dimensions 1 by N).
bool structBegin(Context &c, Piecewise &p, const char *name, int nfields,
                 const char *const *fieldnames)
{
    p = Piecewise{};
    p.name = name;
    p.fields.assign(fieldnames, fieldnames + nfields);
    p.pending.resize(size_t(nfields) * kRefBlock);
    if (!makeRoom(c, name) || !ensureRefs(c))
        return false;
    p.group = H5Gcreate2(c.file, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    if (p.group < 0 || !attrClass(c, p.group, mxSTRUCT_CLASS) ||
        !attrFieldNames(c, p.group, nfields, fieldnames))
        return false;
    hsize_t dims[2] = {1, 0}, most[2] = {1, H5S_UNLIMITED}, chunk[2] = {1, kRefBlock};
    Space space(H5Screate_simple(2, dims, most));
    hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    bool ok = space.ok() && dcpl >= 0 && H5Pset_chunk(dcpl, 2, chunk) >= 0;
    for (int f = 0; ok && f < nfields; ++f) {
        hid_t ds = H5Dcreate2(p.group, fieldnames[f], H5T_STD_REF_OBJ, space.id, H5P_DEFAULT, dcpl,
                              H5P_DEFAULT);
        ok = ds >= 0;
        if (ok)
            p.datasets.push_back(ds);
    }
    if (dcpl >= 0)
        H5Pclose(dcpl);
    return ok;
}

bool structElement(Context &c, Piecewise &p, const mxArray *const *values)
{
    size_t at = size_t(p.elements - p.flushed);
    for (size_t f = 0; f < p.fields.size(); ++f) {
        if (!writeValue(c, -1, nullptr, values[f], 1, &p.pending[f * kRefBlock + at], false))
            return false;
        if (p.elements == 0)
            p.firstMembers.push_back(lastMemberPath(c));
    }
    ++p.elements;
    return p.elements - p.flushed < kRefBlock || flushRefs(p);
}

// N = 0 and N = 1 take the shapes the whole array takes: an empty struct's
// dataset, and a scalar struct's group holding the field values themselves.
bool structEnd(Context &c, Piecewise &p)
{
    bool ok = flushRefs(p);
    if (ok && p.elements == 1) {
        for (size_t f = 0; ok && f < p.fields.size(); ++f)
            ok = H5Ldelete(p.group, p.fields[f].c_str(), H5P_DEFAULT) >= 0 &&
                 H5Lmove(c.file, p.firstMembers[f].c_str(), p.group, p.fields[f].c_str(),
                         H5P_DEFAULT, H5P_DEFAULT) >= 0;
    }
    closeAll(p);
    if (ok && p.elements == 0) {
        static const mwSize kDims[2] = {0, 1};
        std::vector<const char *> names;
        for (const std::string &field : p.fields)
            names.push_back(field.c_str());
        Fields fields{int(names.size()), names.data()};
        ok = H5Ldelete(c.file, p.name.c_str(), H5P_DEFAULT) >= 0 &&
             writeEmpty(c, c.file, p.name.c_str(), mxSTRUCT_CLASS, 2, kDims, &fields, nullptr,
                        false);
    }
    p = Piecewise{};
    return ok;
}

void structAbandon(Piecewise &p)
{
    closeAll(p);
    p = Piecewise{};
}

}  // namespace mat::v73::wr
