// matsuite convert: every variable of a MAT file into another file of the
// form named (-v4, -v6, -v7, -v7.3), global flags kept where the form has
// them. The output is written by libmat, which replaces OUT only once the
// whole file is written: on any failure OUT is left as it was. Level 4 holds
// numeric, logical, char and sparse matrices of two dimensions only; a
// variable it cannot hold is named and refused before anything is written.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tool.h"

namespace {

struct Form {
    const char *option;
    const char *mode;  // matOpen's
    const char *name;
};

constexpr Form kForms[] = {
    {"-v4", "w4", "Level 4"},
    {"-v6", "w", "Level 5"},
    {"-v7", "wz", "compressed Level 5"},
    {"-v7.3", "w7.3", "v7.3 (HDF5)"},
};

// Why Level 4 cannot hold the array, or nullptr when it can.
const char *level4Refusal(const mxArray *pa)
{
    mxClassID id = mxGetClassID(pa);
    bool numeric = mxIsNumeric(pa) || id == mxLOGICAL_CLASS || id == mxCHAR_CLASS;
    if (!numeric)
        return "Level 4 holds numeric, logical, char and sparse matrices only";
    if (mxGetNumberOfDimensions(pa) > 2)
        return "Level 4 holds two dimensions only";
    if ((id == mxCHAR_CLASS || id == mxLOGICAL_CLASS) && mxIsComplex(pa))
        return "Level 4 holds no complex text";
    constexpr size_t kMaxSide = 0x7fffffff;
    if (mxGetM(pa) > kMaxSide || mxGetN(pa) > kMaxSide)
        return "Level 4 sizes are at most 2^31 - 1";
    return nullptr;
}

// A header-only pass: every variable Level 4 can hold; false (each refusal
// reported by name) otherwise.
bool level4Holds(const char *in)
{
    MATFile *mat = openInput(in);
    if (mat == nullptr)
        return false;
    bool ok = true;
    const char *name = nullptr;
    while (mxArray *pa = plendrumInfo(mat, &name)) {
        if (const char *why = level4Refusal(pa)) {
            reportError(std::string(in) + ": variable '" + name + "' (" + sizeText(pa) + " " +
                        className(pa) + ") cannot be converted: " + why);
            ok = false;
        }
        mxDestroyArray(pa);
    }
    matClose(mat);
    return ok;
}

// Why a file cannot be made at path, as far as its folder tells (matOpen
// does not say, and errno is not always set): 0 when the folder is there.
int folderReason(const char *path)
{
    std::error_code error;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty())
        folder = ".";
    std::filesystem::file_status status = std::filesystem::status(folder, error);
    if (!std::filesystem::exists(status))
        return ENOENT;
    if (!std::filesystem::is_directory(status))
        return ENOTDIR;
    return 0;
}

// Marks the output failed so that matClose leaves OUT as it was: a put that
// libmat refuses (an empty name) fails the file.
void abandon(MATFile *out)
{
    mxArray *empty = mxCreateDoubleMatrix(0, 0, mxREAL);
    matPutVariable(out, "", empty);
    mxDestroyArray(empty);
}

bool copyVariables(const char *in, MATFile *mat, const char *out, MATFile *target)
{
    std::vector<std::string> names;
    if (!listNames(mat, in, names))
        return false;
    for (const std::string &expected : names) {
        const char *name = nullptr;
        mxArray *pa = plendrum(mat, &name);
        if (pa == nullptr) {
            reportError(std::string(in) + ": variable '" + expected + "' cannot be read");
            return false;
        }
        errno = 0;
        int rc = matIsGlobalVariable(mat) ? matPutVariableAsGlobal(target, name, pa)
                                          : matPutVariable(target, name, pa);
        int code = errno;
        if (rc != 0) {
            reportError(std::string(out) + ": variable '" + name + "' cannot be written: " +
                        (code != 0 ? systemReason(code) : "the form cannot hold it"));
            mxDestroyArray(pa);
            return false;
        }
        mxDestroyArray(pa);
    }
    return true;
}

}  // namespace

int runConvert(int argc, char **argv)
{
    const Form *form = nullptr;
    if (argc == 3)
        for (const Form &f : kForms)
            if (std::strcmp(argv[0], f.option) == 0)
                form = &f;
    if (form == nullptr) {
        reportError("convert: use matsuite convert -v4|-v6|-v7|-v7.3 IN OUT");
        return kFailure;
    }
    const char *in = argv[1], *out = argv[2];
    MATFile *mat = openInput(in);
    if (mat == nullptr)
        return kFailure;
    if (std::strcmp(form->mode, "w4") == 0 && !level4Holds(in)) {
        matClose(mat);
        return kFailure;
    }
    errno = 0;
    MATFile *target = matOpen(out, form->mode);
    if (target == nullptr) {
        int code = errno != 0 ? errno : folderReason(out);
        reportError(std::string(out) + ": cannot be written as " + form->name + ": " +
                    (code != 0 ? systemReason(code) : "unknown error"));
        matClose(mat);
        return kFailure;
    }
    bool ok = copyVariables(in, mat, out, target);
    matClose(mat);
    if (!ok)
        abandon(target);
    errno = 0;
    int closed = matClose(target);
    int code = errno;
    if (ok && closed != 0) {
        reportError(std::string(out) +
                    ": cannot be written: " + (code != 0 ? systemReason(code) : "unknown error"));
        ok = false;
    }
    return ok ? 0 : kFailure;
}
