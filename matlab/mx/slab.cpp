// Array headers. Every header is at most kDataOffset + kInlineMax bytes, so all
// of them come from slabs of 8-byte size classes (32, 40, ... 280 bytes):
// chunks cut into slots, a free list per thread and class, and a shared pool
// that takes the slots of threads that end. Chunks grow from 64 KiB to 2 MiB
// (those on huge pages where the system allows) and are kept for the life of
// the process. Under the sanitizers every header is an ordinary malloc, so they
// see each one.
#include "array.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MX_PLAIN_HEADERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MX_PLAIN_HEADERS 1
#endif
#endif

namespace {

constexpr size_t kMinSlot = sizeof(mxArray_tag);
constexpr size_t kStep = 8;  // headers and their data need 8-byte alignment only
constexpr size_t kClasses = (mx::kDataOffset + mx::kInlineMax - kMinSlot + kStep - 1) / kStep + 1;

size_t classOf(size_t bytes)
{
    return bytes <= kMinSlot ? 0 : (bytes - kMinSlot + kStep - 1) / kStep;
}
size_t slotSize(size_t c)
{
    return kMinSlot + kStep * c;
}

static_assert(sizeof(BigArray) <= kMinSlot + kStep * (kClasses - 1), "big headers fit a class");

#ifndef MX_PLAIN_HEADERS
constexpr size_t kFirstChunk = 64 * 1024;
constexpr size_t kHugeChunk = 2 * 1024 * 1024;

struct Node {
    Node *next;
    char *end;  // for a spare range: where it ends
};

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
    static Pool *p = new Pool;  // never destroyed: headers outlive static destructors
    return *p;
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
    ~Cache();
};

// The cache itself needs a destructor, so reaching it goes through the
// general TLS path; the pointer to it (a few bytes of static TLS) is reached
// directly on every allocation.
thread_local Cache cache;
__attribute__((tls_model("initial-exec"))) thread_local Cache *cachePtr = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool cacheGone = false;

Cache *threadCache()
{
    Cache *c = cachePtr;
    if (__builtin_expect(c != nullptr, 1))
        return c;
    if (cacheGone)
        return nullptr;
    return cachePtr = &cache;
}

Cache::~Cache()
{
    cacheGone = true;
    cachePtr = nullptr;
    Pool &p = pool();
    std::lock_guard<std::mutex> g(p.lock);
    for (size_t c = 0; c < kClasses; ++c) {
        ClassCache &cc = cls[c];
        if (cc.free) {
            if (!cc.tail)
                for (cc.tail = cc.free; cc.tail->next;)
                    cc.tail = cc.tail->next;
            cc.tail->next = p.cls[c].free;
            p.cls[c].free = cc.free;
        }
        if (cc.end - cc.bump >= static_cast<ptrdiff_t>(slotSize(c))) {
            Node *range = reinterpret_cast<Node *>(cc.bump);
            range->end = cc.end;
            range->next = p.cls[c].spare;
            p.cls[c].spare = range;
        }
        cc = ClassCache{};
    }
}

char *newChunk(size_t bytes)
{
    if (bytes < kHugeChunk)
        return static_cast<char *>(std::malloc(bytes));
    // A 2 MiB chunk on a 2 MiB boundary, so it can sit on one huge page.
    size_t span = bytes + kHugeChunk;
    void *m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return nullptr;
    char *base = static_cast<char *>(m);
    char *aligned = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(base) + kHugeChunk - 1) &
                                             ~(kHugeChunk - 1));
    if (aligned > base)
        munmap(base, static_cast<size_t>(aligned - base));
    char *tail = aligned + bytes;
    if (tail < base + span)
        munmap(tail, static_cast<size_t>(base + span - tail));
    madvise(aligned, bytes, MADV_HUGEPAGE);  // a hint; fine to fail
    return aligned;
}

void *refill(ClassCache &cc, size_t c)
{
    size_t slot = slotSize(c);
    Pool &p = pool();
    std::lock_guard<std::mutex> g(p.lock);
    ClassPool &cp = p.cls[c];
    if (Node *n = cp.free) {
        cc.free = n->next;
        cc.tail = nullptr;  // unknown until needed (when the thread ends)
        cp.free = nullptr;
        return n;
    }
    if (Node *r = cp.spare) {
        cp.spare = r->next;
        cc.bump = reinterpret_cast<char *>(r) + slot;
        cc.end = r->end;
        return r;
    }
    char *chunk = newChunk(cc.nextChunk);
    if (!chunk)
        return nullptr;
    Node *link = reinterpret_cast<Node *>(chunk);
    link->next = cp.chunks;
    cp.chunks = link;
    char *end = chunk + cc.nextChunk / slot * slot;
    if (cc.nextChunk < kHugeChunk)
        cc.nextChunk *= 2;
    cc.bump = chunk + 2 * slot;
    cc.end = end;
    return chunk + slot;
}

void *slabAlloc(size_t c)
{
    Cache *tc = threadCache();
    if (!tc)
        return std::malloc(slotSize(c));  // a thread's last allocations, after its cache went away
    ClassCache &cc = tc->cls[c];
    if (Node *n = cc.free) {
        cc.free = n->next;
        return n;
    }
    if (cc.end - cc.bump >= static_cast<ptrdiff_t>(slotSize(c))) {
        void *p = cc.bump;
        cc.bump += slotSize(c);
        return p;
    }
    return refill(cc, c);
}

void slabFree(void *p, size_t c)
{
    Node *n = static_cast<Node *>(p);
    Cache *tc = threadCache();
    if (!tc) {
        Pool &pl = pool();
        std::lock_guard<std::mutex> g(pl.lock);
        n->next = pl.cls[c].free;
        pl.cls[c].free = n;
        return;
    }
    ClassCache &cc = tc->cls[c];
    if (!cc.free)
        cc.tail = n;
    n->next = cc.free;
    cc.free = n;
}
#else
void *slabAlloc(size_t c)
{
    return std::malloc(slotSize(c));
}
void slabFree(void *p, size_t)
{
    std::free(p);
}
#endif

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
    void *p = slabAlloc(classOf(bytes));
    if (!p)
        return nullptr;
    std::memset(p, 0, bytes < kMinSlot ? kMinSlot : bytes);
    return static_cast<mxArray *>(p);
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
