// The sizing pass: one walk over the tree, O(number of arrays), stopping at the
// first count that cannot fit a tag.
#include "level5/write_array.h"
#include "level5/write_layout.h"
#include "level5/write_tags.h"

namespace mat::level5::wr {

namespace {

// Sets count to the bytes after the tag, and appends one entry to counts for each container,
// parents before their children.
bool sizeArray(const mxArray *pa, uint32_t nameLen, int depth, uint64_t limit,
               std::vector<uint32_t> &counts, uint64_t &count)
{
    Layout layout;
    if (!describe(pa, nameLen, layout, limit))
        return false;
    if (layout.kind == Kind::Sparse && !sparseValid(pa, layout))
        return false;
    if (layout.kind != Kind::Struct && layout.kind != Kind::Cell) {
        count = layout.count;
        return count <= limit;
    }
    // Just containers are refused at this depth; a plain array may still sit there.
    if (depth >= kMaxDepth)
        return false;
    // Kept as an index, since counts may reallocate while the children add their own entries.
    size_t slot = counts.size();
    counts.push_back(0);
    uint64_t total = layout.head;
    if (total > limit)
        return false;
    for (Children kids(pa, layout); !kids.done();) {
        const mxArray *child = kids.next();
        FullMatrix matrix;
        uint64_t sub;
        if (quickMatrix(child, matrix))
            sub = matrix.count;
        else if (!sizeArray(child, 0, depth + 1, limit, counts, sub))
            return false;
        // The 8 is the child's tag. An unnamed cell of two real double scalars has a head of 40
        // and children of 56, so it totals 40 + 64 + 64 = 168.
        total += 8 + sub;
        if (total > limit)
            return false;
    }
    counts[slot] = static_cast<uint32_t>(total);
    count = total;
    return true;
}

}  // namespace

bool sizeVariable(const mxArray *pa, uint32_t nameLen, std::vector<uint32_t> &counts,
                  uint64_t &count, int depth)
{
    counts.clear();
    return sizeArray(pa, nameLen, depth, kMaxCount, counts, count);
}

uint64_t measure(const mxArray *pa, uint32_t nameLen)
{
    std::vector<uint32_t> counts;  // not used: nothing is written
    uint64_t count = 0;
    // The result includes the tag, so a success is at least 8 and 0 can stand for failure.
    return sizeArray(pa, nameLen, 0, kMeasureLimit, counts, count) ? 8 + count : 0;
}

}  // namespace mat::level5::wr
