// Parallel compression of one variable into a zlib stream, in pieces: the
// piece queue and the choice between holding the compressed element until
// its size is known and streaming it behind a byte count written last. The
// threads are a pool of their own (write_pool.h), the zlib framing another
// file (write_zlib.h).
#include "level5/write_deflate.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <thread>
#include <vector>

#include <platform/iovec.h>

#include "level5/format.h"
#include "level5/write_pool.h"
#include "level5/write_tags.h"
#include "level5/write_zlib.h"

namespace mat::level5::wr {

namespace {

// Variables up to this size are compressed before anything of them is
// written; larger ones go out as they are compressed, behind a tag whose
// byte count is written last.
constexpr uint64_t kHoldLimit = uint64_t{8} << 20;
constexpr int kMaxThreads = 256;
// Pieces in flight at most (each holds up to about 2.5 MiB): the memory taken
// stays the same beyond a dozen and a half threads.
constexpr size_t kMaxInFlight = 20;

// A piece of the element, compressed on its own.
struct Piece : PoolJob {
    std::vector<Segment> segs;
    unsigned char *copy = nullptr;  // kPieceSize bytes once needed; segments point into it
    size_t copyLen = 0;
    size_t len = 0;  // element bytes in the piece
    bool last = false;
    Buf out;
    uLong adler = 1;
    bool ok = true;

    ~Piece() { std::free(copy); }

    void clear()
    {
        segs.clear();
        copyLen = len = 0;
        out.len = 0;
        last = false;
        adler = 1;
        ok = true;
        done = false;
    }
};

bool compressPiece(Piece &pc, z_stream &zs)
{
    return compressSegments(pc.segs, pc.last, zs, pc.out, pc.adler);
}

}  // namespace

int deflateThreads()
{
    const char *env = std::getenv("LIBMAT_THREADS");
    if (env != nullptr && *env != '\0') {
        char *end = nullptr;
        long count = std::strtol(env, &end, 10);
        if (*end == '\0' && count >= 1 && count <= kMaxThreads)
            return static_cast<int>(count);
    }
    unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : hw > unsigned(kMaxThreads) ? kMaxThreads : static_cast<int>(hw);
}

struct Deflater::State {
    Output &file;
    bool seekable;
    int threads;

    uint64_t total = 0, received = 0;
    bool open = false;    // beginOpen: the size is not known, everything is copied
    uint64_t headAt = 0;  // beginOpen: file offset of the head's stored blocks
    size_t headLen = 0;
    uint64_t storedLen = 0;  // bytes of those blocks
    bool hold = true;        // the compressed element is kept until its size is known
    uint64_t tagAt = 0;      // file offset of the tag of a streamed element
    uint64_t packed = 0;     // deflate bytes so far
    uLong adler = 1;
    bool failed = false;
    Buf held;

    std::vector<std::unique_ptr<Piece>> pieces;
    std::vector<Piece *> spare;
    std::deque<Piece *> flight;  // submitted, in element order
    Piece *cur = nullptr;
    size_t maxPieces = 1;

    z_stream own{};  // compresses on the calling thread when there are no workers
    bool ownReady = false;

    WorkerPool pool;
    std::unique_ptr<z_stream[]> streams;  // one per worker (a z_stream must stay in place)
    int streamCount = 0;

    State(Output &output, bool canSeek, int threadCount)
        : file(output), seekable(canSeek), threads(threadCount)
    {
    }

    ~State()
    {
        stopWorkers();
        if (ownReady)
            deflateEnd(&own);
    }

    bool threaded() const { return pool.size() > 0; }

    void stopWorkers()
    {
        pool.stop();
        for (int i = 0; i < streamCount; ++i)
            deflateEnd(&streams[i]);
        streamCount = 0;
    }

    static void runPiece(void *self, PoolJob *job, int worker)
    {
        Piece *pc = static_cast<Piece *>(job);
        pc->ok = compressPiece(*pc, static_cast<State *>(self)->streams[worker]);
    }

    // Workers with a deflate stream each; false when none could be had.
    bool startWorkers(int count)
    {
        streams.reset(new (std::nothrow) z_stream[static_cast<size_t>(count)]);
        if (streams == nullptr)
            return false;
        while (streamCount < count && initStream(streams[streamCount]))
            ++streamCount;
        return streamCount > 0 && pool.start(streamCount, &State::runPiece, this);
    }

