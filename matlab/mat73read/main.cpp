// mat73read: libmat's v7.3 helper program. libmat starts it for each v7.3
// file it opens for reading (matlab/mat/isolate/), so that HDF5 parses the
// file in this process and never in the caller's: a crash, a hang or a
// runaway allocation here is a failed read there.
//
// What it is given (the file opened by matOpen, its stream to libmat, the
// shared block of SHARED bytes) and its command line (BUDGET, the memory
// budget in bytes, SIZE, the file's size, and PARENT, libmat's process) are
// channel.h's. Before the file is touched
// the helper binds its life to its parent's, caps its memory and confines
// itself (sandbox.h); then it runs libmat's own v7.3 reader and answers the
// requests of isolate/protocol.h until its stream ends.
//
// For tests only, MAT73READ_FAULT makes each variable's read go wrong once
// the reader has read it:
// "crash" aborts, "hang" never answers, "hog" asks for more memory than the
// budget (a read that gets it goes on as usual), "escape" tries to open a
// file, make a socket and run a program (a read that may goes on as usual),
// "escape:open", "escape:socket" and "escape:run" one of them.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "io/source.h"
#include "isolate/protocol.h"
#include "isolate/wire.h"
#include "channel.h"
#include "matfile.h"
#include "sandbox.h"

namespace {

using namespace mat::isolate;

constexpr size_t kHeaderBytes = 1 + sizeof(uint32_t);
constexpr size_t kSharedHeaderBytes = kHeaderBytes + sizeof(uint32_t);
constexpr size_t kHogStep = size_t(64) << 20;

// The stream to libmat: requests in; replies out in frames, large pieces
// through the shared block.
class Stream final : public Sink {
public:
    explicit Stream(unsigned char *shared) : shared_(shared) { out_.reserve(kInlineBytes + 64); }
    bool put(const void *bytes, size_t count) override;
    bool bulk(const void *bytes, size_t count) override;
    bool flush();
    // The next request (acks taken in on the way); false when the stream ends.
    bool request(uint8_t &kind, uint64_t &operand);

private:
    bool writeFrame(const unsigned char *header, size_t headerBytes, const void *bytes,
                    size_t count);
    bool readExact(void *dst, size_t count);
    bool awaitSlot(uint32_t slot);

    unsigned char *shared_;
    std::vector<unsigned char> out_;
    unsigned char in_[256];
    size_t inHead_ = 0, inTail_ = 0;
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
    auto *out = static_cast<unsigned char *>(dst);
    while (count > 0) {
        if (inHead_ == inTail_) {
            int64_t got = channel::receive(in_, sizeof in_);
            if (got <= 0)
                return false;
            inHead_ = 0;
            inTail_ = static_cast<size_t>(got);
        }
        size_t piece = inTail_ - inHead_ < count ? inTail_ - inHead_ : count;
        std::memcpy(out, in_ + inHead_, piece);
        inHead_ += piece;
        out += piece;
        count -= piece;
    }
    return true;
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

bool Stream::request(uint8_t &kind, uint64_t &operand)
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
        operand = 0;
        return kind != kRequestSkip || readExact(&operand, sizeof operand);
    }
}

// The test faults (see the top of the file): false when the read is to fail.
bool sufferFault(const char *fault, uint64_t budget)
{
    if (fault == nullptr)
        return true;
    if (std::strcmp(fault, "crash") == 0)
        std::abort();
    if (std::strcmp(fault, "hang") == 0)
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    if (std::strcmp(fault, "hog") == 0) {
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
    if (std::strncmp(fault, "escape", 6) == 0 && (fault[6] == '\0' || fault[6] == ':'))
        return sandbox::escapes(fault[6] == ':' ? fault + 7 : "");
    return true;
}

bool replyList(Stream &stream, mat::Reader &reader)
{
    int count = 0;
    char **names = reader.dir(&count);
    uint8_t status = count >= 0 ? kDone : kFailed;
    bool sent = stream.put(&status, 1);
    if (sent && count >= 0) {
        uint64_t wide = static_cast<uint64_t>(count);
        sent = stream.put(&wide, sizeof wide);
        for (int i = 0; sent && i < count; ++i)
            sent = putText(stream, names[i], std::strlen(names[i]));
    }
    mxFree(names);
    return sent && stream.flush();
}

bool replyNext(Stream &stream, mat::Reader &reader, bool headerOnly, const char *fault,
               uint64_t budget)
{
    const char *name = nullptr;
    mxArray *pa = reader.next(&name, headerOnly);
    if (pa != nullptr && !sufferFault(fault, budget)) {
        mxDestroyArray(pa);
        pa = nullptr;
    }
    bool sent;
    if (pa != nullptr) {
        uint8_t head[1] = {kDone};
        uint8_t global = reader.lastGlobal() ? 1 : 0;
        sent = stream.put(head, 1) && putText(stream, name, std::strlen(name)) &&
               stream.put(&global, 1) && encodeArray(stream, pa, !headerOnly);
        mxDestroyArray(pa);
    } else if (name != nullptr) {
        uint8_t status = kFailed;
        sent = stream.put(&status, 1) && putText(stream, name, std::strlen(name));
    } else {
        uint8_t status = kEnd;
        sent = stream.put(&status, 1);
    }
    return sent && stream.flush();
}

}  // namespace

int main(int argc, char **argv)
{
    channel::Setup setup;
    if (!channel::attach(argc, argv, kSharedBytes, setup) || !sandbox::limitMemory(setup.budget) ||
        !sandbox::confine())
        return 2;
    const char *fault = std::getenv("MAT73READ_FAULT");
    Stream stream(setup.shared);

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
    uint8_t kind;
    uint64_t operand;
    while (stream.request(kind, operand)) {
        bool answered = false;
        if (kind == kRequestList) {
            answered = replyList(stream, *reader);
        } else if (kind == kRequestNext || kind == kRequestNextInfo) {
            answered = replyNext(stream, *reader, kind == kRequestNextInfo, fault, setup.budget);
        } else if (kind == kRequestSkip) {
            uint8_t done = reader->passOver(operand) ? kDone : kFailed;
            answered = stream.put(&done, 1) && stream.flush();
        }
        if (!answered)
            break;
    }
    // the end of the stream: nothing to keep, nothing to flush
    std::_Exit(0);
}
