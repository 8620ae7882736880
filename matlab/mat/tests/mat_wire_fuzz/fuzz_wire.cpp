// Fuzz target: what the v7.3 helper hands to libmat in the wire form
// (isolate/wire.h), decoded as libmat decodes a reply, within a budget; the
// storage of what decodes must cover its dimensions. The first byte picks the
// form of the rest: 0 an array node, 1 an entry (the reply to a whole read),
// 2 a batch of entries (the reply to a header-only read of up to
// kMaxBatch variables), 3 the names of a listing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "isolate/protocol.h"
#include "isolate/wire.h"

namespace {

constexpr uint64_t kBudget = uint64_t(64) << 20;

size_t touch(const mxArray *pa)
{
    if (pa == nullptr)
        return 0;
    size_t count = mxGetNumberOfElements(pa), sum = count;
    if (mxIsCell(pa) && mxGetData(pa) != nullptr) {
        for (size_t i = 0; i < count; ++i)
            sum += touch(mxGetCell(pa, i));
    } else if (mxIsSparse(pa)) {
        const mwIndex *jc = mxGetJc(pa);
        if (jc != nullptr)
            sum += jc[mxGetN(pa)];
    } else if (!mxIsStruct(pa) && count > 0 && mxGetData(pa) != nullptr) {
        sum += static_cast<const unsigned char *>(mxGetData(pa))[count * mxGetElementSize(pa) - 1];
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace mat::isolate;
    if (size == 0)
        return 0;
    MemorySource source(data + 1, size - 1);
    Budget budget{kBudget};
    if (data[0] == 0) {
        mxArray *pa = nullptr;
        if (decodeArray(source, budget, &pa)) {
            (void)touch(pa);
            mxDestroyArray(pa);
        }
    } else if (data[0] == 1) {
        Entry entry;
        if (decodeEntry(source, budget, entry)) {
            (void)touch(entry.array);
            mxDestroyArray(entry.array);
        }
    } else if (data[0] == 2) {
        std::vector<Entry> entries;
        (void)decodeBatch(source, budget, kMaxBatch, entries);
        for (const Entry &entry : entries)
            (void)touch(entry.array);
        releaseEntries(entries);
    } else if (data[0] == 3) {
        char **names = nullptr;
        int num = 0;
        if (decodeNames(source, budget, &names, &num)) {
            size_t sum = 0;
            for (int i = 0; i < num; ++i)
                sum += std::strlen(names[i]);
            (void)sum;
            mxFree(names);
        }
    }
    return 0;
}
