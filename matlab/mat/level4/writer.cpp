// The writing half behind matOpen "w4": Level 4 matrices in the IEEE
// little-endian number format, one after the other, each a header, its name
// and its values (see format.h). Full numeric matrices keep their storage type
// where Level 4 has one (double, single, int32, int16, uint16, uint8), the
// other numeric classes are stored as doubles, logical as uint8; text is
// stored as doubles (one UTF-16 unit each), sparse matrices as their triplets
// of doubles with the shape in the last row. Everything else (cells, structs,
// objects, more than two dimensions, sizes past 2^31 - 1) is refused.
//
// The output goes through a buffer to the target of io/replace.h. A later put
// of a name already written takes the earlier matrix out of the file (the
// bytes after it are moved down, the file cut to its new end) and is written
// last; that needs a target written from its start (a temporary file), so on
// a pipe or device it is a failed put.
#include <platform/files.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "arrays/limits.h"
#include "io/replace.h"
#include "io/source.h"
#include "level4/format.h"
#include "matfile.h"
#include "matlab/textual/identifier.h"

namespace mat::level4 {

namespace {

constexpr size_t kBufferBytes = size_t{1} << 20;
constexpr uint64_t kMaxSide = 0x7fffffff;  // rows and columns are 32-bit signed
// the digits of the type code (format.h)
constexpr int kDouble = 0, kSingle = 1, kInt32 = 2, kInt16 = 3, kUint16 = 4, kUint8 = 5;
constexpr int kFull = 0, kText = 1, kSparse = 2;
static_assert(sizeof(mxLogical) == 1, "logical values are stored as uint8");

// A matrix already in the file: where it lies, for a later put of its name.
struct Placed {
    std::string name;
    uint64_t offset = 0, bytes = 0;
};

struct FileWriter final : mat::Writer {
    int put(const char *name, const mxArray *pa, bool global) override;
    // Level 4 has no structs: each call is refused and fails the file.
    int structBegin(const char *, int, const char **) override { return refuse(); }
    int structElement(const mxArray *const *) override { return refuse(); }
    int structEnd() override { return refuse(); }
    int fail() override { return refuse(); }
    int finish() override;

    int refuse()
    {
        failed = true;
        return 1;
    }

    bool flush();
    bool append(const void *src, size_t count);
    template <typename T>
    bool appendValue(T value);
    bool appendHeader(int type, uint64_t rows, uint64_t cols, bool imag, const char *name);
    bool appendFull(const mxArray *pa);
    bool appendSparse(const mxArray *pa);
    bool takeOut(size_t index);

