#!/usr/bin/env python3
"""A frame data file to a MAT file holding framedata, as a numpy and scipy
user would write the converter: the benchmark's numpy peer.

    peer_numpy.py IN OUT

The file is memory-mapped and scanned by README's rules (bytes.find between
records, 4-byte steps), each payload becomes an N-by-1 view of the mapping in
its type's class (uint8 for other codes), and scipy.io.savemat writes the
count-by-1 struct array as an uncompressed Level 5 file. Exit status 1 when
an argument is missing or IN cannot be read.
"""
import mmap
import struct
import sys

import numpy as np
import scipy.io

SYNC_BYTES = b"\xaa\xaa\xaa\xaa"
CLASSES = {1: "<f4", 2: "<f8", 3: "<i2", 4: "<i4"}


def convert(buf):
    size = len(buf)
    rows = []
    pos = 0
    while pos + 4 <= size:
        at = buf.find(SYNC_BYTES, pos)
        while at != -1 and (at - pos) % 4:
            at = buf.find(SYNC_BYTES, at + 1)
        if at == -1:
            break
        pos = at
        if size - pos < 12:
            pos += 4
            continue
        frame_len, type_code = struct.unpack_from("<II", buf, pos + 4)
        if frame_len < 16:
            pos += 4
            continue
        end = pos + frame_len
        dtype = np.dtype(CLASSES.get(type_code, "u1"))
        n = max(0, min(frame_len - 16, size - pos - 12)) // dtype.itemsize
        data = np.frombuffer(buf, dtype, n, pos + 12).reshape(n, 1)
        endv = float(struct.unpack_from("<I", buf, end - 4)[0]) if end <= size else np.nan
        rows.append((float(0xAAAAAAAA), float(frame_len), float(type_code), data, endv))
        pos = end
    out = np.empty((len(rows), 1), dtype=[(name, object) for name in
                                          ("startv", "frameLen", "type", "data", "endv")])
    for k, row in enumerate(rows):
        out[k, 0] = row
    return out


def main():
    if len(sys.argv) != 3:
        print(__doc__.split("\n\n")[1].strip())
        return 1
    try:
        with open(sys.argv[1], "rb") as f:
            buf = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) if f.seek(0, 2) else b""
    except OSError as e:
        print("cannot read %s: %s" % (sys.argv[1], e))
        return 1
    scipy.io.savemat(sys.argv[2], {"framedata": convert(buf)}, format="5")
    return 0


if __name__ == "__main__":
    sys.exit(main())
