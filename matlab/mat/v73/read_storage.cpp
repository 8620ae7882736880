// The check of a dataset's storage against its dataspace (see
// read_storage.h). A chunk is checked by reading it raw and undoing its
// filters' effect on its length: Fletcher-32 drops its 4-byte checksum,
// shuffle keeps the length, deflate is inflated (into a scratch buffer, only
// to count its bytes).
#include "v73/read_storage.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include "v73/h5.h"

namespace mat::v73::rd {

namespace {

constexpr uint64_t kChunkFloorBytes = uint64_t(1) << 20;
// values of chunks never written (fill values) a dataset may have
constexpr uint64_t kUnstoredBytes = 4096;
constexpr uint64_t kMaxTypeBytes = uint64_t(1) << 20;
constexpr size_t kScratchBytes = 64 * 1024;
constexpr int kChecksumBytes = 4;
// the type of the external file list message in an object header
constexpr unsigned kExternalListMessage = 7;

bool multiply(uint64_t lhs, uint64_t rhs, uint64_t &out)
{
    return !__builtin_mul_overflow(lhs, rhs, &out);
}

// The filters of a chunked dataset, in pipeline order; false for one of
// another kind or a second deflate.
struct Pipeline {
    int count = 0;
    H5Z_filter_t ids[H5Z_MAX_NFILTERS] = {};
};

bool readPipeline(hid_t dcpl, Pipeline &pipeline)
{
    int count = H5Pget_nfilters(dcpl);
    if (count < 0 || count > H5Z_MAX_NFILTERS)
        return false;
    int deflates = 0;
    for (int i = 0; i < count; ++i) {
        unsigned flags = 0;
        size_t values = 0;
        unsigned config = 0;
        H5Z_filter_t id = H5Pget_filter2(dcpl, static_cast<unsigned>(i), &flags, &values, nullptr,
                                         0, nullptr, &config);
        if (id != H5Z_FILTER_DEFLATE && id != H5Z_FILTER_SHUFFLE && id != H5Z_FILTER_FLETCHER32)
            return false;
        deflates += id == H5Z_FILTER_DEFLATE;
        pipeline.ids[i] = id;
    }
    pipeline.count = count;
    return deflates <= 1;
}

// The bytes a zlib stream inflates to, up to limit + 1; false when it is not
// a whole stream.
bool inflatedLength(const unsigned char *data, size_t length, uint64_t limit, uint64_t &out)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return false;
    std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[kScratchBytes]);
    bool ok = scratch != nullptr;
    zs.next_in = const_cast<unsigned char *>(data);
    zs.avail_in = static_cast<uInt>(length);
    uint64_t total = 0;
    while (ok) {
        zs.next_out = scratch.get();
        zs.avail_out = kScratchBytes;
        int status = inflate(&zs, Z_NO_FLUSH);
        total += kScratchBytes - zs.avail_out;
        if (status == Z_STREAM_END)
            break;
        if (status != Z_OK || total > limit)
            ok = false;
    }
    inflateEnd(&zs);
    out = total;
    return ok;
}

// Whether the chunk at offset, stored (filtered) in stored bytes, gives
// exactly chunkBytes.
bool chunkHolds(hid_t ds, const hsize_t *offset, uint64_t stored, const Pipeline &pipeline,
                uint64_t chunkBytes)
{
    std::unique_ptr<unsigned char[]> raw(
        new (std::nothrow) unsigned char[std::max<uint64_t>(stored, 1)]);
    uint32_t skipped = 0;  // a bit for each filter not applied to this chunk
    if (raw == nullptr || H5Dread_chunk(ds, H5P_DEFAULT, offset, &skipped, raw.get()) < 0)
        return false;
    uint64_t length = stored;
    bool rawPrefix = true;  // the bytes so far are the first length raw bytes
    // undone from the last filter to the first, as HDF5 reads
    for (int i = pipeline.count - 1; i >= 0; --i) {
        if ((skipped & (1u << i)) != 0)
            continue;
        switch (pipeline.ids[i]) {
        case H5Z_FILTER_FLETCHER32:
            if (length < kChecksumBytes)
                return false;
            length -= kChecksumBytes;  // the checksum at the end
            break;
        case H5Z_FILTER_SHUFFLE: rawPrefix = false; break;
        default: {
            // deflate: its bytes are counted, not kept, so that only lengths
            // are known after it
            uint64_t inflated;
            if (!rawPrefix || !inflatedLength(raw.get(), static_cast<size_t>(length),
                                              chunkBytes + kChecksumBytes, inflated))
                return false;
            length = inflated;
            rawPrefix = false;
        }
        }
    }
    return length == chunkBytes;
}

