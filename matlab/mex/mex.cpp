// libmex: the gateway services of mex.h.
//
// Output goes to the host's standard output. Each mexPrintf call is formatted
// into a buffer of its own first and then written whole under one mutex, so
// texts from several threads never interleave; the bytes are written as the
// gateway formatted them (its messages are GBK), but for a terminal, whose
// reader gets the fixed texts (the formats) in its encoding through the
// platform layer's console seam (platform/console.h). Errors leave the gateway by a
// C++ exception that only mexHostCall catches: it unwinds the gateway's frames
// (running any destructors they hold), which longjmp would skip. An error
// raised on another thread during a call cannot unwind into the host: that
// thread ends there (pthread_exit) and the call reports the error when the
// gateway returns, so the process never ends because of it.
#include <mex.h>
#include <platform/console.h>

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace {

// What mexErrMsgTxt / mexErrMsgIdAndTxt throw; never leaves libmex.
struct GatewayError {
    std::string id;
    std::string message;
    std::string consoleMessage;  // as standard error's reader needs it
};

std::mutex outputMutex;   // one writer at a time on stdout/stderr
std::string runningName;  // mexFunctionName during a call
std::string lastErrorMessage;
std::string lastErrorId;
std::string lastConsoleMessage;

// The thread inside mexHostCall, and an error raised meanwhile on another one.
std::mutex callMutex;
bool callActive = false;
std::thread::id callThread;
bool pendingError = false;
GatewayError pending;

// printf-style formatting into a string; empty on a format failure or when
// memory runs out.
std::string formatText(const char *fmt, va_list ap)
{
    std::string out;
    if (fmt == nullptr)
        return out;
    char small[512];
    va_list again;
    va_copy(again, ap);
    int length = std::vsnprintf(small, sizeof small, fmt, ap);
    try {
        if (length >= 0 && static_cast<size_t>(length) < sizeof small) {
            out.assign(small, static_cast<size_t>(length));
        } else if (length >= 0) {
            out.resize(static_cast<size_t>(length) + 1);
            std::vsnprintf(out.data(), out.size(), fmt, again);
            out.resize(static_cast<size_t>(length));
        }
    } catch (const std::bad_alloc &) {
        out.clear();
    }
    va_end(again);
    return out;
}

// fmt as the reader of stream needs it (the platform's console seam), or fmt.
const char *formatFor(FILE *stream, const char *fmt, std::string &converted)
{
    return fmt != nullptr && platform::messageForStream(stream, fmt, converted) ? converted.c_str()
                                                                                : fmt;
}

[[noreturn]] void raise(const char *id, std::string message, std::string consoleMessage)
{
    GatewayError error{id != nullptr ? std::string(id) : std::string(), std::move(message),
                       std::move(consoleMessage)};
    bool elsewhere = false;
    {
        std::lock_guard<std::mutex> lock(callMutex);
        if (callActive && std::this_thread::get_id() != callThread) {
            elsewhere = true;
            if (!pendingError) {
                pendingError = true;
                pending = std::move(error);
            }
        }
    }
    if (elsewhere)
        pthread_exit(nullptr);  // unwinds this thread only; the call reports the error
    throw error;
}

}  // namespace

int mexPrintf(const char *fmt, ...)
{
    std::string converted;
    va_list ap;
    va_start(ap, fmt);
    std::string text = formatText(formatFor(stdout, fmt, converted), ap);
    va_end(ap);
    if (text.empty())
        return 0;
    std::lock_guard<std::mutex> lock(outputMutex);
    return static_cast<int>(std::fwrite(text.data(), 1, text.size(), stdout));
}

void mexErrMsgTxt(const char *msg)
{
    std::string text = msg != nullptr ? std::string(msg) : std::string();
    std::string console;
    if (!platform::messageForStream(stderr, text.c_str(), console))
        console = text;
    raise(nullptr, std::move(text), std::move(console));
}

void mexErrMsgIdAndTxt(const char *id, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    std::string text = formatText(fmt, ap);
    std::string converted;
    const char *consoleFormat = formatFor(stderr, fmt, converted);
    std::string console = consoleFormat != fmt ? formatText(consoleFormat, again) : text;
    va_end(again);
    va_end(ap);
    raise(id, std::move(text), std::move(console));
}

void mexWarnMsgTxt(const char *msg)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    // Keep the order the reader sees on a shared terminal: what the gateway
    // printed so far comes first.
    std::fflush(stdout);
    std::fputs("Warning: ", stderr);
    platform::printText(stderr, msg != nullptr ? msg : "");
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

const char *mexFunctionName(void)
{
    return runningName.c_str();
}

int mexHostCall(const char *name, mexFunctionPtr fn, int nlhs, mxArray *plhs[], int nrhs,
                const mxArray *prhs[])
{
    lastErrorMessage.clear();
    lastErrorId.clear();
    lastConsoleMessage.clear();
    {
        std::lock_guard<std::mutex> lock(callMutex);
        callActive = true;
        callThread = std::this_thread::get_id();
        pendingError = false;
    }
    int rc = 0;
    try {
        runningName = name != nullptr ? name : "";
        if (fn == nullptr) {
            lastErrorMessage = "No gateway function to call.";
            rc = 1;
        } else {
            fn(nlhs, plhs, nrhs, prhs);
        }
    } catch (GatewayError &e) {
        lastErrorMessage = std::move(e.message);
        lastErrorId = std::move(e.id);
        lastConsoleMessage = std::move(e.consoleMessage);
        rc = 1;
    } catch (const std::bad_alloc &) {
        lastErrorMessage = "Out of memory.";
        rc = 1;
    } catch (const std::exception &e) {
        try {
            lastErrorMessage = std::string("Unexpected C++ exception: ") + e.what();
        } catch (...) {
            lastErrorMessage.clear();
        }
        rc = 1;
    } catch (...) {
        lastErrorMessage = "Unexpected C++ exception.";
        rc = 1;
    }
    runningName.clear();
    {
        std::lock_guard<std::mutex> lock(callMutex);
        callActive = false;
        if (pendingError && rc == 0) {
            lastErrorMessage = std::move(pending.message);
            lastErrorId = std::move(pending.id);
            lastConsoleMessage = std::move(pending.consoleMessage);
            rc = 1;
        }
        pendingError = false;
        pending = GatewayError();
    }
    {
        std::lock_guard<std::mutex> lock(outputMutex);
        std::fflush(stdout);
    }
    return rc;
}

const char *mexHostErrorMessage(void)
{
    return lastErrorMessage.c_str();
}

const char *mexHostErrorId(void)
{
    return lastErrorId.c_str();
}

const char *mexHostErrorMessageForConsole(void)
{
    // Messages of the host's own (no gateway error) have no console form.
    return lastConsoleMessage.empty() ? lastErrorMessage.c_str() : lastConsoleMessage.c_str();
}
