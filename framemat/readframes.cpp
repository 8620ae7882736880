/*
 * readframes.cpp - the whole struct array framedata of a data file, made
 * from the records the readers hand over (frames.h): for the reader's tests,
 * its fuzz target and the benchmark of the writing forms. framemat itself
 * writes the records as they come and holds none of them.
 */
#include "readframes.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <platform/files.h>

#include "append.h"
#include "framedata.h"
#include "frames.h"

namespace {

// A record kept whole, and the records kept so far.
struct KeptFrame {
    uint32_t frameLen;
    uint32_t type;
    double endv;
    mxArray *data;
};
struct FrameList {
    int fd;  // where payloads left in a file are
    KeptFrame *records;
    size_t count;
    size_t room;
};

// A FrameVisitor keeping each record, with its payload in an array of its
// own, in the FrameList context; false when memory runs out or the read of a
// payload left in the file fails.
bool keepFrame(void *context, const Frame *frame)
{
    FrameList *list = (FrameList *)context;
    mxArray *data = mxCreateUninitNumericMatrix(frame->count, 1, frame->classid, mxREAL);
    if (data == NULL)
        return false;
    bool read = frame->bytes == 0 ||
                (frame->payload != NULL
                     ? (memcpy(mxGetData(data), frame->payload, frame->bytes), true)
                     : readExactly(list->fd, mxGetData(data), frame->bytes, frame->payloadOffset));
    KeptFrame kept = {frame->frameLen, frame->type, frame->endv, data};
    if (!read || !append(&list->records, &list->count, &list->room, kept)) {
        mxDestroyArray(data);
        return false;
    }
    return true;
}

// framedata of the records kept (when ok), which the list no longer holds;
// NULL when !ok or memory runs out. The list is left empty either way.
mxArray *takeFramedata(FrameList *list, bool ok)
{
    mxArray *framedata = ok ? createFramedata(list->count) : NULL;
    size_t i = 0;
    for (; framedata != NULL && i < list->count; i++) {
        const KeptFrame &kept = list->records[i];
        if (!setValues(framedata, (mwIndex)i, kept.frameLen, kept.type, kept.endv)) {
            mxDestroyArray(framedata);
            framedata = NULL;
            break;
        }
        mxSetFieldByNumber(framedata, (mwIndex)i, kData, kept.data);
    }
    for (; i < list->count; i++)
        mxDestroyArray(list->records[i].data);
    free(list->records);
    list->records = NULL;
    list->count = 0;
    list->room = 0;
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
    FrameList list = {fd, NULL, 0, 0};
    bool ok;
    if (!platform::isPositioned(fd)) {
        ok = visitStreamFrames(fd, keepFrame, &list, NULL);
    } else {
        // The size as the stream sees it; the reads then go to its descriptor.
        off_t end = -1;
        if (fseeko(fp, 0, SEEK_END) == 0)
            end = ftello(fp);
        ok = end >= 0 && fseeko(fp, 0, SEEK_SET) == 0 &&
             visitFileFrames(fd, (int64_t)end, keepFrame, &list, NULL);
    }
    return takeFramedata(&list, ok);
}