    Target target;
    bool positioned = false;  // written at offsets (a temporary file), not as a stream
    std::vector<unsigned char> buf;
    uint64_t flushed = 0;  // bytes in the file
    std::vector<Placed> placed;
    bool failed = false;
};

bool FileWriter::flush()
{
    size_t done = 0;
    while (done < buf.size()) {
        int64_t count;
        if (positioned) {
            count = platform::writeAt(target.fd, buf.data() + done, buf.size() - done, flushed);
        } else {
            struct iovec piece;
            piece.iov_base = buf.data() + done;
            piece.iov_len = buf.size() - done;
            count = platform::writeGather(target.fd, &piece, 1, target.pipe);
        }
        if (count <= 0)
            return false;
        done += static_cast<size_t>(count);
        flushed += static_cast<uint64_t>(count);
    }
    buf.clear();
    return true;
}

bool FileWriter::append(const void *src, size_t count)
{
    const auto *bytes = static_cast<const unsigned char *>(src);
    while (count > 0) {
        if (buf.size() == kBufferBytes && !flush())
            return false;
        size_t take = std::min(count, kBufferBytes - buf.size());
        buf.insert(buf.end(), bytes, bytes + take);
        bytes += take;
        count -= take;
    }
    return true;
}

// One value in little-endian byte order.
template <typename T>
bool FileWriter::appendValue(T value)
{
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(raw, raw + sizeof(T));
    return append(raw, sizeof(T));
}

bool FileWriter::appendHeader(int type, uint64_t rows, uint64_t cols, bool imag, const char *name)
{
    auto nameBytes = static_cast<int32_t>(std::strlen(name) + 1);
    return appendValue(int32_t{type}) && appendValue(static_cast<int32_t>(rows)) &&
           appendValue(static_cast<int32_t>(cols)) && appendValue(int32_t{imag ? 1 : 0}) &&
           appendValue(nameBytes) && append(name, static_cast<size_t>(nameBytes));
}

// Values of count elements of a numeric class, as stored for it.
template <typename T>
bool appendAs(FileWriter &w, const void *data, size_t count)
{
    const auto *values = static_cast<const T *>(data);
    if constexpr (std::endian::native == std::endian::little)
        return w.append(values, count * sizeof(T));
    for (size_t i = 0; i < count; ++i)
        if (!w.appendValue(values[i]))
            return false;
    return true;
}

template <typename T>
bool appendAsDouble(FileWriter &w, const void *data, size_t count)
{
    const auto *values = static_cast<const T *>(data);
    for (size_t i = 0; i < count; ++i)
        if (!w.appendValue(static_cast<double>(values[i])))
            return false;
    return true;
}

// The storage type of a full matrix of the class (-1: none).
int precisionOf(mxClassID id)
{
    switch (id) {
    case mxDOUBLE_CLASS:
    case mxINT8_CLASS:
    case mxUINT32_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS:
    case mxCHAR_CLASS: return kDouble;
    case mxSINGLE_CLASS: return kSingle;
    case mxINT32_CLASS: return kInt32;
    case mxINT16_CLASS: return kInt16;
    case mxUINT16_CLASS: return kUint16;
    case mxUINT8_CLASS:
    case mxLOGICAL_CLASS: return kUint8;
    default: return -1;
    }
}

bool appendPart(FileWriter &w, mxClassID id, const void *data, size_t count)
{
    if (count == 0)
        return true;
    if (data == nullptr)
        return false;
    switch (id) {
    case mxDOUBLE_CLASS: return appendAs<double>(w, data, count);
    case mxSINGLE_CLASS: return appendAs<float>(w, data, count);
    case mxINT32_CLASS: return appendAs<int32_t>(w, data, count);
    case mxINT16_CLASS: return appendAs<int16_t>(w, data, count);
    case mxUINT16_CLASS: return appendAs<uint16_t>(w, data, count);
    case mxUINT8_CLASS: return appendAs<uint8_t>(w, data, count);
    case mxLOGICAL_CLASS: return appendAs<mxLogical>(w, data, count);
    case mxINT8_CLASS: return appendAsDouble<int8_t>(w, data, count);
    case mxUINT32_CLASS: return appendAsDouble<uint32_t>(w, data, count);
    case mxINT64_CLASS: return appendAsDouble<int64_t>(w, data, count);
    case mxUINT64_CLASS: return appendAsDouble<uint64_t>(w, data, count);
    case mxCHAR_CLASS: return appendAsDouble<mxChar>(w, data, count);
    default: return false;
    }
}

bool FileWriter::appendFull(const mxArray *pa)
{
    mxClassID id = mxGetClassID(pa);
    size_t count = mxGetNumberOfElements(pa);
    bool complex = mxIsComplex(pa);
    return appendPart(*this, id, mxGetData(pa), count) &&
           (!complex || appendPart(*this, id, mxGetImagData(pa), count));
}

// The triplets, column by column of the (nnz + 1)-by-3 (or 4) matrix:
// 1-based rows, 1-based columns, real parts (imaginary parts), each closed
// by the shape's row (rows, columns, 0, 0).
bool FileWriter::appendSparse(const mxArray *pa)
{
    size_t rows = mxGetM(pa), cols = mxGetN(pa);
    const mwIndex *ir = mxGetIr(pa), *jc = mxGetJc(pa);
    auto nnz = static_cast<size_t>(jc[cols]);
    bool ok = true;
    for (size_t i = 0; ok && i < nnz; ++i)
        ok = appendValue(static_cast<double>(ir[i]) + 1);
    ok = ok && appendValue(static_cast<double>(rows));
    for (size_t j = 0; ok && j < cols; ++j)
        for (auto k = static_cast<size_t>(jc[j]); ok && k < static_cast<size_t>(jc[j + 1]); ++k)
            ok = appendValue(static_cast<double>(j + 1));
    ok = ok && appendValue(static_cast<double>(cols));
    bool logical = mxIsLogical(pa);
    mxClassID id = logical ? mxLOGICAL_CLASS : mxDOUBLE_CLASS;
    ok = ok && appendPart(*this, id, mxGetData(pa), nnz) && appendValue(0.0);
    if (mxIsComplex(pa))
        ok = ok && appendPart(*this, id, mxGetImagData(pa), nnz) && appendValue(0.0);
    return ok;
}

// Whether Level 4 holds the array: a numeric, logical or char matrix, or a
// sparse one, of two dimensions that fit its 32-bit sizes.
bool holds(const mxArray *pa)
{
    mxClassID id = mxGetClassID(pa);
    if (precisionOf(id) < 0 || mxGetNumberOfDimensions(pa) != 2 || mxGetM(pa) > kMaxSide ||
        mxGetN(pa) > kMaxSide)
        return false;
    if ((id == mxCHAR_CLASS || id == mxLOGICAL_CLASS) && mxIsComplex(pa))
        return false;
    if (mxIsSparse(pa)) {
        const mwIndex *jc = mxGetJc(pa);
        return jc != nullptr && mxGetIr(pa) != nullptr &&
               static_cast<uint64_t>(jc[mxGetN(pa)]) < kMaxSide;  // nnz + 1 rows
    }
    return true;
}

// Moves the bytes after matrix index down over it and cuts the file.
bool FileWriter::takeOut(size_t index)
{
    if (!positioned || !flush())
        return false;
    const Placed gone = placed[index];
    std::vector<unsigned char> chunk(kBufferBytes);
    for (uint64_t from = gone.offset + gone.bytes; from < flushed;) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(kBufferBytes, flushed - from));
        if (!preadAll(target.fd, chunk.data(), want, from))
            return false;
        for (size_t done = 0; done < want;) {
            int64_t count = platform::writeAt(target.fd, chunk.data() + done, want - done,
                                              from - gone.bytes + done);
            if (count <= 0)
                return false;
            done += static_cast<size_t>(count);
        }
        from += want;
    }
    flushed -= gone.bytes;
    if (!platform::resizeFile(target.fd, flushed))
        return false;
    placed.erase(placed.begin() + static_cast<std::ptrdiff_t>(index));
    for (size_t i = index; i < placed.size(); ++i)
        placed[i].offset -= gone.bytes;
    return true;
}

