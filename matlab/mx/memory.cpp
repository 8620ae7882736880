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
    uint64_t size;  // 64 bits wherever size_t is shorter, for the alignment
    std::atomic<uint32_t> slot;
    uint32_t magic;
};
static_assert(sizeof(BlockHeader) == 16, "keeps malloc's alignment (16 or 8 bytes)");

struct Registry {
    std::mutex lock;
    std::vector<BlockHeader *> live;
};

// Never destroyed: blocks may be freed from other libraries' static destructors.
Registry &registry()
{
    static Registry *instance = new Registry;
    return *instance;
}
std::atomic<bool> recording{false};

BlockHeader *headerOf(const void *block)
{
    return reinterpret_cast<BlockHeader *>(const_cast<char *>(static_cast<const char *>(block)) -
                                           sizeof(BlockHeader));
}

void *rawAlloc(size_t size, bool zero)
{
    size_t total;
    if (!mx::addOk(size, sizeof(BlockHeader), &total) || total > PTRDIFF_MAX)
        return nullptr;
    void *raw = zero ? std::calloc(1, total) : std::malloc(total);
    if (!raw)
        return nullptr;
    auto *header = new (raw) BlockHeader;
    header->size = size;
    header->slot.store(kUnrecorded, std::memory_order_relaxed);
    header->magic = kMagic;
    return header + 1;
}

// Enters a fresh block in the table when a call is open. false: no memory.
bool record(BlockHeader *header)
{
    if (!recording.load(std::memory_order_acquire))
        return true;
    Registry &table = registry();
    std::lock_guard<std::mutex> guard(table.lock);
    if (!recording.load(std::memory_order_relaxed))
        return true;
    if (table.live.size() >= kUnrecorded)
        return false;
    try {
        table.live.push_back(header);
    } catch (const std::bad_alloc &) {
        return false;
    }
    header->slot.store(static_cast<uint32_t>(table.live.size() - 1), std::memory_order_relaxed);
    return true;
}

// Removes a block from the table; the caller holds the lock.
void unrecordLocked(Registry &table, BlockHeader *header)
{
    uint32_t slot = header->slot.load(std::memory_order_relaxed);
    if (slot == kUnrecorded || slot >= table.live.size() || table.live[slot] != header)
        return;
    BlockHeader *last = table.live.back();
    table.live[slot] = last;
    last->slot.store(slot, std::memory_order_relaxed);
    table.live.pop_back();
    header->slot.store(kUnrecorded, std::memory_order_relaxed);
}

void unrecord(BlockHeader *header)
{
    if (header->slot.load(std::memory_order_relaxed) == kUnrecorded)
        return;
    Registry &table = registry();
    std::lock_guard<std::mutex> guard(table.lock);
    unrecordLocked(table, header);
}

void *userAlloc(size_t size, bool zero)
{
    void *block = rawAlloc(size, zero);
    if (block && !record(headerOf(block))) {
        std::free(headerOf(block));
        return nullptr;
    }
    return block;
}

}  // namespace

namespace mx {

void *blockAlloc(size_t size, bool zero)
{
    return rawAlloc(size, zero);
}

bool blockValid(const void *block)
{
    return block && headerOf(block)->magic == kMagic;
}

size_t blockSize(const void *block)
{
    return blockValid(block) ? headerOf(block)->size : 0;
}

void blockAdopt(void *block)
{
    if (blockValid(block))
        unrecord(headerOf(block));
}

void blockFree(void *block)
{
    if (!blockValid(block))
        return;
    BlockHeader *header = headerOf(block);
    unrecord(header);
    header->magic = 0;
    header->~BlockHeader();
    std::free(header);
}

void *blockRealloc(void *block, size_t size)
{
    if (!block)
        return userAlloc(size, false);
    if (!blockValid(block))
        return nullptr;
    size_t total;
    if (!addOk(size, sizeof(BlockHeader), &total) || total > PTRDIFF_MAX)
        return nullptr;
    BlockHeader *header = headerOf(block);
    auto grow = [&]() -> BlockHeader * {
        auto *nh = static_cast<BlockHeader *>(std::realloc(header, total));
        if (nh)
            nh->size = size;
        return nh;
    };
    if (header->slot.load(std::memory_order_relaxed) == kUnrecorded) {
        BlockHeader *nh = grow();
        return nh ? nh + 1 : nullptr;
    }
    Registry &table = registry();
    std::lock_guard<std::mutex> guard(table.lock);
    uint32_t slot = header->slot.load(std::memory_order_relaxed);
    BlockHeader *nh = grow();
    if (!nh)
        return nullptr;
    if (slot != kUnrecorded && slot < table.live.size())
        table.live[slot] = nh;
    return nh + 1;
}

}  // namespace mx

extern "C" {

void *mxCalloc(size_t count, size_t size)
{
    size_t bytes;
    if (!mx::mulOk(count, size, &bytes))
        return nullptr;
    return userAlloc(bytes, true);
}

void *mxMalloc(size_t size)
{
    return userAlloc(size, false);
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
    Registry &table = registry();
    std::lock_guard<std::mutex> guard(table.lock);
    recording.store(true, std::memory_order_release);
}

void mxHostEndCall(void)
{
    Registry &table = registry();
    std::vector<BlockHeader *> left;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        recording.store(false, std::memory_order_release);
        left.swap(table.live);
    }
    for (BlockHeader *header : left) {
        header->magic = 0;
        header->~BlockHeader();
        std::free(header);
    }
}

}  // extern "C"
