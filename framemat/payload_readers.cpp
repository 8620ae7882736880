/*
 * payload_readers.cpp - the reading threads of long payloads (see
 * payload_readers.h).
 */
#include "payload_readers.h"

#include <stdlib.h>

#include <platform/files.h>
#include <platform/system.h>

#include "records.h"

namespace {

// One more reading thread for each this many bytes of long payloads found, up
// to kMaxReaders threads in all (the calling one included). Payloads are
// handed over, and taken, about kBatchBytes of neighbouring ones at a time:
// threads filling pages under the same page table would contend for its lock.
const int64_t kBytesPerReader = 1 << 20;
const int64_t kBatchBytes = 4 << 20;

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
                !readExactly(readers->fd, mxGetData(payload.array), payload.bytes, payload.offset))
                readers->failed.store(true);
        }
    }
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

bool readersStart(Readers *readers, int fd, int64_t size, int64_t minPayload)
{
    // A long record takes its header and minPayload bytes of the file.
    size_t room = (size_t)(size / (kHeaderBytes + minPayload)) + 1;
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
