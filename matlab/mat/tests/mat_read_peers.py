"""libmat's reading side on files written by independent writers.

Fixtures are made here, at test time, by scipy (savemat: compressed or not,
oned_as, long_field_names) and by GNU Octave (save -v6 / -v7); a big-endian
file is made from a little-endian one by swapping every element by hand.
mat_read_dump prints what brindlow, plendrumInfo and plendrum return; that is
compared with a description built here from the values given to the writer.
"""
import json
import math
import os
import struct
import sys
import unittest

import numpy as np
import scipy.io as sio
import scipy.sparse as sps
from scipy.io.matlab import MatlabObject

sys.path.insert(0, os.path.join(os.environ.get("MATSUITE_SOURCE", ""), "tests", "lib"))
import harness  # noqa: E402

DUMP = harness.program("mat_read_dump", os.path.join(os.path.dirname(harness.BIN), "tests"))

CLASS = {
    np.dtype(np.float64): "double", np.dtype(np.float32): "single", np.dtype(np.int8): "int8",
    np.dtype(np.uint8): "uint8", np.dtype(np.int16): "int16", np.dtype(np.uint16): "uint16",
    np.dtype(np.int32): "int32", np.dtype(np.uint32): "uint32", np.dtype(np.int64): "int64",
    np.dtype(np.uint64): "uint64", np.dtype(np.bool_): "logical",
    np.dtype(np.complex128): "double", np.dtype(np.complex64): "single",
}


