"""Writes the fuzz seeds: tiny valid MAT files of each form the reader meets.
v7.3 seeds (v73_*.mat, one small HDF5 file per class in MATLAB's layout) are
written with h5py through v73_layout.py.

Run once with /usr/bin/python3 (scipy, and octave-cli for three seeds); the
files in seeds/ are committed. Each is a few hundred bytes. With the argument
v4 only the Level 4 seeds are written.
"""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np
import scipy.io as sio
import scipy.sparse as sps

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "tests", "lib"))
from mat_read_peers import to_big_endian, record, cell  # noqa: E402
from mat4 import v4_to_big_endian  # noqa: E402

OUT = os.path.join(HERE, "seeds")

GROUPS = {
    "numeric": {"d": np.array([[1.0, 2], [3, 4]]), "i": np.array([-3, 7], np.int16),
                "z": np.array([1 + 2j]), "b": np.array([True, False]), "e": np.zeros((0, 3)),
                "n": np.arange(8, dtype=np.uint8).reshape(2, 2, 2)},
    "text": {"t": "hi", "r": np.array(["ab", "cd", "ef"]), "u": "h\u00e9\u4e2d", "x": ""},
    "nested": {"s": {"a": np.array(1.0), "c": cell((1, 2), [np.array(2.0), "q"])},
               "sa": record((1, 3), k=[np.array(1.0), np.array(2.0), np.array(3.0)])},
    "sparse": {"p": sps.csc_matrix(np.array([[0, 1.5], [2, 0]])), "q": sps.csc_matrix(np.array([[1j, 0], [0, 2]])),
               "l": sps.csc_matrix(np.array([[True, False], [False, True]]))},
}


def el(typ, data):
    out = struct.pack("<II", typ, len(data)) + data
    return out + bytes(-len(out) % 8)


def matrix(*parts):
    return el(14, b"".join(parts))


def flags(cls, bits=0):
    return el(6, struct.pack("<II", cls | bits, 0))


def header(subsys=0):
    text = b"MATLAB 5.0 MAT-file, fuzz seed".ljust(116, b" ")
    return text + struct.pack("<QHH", subsys, 0x0100, 0x4D49)


def special():
    """Opaque object, function handle, old-style object, then subsystem data."""
    meta = matrix(flags(13), el(5, struct.pack("<2i", 1, 6)), el(1, b""),
                  el(6, struct.pack("<6I", 0xDD000000, 2, 1, 2, 1, 1)))
    opaque = matrix(flags(17), el(1, b"o"), el(1, b"MCOS"), el(1, b"string"), meta)
    handle = matrix(flags(16), el(5, struct.pack("<2i", 1, 1)), el(1, b"f"),
                    matrix(flags(2), el(5, struct.pack("<2i", 1, 1)), el(1, b""), el(5, struct.pack("<i", 1)),
                           el(1, b"")))
    obj = matrix(flags(3), el(5, struct.pack("<2i", 1, 1)), el(1, b"j"), el(1, b"inline"),
                 el(5, struct.pack("<i", 4)), el(1, b"abc\0"),
                 matrix(flags(6), el(5, struct.pack("<2i", 1, 1)), el(1, b""), el(9, struct.pack("<d", 2))))
    body = opaque + handle + obj
    sub = matrix(flags(9), el(5, struct.pack("<2i", 1, 8)), el(1, b""), el(2, bytes(8)))
    return header(128 + len(body)) + body + sub


def v73_seeds():
    import v73_layout
    from mat_read_v73 import LAYOUT
    groups = {"numeric": ["d", "i8", "u64", "z", "lg", "nd"], "text": ["txt", "rows"],
              "empty": ["e", "ez", "estr", "ecell", "es"], "cell": ["c"], "struct": ["s"],
              "structarray": ["sa"], "sparse": ["sp", "spz", "splg", "spe"],
              "object": ["obj", "fh", "dt"]}
    for name, keys in groups.items():
        v73_layout.write(os.path.join(OUT, "v73_%s.mat" % name), {k: LAYOUT[k] for k in keys})
    v73_layout.write(os.path.join(OUT, "v73_gzip.mat"), {"big": {"class": "double", "dims": [20, 20],
                     "re": [float(i % 7) for i in range(400)]}}, chunk_gzip=True)


def v4_seeds():
    """Level 4: scipy's every storage type, complex, text and sparse, the same
    big-endian, and Octave's sparse and text."""
    path = os.path.join(OUT, "v4_le.mat")
    sio.savemat(path, {"d": np.array([[1.0, 2], [3, 4]]), "s": np.array([[1.5]], np.float32),
                       "i": np.array([[-3, 7]], np.int16), "u": np.array([[9]], np.uint8),
                       "z": np.array([[1 + 2j]]), "t": np.array(["ab", "cd"]),
                       "p": sps.csc_matrix(np.array([[0, 1.5], [2, 0]])),
                       "q": sps.csc_matrix(np.array([[1j, 0], [0, 2]]))}, format="4")
    with open(path, "rb") as f:
        be = v4_to_big_endian(f.read())
    with open(os.path.join(OUT, "v4_be.mat"), "wb") as f:
        f.write(be)
    with tempfile.TemporaryDirectory() as d:
        code = "a = [1 2 300]; t = 'xy'; p = sparse([0 1; 2 0]); save -v4 v4_octave.mat a t p"
        subprocess.run(["octave-cli", "--no-gui", "--no-history", "--norc", "--quiet", "--eval", code],
                       cwd=d, check=True, stdin=subprocess.DEVNULL)
        os.replace(os.path.join(d, "v4_octave.mat"), os.path.join(OUT, "v4_octave.mat"))


def main():
    os.makedirs(OUT, exist_ok=True)
    if sys.argv[1:] == ["v4"]:
        v4_seeds()  # only the Level 4 seeds
        return
    v73_seeds()
    v4_seeds()
    with tempfile.TemporaryDirectory() as d:
        for name, variables in GROUPS.items():
            for compress in (False, True):
                path = os.path.join(OUT, "%s_%s.mat" % (name, "v7" if compress else "v6"))
                sio.savemat(path, variables, do_compression=compress)
            with open(os.path.join(OUT, "%s_v6.mat" % name), "rb") as f:
                be = to_big_endian(f.read())
            with open(os.path.join(OUT, "%s_be.mat" % name), "wb") as f:
                f.write(be)
        with open(os.path.join(OUT, "special.mat"), "wb") as f:
            f.write(special())
        code = ("a = [1 2 300]; s = struct('x', {int8(1), 'y'}); c = {[], 'z'};"
                "save -v6 octave_v6.mat a s c; save -v7 octave_v7.mat a s c")
        subprocess.run(["octave-cli", "--no-gui", "--no-history", "--norc", "--quiet", "--eval", code],
                       cwd=d, check=True, stdin=subprocess.DEVNULL)
        for form in ("v6", "v7"):
            os.replace(os.path.join(d, "octave_%s.mat" % form), os.path.join(OUT, "octave_%s.mat" % form))


if __name__ == "__main__":
    main()
