// Array headers. Every header is at most kDataOffset + kInlineMax bytes, so all
// of them come from slabs of 8-byte size classes (32, 40, ... 280 bytes):
// chunks cut into slots, a free list per thread and class, and a shared pool
// that takes the slots of threads that end. Chunks grow from 64 KiB to 2 MiB
// (those on huge pages where the system allows) and are kept for the life of
// the process.
//
// Under AddressSanitizer a free slot is poisoned until it is handed out again,
// so a use of a destroyed array is caught. Its leak checks see a block as a
// whole, and a chunk of many headers would hide a leaked header (and the
// arrays it holds) behind its live neighbours; so there each chunk is one
// slot, not linked to the others, with the slot's free-list link in a word
// after it (pointers kept in poisoned memory are invisible to the leak
// checks), while the free lists, the threads' caches and the shared pool work
// as always. ThreadSanitizer runs the slab unchanged.
#include "array.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <platform/pages.h>
#include <platform/thread_exit.h>

#if defined(__SANITIZE_ADDRESS__)
#define MX_POISON_SLOTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MX_POISON_SLOTS 1
#endif
#endif
#ifdef MX_POISON_SLOTS
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr size_t kMinSlot = sizeof(mxArray_tag);
constexpr size_t kStep = 8;  // headers and their data need 8-byte alignment only
constexpr size_t kClasses = (mx::kDataOffset + mx::kInlineMax - kMinSlot + kStep - 1) / kStep + 1;

size_t classOf(size_t bytes)
{
    return bytes <= kMinSlot ? 0 : (bytes - kMinSlot + kStep - 1) / kStep;
}
size_t slotSize(size_t sizeClass)
{
    return kMinSlot + kStep * sizeClass;
}

static_assert(sizeof(BigArray) <= kMinSlot + kStep * (kClasses - 1), "big headers fit a class");

constexpr size_t kFirstChunk = 64 * 1024;
constexpr size_t kHugeChunk = 2 * 1024 * 1024;
#ifdef MX_POISON_SLOTS
constexpr bool kChunkPerSlot = true;
#else
constexpr bool kChunkPerSlot = false;
#endif

// A slot with no header in it: a link of a free list, or the start of a spare
// range (the unused tail of a chunk).
struct Node {
    Node *next;
    char *end;  // for a spare range: where it ends
};

static_assert(sizeof(Node) <= kMinSlot, "a free slot holds its links");

#ifdef MX_POISON_SLOTS
void poison(const void *p, size_t bytes)
{
    ASAN_POISON_MEMORY_REGION(p, bytes);
}
void unpoison(const void *p, size_t bytes)
{
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
}
#else
void poison(const void *, size_t) {}
void unpoison(const void *, size_t) {}
#endif

// The bytes a slot of class c takes in memory: the slot and, with one slot
// per chunk, the word after it that holds the slot's free-list link (outside
// the poisoned slot, where the leak checks follow it).
size_t slotSpan(size_t sizeClass)
{
    return slotSize(sizeClass) + (kChunkPerSlot ? sizeof(Node *) : 0);
}

Node *&linkOf(Node *node, size_t sizeClass)
{
    if (kChunkPerSlot)
        return *reinterpret_cast<Node **>(reinterpret_cast<char *>(node) + slotSize(sizeClass));
    return node->next;
}

struct ClassPool {
    Node *free = nullptr;
    Node *spare = nullptr;   // unused tails of the chunks of threads that ended
    Node *chunks = nullptr;  // every chunk, linked through its first slot
};

struct Pool {
    std::mutex lock;
    ClassPool cls[kClasses];
};

Pool &pool()
{
    static Pool *instance = new Pool;  // never destroyed: headers outlive static destructors
    return *instance;
}

struct ClassCache {
    Node *free = nullptr;
    Node *tail = nullptr;
    char *bump = nullptr;
    char *end = nullptr;
    size_t nextChunk = kFirstChunk;
};

struct Cache {
    ClassCache cls[kClasses];
};

// Each thread's cache is made on its first allocation and handed back to the
// pool when the thread ends. The pointer to it (a few bytes of static TLS) is
// reached directly on every allocation.
__attribute__((tls_model("initial-exec"))) thread_local Cache *cachePtr = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool cacheGone = false;

