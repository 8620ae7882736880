// mat73read: libmat's v7.3 helper program. libmat starts it for each v7.3
// file it opens for reading (matlab/mat/isolate/), so that HDF5 parses the
// file in this process and never in the caller's: a crash, a hang or a
// runaway allocation here is a failed read there.
//
// What it is given (the file opened by matOpen, its stream to libmat, the
// shared block of SHARED bytes) and its command line (BUDGET, the memory
// budget in bytes, SIZE, the file's size, PARENT, libmat's process, and STEP,
// the confinement libmat started it with) are channel.h's. Before the file is touched
// the helper binds its life to its parent's, caps its memory and confines
// itself (sandbox.h); then it runs libmat's own v7.3 reader and answers the
// requests of isolate/protocol.h until its stream ends.
//
// For tests only, MAT73READ_FAULT=KIND makes each variable's read go wrong
// once the reader has read it, KIND@NAME only the read of the variable NAME
// (whole or header only):
// "crash" aborts, "hang" never answers, "hog" asks for more memory than the
// budget (a read that gets it goes on as usual), "escape" tries to open a
// file, make a socket and run a program (a read that may goes on as usual),
// "escape:open", "escape:socket" and "escape:run" one of them. "start"
// makes the helper end before it confines itself, "start@STEP" only when it
// was started at STEP or a stricter step (libmat then starts it one step
// below, where the system has one).
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "io/source.h"
#include "isolate/protocol.h"
#include "isolate/stream_buffer.h"
#include "isolate/wire.h"
#include "channel.h"
#include "matfile.h"
#include "sandbox.h"

namespace {

using namespace mat::isolate;

constexpr size_t kHeaderBytes = 1 + sizeof(uint32_t);
constexpr size_t kSharedHeaderBytes = kHeaderBytes + sizeof(uint32_t);
constexpr size_t kHogStep = size_t(64) << 20;
constexpr uint32_t kClockStep = 16;

// The stream to libmat: requests in; replies out in frames, large pieces
// through the shared block.
class Stream final : public Sink {
public:
    explicit Stream(unsigned char *shared) : shared_(shared) { out_.reserve(kInlineBytes + 64); }
    bool put(const void *bytes, size_t count) override;
    bool bulk(const void *bytes, size_t count) override;
    bool flush();
    // The next request (acks taken in on the way) and its operands (0 where
    // it has none); false when the stream ends.
    bool request(uint8_t &kind, uint64_t &index, uint32_t &most);
    // The bytes of the reply being sent not yet flushed.
    size_t pending() const { return out_.size(); }

private:
    bool writeFrame(const unsigned char *header, size_t headerBytes, const void *bytes,
                    size_t count);
    bool readExact(void *dst, size_t count);
    bool awaitSlot(uint32_t slot);

