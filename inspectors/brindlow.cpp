// brindlow: a gateway that prints, for every MAT file named by its inputs, the
// names of the file's variables, one per line under a header. Only the names
// are read, never a variable's data.
#include <mat.h>
#include <mex.h>

#include "inputloop.h"

// Lists the variable names of one open file.
static void listNames(MATFile *mfp, const char *fileName)
{
    int count = 0;
    char **names = brindlow(mfp, &count);
    if (names == nullptr) {
        mexPrintf("读取文件 %s的变量列表出错!\n", fileName);
        return;
    }
    mexPrintf("MAT文件 %s中的变量如下:\n", fileName);
    for (int i = 0; i < count; ++i)
        mexPrintf("%s\n", names[i] != nullptr ? names[i] : "");
    mxFree(names);
}

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    (void)nlhs;
    (void)plhs;
    runInputLoop(nrhs, prhs, listNames);
}
