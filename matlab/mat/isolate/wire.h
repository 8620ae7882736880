// The wire form in which the v7.3 helper program (mat73read) hands arrays,
// names and listings to libmat: a tagged serialisation of an mxArray tree,
// in the byte order of the machine (both ends run on it). The helper encodes
// what its in-process reader returned; libmat decodes it through the public
// mx* API only, trusting nothing: every count is checked against the limits
// of arrays/limits.h and every allocation is charged to a byte budget, so that
// a helper taken over by a crafted file can make libmat fail a read, never
// overrun or exhaust its memory. The replies' entries (a variable's status,
// name, flag and node; see protocol.h) are read here too.
//
// An array node:
//   u8 kNodeArray | kNodeAbsent (an empty field or cell, nothing follows)
//   u8 class id (mxClassID), u8 flags (kFlag*)
//   u32 dimension count (2 to kMaxDims), u64 each
//   kFlagNamed:   u32 length, the class name (an object, a function handle)
//   struct, object, function handle: u32 field count, each u32 length + name;
//                 with kFlagStorage, elements x fields child nodes, element
//                 by element
//   cell:         with kFlagStorage, one child node per element
//   sparse:       u64 nzmax; with kFlagStorage, columns + 1 u64 column starts,
//                 then as many u64 row indices, real values and (complex)
//                 imaginary values as the last column start says
//   numeric, logical, char: with kFlagStorage, the real values then the
//                 imaginary ones; char as UTF-16 units (u16), logical as bytes
// Without kFlagStorage the node is a header-only shell (class and sizes).
// A text is a u32 length and its bytes.
#ifndef MATSUITE_ISOLATE_WIRE_H
#define MATSUITE_ISOLATE_WIRE_H

#include <matrix.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "arrays/limits.h"
#include "io/source.h"

namespace mat::isolate {

enum : uint8_t { kNodeAbsent = 0, kNodeArray = 1 };
enum : uint8_t { kFlagComplex = 1, kFlagSparse = 2, kFlagStorage = 4, kFlagNamed = 8 };

// Where the encoder writes. put copies small pieces; bulk may hand large ones
// over by shared memory. Both false once the other end is gone.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool put(const void *bytes, size_t count) = 0;
    virtual bool bulk(const void *bytes, size_t count) { return put(bytes, count); }
};

// Writes pa (nullptr: an absent node) as a node; storage false for a
// header-only array (its shell). false when the sink fails or pa holds what
// the wire form has no place for.
bool encodeArray(Sink &sink, const mxArray *pa, bool storage);
bool putText(Sink &sink, const char *text, size_t length);

// What a decode may allocate in all: the budget left, in bytes.
struct Budget {
    uint64_t left = 0;
    bool take(uint64_t bytes)
    {
        if (bytes > left)
            return false;
        left -= bytes;
        return true;
    }
};

// Reads one node from source. *array is the array (nullptr for an absent
// node, which only a child may be). false on a malformed node, a count past
// the limits or the budget, or a failed source; nothing is left allocated
// then.
bool decodeArray(Source &source, Budget &budget, mxArray **array);

// Reads a text of at most maxLength bytes into out (room for maxLength + 1,
// the text ends with a zero byte); *length its length. false past the bound
// or on a failed source.
bool readText(Source &source, char *out, size_t maxLength, size_t *length);

// One variable of a reply (protocol.h): status kDone with its name, global
// flag and array (owned by the entry's holder: release it with
// releaseEntries), kFailed with the name ("" when not known), or kEnd.
struct Entry {
    uint8_t status = 0;
    bool global = false;
    mxArray *array = nullptr;
    char name[limits::kMaxNameLength + 1] = {};
};

// Writes an entry: pa not nullptr is kDone with pa's node (storage false for
// a header-only array), name not nullptr kFailed, both nullptr kEnd.
bool encodeEntry(Sink &sink, const char *name, bool global, const mxArray *pa, bool storage);

// Reads one entry into entry. false on a malformed entry or a failed source;
// entry's array is nullptr then, and its name the name when that was read
// whole ("" when not).
bool decodeEntry(Source &source, Budget &budget, Entry &entry);

// Reads the reply to an info request for at most most entries: the count,
// then the entries, appended to entries. false on a count of 0 or past most,
// an end before the last entry, a malformed entry or a failed source; the
// entries read whole are kept then, followed by a kFailed entry for the one
// that broke (named as decodeEntry names it; "" when the count broke).
bool decodeBatch(Source &source, Budget &budget, uint32_t most, std::vector<Entry> &entries);

// Reads the names of a listing (protocol.h: the count, the bytes of the
// names with their terminating zeros, the names) into one block from
// mxCalloc, as brindlow returns it: *names the block (nullptr for none),
// *num the count. The block is charged to the budget before it is made.
// false on a count past INT_MAX, a name past the name limit, bytes that do
// not add up to the names', a budget too small or a failed source; nothing
// is left allocated then.
bool decodeNames(Source &source, Budget &budget, char ***names, int *num);

// Destroys the entries' arrays and empties entries.
void releaseEntries(std::vector<Entry> &entries);

// A source over bytes in memory (the fuzz target's input, the tests).
class MemorySource final : public Source {
public:
    MemorySource(const void *bytes, size_t count)
        : next_(static_cast<const unsigned char *>(bytes)), left_(count)
    {
    }
    bool read(void *dst, size_t count) override;
    bool skip(uint64_t count) override;

private:
    const unsigned char *next_;
    size_t left_;
};

}  // namespace mat::isolate

#endif
