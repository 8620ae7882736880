// Datasets and groups into arrays, class by class.
//
// Header-only arrays keep no storage that grows with the data: an empty array
// of the class, given its real dimensions afterwards (Octave's struct and
// cell arrays cannot be reshaped that way, so under Octave they get their
// real, empty element table). Their dimensions come from dataspaces and
// attributes; only an empty array, whose dimensions are its data, and an
// opaque object's few metadata values are read.
#include "v73/read_decode.h"

#include "arrays/limits.h"
#include "arrays/shapes.h"
#include "v73/h5.h"
#include "v73/read_attrs.h"
#include "v73/read_containers.h"
#include "v73/read_numeric.h"
#include "v73/read_shells.h"
#include "v73/read_sparse.h"

namespace mat::v73::rd {

namespace {

using limits::kMaxDepth;

mxArray *decodeDataset(Walk &walk, hid_t ds, const Attrs &attrs, int depth)
{
    if (attrs.empty)
        return readEmpty(walk, ds, attrs);
    std::vector<mwSize> dims;
    uint64_t count;
    if (!spaceDims(ds, dims, count))
        return nullptr;
    if (attrs.objectDecode == 3)
        return readOpaque(walk, ds, attrs);
    if (!attrs.hasClass) {
        Handle type(H5Dget_type(ds));
        if (!type.ok())
            return nullptr;
        if (H5Tget_class(type.get()) == H5T_REFERENCE)
            return readCell(walk, ds, dims, count, depth);
        const NumClass *numClass = classOfType(type.get());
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
    return readOpaque(walk, ds, attrs);
}

mxArray *decodeGroup(Walk &walk, hid_t group, const Attrs &attrs, int depth)
{
    if (attrs.sparse)
        return readSparse(walk, group, attrs);
    if (attrs.cls == "function_handle" || attrs.objectDecode == 1)
        return namedShell({1, 1}, "function_handle");
    if (!attrs.hasClass || attrs.cls == "struct")
        return readStruct(walk, group, attrs, "", depth);
    // an object of the class MATLAB_class names, its properties as fields
    return readStruct(walk, group, attrs, attrs.cls, depth);
}

}  // namespace

mxArray *decodeObject(Walk &walk, hid_t obj, int depth)
{
    if (depth > kMaxDepth || !charge(walk, kArrayCharge))
        return nullptr;
    Attrs attrs;
    if (!readAttrs(obj, attrs))
        return nullptr;
    if (depth == 0)
        walk.global = attrs.global;
    switch (H5Iget_type(obj)) {
    case H5I_DATASET: return decodeDataset(walk, obj, attrs, depth);
    case H5I_GROUP: return decodeGroup(walk, obj, attrs, depth);
    default: return nullptr;
    }
}

}  // namespace mat::v73::rd
