/*
 * readframes.cpp - finds the frame records of a data file and turns them into
 * the struct array framedata.
 *
 * The file is read at positions through the stream's descriptor. A scan lists
 * the records (position, frameLen, type, end word), reading only headers and
 * end words where records are long, and hands each long payload to reading
 * threads as it finds it: most of the time of long records goes into the
 * first touch of fresh storage, so each reader makes the arrays of its
 * payloads itself (libmx allows distinct arrays on distinct threads) and
 * reads into them. Meanwhile the calling thread makes the struct array at the
 * listed size and fills it in file order, copying short payloads out of its
 * read buffer; it alone changes framedata, setting the readers' arrays in
 * place once they are done. Positions are 64-bit, so neither large files nor
 * a frameLen near 4 GiB can wrap them; the scan never looks past the size
 * measured at the start.
 *
 * A descriptor that cannot be read at positions is the stream reader's
 * (stream_reader.h). Where records are found is records.h's part, the
 * reading threads payload_readers.h's, the struct array framedata.h's.
 */
#include "readframes.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <platform/files.h>

#include "append.h"
#include "framedata.h"
#include "payload_readers.h"
#include "records.h"
#include "stream_reader.h"

namespace {

// Bytes of the read buffer; of a read at the boundary after a long record
// (its end word and the next header, with room for a short gap); and of a
// read that goes on searching a gap there.
const size_t kBufferBytes = 256 * 1024;
const size_t kBoundaryRead = 64;
const size_t kScanWindow = 4096;

// A record found by the scan; endWord is meaningful when the record ends
// within the file.
struct Record {
    int64_t pos;
    uint32_t frameLen;
    uint32_t type;
    uint32_t endWord;
};

// The file as the scan and the build read it: bytes [start, start + held)
// are in buf.
struct Source {
    int fd;
    int64_t size;
    unsigned char *buf;
    int64_t start;
    size_t held;
};

// The bytes of the file from pos on, at least want of them (fewer only where
// the file ends first); *avail tells how many are held. When they are not all
// held, up to fill bytes from pos are read. NULL when that read fails.
const unsigned char *bytesAt(Source *source, int64_t pos, size_t want, size_t fill, size_t *avail)
{
    int64_t left = source->size - pos;
    if (left < 0)
        left = 0;
    if ((int64_t)want > left)
        want = (size_t)left;
    if (pos < source->start || pos + (int64_t)want > source->start + (int64_t)source->held) {
        size_t size = fill > want ? fill : want;
        if (size > kBufferBytes)
            size = kBufferBytes;
        if ((int64_t)size > left)
            size = (size_t)left;
        source->start = pos;
        source->held = 0;
        if (!readExactly(source->fd, source->buf, size, pos))
            return NULL;
        source->held = size;
    }
    *avail = (size_t)(source->start + (int64_t)source->held - pos);
    return source->buf + (pos - source->start);
}

// Finds the first record at a tested offset at or after *pos. Returns 1 with
// *pos at the record's sync word and its frameLen and type; 0 when no record
// is left; -1 when a read fails. Only offsets with a whole header before the
// end of the file can hold a record, so the search stops short of the last
// 11 bytes.
int nextRecord(Source *source, int64_t *pos, size_t fill, uint32_t *frameLen, uint32_t *type)
{
    int64_t base = *pos;
    size_t want = kHeaderBytes;  // usually a record starts right here
    while (source->size - base >= kHeaderBytes) {
        size_t held;
        const unsigned char *window = bytesAt(source, base, want, fill, &held);
        if (window == NULL)
            return -1;
        size_t offset;
        if (findHeader(window, held, &offset)) {
            *pos = base + (int64_t)offset;
            *frameLen = loadWord(window + offset + 4);
            *type = loadWord(window + offset + 8);
            return 1;
        }
        // Words before offset are tested (offset is at least 4 here).
        base += (int64_t)offset;
        want = kScanWindow;
    }
    *pos = base;
    return 0;
}

// The payload bytes of record r that framedata keeps, with their class and
// element size: whole elements only, and only those within the file.
int64_t keptBytes(const Source *source, const Record &record, mxClassID *classid,
                  int64_t *elementSize)
{
    payloadClass(record.type, classid, elementSize);
    return keptPayload(record.frameLen, source->size - record.pos - kHeaderBytes, *elementSize);
}

// Lists the records of the file in order in *records (of *count records,
// malloc'd), and their long payloads for the readers; false when a read
// fails or memory runs out.
bool findRecords(Source *source, Record **records, size_t *count, Readers *readers)
{
    size_t room = 0;
    int64_t pos = 0;
    size_t fill = kBufferBytes;
    for (;;) {
        Record record;
        int found = nextRecord(source, &pos, fill, &record.frameLen, &record.type);
        if (found < 0)
            return false;
        if (found == 0)
            return true;
        record.pos = pos;
        record.endWord = 0;
        pos += record.frameLen;
        // After a long record, read only around the next boundary.
        fill = isLong((int64_t)record.frameLen - kMinFrameLen) ? kBoundaryRead : kBufferBytes;
        if (pos <= source->size) {
            size_t held;
            const unsigned char *end = bytesAt(source, pos - 4, 4, fill, &held);
            if (end == NULL)
                return false;
            record.endWord = loadWord(end);
        }
        mxClassID classid;
        int64_t elementSize;
        int64_t bytes = keptBytes(source, record, &classid, &elementSize);
        if (isLong(bytes))
            listPayload(readers, {record.pos + kHeaderBytes, (size_t)bytes, classid,
                                  (size_t)(bytes / elementSize), (mwIndex)*count, NULL});
        if (!append(records, count, &room, record))
            return false;
    }
}

// Fills element index from record r: its values and, unless the payload is
// long (the readers' part), the array of its payload copied from the buffer.
bool fillRecord(Source *source, const Record &record, mxArray *framedata, mwIndex index)
{
    mxClassID classid;
    int64_t elementSize;
    int64_t bytes = keptBytes(source, record, &classid, &elementSize);
    bool complete = record.pos + (int64_t)record.frameLen <= source->size;

    if (!setValues(framedata, index, record.frameLen, record.type,
                   complete ? (double)record.endWord : mxGetNaN()))
        return false;
    if (isLong(bytes))
        return true;
    mxArray *data = mxCreateUninitNumericMatrix((mwSize)(bytes / elementSize), 1, classid, mxREAL);
    if (data == NULL)
        return false;
    mxSetFieldByNumber(framedata, index, kData, data);
    if (bytes > 0) {
        size_t held;
        const unsigned char *window =
            bytesAt(source, record.pos + kHeaderBytes, (size_t)bytes, kBufferBytes, &held);
        if (window == NULL)
            return false;
        memcpy(mxGetData(data), window, (size_t)bytes);
    }
    return true;
}

// Makes framedata from the listed records while the readers read the long
// payloads; NULL when an array cannot be made or a read fails.
mxArray *buildFramedata(Source *source, const Record *records, size_t count)
{
    mxArray *framedata = createFramedata(count);
    if (framedata == NULL)
        return NULL;
    for (size_t i = 0; i < count; i++) {
        if (!fillRecord(source, records[i], framedata, (mwIndex)i)) {
            mxDestroyArray(framedata);
            return NULL;
        }
    }
    return framedata;
}

}  // namespace

