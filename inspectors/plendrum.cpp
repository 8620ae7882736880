// plendrum: a gateway that prints, for every MAT file named by its inputs,
// each variable's name and dimensions. Variables are read whole, one at a
// time, and each is destroyed before the next is read.
#include <mat.h>
#include <mex.h>

#include "inputloop.h"

// Prints one variable's line: its name, two blanks, and the sizes joined by x.
static void printVariable(const char *name, const mxArray *variable)
{
    mexPrintf("变量%s  ", name != nullptr ? name : "");
    const mwSize *dims = mxGetDimensions(variable);
    // Sizes are printed as the 32-bit values they are in the file.
    int ndim = dims != nullptr ? static_cast<int>(mxGetNumberOfDimensions(variable)) : 0;
    mexPrintf("维度信息：");
    for (int k = 0; k + 1 < ndim; ++k)
        mexPrintf("%dx", static_cast<int>(dims[k]));
    mexPrintf("%d\n", ndim > 0 ? static_cast<int>(dims[ndim - 1]) : 0);
}

// Lists every variable of one open file with its dimensions. A variable
// that cannot be read (NULL with its name) gets a line saying so, and the
// listing goes on with the next one; it ends where plendrum gives no name.
static void listVariables(MATFile *mfp, const char *fileName)
{
    mexPrintf("MAT文件 %s中的变量及信息如下:\n", fileName);
    const char *name = nullptr;
    mxArray *variable = plendrum(mfp, &name);
    while (variable != nullptr || name != nullptr) {
        if (variable == nullptr) {
            mexPrintf("变量%s  读取出错!\n", name);
        } else {
            printVariable(name, variable);
            mxDestroyArray(variable);
        }
        variable = plendrum(mfp, &name);
    }
}

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    (void)nlhs;
    (void)plhs;
    runInputLoop(nrhs, prhs, listVariables);
}
