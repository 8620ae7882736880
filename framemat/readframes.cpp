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
 * A descriptor that cannot be read at positions (a pipe, a FIFO, a character
 * device) is read once, in order, by the calling thread alone: the same scan
 * over a buffer that only moves forward, short payloads copied out of it,
 * long ones copied for the part the buffer already holds and read straight
 * into their blocks for the rest, as it arrives (blocks grown as they fill, so
 * a frameLen that the stream does not fulfil costs no more than what
 * arrived), and the struct array made at the end from the list of records.
 */
#include "readframes.h"

#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <atomic>

#include <platform/files.h>
#include <platform/system.h>

namespace {

const uint32_t kSyncWord = 0xAAAAAAAAu;
const int64_t kHeaderBytes = 12;   // sync word, frameLen, type
const uint32_t kMinFrameLen = 16;  // header and end word
// The fields of framedata, in order; fields are set by number (the same as
// by name, without a name lookup for each of the millions of values).
const int kFieldCount = 5;
const char *kFieldNames[kFieldCount] = {"startv", "frameLen", "type", "data", "endv"};
enum { kStartv, kFrameLen, kType, kData, kEndv };

// Bytes of the read buffer; of a read at the boundary after a long record
// (its end word and the next header, with room for a short gap); and of a
// read that goes on searching a gap there.
const size_t kBufferBytes = 256 * 1024;
const size_t kBoundaryRead = 64;
const size_t kScanWindow = 4096;
// Payloads of at least this many bytes are read straight into their arrays
// (and records this long are scanned by their ends only); shorter ones are
// copied out of the buffer.
const int64_t kLongPayload = 8192;
// One more reading thread for each this many bytes of long payloads found, up
// to kMaxReaders threads in all (the calling one included). Payloads are
// handed over, and taken, about kBatchBytes of neighbouring ones at a time:
// threads filling pages under the same page table would contend for its lock.
const int64_t kBytesPerReader = 1 << 20;
const int kMaxReaders = 8;
const int64_t kBatchBytes = 4 << 20;
// A long payload of a stream starts in a block of up to this many bytes,
// doubled as more of it arrives.
const size_t kFirstBlock = 16 << 20;
// The capacity asked of a pipe the data arrives through (the most that
// Linux grants without privileges by default).
const int kPipeBytes = 1 << 20;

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

// A long payload, whose array a reader makes and fills.
struct Payload {
    int64_t offset;
    size_t bytes;
    mxClassID classid;
    size_t count;    // elements
    mwIndex index;   // of its element of framedata
    mxArray *array;  // made by the reader that takes it
};

// The reading threads and the long payloads listed for them. Under the lock:
// entries below ready are handed over, entries below next are taken,
// finished says no more will be listed. failed is shared without it; the
// rest belongs to the listing thread.
struct Readers {
    int fd;
    Payload *payloads;  // room for every long record the file can hold
    pthread_mutex_t lock;
    pthread_cond_t listed;
    size_t ready;
    size_t next;
    bool finished;
    std::atomic<bool> failed;
    size_t count;       // listed
    int64_t bytes;      // of the listed payloads
    int64_t heldBytes;  // listed but not yet handed over
    pthread_t threads[kMaxReaders];
    int started;
    int startable;
};

uint32_t loadWord(const unsigned char *bytes)
{
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
           (uint32_t)bytes[3] << 24;
}

// Reads exactly n bytes at offset; false on an error or an early end of file
// (the file is shorter than measured).
bool readAt(int fd, void *dst, size_t n, int64_t offset)
{
    unsigned char *out = (unsigned char *)dst;
    while (n > 0) {
        int64_t got = platform::readAt(fd, out, n, (uint64_t)offset);
        if (got <= 0)
            return false;
        out += got;
        n -= (size_t)got;
        offset += got;
    }
    return true;
}

// Appends item to *items, an array of *count items with room for *room,
// growing it as needed; false when memory runs out.
template <typename T>
bool append(T **items, size_t *count, size_t *room, const T &item)
{
    if (*count == *room) {
        size_t more = *room < 1024 ? 1024 : *room * 2;
        T *grown = (T *)realloc(*items, more * sizeof(T));
        if (grown == NULL)
            return false;
        *items = grown;
        *room = more;
    }
    (*items)[(*count)++] = item;
    return true;
}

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
        if (!readAt(source->fd, source->buf, size, pos))
            return NULL;
        source->held = size;
    }
    *avail = (size_t)(source->start + (int64_t)source->held - pos);
    return source->buf + (pos - source->start);
}