int FileWriter::put(const char *name, const mxArray *pa, bool global)
{
    (void)global;  // Level 4 has no global flag
    std::string_view text(name);
    bool ok = !failed && textual::isIdentifier(text, limits::kMaxNameLength) && holds(pa);
    try {
        for (size_t i = 0; ok && i < placed.size(); ++i)
            if (placed[i].name == text)
                ok = takeOut(i);
        uint64_t offset = flushed + buf.size();
        if (ok && mxIsSparse(pa)) {
            auto nnz = static_cast<uint64_t>(mxGetJc(pa)[mxGetN(pa)]);
            ok = appendHeader(kDouble * 10 + kSparse, nnz + 1, mxIsComplex(pa) ? 4 : 3, false,
                              name) &&
                 appendSparse(pa);
        } else if (ok) {
            mxClassID id = mxGetClassID(pa);
            int kind = id == mxCHAR_CLASS ? kText : kFull;
            ok = appendHeader(precisionOf(id) * 10 + kind, mxGetM(pa), mxGetN(pa), mxIsComplex(pa),
                              name);
            ok = ok && appendFull(pa);
        }
        if (ok)
            placed.push_back({std::string(text), offset, flushed + buf.size() - offset});
    } catch (const std::bad_alloc &) {
        ok = false;  // no memory for the buffer or the list of matrices
    }
    if (!ok) {
        failed = true;
        return 1;
    }
    return 0;
}

int FileWriter::finish()
{
    bool ok = !failed && flush();
    if (ok)
        ok = targetCommit(target);
    else
        targetAbort(target);
    return ok ? 0 : 1;
}

}  // namespace

Writer *openWriter(const char *filename)
{
    FileWriter *created = new (std::nothrow) FileWriter;
    if (created == nullptr)
        return nullptr;
    bool opened;
    try {
        created->buf.reserve(kBufferBytes);
        opened = targetOpen(created->target, filename);
    } catch (const std::bad_alloc &) {
        // no memory for the buffer, the target's name or its temporary file's
        targetAbort(created->target);
        opened = false;
    }
    if (!opened) {
        delete created;
        return nullptr;
    }
    created->positioned = targetRewritable(created->target);
    return created;
}

}  // namespace mat::level4
