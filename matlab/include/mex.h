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
#define MEX_API __attribute__((visibility("default")))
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

/* The name of the running gateway (its command name). */
MEX_API const char *mexFunctionName(void);

#ifdef __cplusplus
}
#endif

#endif
