// Attribute values: MATLAB_class is a string scalar, fixed-length (MATLAB and
// matio end it with a zero, h5py pads it with zeros) or variable-length; the
// numeric attributes are integer scalars of any width; MATLAB_fields is a
// one-dimensional array of variable-length sequences of 1-byte strings.
#include "attrs.h"

#include <cstring>
#include <memory>

#include "h5.h"

namespace mat::v73 {

namespace {

// Reads the MATLAB_ attributes of one HDF5 object into an Attrs. readAttrs opens a lone class
// attribute directly and otherwise lets HDF5 iterate, with onAttr passing each name to readOne,
// which picks a reader by the part after the prefix. The readers check type and element count
// before they read, so a malformed attribute is a failure and not a guess. The first failure stops
// the iteration and travels back through Walk::ok, because the callback's return value alone does
// not mark an error.
constexpr size_t kMaxClassBytes = 4096;
// 65536 names at most, checked before the count from the file sizes a vector.
constexpr hssize_t kMaxFieldCount = 1 << 16;

bool readClass(hid_t attr, std::string &out)
{
    Handle type(H5Aget_type(attr));
    Handle space(H5Aget_space(attr));
    if (!type.ok() || !space.ok() || H5Tget_class(type.get()) != H5T_STRING ||
        H5Sget_simple_extent_npoints(space.get()) != 1)
        return false;
    htri_t vlen = H5Tis_variable_str(type.get());
    if (vlen < 0)
        return false;
    Handle mem(H5Tcopy(H5T_C_S1));
    if (!mem.ok())
        return false;
    if (vlen > 0) {
        if (H5Tset_size(mem.get(), H5T_VARIABLE) < 0)
            return false;
        char *s = nullptr;
        if (H5Aread(attr, mem.get(), &s) < 0)
            return false;
        // HDF5 allocated s, so it goes back through H5free_memory. A null s still succeeds and
        // leaves out unchanged. A longer string is cut at kMaxClassBytes here, while the
        // fixed-length branch refuses it.
        if (s != nullptr)
            out.assign(s, strnlen(s, kMaxClassBytes));
        H5free_memory(s);
        return true;
    }
    size_t n = H5Tget_size(type.get());
    // Null padding keeps all n characters. With the null-terminated default, a 6-byte "double"
    // would be read as "doubl", its last byte given up for the terminator.
    if (n == 0 || n > kMaxClassBytes || H5Tset_size(mem.get(), n) < 0 ||
        H5Tset_strpad(mem.get(), H5T_STR_NULLPAD) < 0)
        return false;
    std::string buf(n, '\0');
    if (H5Aread(attr, mem.get(), buf.data()) < 0)
        return false;
    out.assign(buf.c_str(), strnlen(buf.c_str(), n));
    return true;
}

bool readInteger(hid_t attr, int64_t &out)
{
    Handle type(H5Aget_type(attr));
    Handle space(H5Aget_space(attr));
    if (!type.ok() || !space.ok() || H5Tget_class(type.get()) != H5T_INTEGER ||
        H5Sget_simple_extent_npoints(space.get()) != 1)
        return false;
    // HDF5 converts any stored integer width to 64 bits, so the file's type needs no cases here.
    return H5Aread(attr, H5T_NATIVE_INT64, &out) >= 0;
}

bool readFields(hid_t attr, std::vector<std::string> &out)
{
    Handle type(H5Aget_type(attr));
    Handle space(H5Aget_space(attr));
    if (!type.ok() || !space.ok())
        return false;
    hssize_t n = H5Sget_simple_extent_npoints(space.get());
    if (n < 0 || n > kMaxFieldCount)
        return false;
    if (H5Tget_class(type.get()) != H5T_VLEN)
        return false;
    Handle base(H5Tcopy(H5T_C_S1));
    // one character per element, not a terminated string of length 1
    if (!base.ok() || H5Tset_size(base.get(), 1) < 0 ||
        H5Tset_strpad(base.get(), H5T_STR_NULLPAD) < 0)
        return false;
    Handle mem(H5Tvlen_create(base.get()));
    if (!mem.ok())
        return false;
    std::vector<hvl_t> v(static_cast<size_t>(n));
    // Zero names is a success: the caller then sets hasFields, which tells a struct without fields
    // from one without the attribute.
    if (n == 0)
        return true;
    if (H5Aread(attr, mem.get(), v.data()) < 0)
        return false;
    bool ok = true;
    out.reserve(v.size());
    for (const hvl_t &s : v) {
        const char *p = static_cast<const char *>(s.p);
        // Leaves the loop instead of returning, so that the sequences HDF5 allocated are still
        // reclaimed below.
        if (p == nullptr && s.len > 0) {
            ok = false;
            break;
        }
        out.emplace_back(p == nullptr ? "" : std::string(p, strnlen(p, s.len)));
    }
    H5Dvlen_reclaim(mem.get(), space.get(), H5P_DEFAULT, v.data());
    return ok;
}

struct Walk {
    Attrs *a;
    bool ok = true;
};

bool readOne(hid_t loc, const char *name, Walk *w)
{
    // Attributes of other software are skipped without being opened, and an unknown MATLAB_ name
    // passes too, since ok stays true.
    if (std::strncmp(name, "MATLAB_", 7) != 0)
        return true;
    const char *key = name + 7;
    Handle attr(H5Aopen(loc, name, H5P_DEFAULT));
    if (!attr.ok())
        return false;
    Attrs &a = *w->a;
    int64_t v = 0;
    bool ok = true;
    if (std::strcmp(key, "class") == 0) {
        ok = readClass(attr.get(), a.cls);
        a.hasClass = ok;
    } else if (std::strcmp(key, "int_decode") == 0) {
        ok = readInteger(attr.get(), a.intDecode);
    } else if (std::strcmp(key, "object_decode") == 0) {
        ok = readInteger(attr.get(), a.objectDecode);
    } else if (std::strcmp(key, "empty") == 0) {
        ok = readInteger(attr.get(), v);
        a.empty = v != 0;
    } else if (std::strcmp(key, "sparse") == 0) {
        // The value is the row count, which the sparse matrix's datasets do not give. A negative
        // one is refused, as the cast would make it huge. The attribute's presence sets sparse, so
        // a matrix with 0 rows counts as sparse as well.
        ok = readInteger(attr.get(), v) && v >= 0;
        a.sparse = true;
        a.sparseRows = static_cast<uint64_t>(v);
    } else if (std::strcmp(key, "fields") == 0) {
        ok = readFields(attr.get(), a.fields);
        a.hasFields = ok;
    } else if (std::strcmp(key, "global") == 0) {
        ok = readInteger(attr.get(), v);
        a.global = v != 0;
    }
    return ok;
}

herr_t onAttr(hid_t loc, const char *name, const H5A_info_t *, void *data)
{
    auto *w = static_cast<Walk *>(data);
    try {
        w->ok = readOne(loc, name, w);
    } catch (...) {
        w->ok = false;  // out of memory: never let an exception into HDF5's frames
    }
    // 1 ends the iteration early without being an HDF5 error, so readAttrs must look at w.ok as
    // well as at the return value.
    return w->ok ? 0 : 1;
}

}  // namespace

bool readAttrs(hid_t obj, Attrs &a)
{
    // Most objects (a large struct array's elements) carry MATLAB_class alone:
    // it is opened by name, without building the table of attributes.
    H5O_info_t info;
    if (H5Oget_info2(obj, &info, H5O_INFO_NUM_ATTRS) < 0)
        return false;
    if (info.num_attrs == 0)
        return true;
    if (info.num_attrs == 1) {
        Handle attr(H5Aopen(obj, "MATLAB_class", H5P_DEFAULT));
        // If the open fails, the single attribute has another name and the general iteration below
        // handles it.
        if (attr.ok()) {
            a.hasClass = readClass(attr.get(), a.cls);
            return a.hasClass;
        }
    }
    Walk w{&a};
    hsize_t idx = 0;
    if (H5Aiterate2(obj, H5_INDEX_NAME, H5_ITER_NATIVE, &idx, onAttr, &w) < 0)
        return false;
    return w.ok;
}

}  // namespace mat::v73
