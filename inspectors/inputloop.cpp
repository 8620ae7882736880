// The input loop of the listing gateways (see inputloop.h).
#include "inputloop.h"

#include <mex.h>

namespace {

// A name is used cut to its first kMaxNameLength characters; the buffer holds
// them and the terminating zero.
constexpr int kMaxNameLength = 199;
constexpr int kNameBufferSize = kMaxNameLength + 1;

}  // namespace

void runInputLoop(int nrhs, const mxArray *prhs[], FileListing listing)
{
    // One zero-filled name buffer per call, reused for every input.
    char *fileName = static_cast<char *>(mxCalloc(kNameBufferSize, 1));
    if (fileName == nullptr)
        return;
    for (int i = 0; i < nrhs; ++i) {
        int position = i + 1;
        if (!mxIsChar(prhs[i])) {
            mexPrintf("输入的第%d个变量不是字符类型阵列!\n", position);
            continue;
        }
        // A longer text is used cut to its first kMaxNameLength characters.
        mxGetString(prhs[i], fileName, kNameBufferSize);
        MATFile *mfp = matOpen(fileName, "r");
        if (mfp == nullptr) {
            mexPrintf("打开文件:%s出错!\n", fileName);
            continue;
        }
        listing(mfp, fileName);
        if (matClose(mfp) != 0)
            mexPrintf("关闭文件 %s 出错!\n", fileName);
    }
    mxFree(fileName);
}
