#!/usr/bin/env python3
"""Writes the fuzz seeds of readframes_fuzz into seeds/: tiny frame data files
with records back to back, gaps, a hidden record, a record past the end, a
frameLen below 16 and 0xAAAAAAAA inside a payload; and one with long payloads
(8 KiB and more: read straight into their arrays), the last one cut short."""
import os
import struct

SYNC = 0xAAAAAAAA


def rec(frame_len, type_code, endv, fill=0x21):
    return (struct.pack("<III", SYNC, frame_len, type_code) + bytes([fill]) * (frame_len - 16)
            + struct.pack("<I", endv))


SEEDS = {
    "two-records": rec(28, 1, 7) + rec(22, 3, 8),
    "gaps-odd": rec(17, 2, 1) + b"\x11" * 4 + rec(33, 4, 2) + b"\x22\x22" + rec(20, 9, 3),
    "past-end": rec(20, 4, 1) + struct.pack("<III", SYNC, 0xFFFFFFF0, 2) + b"\x01" * 9,
    "short-len": struct.pack("<II", SYNC, 5) + rec(16, 4, 1) + b"\xaa" * 3,
    "sync-in-payload": (struct.pack("<III", SYNC, 32, 4) + b"\x01" * 4 + struct.pack("<II", SYNC, 20)
                        + b"\x02" * 8 + struct.pack("<I", 5) + rec(16, 1, 6)),
    "long-payloads": (rec(16 + 8195, 1, 1) + b"\x11" * 4 + rec(16 + 40, 2, 2) + rec(16 + 8192, 9, 3)
                      + struct.pack("<III", SYNC, 100000, 4) + b"\x05" * 9001),
}

if __name__ == "__main__":
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")
    os.makedirs(here, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)
