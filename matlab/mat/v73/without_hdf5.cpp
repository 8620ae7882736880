// The v7.3 form in a build without HDF5 (the Windows build): its opener takes
// no file, so a v7.3 file is refused like any file no form reads, and matOpen
// "w7.3" fails.
#include "matfile.h"

namespace mat::v73 {

Reader *openReader(OpenedFile &)
{
    return nullptr;
}

Writer *openWriter(const char *)
{
    return nullptr;
}

}  // namespace mat::v73
