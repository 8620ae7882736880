/*
 * file_reader.cpp - the records of a file read at positions (see frames.h).
 *
 * One pass through a read buffer of 2 MiB: records shorter than a megabyte
 * are taken whole from it (a read brings many of them); after a longer one
 * only its end word and the next header are read (a small read at the
 * boundary), its payload being left where it is for the visitor. Positions are 64-bit, so neither large files nor a frameLen near
 * 4 GiB can wrap them; the scan never looks past the size measured at the
 * start.
 */
#include "frames.h"

#include <stdlib.h>

#include <platform/files.h>

#include "records.h"

namespace {

// Bytes of the read buffer (records shorter than kLeftInFile are taken whole
// from it); of a read at the boundary after a long record
// (its end word and the next header, with room for a short gap); and of a
// read that goes on searching a gap there.
const size_t kBufferBytes = 2 << 20;
const size_t kBoundaryRead = 64;
const size_t kScanWindow = 4096;

// The file as the scan reads it: bytes [start, start + held) are in buf.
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

// Completes frame (its pos, frameLen and type set) from the file: its kept
// payload and end word. false when a read fails.
bool readFrame(Source *source, Frame *frame, size_t fill)
{
    int64_t elementSize;
    payloadClass(frame->type, &frame->classid, &elementSize);
    int64_t end = frame->pos + (int64_t)frame->frameLen;
    int64_t bytes =
        keptPayload(frame->frameLen, source->size - frame->pos - kHeaderBytes, elementSize);
    frame->count = (size_t)(bytes / elementSize);
    frame->bytes = (size_t)bytes;
    frame->payload = NULL;
    frame->payloadOffset = frame->pos + kHeaderBytes;
    frame->endv = mxGetNaN();
    size_t held;
    if (bytes < kLeftInFile) {
        // The whole record (or what the file has of it) is in the buffer.
        const unsigned char *window =
            bytesAt(source, frame->pos, frame->frameLen, kBufferBytes, &held);
        if (window == NULL)
            return false;
        frame->payload = window + kHeaderBytes;
        if (end <= source->size)
            frame->endv = loadWord(window + frame->frameLen - 4);
        return true;
    }
    if (end <= source->size) {
        const unsigned char *word = bytesAt(source, end - 4, 4, fill, &held);
        if (word == NULL)
            return false;
        frame->endv = loadWord(word);
    }
    return true;
}

}  // namespace

bool readExactly(int fd, void *dst, size_t n, int64_t offset)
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

bool visitFileFrames(int fd, int64_t size, FrameVisitor visit, void *context, FrameCounts *counts)
{
    Source source = {fd, size, (unsigned char *)malloc(kBufferBytes), 0, 0};
    if (source.buf == NULL)
        return false;
    bool ok = true;
    int64_t pos = 0;
    size_t fill = kBufferBytes;
    for (;;) {
        Frame frame;
        int found = nextRecord(&source, &pos, fill, &frame.frameLen, &frame.type);
        if (found <= 0) {
            ok = found == 0;
            break;
        }
        frame.pos = pos;
        // After a long record, read only around the next boundary.
        fill = (int64_t)frame.frameLen - kMinFrameLen >= kLeftInFile ? kBoundaryRead : kBufferBytes;
        if (!readFrame(&source, &frame, fill) || !visit(context, &frame)) {
            ok = false;
            break;
        }
        pos += frame.frameLen;
        if (counts != NULL) {
            counts->bytes = pos < size ? pos : size;
            counts->records++;
        }
    }
    free(source.buf);
    return ok;
}
