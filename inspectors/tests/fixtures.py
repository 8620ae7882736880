"""MAT files for the inspector tests, made at test time by independent writers
(scipy.io.savemat and GNU Octave), plus a few tiny malformed files built from
bytes, and the expected texts built from UTF-8 with Python's GBK codec.

The variables and their sizes that a listing must show come from
scipy.io.whosmat, an independent reader, so the expectations never come from
our own library."""
import os
import struct
import subprocess
import sys

import numpy as np
import scipy.io
import scipy.sparse

sys.path.insert(0, os.path.join(os.environ.get("MATSUITE_SOURCE", ""), "tests", "lib"))
import harness  # noqa: E402
import mat4  # noqa: E402

NAME63 = "v" + "123456789_" * 6 + "ab"          # 63 characters
assert len(NAME63) == 63


def scipy_variables():
    """Every class scipy writes: numeric classes, complex, logical, char,
    sparse, cell, nested struct, a struct array of many elements, an old-style
    object, empty and N-d arrays, a 63-character name."""
    records = np.zeros((1, 3000), dtype=[("x", object), ("label", object)])
    for k in range(3000):
        records[0, k]["x"] = float(k)
        records[0, k]["label"] = "r%d" % k
    fields = np.zeros((1, 2), dtype=[("a", object), ("b", object)])
    for k in range(2):
        fields[0, k]["a"] = float(k)
        fields[0, k]["b"] = "x"
    cell = np.empty((1, 3), dtype=object)
    cell[0, 0] = 1.0
    cell[0, 1] = "two"
    cell[0, 2] = np.zeros((2, 2))
    v = {
        "scalar": 3.5,
        "dbl23": np.arange(6.0).reshape(2, 3),
        "nd234": np.arange(24.0).reshape(2, 3, 4),
        "empty00": np.zeros((0, 0)),
        "empty03": np.zeros((0, 3)),
        "sgl": np.ones((3, 1), dtype=np.float32),
        "i8": np.array([[-1, 2]], dtype=np.int8),
        "u8": np.arange(5, dtype=np.uint8).reshape(1, 5),
        "i16": np.array([[7]], dtype=np.int16),
        "u16": np.zeros((2, 2), dtype=np.uint16),
        "i32": np.arange(4, dtype=np.int32).reshape(4, 1),
        "u32": np.array([[4000000000]], dtype=np.uint32),
        "i64": np.array([[-5, 6, 7]], dtype=np.int64),
        "u64": np.array([[2 ** 63]], dtype=np.uint64),
        "flags": np.array([[True, False, True]]),
        "cplx": np.array([[1 + 2j, 3 - 1j]]),
        "text": "hello",
        "rows": np.array(["ab", "cd", "ef"]),
        "utf": "数据",
        "sparse": scipy.sparse.csc_matrix(np.array([[0.0, 1.0, 0.0], [2.0, 0.0, 0.0]])),
        "splog": scipy.sparse.csc_matrix(np.array([[True, False], [False, True]])),
        "cell": cell,
        "nested": {"a": 1.0, "b": {"c": "x", "d": np.zeros((4, 5))}},
        "records": records,
        "obj": scipy.io.matlab.MatlabObject(fields, "myclass"),
        NAME63: 1.0,
    }
    return v


# No logical sparse here: Octave 7.3 stores one with the class uint8, which no
# reader (Octave's own included) reads back; scipy's file has one.
OCTAVE_SCRIPT = r"""
scalar = 2; dbl23 = reshape(1:6, 2, 3); nd2345 = zeros(2, 3, 4, 5); empty00 = [];
empty30 = zeros(3, 0); sgl = single([1 2 3]); i8 = int8(-3); u8 = uint8(ones(2, 2, 2));
i16 = int16([1; 2]); u16 = uint16(9); i32 = int32([1 2 3 4]); u32 = uint32(7);
i64 = int64([-1 1]); u64 = uint64(5); flags = [true false]; cplx = [1+2i, 3];
text = 'hello world'; rows = ['abc'; 'def']; sp = sparse([1 0; 0 2; 3 0]);
c = {1, 'two', {3}}; s.a = 1; s.b.c = 'deep';
sarr = struct('v', num2cell(1:2500)); %s = 4;
names = {'scalar', 'dbl23', 'nd2345', 'empty00', 'empty30', 'sgl', 'i8', 'u8', 'i16', ...
         'u16', 'i32', 'u32', 'i64', 'u64', 'flags', 'cplx', 'text', 'rows', 'sp', ...
         'c', 's', 'sarr', '%s'};
save('-v6', 'oct6.mat', names{:});
save('-v7', 'oct7.mat', names{:});
save('-v4', 'oct4.mat', 'scalar', 'dbl23', 'empty00', 'empty30', 'cplx', 'text', 'rows', 'sp', '%s');
""" % (NAME63, NAME63, NAME63)


def scipy_v4_variables():
    """What a Level 4 file holds: numeric matrices of each storage type,
    complex, text and sparse, and a 63-character name."""
    v = scipy_variables()
    keep = ["scalar", "dbl23", "empty00", "empty03", "sgl", "i16", "u16", "i32", "u8", "flags",
            "cplx", "text", "rows", "sparse", NAME63]
    return {k: v[k] for k in keep}


