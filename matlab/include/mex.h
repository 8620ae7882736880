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

/* On Windows the services are imported from libmex.dll (libmex's own build,
 * MATSUITE_BUILDING_MEX, exports them), and a gateway exports mexFunction. */
#if defined(_WIN32)
#if defined(MATSUITE_BUILDING_MEX)
#define MEX_API            __declspec(dllexport)
#else
#define MEX_API            __declspec(dllimport)
#endif
#define MEX_GATEWAY_API    __declspec(dllexport)
#define MEX_NORETURN       __attribute__((noreturn))
#define MEX_FORMAT(fmt, a) __attribute__((format(gnu_printf, fmt, a))) /* C99 printf */
#elif defined(__GNUC__)
#define MEX_API            __attribute__((visibility("default")))
#define MEX_GATEWAY_API    __attribute__((visibility("default")))
#define MEX_NORETURN       __attribute__((noreturn))
#define MEX_FORMAT(fmt, a) __attribute__((format(printf, fmt, a)))
#else
#define MEX_API
#define MEX_GATEWAY_API
#define MEX_NORETURN
#define MEX_FORMAT(fmt, a)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The gateway's entry point, called by the host once per command with nrhs
 * inputs (owned by the host) and room for nlhs outputs (the caller's from then
 * on). */
MEX_GATEWAY_API void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

/* printf-style output to the host's standard output, written whole (one
 * call's text is never split, from any thread); the number of bytes written,
 * 0 for a NULL fmt, an empty text or a formatting failure. The bytes are the
 * gateway's (its messages are GBK), except where standard output is a
 * terminal: there fmt, the fixed text, is put in the terminal's encoding
 * before the arguments are formatted into it (which stay as given). */
MEX_API int mexPrintf(const char *fmt, ...) MEX_FORMAT(1, 2);

/* Raises a MATLAB error with the text msg (NULL: an empty text) and leaves
 * mexFunction at once; the host reports it ("Error using NAME" and the text).
 * Raised on another thread during a call, it ends that thread and the call
 * reports the error when mexFunction returns. */
MEX_API MEX_NORETURN void mexErrMsgTxt(const char *msg);
/* As mexErrMsgTxt, with the identifier id (NULL: none) and a printf-style text. */
MEX_API MEX_NORETURN void mexErrMsgIdAndTxt(const char *id, const char *fmt, ...) MEX_FORMAT(2, 3);

/* Writes the line "Warning: MSG" to the host's standard error (NULL: an empty
 * text), after flushing what mexPrintf wrote, and returns. MSG is a fixed
 * text, put in the terminal's encoding where standard error is a terminal. */
MEX_API void mexWarnMsgTxt(const char *msg);

/* The name of the running gateway (its command name); "" outside a call. */
MEX_API const char *mexFunctionName(void);

/* ---- Host services (for the MEX host, not for gateways) ------------------------
 * mexErrMsgTxt and mexErrMsgIdAndTxt leave the gateway by throwing a C++
 * exception private to libmex, which mexHostCall catches (gateways in C or C++
 * unwind through it; a gateway must not catch everything with catch (...)
 * without rethrowing); any other C++ exception escaping the gateway is caught
 * too and reported as an error. Managed memory is the host's business
 * (mxHostBeginCall / mxHostEndCall). */
typedef void (*mexFunctionPtr)(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);
/* Runs fn on the calling thread with the arguments as given, name (NULL: "")
 * as mexFunctionName(), and flushes standard output after it; 0 when fn
 * returned normally, 1 when it raised an error or fn is NULL. */
MEX_API int mexHostCall(const char *name, mexFunctionPtr fn, int nlhs, mxArray *plhs[], int nrhs,
                        const mxArray *prhs[]);
/* The last failed mexHostCall's message; "" after a call that succeeded. Valid
 * until the next mexHostCall. */
MEX_API const char *mexHostErrorMessage(void);
/* The last failed mexHostCall's identifier; "" when none was given. Valid
 * until the next mexHostCall. */
MEX_API const char *mexHostErrorId(void);
/* The last failed mexHostCall's message as a person reads it on the host's
 * standard error: where that is a terminal, its fixed text (mexErrMsgTxt's
 * msg, mexErrMsgIdAndTxt's format) in the terminal's encoding with the values
 * formatted into it unchanged; elsewhere the bytes of mexHostErrorMessage.
 * Valid until the next mexHostCall. */
MEX_API const char *mexHostErrorMessageForConsole(void);

#ifdef __cplusplus
}
#endif

#endif
