// The name block behind brindlow.
#include "arrays/name_list.h"

#include <matrix.h>

#include <climits>
#include <cstring>

namespace mat {

// Offsets rather than pointers are kept because text_ may move as it grows; release turns them
// into pointers once the names have their final place.
void NameList::add(const char *name)
{
    starts_.push_back(text_.size());
    text_.append(name, std::strlen(name) + 1);
}

char **NameList::release(int *num) const
{
    *num = -1;
    if (starts_.size() > static_cast<size_t>(INT_MAX))
        return nullptr;
    if (starts_.empty()) {
        *num = 0;
        return nullptr;
    }
    size_t n = starts_.size();
    auto *list = static_cast<char **>(mxCalloc(n * sizeof(char *) + text_.size(), 1));
    if (list == nullptr)
        return nullptr;
    // The names follow the pointer table in the same block. For "a" and "bc" the starts are 0 and
    // 2, and with 8-byte pointers the names begin at byte 16.
    char *names = reinterpret_cast<char *>(list + n);
    std::memcpy(names, text_.data(), text_.size());
    for (size_t i = 0; i < n; ++i)
        list[i] = names + starts_[i];
    *num = static_cast<int>(n);
    return list;
}

}  // namespace mat
