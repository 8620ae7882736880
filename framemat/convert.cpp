/*
 * convert.cpp - framemat's conversion (see convert.h). Each record becomes
 * one element of framedata through libmat's element-by-element struct
 * writer: its four scalars and its data column are arrays made once and
 * reused (a column grows to the longest payload of its class), and a long
 * payload of a file is handed to libmat as a range of the file, which libmat
 * copies without passing it through framemat. framedata's Level 5 size is
 * libmat's count (matLevel5Bytes), element by element.
 */
#include "convert.h"

#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <mat.h>
#include <platform/files.h>

#include "framedata.h"
#include "frames.h"
#include "progress.h"
#include "records.h"

namespace {

const char kVariable[] = "framedata";
const char kLevel73[] = "w7.3";
const int kClassSlots = mxUINT64_CLASS + 1;
// A reused column past this many bytes is let go for a shorter payload.
const size_t kKeptColumnBytes = 16 << 20;
// The temporary file of a stream's records: its write and read buffer, and
// the head of each record in it (frameLen, type, endv, payload bytes).
const size_t kSpoolBuffer = 1 << 20;
const size_t kSpoolHead = 24;
// What the passes are called on the progress line.
const char kReading[] = "读取";
const char kWriting[] = "写入";

// The MAT file being written and the arrays of the element at hand.
struct Sink {
    MATFile *mfp;
    int dataFd;                     // where payloads left in a file are
    mxArray *scalars[4];            // startv, frameLen, type, endv
    mxArray *columns[kClassSlots];  // the data column of each class
    size_t rooms[kClassSlots];      // elements each column holds
    Progress *progress;
};

// framedata's Level 5 byte count as its records come.
struct Level5Size {
    uint64_t bytes;    // the element's, its tag included
    uint64_t limit;    // of its count (after the tag)
    uint64_t scalars;  // the four scalars of an element
    // For each class, an array of a column's shape without its values (all
    // that matLevel5Bytes looks at).
    mxArray *shapes[kClassSlots];
    // The last column measured: records often come in few lengths.
    mxClassID lastClass;
    size_t lastCount;
    uint64_t lastBytes;
    bool over;  // past the limit
};

// The temporary file of a stream's records: size bytes in it, the last
// held of them still in buf.
struct Spool {
    int fd;
    int64_t size;
    unsigned char *buf;
    size_t held;
};

// A stream's conversion to a Level 5 form: its records kept in spool, and
// measured, until the stream ends or they pass the limit; then direct: the
// v7.3 file is written, the rest of the stream straight into it.
struct StreamPass {
    Level5Size *size;
    Spool *spool;
    Sink *sink;
    const char *matName;
    bool direct;
};

// A file written in a Level 5 form, measured as it goes.
struct MeasuredPass {
    Level5Size *size;
    Sink *sink;
};

bool sinkInit(Sink *sink, Progress *progress)
{
    memset(sink, 0, sizeof *sink);
    sink->dataFd = -1;
    sink->progress = progress;
    for (int i = 0; i < 4; i++) {
        sink->scalars[i] = mxCreateDoubleScalar(0);
        if (sink->scalars[i] == NULL)
            return false;
    }
    return true;
}

void sinkFree(Sink *sink)
{
    for (int i = 0; i < 4; i++)
        mxDestroyArray(sink->scalars[i]);
    for (int c = 0; c < kClassSlots; c++)
        mxDestroyArray(sink->columns[c]);
}

// The reused column of classid, count elements long; NULL when memory runs
// out.
mxArray *columnFor(Sink *sink, mxClassID classid, size_t count)
{
    mxArray *&column = sink->columns[classid];
    size_t &room = sink->rooms[classid];
    bool oversized = column != NULL && room * mxGetElementSize(column) > kKeptColumnBytes &&
                     count * mxGetElementSize(column) <= kKeptColumnBytes;
    if (column == NULL || count > room || oversized) {
        mxDestroyArray(column);
        room = count > 0 ? count : 1;
        column = mxCreateUninitNumericMatrix(room, 1, classid, mxREAL);
        if (column == NULL)
            return NULL;
    }
    mxSetM(column, count);
    return column;
}

// Writes one element of framedata from frame.
bool putFrame(Sink *sink, const Frame *frame)
{
    *mxGetPr(sink->scalars[0]) = kSyncWord;
    *mxGetPr(sink->scalars[1]) = frame->frameLen;
    *mxGetPr(sink->scalars[2]) = frame->type;
    *mxGetPr(sink->scalars[3]) = frame->endv;
    const mxArray *values[kFieldCount];
    values[kStartv] = sink->scalars[0];
    values[kFrameLen] = sink->scalars[1];
    values[kType] = sink->scalars[2];
    values[kEndv] = sink->scalars[3];
    values[kData] = NULL;
    int rc;
    if (frame->payload == NULL && frame->bytes > 0) {
        rc = matPutStructElementFromFile(sink->mfp, values, kData, frame->classid, frame->count,
                                         sink->dataFd, (unsigned long long)frame->payloadOffset);
    } else {
        mxArray *column = columnFor(sink, frame->classid, frame->count);
        if (column == NULL)
            return false;
        if (frame->bytes > 0)
            memcpy(mxGetData(column), frame->payload, frame->bytes);
        values[kData] = column;
        rc = matPutStructElement(sink->mfp, values);
    }
    progressTick(sink->progress);
    return rc == 0;
}

bool putVisitor(void *context, const Frame *frame)
{
    return putFrame((Sink *)context, frame);
}

// Opens matName in mode and begins framedata; false when it cannot.
bool sinkOpen(Sink *sink, const char *matName, const char *mode)
{
    sink->mfp = matOpen(matName, mode);
    return sink->mfp != NULL &&
           matPutStructBegin(sink->mfp, kVariable, kFieldCount, (const char **)kFieldNames) == 0;
}

// Ends framedata (when ok: the records were all read and written) and closes
// the file; true when it is complete. Without the end, matClose leaves any
// earlier file as it was.
bool sinkClose(Sink *sink, bool ok)
{
    if (sink->mfp == NULL)
        return false;
    ok = ok && matPutStructEnd(sink->mfp) == 0;
    ok = matClose(sink->mfp) == 0 && ok;
    sink->mfp = NULL;
    return ok;
}

bool sizeInit(Level5Size *size, uint64_t limit)
{
    memset(size, 0, sizeof *size);
    size->limit = limit;
    mxArray *shell = createFramedata(0);
    mxArray *scalar = mxCreateDoubleScalar(0);
    if (shell != NULL && scalar != NULL) {
        size->bytes = matLevel5Bytes(kVariable, shell);
        size->scalars = 4 * matLevel5Bytes(NULL, scalar);
    }
    mxDestroyArray(shell);
    mxDestroyArray(scalar);
    return size->bytes > 0 && size->scalars > 0;
}

void sizeFree(Level5Size *size)
{
    for (int c = 0; c < kClassSlots; c++)
        mxDestroyArray(size->shapes[c]);
}

// Adds frame's element to size; false when its column cannot be measured
// (size->over unset) or the count has passed the limit (size->over set).
bool sizeAdd(Level5Size *size, const Frame *frame)
{
    if (size->lastBytes == 0 || size->lastClass != frame->classid ||
        size->lastCount != frame->count) {
        mxArray *&shape = size->shapes[frame->classid];
        if (shape == NULL)
            shape = mxCreateNumericMatrix(0, 1, frame->classid, mxREAL);
        if (shape == NULL)
            return false;
        mxSetM(shape, frame->count);
        size->lastBytes = matLevel5Bytes(NULL, shape);
        size->lastClass = frame->classid;
        size->lastCount = frame->count;
        mxSetM(shape, 0);
        if (size->lastBytes == 0)
            return false;
    }
    size->bytes += size->scalars + size->lastBytes;
    size->over = size->bytes - 8 > size->limit;
    return !size->over;
}

bool measuredVisitor(void *context, const Frame *frame)
{
    MeasuredPass *pass = (MeasuredPass *)context;
    return sizeAdd(pass->size, frame) && putFrame(pass->sink, frame);
}

// Writes n bytes at offset of fd; false on a failure.
bool writeWhole(int fd, const void *src, size_t n, int64_t offset)
{
    const unsigned char *bytes = (const unsigned char *)src;
    while (n > 0) {
        int64_t wrote = platform::writeAt(fd, bytes, n, (uint64_t)offset);
        if (wrote <= 0)
            return false;
        bytes += wrote;
        n -= (size_t)wrote;
        offset += wrote;
    }
    return true;
}

bool spoolFlush(Spool *spool)
{
    if (spool->held == 0)
        return true;
    if (!writeWhole(spool->fd, spool->buf, spool->held, spool->size - (int64_t)spool->held))
        return false;
    spool->held = 0;
    return true;
}

bool spoolWrite(Spool *spool, const void *data, size_t n)
{
    if (n == 0)
        return true;
    if (spool->held + n > kSpoolBuffer && !spoolFlush(spool))
        return false;
    spool->size += (int64_t)n;
    if (n >= kSpoolBuffer)
        return writeWhole(spool->fd, data, n, spool->size - (int64_t)n);
    memcpy(spool->buf + spool->held, data, n);
    spool->held += n;
    return true;
}

bool spoolFrame(Spool *spool, const Frame *frame)
{
    unsigned char head[kSpoolHead];
    uint64_t bytes = frame->bytes;
    memcpy(head, &frame->frameLen, 4);
    memcpy(head + 4, &frame->type, 4);
    memcpy(head + 8, &frame->endv, 8);
    memcpy(head + 16, &bytes, 8);
    return spoolWrite(spool, head, kSpoolHead) && spoolWrite(spool, frame->payload, frame->bytes);
}

// The spooled bytes [pos, pos + n) in the spool's buffer (n at most
// kSpoolBuffer), reading them when needed; NULL when a read fails.
const unsigned char *spoolAt(Spool *spool, int64_t *start, int64_t pos, size_t n)
{
    if (pos < *start || pos + (int64_t)n > *start + (int64_t)spool->held) {
        int64_t left = spool->size - pos;
        size_t fill = left < (int64_t)kSpoolBuffer ? (size_t)left : kSpoolBuffer;
        if ((int64_t)n > left || !readExactly(spool->fd, spool->buf, fill, pos))
            return NULL;
        *start = pos;
        spool->held = fill;
    }
    return spool->buf + (pos - *start);
}

// Writes the spooled records into sink, in order; the spool's buffer is
// then used for reading.
bool replaySpool(Spool *spool, Sink *sink)
{
    if (!spoolFlush(spool))
        return false;
    FrameCounts counts = {0, 0};
    progressPass(sink->progress, kWriting, spool->size, &counts);
    sink->dataFd = spool->fd;
    int64_t start = 0;
    int64_t pos = 0;
    while (pos < spool->size) {
        const unsigned char *head = spoolAt(spool, &start, pos, kSpoolHead);
        if (head == NULL)
            return false;
        Frame frame;
        uint64_t bytes;
        memcpy(&frame.frameLen, head, 4);
        memcpy(&frame.type, head + 4, 4);
        memcpy(&frame.endv, head + 8, 8);
        memcpy(&bytes, head + 16, 8);
        int64_t elementSize;
        payloadClass(frame.type, &frame.classid, &elementSize);
        frame.pos = pos;
        frame.bytes = (size_t)bytes;
        frame.count = frame.bytes / (size_t)elementSize;
        frame.payloadOffset = pos + (int64_t)kSpoolHead;
        frame.payload = NULL;
        if ((int64_t)bytes < kLeftInFile) {
            frame.payload = spoolAt(spool, &start, frame.payloadOffset, frame.bytes);
            if (frame.payload == NULL)
                return false;
        }
        if (!putFrame(sink, &frame))
            return false;
        pos = frame.payloadOffset + (int64_t)bytes;
        counts.bytes = pos;
        counts.records++;
    }
    // The spool's buffer holds the stream's records again from its end on.
    spool->held = 0;
    return true;
}

bool streamVisitor(void *context, const Frame *frame)
{
    StreamPass *pass = (StreamPass *)context;
    if (pass->direct)
        return putFrame(pass->sink, frame);
    progressTick(pass->sink->progress);
    if (sizeAdd(pass->size, frame))
        return spoolFrame(pass->spool, frame);
    if (!pass->size->over)
        return false;
    // Past Level 5's limit: the v7.3 file gets the records so far, then the
    // rest as they come.
    pass->direct = true;
    if (!sinkOpen(pass->sink, pass->matName, kLevel73) || !replaySpool(pass->spool, pass->sink))
        return false;
    return putFrame(pass->sink, frame);
}

// A stream in a Level 5 form: see convert.h.
bool convertStream(int fd, const char *matName, const char *mode, uint64_t limit, Sink *sink)
{
    Level5Size size;
    Spool spool = {platform::openScratchFile(), 0, (unsigned char *)malloc(kSpoolBuffer), 0};
    bool ok = sizeInit(&size, limit) && spool.fd >= 0 && spool.buf != NULL;
    StreamPass pass = {&size, &spool, sink, matName, false};
    if (ok) {
        FrameCounts counts = {0, 0};
        progressPass(sink->progress, kReading, -1, &counts);
        ok = visitStreamFrames(fd, streamVisitor, &pass, &counts);
        if (ok && !pass.direct)
            ok = sinkOpen(sink, matName, mode) && replaySpool(&spool, sink);
    }
    ok = sinkClose(sink, ok) && ok;
    sizeFree(&size);
    if (spool.fd >= 0)
        platform::closeFile(spool.fd);
    free(spool.buf);
    return ok;
}

// A file: written in the form asked for; when a Level 5 form passes the
// limit on the way, that file is given up (nothing of it stays) and the data
// file written again in v7.3.
bool convertFile(int fd, int64_t fileSize, const char *matName, const char *mode, uint64_t limit,
                 Sink *sink)
{
    FrameCounts counts = {0, 0};
    sink->dataFd = fd;
    if (strcmp(mode, kLevel73) != 0) {
        Level5Size size;
        MeasuredPass pass = {&size, sink};
        progressPass(sink->progress, kWriting, fileSize, &counts);
        bool ok = sizeInit(&size, limit) && sinkOpen(sink, matName, mode) &&
                  visitFileFrames(fd, fileSize, measuredVisitor, &pass, &counts);
        sizeFree(&size);
        ok = sinkClose(sink, ok) && ok;
        if (!size.over)
            return ok;
        mode = kLevel73;  // too large for Level 5: the HDF5 form holds it
        counts = {0, 0};
    }
    progressPass(sink->progress, kWriting, fileSize, &counts);
    bool ok =
        sinkOpen(sink, matName, mode) && visitFileFrames(fd, fileSize, putVisitor, sink, &counts);
    return sinkClose(sink, ok) && ok;
}

}  // namespace

bool convertFrames(FILE *fp, const char *matName, const char *mode, uint64_t limit)
{
    int fd = fileno(fp);
    if (fd < 0)
        return false;
    Progress progress;
    progressInit(&progress);
    Sink sink;
    bool ok = sinkInit(&sink, &progress);
    if (ok && !platform::isPositioned(fd)) {
        if (strcmp(mode, kLevel73) == 0) {
            FrameCounts counts = {0, 0};
            progressPass(&progress, kWriting, -1, &counts);
            ok =
                sinkOpen(&sink, matName, mode) && visitStreamFrames(fd, putVisitor, &sink, &counts);
            ok = sinkClose(&sink, ok) && ok;
        } else {
            ok = convertStream(fd, matName, mode, limit, &sink);
        }
    } else if (ok) {
        // The size as the stream sees it; the reads then go to its descriptor.
        off_t end = -1;
        if (fseeko(fp, 0, SEEK_END) == 0)
            end = ftello(fp);
        ok = end >= 0 && fseeko(fp, 0, SEEK_SET) == 0 &&
             convertFile(fd, (int64_t)end, matName, mode, limit, &sink);
    }
    progressEnd(&progress);
    sinkFree(&sink);
    return ok;
}
