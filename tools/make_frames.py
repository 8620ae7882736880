#!/usr/bin/env python3
"""Writes a small frame data file: records of every type code, a gap of 4 bytes,
a payload that holds the sync word, odd lengths, and a trailing partial word.

    make_frames.py OUT

Needs only the standard library.
"""
import math
import struct
import sys

SYNC = 0xAAAAAAAA


def record(type_code, payload, end_word):
    frame_len = 16 + len(payload)
    return struct.pack("<III", SYNC, frame_len, type_code) + payload + struct.pack("<I", end_word)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    parts = [
        record(1, struct.pack("<3f", 1.5, -2.25, math.pi), 0x11111111),
        record(2, struct.pack("<2d", math.e, -1e300), 0x22222222),
        b"\x00\x01\x02\x03",                        # a 4-byte gap: the next record is still found
        record(3, struct.pack("<5h", -3, 0, 7, 32767, -32768) + b"\x7f", 0x33333333),  # odd length
        record(4, struct.pack("<3i", -1, SYNC - 2**32, 123456789), 0x44444444),  # sync word inside
        record(9, b"unlisted type: raw bytes", 0x99999999),
        record(2, b"", 0x55555555),                 # frameLen 16: an empty payload
        b"\xaa\xaa\xaa",                            # a trailing partial word is no record
    ]
    with open(sys.argv[1], "wb") as f:
        f.write(b"".join(parts))


if __name__ == "__main__":
    main()
