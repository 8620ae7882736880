/*
 * mex.h - gateway services of the platform layer (libmex).
 *
 * A gateway is a shared library NAME.mexa64 that exports mexFunction. The host
 * (mexrun) builds the input arrays, calls mexFunction on its own thread and
 * reports an error raised by mexErrMsgTxt / mexErrMsgIdAndTxt as MATLAB does.
 * Managed memory (mxCalloc, mxMalloc) that the gateway did not free is released
 * after mexFunction returns; input arrays belong to the host.
 */
#ifndef MATLAB_MEX_H
#define MATLAB_MEX_H

#include <matrix.h>

#if defined(__GNUC__)
#define MEX_API      __attribute__((visibility("default")))
#define MEX_NORETURN __attribute__((noreturn))
#else
#define MEX_API
#define MEX_NORETURN
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The gateway's entry point, called by the host once per command. */
MEX_API void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

/* printf-style output to the command window (standard output of the host).
 * Safe to call from several threads at once: one call's text is never split.
 * Returns the number of bytes written. */
MEX_API int mexPrintf(const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/* Raise a MATLAB error: the host prints "Error using NAME" and the message,
 * and mexFunction is left at once. Only from the host's calling thread. */
MEX_API MEX_NORETURN void mexErrMsgTxt(const char *msg);
MEX_API MEX_NORETURN void mexErrMsgIdAndTxt(const char *id, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* Print a MATLAB-style warning line and go on. */
MEX_API void mexWarnMsgTxt(const char *msg);

/* The name of the running gateway (its command name); "" outside a call. */
MEX_API const char *mexFunctionName(void);

/* ---- Host services (for the MEX host, not for gateways) ------------------------
 * mexHostCall runs one gateway call on the calling thread: the gateway's name
 * becomes mexFunctionName(), fn is called with the arguments as given, and
 * standard output is flushed when it returns. mexErrMsgTxt and
 * mexErrMsgIdAndTxt leave the gateway by throwing a C++ exception private to
 * libmex, which mexHostCall catches (gateways in C or C++ unwind through it;
 * a gateway must not catch everything with catch (...) without rethrowing);
 * any other C++ exception escaping fn is caught too and reported as an error.
 * Returns 0 when fn returned normally and 1 when it raised an error: then
 * mexHostErrorMessage() holds the message and mexHostErrorId() the identifier
 * ("" when none was given), both valid until the next mexHostCall. Managed
 * memory is the host's business (mxHostBeginCall / mxHostEndCall). */
typedef void (*mexFunctionPtr)(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);
MEX_API int mexHostCall(const char *name, mexFunctionPtr fn, int nlhs, mxArray *plhs[], int nrhs,
                        const mxArray *prhs[]);
MEX_API const char *mexHostErrorMessage(void);
MEX_API const char *mexHostErrorId(void);

#ifdef __cplusplus
}
#endif

#endif