    unsigned char *shared_;
    std::vector<unsigned char> out_;
    unsigned char inBytes_[256];
    StreamBuffer in_{inBytes_, sizeof inBytes_};  // the requests come through it
    bool busy_[kSlots] = {};
    uint32_t nextSlot_ = 0;
};

bool Stream::writeFrame(const unsigned char *header, size_t headerBytes, const void *bytes,
                        size_t count)
{
    return channel::send(header, headerBytes, bytes, count);
}

bool Stream::readExact(void *dst, size_t count)
{
    return takeExactly(in_, dst, count, [](unsigned char *where, size_t most) {
        return channel::receive(where, most);
    });
}

bool Stream::flush()
{
    if (out_.empty())
        return true;
    unsigned char header[kHeaderBytes] = {kFrameInline};
    uint32_t length = static_cast<uint32_t>(out_.size());
    std::memcpy(header + 1, &length, sizeof length);
    bool sent = writeFrame(header, sizeof header, out_.data(), out_.size());
    out_.clear();
    return sent;
}

bool Stream::put(const void *bytes, size_t count)
{
    const auto *next = static_cast<const unsigned char *>(bytes);
    while (count > 0) {
        size_t piece = kInlineBytes - out_.size() < count ? kInlineBytes - out_.size() : count;
        out_.insert(out_.end(), next, next + piece);
        next += piece;
        count -= piece;
        if (out_.size() == kInlineBytes && !flush())
            return false;
    }
    return true;
}

bool Stream::awaitSlot(uint32_t slot)
{
    while (busy_[slot]) {
        uint8_t kind, acked;
        if (!readExact(&kind, 1) || kind != kRequestAck || !readExact(&acked, 1) || acked >= kSlots)
            return false;
        busy_[acked] = false;
    }
    return true;
}

bool Stream::bulk(const void *bytes, size_t count)
{
    if (count < kBulkMinimum)
        return put(bytes, count);
    if (!flush())
        return false;
    const auto *next = static_cast<const unsigned char *>(bytes);
    while (count > 0) {
        uint32_t slot = nextSlot_;
        if (!awaitSlot(slot))
            return false;
        size_t piece = count < kSlotBytes ? count : kSlotBytes;
        std::memcpy(shared_ + size_t(slot) * kSlotBytes, next, piece);
        unsigned char header[kSharedHeaderBytes] = {kFrameShared};
        uint32_t length = static_cast<uint32_t>(piece);
        std::memcpy(header + 1, &length, sizeof length);
        std::memcpy(header + kHeaderBytes, &slot, sizeof slot);
        busy_[slot] = true;
        if (!writeFrame(header, sizeof header, nullptr, 0))
            return false;
        nextSlot_ = (slot + 1) % kSlots;
        next += piece;
        count -= piece;
    }
    return true;
}

bool Stream::request(uint8_t &kind, uint64_t &index, uint32_t &most)
{
    for (;;) {
        if (!readExact(&kind, 1))
            return false;
        if (kind == kRequestAck) {
            uint8_t acked;
            if (!readExact(&acked, 1) || acked >= kSlots)
                return false;
            busy_[acked] = false;
            continue;
        }
        index = 0;
        most = 0;
        if (kind == kRequestNext)
            return readExact(&index, sizeof index);
        if (kind == kRequestInfo)
            return readExact(&index, sizeof index) && readExact(&most, sizeof most);
        return true;
    }
}

// The test faults (see the top of the file).
struct Fault {
    std::string kind;  // "" for none
    std::string name;  // the variable it hits; "" for each
};

Fault faultOf(const char *text)
{
    Fault fault;
    if (text == nullptr)
        return fault;
    fault.kind = text;
    size_t at = fault.kind.find('@');
    if (at != std::string::npos) {
        fault.name = fault.kind.substr(at + 1);
        fault.kind.resize(at);
    }
    return fault;
}

// true when the test switch ends a helper started at step before it confines
// itself.
bool failsStart(const Fault &fault, uint64_t step)
{
    if (fault.kind != "start")
        return false;
    uint64_t last = 0;
    return fault.name.empty() || (channel::parseCount(fault.name.c_str(), last) && step <= last);
}

// false when the read of the variable name is to fail.
bool sufferFault(const Fault &fault, const char *name, uint64_t budget)
{
    if (fault.kind.empty() || fault.kind == "start" || (!fault.name.empty() && fault.name != name))
        return true;
    const char *kind = fault.kind.c_str();
    if (std::strcmp(kind, "crash") == 0)
        std::abort();
    if (std::strcmp(kind, "hang") == 0)
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    if (std::strcmp(kind, "hog") == 0) {
        std::vector<void *> blocks;
        bool refused = false;
        for (uint64_t taken = 0; taken <= budget && !refused; taken += kHogStep) {
            void *block = std::malloc(kHogStep);
            refused = block == nullptr;
            blocks.push_back(block);
        }
        for (void *block : blocks)
            std::free(block);
        return !refused;
    }
    if (std::strncmp(kind, "escape", 6) == 0 && (kind[6] == '\0' || kind[6] == ':'))
        return sandbox::escapes(kind[6] == ':' ? kind + 7 : "");
    return true;
}

bool replyList(Stream &stream, mat::Reader &reader)
{
    int count = 0;
    char **names = reader.dir(&count);
    uint8_t status = count >= 0 ? kDone : kFailed;
    bool sent = stream.put(&status, 1);
    if (sent && count >= 0) {
        uint64_t wide = static_cast<uint64_t>(count), bytes = 0;
        for (int i = 0; i < count; ++i)
            bytes += std::strlen(names[i]) + 1;
        sent = stream.put(&wide, sizeof wide) && stream.put(&bytes, sizeof bytes);
        for (int i = 0; sent && i < count; ++i)
            sent = putText(stream, names[i], std::strlen(names[i]));
    }
    mxFree(names);
    return sent && stream.flush();
}

// The reader and where it is: the variable its next() reads.
struct Place {
    mat::Reader *reader = nullptr;
    uint64_t next = 0;
    const Fault *fault = nullptr;
    uint64_t budget = 0;
};

// A sink into memory: a reply's entries gathered before their count is sent.
class Gather final : public Sink {
public:
    explicit Gather(std::vector<unsigned char> &bytes) : bytes_(bytes) {}
    bool put(const void *bytes, size_t count) override
    {
        const auto *from = static_cast<const unsigned char *>(bytes);
        bytes_.insert(bytes_.end(), from, from + count);
        return true;
    }

private:
    std::vector<unsigned char> &bytes_;
};

// Reads the variable at place.next as an entry (see protocol.h); false when
// the reply could not be sent. *end: it was the end.
bool sendEntry(Sink &sink, Place &place, bool headerOnly, bool *end)
{
    const char *name = nullptr;
    mxArray *pa = place.reader->next(&name, headerOnly);
    if (name != nullptr)
        ++place.next;
    if (pa != nullptr && !sufferFault(*place.fault, name, place.budget)) {
        mxDestroyArray(pa);
        pa = nullptr;
    }
    *end = name == nullptr;
    bool sent = encodeEntry(sink, name, place.reader->lastGlobal(), pa, !headerOnly);
    mxDestroyArray(pa);
    return sent;
}

// Moves the reader to index; false when it cannot go there (the file cannot
// be listed), which is answered as the end.
bool moveTo(Place &place, uint64_t index)
{
    if (index == place.next)
        return true;
    if (!place.reader->moveTo(index))
        return false;
    place.next = index;
    return true;
}

bool replyNext(Stream &stream, Place &place, uint64_t index)
{
    bool end;
    if (!moveTo(place, index))
        return encodeEntry(stream, nullptr, false, nullptr, false) && stream.flush();
    return sendEntry(stream, place, false, &end) && stream.flush();
}

// Up to most headers from index on, in one reply: its count comes first, so
// the entries are gathered in a buffer of their own.
bool replyInfo(Stream &stream, Place &place, uint64_t index, uint32_t most,
               std::vector<unsigned char> &entries)
{
    Gather gather(entries);
    entries.clear();
    if (most == 0 || most > kMaxBatch)
        most = most == 0 ? 1 : kMaxBatch;
    uint32_t count = 0;
    if (!moveTo(place, index)) {
        encodeEntry(gather, nullptr, false, nullptr, false);
        count = 1;
    } else {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBatchMs);
        bool end = false;
        // the clock read at every kClockStep entries
        while (count < most && !end && entries.size() < kBatchBytes &&
               (count % kClockStep != 0 || std::chrono::steady_clock::now() < until)) {
            if (!sendEntry(gather, place, true, &end))
                return false;
            ++count;
        }
    }
    return stream.put(&count, sizeof count) && stream.put(entries.data(), entries.size()) &&
           stream.flush();
}

}  // namespace