mxArray *readFrames(FILE *fp)
{
    if (fp == NULL)
        return NULL;
    int fd = fileno(fp);
    if (fd < 0)
        return NULL;
    if (!platform::isPositioned(fd))
        return readStream(fd);
    // The size as the stream sees it; the reads then go to its descriptor.
    if (fseeko(fp, 0, SEEK_END) != 0)
        return NULL;
    off_t end = ftello(fp);
    if (end < 0 || fseeko(fp, 0, SEEK_SET) != 0)
        return NULL;
    Source source = {fd, (int64_t)end, (unsigned char *)malloc(kBufferBytes), 0, 0};
    Readers readers;
    if (source.buf == NULL || !readersStart(&readers, fd, source.size, kLongPayload)) {
        free(source.buf);
        return NULL;
    }
    Record *records = NULL;
    size_t count = 0;
    mxArray *framedata = NULL;
    if (findRecords(&source, &records, &count, &readers))
        framedata = buildFramedata(&source, records, count);
    readersFinish(&readers, framedata != NULL);
    bool read = framedata != NULL && !readers.failed.load();
    for (size_t i = 0; i < readers.count; i++) {
        if (read)
            mxSetFieldByNumber(framedata, readers.payloads[i].index, kData,
                               readers.payloads[i].array);
        else
            mxDestroyArray(readers.payloads[i].array);
    }
    if (!read) {
        mxDestroyArray(framedata);
        framedata = NULL;
    }
    free(readers.payloads);
    free(records);
    free(source.buf);
    return framedata;
}
