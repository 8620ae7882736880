// The sizing pass: one walk over the tree, O(number of arrays), stopping at the
// first count that cannot fit a tag.
#include "write_array.h"
#include "write_layout.h"
#include "write_tags.h"

namespace mat::level5::wr {

namespace {

bool sizeArray(const mxArray *pa, uint32_t nameLen, int depth, std::vector<uint32_t> &counts,
               uint64_t &count)
{
    Layout L;
    if (!describe(pa, nameLen, L))
        return false;
    if (L.kind == Kind::Sparse && !sparseValid(pa, L))
        return false;
    if (L.kind != Kind::Struct && L.kind != Kind::Cell) {
        count = L.count;
        return count <= kMaxCount;
    }
    if (depth >= kMaxDepth)
        return false;
    size_t slot = counts.size();
    counts.push_back(0);
    uint64_t total = L.head;
    if (total > kMaxCount)
        return false;
    for (Children kids(pa, L); !kids.done();) {
        const mxArray *child = kids.next();
        FullMatrix q;
        uint64_t sub;
        if (quickMatrix(child, q))
            sub = q.count;
        else if (!sizeArray(child, 0, depth + 1, counts, sub))
            return false;
        total += 8 + sub;
        if (total > kMaxCount)
            return false;
    }
    counts[slot] = static_cast<uint32_t>(total);
    count = total;
    return true;
}

}  // namespace

bool sizeVariable(const mxArray *pa, uint32_t nameLen, std::vector<uint32_t> &counts,
                  uint64_t &count)
{
    counts.clear();
    return sizeArray(pa, nameLen, 0, counts, count);
}

}  // namespace mat::level5::wr
