// The writing half behind matOpen "w" and "wz", matPutVariable(AsGlobal),
// the element-by-element struct writer and matClose: the file header,
// variable names, and the failure state that makes matClose discard the file.
// "wz" stages each variable's element in an output of its own, whose flushes
// feed the compressor (write_deflate.h).
//
// A variable written element by element goes out as it comes, behind a head
// whose byte count and N are written again at its end: into the temporary
// file itself, or, for a target written in place (a pipe, a device), into an
// unnamed scratch file copied to the target at the end.
//
// A later variable of a name already written replaces the earlier one: the
// writer keeps each variable's place in the file, and matClose moves the
// variables after a replaced one down over it (nothing is moved when no name
// came twice). A target written in place cannot take bytes back: a repeated
// name fails there.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <platform/files.h>

#include "level5/format.h"
#include "matfile.h"
#include "level5/write_array.h"
#include "level5/write_buffer.h"
#include "level5/write_deflate.h"
#include "level5/write_layout.h"
#include "level5/write_tags.h"
#include "io/header_text.h"
#include "io/replace.h"
#include "matlab/textual/identifier.h"

namespace mat::level5 {

namespace {

// Where each variable lies in the file, so that a later one of the same name
// can replace it.
struct Placed {
    uint64_t start, end;
    bool live;
};

// The struct array variable being written element by element.
struct Piecewise {
    bool open = false;
    std::string name;
    int nfields = 0;
    std::vector<char> head;  // patched and written again at the end
    uint64_t start = 0;      // the variable's offset in the file
    uint64_t headAt = 0;     // the head's offset in its output
    uint64_t count = 0;      // the element's byte count after its tag
    uint64_t elements = 0;
    int scratch = -1;                        // a target written in place: the variable's spool
    wr::Output spool;                        //   and its output
    wr::Output *dest = nullptr;              // the output the element goes to
    std::unique_ptr<wr::Deflater> deflater;  // "wz"
};

// Blocks of the element-by-element writer copied into the output's buffer
// rather than gathered (each element's gathered blocks are written before its
// call returns: a write for each element).
constexpr size_t kPieceGather = size_t{1} << 18;

// A field value whose data are a range of a file (matPutStructElementFromFile).
struct FileColumn {
    int field;
    wr::FullMatrix matrix;
    int fd;
    uint64_t offset;
};

struct FileWriter final : mat::Writer {
    int put(const char *name, const mxArray *pa, bool global) override;
    int structBegin(const char *name, int nfields, const char **fieldnames) override;
    int structElement(const mxArray *const *values) override;
    int structEnd() override;
    int structElementFromFile(const mxArray *const *values, int nfields, int field,
                              mxClassID classid, size_t rows, int fd, uint64_t offset) override;
    int finish() override;

    ~FileWriter()
    {
        wr::outputFree(stage);
        dropSpool();
    }
    bool putCompressed(const mxArray *pa, const char *name, uint32_t nameLen, uint32_t flags,
                       uint64_t count);
    bool makeRoom(const char *name);
    void placed(const char *name, uint64_t start);
    bool compact();
    bool beginPiecewise(const char *name, uint32_t nameLen, int nfields, const char **fieldnames);
    bool writeElement(const mxArray *const *values, const FileColumn *column = nullptr);
    bool endPiecewise();
    bool copySpool();
    void dropSpool();
    int fail() override
    {
        failed = true;
        return 1;
    }

