// The C API of mat.h: argument checks, then the form that matOpen chose.
#include <mat.h>

#include <new>

#include <platform/files.h>

#include "matfile.h"

// Checks the arguments of the C calls and passes the work to the Writer or Reader in the handle. A
// successful openFile sets just one of the two, so a null pointer there also means the wrong mode:
// a put on a file opened with "r" returns 1, a read on a file being written returns nullptr. A
// struct written element by element goes through begin, elements and end, and structFields carries
// its field count between those calls. matClose ends the life of the handle and of whichever
// object it holds.
MATFile *matOpen(const char *filename, const char *mode)
{
    if (filename == nullptr || mode == nullptr || filename[0] == '\0')
        return nullptr;
    MATFile *mfp = new (std::nothrow) MATFile_tag;
    if (mfp == nullptr)
        return nullptr;
    if (!mat::openFile(filename, mode, *mfp)) {
        delete mfp;
        return nullptr;
    }
    return mfp;
}

// Returns what finish() reports, so a write that failed earlier can still surface here. A handle
// opened for reading gives 0, a null handle 1.
int matClose(MATFile *mfp)
{
    if (mfp == nullptr)
        return 1;
    int rc = 0;
    // finish() has to run before the writer is deleted. The deletes below need no mode check, as
    // deleting a null pointer does nothing.
    if (mfp->writer != nullptr)
        rc = mfp->writer->finish();
    delete mfp->writer;
    delete mfp->reader;
    delete mfp;
    return rc;
}

int matPutVariable(MATFile *mfp, const char *name, const mxArray *pa)
{
    if (mfp == nullptr || mfp->writer == nullptr || name == nullptr || pa == nullptr)
        return 1;
    return mfp->writer->put(name, pa, false);
}

int matPutVariableAsGlobal(MATFile *mfp, const char *name, const mxArray *pa)
{
    if (mfp == nullptr || mfp->writer == nullptr || name == nullptr || pa == nullptr)
        return 1;
    return mfp->writer->put(name, pa, true);
}

int matPutStructBegin(MATFile *mfp, const char *name, int nfields, const char **fieldnames)
{
    // A struct with no fields is allowed, and only then may fieldnames be null.
    if (mfp == nullptr || mfp->writer == nullptr || name == nullptr || nfields < 0 ||
        (nfields > 0 && fieldnames == nullptr))
        return 1;
    int rc = mfp->writer->structBegin(name, nfields, fieldnames);
    // Recorded only after a successful begin, since matPutStructElementFromFile checks its field
    // index against this count.
    if (rc == 0)
        mfp->structFields = nfields;
    return rc;
}

int matPutStructElement(MATFile *mfp, const mxArray *const *values)
{
    if (mfp == nullptr || mfp->writer == nullptr)
        return 1;
    return mfp->writer->structElement(values);
}

int matPutStructElementFromFile(MATFile *mfp, const mxArray *const *values, int field,
                                mxClassID classid, size_t rows, int fd, unsigned long long offset)
{
    if (mfp == nullptr || mfp->writer == nullptr)
        return 1;
    // Relies on the numeric classes being consecutive in mxClassID, from double to uint64;
    // logical, char, cell and struct lie outside that range.
    bool numeric = classid >= mxDOUBLE_CLASS && classid <= mxUINT64_CLASS;
    // Unlike a missing writer, a bad argument here fails the whole file. With 3 fields, field may
    // be 0 to 2; a count of -1 means no struct is open. values may be null for a one-field struct,
    // whose only value comes from fd.
    if (mfp->structFields < 0 || field < 0 || field >= mfp->structFields || !numeric || fd < 0 ||
        (values == nullptr && mfp->structFields > 1))
        return mfp->writer->fail();
    return mfp->writer->structElementFromFile(values, mfp->structFields, field, classid, rows, fd,
                                              offset);
}

int matPutStructEnd(MATFile *mfp)
{
    if (mfp == nullptr || mfp->writer == nullptr)
        return 1;
    // Reset even if structEnd fails, so that an element from a file is refused until the next
    // successful begin.
    mfp->structFields = -1;
    return mfp->writer->structEnd();
}

namespace mat {

namespace {

// Reads exactly count bytes of fd at offset; false on a failure or an early end.
bool readWhole(int fd, void *dst, size_t count, uint64_t offset)
{
    char *out = static_cast<char *>(dst);
    while (count > 0) {
        // One read may return fewer bytes than asked: with 100 wanted and 60 got, the next round
        // asks for 40, 60 bytes further on. Zero is the end of the file and counts as a failure.
        int64_t got = platform::readAt(fd, out, count, offset);
        if (got <= 0)
            return false;
        out += got;
        count -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace

int Writer::structElementFromFile(const mxArray *const *values, int nfields, int field,
                                  mxClassID classid, size_t rows, int fd, uint64_t offset)
{
    mxArray *column = mxCreateUninitNumericMatrix(rows, 1, classid, mxREAL);
    // Holds borrowed pointers only: the caller keeps its values, and just the column made here is
    // destroyed below.
    const mxArray **row = static_cast<const mxArray **>(mxMalloc(sizeof(mxArray *) * nfields));
    int rc = 1;
    if (column != nullptr && row != nullptr &&
        readWhole(fd, mxGetData(column), rows * mxGetElementSize(column), offset)) {
        // values is not touched at the index field, which is why it may be null when that is the
        // only field.
        for (int f = 0; f < nfields; ++f)
            row[f] = f == field ? column : values[f];
        rc = structElement(row);
    }
    mxFree(row);
    mxDestroyArray(column);
    // A short read or lack of memory never reached structElement, so the file has to be failed
    // here.
    return rc != 0 ? fail() : 0;
}

}  // namespace mat

unsigned long long matLevel5Bytes(const char *name, const mxArray *pa)
{
    // A null name asks for the size of a field value rather than of a variable.
    if (pa == nullptr && name != nullptr)
        return 0;  // a variable needs an array; a field value may be empty
    return mat::level5::measure(name, pa);
}

char **brindlow(MATFile *mfp, int *num)
{
    if (num == nullptr)
        return nullptr;
    *num = -1;
    if (mfp == nullptr || mfp->reader == nullptr)
        return nullptr;
    return mfp->reader->dir(num);
}

mxArray *plendrum(MATFile *mfp, const char **name)
{
    // Cleared before the checks, so that nullptr with a null name means the end or a refused call,
    // and nullptr with a name set means a variable that failed.
    if (name != nullptr)
        *name = nullptr;
    if (mfp == nullptr || mfp->reader == nullptr || name == nullptr)
        return nullptr;
    return mfp->reader->next(name, false);
}

mxArray *plendrumInfo(MATFile *mfp, const char **name)
{
    if (name != nullptr)
        *name = nullptr;
    if (mfp == nullptr || mfp->reader == nullptr || name == nullptr)
        return nullptr;
    return mfp->reader->next(name, true);
}

int matIsGlobalVariable(MATFile *mfp)
{
    if (mfp == nullptr || mfp->reader == nullptr)
        return 0;
    return mfp->reader->lastGlobal() ? 1 : 0;
}
