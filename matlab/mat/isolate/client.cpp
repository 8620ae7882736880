// libmat's reader of v7.3 files: HDF5 never parses a file in the caller's
// process. The file's first bytes are checked here; the rest is the helper
// program's (mat73read, see helper_process.h), which gets the descriptor
// matOpen opened, runs the v7.3 reader (v73/) in a process of its own under
// a memory limit (and, where the system has one, a sandbox) and hands back
// names and arrays in the wire form (wire.h), decoded here.
//
// A helper that dies, stops answering for the time bound or sends what the
// wire form does not allow fails the read in progress (a variable read gives
// nullptr with the name "" or its own); the next call starts a new helper,
// which goes on after the variables already handed out (up to kMaxStarts
// helpers per file; after that every call fails, a variable read as at the
// end).
//
// Header-only reads are fetched in batches (see protocol.h): one header
// first, then twice as many at each fetch up to kMaxBatch, so that a caller
// who reads one header does not wait for a thousand; they are handed out
// from here in order, and a whole read of the next variable drops its
// header. Once a batch has come, the next one is asked for at once, so that
// the helper reads it while this one is handed out; its reply is read when
// its headers are wanted, or before any other request. A batch of more than
// one whose helper fails is not reported: a new helper (one start more than
// kMaxStarts allows, once per file) reads the same headers again one at a
// time, and so does every later fetch of the file, so that the failure falls
// on the variable that caused it, as when each header was fetched alone.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <platform/files.h>

#include "arrays/limits.h"
#include "io/source.h"
#include "isolate/helper_process.h"
#include "isolate/protocol.h"
#include "isolate/stream_buffer.h"
#include "isolate/wire.h"
#include "matfile.h"

namespace mat::isolate {

namespace {

// The helper's memory budget: what the process itself, HDF5 and the sending
// take, plus what the reader lets one variable take (mat.h: the larger of
// 64 MiB and 1032 times the file's size), since the helper holds one
// variable at a time.
constexpr uint64_t kMemoryFloor = uint64_t(1) << 30;
constexpr uint64_t kVariableFloor = uint64_t(64) << 20;
constexpr uint64_t kVariablePerFileByte = 1032;
// The time bound: a reply begins, and goes on, within kTimeBaseMs plus one
// second per kBytesPerSecond of the file.
constexpr uint64_t kTimeBaseMs = 60000;
constexpr uint64_t kBytesPerSecond = uint64_t(4) << 20;
constexpr uint64_t kMaxTimeMs = 3600000;
constexpr int kMaxStarts = 5;
// What a listing may take beyond twice the file's size.
constexpr uint64_t kListingFloor = uint64_t(1) << 20;
// For tests: the time bound in seconds.
constexpr char kTimeLimitVariable[] = "LIBMAT_V73_TIME_LIMIT";

uint64_t memoryBudget(uint64_t fileSize)
{
    uint64_t most = (~uint64_t(0) - kMemoryFloor) / kVariablePerFileByte;
    uint64_t variable = (fileSize < most ? fileSize : most) * kVariablePerFileByte;
    return kMemoryFloor + (variable > kVariableFloor ? variable : kVariableFloor);
}

int timeLimitMs(uint64_t fileSize)
{
    const char *text = std::getenv(kTimeLimitVariable);
    if (text != nullptr && *text != '\0') {
        char *end = nullptr;
        double seconds = std::strtod(text, &end);
        if (end != text && *end == '\0' && seconds > 0 && seconds * 1000 < double(kMaxTimeMs))
            return static_cast<int>(seconds * 1000);
    }
    uint64_t ms = kTimeBaseMs + fileSize / kBytesPerSecond * 1000;
    return static_cast<int>(ms < kMaxTimeMs ? ms : kMaxTimeMs);
}

// What the stream is read into: an inline frame and the next frame's head,
// so that a frame takes one receive when it has all arrived.
constexpr size_t kReceiveBytes = kInlineBytes + 16;

// The helper's reply stream: its frames read as one stream of bytes, the
// shared slots acked as they are emptied. raw (kReceiveBytes) is the
// client's, lent to one reply at a time.
class Reply final : public Source {
public:
    Reply(Helper *helper, int timeoutMs, unsigned char *raw)
        : helper_(helper), timeoutMs_(timeoutMs), raw_{raw, kReceiveBytes}
    {
    }
    bool read(void *dst, size_t count) override
    {
        // most reads: a few bytes of an inline frame already received
        if (kind_ == kFrameInline && count <= left_ && count <= raw_.tail - raw_.head) {
            std::memcpy(dst, raw_.bytes + raw_.head, count);
            raw_.head += count;
            left_ -= static_cast<uint32_t>(count);
            return true;
        }
        return readFrames(dst, count);
    }
    bool skip(uint64_t count) override;

private:
    bool readFrames(void *dst, size_t count);
    bool receive(void *dst, size_t count);  // exactly count bytes of the raw stream
    bool nextFrame();

