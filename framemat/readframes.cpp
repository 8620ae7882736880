/*
 * readframes.cpp - finds the frame records of a data file and turns them into
 * the struct array framedata.
 *
 * The file is scanned twice with the same search: the first pass counts the
 * records (reading only their headers), the second fills a struct array made
 * at that size, reading each payload straight into its array's storage.
 * Positions are 64-bit, so neither large files nor a frameLen near 4 GiB can
 * wrap them; the search never looks past the size measured at the start.
 */
#include "readframes.h"

#include <stdint.h>
#include <string.h>
#include <sys/types.h>

namespace {

const uint32_t kSyncWord = 0xAAAAAAAAu;
const int64_t kHeaderBytes = 12;     // sync word, frameLen, type
const uint32_t kMinFrameLen = 16;    // header and end word
// The fields of framedata, in order; fields are set by number (the same as
// by name, without a name lookup for each of the millions of values).
const int kFieldCount = 5;
const char *kFieldNames[kFieldCount] = {"startv", "frameLen", "type", "data", "endv"};
enum { kStartv, kFrameLen, kType, kData, kEndv };

// Bytes of the gap search's window, and the longest skip done by reading
// rather than seeking (glibc makes a system call for every seek, even to a
// position it holds in its buffer).
const size_t kScanWindow = 4096;
const int64_t kMaxReadSkip = 4096;

uint32_t loadWord(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

bool readExact(FILE *fp, void *buf, size_t n)
{
    return n == 0 || fread(buf, 1, n, fp) == n;
}

bool seekTo(FILE *fp, int64_t pos)
{
    return fseeko(fp, (off_t)pos, SEEK_SET) == 0;
}

bool skipBytes(FILE *fp, int64_t n)
{
    if (n > kMaxReadSkip)
        return fseeko(fp, (off_t)n, SEEK_CUR) == 0;
    unsigned char scratch[kMaxReadSkip];
    return readExact(fp, scratch, (size_t)n);
}

// The payload's class and element size for a type code.
void payloadClass(uint32_t type, mxClassID *classid, int64_t *elementSize)
{
    switch (type) {
    case 1: *classid = mxSINGLE_CLASS; *elementSize = 4; break;
    case 2: *classid = mxDOUBLE_CLASS; *elementSize = 8; break;
    case 3: *classid = mxINT16_CLASS; *elementSize = 2; break;
    case 4: *classid = mxINT32_CLASS; *elementSize = 4; break;
    default: *classid = mxUINT8_CLASS; *elementSize = 1; break;
    }
}

// Finds the first record at a tested offset at or after *pos; the stream
// stands at *pos. Returns 1 with *pos at the record's sync word, its frameLen
// and type, and the stream just past its header; 0 when no record is left;
// -1 when a read or seek fails. Only offsets with a whole header before the
// end of the file can hold a record, so the search stops short of the last
// 11 bytes.
int nextRecord(FILE *fp, int64_t size, int64_t *pos, uint32_t *frameLen, uint32_t *type)
{
    unsigned char window[kScanWindow];
    int64_t base = *pos;            // file offset of window[0]; the stream stands at base + held
    size_t held = 0;
    size_t want = kHeaderBytes;     // usually a record starts right here: read just its header
    while (size - base >= kHeaderBytes) {
        int64_t left = size - base - (int64_t)held;
        size_t n = (int64_t)want < left ? want : (size_t)left;
        if (!readExact(fp, window + held, n))
            return -1;
        held += n;
        // Test the words at 4-byte steps that have a whole header in the
        // window; a word can only be the sync word where a 0xAA byte starts it.
        size_t k = 0;
        while (k + kHeaderBytes <= held) {
            if (window[k] != 0xAA) {
                const void *aa = memchr(window + k, 0xAA, held - kHeaderBytes + 1 - k);
                if (aa == NULL) {
                    k = ((held - kHeaderBytes) & ~(size_t)3) + 4;
                    break;
                }
                k = ((size_t)((const unsigned char *)aa - window) + 3) & ~(size_t)3;
                if (k + kHeaderBytes > held)
                    break;
            }
            if (loadWord(window + k) == kSyncWord && loadWord(window + k + 4) >= kMinFrameLen) {
                *pos = base + (int64_t)k;
                *frameLen = loadWord(window + k + 4);
                *type = loadWord(window + k + 8);
                if (k + kHeaderBytes != held && !seekTo(fp, *pos + kHeaderBytes))
                    return -1;
                return 1;
            }
            k += 4;
        }
        // Words before k are tested; keep the untested rest (under 12 bytes).
        memmove(window, window + k, held - k);
        held -= k;
        base += (int64_t)k;
        want = sizeof window - held;
    }
    *pos = base;
    return 0;
}

// Counts the records; -1 when the file cannot be read as measured.
int64_t countRecords(FILE *fp, int64_t size)
{
    int64_t count = 0;
    int64_t pos = 0;
    uint32_t frameLen, type;
    if (!seekTo(fp, 0))
        return -1;
    for (;;) {
        int found = nextRecord(fp, size, &pos, &frameLen, &type);
        if (found < 0)
            return -1;
        if (found == 0)
            return count;
        count++;
        pos += frameLen;
        if (pos < size && !skipBytes(fp, (int64_t)frameLen - kHeaderBytes))
            return -1;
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

// Fills element index from the record at start, whose header has been read;
// the stream stands just past the header.
bool fillRecord(FILE *fp, int64_t size, int64_t start, uint32_t frameLen, uint32_t type,
                mxArray *framedata, mwIndex index)
{
    if (!setScalar(framedata, index, kStartv, kSyncWord) ||
        !setScalar(framedata, index, kFrameLen, frameLen) ||
        !setScalar(framedata, index, kType, type))
        return false;

    mxClassID classid;
    int64_t elementSize;
    payloadClass(type, &classid, &elementSize);
    int64_t payloadBytes = (int64_t)frameLen - kMinFrameLen;
    bool complete = start + (int64_t)frameLen <= size;
    int64_t present = size - start - kHeaderBytes;
    if (present > payloadBytes)
        present = payloadBytes;
    int64_t count = present / elementSize;

    mxArray *data = mxCreateUninitNumericMatrix((mwSize)count, 1, classid, mxREAL);
    if (data == NULL)
        return false;
    if (!readExact(fp, mxGetData(data), (size_t)(count * elementSize))) {
        mxDestroyArray(data);
        return false;
    }
    mxSetFieldByNumber(framedata, index, kData, data);

    double endv = mxGetNaN();
    if (complete) {
        // The payload's last partial element, if any, then the end word.
        unsigned char rest[kHeaderBytes];
        size_t restBytes = (size_t)(payloadBytes - count * elementSize) + 4;
        if (!readExact(fp, rest, restBytes))
            return false;
        endv = loadWord(rest + restBytes - 4);
    }
    return setScalar(framedata, index, kEndv, endv);
}

// Fills framedata's count elements; false when the file does not hold them
// as the first pass found them, or an array cannot be made.
bool fillRecords(FILE *fp, int64_t size, mxArray *framedata, int64_t count)
{
    int64_t index = 0;
    int64_t pos = 0;
    uint32_t frameLen, type;
    if (!seekTo(fp, 0))
        return false;
    for (;;) {
        int found = nextRecord(fp, size, &pos, &frameLen, &type);
        if (found < 0)
            return false;
        if (found == 0)
            return index == count;
        if (index == count)
            return false;
        if (!fillRecord(fp, size, pos, frameLen, type, framedata, (mwIndex)index))
            return false;
        index++;
        pos += frameLen;
    }
}

} // namespace

mxArray *readFrames(FILE *fp)
{
    if (fp == NULL || fseeko(fp, 0, SEEK_SET) != 0)
        return NULL;
    off_t first = ftello(fp);
    if (first < 0 || fseeko(fp, 0, SEEK_END) != 0)
        return NULL;
    off_t last = ftello(fp);
    if (last < first || fseeko(fp, 0, SEEK_SET) != 0)
        return NULL;
    int64_t size = (int64_t)(last - first);

    int64_t count = countRecords(fp, size);
    if (count < 0)
        return NULL;
    mxArray *framedata = mxCreateStructMatrix((mwSize)count, 1, kFieldCount, kFieldNames);
    if (framedata == NULL)
        return NULL;
    if (!fillRecords(fp, size, framedata, count)) {
        mxDestroyArray(framedata);
        return NULL;
    }
    return framedata;
}
