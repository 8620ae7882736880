// The emitting pass: streams a sized variable to the output. Small arrays are
// assembled in the buffer in one piece; large data blocks go out directly.
#include <cstring>

#include "level5/format.h"
#include "level5/write_array.h"
#include "level5/write_layout.h"
#include "level5/write_tags.h"
#include "arrays/names.h"

namespace mat::level5::wr {

namespace {

// Arrays whose whole element is at most this large are assembled in one go.
constexpr uint64_t kInline = 4096;

// Carries the output and the sizing result through the recursion. sizeArray reserves a container's
// slot in counts before it visits the children, and emitArray takes the next slot before it
// descends, so both walks must meet the containers in the same order.
struct Emitter {
    Output &out;
    const std::vector<uint32_t> &counts;
    size_t next = 0;  // the next recorded container count
};

// Bytes putBase writes: the tag and the head.
uint64_t baseSize(const Layout &layout, uint32_t nameLen)
{
    // The 8 is the miMATRIX tag, which headBytes leaves out.
    return 8 + headBytes(layout, nameLen);
}

// Tag, array flags, dimensions and name.
char *putBase(char *cursor, const Layout &layout, uint64_t count, uint32_t flags, uint32_t nzmax,
              const char *name, uint32_t nameLen)
{
    // The announced count excludes this 8-byte tag. The sizing pass must have accepted the count
    // first, because the cast to 32 bits checks nothing.
    cursor = putTag(cursor, level5::miMATRIX, static_cast<uint32_t>(count));
    cursor = putTag(cursor, level5::miUINT32, 8);
    store32(cursor, flags);
    store32(cursor + 4, nzmax);
    cursor += 8;
    uint32_t dimBytes = static_cast<uint32_t>(4 * layout.ndims);
    cursor = putTag(cursor, level5::miINT32, dimBytes);
    for (uint64_t i = 0; i < layout.ndims; ++i)
        store32(cursor + 4 * i, static_cast<uint32_t>(layout.dims[i]));
    cursor += dimBytes;
    // The tag keeps the unpadded size while the data is filled up to 8 bytes. Three dimensions
    // give a tag of 12, 12 bytes of sizes and these 4 zeros.
    if (layout.ndims & 1) {
        store32(cursor, 0);
        cursor += 4;
    }
    return putName(cursor, name, nameLen);
}

// A data element of the given bytes from src, assembled in the buffer.
char *putInline(char *cursor, uint32_t type, const void *src, uint64_t bytes)
{
    cursor = putTag(cursor, type, static_cast<uint32_t>(bytes));
    if (bytes == 8) {  // a scalar: the common case, kept free of calls
        std::memcpy(cursor, src, 8);
        return cursor + 8;
    }
    // Zero bytes must skip the block: cursor - 8 would land on the tag just written, and src may
    // be null.
    uint64_t padded = pad8(bytes);
    if (padded != 0) {
        // The last 8 bytes are cleared before the copy, since clearing them afterwards would wipe
        // data. For 12 bytes padded is 16: bytes 8 to 15 are zeroed, then 0 to 11 are copied,
        // which leaves 4 zeros.
        std::memset(cursor + padded - 8, 0, 8);
        std::memcpy(cursor, src, bytes);
    }
    return cursor + padded;
}

// The counterpart of putInline for large data: the tag is built in the buffer and the block is
// handed to outputData. The tag holds the unpadded size, while the counts in Layout and FullMatrix
// include the padding.
bool putDataElement(Output &out, uint32_t type, const void *src, uint64_t bytes)
{
    char *cursor = outputReserve(out, 8);
    if (cursor == nullptr)
        return false;
    putTag(cursor, type, static_cast<uint32_t>(bytes));
    outputCommit(out, 8);
    return outputData(out, src, bytes);
}

// An miINT32 element of indices (sparse row indices or column starts),
// converted from mwIndex in buffer-sized pieces.
bool putIndices(Output &out, const mwIndex *indices, uint64_t count)
{
    char *cursor = outputReserve(out, 8);
    if (cursor == nullptr)
        return false;
    putTag(cursor, level5::miINT32, static_cast<uint32_t>(4 * count));
    outputCommit(out, 8);
    // Noted now because the loop counts down to 0.
    bool odd = count & 1;
    while (count > 0) {
        // Whole indices that fit in the free space: 10 free bytes give a room of 2. With fewer
        // than 4 bytes free the buffer is flushed first, and the room is then taken again.
        size_t room = (out.cap - out.len) / 4;
        if (room == 0 && !outputFlush(out))
            return false;
        room = (out.cap - out.len) / 4;
        size_t piece = count < room ? static_cast<size_t>(count) : room;
        cursor = outputReserve(out, piece * 4);
        if (cursor == nullptr)
            return false;
        // The cast keeps the values of an array that passed the sizing pass: row indices are below
        // a row count that fits an int32, and column starts are at most nnz.
        for (size_t k = 0; k < piece; ++k)
            store32(cursor + 4 * k, static_cast<uint32_t>(indices[k]));
        outputCommit(out, piece * 4);
        indices += piece;
        count -= piece;
    }
    // An odd count ends 4 bytes short of a multiple of 8: 3 indices take 12 bytes, and these zeros
    // make it 16.
    if (odd) {
        cursor = outputReserve(out, 4);
        if (cursor == nullptr)
            return false;
        store32(cursor, 0);
        outputCommit(out, 4);
    }
    return true;
}

// Declared ahead because emitContainer and emitArray call each other.
bool emitArray(Emitter &emitter, const mxArray *pa, const char *name, uint32_t nameLen,
               uint32_t extra);

// Tag, array flags, dimensions and empty name of a nested full matrix.
constexpr size_t kMatrixHead = 48;

// Fills exactly kMatrixHead bytes: 8 for the tag, 16 for the flags, 16 for the dimensions and 8
// for the empty name. Two dimensions take 8 bytes, so the padding step of putBase is not needed.
char *putMatrixHead(char *cursor, const FullMatrix &matrix)
{
    cursor = putTag(cursor, level5::miMATRIX, static_cast<uint32_t>(matrix.count));
    cursor = putTag(cursor, level5::miUINT32, 8);
    store32(cursor, matrix.flagsWord);
    store32(cursor + 4, 0);
    cursor = putTag(cursor + 8, level5::miINT32, 8);
    store32(cursor, matrix.dims[0]);
    store32(cursor + 4, matrix.dims[1]);
    return putTag(cursor + 8, level5::miINT8, 0);
}

// Writes the Numeric, Char and Empty kinds. For Empty both pointers stay null and bytes is 0, so
// the head is followed by a data element that is just a tag.
bool emitLeaf(Emitter &emitter, const mxArray *pa, const Layout &layout, const char *name,
              uint32_t nameLen, uint32_t flags)
{
    Output &out = emitter.out;
    const void *re = nullptr;
    const void *im = nullptr;
    if (layout.kind == Kind::Char)
        re = mxGetChars(pa);
    else if (layout.kind == Kind::Numeric) {
        re = mxGetData(pa);
        if (layout.complex)
            im = mxGetImagData(pa);
    }
    uint64_t bytes = layout.numel * layout.elemSize;
    if (bytes != 0 && (re == nullptr || (layout.complex && im == nullptr)))
        return false;  // storage missing (a header-only array)
    // count leaves out the tag, hence the 8. Here one reservation covers the whole element, and
    // nothing is committed until all of it is assembled.
    if (8 + layout.count <= kInline) {
        char *cursor = outputReserve(out, static_cast<size_t>(8 + layout.count));
        if (cursor == nullptr)
            return false;
        cursor = putBase(cursor, layout, layout.count, flags, 0, name, nameLen);
        // The returned cursor is past the padding, exactly where the tag of an imaginary part
        // belongs.
        cursor = putInline(cursor, layout.dataType, re, bytes);
        if (layout.complex)
            putInline(cursor, layout.dataType, im, bytes);
        outputCommit(out, static_cast<size_t>(8 + layout.count));
        return true;
    }
    // Larger arrays go out in steps: the head through the buffer, then the real and imaginary
    // parts as separate data elements.
    uint64_t base = baseSize(layout, nameLen);
    char *cursor = outputReserve(out, static_cast<size_t>(base));
    if (cursor == nullptr)
        return false;
    putBase(cursor, layout, layout.count, flags, 0, name, nameLen);
    outputCommit(out, static_cast<size_t>(base));
    if (!putDataElement(out, layout.dataType, re, bytes))
        return false;
    return !layout.complex || putDataElement(out, layout.dataType, im, bytes);
}

// Relies on the sizing pass having run sparseValid on the same array, as the indices are written
// without another check.
bool emitSparse(Emitter &emitter, const mxArray *pa, const Layout &layout, const char *name,
                uint32_t nameLen, uint32_t flags)
{
    Output &out = emitter.out;
    const void *pr = mxGetData(pa);
    const void *pi = layout.complex ? mxGetImagData(pa) : nullptr;
    if (layout.nnz != 0 && (pr == nullptr || (layout.complex && pi == nullptr)))
        return false;
    uint64_t base = baseSize(layout, nameLen);
    char *cursor = outputReserve(out, static_cast<size_t>(base));
    if (cursor == nullptr)
        return false;
    // nzmax as the peers write it: the stored count, at least 1.
    uint32_t nzmax = layout.nnz > 0 ? static_cast<uint32_t>(layout.nnz) : 1;
    putBase(cursor, layout, layout.count, flags, nzmax, name, nameLen);
    outputCommit(out, static_cast<size_t>(base));
    uint64_t bytes = layout.nnz * layout.elemSize;
    // The chain fixes the file order (row indices, column starts, real values, imaginary values)
    // and stops at the first failure. There is one more column start than columns. With 5 entries
    // in 3 columns, the row indices take 8 + 20 + 4 = 32 bytes and the column starts 8 + 16 = 24.
    return putIndices(out, mxGetIr(pa), layout.nnz) &&
           putIndices(out, mxGetJc(pa), layout.cols + 1) &&
           putDataElement(out, layout.dataType, pr, bytes) &&
           (!layout.complex || putDataElement(out, layout.dataType, pi, bytes));
}

// count comes from the sizing pass and includes the nested arrays, unlike layout.count, which is
// the head alone. It has to be known beforehand because the tag goes out before any child is
// written.
bool emitContainer(Emitter &emitter, const mxArray *pa, const Layout &layout, uint64_t count,
                   const char *name, uint32_t nameLen, uint32_t flags)
{
    Output &out = emitter.out;
    uint64_t base = baseSize(layout, nameLen);
    char *cursor = outputReserve(out, static_cast<size_t>(base));
    if (cursor == nullptr)
        return false;
    putBase(cursor, layout, count, flags, 0, name, nameLen);
    outputCommit(out, static_cast<size_t>(base));
    if (layout.kind == Kind::Struct) {
        uint64_t nf = static_cast<uint64_t>(layout.nfields);
        if (layout.className != nullptr) {
            // A name of up to 4 bytes shares 8 bytes with its tag; a longer one needs a full data
            // element.
            if (layout.classNameLen <= 4) {
                cursor = outputReserve(out, 8);
                if (cursor == nullptr)
                    return false;
                putName(cursor, layout.className, layout.classNameLen);
                outputCommit(out, 8);
            } else if (!putDataElement(out, level5::miINT8, layout.className,
                                       layout.classNameLen)) {
                return false;
            }
        }
        cursor = outputReserve(out, 16);
        if (cursor == nullptr)
            return false;
        // The field name width in compact form: size 4 and type in the first word, the value in
        // the second. The tag for all names follows, so 3 fields of width 32 announce 96 bytes.
        store32(cursor, (4u << 16) | level5::miINT32);
        store32(cursor + 4, layout.fieldWidth);
        putTag(cursor + 8, level5::miINT8, static_cast<uint32_t>(nf * layout.fieldWidth));
        outputCommit(out, 16);
        for (uint64_t f = 0; f < nf; ++f) {
            const char *fn = mxGetFieldNameByNumber(pa, static_cast<int>(f));
            char bytes[kNameBuffer];
            size_t len = fn != nullptr ? fileName(fn, bytes) : 0;
            // The name must be shorter than its slot so that at least one zero ends it. The widths
            // are 32 or 64, so the names need no padding as a whole.
            if (len == 0 || len >= layout.fieldWidth)
                return false;
            cursor = outputReserve(out, layout.fieldWidth);
            if (cursor == nullptr)
                return false;
            std::memcpy(cursor, bytes, len);
            std::memset(cursor + len, 0, layout.fieldWidth - len);
            outputCommit(out, layout.fieldWidth);
        }
    }
    for (Children kids(pa, layout); !kids.done();) {
        const mxArray *child = kids.next();
        FullMatrix matrix;
        // The same test as in sizeArray, so both passes agree on which children take the short
        // path. Those are never containers and use up no recorded count. Children get an empty
        // name and no extra flags.
        if (quickMatrix(child, matrix) ? !emitMatrix(out, child, matrix)
                                       : !emitArray(emitter, child, "", 0, 0))
            return false;
    }
    return true;
}

bool emitArray(Emitter &emitter, const mxArray *pa, const char *name, uint32_t nameLen,
               uint32_t extra)
{
    Layout layout;
    if (!describe(pa, nameLen, layout))
        return false;
    // Remembered so that the bytes really produced can be compared with the announced count at the
    // end.
    uint64_t start = emitter.out.total;
    uint64_t count = layout.count;
    bool ok;
    uint32_t flags = layout.flagsWord | extra;
    switch (layout.kind) {
    case Kind::Struct:
    case Kind::Cell:
        // Running out of counts means this walk met more containers than the sizing pass did.
        if (emitter.next >= emitter.counts.size())
            return false;
        count = emitter.counts[emitter.next++];
        ok = emitContainer(emitter, pa, layout, count, name, nameLen, flags);
        break;
    case Kind::Sparse: ok = emitSparse(emitter, pa, layout, name, nameLen, flags); break;
    default: ok = emitLeaf(emitter, pa, layout, name, nameLen, flags); break;
    }
    // The element must take exactly the bytes its tag announced.
    return ok && !emitter.out.error && emitter.out.total - start == 8 + count;
}

}  // namespace

// Does the work of emitLeaf from a FullMatrix, without building a Layout. Its length is not
// checked here; for a nested matrix the total check of the enclosing container covers it.
bool emitMatrix(Output &out, const mxArray *pa, const FullMatrix &matrix)
{
    const void *re = mxGetData(pa);
    const void *im = matrix.complex ? mxGetImagData(pa) : nullptr;
    if (matrix.bytes != 0 && (re == nullptr || (matrix.complex && im == nullptr)))
        return false;  // storage missing (a header-only array)
    size_t whole = static_cast<size_t>(8 + matrix.count);
    // A real matrix of 505 doubles makes 48 + 8 + 4040 = 4096 bytes and is still assembled in one
    // piece; with 506 the data goes out separately.
    if (whole > kInline) {
        char *cursor = outputReserve(out, kMatrixHead);
        if (cursor == nullptr)
            return false;
        putMatrixHead(cursor, matrix);
        outputCommit(out, kMatrixHead);
        return putDataElement(out, matrix.dataType, re, matrix.bytes) &&
               (!matrix.complex || putDataElement(out, matrix.dataType, im, matrix.bytes));
    }
    char *cursor = outputReserve(out, whole);
    if (cursor == nullptr)
        return false;
    cursor = putInline(putMatrixHead(cursor, matrix), matrix.dataType, re, matrix.bytes);
    if (matrix.complex)
        putInline(cursor, matrix.dataType, im, matrix.bytes);
    outputCommit(out, whole);
    return true;
}

bool emitMatrixFromFile(Output &out, const FullMatrix &matrix, int fd, uint64_t offset)
{
    // A complex matrix needs a second data element, but the caller gives a single range of the
    // file.
    if (matrix.complex)
        return false;
    char *cursor = outputReserve(out, kMatrixHead + 8);
    if (cursor == nullptr)
        return false;
    // The source bytes are copied unconverted, so they must already be stored as matrix.dataType.
    putTag(putMatrixHead(cursor, matrix), matrix.dataType, static_cast<uint32_t>(matrix.bytes));
    outputCommit(out, kMatrixHead + 8);
    if (!outputCopy(out, fd, offset, matrix.bytes))
        return false;
    // For 10 bytes pad8 gives 16, so 6 zeros follow.
    size_t pad = static_cast<size_t>(pad8(matrix.bytes) - matrix.bytes);
    if (pad == 0)
        return true;
    cursor = outputReserve(out, pad);
    if (cursor == nullptr)
        return false;
    std::memset(cursor, 0, pad);
    outputCommit(out, pad);
    return true;
}

bool emitVariable(Output &out, const mxArray *pa, const char *name, uint32_t nameLen,
                  uint32_t extraFlags, const std::vector<uint32_t> &counts)
{
    Emitter emitter{out, counts};
    // pa and nameLen must be those given to sizeVariable when it filled counts. Counts left over
    // mean that fewer containers were met than were sized, and this fails too.
    return emitArray(emitter, pa, name, nameLen, extraFlags) && emitter.next == counts.size();
}

}  // namespace mat::level5::wr
