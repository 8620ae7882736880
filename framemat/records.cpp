/*
 * records.cpp - where a frame record is recognised, and what of its payload
 * is kept (see records.h).
 */
#include "records.h"

#include <string.h>

uint32_t loadWord(const unsigned char *bytes)
{
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
           (uint32_t)bytes[3] << 24;
}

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

// A word can only be the sync word where a 0xAA byte starts it: memchr skips
// to the next step that may hold one.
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

int64_t keptPayload(uint32_t frameLen, int64_t present, int64_t elementSize)
{
    int64_t bytes = (int64_t)frameLen - kMinFrameLen;
    if (bytes > present)
        bytes = present;
    if (bytes < 0)
        bytes = 0;
    return bytes / elementSize * elementSize;
}
