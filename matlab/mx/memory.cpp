// Managed memory: the mxMalloc family and the host-call recording.
//
// Each block carries a 16-byte header with its size, a magic word and its slot
// in the table of recorded blocks. While a host call is open (mxHostBeginCall)
// new blocks are entered in that table under a lock; mxHostEndCall frees those
// still live. Blocks handed out outside a call, and blocks an array has taken
// over (mxSetData and friends), are not in the table and cost no lock.
#include "array.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kMagic = 0x6d78626bu;  // live managed block
constexpr uint32_t kUnrecorded = 0xffffffffu;

struct BlockHeader {
    size_t size;
    std::atomic<uint32_t> slot;
    uint32_t magic;
};
static_assert(sizeof(BlockHeader) == 16, "keeps malloc's 16-byte alignment");

struct Registry {
    std::mutex lock;
    std::vector<BlockHeader *> live;
};

// Never destroyed: blocks may be freed from other libraries' static destructors.
Registry &registry()
{
    static Registry *r = new Registry;
    return *r;
}
std::atomic<bool> recording{false};

BlockHeader *headerOf(const void *p)
{
    return reinterpret_cast<BlockHeader *>(const_cast<char *>(static_cast<const char *>(p)) -
                                           sizeof(BlockHeader));
}

void *rawAlloc(size_t n, bool zero)
{
    size_t total;
    if (!mx::addOk(n, sizeof(BlockHeader), &total) || total > PTRDIFF_MAX)
        return nullptr;
    void *raw = zero ? std::calloc(1, total) : std::malloc(total);
    if (!raw)
        return nullptr;
    auto *h = new (raw) BlockHeader;
    h->size = n;
    h->slot.store(kUnrecorded, std::memory_order_relaxed);
    h->magic = kMagic;
    return h + 1;
}

// Enters a fresh block in the table when a call is open. false: no memory.
bool record(BlockHeader *h)
{
    if (!recording.load(std::memory_order_acquire))
        return true;
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (!recording.load(std::memory_order_relaxed))
        return true;
    if (r.live.size() >= kUnrecorded)
        return false;
    try {
        r.live.push_back(h);
    } catch (const std::bad_alloc &) {
        return false;
    }
    h->slot.store(static_cast<uint32_t>(r.live.size() - 1), std::memory_order_relaxed);
    return true;
}

// Removes a block from the table; the caller holds the lock.
void unrecordLocked(Registry &r, BlockHeader *h)
{
    uint32_t s = h->slot.load(std::memory_order_relaxed);
    if (s == kUnrecorded || s >= r.live.size() || r.live[s] != h)
        return;
    BlockHeader *last = r.live.back();
    r.live[s] = last;
    last->slot.store(s, std::memory_order_relaxed);
    r.live.pop_back();
    h->slot.store(kUnrecorded, std::memory_order_relaxed);
}

void unrecord(BlockHeader *h)
{
    if (h->slot.load(std::memory_order_relaxed) == kUnrecorded)
        return;
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    unrecordLocked(r, h);
}

void *userAlloc(size_t n, bool zero)
{
    void *p = rawAlloc(n, zero);
    if (p && !record(headerOf(p))) {
        std::free(headerOf(p));
        return nullptr;
    }
    return p;
}

}  // namespace

namespace mx {

void *blockAlloc(size_t n, bool zero)
{
    return rawAlloc(n, zero);
}

bool blockValid(const void *p)
{
    return p && headerOf(p)->magic == kMagic;
}

size_t blockSize(const void *p)
{
    return blockValid(p) ? headerOf(p)->size : 0;
}

void blockAdopt(void *p)
{
    if (blockValid(p))
        unrecord(headerOf(p));
}

void blockFree(void *p)
{
    if (!blockValid(p))
        return;
    BlockHeader *h = headerOf(p);
    unrecord(h);
    h->magic = 0;
    h->~BlockHeader();
    std::free(h);
}

void *blockRealloc(void *p, size_t n)
{
    if (!p)
        return userAlloc(n, false);
    if (!blockValid(p))
        return nullptr;
    size_t total;
    if (!addOk(n, sizeof(BlockHeader), &total) || total > PTRDIFF_MAX)
        return nullptr;
    BlockHeader *h = headerOf(p);
    auto grow = [&]() -> BlockHeader * {
        auto *nh = static_cast<BlockHeader *>(std::realloc(h, total));
        if (nh)
            nh->size = n;
        return nh;
    };
    if (h->slot.load(std::memory_order_relaxed) == kUnrecorded) {
        BlockHeader *nh = grow();
        return nh ? nh + 1 : nullptr;
    }
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    uint32_t s = h->slot.load(std::memory_order_relaxed);
    BlockHeader *nh = grow();
    if (!nh)
        return nullptr;
    if (s != kUnrecorded && s < r.live.size())
        r.live[s] = nh;
    return nh + 1;
}

}  // namespace mx

extern "C" {

void *mxCalloc(size_t n, size_t size)
{
    size_t bytes;
    if (!mx::mulOk(n, size, &bytes))
        return nullptr;
    return userAlloc(bytes, true);
}

void *mxMalloc(size_t n)
{
    return userAlloc(n, false);
}

void *mxRealloc(void *ptr, size_t size)
{
    return mx::blockRealloc(ptr, size);
}

void mxFree(void *ptr)
{
    mx::blockFree(ptr);
}

void mxHostBeginCall(void)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    recording.store(true, std::memory_order_release);
}

void mxHostEndCall(void)
{
    Registry &r = registry();
    std::vector<BlockHeader *> left;
    {
        std::lock_guard<std::mutex> g(r.lock);
        recording.store(false, std::memory_order_release);
        left.swap(r.live);
    }
    for (BlockHeader *h : left) {
        h->magic = 0;
        h->~BlockHeader();
        std::free(h);
    }
}

}  // extern "C"
