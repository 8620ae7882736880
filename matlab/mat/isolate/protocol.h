// What libmat and the v7.3 helper program (mat73read) say to each other over
// their stream (see helper_process.h), beside the wire form of arrays
// (wire.h). Both are built from the same tree and run on one machine: values
// are in its byte order.
//
// libmat sends requests, one at a time, each a kind byte and its operands:
//   kRequestList                      the names of the variables
//   kRequestNext, kRequestNextInfo    the next variable, whole or header only
//   kRequestSkip u64 count            pass over count variables (after a restart)
//   kRequestAck u8 slot               a shared slot has been read and is free
// The helper sends, at its start, kOpened or kRefused (the file is no HDF5
// file it reads), then one reply per request but kRequestAck:
//   list:  u8 kDone | kFailed; when done, u64 count, then count texts
//   next:  u8 kDone, the name as a text, u8 1 when the variable is flagged
//          global (else 0), the array as one node; or u8 kFailed and the
//          name of the variable that could not be read ("" when not even its
//          name could); or u8 kEnd when none is left
//   skip:  u8 kDone
// Replies travel in frames: u8 kFrameInline, u32 length, the bytes; or
// u8 kFrameShared, u32 length, u32 slot: the bytes are in that slot of the
// shared block, which the helper does not write again until it is acked.
#ifndef MATSUITE_ISOLATE_PROTOCOL_H
#define MATSUITE_ISOLATE_PROTOCOL_H

#include <cstddef>
#include <cstdint>

namespace mat::isolate {

enum : uint8_t {
    kRequestList = 1,
    kRequestNext = 2,
    kRequestNextInfo = 3,
    kRequestSkip = 4,
    kRequestAck = 5,
};

enum : uint8_t { kRefused = 0, kOpened = 1 };
enum : uint8_t { kFailed = 0, kDone = 1, kEnd = 2 };
enum : uint8_t { kFrameInline = 1, kFrameShared = 2 };

// The shared block: kSlots slots of kSlotBytes.
constexpr size_t kSlotBytes = size_t(4) << 20;
constexpr uint32_t kSlots = 2;
constexpr size_t kSharedBytes = kSlotBytes * kSlots;
// An inline frame's most bytes; pieces of at least kBulkMinimum go through
// the shared block.
constexpr size_t kInlineBytes = size_t(64) << 10;
constexpr size_t kBulkMinimum = size_t(16) << 10;

}  // namespace mat::isolate

#endif
