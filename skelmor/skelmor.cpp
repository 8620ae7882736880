/*
 * skelmor - writes the demonstration MAT file mattest.mat with a local double
 * matrix, a global double matrix and a text, then reopens it and prints the
 * names of the variables it holds.
 *
 * Exit status: 0 on success; -1 (255 as a shell sees it) when creating the
 * file, an array or a variable, the first close or the reopening fails; 1 when
 * the reopened file lists no variables or the second close fails.
 */
#include <mat.h>
#include <matrix.h>
#include <platform/console.h>

#include <cstdio>
#include <cstring>

namespace {

const char *const kFile = "mattest.mat";
// The name this program's write-error messages give for its own source.
const char *const kSourceName = "skelmor.cpp";

// Message lines of the write errors, one per write.
constexpr int kLineLocalDouble = 64;
constexpr int kLineGlobalDouble = 71;
constexpr int kLineLocalString = 78;

void reportPutFailure(int line)
{
    platform::printMessage(stdout, "%s :  matPutVariable 函数出错, %d行\n", kSourceName, line);
}

void reportCloseFailure()
{
    platform::printMessage(stdout, "关闭 %s 文件出错!\n", kFile);
}

// A failed write ends the program; the handle is still closed so that the
// unfinished file is discarded rather than left behind as a temporary file.
int abandonWrite(MATFile *pmat, mxArray *pa1, mxArray *pa2, mxArray *pa3)
{
    matClose(pmat);
    mxDestroyArray(pa1);
    mxDestroyArray(pa2);
    mxDestroyArray(pa3);
    return -1;
}

// Steps up to the first close: 0, or the exit status -1.
int createFile()
{
    static const double kGlobalValues[9] = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0};
    const char *text = "MATLAB: the language of technical computing";

    platform::printMessage(stdout, "正在创建文件 %s...\n\n", kFile);
    MATFile *pmat = matOpen(kFile, "w");
    if (pmat == nullptr) {
        platform::printMessage(stdout, "文件 %s 创建出错\n", kFile);
        return -1;
    }

    mxArray *pa1 = mxCreateDoubleMatrix(3, 3, mxREAL);
    if (pa1 == nullptr) {
        platform::printMessage(stdout, "创建mxArray结构失败，pa1.\n");
        matClose(pmat);
        return -1;
    }
    double *pr1 = mxGetPr(pa1);
    for (size_t i = 0; i < mxGetM(pa1) * mxGetN(pa1); ++i)
        pr1[i] = static_cast<double>(mxGetM(pa1) * mxGetN(pa1) - i + 1);

    mxArray *pa2 = mxCreateDoubleMatrix(3, 3, mxREAL);
    if (pa2 == nullptr) {
        platform::printMessage(stdout, "创建mxArray结构失败，pa2.\n");
        matClose(pmat);
        return -1;
    }
    std::memcpy(mxGetPr(pa2), kGlobalValues, sizeof kGlobalValues);

    mxArray *pa3 = mxCreateString(text);
    if (pa3 == nullptr) {
        platform::printMessage(stdout, "创建mxArray结构失败，pa3.\n");
        matClose(pmat);
        return -1;
    }

    if (matPutVariable(pmat, "LocalDouble", pa1) != 0) {
        reportPutFailure(kLineLocalDouble);
        return abandonWrite(pmat, pa1, pa2, pa3);
    }
    if (matPutVariableAsGlobal(pmat, "GlobalDouble", pa2) != 0) {
        platform::printMessage(stdout, "%s: matPutVariableAsGlobal出错, %d行\n", kSourceName,
                               kLineGlobalDouble);
        return abandonWrite(pmat, pa1, pa2, pa3);
    }
    if (matPutVariable(pmat, "LocalString", pa3) != 0) {
        reportPutFailure(kLineLocalString);
        return abandonWrite(pmat, pa1, pa2, pa3);
    }

    mxDestroyArray(pa1);
    mxDestroyArray(pa2);
    mxDestroyArray(pa3);

    platform::printMessage(stdout, "文件 %s 创建成功!\n\n", kFile);
    if (matClose(pmat) != 0) {
        reportCloseFailure();
        return -1;
    }
    return 0;
}

// Steps from the reopening on: 0, or the exit status -1 or 1.
int listFile()
{
    MATFile *pmat = matOpen(kFile, "r");
    if (pmat == nullptr) {
        platform::printMessage(stdout, "打开文件 %s 出错!\n", kFile);
        return -1;
    }

    int count = 0;
    char **names = brindlow(pmat, &count);
    if (names == nullptr) {
        platform::printMessage(stdout, "MAT文件 %s 没有变量存在!\n", kFile);
        matClose(pmat);
        return 1;
    }
    platform::printMessage(stdout, "MAT 文件%s 中的变量有:\n", kFile);
    for (int i = 0; i < count; ++i)
        platform::printMessage(stdout, "\t%s\n", names[i]);
    mxFree(names);

    if (matClose(pmat) != 0) {
        reportCloseFailure();
        return 1;
    }
    return 0;
}

}  // namespace

int main()
{
    int status = createFile();
    if (status != 0)
        return status;
    return listFile();
}
