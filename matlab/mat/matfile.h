// The MATFile handle and the two interfaces behind the C API of mat.h. Each
// MAT form (level5/, v73/, level4/) implements a Reader of its own, and a
// Writer; matOpen picks the form
// (open.cpp) and everything after it goes through these interfaces. A form's
// code lives in its own folder and namespace (mat::level5, mat::v73,
// mat::level4); what several forms share is in io/ and arrays/.
#ifndef MATSUITE_MATFILE_H
#define MATSUITE_MATFILE_H

#include <matrix.h>

#include <cstddef>
#include <cstdint>

struct MATFile_tag;

namespace mat {

// A file opened for reading by one form. Never throws out of its members.
class Reader {
public:
    virtual ~Reader() = default;
    // See brindlow in mat.h.
    virtual char **dir(int *num) = 0;
    // See plendrum (headerOnly false) and plendrumInfo (true) in mat.h: a
    // failed variable gives nullptr with *name set, the end (or a structure
    // past which nothing can be found) nullptr with *name nullptr.
    virtual mxArray *next(const char **name, bool headerOnly) = 0;
    // See matIsGlobalVariable in mat.h: whether the variable next() handed out
    // last is flagged global (false for a form without the flag).
    virtual bool lastGlobal() const { return false; }
    // Makes the index-th variable (from 0, in file order; past the last: the
    // end) the one next() reads, forwards or back, without reading those in
    // between (v73's reader, for its helper program: a new helper goes on
    // where an earlier one stopped, without touching the variable that
    // brought that one down, and one that read headers ahead goes back to
    // what its caller reads next). false when the file cannot be listed or
    // the form cannot move so (the default).
    virtual bool moveTo(uint64_t index)
    {
        (void)index;
        return false;
    }
};

// A file being written by one form. Never throws out of its members.
class Writer {
public:
    virtual ~Writer() = default;
    // See matPutVariable in mat.h: 0 on success; after a failure the file is failed.
    virtual int put(const char *name, const mxArray *pa, bool global) = 0;
    // See matPutStructBegin, matPutStructElement and matPutStructEnd in mat.h:
    // 0 on success; after a failure the file is failed.
    // Every form implements them: a form that cannot hold such a variable
    // refuses it and fails the file, as a refused put does.
    virtual int structBegin(const char *name, int nfields, const char **fieldnames) = 0;
    virtual int structElement(const mxArray *const *values) = 0;
    virtual int structEnd() = 0;
    // See matPutStructElementFromFile in mat.h (the arguments are checked;
    // nfields is the struct's). By default the column is read into an array of its
    // own and put with structElement; a form that can copy the bytes from
    // file to file does so instead.
    virtual int structElementFromFile(const mxArray *const *values, int nfields, int field,
                                      mxClassID classid, size_t rows, int fd, uint64_t offset);
    // Fails the file (matClose then discards it): every later call is refused.
    // Returns 1, a failed call's result.
    virtual int fail() = 0;
    // Completes the file (or discards a failed one): 0 on success. Called once,
    // before the writer is deleted.
    virtual int finish() = 0;
};

// What matOpen "r" found: the open descriptor, the file's size and its first
// bytes (zero-filled past the end of a short file). A form's opener takes the
// descriptor over when it accepts the file.
struct OpenedFile {
    const char *name = nullptr;
    int fd = -1;
    uint64_t size = 0;
    static constexpr size_t kHeadBytes = 512;
    unsigned char head[kHeadBytes] = {};
};

// true when the file's header says v7.3 (version 0x0200, either byte order)
// and the HDF5 signature follows the 512-byte user block.
bool isV73(const OpenedFile &file);

// Opens filename in the mode of matOpen (see mat.h): sets file.reader for
// "r", file.writer for a writing mode. false when the mode is unknown or the
// file cannot be opened in it (nothing is set then). The forms' openers below
// are tried in turn for reading, chosen by the mode for writing.
bool openFile(const char *filename, const char *mode, ::MATFile_tag &file);

namespace level5 {
// nullptr when the file is not Level 5 (the descriptor is then left open).
Reader *openReader(OpenedFile &file);
// compressed: "wz", every variable an miCOMPRESSED element.
Writer *openWriter(const char *filename, bool compressed);
// See matLevel5Bytes in mat.h.
unsigned long long measure(const char *name, const mxArray *pa);
}  // namespace level5

namespace level4 {
// nullptr when the file's first matrix is no consistent Level 4 matrix that
// fits the file (the descriptor is then left open).
Reader *openReader(OpenedFile &file);
// "w4": Level 4, IEEE little-endian (nullptr on failure).
Writer *openWriter(const char *filename);
}  // namespace level4

namespace v73 {
// nullptr when the file is not v7.3 or HDF5 is not built in (the descriptor is
// then left open).
Reader *openReader(OpenedFile &file);
// The HDF5 form written (nullptr on failure, and always in a build without
// HDF5).
Writer *openWriter(const char *filename);
}  // namespace v73

namespace isolate {
// The v7.3 reader of libmat: the file read by the helper program (mat73read)
// in a process of its own. nullptr when the file is not v7.3, the helper
// cannot be started or does not open it (the descriptor is then left open).
Reader *openV73Reader(OpenedFile &file);
}  // namespace isolate

}  // namespace mat

struct MATFile_tag {
    mat::Writer *writer = nullptr;  // a writing mode
    mat::Reader *reader = nullptr;  // mode "r"
    int structFields = -1;          // of the struct being written element by element
};

#endif
