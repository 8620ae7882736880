// Char arrays from UTF-16 units.
#include "arrays/chars.h"

#include <cstring>

namespace mat {

mxArray *makeCharArray(const std::vector<mwSize> &dims, const std::vector<uint16_t> &units)
{
    mxArray *pa = mxCreateCharArray(static_cast<mwSize>(dims.size()), dims.data());
    if (pa == nullptr || units.empty())
        return pa;
#ifdef MATSUITE_OCTAVE_HOST
    // Octave's chars are single bytes: the shape stays the one MATLAB (and
    // our own host) gives, with '?' for what a byte cannot hold.
    mxChar *c = mxGetChars(pa);
    for (size_t i = 0; i < units.size(); ++i)
        c[i] = static_cast<mxChar>(units[i] < 0x80 ? units[i] : '?');
#else
    std::memcpy(mxGetChars(pa), units.data(), units.size() * sizeof(mxChar));
#endif
    return pa;
}

}  // namespace mat
