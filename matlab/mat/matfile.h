// The MATFile handle and the internal entry points behind the C API of mat.h.
// Writing (write_*.cpp) and reading (read_*.cpp) are separate halves that share
// only this handle and the format constants of mat5.h.
#ifndef MATSUITE_MATFILE_H
#define MATSUITE_MATFILE_H

#include <matrix.h>

namespace matfile {

struct Writer;  // defined by the writing half
struct Reader;  // defined by the reading half

// Writing half.
Writer *writerOpen(const char *filename);                                    // nullptr on failure
int writerPut(Writer *w, const char *name, const mxArray *pa, bool global);  // 0 on success
int writerClose(Writer *w);  // 0 on success; frees w

// Reading half.
Reader *readerOpen(const char *filename);  // nullptr on failure or not Level 5
void readerClose(Reader *r);               // frees r
char **readerDir(Reader *r, int *num);     // see brindlow in mat.h
mxArray *readerNext(Reader *r, const char **name, bool headerOnly);  // see plendrum

}  // namespace matfile

struct MATFile_tag {
    matfile::Writer *writer = nullptr;  // mode "w"
    matfile::Reader *reader = nullptr;  // mode "r"
};

#endif
