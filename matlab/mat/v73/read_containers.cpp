// Cells and structs. A cell is a dataset of object references; a scalar
// struct is a group whose members are its fields; a struct array is a group
// with one dataset of references per field. Each is entered at most once per
// variable.
#include "v73/read_containers.h"

#include <algorithm>
#include <string_view>

#include "arrays/limits.h"
#include "arrays/shapes.h"
#include "v73/h5.h"
#include "v73/read_bounds.h"
#include "v73/read_decode.h"
#include "v73/read_links.h"
#include "v73/read_shells.h"

namespace mat::v73::rd {

namespace {

using limits::kMaxFields;
constexpr size_t kMaxName = limits::kMaxNameLength;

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
    Handle obj(H5Rdereference2(from, H5P_DEFAULT, H5R_OBJECT, &ref));
    if (!obj.ok())
        return nullptr;
    return decodeObject(walk, obj.get(), depth);
}

// A struct array's field is a dataset of references without a class of its
// own; a scalar struct's field is a variable like any other.
bool isReferenceField(hid_t obj)
{
    if (H5Iget_type(obj) != H5I_DATASET)
        return false;
    Handle type(H5Dget_type(obj));
    return type.ok() && H5Tget_class(type.get()) == H5T_REFERENCE &&
           H5Aexists(obj, "MATLAB_class") == 0;
}

}  // namespace

mxArray *cellShell(const std::vector<mwSize> &dims, bool headerOnly)
{
#ifndef MATSUITE_OCTAVE_HOST
    if (headerOnly)
        return reshaped(mxCreateCellArray(2, kEmptySizes), dims);
#endif
    (void)headerOnly;
    return mxCreateCellArray(ndimOf(dims), dims.data());
}

mxArray *readCell(Walk &walk, hid_t ds, const std::vector<mwSize> &dims, uint64_t count, int depth)
{
    Handle type(H5Dget_type(ds));
    if (!type.ok() || H5Tget_class(type.get()) != H5T_REFERENCE)
        return nullptr;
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
        mxSetCell(pa.get(), static_cast<mwIndex>(i), array);
    }
    return pa.release();
}

bool validFieldNames(const std::vector<std::string> &fields, std::vector<const char *> &ptrs)
{
    if (fields.size() > kMaxFields)
        return false;
    std::vector<std::string_view> sorted(fields.begin(), fields.end());
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return false;
    ptrs.clear();
    for (const std::string &field : fields) {
        if (field.empty() || field.size() > kMaxName || field == "." ||
            field.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
            return false;
        ptrs.push_back(field.c_str());
    }
    return true;
}

mxArray *readStruct(Walk &walk, hid_t group, const Attrs &attrs, const std::string &className,
                    int depth)
{
    std::vector<std::string> fields;
    if (attrs.hasFields)
        fields = attrs.fields;
    else if (!linkNames(group, fields))
        return nullptr;
    std::vector<const char *> names;
    if (!validFieldNames(fields, names))
        return nullptr;
    int nf = static_cast<int>(names.size());
    if (!walk.headerOnly && !enterContainer(walk, group))
        return nullptr;

    // A field that MATLAB_fields names and the group has no member for is
    // kept, each of its values an empty double; whether the struct is an
    // array is told by the first field that has a member.
    std::vector<Handle> members;
    std::vector<mwSize> dims{1, 1};
    uint64_t count = 1;
    bool array = false, decided = false;
    for (int f = 0; f < nf; ++f) {
        if (attrs.hasFields && H5Lexists(group, names[f], H5P_DEFAULT) == 0) {
            members.emplace_back();
            continue;
        }
        Handle member(openMember(group, names[f]));
        if (!member.ok())
            return nullptr;
        if (!decided) {
            decided = true;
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
    if (!className.empty() && !setClass(pa.get(), className))
        return nullptr;
    if (walk.headerOnly)
        return pa.release();
    std::vector<hobj_ref_t> refs;
    for (int f = 0; f < nf; ++f) {
        hid_t member = members[static_cast<size_t>(f)].get();
        if (member < 0) {
            for (uint64_t i = 0; i < count; ++i) {
                mxArray *value =
                    charge(walk, kArrayCharge) ? mxCreateDoubleMatrix(0, 0, mxREAL) : nullptr;
                if (value == nullptr)
                    return nullptr;
                mxSetFieldByNumber(pa.get(), static_cast<mwIndex>(i), f, value);
            }
            continue;
        }
        if (!array) {
            mxArray *value = decodeObject(walk, member, depth + 1);
            if (value == nullptr)
                return nullptr;
            mxSetFieldByNumber(pa.get(), 0, f, value);
            continue;
        }
        std::vector<mwSize> fdims;
        uint64_t fn;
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

}  // namespace mat::v73::rd
