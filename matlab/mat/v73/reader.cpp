// The v7.3 reader's entry point (being built): v7.3 files are not taken yet.
#include <hdf5.h>

#include "matfile.h"

namespace mat::v73 {

Reader *openReader(OpenedFile &)
{
    return nullptr;
}

}  // namespace mat::v73
