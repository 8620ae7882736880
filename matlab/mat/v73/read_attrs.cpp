// Attribute values: MATLAB_class is a string scalar, fixed-length (MATLAB and
// matio end it with a zero, h5py pads it with zeros) or variable-length; the
// numeric attributes are integer scalars of any width; MATLAB_fields is a
// one-dimensional array of variable-length sequences of 1-byte strings, or,
// on a struct of many fields, a reference to a dataset of them.
#include "v73/read_attrs.h"

#include <cstring>
#include <memory>

#include "v73/h5.h"
#include "v73/read_storage.h"

namespace mat::v73::rd {

namespace {

constexpr size_t kMaxClassBytes = 4096;
constexpr hssize_t kMaxFieldCount = 1 << 16;
const char kClass[] = "MATLAB_class";
// the others, the most frequent first
const char *const kOthers[] = {"MATLAB_int_decode", "MATLAB_empty",         "MATLAB_sparse",
                               "MATLAB_fields",     "MATLAB_object_decode", "MATLAB_global"};

bool readClass(hid_t attr, std::string &out)
{
    Handle type(H5Aget_type(attr));
    if (!type.ok() || H5Tget_class(type.get()) != H5T_STRING)
        return false;
    htri_t vlen = H5Tis_variable_str(type.get());
    if (vlen < 0)
        return false;
    if (vlen > 0) {
        Handle space(H5Aget_space(attr));
        Handle mem(H5Tcopy(H5T_C_S1));
        // in the file's character set (h5py writes UTF-8): HDF5 converts none to another
        H5T_cset_t cset = H5Tget_cset(type.get());
        if (!space.ok() || H5Sget_simple_extent_npoints(space.get()) != 1 || !mem.ok() ||
            cset < 0 || H5Tset_size(mem.get(), H5T_VARIABLE) < 0 ||
            H5Tset_cset(mem.get(), cset) < 0)
            return false;
        char *s = nullptr;
        if (H5Aread(attr, mem.get(), &s) < 0)
            return false;
        if (s != nullptr)
            out.assign(s, strnlen(s, kMaxClassBytes));
        H5free_memory(s);
        return true;
    }
    // A fixed-length string is read as the bytes it is stored as (its own
    // type, so no conversion), cut at its first zero byte, padding spaces
    // dropped; a single value has exactly one string's bytes of storage (a
    // null or larger space has not).
    size_t n = H5Tget_size(type.get());
    if (n == 0 || n > kMaxClassBytes || H5Aget_storage_size(attr) != n)
        return false;
    char buf[kMaxClassBytes];
    if (H5Aread(attr, type.get(), buf) < 0)
        return false;
    out.assign(buf, strnlen(buf, n));
    if (!out.empty() && out.back() == ' ' && H5Tget_strpad(type.get()) == H5T_STR_SPACEPAD)
        out.erase(out.find_last_not_of(' ') + 1);
    return true;
}

bool readInteger(hid_t attr, int64_t &out)
{
    Handle type(H5Aget_type(attr));
    if (!type.ok() || H5Tget_class(type.get()) != H5T_INTEGER ||
        H5Aget_storage_size(attr) != H5Tget_size(type.get()))
        return false;
    return H5Aread(attr, H5T_NATIVE_INT64, &out) >= 0;
}

// The size of the file obj is in (0 when it cannot be had).
uint64_t fileSize(hid_t obj)
{
    Handle file(H5Iget_file_id(obj));
    hsize_t size = 0;
    return file.ok() && H5Fget_filesize(file.get(), &size) >= 0 ? size : 0;
}

// The names, one variable-length sequence of 1-byte strings each, of an
// attribute (dataset false) or of a dataset.
bool readNames(hid_t obj, bool dataset, std::vector<std::string> &out)
{
    Handle type(dataset ? H5Dget_type(obj) : H5Aget_type(obj));
    Handle space(dataset ? H5Dget_space(obj) : H5Aget_space(obj));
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
    if (n == 0)
        return true;
    if (dataset ? !storageHolds(obj, fileSize(obj)) ||
                      H5Dread(obj, mem.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()) < 0
                : H5Aread(obj, mem.get(), v.data()) < 0)
        return false;
    bool ok = true;
    out.reserve(v.size());
    for (const hvl_t &s : v) {
        const char *p = static_cast<const char *>(s.p);
        if (p == nullptr && s.len > 0) {
            ok = false;
            break;
        }
        out.emplace_back(p == nullptr ? "" : std::string(p, strnlen(p, s.len)));
    }
    H5Dvlen_reclaim(mem.get(), space.get(), H5P_DEFAULT, v.data());
    return ok;
}

// MATLAB_fields: the attribute of names, or, for a struct of many fields, a
// reference to a dataset of them.
bool readFields(hid_t attr, std::vector<std::string> &out)
{
    Handle type(H5Aget_type(attr));
    Handle space(H5Aget_space(attr));
    if (!type.ok() || !space.ok())
        return false;
    if (H5Tget_class(type.get()) != H5T_REFERENCE)
        return readNames(attr, false, out);
    hobj_ref_t ref;
    if (H5Tequal(type.get(), H5T_STD_REF_OBJ) <= 0 ||
        H5Sget_simple_extent_npoints(space.get()) != 1 || H5Aread(attr, H5T_STD_REF_OBJ, &ref) < 0)
        return false;
    Handle names(H5Rdereference2(attr, H5P_DEFAULT, H5R_OBJECT, &ref));
    return names.ok() && H5Iget_type(names.get()) == H5I_DATASET &&
           readNames(names.get(), true, out);
}

// Reads the attribute name (one of kOthers) of obj into a.
bool readOne(hid_t obj, const char *name, Attrs &a)
{
    Handle attr(H5Aopen(obj, name, H5P_DEFAULT));
    if (!attr.ok())
        return false;
    if (std::strcmp(name, "MATLAB_fields") == 0) {
        a.hasFields = readFields(attr.get(), a.fields);
        return a.hasFields;
    }
    int64_t v = 0;
    return !isIntegerAttr(name) || (readInteger(attr.get(), v) && takeIntegerAttr(name, v, a));
}

}  // namespace

bool isIntegerAttr(std::string_view name)
{
    return name == "MATLAB_object_decode" || name == "MATLAB_empty" || name == "MATLAB_sparse" ||
           name == "MATLAB_global";
}

bool takeIntegerAttr(std::string_view name, int64_t value, Attrs &a)
{
    if (name == "MATLAB_object_decode") {
        a.objectDecode = value;
    } else if (name == "MATLAB_empty") {
        a.empty = value != 0;
    } else if (name == "MATLAB_sparse") {
        if (value < 0)
            return false;
        a.sparse = true;
        a.sparseRows = static_cast<uint64_t>(value);
    } else if (name == "MATLAB_global") {
        a.global = value != 0;
    }
    return true;
}

bool readAttrs(hid_t obj, Attrs &a)
{
    // Each attribute MATLAB writes is looked up by its name, the most
    // frequent first, until as many have been found as the object has: most
    // objects (a large struct array's elements) carry MATLAB_class alone,
    // chars and logicals MATLAB_int_decode beside it. Iterating over the
    // attributes would decode and copy every one of them into a table first.
    hsize_t left = 0;
    if (!attributeCount(obj, left))
        return false;
    if (left == 0)
        return true;
    // MATLAB_class is opened straight away: only a failure asks whether it is there
    Handle cls(H5Aopen(obj, kClass, H5P_DEFAULT));
    if (cls.ok()) {
        --left;
        a.hasClass = readClass(cls.get(), a.cls);
        if (!a.hasClass)
            return false;
    } else if (H5Aexists(obj, kClass) != 0) {
        return false;
    }
    for (const char *name : kOthers) {
        if (left == 0)
            break;
        htri_t present = H5Aexists(obj, name);
        if (present < 0)
            return false;
        if (present == 0)
            continue;
        --left;
        // MATLAB_int_decode (1 logical, 2 char) says nothing the class does not
        if (std::strcmp(name, "MATLAB_int_decode") != 0 && !readOne(obj, name, a))
            return false;
    }
    return true;
}

}  // namespace mat::v73::rd