// The payload's class and element size for a type code.
void payloadClass(uint32_t type, mxClassID *classid, int64_t *elementSize)
{
    switch (type) {
    case 1:
        *classid = mxSINGLE_CLASS;
        *elementSize = 4;
        break;
    case 2:
        *classid = mxDOUBLE_CLASS;
        *elementSize = 8;
        break;
    case 3:
        *classid = mxINT16_CLASS;
        *elementSize = 2;
        break;
    case 4:
        *classid = mxINT32_CLASS;
        *elementSize = 4;
        break;
    default:
        *classid = mxUINT8_CLASS;
        *elementSize = 1;
        break;
    }
}

// Looks for a record at the 4-byte steps of window (held bytes) that have a
// whole header in it: true with *k at the first one, false with *k at the
// first step not tested (0 when no header fits). A word can only be the sync
// word where a 0xAA byte starts it.
bool findHeader(const unsigned char *window, size_t held, size_t *offset)
{
    size_t i = 0;
    while (i + kHeaderBytes <= held) {
        if (window[i] != 0xAA) {
            const void *aa = memchr(window + i, 0xAA, held - kHeaderBytes + 1 - i);
            if (aa == NULL) {
                i = ((held - kHeaderBytes) & ~(size_t)3) + 4;
                break;
            }
            i = ((size_t)((const unsigned char *)aa - window) + 3) & ~(size_t)3;
            if (i + kHeaderBytes > held)
                break;
        }
        if (loadWord(window + i) == kSyncWord && loadWord(window + i + 4) >= kMinFrameLen) {
            *offset = i;
            return true;
        }
        i += 4;
    }
    *offset = i;
    return false;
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
        // Words before k are tested (k is at least 4 here).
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
    int64_t bytes = (int64_t)record.frameLen - kMinFrameLen;
    int64_t present = source->size - record.pos - kHeaderBytes;
    if (bytes > present)
        bytes = present;
    return bytes / *elementSize * *elementSize;
}

// Whether a payload of this many bytes is long: the readers' part rather
// than copied from the buffer, and its record scanned by its ends only.
bool isLong(int64_t bytes)
{
    return bytes >= kLongPayload;
}

// Makes the first count listed payloads available to the readers; finished
// when no more will come.
void publish(Readers *readers, size_t count, bool finished)
{
    pthread_mutex_lock(&readers->lock);
    readers->ready = count;
    readers->finished = finished;
    // A batch more is work for one reader; the end is news for all.
    if (finished)
        pthread_cond_broadcast(&readers->listed);
    else
        pthread_cond_signal(&readers->listed);
    pthread_mutex_unlock(&readers->lock);
}

// A reader: waits for payloads handed over that no reader has taken, takes a
// batch of them, makes their arrays and reads into them; ends when the list
// is finished and taken, or an array or a read failed.
void *readPayloads(void *arg)
{
    Readers *readers = (Readers *)arg;
    for (;;) {
        pthread_mutex_lock(&readers->lock);
        while (readers->next >= readers->ready && !readers->finished)
            pthread_cond_wait(&readers->listed, &readers->lock);
        size_t first = readers->next;
        size_t last = first;
        int64_t taken = 0;
        while (last < readers->ready && taken < kBatchBytes)
            taken += (int64_t)readers->payloads[last++].bytes;
        readers->next = last;
        pthread_mutex_unlock(&readers->lock);
        if (first == last)
            return NULL;
        for (size_t i = first; i < last; i++) {
            Payload &payload = readers->payloads[i];
            if (readers->failed.load())
                return NULL;
            payload.array =
                mxCreateUninitNumericMatrix((mwSize)payload.count, 1, payload.classid, mxREAL);
            if (payload.array == NULL ||
                !readAt(readers->fd, mxGetData(payload.array), payload.bytes, payload.offset))
                readers->failed.store(true);
        }
    }
}

