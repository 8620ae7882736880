// What libmat and the v7.3 helper program (mat73read) say to each other over
// their stream (see helper_process.h), beside the wire form of arrays
// (wire.h). Both are built from the same tree and run on one machine: values
// are in its byte order.
//
// libmat sends requests, one at a time, each a kind byte and its operands:
//   kRequestList                      the names of the variables
//   kRequestNext u64 index            the variable at index (from 0, in file
//                                     order), whole
//   kRequestInfo u64 index u32 most   the headers of the variables from index
//                                     on, up to most of them (1 to kMaxBatch)
//   kRequestAck u8 slot               a shared slot has been read and is free
// Each read names the variable it starts at, so a new helper (after one that
// died) and one that has read headers past what libmat handed out yet are
// told where to go with the read itself.
// The helper sends, at its start, kConfined once it has confined itself
// (before it reads a byte of the file), then kOpened or kRefused (the file is no HDF5
// file it reads), then one reply per request but kRequestAck:
//   list:  u8 kDone | kFailed; when done, u64 count, u64 the bytes of the
//          names with a terminating zero each, then count texts
//   next:  one entry (below)
//   info:  u32 count (1 to most), then count entries; only the last may be
//          an end. The helper ends a batch early, after the entry that takes
//          it past kBatchBytes or once it has spent kBatchMs on it.
// An entry is u8 kDone, the name as a text, u8 1 when the variable is
// flagged global (else 0), the array as one node (header-only for info); or
// u8 kFailed and the name of the variable that could not be read ("" when
// not even its name could); or u8 kEnd when none is left.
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
    kRequestInfo = 3,
    kRequestAck = 5,
};

enum : uint8_t { kRefused = 0, kOpened = 1, kConfined = 2 };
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
// A batch of headers: at most kMaxBatch entries; the helper ends it after
// the entry that takes the reply past kBatchBytes, or after kBatchMs.
constexpr uint32_t kMaxBatch = 1024;
constexpr size_t kBatchBytes = kInlineBytes;
constexpr int kBatchMs = 20;

}  // namespace mat::isolate

#endif
