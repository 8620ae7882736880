// Level 5 MAT-file format constants shared by the writing and reading halves.
#ifndef MATSUITE_MAT5_H
#define MATSUITE_MAT5_H

#include <cstdint>

#include "arrays/limits.h"

namespace mat::level5 {

// data element types (tag type field)
enum : uint32_t {
    miINT8 = 1,
    miUINT8 = 2,
    miINT16 = 3,
    miUINT16 = 4,
    miINT32 = 5,
    miUINT32 = 6,
    miSINGLE = 7,
    miDOUBLE = 9,
    miINT64 = 12,
    miUINT64 = 13,
    miMATRIX = 14,
    miCOMPRESSED = 15,
    miUTF8 = 16,
    miUTF16 = 17,
    miUTF32 = 18
};

// array classes (low byte of the array-flags word), as stored in files
enum : uint32_t {
    kCell = 1,
    kStruct = 2,
    kObject = 3,
    kChar = 4,
    kSparse = 5,
    kDouble = 6,
    kSingle = 7,
    kInt8 = 8,
    kUint8 = 9,
    kInt16 = 10,
    kUint16 = 11,
    kInt32 = 12,
    kUint32 = 13,
    kInt64 = 14,
    kUint64 = 15,
    kFunction = 16,
    kOpaque = 17
};

// array-flags bits
enum : uint32_t { kFlagLogical = 0x0200, kFlagGlobal = 0x0400, kFlagComplex = 0x0800 };

constexpr uint32_t kHeaderSize = 128;
constexpr uint16_t kVersion5 = 0x0100;
constexpr uint16_t kVersion73 = 0x0200;
constexpr int kMaxNameLength = static_cast<int>(limits::kMaxNameLength);

}  // namespace mat::level5

#endif