    Target target;
    wr::Output out;
    std::vector<uint32_t> counts;  // container sizes of the variable being written
    bool failed = false;
    bool compressed = false;  // "wz"
    int threads = 1;
    wr::Output stage;  // "wz": the element being compressed
    std::vector<Placed> places;
    std::unordered_map<std::string, size_t> byName;  // index into places
    bool replaced = false;                           // some variable is no longer live
    Piecewise piece;
};

bool validName(const char *name, uint32_t &len)
{
    std::string_view text(name);
    if (!textual::isIdentifier(text, level5::kMaxNameLength))
        return false;
    len = static_cast<uint32_t>(text.size());
    return true;
}

// 116 bytes of text padded with spaces, a subsystem offset of spaces, the
// version and the byte-order mark.
bool putHeader(wr::Output &out)
{
    char *cursor = wr::outputReserve(out, level5::kHeaderSize);
    if (cursor == nullptr)
        return false;
    std::memset(cursor, ' ', 124);
    char text[128];
    size_t count = headerText(text, sizeof text, "5.0", "");
    std::memcpy(cursor, text, count < 116 ? count : 116);
    uint16_t version = level5::kVersion5;
    std::memcpy(cursor + 124, &version, 2);
    cursor[126] = 'I';
    cursor[127] = 'M';
    wr::outputCommit(out, level5::kHeaderSize);
    return true;
}

}  // namespace

unsigned long long measure(const char *name, const mxArray *pa)
{
    uint32_t nameLen = 0;
    if (name != nullptr && !validName(name, nameLen))
        return 0;
    try {
        return wr::measure(pa, nameLen);
    } catch (const std::bad_alloc &) {
        return 0;  // no memory for the container counts
    }
}

Writer *openWriter(const char *filename, bool compressed)
{
    FileWriter *created = new (std::nothrow) FileWriter;
    if (created == nullptr)
        return nullptr;
    if (!targetOpen(created->target, filename)) {
        delete created;
        return nullptr;
    }
    bool ready = wr::outputInit(created->out, created->target.fd);
    created->out.pipe = created->target.pipe;
    if (compressed) {
        created->compressed = true;
        created->threads = wr::deflateThreads();
        ready = ready && wr::outputInit(created->stage, -1);
    }
    if (!ready || !putHeader(created->out)) {
        targetAbort(created->target);
        wr::outputFree(created->out);
        delete created;
        return nullptr;
    }
    return created;
}

// The element goes through the staging output into the compressor, which
// writes the compressed element to the file.
bool FileWriter::putCompressed(const mxArray *pa, const char *name, uint32_t nameLen,
                               uint32_t flags, uint64_t count)
{
    bool ok = false;
    try {
        // a temporary file takes the byte count of a large element last
        wr::Deflater deflater(out, targetRewritable(target), threads);
        stage.sink = &deflater;
        ok = deflater.begin(8 + count) &&
             wr::emitVariable(stage, pa, name, nameLen, flags, counts) && wr::outputFlush(stage) &&
             deflater.finish();
    } catch (const std::bad_alloc &) {
        // no memory for the compressor
    }
    stage.sink = nullptr;
    return ok && wr::outputRelease(out);
}

int FileWriter::put(const char *name, const mxArray *pa, bool global)
{
    uint32_t nameLen = 0;
    uint64_t count = 0;
    bool sized = false;
    uint64_t start = out.total;
    if (!failed && !piece.open && validName(name, nameLen) && makeRoom(name)) {
        try {
            sized = wr::sizeVariable(pa, nameLen, counts, count);
        } catch (const std::bad_alloc &) {
            // no memory for the container counts: nothing of the variable is written
        }
    }
    // The variable's large blocks are written before the caller gets its
    // arrays back.
    uint32_t flags = global ? uint32_t{level5::kFlagGlobal} : 0u;
    bool written = false;
    if (sized && compressed)
        written = putCompressed(pa, name, nameLen, flags, count);
    else if (sized)
        written = wr::emitVariable(out, pa, name, nameLen, flags, counts) && wr::outputRelease(out);
    if (!written)
        return fail();
    placed(name, start);
    return failed ? 1 : 0;
}

// An earlier variable of this name is no longer live: it is removed at the
// end. false where it cannot be (a target written in place).
bool FileWriter::makeRoom(const char *name)
{
    try {
        auto found = byName.find(name);
        if (found == byName.end())
            return true;
        if (!targetRewritable(target))
            return false;
        places[found->second].live = false;
        replaced = true;
        byName.erase(found);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// Records the variable just written, from start to the output's end.
void FileWriter::placed(const char *name, uint64_t start)
{
    try {
        places.push_back({start, out.total, true});
        byName.emplace(name, places.size() - 1);
    } catch (const std::bad_alloc &) {
        failed = true;
    }
}

// Moves every live variable behind a replaced one down over it, then cuts
// the file to the bytes that are left.
bool FileWriter::compact()
{
    constexpr size_t kMoveBlock = size_t{1} << 20;
    std::unique_ptr<char, decltype(&std::free)> block(static_cast<char *>(std::malloc(kMoveBlock)),
                                                      &std::free);
    if (block == nullptr || !wr::outputFlush(out))
        return false;
    uint64_t to = 0;
    bool moving = false;
    for (const Placed &place : places) {
        if (!place.live) {
            if (!moving)
                to = place.start;
            moving = true;
            continue;
        }
        if (!moving)
            continue;
        for (uint64_t from = place.start; from < place.end;) {
            size_t want = place.end - from < kMoveBlock ? size_t(place.end - from) : kMoveBlock;
            int64_t got = platform::readAt(target.fd, block.get(), want, from);
            if (got <= 0 || !platform::writeWholeAt(target.fd, block.get(), size_t(got), to))
                return false;
            from += uint64_t(got);
            to += uint64_t(got);
        }
    }
    return !moving || platform::resizeFile(target.fd, to);
}

int FileWriter::structBegin(const char *name, int nfields, const char **fieldnames)
{
    uint32_t nameLen = 0;
    if (failed || piece.open || !validName(name, nameLen) || nfields < 0 ||
        uint64_t(nfields) > wr::kMaxFields)
        return fail();
    bool ok = false;
    try {
        ok = beginPiecewise(name, nameLen, nfields, fieldnames);
    } catch (const std::bad_alloc &) {
        // no memory for the head or the compressor
    }
    return ok ? 0 : fail();
}

bool FileWriter::beginPiecewise(const char *name, uint32_t nameLen, int nfields,
                                const char **fieldnames)
{
    std::unordered_map<std::string_view, int> seen;
    for (int f = 0; f < nfields; ++f) {
        uint32_t length = 0;
        if (fieldnames[f] == nullptr || !validName(fieldnames[f], length) ||
            !seen.emplace(fieldnames[f], f).second)
            return false;
    }
    if (!makeRoom(name) || !wr::structHead(piece.head, name, nameLen, nfields, fieldnames, 0))
        return false;
    piece.open = true;  // from here on, the end releases what the piecewise variable holds
    piece.name = name;
    piece.nfields = nfields;
    piece.start = out.total;
    piece.count = piece.head.size() - 8;
    piece.elements = 0;
    piece.dest = &out;
    if (!targetRewritable(target)) {
        piece.scratch = platform::openScratchFile();
        if (piece.scratch < 0 || !wr::outputInit(piece.spool, piece.scratch))
            return false;
        piece.dest = &piece.spool;
    }
    piece.headAt = piece.dest->total;
    if (!compressed) {
        // Elements go out in large writes, not one write each: their blocks
        // are copied into the buffer up to kPieceGather bytes.
        piece.dest->gatherSize = kPieceGather;
        return wr::outputBytes(*piece.dest, piece.head.data(), piece.head.size());
    }
    piece.deflater = std::make_unique<wr::Deflater>(*piece.dest, true, threads);
    stage.sink = piece.deflater.get();
    return piece.deflater->beginOpen(reinterpret_cast<const unsigned char *>(piece.head.data()),
                                     piece.head.size());
}

int FileWriter::structElement(const mxArray *const *values)
{
    if (failed || !piece.open || (values == nullptr && piece.nfields > 0))
        return fail();
    bool ok = false;
    try {
        ok = writeElement(values);
    } catch (const std::bad_alloc &) {
        // no memory for a value's container counts
    }
    return ok ? 0 : fail();
}

// Each value as a field value of the whole array would be written; the
// caller's blocks are written (or copied into the compressor) before the
// call returns.
bool FileWriter::writeElement(const mxArray *const *values, const FileColumn *column)
{
    constexpr uint64_t kMaxRows = 0x7FFFFFFF;  // dimensions are int32
    if (piece.elements == kMaxRows)
        return false;
    wr::Output &dest = compressed ? stage : *piece.dest;
    for (int f = 0; f < piece.nfields; ++f) {
        // A full matrix, the usual field value, is written as the whole
        // array's writer writes it, without its general description.
        wr::FullMatrix matrix;
        if (column != nullptr && f == column->field) {
            piece.count += 8 + column->matrix.count;
            if (piece.count > wr::kMaxCount ||
                !wr::emitMatrixFromFile(dest, column->matrix, column->fd, column->offset))
                return false;
        } else if (wr::quickMatrix(values[f], matrix)) {
            piece.count += 8 + matrix.count;
            if (piece.count > wr::kMaxCount || !wr::emitMatrix(dest, values[f], matrix))
                return false;
        } else {
            uint64_t count = 0;
            if (!wr::sizeVariable(values[f], 0, counts, count, 1))
                return false;
            piece.count += 8 + count;
            if (piece.count > wr::kMaxCount || !wr::emitVariable(dest, values[f], "", 0, 0, counts))
                return false;
        }
    }
    ++piece.elements;
    return wr::outputRelease(dest);
}

// In "w" the column goes from file to file; "wz" compresses it, so it comes
// into memory as by default.
int FileWriter::structElementFromFile(const mxArray *const *values, int nfields, int field,
                                      mxClassID classid, size_t rows, int fd, uint64_t offset)
{
    if (compressed)
        return mat::Writer::structElementFromFile(values, nfields, field, classid, rows, fd,
                                                  offset);
    if (failed || !piece.open || nfields != piece.nfields)
        return fail();
    FileColumn column = {field, {}, fd, offset};
    // The column's shape, without its values, describes it (a column too long
    // for quickMatrix's fast path through describe).
    mxArray *shape = mxCreateNumericMatrix(0, 1, classid, mxREAL);
    if (shape != nullptr)
        mxSetM(shape, static_cast<mwSize>(rows));
    bool described = shape != nullptr && static_cast<size_t>(mxGetM(shape)) == rows &&
                     wr::quickMatrix(shape, column.matrix);
    wr::Layout layout;
    if (!described && shape != nullptr && static_cast<size_t>(mxGetM(shape)) == rows &&
        wr::describe(shape, 0, layout) && layout.kind == wr::Kind::Numeric) {
        column.matrix = {layout.flagsWord,
                         layout.dataType,
                         {static_cast<uint32_t>(rows), 1},
                         layout.numel * layout.elemSize,
                         layout.count,
                         false};
        described = true;
    }
    mxDestroyArray(shape);
    bool ok = false;
    try {
        ok = described && writeElement(values, &column);
    } catch (const std::bad_alloc &) {
        // no memory for a value's container counts
    }
    return ok ? 0 : fail();
}

int FileWriter::structEnd()
{
    if (failed || !piece.open)
        return fail();
    bool ok = false;
    try {
        ok = endPiecewise();
    } catch (const std::bad_alloc &) {
        // no memory for the variable's place
    }
    return ok ? 0 : fail();
}

// The head completed and written again, the spool copied to the target.
bool FileWriter::endPiecewise()
{
    wr::structHeadComplete(piece.head, static_cast<uint32_t>(piece.count),
                           static_cast<uint32_t>(piece.elements));
    bool ok;
    if (compressed) {
        ok = wr::outputFlush(stage) &&
             piece.deflater->finishOpen(reinterpret_cast<const unsigned char *>(piece.head.data()));
        stage.sink = nullptr;
        piece.deflater.reset();
    } else {
        ok = wr::outputFlush(*piece.dest) &&
             wr::outputPatch(*piece.dest, piece.headAt, piece.head.data(), piece.head.size());
    }
    piece.dest->gatherSize = wr::kGatherSize;
    ok = ok && (piece.scratch < 0 || copySpool());
    dropSpool();
    piece.open = false;
    if (ok)
        placed(piece.name.c_str(), piece.start);
    return ok && !failed;
}

// The spooled variable appended to the target, a block at a time.
bool FileWriter::copySpool()
{
    constexpr size_t kCopyBlock = size_t{1} << 20;
    std::unique_ptr<char, decltype(&std::free)> block(static_cast<char *>(std::malloc(kCopyBlock)),
                                                      &std::free);
    if (block == nullptr || !wr::outputFlush(piece.spool))
        return false;
    for (uint64_t from = 0; from < piece.spool.total;) {
        size_t want =
            piece.spool.total - from < kCopyBlock ? size_t(piece.spool.total - from) : kCopyBlock;
        int64_t got = platform::readAt(piece.scratch, block.get(), want, from);
        if (got <= 0 || !wr::outputBytes(out, block.get(), uint64_t(got)) ||
            !wr::outputRelease(out))
            return false;
        from += uint64_t(got);
    }
    return true;
}

void FileWriter::dropSpool()
{
    wr::outputFree(piece.spool);
    if (piece.scratch >= 0)
        platform::closeFile(piece.scratch);
    piece.scratch = -1;
}

int FileWriter::finish()
{
    if (piece.open) {
        // closed between begin and end: the file is failed
        failed = true;
        stage.sink = nullptr;
        piece.deflater.reset();
    }
    bool ok = !failed && wr::outputFlush(out) && (!replaced || compact());
    if (ok)
        ok = targetCommit(target);
    else
        targetAbort(target);
    wr::outputFree(out);
    return ok ? 0 : 1;
}

}  // namespace mat::level5
