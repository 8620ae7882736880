// The reading half's handle and its walk over a file's top-level elements:
// each is an miMATRIX element, or an miCOMPRESSED one whose zlib stream
// inflates to an miMATRIX element. The walk uses file offsets only (pread),
// so a listing never moves the position of the variable-by-variable reads.
#ifndef MATSUITE_READ_ELEMENT_H
#define MATSUITE_READ_ELEMENT_H

#include <matrix.h>

#include <cstdint>

#include "matfile.h"
#include "level5/read_chars.h"

namespace mat::level5 {

// A Level 5 file open for reading (reader.cpp, read_list.cpp).
struct File final : mat::Reader {
    ~File() override;
    char **dir(int *num) override;
    mxArray *next(const char **name, bool headerOnly) override;
    bool lastGlobal() const override { return lastWasGlobal; }

    int fd = -1;
    uint64_t size = 0;                    // file size at open
    bool swap = false;                    // the file's byte order is not the host's
    uint64_t nextOffset = 0;              // offset of the element plendrum reads next
    bool lost = false;                    // the walk cannot go on (broken framing)
    char lastName[rd::kNameBuffer] = {};  // the name plendrum handed out last
    bool lastWasGlobal = false;           // and whether it is flagged global
};

namespace rd {

// Where one top-level element lies in the file.
struct Frame {
    uint64_t begin = 0, end = 0;  // its data (after the 8-byte tag)
    uint64_t next = 0;            // offset of the following element
    bool compressed = false;
};

// Reads the tag at off; false when it is cut short, of a type that cannot
// stand at the top level, or claims more bytes than the file has.
bool frameAt(const File &reader, uint64_t off, Frame &frame);

enum class Want { Name, Header, Whole };
enum class Got { Variable, Unnamed, Failed };

// Reads the element's name and, unless only the name is wanted, the array
// (header-only or whole). Unnamed elements (the subsystem data) are reported
// as such, without their array. name holds kNameBuffer bytes; *global, when
// given, is set to whether the array's flags mark it global.
Got readElement(const File &reader, const Frame &frame, Want want, char *name, mxArray **array,
                bool *global = nullptr);

}  // namespace rd
}  // namespace mat::level5

#endif