int main(int argc, char **argv)
{
    channel::Setup setup;
    Fault fault = faultOf(std::getenv("MAT73READ_FAULT"));
    if (!channel::attach(argc, argv, kSharedBytes, setup) || failsStart(fault, setup.step) ||
        !sandbox::limitMemory(setup.budget) || !sandbox::confine())
        return 2;
    Stream stream(setup.shared);
    // nothing of the file has been read yet
    const uint8_t confined = kConfined;
    if (!stream.put(&confined, 1) || !stream.flush())
        return 2;

    mat::OpenedFile file;
    // a name HDF5 may look up (never opened: the file is the descriptor);
    // the helper is given none of the caller's
    file.name = "/";
    file.fd = setup.fileFd;
    file.size = setup.size;
    size_t head =
        setup.size < mat::OpenedFile::kHeadBytes ? size_t(setup.size) : mat::OpenedFile::kHeadBytes;
    mat::Reader *reader =
        mat::preadAll(file.fd, file.head, head, 0) ? mat::v73::openReader(file) : nullptr;
    uint8_t status = reader != nullptr ? kOpened : kRefused;
    if (!stream.put(&status, 1) || !stream.flush() || reader == nullptr)
        std::_Exit(0);
    Place place{reader, 0, &fault, setup.budget};
    std::vector<unsigned char> entries;
    uint8_t kind;
    uint64_t index;
    uint32_t most;
    while (stream.request(kind, index, most)) {
        bool answered = false;
        if (kind == kRequestList)
            answered = replyList(stream, *reader);
        else if (kind == kRequestNext)
            answered = replyNext(stream, place, index);
        else if (kind == kRequestInfo)
            answered = replyInfo(stream, place, index, most, entries);
        if (!answered)
            break;
    }
    // the end of the stream: nothing to keep, nothing to flush
    std::_Exit(0);
}
