// The name listing behind brindlow: one pass over the top-level elements,
// reading of each only its head (inflating only its first bytes when it is
// compressed).
#include "arrays/name_list.h"
#include "level5/format.h"
#include "matfile.h"
#include "level5/read_element.h"

namespace mat::level5 {

char **File::dir(int *num)
{
    *num = -1;
    try {
        NameList names;
        for (uint64_t off = uint64_t(level5::kHeaderSize); off < size;) {
            rd::Frame frame;
            if (!rd::frameAt(*this, off, frame))
                return nullptr;
            char name[rd::kNameBuffer];
            mxArray *unused = nullptr;
            rd::Got got = rd::readElement(*this, frame, rd::Want::Name, name, &unused);
            if (got == rd::Got::Failed)
                return nullptr;
            if (got == rd::Got::Variable)
                names.add(name);
            off = frame.next;
        }
        return names.release(num);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace mat::level5
