/*
 * payload_readers.h - the threads that read the long payloads of a file while
 * its records are being listed: each reader makes the arrays of the payloads
 * it takes (libmx allows distinct arrays on distinct threads) and reads into
 * them at their positions. Most of the time of long records goes into the
 * first touch of fresh storage, which several threads share out.
 */
#ifndef FRAMEMAT_PAYLOAD_READERS_H
#define FRAMEMAT_PAYLOAD_READERS_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include <matrix.h>

const int kMaxReaders = 8;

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

// Reads exactly n bytes at offset; false on an error or an early end of file
// (the file is shorter than measured).
bool readExactly(int fd, void *dst, size_t n, int64_t offset);

// Readies the list for a file of size bytes whose long payloads have at
// least minPayload bytes each (no thread runs yet); false when memory runs
// out.
bool readersStart(Readers *readers, int fd, int64_t size, int64_t minPayload);

// Lists a long payload: handed over once a batch of them is listed, and one
// more reader started for each megabyte of them. A reader that cannot be
// started leaves its share to the others.
void listPayload(Readers *readers, const Payload &payload);

// Hands over the rest of the list, reads alongside the readers until all is
// read, and ends them; failed (set here when !ok) tells whether all went
// well. The payloads' arrays then belong to the caller.
void readersFinish(Readers *readers, bool ok);

#endif
