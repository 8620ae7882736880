// Parallel compression of one variable into a zlib stream, in pieces.
#include "level5/write_deflate.h"

#include <zlib.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <platform/iovec.h>

#include "level5/format.h"
#include "level5/write_tags.h"

namespace mat::level5::wr {

namespace {

constexpr int kLevel = Z_DEFAULT_COMPRESSION;
constexpr unsigned char kZlibHeader[2] = {0x78, 0x9C};  // deflate, 32 KiB window, default level
constexpr size_t kChunk = size_t{1} << 16;  // a data block is judged in chunks this size
constexpr size_t kJudgeMin = 4096;          // below it, data is always deflated
constexpr size_t kStoredMax = 65535;        // bytes of one stored block
// Variables up to this size are compressed before anything of them is
// written; larger ones go out as they are compressed, behind a tag whose
// byte count is written last.
constexpr uint64_t kHoldLimit = uint64_t{8} << 20;
constexpr int kMaxThreads = 256;
// Pieces in flight at most (each holds up to about 2.5 MiB): the memory taken
// stays the same beyond a dozen and a half threads.
constexpr size_t kMaxInFlight = 20;

// A growable byte buffer that never throws.
struct Buf {
    unsigned char *data = nullptr;
    size_t len = 0, cap = 0;

    Buf() = default;
    Buf(const Buf &) = delete;
    Buf &operator=(const Buf &) = delete;
    ~Buf() { std::free(data); }