// Readies the list for a file of size bytes (no thread runs yet); false when
// memory runs out.
bool readersStart(Readers *readers, int fd, int64_t size)
{
    // A long record takes its header and kLongPayload bytes of the file.
    size_t room = (size_t)(size / (kHeaderBytes + kLongPayload)) + 1;
    readers->payloads = (Payload *)malloc(room * sizeof(Payload));
    if (readers->payloads == NULL)
        return false;
    readers->fd = fd;
    pthread_mutex_init(&readers->lock, NULL);
    pthread_cond_init(&readers->listed, NULL);
    readers->ready = 0;
    readers->next = 0;
    readers->finished = false;
    readers->failed.store(false);
    readers->count = 0;
    readers->bytes = 0;
    readers->heldBytes = 0;
    readers->started = 0;
    int cpus = platform::processorCount();
    readers->startable = kMaxReaders - 1 < cpus - 1 ? kMaxReaders - 1 : cpus - 1;
    return true;
}

// Lists a long payload: handed over once a batch of them is listed, and one
// more reader started for each kBytesPerReader bytes of them. A reader that
// cannot be started leaves its share to the others.
void listPayload(Readers *readers, const Payload &payload)
{
    readers->payloads[readers->count++] = payload;
    readers->bytes += (int64_t)payload.bytes;
    readers->heldBytes += (int64_t)payload.bytes;
    if (readers->heldBytes >= kBatchBytes) {
        publish(readers, readers->count, false);
        readers->heldBytes = 0;
    }
    if (readers->started < readers->startable &&
        readers->bytes >= (int64_t)(readers->started + 1) * kBytesPerReader) {
        if (pthread_create(&readers->threads[readers->started], NULL, readPayloads, readers) == 0)
            readers->started++;
        else
            readers->startable = readers->started;
    }
}

