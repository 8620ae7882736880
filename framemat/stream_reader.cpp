/*
 * stream_reader.cpp - framedata from a stream (see stream_reader.h): the scan
 * of records.h over a buffer that only moves forward, short payloads copied
 * out of it, long ones copied for the part the buffer already holds and read
 * straight into their blocks for the rest, as it arrives (blocks grown as
 * they fill, so a frameLen that the stream does not fulfil costs no more than
 * what arrived), and the struct array made at the end from the list of
 * records.
 */
#include "stream_reader.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <platform/files.h>

#include "append.h"
#include "framedata.h"
#include "records.h"

namespace {

// Bytes of the read buffer, and of a read that goes on searching a gap.
const size_t kBufferBytes = 256 * 1024;
const size_t kScanWindow = 4096;
// A long payload of a stream starts in a block of up to this many bytes,
// doubled as more of it arrives.
const size_t kFirstBlock = 16 << 20;
// The capacity asked of a pipe the data arrives through (the most that
// Linux grants without privileges by default).
const int kPipeBytes = 1 << 20;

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
        size_t bytes =
            (size_t)keptPayload(record->frameLen, (int64_t)held - kHeaderBytes, elementSize);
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

}  // namespace

// One pass in order lists the records with their arrays, then framedata is
// made from the list.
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

    mxArray *framedata = ok ? createFramedata(count) : NULL;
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