void releaseCache(void *arg)
{
    Cache *cache = static_cast<Cache *>(arg);
    cacheGone = true;
    cachePtr = nullptr;
    Pool &shared = pool();
    std::lock_guard<std::mutex> guard(shared.lock);
    for (size_t c = 0; c < kClasses; ++c) {
        ClassCache &cc = cache->cls[c];
        if (cc.free) {
            if (!cc.tail)
                for (cc.tail = cc.free; Node *next = linkOf(cc.tail, c);)
                    cc.tail = next;
            linkOf(cc.tail, c) = shared.cls[c].free;
            shared.cls[c].free = cc.free;
        }
        if (cc.end - cc.bump >= static_cast<ptrdiff_t>(slotSize(c))) {
            Node *range = reinterpret_cast<Node *>(cc.bump);
            range->next = shared.cls[c].spare;
            range->end = cc.end;
            shared.cls[c].spare = range;
        }
    }
    delete cache;
}

Cache *threadCache()
{
    Cache *cached = cachePtr;
    if (__builtin_expect(cached != nullptr, 1))
        return cached;
    if (cacheGone)
        return nullptr;
    cached = new (std::nothrow) Cache;
    if (cached == nullptr || !platform::atThreadExit(releaseCache, cached)) {
        delete cached;
        return nullptr;  // this thread's headers come from malloc
    }
    return cachePtr = cached;
}

char *newChunk(size_t bytes)
{
    if (bytes < kHugeChunk)
        return static_cast<char *>(std::malloc(bytes));
    // A 2 MiB chunk on a 2 MiB boundary, so it can sit on one huge page.
    return static_cast<char *>(platform::reservePages(bytes, kHugeChunk));
}

void *refill(ClassCache &cc, size_t sizeClass)
{
    size_t slot = slotSize(sizeClass);
    Pool &shared = pool();
    std::lock_guard<std::mutex> guard(shared.lock);
    ClassPool &cp = shared.cls[sizeClass];
    if (Node *node = cp.free) {
        cc.free = linkOf(node, sizeClass);
        cc.tail = nullptr;  // unknown until needed (when the thread ends)
        cp.free = nullptr;
        unpoison(node, slot);
        return node;
    }
    if (Node *spare = cp.spare) {
        cp.spare = spare->next;
        cc.bump = reinterpret_cast<char *>(spare) + slot;
        cc.end = spare->end;
        return spare;
    }
    if (kChunkPerSlot)
        return newChunk(slotSpan(sizeClass));
    char *chunk = newChunk(cc.nextChunk);
    if (!chunk)
        return nullptr;
    char *end = chunk + cc.nextChunk / slot * slot;
    Node *link = reinterpret_cast<Node *>(chunk);
    link->next = cp.chunks;
    cp.chunks = link;
    if (cc.nextChunk < kHugeChunk)
        cc.nextChunk *= 2;
    cc.bump = chunk + 2 * slot;
    cc.end = end;
    return chunk + slot;
}

void *slabAlloc(size_t sizeClass)
{
    Cache *tc = threadCache();
    if (!tc)
        return std::malloc(
            slotSpan(sizeClass));  // a thread's last allocations, after its cache went away
    ClassCache &cc = tc->cls[sizeClass];
    if (Node *node = cc.free) {
        cc.free = linkOf(node, sizeClass);
        unpoison(node, slotSize(sizeClass));
        return node;
    }
    if (cc.end - cc.bump >= static_cast<ptrdiff_t>(slotSize(sizeClass))) {
        void *slot = cc.bump;
        cc.bump += slotSize(sizeClass);
        return slot;
    }
    return refill(cc, sizeClass);
}

void slabFree(void *block, size_t sizeClass)
{
    Node *node = static_cast<Node *>(block);
    poison(node, slotSize(sizeClass));
    Cache *tc = threadCache();
    if (!tc) {
        Pool &pl = pool();
        std::lock_guard<std::mutex> guard(pl.lock);
        linkOf(node, sizeClass) = pl.cls[sizeClass].free;
        pl.cls[sizeClass].free = node;
        return;
    }
    ClassCache &cc = tc->cls[sizeClass];
    if (!cc.free)
        cc.tail = node;
    linkOf(node, sizeClass) = cc.free;
    cc.free = node;
}

}  // namespace

namespace mx {

size_t headerBytes(const mxArray *pa)
{
    if (pa->flags & kFlagBig)
        return sizeof(BigArray);
    return kDataOffset + (pa->inl < 8 ? 8 : pa->inl);
}

mxArray *newHeader(size_t bytes)
{
    void *block = slabAlloc(classOf(bytes));
    if (!block)
        return nullptr;
    std::memset(block, 0, bytes < kMinSlot ? kMinSlot : bytes);
    return static_cast<mxArray *>(block);
}

mxArray *newScalarHeader()
{
    return static_cast<mxArray *>(slabAlloc(0));
}

void freeHeader(mxArray *pa)
{
    slabFree(pa, classOf(headerBytes(pa)));
}

}  // namespace mx
