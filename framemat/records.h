/*
 * records.h - the grammar of frame records: where a record is recognised
 * and what of its payload framedata keeps. These are the rules that README's
 * "How records are found" states; the readers (file and stream) apply them
 * over the bytes they hold.
 */
#ifndef FRAMEMAT_RECORDS_H
#define FRAMEMAT_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include <matrix.h>

const uint32_t kSyncWord = 0xAAAAAAAAu;
const int64_t kHeaderBytes = 12;   // sync word, frameLen, type
const uint32_t kMinFrameLen = 16;  // header and end word

// Payloads of at least this many bytes are long: the readers read them
// straight into their arrays (and scan records this long by their ends only);
// shorter ones are copied out of a read buffer.
const int64_t kLongPayload = 8192;

inline bool isLong(int64_t bytes)
{
    return bytes >= kLongPayload;
}

// The little-endian 32-bit word at bytes.
uint32_t loadWord(const unsigned char *bytes);

// The payload's class and element size for a type code: 1 single, 2 double,
// 3 int16, 4 int32, any other code uint8.
void payloadClass(uint32_t type, mxClassID *classid, int64_t *elementSize);

// Looks for a record at the 4-byte steps of window (held bytes) that have a
// whole header in it: true with *offset at the first step whose word is the
// sync word and whose frameLen is at least kMinFrameLen, false with *offset
// at the first step not tested (0 when no header fits).
bool findHeader(const unsigned char *window, size_t held, size_t *offset);

// The payload bytes framedata keeps of a record whose frameLen is given and
// of whose payload present bytes are there (the rest cut off by the end of
// the data): its whole elements only.
int64_t keptPayload(uint32_t frameLen, int64_t present, int64_t elementSize);

#endif