// Hands over the rest of the list, reads alongside the readers until all is
// read, and ends them; failed (set here when !ok) tells whether all went well.
void readersFinish(Readers *readers, bool ok)
{
    if (!ok)
        readers->failed.store(true);
    publish(readers, readers->count, true);
    readPayloads(readers);
    for (int t = 0; t < readers->started; t++)
        pthread_join(readers->threads[t], NULL);
    pthread_cond_destroy(&readers->listed);
    pthread_mutex_destroy(&readers->lock);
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

bool setScalar(mxArray *framedata, mwIndex index, int field, double value)
{
    mxArray *scalar = mxCreateDoubleScalar(value);
    if (scalar == NULL)
        return false;
    mxSetFieldByNumber(framedata, index, field, scalar);
    return true;
}

// Sets the fields of element index other than data.
bool setValues(mxArray *framedata, mwIndex index, uint32_t frameLen, uint32_t type, double endv)
{
    return setScalar(framedata, index, kStartv, kSyncWord) &&
           setScalar(framedata, index, kFrameLen, frameLen) &&
           setScalar(framedata, index, kType, type) && setScalar(framedata, index, kEndv, endv);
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
    mxArray *framedata = mxCreateStructMatrix((mwSize)count, 1, kFieldCount, kFieldNames);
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

// A stream as the scan reads it, once and in order: bytes [start, start +
// held) of it are in buf, and none after them have been read yet. ended says
// that a read found the end of the stream.
struct Stream {
    int fd;
    unsigned char *buf;
    int64_t start;
    size_t held;
    bool ended;
};

// A record of a stream, with the array of its payload.
struct StreamRecord {
    uint32_t frameLen;
    uint32_t type;
    double endv;  // NaN when the stream ends before the end word
    mxArray *data;
};

// The bytes of the stream from pos on, at least want of them (at most
// kBufferBytes; fewer only where the stream ends first); *avail tells how
// many are held. pos is within what is held or at its end (or anywhere past
// it once the stream has ended). When more must be read, the bytes before pos
// are dropped and reads ask for as many as the buffer takes. NULL when a read
// fails.
const unsigned char *streamAt(Stream *stream, int64_t pos, size_t want, size_t *avail)
{
    int64_t end = stream->start + (int64_t)stream->held;
    if (pos >= end && stream->ended) {
        *avail = 0;
        return stream->buf;
    }
    if (pos + (int64_t)want > end && !stream->ended) {
        size_t keep = (size_t)(end - pos);
        memmove(stream->buf, stream->buf + (pos - stream->start), keep);
        stream->start = pos;
        stream->held = keep;
        while (stream->held < want) {
            ssize_t got = platform::readSome(stream->fd, stream->buf + stream->held,
                                             kBufferBytes - stream->held, NULL, 0);
            if (got < 0)
                return NULL;
            if (got == 0) {
                stream->ended = true;
                break;
            }
            stream->held += (size_t)got;
        }
    }
    *avail = (size_t)(stream->start + (int64_t)stream->held - pos);
    return stream->buf + (pos - stream->start);
}

// Moves the n bytes of the stream from pos on into dst: those held from the
// buffer, the rest read straight into dst as they arrive. Each of those reads
// also asks for a buffer's worth of what follows, which the buffer then holds:
// one read brings the rest of a payload and the records after it (a read for
// each record would cost more than copying the few that land in the buffer).
// pos is within what is held or at its end. Returns how many arrived (fewer
// only when the stream ends), -1 when a read fails.
int64_t streamTake(Stream *stream, int64_t pos, unsigned char *dst, size_t n)
{
    int64_t end = stream->start + (int64_t)stream->held;
    size_t got = (size_t)(end - pos) < n ? (size_t)(end - pos) : n;
    memcpy(dst, stream->buf + (pos - stream->start), got);
    if (got == n)
        return (int64_t)n;
    // The buffer is used up: it starts again where these reads end.
    stream->start = end;
    stream->held = 0;
    while (got < n && !stream->ended) {
        ssize_t more =
            platform::readSome(stream->fd, dst + got, n - got, stream->buf, kBufferBytes);
        if (more < 0)
            return -1;
        if (more == 0)
            stream->ended = true;
        if ((size_t)more > n - got) {  // dst is full, the rest went to the buffer
            stream->held = (size_t)more - (n - got);
            stream->start = pos + (int64_t)n;
            got = n;
        } else {
            got += (size_t)more;
            stream->start += more;
        }
    }
    return (int64_t)got;
}

// nextRecord for a stream: the same search, over the bytes as they arrive.
int nextStreamRecord(Stream *stream, int64_t *pos, uint32_t *frameLen, uint32_t *type)
{
    int64_t base = *pos;
    size_t want = kHeaderBytes;
    for (;;) {
        size_t held;
        const unsigned char *window = streamAt(stream, base, want, &held);
        if (window == NULL)
            return -1;
        if (held < kHeaderBytes) {  // the stream has ended
            *pos = base;
            return 0;
        }
        size_t offset;
        if (findHeader(window, held, &offset)) {
            *pos = base + (int64_t)offset;
            *frameLen = loadWord(window + offset + 4);
            *type = loadWord(window + offset + 8);
            return 1;
        }
        base += (int64_t)offset;
        want = kScanWindow;
    }
}

// Reads the payload and end word of the record whose header is at pos (r has
// its frameLen and type) and makes its array: a short payload copied out of
// the buffer, a long one read into a block that grows as the bytes arrive.
// False, with nothing left made, when a read fails or memory runs out.
bool readStreamRecord(Stream *stream, int64_t pos, StreamRecord *record)
{
    mxClassID classid;
    int64_t elementSize;
    payloadClass(record->type, &classid, &elementSize);
    size_t whole = (size_t)(((int64_t)record->frameLen - kMinFrameLen) / elementSize * elementSize);
    record->endv = mxGetNaN();
    size_t held;
    if (!isLong((int64_t)whole)) {
        // The whole record fits the buffer.
        const unsigned char *window = streamAt(stream, pos, record->frameLen, &held);
        if (window == NULL)
            return false;
        size_t present = (held - kHeaderBytes) / (size_t)elementSize * (size_t)elementSize;
        size_t bytes = whole < present ? whole : present;
        record->data = mxCreateUninitNumericMatrix(bytes / (size_t)elementSize, 1, classid, mxREAL);
        if (record->data == NULL)
            return false;
        if (bytes > 0)
            memcpy(mxGetData(record->data), window + kHeaderBytes, bytes);
        if (held >= record->frameLen)
            record->endv = loadWord(window + record->frameLen - 4);
        return true;
    }

    int64_t payload = pos + kHeaderBytes;
    size_t room = whole < kFirstBlock ? whole : kFirstBlock;
    unsigned char *block = (unsigned char *)mxMalloc(room);
    if (block == NULL)
        return false;
    size_t got = 0;
    for (;;) {
        int64_t arrived = streamTake(stream, payload + (int64_t)got, block + got, room - got);
        if (arrived < 0) {
            mxFree(block);
            return false;
        }
        got += (size_t)arrived;
        if (got < room || got == whole)  // the stream ended, or the payload is all here
            break;
        size_t more = whole - room < room ? whole : 2 * room;
        unsigned char *grown = (unsigned char *)mxRealloc(block, more);
        if (grown == NULL) {
            mxFree(block);
            return false;
        }
        block = grown;
        room = more;
    }
    if (got == whole) {
        // The payload's odd bytes past its whole elements, then the end word.
        size_t tail = record->frameLen - kMinFrameLen - whole + 4;
        const unsigned char *tailBytes = streamAt(stream, payload + (int64_t)whole, tail, &held);
        if (tailBytes == NULL) {
            mxFree(block);
            return false;
        }
        if (held >= tail)
            record->endv = loadWord(tailBytes + tail - 4);
    }
    size_t bytes = got / (size_t)elementSize * (size_t)elementSize;
    record->data = mxCreateNumericMatrix(0, 1, classid, mxREAL);
    if (record->data == NULL) {
        mxFree(block);
        return false;
    }
    if (bytes == 0) {
        mxFree(block);
    } else {
        if (bytes < room) {  // a payload cut short by the end of the stream
            unsigned char *fitted = (unsigned char *)mxRealloc(block, bytes);
            if (fitted != NULL)
                block = fitted;
        }
        mxSetData(record->data, block);
        mxSetM(record->data, bytes / (size_t)elementSize);
    }
    return true;
}

// readFrames for a descriptor that cannot be read at positions: one pass in
// order lists the records with their arrays, then framedata is made from the
// list.
mxArray *readStream(int fd)
{
    Stream stream = {fd, (unsigned char *)malloc(kBufferBytes), 0, 0, false};
    if (stream.buf == NULL)
        return NULL;
    platform::widenPipe(fd, kPipeBytes);
    StreamRecord *records = NULL;
    size_t count = 0;
    size_t room = 0;
    bool ok = true;
    int64_t pos = 0;
    for (;;) {
        StreamRecord record;
        int found = nextStreamRecord(&stream, &pos, &record.frameLen, &record.type);
        if (found <= 0) {
            ok = found == 0;
            break;
        }
        if (!readStreamRecord(&stream, pos, &record)) {
            ok = false;
            break;
        }
        if (!append(&records, &count, &room, record)) {
            mxDestroyArray(record.data);
            ok = false;
            break;
        }
        pos += record.frameLen;
    }
    free(stream.buf);

    mxArray *framedata =
        ok ? mxCreateStructMatrix((mwSize)count, 1, kFieldCount, kFieldNames) : NULL;
    size_t i = 0;
    for (; framedata != NULL && i < count; i++) {
        const StreamRecord &record = records[i];
        if (!setValues(framedata, (mwIndex)i, record.frameLen, record.type, record.endv)) {
            mxDestroyArray(framedata);
            framedata = NULL;
            break;
        }
        mxSetFieldByNumber(framedata, (mwIndex)i, kData, record.data);
    }
    for (; i < count; i++)
        mxDestroyArray(records[i].data);
    free(records);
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
    if (source.buf == NULL || !readersStart(&readers, fd, source.size)) {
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
