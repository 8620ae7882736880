// The writing half behind matOpen "w" and "wz", matPutVariable(AsGlobal) and
// matClose: the file header, variable names, and the failure state that makes
// matClose discard the file. "wz" stages each variable's element in an output
// of its own, whose flushes feed the compressor (write_deflate.h).
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "level5/format.h"
#include "matfile.h"
#include "level5/write_array.h"
#include "level5/write_buffer.h"
#include "level5/write_deflate.h"
#include "io/header_text.h"
#include "io/replace.h"
#include "matlab/textual/identifier.h"

namespace mat::level5 {

namespace {

struct FileWriter final : mat::Writer {
    int put(const char *name, const mxArray *pa, bool global) override;
    int finish() override;

    ~FileWriter() { wr::outputFree(stage); }
    bool putCompressed(const mxArray *pa, const char *name, uint32_t nameLen, uint32_t flags,
                       uint64_t count);

    Target target;
    wr::Output out;
    std::vector<uint32_t> counts;  // container sizes of the variable being written
    bool failed = false;
    bool compressed = false;  // "wz"
    int threads = 1;
    wr::Output stage;  // "wz": the element being compressed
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
    if (!failed && validName(name, nameLen)) {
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
    if (!written) {
        failed = true;
        return 1;
    }
    return 0;
}

int FileWriter::finish()
{
    bool ok = !failed && wr::outputFlush(out);
    if (ok)
        ok = targetCommit(target);
    else
        targetAbort(target);
    wr::outputFree(out);
    return ok ? 0 : 1;
}

}  // namespace mat::level5