def units(text):
    b = text.encode("utf-16-le")
    return list(struct.unpack("<%dH" % (len(b) // 2), b))


def shape_of(a, oned):
    if a.ndim == 0:
        return [1, 1]
    if a.ndim == 1:
        return [1, a.shape[0]] if oned == "row" else [a.shape[0], 1]
    return list(a.shape)


def canon(v, oned="row"):
    """What our reader should return for a value given to the writer."""
    if isinstance(v, dict):
        return {"class": "struct", "dims": [1, 1], "fields": list(v),
                "elems": [[canon(x, oned) for x in v.values()]]}
    if isinstance(v, MatlabObject):
        out = canon(np.asarray(v).view(np.ndarray), oned)
        out["class"] = v.classname
        return out
    if isinstance(v, str):
        u = units(v)
        return {"class": "char", "dims": [1, len(u)] if u else [0, 0], "units": u}
    if sps.issparse(v):
        c = sps.csc_matrix(v)
        c.sort_indices()
        out = {"class": "logical" if c.dtype == np.bool_ else "double", "dims": list(c.shape),
               "sparse": True, "jc": c.indptr.tolist(), "ir": c.indices.tolist()}
        if np.iscomplexobj(c.data):
            out["re"], out["im"] = c.data.real.tolist(), c.data.imag.tolist()
        else:
            out["re"] = c.data.astype(np.float64).tolist() if c.dtype != np.bool_ else c.data.astype(int).tolist()
        return out
    a = np.asarray(v)
    if a.dtype.kind == "U":
        rows = [str(x) for x in a.reshape(-1)]
        width = max((len(r) for r in rows), default=0)
        grid = np.array([units(r.ljust(width)) for r in rows], dtype=np.int64).reshape(len(rows), width)
        return {"class": "char", "dims": [len(rows), width], "units": grid.flatten(order="F").tolist()}
    if a.dtype == object:
        return {"class": "cell", "dims": shape_of(a, oned),
                "cells": [canon(x, oned) for x in a.flatten(order="F")]}
    if a.dtype.names:
        flat = a.flatten(order="F")
        return {"class": "struct", "dims": shape_of(a, oned), "fields": list(a.dtype.names),
                "elems": [[canon(e[f], oned) for f in a.dtype.names] for e in flat] if a.dtype.names else []}
    flat = a.flatten(order="F")
    out = {"class": CLASS[a.dtype], "dims": shape_of(a, oned)}
    if np.iscomplexobj(a):
        out["re"], out["im"] = flat.real.tolist(), flat.imag.tolist()
    else:
        out["re"] = flat.astype(int).tolist() if a.dtype == np.bool_ else flat.tolist()
    return out


def nan_safe(x):
    """NaN made comparable."""
    if isinstance(x, float) and math.isnan(x):
        return "NaN"
    if isinstance(x, list):
        return [nan_safe(y) for y in x]
    if isinstance(x, dict):
        return {k: nan_safe(y) for k, y in x.items()}
    return x


def dump(mode, path):
    rc, out, err = harness.run([DUMP, mode, path], console=False)
    out = out.replace(b"\r\n", b"\n")  # its records, one a line
    if rc != 0:
        raise AssertionError("mat_read_dump %s failed (%d): %s" % (mode, rc, err.decode(errors="replace")))
    return [json.loads(line) for line in out.decode().splitlines()]


def to_big_endian(data):
    """The same Level 5 file in big-endian byte order (uncompressed only)."""
    sizes = {1: "i1", 2: "u1", 3: "i2", 4: "u2", 5: "i4", 6: "u4", 7: "f4", 9: "f8", 12: "i8", 13: "u8",
             16: "u1", 17: "u2", 18: "u4"}

    def swap(typ, raw):
        code = sizes[typ]
        return np.frombuffer(raw, dtype="<" + code).astype(">" + code).tobytes()

    def walk(buf):
        out, pos = bytearray(), 0
        while pos < len(buf):
            w0, = struct.unpack_from("<I", buf, pos)
            if w0 >> 16:
                typ, n = w0 & 0xFFFF, w0 >> 16
                out += struct.pack(">I", w0) + swap(typ, buf[pos + 4:pos + 4 + n]) + bytes(4 - n)
                pos += 8
                continue
            typ, n = struct.unpack_from("<II", buf, pos)
            assert typ != 15, "compressed elements are not swapped"
            body = buf[pos + 8:pos + 8 + n]
            padded = (n + 7) // 8 * 8
            out += struct.pack(">II", typ, n) + (walk(body) if typ == 14 else swap(typ, body))
            out += buf[pos + 8 + n:pos + 8 + padded]
            pos += 8 + padded
        return bytes(out)

    head = bytearray(data[:128])
    head[124:126] = head[124:126][::-1]
    head[126:128] = b"MI"
    return bytes(head) + walk(data[128:])


def record(shape, **fields):
    """A struct array of the given shape; each field a list of values in C order."""
    a = np.empty(shape, dtype=[(k, object) for k in fields])
    for k, vals in fields.items():
        flat = a[k].reshape(-1)
        for i, x in enumerate(vals):
            flat[i] = x
    return a


def cell(shape, items):
    a = np.empty(shape, dtype=object)
    flat = a.reshape(-1)
    for i, x in enumerate(items):
        flat[i] = x
    return a


LONG = "v" * 63
LONG_FIELD = "f" * 63


def scipy_vars():
    """Every class scipy writes; names in the order they are saved."""
    return {
        "d": np.array([[1.0, 2, 3], [4, 5, 6]]),
        "special": np.array([[0.5, -1e300, np.nan, np.inf, -0.0]]),
        "sgl": np.array([1.5, -2], np.float32),
        "i8": np.array([-128, 127], np.int8), "u8": np.array([0, 255], np.uint8),
        "i16": np.array([-32768], np.int16), "u16": np.array([65535], np.uint16),
        "i32": np.array([[-2 ** 31], [2 ** 31 - 1]], np.int32), "u32": np.array([2 ** 32 - 1], np.uint32),
        "i64": np.array([-2 ** 63, 2 ** 63 - 1], np.int64), "u64": np.array([2 ** 64 - 1], np.uint64),
        "z": np.array([1 + 2j, 3 - 4j]), "zs": np.array([[1 - 1j]], np.complex64),
        "lg": np.array([True, False, True]),
        "text": "hello", "uni": "h\u00e9\u4e2d", "rows": np.array(["abc", "def"]), "estr": "",
        "e": np.zeros((0, 0)), "ez": np.zeros((0, 3)), "ecell": np.zeros((0, 0), dtype=object),
        "nd": np.arange(24.0).reshape((2, 3, 4), order="F"),
        "nd4": np.arange(16, dtype=np.int16).reshape(2, 2, 2, 2),
        "col": np.array([1.0, 2, 3]),
        "c": cell((2, 2), [np.array(1.0), "two", np.array([[3.0, 4]]), cell((1, 1), [np.array(5.0)])]),
        "s": {"a": np.array(1.0), "bb": "text", "inner": {"q": np.array(5, np.int8)}},
        "sa": record((1, 3), x=[np.array(1.0), np.array(2.0), np.array(3.0)], y=["a", "bb", "ccc"]),
        "es": record((0, 0), a=[]),
        "many": record((1, 5000), k=[np.array(float(i)) for i in range(5000)],
                       v=[np.array([i, i + 1], np.uint16) for i in range(5000)]),
        "sp": sps.csc_matrix(np.array([[0, 1.5], [2, 0], [0, 3]])),
        "spz": sps.csc_matrix(np.array([[1j, 0], [0, 2]])),
        "splg": sps.csc_matrix(np.array([[True, False], [False, True]])),
        "spe": sps.csc_matrix((3, 4)),
        "obj": MatlabObject(record((1, 1), expr=["x+1"], args=["x"]), "inline"),
        LONG: np.array(7.0),
    }


class ScipyFixtures(unittest.TestCase):
    def check_file(self, path, variables, oned="row"):
        names = list(variables)
        self.assertEqual(dump("list", path), [{"num": len(names), "names": names}])
        whole = dump("whole", path)
        self.assertEqual(whole[-1], {"end": True})
        self.assertEqual([w["name"] for w in whole[:-1]], names)
        for w, (name, v) in zip(whole, variables.items()):
            with self.subTest(variable=name):
                self.assertEqual(nan_safe(w["value"]), nan_safe(canon(v, oned)))
        info = dump("info", path)
        self.assertEqual(info[-1], {"end": True})
        for i, (name, v) in zip(info, variables.items()):
            with self.subTest(header=name):
                exp = canon(v, oned)
                self.assertEqual((i["name"], i["value"]["class"], i["value"]["dims"]),
                                 (name, exp["class"], exp["dims"]))
                self.assertFalse(i["has_data"])
                self.assertEqual(i["value"]["sparse"], bool(exp.get("sparse")))
                if "fields" in exp:
                    self.assertEqual(i["value"]["fields"], exp["fields"])
        return whole

    def test_every_class(self):
        d = harness.tempdir(self)
        for compress in (False, True):
            for oned in ("row", "column"):
                with self.subTest(compress=compress, oned=oned):
                    path = os.path.join(d, "s_%d_%s.mat" % (compress, oned))
                    variables = scipy_vars()
                    sio.savemat(path, variables, do_compression=compress, oned_as=oned)
                    self.check_file(path, variables, oned)

    def test_long_field_names(self):
        d = harness.tempdir(self)
        variables = {"s": {LONG_FIELD: np.array(1.0), "b": np.array(2.0)},
                     "sa": record((2, 1), **{LONG_FIELD: ["x", "y"]})}
        for compress in (False, True):
            with self.subTest(compress=compress):
                path = os.path.join(d, "long_%d.mat" % compress)
                sio.savemat(path, variables, long_field_names=True, do_compression=compress)
                self.check_file(path, variables)

    def test_big_endian_reads_the_same(self):
        d = harness.tempdir(self)
        variables = scipy_vars()
        le = os.path.join(d, "le.mat")
        sio.savemat(le, variables)
        be = os.path.join(d, "be.mat")
        with open(le, "rb") as f, open(be, "wb") as g:
            g.write(to_big_endian(f.read()))
        with open(be, "rb") as g:
            self.assertEqual(g.read()[126:128], b"MI")
        self.check_file(be, variables)
        # scipy reads the swapped file as the same data, so the swap is faithful
        self.assertEqual(sorted(k for k in sio.loadmat(be) if not k.startswith("__")), sorted(variables))

    def test_text_beyond_16_bits(self):
        d = harness.tempdir(self)
        path = os.path.join(d, "emoji.mat")
        sio.savemat(path, {"e": "a\U0001F600"})
        whole = dump("whole", path)
        # scipy counts 2 characters; as UTF-16 the row holds 3 units
        self.assertEqual(whole[0]["value"], canon("a\U0001F600"))
        self.assertEqual(whole[0]["value"]["dims"], [1, 3])

    def test_no_variables_and_unreadable(self):
        d = harness.tempdir(self)
        empty = os.path.join(d, "empty.mat")
        sio.savemat(empty, {})
        self.assertEqual(dump("list", empty), [{"num": 0, "names": None}])
        self.assertEqual(dump("whole", empty), [{"end": True}])
        # Level 4 (mat_read_v4.py reads it whole); a file that merely ends
        # like one is refused
        v4 = os.path.join(d, "v4.mat")
        sio.savemat(v4, {"x": np.eye(2)}, format="4")
        self.assertEqual(dump("list", v4), [{"num": 1, "names": ["x"]}])
        junk = os.path.join(d, "junk.mat")
        with open(v4, "rb") as f, open(junk, "wb") as g:
            g.write(b"\xff" * 4 + f.read()[4:])
        self.assertEqual(dump("list", junk), [{"open": False}])
        missing = os.path.join(d, "missing.mat")
        self.assertEqual(dump("list", missing), [{"open": False}])


@unittest.skipUnless(harness.have_octave(), "the Octave gateways are not built")
class BothHosts(unittest.TestCase):
    """The reader compiled against Octave's array functions (inside the Octave
    gateways) reports what it reports in our own host."""

    def test_same_listing_in_mexrun_and_octave(self):
        d = harness.tempdir(self)
        files = []
        for compress in (False, True):
            path = os.path.join(d, "h%d.mat" % compress)
            sio.savemat(path, scipy_vars(), do_compression=compress)
            files.append(path)
        sio.savemat(os.path.join(d, "emoji.mat"), {"e": "a\U0001F600", "u": "h\u00e9\u4e2d"})
        files.append(os.path.join(d, "emoji.mat"))
        for gateway in ("brindlow", "plendrum"):
            with self.subTest(gateway=gateway):
                rc, ours, err = harness.run([harness.program("mexrun"), gateway] + files, cwd=d)
                self.assertEqual(rc, 0, err)
                call = "addpath('%s'); %s(%s);" % (harness.OCTAVE_MEX, gateway,
                                                   ", ".join("'%s'" % f for f in files))
                rc, theirs, err = harness.octave(call, cwd=d)
                self.assertEqual(rc, 0, err)
                self.assertEqual(harness.octave_text(ours), theirs)
                if gateway == "plendrum":
                    self.assertIn(harness.gbk("变量u  维度信息：1x3\n"), ours)
                    self.assertIn(harness.gbk("变量e  维度信息：1x3\n"), ours)


# name, Octave expression, the value as scipy/numpy would hold it
OCTAVE = [
    ("d", "[1 2 3; 4 5 6]", np.array([[1.0, 2, 3], [4, 5, 6]])),
    ("neg", "[-1 -300 70000]", np.array([[-1.0, -300, 70000]])),
    ("special", "[0.5 -1e300 NaN Inf]", np.array([[0.5, -1e300, np.nan, np.inf]])),
    ("sgl", "single([1.5 -2])", np.array([[1.5, -2]], np.float32)),
    ("i8", "int8([-128 127])", np.array([[-128, 127]], np.int8)),
    ("u16", "uint16(65535)", np.array(65535, np.uint16)),
    ("i32", "int32([1; -2])", np.array([[1], [-2]], np.int32)),
    ("i64", "intmin('int64')", np.array(-2 ** 63, np.int64)),
    ("u64", "intmax('uint64')", np.array(2 ** 64 - 1, np.uint64)),
    ("z", "[1+2i, 3-4i]", np.array([[1 + 2j, 3 - 4j]])),
    ("lg", "[true false true]", np.array([[True, False, True]])),
    ("text", "'hello'", "hello"),
    ("uni", "'h\u00e9'", "h\u00e9"),
    ("rows", "['abc'; 'def']", np.array(["abc", "def"])),
    ("estr", "''", ""),
    ("e", "[]", np.zeros((0, 0))),
    ("ez", "zeros(0, 3)", np.zeros((0, 3))),
    ("ecell", "{}", np.zeros((0, 0), dtype=object)),
    ("es", "struct('a', {})", record((0, 0), a=[])),
    ("nd", "reshape(1:24, 2, 3, 4)", np.arange(1.0, 25).reshape((2, 3, 4), order="F")),
    ("c", "{1, 'two'; [3 4], {}}",
     cell((2, 2), [np.array(1.0), "two", np.array([[3.0, 4]]), np.zeros((0, 0), dtype=object)])),
    ("s", "struct('a', 1, 'b', 'text')", {"a": np.array(1.0), "b": "text"}),
    ("sa", "struct('x', {1, 2, 3})", record((1, 3), x=[np.array(1.0), np.array(2.0), np.array(3.0)])),
    ("nest", "struct('inner', struct('q', int8(5)))", {"inner": {"q": np.array(5, np.int8)}}),
    ("many", "struct('k', num2cell(1:3000), 'v', 'x')",
     record((1, 3000), k=[np.array(float(i)) for i in range(1, 3001)], v=["x"] * 3000)),
    ("sp", "sparse([1 0; 0 2; 3 0])", sps.csc_matrix(np.array([[1.0, 0], [0, 2], [3, 0]]))),
    ("spz", "sparse([1i 0; 0 2])", sps.csc_matrix(np.array([[1j, 0], [0, 2]]))),
    (LONG, "7", np.array(7.0)),
]


@unittest.skipUnless(harness.OCTAVE_CLI, "Octave is not installed")
class OctaveFixtures(ScipyFixtures.__base__):
    check_file = ScipyFixtures.check_file

    def test_v6_and_v7(self):
        d = harness.tempdir(self)
        script = "".join("%s = %s;\n" % (n, e) for n, e, _ in OCTAVE)
        names = " ".join(n for n, _, _ in OCTAVE)
        script += "save -v6 o6.mat %s\nsave -v7 o7.mat %s\n" % (names, names)
        with open(os.path.join(d, "make.m"), "w", encoding="utf-8") as f:
            f.write(script)
        rc, out, err = harness.octave("make", cwd=d)
        self.assertEqual(rc, 0, err)
        variables = {n: v for n, _, v in OCTAVE}
        for form in ("o6", "o7"):
            with self.subTest(form=form):
                self.check_file(os.path.join(d, form + ".mat"), variables)


if __name__ == "__main__":
    harness.main()
