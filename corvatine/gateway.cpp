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

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

/* A queued message: its format (a string literal: the fixed text, with no
 * conversion, one %d for number or one %s for text) and its value, printed
 * together by the calling thread, so that mexPrintf gets the fixed text as the
 * format (and gives it in the host's encoding) and the value as given. */
struct Message {
    Message *next;
    const char *format;
    int number;
    char *text; /* NULL for a format without %s */
};

/* One call's hand-off state, reset at the start of every call. The waits for
 * the receiving end's set-up are timed on the steady clock. */
std::mutex relayLock;
std::condition_variable relayWake; /* a message or an end's stop */
std::condition_variable setUpDone;
Message *firstMessage;
Message *lastMessage;
int endsRunning;
int receiverSetUp; /* 0 still setting up, 1 set up or failed, -1 will not run */
bool senderRuns;   /* the sending end has started and not returned yet */

}  // namespace

struct EndStart {
    uint32_t (*routine)(const char *portName);
    const char *portName;
    bool sending;
};

void runEnd(EndStart *start)
{
    start->routine(start->portName);  // the result is not examined
    std::lock_guard<std::mutex> lock(relayLock);
    if (start->sending)
        senderRuns = false;
    --endsRunning;
    relayWake.notify_one();
}

namespace {

/* Starts an end on a thread of its own. */
bool startEnd(EndThread *thread, EndStart *start)
{
    {
        std::lock_guard<std::mutex> lock(relayLock);
        ++endsRunning;
        if (start->sending)
            senderRuns = true;
    }
    if (startEndThread(thread, start))
        return true;

    std::lock_guard<std::mutex> lock(relayLock);
    --endsRunning;
    if (start->sending)
        senderRuns = false;
    return false;
}

void beginRelay()
{
    firstMessage = nullptr;
    lastMessage = nullptr;
    endsRunning = 0;
    receiverSetUp = 0;
    senderRuns = false;
}

/* The receiving end's thread could not be started: the sending end must not
 * wait for it, nor send to nobody. */
void cancelReceiverSetUp()
{
    std::lock_guard<std::mutex> lock(relayLock);
    receiverSetUp = -1;
    setUpDone.notify_all();
}

/* Prints the queued messages until every started end has stopped. */
void relayMessages()
{
    std::unique_lock<std::mutex> lock(relayLock);
    for (;;) {
        while (firstMessage != nullptr) {
            Message *message = firstMessage;
            firstMessage = message->next;
            if (firstMessage == nullptr)
                lastMessage = nullptr;
            lock.unlock();
            if (message->text != nullptr)
                mexPrintf(message->format, message->text);
            else
                mexPrintf(message->format, message->number);
            std::free(message);
            lock.lock();
        }
        if (endsRunning == 0)
            break;
        relayWake.wait(lock);
    }
}

}  // namespace

namespace {

void queueMessage(const char *format, int number, const char *text)
{
    size_t room = text != nullptr ? std::strlen(text) + 1 : 0;
    Message *message = static_cast<Message *>(std::malloc(sizeof(Message) + room));
    if (message == nullptr)
        return;
    message->next = nullptr;
    message->format = format;
    message->number = number;
    message->text = nullptr;
    if (text != nullptr) {
        message->text = reinterpret_cast<char *>(message + 1);
        std::memcpy(message->text, text, room);
    }

    std::lock_guard<std::mutex> lock(relayLock);
    if (lastMessage != nullptr)
        lastMessage->next = message;
    else
        firstMessage = message;
    lastMessage = message;
    relayWake.notify_one();
}

}  // namespace

void postMessage(const char *text)
{
    queueMessage(text, 0, nullptr);
}

void postNumberMessage(const char *format, int number)
{
    queueMessage(format, number, nullptr);
}

void postTextMessage(const char *format, const char *text)
{
    queueMessage(format, 0, text != nullptr ? text : "");
}

void reportReceiverSetUp()
{
    std::lock_guard<std::mutex> lock(relayLock);
    if (receiverSetUp == 0)
        receiverSetUp = 1;
    setUpDone.notify_all();
}

bool awaitReceiverSetUp()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSetUpWaitMs);
    std::unique_lock<std::mutex> lock(relayLock);
    setUpDone.wait_until(lock, until, [] { return receiverSetUp != 0; });
    return receiverSetUp != -1;
}

bool senderAtWork()
{
    std::lock_guard<std::mutex> lock(relayLock);
    return senderRuns;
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
    EndThread *threads = static_cast<EndThread *>(std::malloc(2 * sizeof(EndThread)));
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
    joinEndThreads(threads, started);

    mexPrintf("两个线程均结束.\n");
    mxFree(sendName);
    mxFree(receiveName);
    std::free(threads);
}