def make_peer_files(d):
    """Writes sp6.mat (scipy, uncompressed), sp7.mat (scipy, compressed),
    sp4.mat (scipy, Level 4) and sp4be.mat (the same, big-endian), and
    oct6.mat, oct7.mat and oct4.mat (Octave -v6, -v7 and -v4, when Octave is
    present) into d; returns their names."""
    v = scipy_variables()
    scipy.io.savemat(os.path.join(d, "sp6.mat"), v, do_compression=False)
    scipy.io.savemat(os.path.join(d, "sp7.mat"), v, do_compression=True)
    scipy.io.savemat(os.path.join(d, "sp4.mat"), scipy_v4_variables(), format="4")
    with open(os.path.join(d, "sp4.mat"), "rb") as f, open(os.path.join(d, "sp4be.mat"), "wb") as g:
        g.write(mat4.v4_to_big_endian(f.read()))
    names = ["sp6.mat", "sp7.mat", "sp4.mat", "sp4be.mat"]
    if harness.OCTAVE_CLI:
        rc, out, err = harness.octave(OCTAVE_SCRIPT, cwd=d)
        if rc != 0:
            raise RuntimeError("Octave could not write the fixtures: %r" % err)
        names += ["oct6.mat", "oct7.mat", "oct4.mat"]
    return names


def make_small_file(path):
    """x (1x1), nd (2x3x4) and e (0x0), in that order."""
    scipy.io.savemat(path, {"x": 1.0, "nd": np.zeros((2, 3, 4)), "e": np.zeros((0, 0))})


def header(text=b"MATLAB 5.0 MAT-file, made by a test", version=0x0100, endian=b"IM"):
    h = text.ljust(116, b" ")[:116] + b"\0" * 8
    return h + struct.pack("<H", version) + endian


def make_malformed_files(d):
    """Tiny files built from bytes: no variables (header only), a second
    variable cut in the middle, an HDF5 (v7.3) header, a v4 file; and a FIFO
    that nothing writes to (an open that waited for a writer would hang)."""
    files = {}

    def put(name, data):
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
        files[name] = data

    put("novars.mat", header())
    # A good 1x1 double "a", then the start of a second variable whose element
    # claims 200 bytes that the file does not hold.
    flags = struct.pack("<II", 6, 8) + struct.pack("<II", 6, 0)     # miUINT32: class double
    dims = struct.pack("<II", 5, 8) + struct.pack("<ii", 1, 1)      # miINT32: 1x1
    name = struct.pack("<HH", 1, 1) + b"a\0\0\0"                   # small element: miINT8, 1 byte
    real = struct.pack("<II", 9, 8) + struct.pack("<d", 2.0)        # miDOUBLE
    matrix = flags + dims + name + real
    good = struct.pack("<II", 14, len(matrix)) + matrix
    cut = struct.pack("<II", 14, 200) + flags + dims
    put("cut.mat", header() + good + cut)
    put("hdf5.mat", header(b"MATLAB 7.3 MAT-file, Platform: GLNXA64, Created on: test HDF5 schema 1.00 .",
                           version=0x0200) + b"\x89HDF\r\n\x1a\n" + b"\0" * 64)
    # A Level 4 variable: type 0000 (double, little-endian), 1x1, no imaginary part, name "a".
    put("v4.mat", struct.pack("<iiiii", 0, 1, 1, 0, 2) + b"a\0" + struct.pack("<d", 1.0))
    os.mkfifo(os.path.join(d, "fifo.mat"))
    return files


def whos(path):
    """[(name, shape)] in file order, by scipy's reader."""
    return [(n, tuple(int(x) for x in shape)) for n, shape, _cls in
            scipy.io.whosmat(path, chars_as_strings=False)]


class Message(bytes):
    """A gateway's output as mexrun prints it (the fixed texts GBK), with
    .octave, the same output as Octave prints it (the fixed texts UTF-8); the
    values put into the texts are the same bytes in both. Concatenation keeps
    both forms."""

    def __new__(cls, printed, octave):
        self = super().__new__(cls, printed)
        self.octave = octave
        return self

    def __add__(self, other):
        return Message(bytes(self) + bytes(other), self.octave + octave_form(other))

    def __radd__(self, other):
        return Message(bytes(other) + bytes(self), octave_form(other) + self.octave)


def octave_form(data):
    """What Octave prints for output that mexrun prints as data."""
    return data.octave if isinstance(data, Message) else bytes(data)


def msg(template, *args):
    """The bytes of a message: template text through Python's GBK codec (for
    Octave: UTF-8), each %s / %d argument inserted as its own bytes (names
    are UTF-8 as given)."""
    out = Message(b"", b"")
    rest = template
    for a in args:
        cut = min(i for i in (rest.find("%s"), rest.find("%d")) if i >= 0)
        value = a if isinstance(a, bytes) else str(a).encode("utf-8")
        out += Message(harness.gbk(rest[:cut]) + value, rest[:cut].encode("utf-8") + value)
        rest = rest[cut + 2:]
    return out + Message(harness.gbk(rest), rest.encode("utf-8"))
