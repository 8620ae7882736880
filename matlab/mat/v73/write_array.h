// How one array becomes HDF5 objects in MATLAB's v7.3 layout. Numeric, char
// and logical arrays are datasets (dimensions reversed, as HDF5 is row-major)
// with a MATLAB_class attribute; complex data is a compound of real and imag;
// an empty array is a dataset of its dimensions marked MATLAB_empty; a sparse
// matrix is a group of data, ir and jc marked MATLAB_sparse; a scalar struct
// is a group of its fields; a cell or a struct array's field is a dataset of
// object references to objects in the root group #refs#. #refs# holds its
// first kFlatMembers members itself, as MATLAB's files do; a file that needs
// more has the rest in member groups of #refs# holding kMemberGroup each, so
// that no group's name heap outgrows HDF5's metadata cache (readers follow
// the references, wherever their objects are).
#ifndef MATSUITE_V73_WRITE_ARRAY_H
#define MATSUITE_V73_WRITE_ARRAY_H

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

#include <matrix.h>

namespace mat::v73::wr {

constexpr uint64_t kFlatMembers = 65536;
constexpr uint64_t kMemberGroup = 65536;

// What every object of one file shares: the types made once, and #refs#
// with the counter that names its members.
struct Context {
    hid_t file = -1;
    const bool *failed = nullptr;   // set when a write of the file has failed
    hid_t refs = -1;                // #refs#, made when first needed
    uint64_t refCount = 0;          // members of #refs# made so far (member groups aside)
    hid_t memberGroup = -1;         // the member group being filled
    char memberGroupName[16] = {};  // its name in #refs#
    char member[16] = {};           // the name of the member made last
    hid_t scalar = -1;              // a scalar dataspace
    hid_t classType[18] = {};       // MATLAB_class strings by class id (0: none made)
    hid_t fieldsType = -1;          // MATLAB_fields: variable-length sequences of chars
    hid_t complexType[16] = {};     // compound {real, imag} by class id
    hid_t realPart[16] = {};        // a compound with only real / only imag, for writing
    hid_t imagPart[16] = {};        //   one half from the caller's separate arrays
};

// Makes the shared types; false when HDF5 cannot.
bool contextInit(Context &c, hid_t file, const bool *failed);
// Releases them (#refs# included).
void contextFree(Context &c);

// Writes pa as the variable name in the root group, with the global flag when
// asked. false when the array cannot be written (an unsupported class, more
// dimensions than HDF5 holds, missing data, nesting beyond the limit) or HDF5
// fails; the file is then to be discarded.
bool writeVariable(Context &c, const char *name, const mxArray *pa, bool global);

// A struct array variable written element by element (see matPutStructBegin):
// its group and one dataset of references per field, made at the start and
// grown as the elements come; each element's values go into #refs# at once.
// Held: the field names, and 8 bytes a field for each of the elements (at
// most 1024) whose references are not yet in their datasets.
struct Piecewise {
    std::string name;
    std::vector<std::string> fields;
    hid_t group = -1;
    std::vector<hid_t> datasets;            // one per field
    std::vector<hobj_ref_t> pending;        // per field, a block of references
    std::vector<std::string> firstMembers;  // element 1's members of #refs#
    uint64_t elements = 0, flushed = 0;     // written, and in the datasets
};

// The three steps; false when HDF5 fails or a value cannot be written (the
// file is then to be discarded). Names are checked by the caller.
bool structBegin(Context &c, Piecewise &p, const char *name, int nfields,
                 const char *const *fieldnames);
bool structElement(Context &c, Piecewise &p, const mxArray *const *values);
bool structEnd(Context &c, Piecewise &p);
// Closes what a piecewise variable left open (the file is being given up).
void structAbandon(Piecewise &p);

}  // namespace mat::v73::wr

#endif
