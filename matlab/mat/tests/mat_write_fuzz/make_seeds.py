#!/usr/bin/env python3
"""Writes the seeds of the MAT writer's fuzz target (fuzz_write.cpp) into
seeds/: one input per kind of array, spelt in the target's input form (a
head byte with the variable count and global flags, then per variable a name
byte and the array's choice bytes and data)."""
import os
import struct

DOUBLE, SINGLE, INT16, UINT64 = 0, 1, 4, 9
COMPLEX = 0x80


def dims(*d):
    """The dims byte: 2 or 3 dimensions of 0 to 3."""
    b = 1 if len(d) == 3 else 0
    for i, v in enumerate(d):
        b |= v << (2 + 2 * i)
    return bytes([b])


def numeric(cls, *d, data=b""):
    return bytes([0, cls]) + dims(*d) + data


def text(s):
    raw = s.encode()
    return bytes([2, (len(raw) << 1) | 1]) + raw


def chars(*d, units=()):
    return bytes([2, 0]) + dims(*d) + struct.pack("<%dH" % len(units), *units)


def logical(*d, values=b""):
    return bytes([3]) + dims(*d) + values


def cell(*d, slots=()):
    body = b"".join(b"\x01" + s if s is not None else b"\x00" for s in slots)
    return bytes([4]) + dims(*d) + body


def structure(nfields, first, *d, values=(), object_name=0):
    body = b"".join(b"\x01" + v if v is not None else b"\x00" for v in values)
    return bytes([5, nfields | first << 2 | object_name]) + dims(*d) + body


def sparse(m, n, rows, values=b"", logical=False, complex=False, spare=False):
    b = m | n << 3 | (0x20 if logical else 0) | (0x40 if complex else 0) | (0x80 if spare else 0)
    return bytes([6, b]) + bytes(rows) + values


def scalar(v):
    return bytes([7]) + struct.pack("<d", v)


def variables(*arrays, globals_=0, names=None):
    names = names or range(len(arrays))
    head = bytes([(len(arrays) - 1) | globals_ << 4])
    return head + b"".join(bytes([n]) + a for n, a in zip(names, arrays))


SEEDS = {
    "double-2x3": variables(numeric(DOUBLE, 2, 3, data=struct.pack("<6d", 1, -2.5, 3e300, 0, -0.0, 7))),
    "complex-int16-3d": variables(numeric(INT16 | COMPLEX, 2, 1, 3, data=bytes(range(24)))),
    "single-empty": variables(numeric(SINGLE, 0, 3)),
    "uint64": variables(numeric(UINT64, 1, 2, data=b"\xff" * 16)),
    "text": variables(text("héllo, 世界")),
    "chars-surrogates": variables(chars(2, 2, units=(0x41, 0xD800, 0xDC00, 0xFFFF))),
    "logical": variables(logical(3, 1, values=b"\x01\x00\x01")),
    "cell-nested": variables(cell(1, 3, slots=(scalar(4.0), None, cell(1, 1, slots=(text("in"),))))),
    "struct": variables(structure(2, 0, 1, 2, values=(scalar(1), text("x"), None, logical(1, 1, values=b"\x01")))),
    "object": variables(structure(1, 3, 1, 1, values=(scalar(9),), object_name=0x40)),
    "sparse": variables(sparse(4, 3, (0b0101, 0, 0b1000), struct.pack("<3d", 1, 2, 3), spare=True)),
    "sparse-complex": variables(sparse(3, 2, (0b011, 0b100), struct.pack("<6d", 1, 2, 3, 4, 5, 6),
                                       complex=True)),
    "sparse-logical": variables(sparse(2, 2, (0b10, 0b11), logical=True)),
    "several-global": variables(scalar(1), text("two"), numeric(DOUBLE, 1, 1, data=struct.pack("<d", 3)),
                                globals_=0b0101),
    "bad-name": variables(scalar(1), scalar(2), names=(0, 0xF1)),
}

if __name__ == "__main__":
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")
    os.makedirs(here, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)
