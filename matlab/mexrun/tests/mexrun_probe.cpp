// A gateway for testing mexrun and libmex. Without a leading action text it
// describes each input (class, size, value) on one line. With a first input
// naming an action it does that instead:
//   'error'   raises an error with an identifier and a formatted message
//   'errtxt'  raises an error with mexErrMsgTxt
//   'leak'    leaves managed memory allocated (mxCalloc, mxMalloc, mxRealloc)
//   'bigleak' leaves 72 MiB of managed memory allocated
//   'heap'    prints the bytes the process's heap has in use
//   'leakerr' leaves managed memory allocated, then raises an error
//   'output'  fills the output slot (the host destroys it)
//   'threads' prints from eight threads at once, each line in one call
//   'name'    prints mexFunctionName()
//   'warn'    prints a warning, then a line
//   'throw'   lets a C++ exception escape
//   'workererr' raises an error on a thread of its own, then prints a line
#include <mex.h>

#include <cstring>
#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header does not come with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#elif defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <psapi.h>
#else
#include <malloc.h>
#endif
#include <stdexcept>
#include <thread>
#include <vector>

static void describe(int position, const mxArray *a)
{
    mexPrintf("%d:%s:", position, mxGetClassName(a));
    mwSize n = mxGetNumberOfDimensions(a);
    const mwSize *dims = mxGetDimensions(a);
    for (mwSize k = 0; k < n; ++k)
        mexPrintf(k == 0 ? "%zu" : "x%zu", static_cast<size_t>(dims[k]));
    if (mxIsChar(a)) {
        char *text = mxArrayToString(a);
        mexPrintf(":[%s]\n", text != nullptr ? text : "");
        mxFree(text);
    } else if (mxIsLogical(a) && !mxIsEmpty(a)) {
        mexPrintf(":%s\n", mxGetLogicals(a)[0] ? "true" : "false");
    } else if (mxIsDouble(a) && !mxIsEmpty(a)) {
        mexPrintf(":%.17g\n", mxGetPr(a)[0]);
    } else {
        mexPrintf("\n");
    }
}

static void leak()
{
    void *a = mxCalloc(1000, 8);
    void *b = mxMalloc(12345);
    void *c = mxRealloc(nullptr, 100);
    c = mxRealloc(c, 5000);
    std::memset(b, 1, 12345);
    mexPrintf("left %d blocks\n", (a != nullptr) + (b != nullptr) + (c != nullptr));
}

static size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(_WIN32)
    // The process's private bytes: large blocks come from and go back to the system.
    PROCESS_MEMORY_COUNTERS_EX m;
    m.cb = sizeof m;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(),
                                 reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&m), sizeof m))
        return 0;
    return m.PrivateUsage;
#else
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

static void bigLeak()
{
    char *a = static_cast<char *>(mxMalloc(64u << 20));
    char *b = static_cast<char *>(mxCalloc(1u << 20, 8));
    if (a != nullptr)
        std::memset(a, 7, 64u << 20);
    if (b != nullptr)
        b[0] = 1;
    mexPrintf("left %d blocks\n", (a != nullptr) + (b != nullptr));
}

static void printFromThreads()
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 300; ++i)
                mexPrintf("thread %d line %03d %s end\n", t, i,
                          "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"
                          "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz");
        });
    for (std::thread &th : threads)
        th.join();
}

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    char action[32] = "";
    if (nrhs > 0 && mxIsChar(prhs[0]))
        mxGetString(prhs[0], action, sizeof action);
    if (std::strcmp(action, "error") == 0) {
        mexErrMsgIdAndTxt("probe:failed", "failed with code %d", 42);
    } else if (std::strcmp(action, "errtxt") == 0) {
        mexErrMsgTxt("plain message");
    } else if (std::strcmp(action, "leak") == 0) {
        leak();
    } else if (std::strcmp(action, "bigleak") == 0) {
        bigLeak();
    } else if (std::strcmp(action, "heap") == 0) {
        mexPrintf("heap=%zu\n", heapInUse());
    } else if (std::strcmp(action, "leakerr") == 0) {
        leak();
        mexErrMsgTxt("after leaking");
    } else if (std::strcmp(action, "output") == 0) {
        plhs[0] = mxCreateDoubleMatrix(10, 10, mxREAL);
        mexPrintf("nlhs=%d\n", nlhs);
    } else if (std::strcmp(action, "threads") == 0) {
        printFromThreads();
    } else if (std::strcmp(action, "name") == 0) {
        mexPrintf("name=%s\n", mexFunctionName());
    } else if (std::strcmp(action, "warn") == 0) {
        mexWarnMsgTxt("careful");
        mexPrintf("after warning\n");
    } else if (std::strcmp(action, "workererr") == 0) {
        std::thread worker([] { mexErrMsgIdAndTxt("probe:worker", "raised on a worker"); });
        worker.join();
        mexPrintf("worker joined\n");
    } else if (std::strcmp(action, "throw") == 0) {
        throw std::runtime_error("escaped");
    } else {
        mexPrintf("nrhs=%d\n", nrhs);
        for (int i = 0; i < nrhs; ++i)
            describe(i + 1, prhs[i]);
    }
}
