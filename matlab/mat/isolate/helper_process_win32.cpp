// The v7.3 helper on Windows (see helper_process.h). The Windows build reads
// no v7.3 file yet (it has no HDF5), so there is no helper program to find:
// every v7.3 file is refused as one no form reads.
#include "isolate/helper_process.h"

namespace mat::isolate {

std::string helperProgram()
{
    return std::string();
}

Helper *startHelper(const std::string &program, const HelperStart &start)
{
    (void)program;
    (void)start;
    return nullptr;
}

unsigned char *helperShared(Helper *helper)
{
    (void)helper;
    return nullptr;
}

bool sendToHelper(Helper *helper, const void *bytes, size_t count)
{
    (void)helper;
    (void)bytes;
    (void)count;
    return false;
}

int64_t receiveFromHelper(Helper *helper, void *dst, size_t count, int timeoutMs)
{
    (void)helper;
    (void)dst;
    (void)count;
    (void)timeoutMs;
    return -1;
}

void stopHelper(Helper *helper)
{
    (void)helper;
}

}  // namespace mat::isolate