bool chunksHold(hid_t ds, hid_t dcpl, hid_t space, uint64_t typeBytes, uint64_t bytes,
                uint64_t fileSize)
{
    if (H5Sget_simple_extent_type(space) != H5S_SIMPLE)
        return false;
    hsize_t dims[H5S_MAX_RANK], chunk[H5S_MAX_RANK];
    int rank = H5Sget_simple_extent_dims(space, dims, nullptr);
    if (rank <= 0 || rank > H5S_MAX_RANK || H5Pget_chunk(dcpl, H5S_MAX_RANK, chunk) != rank)
        return false;
    uint64_t chunkBytes = typeBytes, cells = 1;
    for (int i = 0; i < rank; ++i) {
        if (chunk[i] == 0 || !multiply(chunkBytes, chunk[i], chunkBytes))
            return false;
        if (!multiply(cells, (dims[i] + chunk[i] - 1) / chunk[i], cells))
            return false;
    }
    if (chunkBytes > std::max(bytes, kChunkFloorBytes))
        return false;
    Pipeline pipeline;
    if (!readPipeline(dcpl, pipeline))
        return false;
    if (bytes == 0)
        return true;
    hsize_t stored = 0;
    if (H5Dget_num_chunks(ds, space, &stored) < 0 || stored > cells)
        return false;
    uint64_t unstoredBytes;
    if (!multiply(cells - stored, chunkBytes, unstoredBytes) || unstoredBytes > kUnstoredBytes)
        return false;
    // every cell of the chunk grid, in row-major order
    hsize_t offset[H5S_MAX_RANK] = {};
    for (uint64_t cell = 0; cell < cells; ++cell) {
        unsigned skipped = 0;
        haddr_t addr = HADDR_UNDEF;
        hsize_t size = 0;
        if (H5Dget_chunk_info_by_coord(ds, offset, &skipped, &addr, &size) < 0)
            return false;
        if (addr != HADDR_UNDEF && (size > fileSize || size > std::numeric_limits<uInt>::max() ||
                                    !chunkHolds(ds, offset, size, pipeline, chunkBytes)))
            return false;
        for (int i = rank - 1; i >= 0; --i) {
            offset[i] += chunk[i];
            if (offset[i] < dims[i])
                break;
            offset[i] = 0;
        }
    }
    return true;
}

// Whether the object header of ds holds an external file list. Asked of
// the header's messages, which is far cheaper than a copy of the dataset's
// creation properties.
bool hasExternalList(hid_t ds)
{
#if H5_VERSION_GE(1, 12, 0)
    H5O_native_info_t info;
    if (H5Oget_native_info(ds, &info, H5O_NATIVE_INFO_HDR) < 0)
        return true;
#else
    H5O_info_t info;
    if (H5Oget_info2(ds, &info, H5O_INFO_HDR) < 0)
        return true;
#endif
    return (info.hdr.mesg.present & (uint64_t(1) << kExternalListMessage)) != 0;
}

}  // namespace

bool storageHolds(hid_t ds, uint64_t fileSize, const Known *known)
{
    Handle ownType, space;
    uint64_t points = 0;
    if (known == nullptr) {
        ownType = Handle(H5Dget_type(ds));
        space = Handle(H5Dget_space(ds));
        hssize_t count = space.ok() ? H5Sget_simple_extent_npoints(space.get()) : -1;
        if (!ownType.ok() || count < 0)
            return false;
        points = static_cast<uint64_t>(count);
    } else {
        points = known->points;
    }
    uint64_t typeBytes = H5Tget_size(known == nullptr ? ownType.get() : known->type), bytes;
    if (typeBytes == 0 || typeBytes > kMaxTypeBytes || !multiply(points, typeBytes, bytes))
        return false;
    // Only contiguous storage has an address; checked without the creation
    // properties, the most frequent case by far (MATLAB's small datasets)
    if (H5Dget_offset(ds) != HADDR_UNDEF)
        return !hasExternalList(ds) && H5Dget_storage_size(ds) >= bytes;
    if (!space.ok())
        space = Handle(H5Dget_space(ds));
    Handle dcpl(H5Dget_create_plist(ds));
    if (!space.ok() || !dcpl.ok() || H5Pget_external_count(dcpl.get()) != 0)
        return false;
    switch (H5Pget_layout(dcpl.get())) {
    case H5D_COMPACT: return H5Dget_storage_size(ds) >= bytes;
    case H5D_CONTIGUOUS:
        // never written (no address): HDF5 makes the fill values itself
        return bytes <= kUnstoredBytes;
    case H5D_CHUNKED: return chunksHold(ds, dcpl.get(), space.get(), typeBytes, bytes, fileSize);
    default: return false;  // virtual, or a layout this reader does not know
    }
}

}  // namespace mat::v73::rd
