// The block brindlow returns: the names of a file's variables gathered during
// one walk, then handed out as one mxCalloc block holding the pointers and the
// names.
#ifndef MATSUITE_MAT_NAME_LIST_H
#define MATSUITE_MAT_NAME_LIST_H

#include <cstddef>
#include <string>
#include <vector>

namespace mat {

class NameList {
public:
    // Adds a name (may throw std::bad_alloc).
    void add(const char *name);
    // The block, with *num set to the number of names; NULL with *num = 0
    // when there are none, NULL with *num = -1 when memory runs out or there
    // are more names than an int counts.
    char **release(int *num) const;

private:
    std::string text_;  // the names, each with its terminating zero
    std::vector<size_t> starts_;
};

}  // namespace mat

#endif
