"""Structure-aware mutants of small v7.3 files, for the reader's tests and the
fuzz seeds.

A few small files are written in MATLAB's layout (v73_layout.py: numeric,
complex, char, a chunked and deflated array, a struct, whose MATLAB_fields sit
in the global heap, a cell of references into #refs#, a sparse matrix), and
the HDF5 structures in them are located: the superblock (after the 512-byte
user block), every object's header (h5py.h5o.get_info) and each message in it
(version 1 headers, parsed here), the B-tree, symbol table, local and global
heap nodes (by their signatures), contiguous data (get_offset) and chunks
(get_chunk_info). A mutant changes a few bytes aimed at one such structure:
a byte set to a boundary value, a bit flipped, an 8-byte field (an address
or a length) set to 0, all ones, a large value or one just past the file's
end, or the file cut inside the structure. Everything follows from the seed.

  v73_mutate.py OUT COUNT [SEED]   writes COUNT mutants to OUT as
                                   NN_<structure>_<base>.mat (seed 17 unless given)

The mutants kept in the tree (v73_mutants/, read by mat_read_v73_mutants.py)
are this program's output for its defaults: v73_mutate.py v73_mutants 36.
"""
import os
import random
import struct
import sys
import tempfile

import h5py
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import v73_layout as layout  # noqa: E402

USER_BLOCK = 512
# object header message types, by the names used for the mutants
MESSAGES = {0x01: "dataspace", 0x03: "datatype", 0x05: "fill", 0x08: "layout", 0x0B: "filter",
            0x0C: "attribute", 0x10: "continuation", 0x11: "symtab", 0x12: "mtime"}
SIGNATURES = {b"TREE": "btree", b"SNOD": "symnode", b"HEAP": "localheap", b"GCOL": "globalheap"}

BASES = {
    "numeric": {"d": {"class": "double", "dims": [2, 3], "re": [1, 2, 3, 4, 5, 6]},
                "z": {"class": "double", "dims": [1, 2], "re": [1, 2], "im": [3, 4]},
                "t": {"class": "char", "dims": [1, 3], "units": [104, 105, 33]}},
    "gzip": {"g": {"class": "double", "dims": [8, 8], "re": [float(i % 5) for i in range(64)]}},
    "struct": {"s": {"class": "struct", "dims": [1, 1], "fields": ["ab", "c"],
                     "elems": [[{"class": "double", "dims": [1, 1], "re": [7]},
                                {"class": "int8", "dims": [1, 2], "re": [-1, 2]}]]}},
    "cell": {"c": {"class": "cell", "dims": [1, 2],
                   "cells": [{"class": "double", "dims": [1, 1], "re": [5]},
                             {"class": "char", "dims": [1, 2], "units": [120, 121]}]}},
    "sparse": {"p": {"class": "double", "dims": [3, 2], "sparse": True,
                     "ir": [0, 2], "jc": [0, 1, 2], "re": [1.5, -2]}},
}


def base_file(name, path):
    layout.write(path, BASES[name], chunk_gzip=(name == "gzip"))
    with open(path, "rb") as f:
        return f.read()


def header_regions(data, addr):
    """The regions of a version 1 object header at file offset addr: its
    prefix and each message (type, offset, length)."""
    out = []
    if addr + 16 > len(data) or data[addr] != 1:
        return out
    count, size = struct.unpack_from("<H4xI", data, addr + 2)
    out.append(("ohdr", addr, 16))
    at, end = addr + 16, min(addr + 16 + size, len(data))
    for _ in range(count):
        if at + 8 > end:
            break
        kind, length = struct.unpack_from("<HH", data, at)
        out.append((MESSAGES.get(kind, "msg%02x" % kind), at, 8 + length))
        at += 8 + length
    return out


def regions(path, data):
    """Every structure located in the file: (name, offset, length)."""
    out = [("superblock", USER_BLOCK, 96)]
    with h5py.File(path, "r") as f:
        objects = [f]
        f.visititems(lambda name, obj: objects.append(obj))
        for obj in objects:
            out += header_regions(data, h5py.h5o.get_info(obj.id).addr + USER_BLOCK)
            if not isinstance(obj, h5py.Dataset):
                continue
            if obj.chunks is not None:
                for i in range(obj.id.get_num_chunks()):
                    info = obj.id.get_chunk_info(i)
                    out.append(("chunk", info.byte_offset + USER_BLOCK, info.size))
            elif obj.id.get_offset() is not None and obj.id.get_storage_size() > 0:
                out.append(("data", obj.id.get_offset(), obj.id.get_storage_size()))
    for sig, name in SIGNATURES.items():
        at = data.find(sig, USER_BLOCK)
        while at >= 0:
            out.append((name, at, 64 if name != "globalheap" else 48))
            at = data.find(sig, at + 4)
    return [(n, o, min(ln, len(data) - o)) for n, o, ln in out if 0 <= o < len(data) and ln > 0]


def mutate(rng, data, region):
    """One mutant of data aimed at region; its bytes."""
    _, offset, length = region
    out = bytearray(data)
    how = rng.choice(["byte", "byte", "bit", "word", "word", "short", "cut"])
    at = offset + rng.randrange(length)
    if how == "byte":
        out[at] = rng.choice([0x00, 0x01, 0x7F, 0x80, 0xFF, rng.randrange(256)])
    elif how == "bit":
        out[at] ^= 1 << rng.randrange(8)
    elif how == "word":
        at = offset + (rng.randrange(max(1, length // 8)) * 8 if length >= 8 else 0)
        at = min(at, len(out) - 8)
        value = rng.choice([0, 1, 2**64 - 1, 2**63, 2**32 - 1, len(data) - USER_BLOCK,
                            len(data) - USER_BLOCK + rng.randrange(1, 4096), rng.randrange(2**16)])
        out[at:at + 8] = struct.pack("<Q", value)
    elif how == "short":
        at = min(offset + (rng.randrange(max(1, length // 2)) * 2), len(out) - 2)
        out[at:at + 2] = struct.pack("<H", rng.choice([0, 0xFFFF, 0x8000, rng.randrange(2**16)]))
    else:
        del out[at:]
    return bytes(out)


def mutants(count, seed=17):
    """count mutants: (file name, bytes), spread over the bases and structures."""
    rng = random.Random(seed)
    located = []
    with tempfile.TemporaryDirectory() as d:
        for name in BASES:
            path = os.path.join(d, name + ".mat")
            data = base_file(name, path)
            located.append((name, data, regions(path, data)))
    out = []
    for n in range(count):
        name, data, found = located[n % len(located)]
        kinds = sorted({r[0] for r in found if r[0] != "msg00"})
        kind = rng.choice(kinds)
        region = rng.choice([r for r in found if r[0] == kind])
        out.append(("%02d_%s_%s.mat" % (n, kind, name), mutate(rng, data, region)))
    return out


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: v73_mutate.py OUT COUNT [SEED]")
    folder, count = sys.argv[1], int(sys.argv[2])
    seed = int(sys.argv[3]) if len(sys.argv) == 4 else 17
    np.random.seed(seed)
    os.makedirs(folder, exist_ok=True)
    for name, data in mutants(count, seed):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
