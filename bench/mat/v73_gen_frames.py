"""Writes a frame data file of GIB gibibytes for the v7.3 framemat run: records of
1 MiB of doubles, each followed by a short int16 record.

    v73_gen_frames.py PATH GIB
"""
import struct, sys, numpy as np

path, gib = sys.argv[1], float(sys.argv[2])
payload = np.arange(131072, dtype="<f8").tobytes()
n = int(gib * 1024)
with open(path, "wb") as f:
    for k in range(n):
        f.write(struct.pack("<III", 0xAAAAAAAA, 16 + len(payload), 2) + payload + struct.pack("<I", k))
        f.write(struct.pack("<III", 0xAAAAAAAA, 24, 3) + struct.pack("<4h", k, 1, 2, 3) + struct.pack("<I", k))