    Helper *helper_;
    int timeoutMs_;
    StreamBuffer raw_;  // of the stream, what has come and not been read
    uint8_t kind_ = 0;
    uint32_t left_ = 0;  // bytes of the current frame not yet read
    uint32_t slot_ = 0;
    size_t slotOffset_ = 0;
};

bool Reply::receive(void *dst, size_t count)
{
    return takeExactly(raw_, dst, count, [this](unsigned char *where, size_t most) {
        return receiveFromHelper(helper_, where, most, timeoutMs_);
    });
}

bool Reply::nextFrame()
{
    uint8_t kind;
    uint32_t length;
    if (!receive(&kind, sizeof kind) || !receive(&length, sizeof length) || length == 0)
        return false;
    if (kind == kFrameInline) {
        if (length > kInlineBytes)
            return false;
    } else if (kind == kFrameShared) {
        if (!receive(&slot_, sizeof slot_) || slot_ >= kSlots || length > kSlotBytes)
            return false;
        slotOffset_ = 0;
    } else {
        return false;
    }
    kind_ = kind;
    left_ = length;
    return true;
}

bool Reply::readFrames(void *dst, size_t count)
{
    auto *out = static_cast<unsigned char *>(dst);
    while (count > 0) {
        if (left_ == 0 && !nextFrame())
            return false;
        size_t piece = left_ < count ? left_ : count;
        if (kind_ == kFrameInline) {
            if (!receive(out, piece))
                return false;
        } else {
            std::memcpy(out, helperShared(helper_) + size_t(slot_) * kSlotBytes + slotOffset_,
                        piece);
            slotOffset_ += piece;
        }
        left_ -= static_cast<uint32_t>(piece);
        out += piece;
        count -= piece;
        if (kind_ == kFrameShared && left_ == 0) {
            uint8_t ack[2] = {kRequestAck, static_cast<uint8_t>(slot_)};
            if (!sendToHelper(helper_, ack, sizeof ack))
                return false;
        }
    }
    return true;
}

bool Reply::skip(uint64_t count)
{
    unsigned char scratch[512];
    while (count > 0) {
        size_t piece = count < sizeof scratch ? size_t(count) : sizeof scratch;
        if (!read(scratch, piece))
            return false;
        count -= piece;
    }
    return true;
}

struct Client final : Reader {
    ~Client() override;
    char **dir(int *num) override;
    mxArray *next(const char **name, bool headerOnly) override;
    bool lastGlobal() const override { return global; }

    bool start();    // a helper that has opened the file
    bool running();  // the helper, restarted when it has gone
    void fail();     // the helper has gone or lost its way: stop it
    // Fetches the headers from position on into batch (at least one entry,
    // a failed read when the helper fails); false when no helper can be had.
    bool fetch();
    bool askHeaders(uint64_t index, uint32_t most);             // the request
    bool takeHeaders(uint32_t most, std::vector<Entry> &into);  // its reply
    // Asks for the headers after batch's, to be read while batch's are
    // handed out.
    void fetchAhead();
    // Reads the reply to the request fetchAhead sent, into ahead, before
    // another request.
    void settle();
    mxArray *handOut(const Entry &entry, const char **name);

