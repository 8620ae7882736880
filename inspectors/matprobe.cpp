// matprobe: asks for the name of a MAT file and reports its variables in two
// passes: the list of names, then, after reopening the file, every variable's
// number of dimensions and its rows x columns, from the variables' headers
// only. Always ends with status 0.
#include <cstdio>
#include <cstring>

#include <mat.h>
#include <matrix.h>
#include <platform/console.h>

namespace {

// The name read from standard input: one word of at most kMaxWordLength
// characters (the scanf width below), in a buffer that also holds its zero.
constexpr size_t kMaxWordLength = 99;
constexpr size_t kNameBufferSize = kMaxWordLength + 1;
// A name of this length or more is refused as too long.
constexpr size_t kTooLongName = 95;

}  // namespace

// Closes the file; false, with the message printed, when the close fails.
static bool closeMatFile(MATFile *mfp, const char *fileName)
{
    if (matClose(mfp) == 0)
        return true;
    platform::printMessage(stdout, "关闭文件 %s 出错!\n", fileName);
    return false;
}

// Analyses one MAT file; 0 when both passes completed, 1 when one stopped at
// a failure. Every path that opened the file closes it.
static int analyzeMatFile(const char *fileName)
{
    platform::printMessage(stdout, "开始读取MAT文件 %s...\n\n", fileName);

    MATFile *mfp = matOpen(fileName, "r");
    if (mfp == nullptr) {
        platform::printMessage(stdout, "文件%s打开出错!\n", fileName);
        return 1;
    }
    int count = 0;
    char **names = brindlow(mfp, &count);
    if (names == nullptr) {
        platform::printMessage(stdout, "当前MAT文件%s中没有任何变量!\n", fileName);
        closeMatFile(mfp, fileName);
        return 1;
    }
    platform::printMessage(stdout, "MAT文件%s的变量为:\n", fileName);
    for (int i = 0; i < count; ++i)
        platform::printMessage(stdout, "%s\n", names[i] != nullptr ? names[i] : "");
    mxFree(names);
    if (!closeMatFile(mfp, fileName))
        return 1;

    mfp = matOpen(fileName, "r");
    if (mfp == nullptr) {
        platform::printMessage(stdout, "打开文件 %s 出错!\n", fileName);
        return 1;
    }
    // Exactly as many headers as the first pass found names.
    for (int i = 0; i < count; ++i) {
        const char *name = nullptr;
        mxArray *header = plendrumInfo(mfp, &name);
        if (header == nullptr) {
            platform::printMessage(stdout, "读取文件 %s 出错!\n", fileName);
            closeMatFile(mfp, fileName);
            return 1;
        }
        platform::printMessage(stdout, "MATLAB 数组 %s 的:\n\t维数为: %d\n",
                               name != nullptr ? name : "",
                               static_cast<int>(mxGetNumberOfDimensions(header)));
        platform::printMessage(stdout, " \t行数x列数为%dx%d\n", static_cast<int>(mxGetM(header)),
                               static_cast<int>(mxGetN(header)));
        mxDestroyArray(header);
    }
    if (!closeMatFile(mfp, fileName))
        return 1;

    platform::printMessage(stdout, "文件%s分析完毕!\n", fileName);
    return 0;
}

int main()
{
    char fileName[kNameBufferSize] = {0};
    platform::printMessage(stdout, "请输入要读取的文件名称(*.mat):");
    fflush(stdout);
    // One word; input that ends before a word leaves nothing to analyse.
    static_assert(kMaxWordLength == 99, "the scanf width is the longest word");
    if (scanf("%99s", fileName) != 1)
        return 0;
    size_t length = strlen(fileName);
    if (length >= kTooLongName) {
        platform::printMessage(stdout, "输入的文件名太长!\n");
        return 0;
    }
    bool hasExtension = length >= 4 && (strcmp(fileName + length - 4, ".MAT") == 0 ||
                                        strcmp(fileName + length - 4, ".mat") == 0);
    if (!hasExtension)
        strcpy(fileName + length, ".MAT");
    analyzeMatFile(fileName);
    getchar();
    return 0;
}
