// The name listing behind brindlow: one pass over the top-level elements,
// reading of each only its head (inflating only its first bytes when it is
// compressed), then one mxCalloc block holding the pointers and the names.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "format.h"
#include "matfile.h"
#include "read_element.h"

namespace mat::level5 {

char **File::dir(int *num)
{
    *num = -1;
    try {
        std::string text;  // the names, each with its terminating zero
        std::vector<size_t> starts;
        for (uint64_t off = uint64_t(level5::kHeaderSize); off < size;) {
            rd::Frame f;
            if (!rd::frameAt(*this, off, f))
                return nullptr;
            char name[rd::kNameBuffer];
            mxArray *unused = nullptr;
            rd::Got got = rd::readElement(*this, f, rd::Want::Name, name, &unused);
            if (got == rd::Got::Failed)
                return nullptr;
            if (got == rd::Got::Variable) {
                starts.push_back(text.size());
                text.append(name, std::strlen(name) + 1);
            }
            off = f.next;
        }
        if (starts.size() > static_cast<size_t>(INT_MAX))
            return nullptr;
        if (starts.empty()) {
            *num = 0;
            return nullptr;
        }
        size_t n = starts.size();
        auto *list = static_cast<char **>(mxCalloc(n * sizeof(char *) + text.size(), 1));
        if (list == nullptr)
            return nullptr;
        char *names = reinterpret_cast<char *>(list + n);
        std::memcpy(names, text.data(), text.size());
        for (size_t i = 0; i < n; ++i)
            list[i] = names + starts[i];
        *num = static_cast<int>(n);
        return list;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace mat::level5
