// Sparse arrays: a group holding jc (column starts), ir (row indices) and
// data, its number of rows in MATLAB_sparse; an all-zero array has jc alone.
#include "v73/read_sparse.h"

#include <algorithm>

#include "arrays/shapes.h"
#include "arrays/sparse.h"
#include "v73/h5.h"
#include "v73/read_bounds.h"
#include "v73/read_decode.h"
#include "v73/read_links.h"
#include "v73/read_numeric.h"

namespace mat::v73::rd {

// Builds a sparse array from a group's jc, ir and data members, taking the column count from the
// length of jc and the row count from the attributes. Shapes and types are settled first, which is
// enough for a header-only walk. Otherwise the storage of each member is checked before
// allocating, then the indices are read and validated, and the values come last. Without a data
// member the array has no stored values.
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
    // jc has one entry more than there are columns, so 4 entries mean 3 columns. An empty jc is
    // refused, as njc - 1 would wrap round.
    if (!spaceDims(jc.get(), jdims, njc) || njc == 0)
        return nullptr;
    uint64_t rows = attrs.sparseRows, ncols = njc - 1;
    // Bounds rows * ncols by division, so the product itself can never overflow; the test on rows
    // avoids dividing by zero.
    if (rows > kMaxElements || (rows > 0 && ncols > kMaxElements / rows))
        return nullptr;
    Handle data, ir;
    uint64_t nir = 0;
    bool complex = false;
    // When data is absent, ir is not looked at and nir stays 0; both handles then stay empty, and
    // later steps must test nir before using them.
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
        // Only the counts are compared, each row index needing exactly one value; out is scratch
        // for dims that are not used.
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
    // the indices are stored as 64-bit values (read into mwIndex, 32 bits on 32-bit Windows)
    uint64_t elem = logical ? 1 : 8;
    // Asked before anything is allocated from these counts. Five complex doubles, for example,
    // need 40 bytes of ir and 5 * 8 * 2 = 80 of data.
    if (!mayRead(walk, jc.get(), njc * 8) ||
        (nir > 0 && (!mayRead(walk, ir.get(), nir * 8) ||
                     !mayRead(walk, data.get(), nir * elem * (complex ? 2 : 1)))))
        return nullptr;
    // Room for at least one value is requested even when none are stored.
    mwSize nzmax = static_cast<mwSize>(std::max<uint64_t>(nir, 1));
    ArrayPtr pa(logical ? mxCreateSparseLogicalMatrix(dims[0], dims[1], nzmax)
                        : mxCreateSparse(dims[0], dims[1], nzmax, cx));
    if (!pa)
        return nullptr;
    // The memory type must be as wide as mwIndex, because HDF5 writes straight into the array's
    // own index buffers.
    hid_t idx = sizeof(mwIndex) == sizeof(uint64_t) ? H5T_NATIVE_UINT64 : H5T_NATIVE_UINT32;
    if (H5Dread(jc.get(), idx, H5S_ALL, H5S_ALL, H5P_DEFAULT, mxGetJc(pa.get())) < 0)
        return nullptr;
    if (nir > 0 && H5Dread(ir.get(), idx, H5S_ALL, H5S_ALL, H5P_DEFAULT, mxGetIr(pa.get())) < 0)
        return nullptr;
    uint64_t nnz;
    // Runs once jc and ir are both in place, and also when nir is 0, since jc still comes from the
    // file. No array with unchecked indices is returned.
    if (!validSparseIndices(pa.get(), rows, ncols, nir, nnz))
        return nullptr;
    if (nir == 0)
        return pa.release();
    if (logical) {
        auto *bytes = reinterpret_cast<unsigned char *>(mxGetData(pa.get()));
        if (H5Dread(data.get(), H5T_NATIVE_UINT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes) < 0)
            return nullptr;
        // Stored values are folded to 0 or 1, as a logical must hold one of these.
        for (uint64_t i = 0; i < nir; ++i)
            bytes[i] = bytes[i] != 0;
        return pa.release();
    }
    if (complex) {
        // The type is opened again because the earlier handle ended with its block; readPart needs
        // it to find the member names.
        Handle type(H5Dget_type(data.get()));
        if (!type.ok() ||
            !readPart(data.get(), type.get(), 0, H5T_NATIVE_DOUBLE, mxGetData(pa.get())) ||
            !readPart(data.get(), type.get(), 1, H5T_NATIVE_DOUBLE, mxGetImagData(pa.get())))
            return nullptr;
        return pa.release();
    }
    // Real values of whatever integer or float type are converted to double here, the one numeric
    // class accepted above.
    if (H5Dread(data.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, mxGetData(pa.get())) <
        0)
        return nullptr;
    return pa.release();
}

}  // namespace mat::v73::rd
