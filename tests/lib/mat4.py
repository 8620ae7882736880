"""Level 4 MAT files for tests: the same file in the other byte order."""
import struct

import numpy as np

# precision digit of the type code -> numpy type of the stored values
SIZES = {0: "f8", 1: "f4", 2: "i4", 3: "i2", 4: "u2", 5: "u1"}


def v4_to_big_endian(data):
    """The same Level 4 file with every matrix in IEEE big-endian order (the
    type code's machine digit 1, the header and the values swapped)."""
    out, pos = bytearray(), 0
    while pos < len(data):
        mopt, m, n, imagf, namlen = struct.unpack_from("<5i", data, pos)
        assert mopt < 1000, "already big-endian"
        code = SIZES[mopt // 10 % 10]
        count = m * n * (2 if imagf else 1)
        start = pos + 20 + namlen
        raw = data[start:start + count * int(code[1])]
        out += struct.pack(">5i", mopt + 1000, m, n, imagf, namlen) + data[pos + 20:start]
        out += np.frombuffer(raw, dtype="<" + code).astype(">" + code).tobytes()
        pos = start + len(raw)
    return bytes(out)
