// Array headers. Most arrays are one 32-byte header (scalars, small vectors'
// headers, cells), so those come from a slab: 512 KiB chunks cut into 32-byte
// slots, a free list per thread, and a shared pool that takes the slots of
// threads that end. Chunks are kept for the life of the process. Under the
// sanitizers every header is an ordinary malloc, so they see each one.
#include "array.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MX_PLAIN_HEADERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MX_PLAIN_HEADERS 1
#endif
#endif

namespace {

constexpr size_t kSlot = sizeof(mxArray_tag);

#ifndef MX_PLAIN_HEADERS
constexpr size_t kChunkSlots = 16384;

struct Node {
    Node *next;
};

struct Pool {
    std::mutex lock;
    Node *free = nullptr;
    Node *chunks = nullptr;   // linked through each chunk's first slot
};

Pool &pool() {
    static Pool *p = new Pool;
    return *p;
}

struct Cache {
    Node *free = nullptr;
    char *bump = nullptr;
    char *end = nullptr;
    ~Cache();
};

thread_local Cache cache;
thread_local bool cacheGone = false;

Cache::~Cache() {
    cacheGone = true;
    for (; bump != end; bump += kSlot) {
        Node *n = reinterpret_cast<Node *>(bump);
        n->next = free;
        free = n;
    }
    if (!free) return;
    Node *tail = free;
    while (tail->next) tail = tail->next;
    Pool &p = pool();
    std::lock_guard<std::mutex> g(p.lock);
    tail->next = p.free;
    p.free = free;
    free = nullptr;
}

void *refill(Cache &c) {
    Pool &p = pool();
    std::lock_guard<std::mutex> g(p.lock);
    if (p.free) {
        Node *n = p.free;
        c.free = n->next;
        p.free = nullptr;
        return n;
    }
    char *chunk = static_cast<char *>(std::malloc(kChunkSlots * kSlot));
    if (!chunk) return nullptr;
    Node *link = reinterpret_cast<Node *>(chunk);
    link->next = p.chunks;
    p.chunks = link;
    c.bump = chunk + 2 * kSlot;
    c.end = chunk + kChunkSlots * kSlot;
    return chunk + kSlot;
}
#endif

}  // namespace

namespace mxi {

#ifdef MX_PLAIN_HEADERS
void *slabAlloc() { return std::malloc(kSlot); }
void slabFree(void *p) { std::free(p); }
#else
void *slabAlloc() {
    if (cacheGone) {
        void *p = std::malloc(kSlot);   // freed into the pool below
        return p;
    }
    Cache &c = cache;
    if (Node *n = c.free) {
        c.free = n->next;
        return n;
    }
    if (c.bump != c.end) {
        void *p = c.bump;
        c.bump += kSlot;
        return p;
    }
    return refill(c);
}

void slabFree(void *p) {
    Node *n = static_cast<Node *>(p);
    if (cacheGone) {
        // A thread's last frees after its cache went away: hand them to the pool.
        Pool &pl = pool();
        std::lock_guard<std::mutex> g(pl.lock);
        n->next = pl.free;
        pl.free = n;
        return;
    }
    Cache &c = cache;
    n->next = c.free;
    c.free = n;
}
#endif

mxArray *newHeader(size_t bytes) {
    void *p;
    uint8_t slab = 0;
    if (bytes <= kSlot) {
        p = slabAlloc();
        slab = F_SLAB;
        bytes = kSlot;
    } else {
        p = std::malloc(bytes);
    }
    if (!p) return nullptr;
    std::memset(p, 0, bytes);
    auto *pa = static_cast<mxArray *>(p);
    pa->flags = slab;
    return pa;
}

void freeHeader(mxArray *pa) {
    if (pa->flags & F_SLAB)
        slabFree(pa);
    else
        std::free(pa);
}

}  // namespace mxi
