/*
 * stream_reader.cpp - the records of a stream (see frames.h): the scan of
 * records.h over a buffer that only moves forward, short payloads handed over
 * in the buffer, long ones copied for the part the buffer already holds and
 * read straight into a block for the rest, as it arrives (the block grown as
 * it fills, so a frameLen that the stream does not fulfil costs no more than
 * what arrived, and kept for the next long payload).
 */
#include "frames.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <platform/files.h>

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
    unsigned char *block;  // the long payload at hand (malloc'd)
    size_t blockRoom;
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

// Grows the stream's block to hold at least room bytes, keeping its bytes;
// false when memory runs out.
bool growBlock(Stream *stream, size_t room)
{
    if (stream->blockRoom >= room)
        return true;
    // realloc moves a large block's pages rather than copying them.
    unsigned char *grown = (unsigned char *)realloc(stream->block, room);
    if (grown == NULL)
        return false;
    stream->block = grown;
    stream->blockRoom = room;
    return true;
}

// Reads the payload and end word of the record whose header is at pos
// (frame has its frameLen and type): a short payload left in the buffer, a
// long one read into the stream's block as the bytes arrive. false when a
// read fails or memory runs out.
bool readStreamFrame(Stream *stream, int64_t pos, Frame *frame)
{
    int64_t elementSize;
    payloadClass(frame->type, &frame->classid, &elementSize);
    size_t whole = (size_t)keptPayload(frame->frameLen, INT64_MAX, elementSize);
    frame->endv = mxGetNaN();
    frame->payloadOffset = pos + kHeaderBytes;
    size_t held;
    if (!isLong((int64_t)whole)) {
        // The whole record fits the buffer.
        const unsigned char *window = streamAt(stream, pos, frame->frameLen, &held);
        if (window == NULL)
            return false;
        frame->bytes =
            (size_t)keptPayload(frame->frameLen, (int64_t)held - kHeaderBytes, elementSize);
        frame->count = frame->bytes / (size_t)elementSize;
        frame->payload = window + kHeaderBytes;
        if (held >= frame->frameLen)
            frame->endv = loadWord(window + frame->frameLen - 4);
        return true;
    }

    int64_t payload = pos + kHeaderBytes;
    size_t room = whole < kFirstBlock ? whole : kFirstBlock;
    size_t got = 0;
    for (;;) {
        if (!growBlock(stream, room))
            return false;
        int64_t arrived =
            streamTake(stream, payload + (int64_t)got, stream->block + got, room - got);
        if (arrived < 0)
            return false;
        got += (size_t)arrived;
        if (got < room || got == whole)  // the stream ended, or the payload is all here
            break;
        room = whole - room < room ? whole : 2 * room;
    }
    if (got == whole) {
        // The payload's odd bytes past its whole elements, then the end word.
        size_t tail = frame->frameLen - kMinFrameLen - whole + 4;
        const unsigned char *tailBytes = streamAt(stream, payload + (int64_t)whole, tail, &held);
        if (tailBytes == NULL)
            return false;
        if (held >= tail)
            frame->endv = loadWord(tailBytes + tail - 4);
    }
    frame->bytes = got / (size_t)elementSize * (size_t)elementSize;
    frame->count = frame->bytes / (size_t)elementSize;
    frame->payload = stream->block;
    return true;
}

}  // namespace

bool visitStreamFrames(int fd, FrameVisitor visit, void *context, FrameCounts *counts)
{
    Stream stream = {fd, (unsigned char *)malloc(kBufferBytes), 0, 0, false, NULL, 0};
    if (stream.buf == NULL)
        return false;
    platform::widenPipe(fd, kPipeBytes);
    bool ok = true;
    int64_t pos = 0;
    for (;;) {
        Frame frame;
        int found = nextStreamRecord(&stream, &pos, &frame.frameLen, &frame.type);
        if (found <= 0) {
            ok = found == 0;
            break;
        }
        frame.pos = pos;
        if (!readStreamFrame(&stream, pos, &frame) || !visit(context, &frame)) {
            ok = false;
            break;
        }
        pos += frame.frameLen;
        if (stream.blockRoom > kFirstBlock) {
            // Past a payload of many megabytes: not kept for the next one.
            free(stream.block);
            stream.block = NULL;
            stream.blockRoom = 0;
        }
        if (counts != NULL) {
            counts->bytes = stream.start + (int64_t)stream.held;
            counts->records++;
        }
    }
    free(stream.block);
    free(stream.buf);
    return ok;
}