    int fd = -1;
    uint64_t size = 0;
    std::string program;
    Helper *helper = nullptr;
    int starts = 0;
    int maxStarts = kMaxStarts;
    int step = 0;  // the strictest confinement a helper has started with (helperSteps)
    int timeoutMs = 0;
    uint64_t position = 0;  // the variable the caller gets next
    // headers fetched and not yet handed out: batch[served] is position's,
    // ahead's follow batch's
    std::vector<Entry> batch;
    size_t served = 0;
    std::vector<Entry> ahead;
    bool pending = false;  // fetchAhead's request sent, its reply not read
    uint32_t pendingMost = 0;
    uint32_t batchSize = 1;  // the next fetch's, while batching
    bool batching = true;    // false for good once a batch of more than one failed
    std::unique_ptr<unsigned char[]> received{new unsigned char[kReceiveBytes]};
    char lastName[limits::kMaxNameLength + 1] = {};
    bool global = false;  // lastName's flag
};

Client::~Client()
{
    releaseEntries(batch);
    releaseEntries(ahead);
    stopHelper(helper);
    if (fd >= 0)
        platform::closeFile(fd);
}

void Client::fail()
{
    stopHelper(helper);
    helper = nullptr;
}

bool Client::start()
{
    if (starts >= maxStarts)
        return false;
    ++starts;
    HelperStart how;
    how.fd = fd;
    how.fileSize = size;
    how.memoryBudget = memoryBudget(size);
    how.sharedBytes = kSharedBytes;
    // A helper that ends before it is confined has read nothing of the file:
    // the system's stricter start does not work here, and the next is tried.
    for (;;) {
        how.step = step;
        helper = startHelper(program, how);
        if (helper == nullptr)
            return false;
        Reply reply(helper, timeoutMs, received.get());
        uint8_t status = kRefused;
        if (reply.read(&status, 1) && status == kConfined) {
            step = helperStep(helper);
            if (reply.read(&status, 1) && status == kOpened)
                return true;
            fail();
            return false;
        }
        int failed = helperStep(helper);
        fail();
        if (failed + 1 >= helperSteps())
            return false;
        step = failed + 1;
    }
}

bool Client::running()
{
    // a new helper needs no more: each read says where it starts
    return helper != nullptr || start();
}

char **Client::dir(int *num)
{
    *num = -1;
    settle();
    if (!running())
        return nullptr;
    uint8_t request = kRequestList;
    Reply reply(helper, timeoutMs, received.get());
    uint8_t status;
    if (!sendToHelper(helper, &request, 1) || !reply.read(&status, 1)) {
        fail();
        return nullptr;
    }
    if (status != kDone)
        return nullptr;
    // every name lies in the file, and each link takes more than a pointer's
    // bytes there: a listing needs at most twice the file's size
    char **names = nullptr;
    Budget budget{2 * size + kListingFloor};
    if (!decodeNames(reply, budget, &names, num)) {
        // a helper lost, or names past the budget: the rest of the reply unread
        fail();
        *num = -1;
        return nullptr;
    }
    return names;
}

bool Client::askHeaders(uint64_t index, uint32_t most)
{
    unsigned char request[1 + sizeof(uint64_t) + sizeof(uint32_t)] = {kRequestInfo};
    std::memcpy(request + 1, &index, sizeof index);
    std::memcpy(request + 1 + sizeof index, &most, sizeof most);
    return sendToHelper(helper, request, sizeof request);
}

bool Client::takeHeaders(uint32_t most, std::vector<Entry> &into)
{
    Reply reply(helper, timeoutMs, received.get());
    Budget budget{memoryBudget(size)};
    if (!decodeBatch(reply, budget, most, into))
        return false;
    if (batchSize < kMaxBatch)
        batchSize *= 2;
    return true;
}

void Client::fetchAhead()
{
    // while batching, after a batch that did not reach the end; a helper
    // that has gone is found out by the next fetch
    if (!batching || helper == nullptr || batch.empty() || batch.back().status == kEnd)
        return;
    uint64_t next = position + (batch.size() - served);
    pending = askHeaders(next, batchSize);
    pendingMost = batchSize;
}

void Client::settle()
{
    if (!pending)
        return;
    pending = false;
    if (takeHeaders(pendingMost, ahead))
        return;
    // the helper failed on headers not handed out yet: as for a failed batch
    // (see fetch), the same headers again one at a time, on one more helper
    releaseEntries(ahead);
    fail();
    batching = false;
    ++maxStarts;
}

bool Client::fetch()
{
    releaseEntries(batch);
    served = 0;
    if (!ahead.empty()) {
        batch.swap(ahead);
        fetchAhead();
        return true;
    }
    for (;;) {
        uint32_t most = pendingMost;
        // fetchAhead's request, if it is out, asked for the headers from here
        bool asked = pending;
        pending = false;
        if (!asked) {
            if (!running())
                return false;
            most = batching ? batchSize : 1;
            asked = askHeaders(position, most);
        }
        if (asked && takeHeaders(most, batch)) {
            fetchAhead();
            return true;
        }
        if (!asked)
            batch.push_back(Entry{kFailed});
        // a helper gone or lost: a failed variable, named when its name came
        fail();
        if (most == 1)
            return true;  // batch holds that one
        // which of the batch's variables brought it down is not known: the
        // same headers one at a time, on one more helper
        releaseEntries(batch);
        batching = false;
        ++maxStarts;
    }
}

mxArray *Client::handOut(const Entry &entry, const char **name)
{
    ++position;
    std::memcpy(lastName, entry.name, sizeof lastName);
    global = entry.global;
    if (entry.status != kEnd)
        *name = lastName;
    return entry.array;
}

mxArray *Client::next(const char **name, bool headerOnly)
{
    *name = nullptr;
    global = false;
    if (headerOnly) {
        // no helper to be had: nothing more can be read, as at the end
        if (served == batch.size() && !fetch())
            return nullptr;
        Entry &entry = batch[served++];
        mxArray *pa = handOut(entry, name);
        entry.array = nullptr;  // the caller's now
        return pa;
    }
    // the whole variable: its header, if fetched, is not needed
    settle();
    if (served == batch.size() && !ahead.empty()) {
        releaseEntries(batch);
        batch.swap(ahead);
        served = 0;
    }
    if (served < batch.size()) {
        mxDestroyArray(batch[served].array);
        batch[served++].array = nullptr;
    }
    if (!running())
        return nullptr;
    unsigned char request[1 + sizeof(uint64_t)] = {kRequestNext};
    std::memcpy(request + 1, &position, sizeof position);
    Reply reply(helper, timeoutMs, received.get());
    Budget budget{memoryBudget(size)};
    Entry entry;
    if (!sendToHelper(helper, request, sizeof request) || !decodeEntry(reply, budget, entry)) {
        // a helper gone or lost: a failed variable, named when its name came
        fail();
    }
    return handOut(entry, name);
}

}  // namespace

Reader *openV73Reader(OpenedFile &file)
{
    if (!isV73(file))
        return nullptr;
    try {
        auto *client = new (std::nothrow) Client;
        if (client == nullptr)
            return nullptr;
        client->program = helperProgram();
        client->fd = file.fd;
        client->size = file.size;
        client->timeoutMs = timeLimitMs(file.size);
        if (client->program.empty() || !client->start()) {
            client->fd = -1;  // not taken over
            delete client;
            return nullptr;
        }
        file.fd = -1;
        return client;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace mat::isolate
