/*
 * gateway.cpp - the gateway corvatine(SENDPORT, RECEIVEPORT): sends test.txt
 * out of the first serial port on one thread and prints what arrives on the
 * second on another, then prints its closing line once both have stopped.
 *
 * The ends never call into the host: a host's mexPrintf need not be safe from
 * several threads (Octave's is not), and a worker thread must not enter the
 * host at all. Each end queues its formatted messages instead; the calling
 * thread, which only waits for the ends anyway, prints them in the order they
 * were queued, so each end's messages keep their order and the closing line
 * is always the last.
 */
#include "corvatine.h"

#include <mex.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>

namespace {

struct Message {
    Message *next;
    char *text;
};

/* One call's hand-off state, reset at the start of every call. */
pthread_mutex_t relayLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t relayWake = PTHREAD_COND_INITIALIZER; /* a message or an end's stop */
pthread_cond_t setUpDone;                            /* monotonic clock, made per call */
Message *firstMessage;
Message *lastMessage;
int endsRunning;
int receiverSetUp; /* 0 still setting up, 1 set up or failed, -1 will not run */
bool senderRuns;   /* the sending end has started and not returned yet */

struct EndStart {
    uint32_t (*routine)(const char *portName);
    const char *portName;
    bool sending;
};

void *runEnd(void *arg)
{
    const EndStart *start = static_cast<const EndStart *>(arg);
    start->routine(start->portName);  // the result is not examined
    pthread_mutex_lock(&relayLock);
    if (start->sending)
        senderRuns = false;
    --endsRunning;
    pthread_cond_signal(&relayWake);
    pthread_mutex_unlock(&relayLock);
    return nullptr;
}

/* Starts an end on a thread of its own. Host signals stay with the calling
 * thread: the end runs with every asynchronous signal blocked. */
bool startEnd(pthread_t *thread, EndStart *start)
{
    pthread_mutex_lock(&relayLock);
    ++endsRunning;
    if (start->sending)
        senderRuns = true;
    pthread_mutex_unlock(&relayLock);

    sigset_t all, old;
    sigfillset(&all);
    sigdelset(&all, SIGSEGV);
    sigdelset(&all, SIGBUS);
    sigdelset(&all, SIGFPE);
    sigdelset(&all, SIGILL);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int failed = pthread_create(thread, nullptr, runEnd, start);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (failed == 0)
        return true;

    pthread_mutex_lock(&relayLock);
    --endsRunning;
    if (start->sending)
        senderRuns = false;
    pthread_mutex_unlock(&relayLock);
    return false;
}

void beginRelay()
{
    firstMessage = nullptr;
    lastMessage = nullptr;
    endsRunning = 0;
    receiverSetUp = 0;
    senderRuns = false;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&setUpDone, &attr);
    pthread_condattr_destroy(&attr);
}

void endRelay()
{
    pthread_cond_destroy(&setUpDone);
}

/* The receiving end's thread could not be started: the sending end must not
 * wait for it, nor send to nobody. */
void cancelReceiverSetUp()
{
    pthread_mutex_lock(&relayLock);
    receiverSetUp = -1;
    pthread_cond_broadcast(&setUpDone);
    pthread_mutex_unlock(&relayLock);
}

/* Prints the queued messages until every started end has stopped. */
void relayMessages()
{
    pthread_mutex_lock(&relayLock);
    for (;;) {
        while (firstMessage != nullptr) {
            Message *message = firstMessage;
            firstMessage = message->next;
            if (firstMessage == nullptr)
                lastMessage = nullptr;
            pthread_mutex_unlock(&relayLock);
            mexPrintf("%s", message->text);
            std::free(message);
            pthread_mutex_lock(&relayLock);
        }
        if (endsRunning == 0)
            break;
        pthread_cond_wait(&relayWake, &relayLock);
    }
    pthread_mutex_unlock(&relayLock);
}

}  // namespace

void postMessage(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int len = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    if (len < 0)
        return;
    Message *message =
        static_cast<Message *>(std::malloc(sizeof(Message) + static_cast<size_t>(len) + 1));
    if (message == nullptr)
        return;
    message->next = nullptr;
    message->text = reinterpret_cast<char *>(message + 1);
    va_start(args, fmt);
    std::vsnprintf(message->text, static_cast<size_t>(len) + 1, fmt, args);
    va_end(args);

    pthread_mutex_lock(&relayLock);
    if (lastMessage != nullptr)
        lastMessage->next = message;
    else
        firstMessage = message;
    lastMessage = message;
    pthread_cond_signal(&relayWake);
    pthread_mutex_unlock(&relayLock);
}

void reportReceiverSetUp()
{
    pthread_mutex_lock(&relayLock);
    if (receiverSetUp == 0)
        receiverSetUp = 1;
    pthread_cond_broadcast(&setUpDone);
    pthread_mutex_unlock(&relayLock);
}

bool awaitReceiverSetUp()
{
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += kSetUpWaitMs / 1000;
    until.tv_nsec += static_cast<long>(kSetUpWaitMs % 1000) * 1000000;
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000;
    }
    pthread_mutex_lock(&relayLock);
    while (receiverSetUp == 0) {
        if (pthread_cond_timedwait(&setUpDone, &relayLock, &until) == ETIMEDOUT)
            break;
    }
    bool willRun = receiverSetUp != -1;
    pthread_mutex_unlock(&relayLock);
    return willRun;
}

bool senderAtWork()
{
    pthread_mutex_lock(&relayLock);
    bool runs = senderRuns;
    pthread_mutex_unlock(&relayLock);
    return runs;
}

extern "C" __attribute__((visibility("default"))) void mexFunction(int nlhs, mxArray *plhs[],
                                                                   int nrhs, const mxArray *prhs[])
{
    (void)nlhs;
    (void)plhs;
    if (nrhs < 2 || !mxIsChar(prhs[0]) || !mxIsChar(prhs[1]))
        mexErrMsgTxt("需要两个文本输入: 发送端串口名和接收端串口名.");

    char *sendName = static_cast<char *>(mxCalloc(5, 1));
    char *receiveName = static_cast<char *>(mxCalloc(5, 1));
    pathBuffer = static_cast<char *>(mxCalloc(255, 1));
    pthread_t *threads = static_cast<pthread_t *>(std::malloc(2 * sizeof(pthread_t)));
    if (sendName == nullptr || receiveName == nullptr || pathBuffer == nullptr ||
        threads == nullptr) {
        std::free(threads);
        mxFree(sendName);
        mxFree(receiveName);
        mxFree(pathBuffer);
        mexErrMsgTxt("内存不足.");
    }
    // A name keeps at most its first four characters.
    mxGetString(prhs[0], sendName, 5);
    mxGetString(prhs[1], receiveName, 5);

    beginRelay();
    EndStart starts[2] = {{senderThread, sendName, true}, {receiverThread, receiveName, false}};
    int started = 0;
    if (startEnd(&threads[0], &starts[0]))
        started = 1;
    else
        mexPrintf("ERROR! 线程1创建失败.\n");
    // Without a sending end there is nothing to receive.
    if (started == 1) {
        if (startEnd(&threads[1], &starts[1])) {
            started = 2;
        } else {
            cancelReceiverSetUp();
            mexPrintf("ERROR! 线程2创建失败.\n");
        }
    }
    relayMessages();
    for (int i = 0; i < started; ++i)
        pthread_join(threads[i], nullptr);
    endRelay();

    mexPrintf("两个线程均结束.\n");
    mxFree(sendName);
    mxFree(receiveName);
    std::free(threads);
}
