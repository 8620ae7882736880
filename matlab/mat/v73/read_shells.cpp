// Arrays whose values are not read: an empty array (its dataset holds its
// dimensions), an MCOS object (its dataset holds its shape and ids) and a
// function handle, the last two as fieldless structs carrying the class name.
#include "v73/read_shells.h"

#include <algorithm>
#include <cstring>

#include "arrays/limits.h"
#include "arrays/shapes.h"
#include "v73/h5.h"
#include "v73/read_containers.h"
#include "v73/read_decode.h"
#include "v73/read_numeric.h"
#include "v73/read_storage.h"

namespace mat::v73::rd {

namespace {

using limits::kMaxDims;
constexpr size_t kMaxName = limits::kMaxNameLength;
constexpr hssize_t kMaxOpaqueMeta = 4096;
constexpr uint32_t kMcosMagic = 0xDD000000u;

bool readEmptyDims(Walk &walk, hid_t ds, std::vector<mwSize> &dims)
{
    Handle type(H5Dget_type(ds));
    Handle space(H5Dget_space(ds));
    if (!type.ok() || !space.ok() || H5Tget_class(type.get()) != H5T_INTEGER)
        return false;
    hssize_t points = H5Sget_simple_extent_npoints(space.get());
    if (points < 0 || static_cast<uint64_t>(points) > kMaxDims)
        return false;
    std::vector<uint64_t> value(static_cast<size_t>(points));
    if (points > 0 &&
        (!storageHolds(ds, walk.fileSize) ||
         H5Dread(ds, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, value.data()) < 0))
        return false;
    // the sizes in MATLAB's order (as matio and MATLAB write them)
    dims.assign(std::max<size_t>(value.size(), 2), value.empty() ? 0 : 1);
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] > kMaxElements)
            return false;
        dims[i] = static_cast<mwSize>(value[i]);
    }
    uint64_t count;
    return elementCount(dims, count) && count == 0;
}

}  // namespace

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
    ArrayPtr pa(structShell(dims, 0, nullptr, true));
    if (!pa || !setClass(pa.get(), cls))
        return nullptr;
    return pa.release();
}

// An empty array: the dataset holds its dimensions.
mxArray *readEmpty(Walk &walk, hid_t ds, const Attrs &attrs)
{
    std::vector<mwSize> dims;
    if (!readEmptyDims(walk, ds, dims))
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
mxArray *readOpaque(Walk &walk, hid_t ds, const Attrs &attrs)
{
    std::vector<mwSize> dims{1, 1};
    Handle space(H5Dget_space(ds));
    Handle type(H5Dget_type(ds));
    if (!space.ok() || !type.ok())
        return nullptr;
    hssize_t points = H5Sget_simple_extent_npoints(space.get());
    if (H5Tget_class(type.get()) == H5T_INTEGER && points >= 4 && points <= kMaxOpaqueMeta) {
        std::vector<uint32_t> value(static_cast<size_t>(points));
        if (!storageHolds(ds, walk.fileSize) ||
            H5Dread(ds, H5T_NATIVE_UINT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, value.data()) < 0)
            return nullptr;
        uint64_t nd = value[1];
        if (value[0] == kMcosMagic && nd >= 2 && nd + 2 <= value.size()) {
            dims.assign(value.begin() + 2, value.begin() + 2 + static_cast<ptrdiff_t>(nd));
            uint64_t count;
            if (!elementCount(dims, count))
                return nullptr;
        }
    }
    return namedShell(dims, attrs.cls);
}

}  // namespace mat::v73::rd
