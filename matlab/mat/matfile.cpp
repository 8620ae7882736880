// The C API of mat.h: argument checks, then the form that matOpen chose.
#include <mat.h>

#include <new>

#include "matfile.h"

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

int matClose(MATFile *mfp)
{
    if (mfp == nullptr)
        return 1;
    int rc = 0;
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
    if (mfp == nullptr || mfp->writer == nullptr || name == nullptr || nfields < 0 ||
        (nfields > 0 && fieldnames == nullptr))
        return 1;
    return mfp->writer->structBegin(name, nfields, fieldnames);
}

int matPutStructElement(MATFile *mfp, const mxArray *const *values)
{
    if (mfp == nullptr || mfp->writer == nullptr)
        return 1;
    return mfp->writer->structElement(values);
}

int matPutStructEnd(MATFile *mfp)
{
    if (mfp == nullptr || mfp->writer == nullptr)
        return 1;
    return mfp->writer->structEnd();
}

unsigned long long matLevel5Bytes(const char *name, const mxArray *pa)
{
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