    // Room for n more bytes.
    bool room(size_t count)
    {
        if (cap - len >= count)
            return true;
        size_t want = cap + cap / 2;
        if (want < len + count)
            want = len + count;
        void *grown = std::realloc(data, want);
        if (grown == nullptr)
            return false;
        data = static_cast<unsigned char *>(grown);
        cap = want;
        return true;
    }
};

struct Segment {
    const unsigned char *bytes;
    size_t size;
    bool block;  // a data block the caller holds (may be stored); else copied element bytes
};

struct Piece {
    std::vector<Segment> segs;
    unsigned char *copy = nullptr;  // kPieceSize bytes once needed; segments point into it
    size_t copyLen = 0;
    size_t len = 0;  // element bytes in the piece
    bool last = false;
    Buf out;
    uLong adler = 1;
    bool ok = true;
    bool done = false;  // guarded by the state's mutex while workers run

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

// Whether a chunk of data would gain nothing from deflate: its byte
// distribution is close to uniform (Huffman codes cannot shorten it) and
// hardly any 4-byte sequence in it repeats (no matches to find).
bool looksRandom(const unsigned char *bytes, size_t count)
{
    uint32_t hist[4][256] = {};
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        ++hist[0][bytes[i]];
        ++hist[1][bytes[i + 1]];
        ++hist[2][bytes[i + 2]];
        ++hist[3][bytes[i + 3]];
    }
    for (; i < count; ++i)
        ++hist[0][bytes[i]];
    // Pearson's chi-square against the uniform distribution, in integers:
    // 256 sum(c^2) / n - n. Uniform bytes give about 255 (deviation 23); the
    // bound lets through at most about 0.05 bits a byte that Huffman codes
    // could save.
    uint64_t squares = 0;
    for (int b = 0; b < 256; ++b) {
        uint64_t frequency = uint64_t{hist[0][b]} + hist[1][b] + hist[2][b] + hist[3][b];
        squares += frequency * frequency;
    }
    uint64_t bound = 255 + 115 + count / 16;
    if (256 * squares > uint64_t{count} * (count + bound))
        return false;
    // Repeated 4-byte sequences, looked for at anchors chosen by content (a
    // byte below 4, about one in 64 of near-uniform bytes), so that both
    // copies of a repeat have their anchors at the same places in them. An
    // empty slot points at the chunk's first word, a real earlier sequence.
    uint32_t last[4096] = {};
    size_t anchors = 0, repeats = 0;
    constexpr uint64_t kOnes = 0x0101010101010101ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
    for (i = 0; i + 12 <= count; i += 8) {
        uint64_t eightBytes;
        std::memcpy(&eightBytes, bytes + i, 8);
        uint64_t masked = eightBytes & (0xFC * kOnes);
        uint64_t low = ~(((masked & kLow7) + kLow7) | masked) & (0x80 * kOnes);  // bytes below 4
        while (low != 0) {
            size_t at = i + static_cast<size_t>(__builtin_ctzll(low) >> 3);
            low &= low - 1;
            uint32_t word, previous;
            std::memcpy(&word, bytes + at, 4);
            uint32_t slot = (word * 2654435761u) >> 20;
            std::memcpy(&previous, bytes + last[slot], 4);
            repeats += previous == word;
            last[slot] = static_cast<uint32_t>(at);
            ++anchors;
        }
    }
    return repeats * 32 <= anchors;
}

// Runs deflate over n bytes with the given flush, growing out as needed.
bool deflateInto(z_stream &zs, Buf &out, const unsigned char *bytes, size_t count, int flush)
{
    zs.next_in = const_cast<unsigned char *>(bytes);
    zs.avail_in = static_cast<uInt>(count);
    for (;;) {
        if (!out.room(count + count / 8 + 256))
            return false;
        zs.next_out = out.data + out.len;
        zs.avail_out = static_cast<uInt>(out.cap - out.len);
        int rc = deflate(&zs, flush);
        out.len = static_cast<size_t>(zs.next_out - out.data);
        if (rc == Z_STREAM_ERROR)
            return false;
        if (flush == Z_FINISH ? rc == Z_STREAM_END : zs.avail_in == 0 && zs.avail_out != 0)
            return true;
        count = zs.avail_in;
    }
}

// Stored blocks of n bytes; the last one ends the stream when final.
bool storeInto(Buf &out, const unsigned char *bytes, size_t count, bool final)
{
    if (!out.room(count + 5 * (count / kStoredMax + 1)))
        return false;
    do {
        size_t piece = count < kStoredMax ? count : kStoredMax;
        unsigned char *block = out.data + out.len;
        block[0] =
            final && piece == count ? 1 : 0;  // BFINAL, type 00, then up to the byte boundary
        block[1] = static_cast<unsigned char>(piece);
        block[2] = static_cast<unsigned char>(piece >> 8);
        block[3] = static_cast<unsigned char>(~piece);
        block[4] = static_cast<unsigned char>(~piece >> 8);
        std::memcpy(block + 5, bytes, piece);
        out.len += 5 + piece;
        bytes += piece;
        count -= piece;
    } while (count > 0);
    return true;
}

// Compresses one piece into raw deflate blocks that end on a byte boundary,
// the last piece's ending the stream. Runs of deflated bytes start afresh
// (they may follow stored bytes the deflate state never saw).
bool compressPiece(Piece &pc, z_stream &zs)
{
    pc.out.len = 0;
    pc.adler = adler32_z(0, nullptr, 0);
    bool deflating = false;
    for (size_t s = 0; s < pc.segs.size(); ++s) {
        const Segment &seg = pc.segs[s];
        pc.adler = adler32_z(pc.adler, seg.bytes, seg.size);
        for (size_t off = 0; off < seg.size;) {
            size_t count = seg.block && seg.size - off > kChunk ? kChunk : seg.size - off;
            const unsigned char *bytes = seg.bytes + off;
            off += count;
            bool final = pc.last && s + 1 == pc.segs.size() && off == seg.size;
            if (seg.block && count >= kJudgeMin && looksRandom(bytes, count)) {
                if (deflating && !deflateInto(zs, pc.out, nullptr, 0, Z_SYNC_FLUSH))
                    return false;
                deflating = false;
                if (!storeInto(pc.out, bytes, count, final))
                    return false;
                continue;
            }
            if (!deflating && deflateReset(&zs) != Z_OK)
                return false;
            deflating = true;
            if (!deflateInto(zs, pc.out, bytes, count, final ? Z_FINISH : Z_NO_FLUSH))
                return false;
        }
    }
    return !deflating || pc.last || deflateInto(zs, pc.out, nullptr, 0, Z_SYNC_FLUSH);
}

// A worker thread's entry. A type of this file alone, so that the thread's
// internals made for it stay out of the library's exports.
struct Job {
    void (*run)(void *, z_stream *);
    void *self;
    z_stream *zs;
    void operator()() const { run(self, zs); }
};

bool initStream(z_stream &zs)
{
    std::memset(&zs, 0, sizeof zs);
    return deflateInit2(&zs, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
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

    std::mutex lock;
    std::condition_variable work, finished;
    std::deque<Piece *> queue;
    bool stop = false;
    std::vector<std::thread> workers;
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

    void stopWorkers()
    {
        {
            std::lock_guard<std::mutex> lk(lock);
            stop = true;
        }
        work.notify_all();
        for (std::thread &worker : workers)
            worker.join();
        workers.clear();
        for (int i = 0; i < streamCount; ++i)
            deflateEnd(&streams[i]);
        streamCount = 0;
    }

    static void runWorker(void *self, z_stream *zs) { static_cast<State *>(self)->workerLoop(zs); }

    void workerLoop(z_stream *zs)
    {
        std::unique_lock<std::mutex> lk(lock);
        for (;;) {
            work.wait(lk, [&] { return stop || !queue.empty(); });
            if (queue.empty())
                return;
            Piece *pc = queue.front();
            queue.pop_front();
            lk.unlock();
            bool ok = compressPiece(*pc, *zs);
            lk.lock();
            pc->ok = ok;
            pc->done = true;
            finished.notify_all();
        }
    }

    bool startWorkers(int count)
    {
        streams.reset(new (std::nothrow) z_stream[static_cast<size_t>(count)]);
        if (streams == nullptr)
            return false;
        while (streamCount < count && initStream(streams[streamCount]))
            ++streamCount;
        workers.reserve(static_cast<size_t>(streamCount));
        for (int i = 0; i < streamCount; ++i) {
            try {
                workers.emplace_back(Job{&State::runWorker, this, &streams[i]});
            } catch (...) {
                break;  // no more threads to be had: fewer workers
            }
        }
        return !workers.empty();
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

    bool isDone(Piece *pc)
    {
        if (workers.empty())
            return true;
        std::lock_guard<std::mutex> lk(lock);
        return pc->done;
    }

    void waitDone(Piece *pc)
    {
        if (workers.empty())
            return;
        std::unique_lock<std::mutex> lk(lock);
        finished.wait(lk, [&] { return pc->done; });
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
        if (workers.empty()) {
            pc->ok = compressPiece(*pc, own);
            pc->done = true;
        } else {
            {
                std::lock_guard<std::mutex> lk(lock);
                queue.push_back(pc);
            }
            work.notify_one();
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
        uint64_t want = count < uint64_t(threads) ? count : uint64_t(threads);
        if (want > kMaxInFlight - 3)
            want = kMaxInFlight - 3;
        if (want > 1 && startWorkers(static_cast<int>(want)))
            maxPieces = workers.size() + 3;
        else if (!(ownReady = initStream(own)))
            return false;
        if (!hold) {
            tagAt = file.total;
            char *cursor = outputReserve(file, 10);
            if (cursor == nullptr)
                return false;
            putTag(cursor, level5::miCOMPRESSED, 0);  // the byte count follows the data
            std::memcpy(cursor + 8, kZlibHeader, 2);
            outputCommit(file, 10);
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
        uint64_t want = uint64_t(threads) < kMaxInFlight - 3 ? uint64_t(threads) : kMaxInFlight - 3;
        if (want > 1 && startWorkers(static_cast<int>(want)))
            maxPieces = workers.size() + 3;
        else if (!(ownReady = initStream(own)))
            return false;
        Buf stored;
        if (!storeInto(stored, head, length, false))
            return false;
        storedLen = stored.len;
        tagAt = file.total;
        char *cursor = outputReserve(file, 10);
        if (cursor == nullptr)
            return false;
        putTag(cursor, level5::miCOMPRESSED, 0);  // the byte count follows the data
        std::memcpy(cursor + 8, kZlibHeader, 2);
        outputCommit(file, 10);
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
        while (!flight.empty())
            deliverFront(true);
        stopWorkers();
        if (failed)
            return false;
        static constexpr unsigned char kFinalEmpty[5] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
        uint64_t count = 2 + storedLen + packed + sizeof kFinalEmpty + 4;
        if (count > kMaxCount)
            return false;
        uLong whole = adler32_combine(adler32_z(adler32_z(0, nullptr, 0), head, headLen), adler,
                                      static_cast<z_off_t>(received));
        unsigned char trailer[4] = {
            static_cast<unsigned char>(whole >> 24), static_cast<unsigned char>(whole >> 16),
            static_cast<unsigned char>(whole >> 8), static_cast<unsigned char>(whole)};
        Buf stored;
        if (!storeInto(stored, head, headLen, false) || stored.len != storedLen)
            return false;
        uint32_t c32 = static_cast<uint32_t>(count);
        return outputBytes(file, kFinalEmpty, sizeof kFinalEmpty) &&
               outputBytes(file, trailer, 4) && outputFlush(file) &&
               outputPatch(file, tagAt + 4, &c32, 4) &&
               outputPatch(file, headAt, stored.data, stored.len);
    }

    bool finish()
    {
        if (received != total)
            failed = true;
        while (!flight.empty())
            deliverFront(true);
        stopWorkers();
        if (failed)
            return false;
        uint64_t count = 2 + packed + 4;
        if (count > kMaxCount)
            return false;
        unsigned char trailer[4] = {
            static_cast<unsigned char>(adler >> 24), static_cast<unsigned char>(adler >> 16),
            static_cast<unsigned char>(adler >> 8), static_cast<unsigned char>(adler)};
        if (hold) {
            char *cursor = outputReserve(file, 10);
            if (cursor == nullptr)
                return false;
            putTag(cursor, level5::miCOMPRESSED, static_cast<uint32_t>(count));
            std::memcpy(cursor + 8, kZlibHeader, 2);
            outputCommit(file, 10);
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
