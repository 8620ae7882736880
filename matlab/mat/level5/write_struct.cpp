// The head of a struct array variable written element by element: the part
// of its miMATRIX element before the first field value, as emitContainer
// writes it for an N-by-1 struct array, with the byte count and N filled in
// once the last element is written.
#include <cstring>

#include "level5/format.h"
#include "level5/write_array.h"
#include "level5/write_layout.h"
#include "level5/write_tags.h"

namespace mat::level5::wr {

namespace {

// Offsets in the head of the element's byte count and of its first dimension.
constexpr size_t kCountAt = 4;
constexpr size_t kRowsAt = 32;

}  // namespace

bool structHead(std::vector<char> &head, const char *name, uint32_t nameLen, int nfields,
                const char *const *fieldnames, uint32_t extraFlags)
{
    size_t longest = 0;
    for (int f = 0; f < nfields; ++f) {
        size_t length = std::strlen(fieldnames[f]);
        if (length == 0 || length > kMaxFieldName)
            return false;
        longest = length > longest ? length : longest;
    }
    uint32_t width = longest < 32 ? 32 : 64;
    uint64_t namesBytes = uint64_t(nfields) * width;
    head.assign(8 + 16 + 16 + nameElementSize(nameLen) + 8 + elementSize(namesBytes), 0);
    char *cursor = putTag(head.data(), level5::miMATRIX, 0);
    cursor = putTag(cursor, level5::miUINT32, 8);
    store32(cursor, level5::kStruct | extraFlags);
    cursor = putTag(cursor + 8, level5::miINT32, 8);
    store32(cursor + 4, 1);  // N-by-1
    cursor = putName(cursor + 8, name, nameLen);
    store32(cursor, (4u << 16) | level5::miINT32);
    store32(cursor + 4, width);
    cursor = putTag(cursor + 8, level5::miINT8, static_cast<uint32_t>(namesBytes));
    for (int f = 0; f < nfields; ++f)
        std::memcpy(cursor + size_t(f) * width, fieldnames[f], std::strlen(fieldnames[f]));
    return true;
}

void structHeadComplete(std::vector<char> &head, uint32_t count, uint32_t rows)
{
    store32(head.data() + kCountAt, count);
    store32(head.data() + kRowsAt, rows);
}

}  // namespace mat::level5::wr