    // The compressing side: up to want workers (no more than kMaxInFlight - 3),
    // or the calling thread's own stream when there would be one or none.
    bool startCompressing(uint64_t want)
    {
        if (want > kMaxInFlight - 3)
            want = kMaxInFlight - 3;
        if (want > 1 && startWorkers(static_cast<int>(want)))
            maxPieces = size_t(pool.size()) + 3;
        else if (!(ownReady = initStream(own)))
            return false;
        return true;
    }

    // Every piece in flight written and the workers stopped: false when the
    // element has failed.
    bool drain()
    {
        while (!flight.empty())
            deliverFront(true);
        stopWorkers();
        return !failed;
    }

    // The miCOMPRESSED tag of count bytes and the zlib header after it.
    bool putHead(uint32_t count)
    {
        char *cursor = outputReserve(file, 10);
        if (cursor == nullptr)
            return false;
        putTag(cursor, level5::miCOMPRESSED, count);
        std::memcpy(cursor + 8, kZlibHeader, 2);
        outputCommit(file, 10);
        return true;
    }

    Piece *takeSpare()
    {
        if (!spare.empty()) {
            Piece *pc = spare.back();
            spare.pop_back();
            return pc;
        }
        if (pieces.size() < maxPieces) {
            pieces.push_back(std::make_unique<Piece>());
            return pieces.back().get();
        }
        // all in flight: the oldest is written first
        if (!deliverFront(true))
            return nullptr;
        return takeSpare();
    }

    bool isDone(Piece *pc) { return !threaded() || pool.isDone(pc); }

    void waitDone(Piece *pc)
    {
        if (threaded())
            pool.wait(pc);
    }

    // Writes (or keeps) the oldest piece in flight once it is done; wait says
    // whether to wait for it. false when there was none or writing failed.
    bool deliverFront(bool wait)
    {
        if (flight.empty())
            return false;
        Piece *pc = flight.front();
        if (wait)
            waitDone(pc);
        else if (!isDone(pc))
            return false;
        flight.pop_front();
        bool ok = pc->ok && !failed;
        if (ok) {
            adler = adler32_combine(adler, pc->adler, static_cast<z_off_t>(pc->len));
            packed += pc->out.len;
            if (hold) {
                ok = held.room(pc->out.len);
                if (ok) {
                    std::memcpy(held.data + held.len, pc->out.data, pc->out.len);
                    held.len += pc->out.len;
                }
            } else {
                ok = outputBytes(file, pc->out.data, pc->out.len) && outputRelease(file);
            }
        }
        if (!ok)
            failed = true;
        pc->clear();
        spare.push_back(pc);
        return ok;
    }

    bool submit(Piece *pc)
    {
        flight.push_back(pc);
        if (threaded()) {
            pool.submit(pc);
        } else {
            pc->ok = compressPiece(*pc, own);
            pc->done = true;
        }
        while (deliverFront(false)) {
        }
        return !failed;
    }

    bool add(const unsigned char *bytes, size_t count, bool block)
    {
        while (count > 0) {
            if (received == total)
                return false;  // more than the element's size
            if (cur == nullptr && (cur = takeSpare()) == nullptr)
                return false;
            Piece &pc = *cur;
            size_t space = kPieceSize - pc.len;
            if (space > count)
                space = count;
            if (space > total - received)
                space = static_cast<size_t>(total - received);
            const unsigned char *at = bytes;
            // Without a size, the caller's blocks cannot be waited for: they
            // are copied as well (and still judged as blocks).
            if (!block || open) {
                if (pc.copy == nullptr &&
                    (pc.copy = static_cast<unsigned char *>(std::malloc(kPieceSize))) == nullptr)
                    return false;
                at = pc.copy + pc.copyLen;
                std::memcpy(pc.copy + pc.copyLen, bytes, space);
                pc.copyLen += space;
            }
            if (!pc.segs.empty() && pc.segs.back().block == block &&
                pc.segs.back().bytes + pc.segs.back().size == at)
                pc.segs.back().size += space;
            else
                pc.segs.push_back({at, space, block});
            pc.len += space;
            received += space;
            bytes += space;
            count -= space;
            if (pc.len == kPieceSize || received == total) {
                pc.last = received == total;
                cur = nullptr;
                if (!submit(&pc))
                    return false;
            }
        }
        return true;
    }

    bool begin(uint64_t bytes)
    {
        total = bytes;
        uint64_t count = (total + kPieceSize - 1) / kPieceSize;
        hold = !seekable || total <= kHoldLimit;
        // The calling thread stages the element and writes the compressed
        // pieces in order, which bounds the whole: it compresses only when
        // there are no workers.
        if (!startCompressing(count < uint64_t(threads) ? count : uint64_t(threads)))
            return false;
        if (!hold) {
            tagAt = file.total;
            return putHead(0);  // the byte count follows the data
        }
        return true;
    }

    // The element's size unknown: total stays beyond reach, so that no piece
    // is the last; the stream's end is an empty stored block.
    bool beginOpen(const unsigned char *head, size_t length)
    {
        open = true;
        total = UINT64_MAX;
        hold = false;
        headLen = length;
        if (!startCompressing(uint64_t(threads)))
            return false;
        Buf stored;
        if (!storeInto(stored, head, length, false))
            return false;
        storedLen = stored.len;
        tagAt = file.total;
        if (!putHead(0))  // the byte count follows the data
            return false;
        headAt = file.total;
        return outputBytes(file, stored.data, stored.len) && outputRelease(file);
    }

    bool finishOpen(const unsigned char *head)
    {
        if (cur != nullptr) {
            Piece *pc = cur;
            cur = nullptr;
            if (!submit(pc))
                failed = true;
        }
        if (!drain())
            return false;
        uint64_t count = 2 + storedLen + packed + sizeof kFinalEmptyBlock + 4;
        if (count > kMaxCount)
            return false;
        uLong whole = adler32_combine(adler32_z(adler32_z(0, nullptr, 0), head, headLen), adler,
                                      static_cast<z_off_t>(received));
        unsigned char trailer[4];
        adlerTrailer(whole, trailer);
        Buf stored;
        if (!storeInto(stored, head, headLen, false) || stored.len != storedLen)
            return false;
        uint32_t c32 = static_cast<uint32_t>(count);
        return outputBytes(file, kFinalEmptyBlock, sizeof kFinalEmptyBlock) &&
               outputBytes(file, trailer, 4) && outputFlush(file) &&
               outputPatch(file, tagAt + 4, &c32, 4) &&
               outputPatch(file, headAt, stored.data, stored.len);
    }

    bool finish()
    {
        if (received != total)
            failed = true;
        if (!drain())
            return false;
        uint64_t count = 2 + packed + 4;
        if (count > kMaxCount)
            return false;
        unsigned char trailer[4];
        adlerTrailer(adler, trailer);
        if (hold) {
            if (!putHead(static_cast<uint32_t>(count)))
                return false;
            return outputBytes(file, held.data, held.len) && outputRelease(file) &&
                   outputBytes(file, trailer, 4);
        }
        uint32_t c32 = static_cast<uint32_t>(count);
        return outputBytes(file, trailer, 4) && outputFlush(file) &&
               outputPatch(file, tagAt + 4, &c32, 4);
    }
};

Deflater::Deflater(Output &file, bool seekable, int threads)
    : s_(std::make_unique<State>(file, seekable, threads < 1 ? 1 : threads))
{
}

Deflater::~Deflater() = default;

bool Deflater::begin(uint64_t total)
{
    try {
        return s_->begin(total);
    } catch (...) {
        return false;
    }
}

bool Deflater::take(const Output &stage, const struct iovec *iov, int cnt)
{
    try {
        for (int i = 0; i < cnt; ++i) {
            const unsigned char *bytes = static_cast<const unsigned char *>(iov[i].iov_base);
            bool inBuffer = bytes >= reinterpret_cast<const unsigned char *>(stage.buf) &&
                            bytes < reinterpret_cast<const unsigned char *>(stage.buf) + stage.cap;
            if (!s_->add(bytes, iov[i].iov_len, !inBuffer))
                return false;
        }
        return true;
    } catch (...) {
        return false;  // no memory for a piece's segment list
    }
}

bool Deflater::finish()
{
    try {
        return s_->finish();
    } catch (...) {
        return false;
    }
}

bool Deflater::beginOpen(const unsigned char *head, size_t headLen)
{
    try {
        return s_->beginOpen(head, headLen);
    } catch (...) {
        return false;
    }
}

bool Deflater::finishOpen(const unsigned char *head)
{
    try {
        return s_->finishOpen(head);
    } catch (...) {
        return false;
    }
}

}  // namespace mat::level5::wr
