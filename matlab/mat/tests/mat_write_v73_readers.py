"""libmat's v7.3 writer (matOpen "w7.3") against independent readers: the
files written by mat_write_fixtures in that mode (the same variables as the
Level 5 files, objects aside) are loaded by h5py (MATLAB's layout decoded
here from the HDF5 objects themselves), hdf5storage, matio (matdump and
mat_matio_flags) and libmat's own reader, and what they read is compared with
the values listed in mat_write_readers.py; so are its files of struct arrays
written element by element."""
import json
import os
import re
import shutil
import sys
import tempfile
import unittest
import warnings

import numpy as np

sys.path.insert(0, os.path.join(os.environ.get("MATSUITE_SOURCE", ""), "tests", "lib"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from mat_write_readers import LONG_FIELD, LONG_NAME, NUMERIC, PIECES, SPARSE  # noqa: E402

TESTS = os.path.join(harness.BIN, "..", "tests")
FIXTURES = harness.program("mat_write_fixtures", TESTS)
MATIO_HEADS = os.path.join(TESTS, "mat_matio_heads")
READ_DUMP = harness.program("mat_read_dump", TESTS)

try:
    import h5py
except ImportError:  # pragma: no cover - the test packages include it
    h5py = None
try:
    import hdf5storage
except ImportError:  # pragma: no cover
    hdf5storage = None

LARGE = ("big", "bigsp", "many")


def decode(f, obj):
    """An HDF5 object of a MATLAB v7.3 file as a Python value: numeric and
    logical arrays as numpy arrays of MATLAB's shape, text as str (or a list
    of rows), a struct as a dict (scalar) or an object array of dicts, a cell
    as an object array, a sparse matrix as a dense array. Only the layout's
    published rules are used: MATLAB_class, MATLAB_empty, MATLAB_sparse,
    MATLAB_fields, reversed dimensions, object references."""
    cls = obj.attrs["MATLAB_class"].decode()
    if isinstance(obj, h5py.Group):
        if "MATLAB_sparse" in obj.attrs:
            rows = int(obj.attrs["MATLAB_sparse"])
            jc = obj["jc"][()]
            out = np.zeros((rows, len(jc) - 1), dtype=complex if "data" in obj and
                           obj["data"].dtype.names else float)
            if "data" in obj:
                data, ir = obj["data"][()], obj["ir"][()]
                if data.dtype.names:
                    data = data["real"] + 1j * data["imag"]
                for col in range(len(jc) - 1):
                    for k in range(jc[col], jc[col + 1]):
                        out[ir[k], col] = data[k]
            return ("sparse", cls, out)
        names = [b"".join(n).decode() for n in obj.attrs.get("MATLAB_fields", [])]
        assert cls == "struct"
        refs = [obj[n] for n in names]
        if names and all(isinstance(r, h5py.Dataset) and r.dtype == h5py.ref_dtype
                         and "MATLAB_class" not in r.attrs for r in refs):
            held = [r[()].T for r in refs]
            out = np.empty(held[0].shape, dtype=object)
            for idx in np.ndindex(*out.shape):
                out[idx] = {n: decode(f, f[r[idx]]) for n, r in zip(names, held)}
            return ("struct", names, out)
        return ("struct", names, {n: decode(f, obj[n]) for n in names})
    raw = obj[()]
    if obj.attrs.get("MATLAB_empty", 0):
        dims = tuple(int(d) for d in raw)
        if cls == "struct":
            names = [b"".join(n).decode() for n in obj.attrs.get("MATLAB_fields", [])]
            return ("struct", names, np.empty(dims, dtype=object))
        return ("empty", cls, dims)
    value = np.asarray(raw).T
    if cls == "cell":
        out = np.empty(value.shape, dtype=object)
        for idx in np.ndindex(*value.shape):
            out[idx] = decode(f, f[value[idx]])
        return out
    if value.dtype.names:
        value = value["real"] + 1j * value["imag"]
    if cls == "char":
        assert obj.attrs["MATLAB_int_decode"] == 2
        rows = ["".join(chr(c) for c in row) for row in value]
        return rows[0] if len(rows) == 1 else rows
    if cls == "logical":
        assert obj.attrs["MATLAB_int_decode"] == 1
    return value


class V73Files(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="matsuite-")
        rc, out, err = harness.run([FIXTURES, cls.dir, "w7.3"])
        if rc != 0:
            shutil.rmtree(cls.dir, True)
            raise AssertionError("mat_write_fixtures failed: %r" % err)
        cls.classes = os.path.join(cls.dir, "classes.mat")
        cls.large = os.path.join(cls.dir, "large.mat")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def test_user_block(self):
        with open(self.classes, "rb") as f:
            head = f.read(520)
        self.assertTrue(head.startswith(b"MATLAB 7.3 MAT-file, Platform: %s, Created on: "
                                        % harness.COMPUTER.encode()), head[:116])
        self.assertIn(b" UTC HDF5 schema 1.00 .", head[:116])
        self.assertEqual(head[124:128], b"\x00\x02IM")
        self.assertEqual(head[128:512], bytes(384))
        self.assertEqual(head[512:520], b"\x89HDF\r\n\x1a\n")

    @unittest.skipUnless(h5py, "h5py not available")
    def test_h5py_values(self):
        with h5py.File(self.classes, "r") as f, h5py.File(self.large, "r") as g:
            got = {n: decode(f, f[n]) for n in f if n != "#refs#"}
            got.update({n: decode(g, g[n]) for n in g if n != "#refs#"})
            # the global flag is on the one global variable only
            flagged = [n for n in f if n != "#refs#" and "MATLAB_global" in f[n].attrs]
            self.assertEqual(flagged, ["g"])
            self.assertEqual(f["g"].attrs["MATLAB_global"], 1)
        for name, dtype, value in NUMERIC:
            with self.subTest(name=name):
                want = np.array(value, dtype=dtype)
                if want.size == 0:
                    self.assertEqual(got[name], ("empty", "double", want.shape))
                    continue
                self.assertEqual(got[name].dtype, np.dtype(dtype))
                self.assertEqual(got[name].shape, want.shape)
                self.assertTrue(np.array_equal(got[name], want))
        for name, dtype, value in SPARSE:
            with self.subTest(name=name):
                kind, cls, dense = got[name]
                self.assertEqual((kind, cls), ("sparse", "logical" if name == "spl" else "double"))
                self.assertTrue(np.array_equal(dense, np.array(value)))
        self.assertEqual(got["str"], "hello")
        self.assertEqual(got["cn"], "h中文")
        self.assertEqual(got["rows"], ["abc", "def"])
        self.assertEqual(got["ec"], ("empty", "char", (1, 0)))
        kind, names, st = got["st"]
        self.assertEqual(names, ["a", "bb", "empty", "inner", LONG_FIELD])
        self.assertEqual(st["a"], [[1]])
        self.assertEqual(st["bb"], "x")
        self.assertEqual(st["empty"], ("empty", "double", (0, 0)))
        self.assertEqual(st["inner"][1], ["q"])
        self.assertTrue(np.array_equal(st["inner"][2]["q"], np.array([[7, 8]], dtype=np.int32)))
        self.assertEqual(st[LONG_FIELD], [[42]])
        kind, names, sa = got["sa"]
        self.assertEqual((names, sa.shape), (["v", "w"], (2, 3)))
        self.assertEqual([sa.flat[k]["v"][0, 0] for k in range(6)], [1, 3, 5, 2, 4, 6])
        self.assertEqual([sa[k % 2, k // 2]["w"][0, 0] for k in range(6)], [10, 20, 30, 40, 50, 60])
        self.assertEqual(got["se"][1], ["a", "b"])
        self.assertEqual(got["se"][2].shape, (0, 0))
        self.assertEqual(got["snf"], ("struct", [], {}))
        c = got["c"]
        self.assertEqual(c.shape, (2, 2))
        self.assertEqual(c[0, 0], [[1]])
        self.assertEqual(c[0, 1], "two")
        self.assertEqual(c[1, 0], ("empty", "double", (0, 0)))
        self.assertEqual(c[1, 1].shape, (1, 1))
        self.assertEqual(c[1, 1][0, 0].dtype, np.int8)
        self.assertEqual(got["ce"], ("empty", "cell", (0, 0)))
        self.assertEqual(got[LONG_NAME], [[63]])
        self.assertTrue(np.array_equal(got["big"], [np.arange(100000, dtype=float)]))
        self.assertTrue(np.array_equal(got["bigsp"][2][:, 0], np.arange(1, 700001)))
        kind, names, many = got["many"]
        self.assertEqual((names, many.shape), (["k", "t"], (1, 30000)))
        self.assertEqual([many[0, k]["k"][0, 0] for k in range(30000)], list(range(1, 30001)))
        t = np.vstack([many[0, k]["t"] for k in range(30000)])
        self.assertEqual(t.dtype, np.int16)
        self.assertTrue(np.array_equal(t[:, 0], np.arange(30000)))
        self.assertTrue(np.array_equal(t[:, 1], -np.arange(30000)))
        self.assertTrue(np.all(t[:, 2] == 7))

    @unittest.skipUnless(hdf5storage, "hdf5storage not available")
    def test_hdf5storage(self):
        warnings.simplefilter("ignore")
        m = hdf5storage.loadmat(self.classes)
        # hdf5storage's time to read a struct array grows with the square of
        # its length (measured: 10 s at 1,000 elements, 100 s at 3,000, for
        # files from h5py as well): many is left to the other readers.
        m.update(hdf5storage.loadmat(self.large, variable_names=["big", "bigsp"]))
        for name, dtype, value in NUMERIC:
            with self.subTest(name=name):
                want = np.array(value, dtype="bool" if name == "lg" else dtype)
                if name == "e03":
                    # hdf5storage 0.1 takes an empty array's stored dimensions
                    # in HDF5's (reversed) order, a bug its later versions
                    # fixed; matio and MATLAB take them in MATLAB's order.
                    want = want.T
                self.assertEqual(m[name].dtype, want.dtype)
                self.assertEqual(m[name].shape, want.shape)
                self.assertTrue(np.array_equal(m[name], want))
        # hdf5storage has no sparse type: it shows a double sparse group's
        # datasets, and leaves out a logical one (no reader of its own for a
        # group of class logical).
        self.assertNotIn("spl", m)
        for name, dtype, value in SPARSE:
            if name == "spl":
                continue
            with self.subTest(name=name):
                dense = np.array(value)
                rec = m[name][0]
                jc = rec["jc"]
                self.assertEqual(len(jc), dense.shape[1] + 1)
                if jc[-1]:
                    data = rec["data"]
                    if data.dtype.names:
                        data = data["real"] + 1j * data["imag"]
                    cols = np.repeat(np.arange(dense.shape[1]), np.diff(jc.astype(np.int64)))
                    rows = rec["ir"].astype(np.int64)
                    self.assertTrue(np.array_equal(data, dense[rows, cols]))
        self.assertEqual(m["str"][0, 0], "hello")
        self.assertEqual(m["cn"][0, 0], "h中文")
        self.assertEqual(list(m["rows"][:, 0]), ["abc", "def"])
        st = m["st"][0]
        self.assertEqual(st.dtype.names, ("a", "bb", "empty", "inner", LONG_FIELD))
        self.assertEqual(st["a"][0, 0], 1)
        self.assertEqual(st["bb"][0, 0], "x")
        self.assertEqual(st["empty"].shape, (0, 0))
        self.assertTrue(np.array_equal(st["inner"][0]["q"], np.array([[7, 8]], dtype=np.int32)))
        self.assertEqual(st[LONG_FIELD][0, 0], 42)
        sa = m["sa"]
        self.assertEqual(sa.shape, (2, 3))
        self.assertEqual([sa["v"][k % 2, k // 2][0, 0] for k in range(6)], [1, 2, 3, 4, 5, 6])
        self.assertEqual([sa["w"][k % 2, k // 2][0, 0] for k in range(6)], [10, 20, 30, 40, 50, 60])
        self.assertEqual((m["se"].shape, m["se"].dtype.names), ((0, 0), ("a", "b")))
        c = m["c"]
        self.assertEqual(c.shape, (2, 2))
        self.assertEqual(c[0, 0][0, 0], 1)
        self.assertEqual(c[0, 1][0, 0], "two")
        self.assertEqual(c[1, 0].shape, (0, 0))
        self.assertEqual(c[1, 1][0, 0].dtype, np.int8)
        self.assertEqual(m["ce"].shape, (0, 0))
        self.assertTrue(np.array_equal(m["big"], [np.arange(100000, dtype=float)]))

    @unittest.skipUnless(os.path.exists(MATIO_HEADS), "libmatio-dev not available")
    def test_matio_heads(self):
        rc, out, err = harness.run([MATIO_HEADS, self.classes])
        self.assertEqual(rc, 0, err)
        lines = {l.split()[0]: l.split()[1:] for l in out.decode().splitlines()}
        for name, _, value in NUMERIC:
            if name in LARGE:
                continue
            with self.subTest(name=name):
                shape = np.array(value).shape
                self.assertEqual(lines[name][1], "dims=" + "x".join(str(d) for d in shape))
                self.assertEqual(lines[name][2:], ["global=%d" % (name == "g"),
                                                   "logical=%d" % (name == "lg"),
                                                   "complex=%d" % (name in ("z", "zs"))])
        # class numbers of matio's enum: cell 1, struct 2, char 4, sparse 5
        for name, cls in (("c", 1), ("ce", 1), ("st", 2), ("sa", 2), ("se", 2), ("snf", 2),
                          ("str", 4), ("ec", 4), ("sp", 5), ("spl", 5), ("spz", 5)):
            with self.subTest(name=name):
                self.assertEqual(lines[name][0], "class=%d" % cls)
        self.assertEqual(lines["sa"][1], "dims=2x3")
        self.assertEqual(lines["rows"][1], "dims=2x3")
        self.assertEqual(lines["spz"][4], "complex=1")
        self.assertEqual(lines["spl"][3], "logical=1")

    @unittest.skipUnless(shutil.which("matdump"), "matdump not available")
    def test_matdump(self):
        names = [n for n, _, _ in NUMERIC if n not in LARGE] + [
            "str", "cn", "rows", "ec", "st", "sa", "se", "snf", "c", "ce", "sp", "spz", "spl",
            "sp0"]
        rc, out, err = harness.run(["matdump", "-f", "whos", self.classes])
        self.assertEqual(rc, 0, err)
        listed = [line.split()[0].decode() for line in out.splitlines()[1:] if line.strip()]
        self.assertEqual(sorted(listed), sorted(names))
        rc, out, err = harness.run(["matdump", "-d", self.classes] + names)
        self.assertEqual((rc, err), (0, b""))
        for text in (b"h\xe4\xb8\xad\xe6\x96\x87", b"abc\ndef", b"18446744073709551615 9007199254740993",
                     b"1 + 2i 3 + -4i 5 + 0.5i", b"(2,1)  1 + -1i", b"(1,2)  2 + 3i",
                     b"-9223372036854775808 9223372036854775807", b"1.5 3.25 -inf"):
            self.assertIn(text, out)

    @unittest.skipUnless(harness.V73_READS, harness.V73_NO_READS)
    def test_our_reader(self):
        """libmat reads its own v7.3 files back as it reads the Level 5 files
        of the same variables."""
        v5 = tempfile.mkdtemp(prefix="matsuite-")
        self.addCleanup(shutil.rmtree, v5, True)
        rc, _, err = harness.run([FIXTURES, v5])
        self.assertEqual(rc, 0, err)

        def dump(*paths):
            got = {}
            for p in paths:
                rc, out, err = harness.run([READ_DUMP, "whole", p])
                self.assertEqual(rc, 0, err)
                for line in out.splitlines():
                    d = json.loads(line)
                    if "name" in d:
                        got[d["name"]] = d["value"]
            return got

        got = dump(self.classes, self.large)
        want = dump(os.path.join(v5, "classes.mat"))
        self.assertEqual(sorted(got), sorted(want))
        for name in want:
            with self.subTest(name=name):
                self.assertEqual(got[name], want[name])


class V73PiecewiseFiles(unittest.TestCase):
    """Struct arrays written element by element in mode "w7.3", and a name
    written twice (mat_write_fixtures DIR pieces; the values are listed in
    mat_write_readers.py)."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="matsuite-")
        rc, out, err = harness.run([FIXTURES, cls.dir, "pieces"])
        if rc != 0:
            shutil.rmtree(cls.dir, True)
            raise AssertionError("mat_write_fixtures failed: %r" % err)
        cls.file = os.path.join(cls.dir, "pieces73.mat")
        cls.small = os.path.join(cls.dir, "pieces73-small.mat")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    @unittest.skipUnless(h5py, "h5py not available")
    def test_h5py_values(self):
        with h5py.File(self.file, "r") as f:
            self.assertEqual(sorted(n for n in f if n != "#refs#"), sorted(n for n, _, _ in PIECES))
            got = {n: decode(f, f[n]) for n in f if n != "#refs#"}
        kind, names, recs = got["recs"]
        self.assertEqual((kind, names, recs.shape), ("struct", ["k", "t", "name", "v"], (20000, 1)))
        self.assertEqual([recs[k, 0]["k"][0, 0] for k in range(20000)], list(range(1, 20001)))
        t = np.vstack([recs[k, 0]["t"] for k in range(20000)])
        self.assertEqual(t.dtype, np.int16)
        self.assertTrue(np.array_equal(t, np.stack([np.arange(20000), -np.arange(20000),
                                                    np.full(20000, 7)], axis=1)))
        self.assertEqual([recs[k, 0]["name"] for k in range(20000)],
                         ["r%d" % (k % 10) for k in range(20000)])
        for k in range(20000):
            v = recs[k, 0]["v"]
            if k % 2 == 0:
                self.assertEqual(v, ("empty", "double", (0, 0)))
            else:
                self.assertEqual(v[0, 0], [[k]])
        self.assertEqual(got["none"][:2], ("struct", ["a", "b"]))
        self.assertEqual(got["none"][2].shape, (0, 1))
        self.assertEqual(got["rep"], ("struct", ["a", "b"], {"a": "x", "b": [[2]]}))
        self.assertEqual(got["tail"], [[3]])

    @unittest.skipUnless(hdf5storage, "hdf5storage not available")
    def test_hdf5storage(self):
        warnings.simplefilter("ignore")
        # (recs left to the other readers: hdf5storage's time grows with the
        # square of a struct array's length)
        m = hdf5storage.loadmat(self.file, variable_names=["none", "rep", "tail"])
        self.assertEqual(m["none"].dtype.names, ("a", "b"))
        self.assertEqual(m["rep"][0]["a"][0, 0], "x")
        self.assertEqual(m["rep"][0]["b"][0, 0], 2)
        self.assertEqual(m["tail"][0, 0], 3)

    @unittest.skipUnless(os.path.exists(MATIO_HEADS), "libmatio-dev not available")
    def test_matio_heads(self):
        # (the file of 50 records: matio takes minutes to list 20000)
        rc, out, err = harness.run([MATIO_HEADS, self.small])
        self.assertEqual(rc, 0, err)
        lines = {l.split()[0]: l.split()[1:3] for l in out.decode().splitlines()}
        self.assertEqual(lines, {"recs": ["class=2", "dims=50x1"], "none": ["class=2", "dims=0x1"],
                                 "rep": ["class=2", "dims=1x1"], "tail": ["class=6", "dims=1x1"]})

    @unittest.skipUnless(shutil.which("matdump"), "matdump not available")
    def test_matdump(self):
        rc, out, err = harness.run(["matdump", "-d", self.small, "recs", "rep", "none", "tail"])
        self.assertEqual((rc, err), (0, b""))
        self.assertNotIn(b"not a supported", out)
        for text in (b"r9", b"49 -49 7"):
            self.assertIn(text, out)

    @unittest.skipUnless(harness.V73_READS, harness.V73_NO_READS)
    def test_our_reader(self):
        """libmat reads the file as the Level 5 file of the same calls."""
        def dump(path):
            rc, out, err = harness.run([READ_DUMP, "whole", path])
            self.assertEqual(rc, 0, err)
            return {d["name"]: d["value"] for d in map(json.loads, out.splitlines()) if "name" in d}

        got, want = dump(self.file), dump(os.path.join(self.dir, "pieces.mat"))
        self.assertEqual(sorted(got), sorted(want))
        for name in want:
            with self.subTest(name=name):
                self.assertEqual(got[name], want[name])


class V73MemberGroups(unittest.TestCase):
    """A file whose struct arrays have more values than #refs# holds itself
    (mat_write_fixtures DIR refs): the first 65536 are members of #refs#, as
    in MATLAB's files, the rest members of groups in #refs# of 65536 each;
    readers follow the references wherever they lead. The element-by-element
    writer's crossing is pieces73.mat's (recs, then rep)."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="matsuite-")
        rc, out, err = harness.run([FIXTURES, cls.dir, "refs"])
        if rc != 0:
            shutil.rmtree(cls.dir, True)
            raise AssertionError("mat_write_fixtures failed: %r" % err)
        cls.file = os.path.join(cls.dir, "refs73.mat")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    @unittest.skipUnless(h5py, "h5py not available")
    def test_h5py_values(self):
        with h5py.File(self.file, "r") as f:
            self.assertEqual(sorted(f), ["#refs#", "small", "wide"])
            refs = f["#refs#"]
            groups = [n for n in refs if "MATLAB_class" not in refs[n].attrs]
            # 140000 + 9 values: 65536 in #refs#, then two member groups
            self.assertEqual((len(refs), len(groups)), (65536 + 2, 2))
            self.assertEqual([len(refs[n]) for n in groups], [65536, 140009 - 2 * 65536])
            for n in groups:
                self.assertIsInstance(refs[n], h5py.Group)
                self.assertEqual(len(refs[n].attrs), 0)
            wide = f["wide"]
            self.assertEqual(wide.attrs["MATLAB_class"], b"struct")
            self.assertEqual([b"".join(n).decode() for n in wide.attrs["MATLAB_fields"]],
                             ["k", "t"])
            held = {n: wide[n][()].T for n in ("k", "t")}
            self.assertEqual((held["k"].shape, held["t"].shape), ((1, 70000), (1, 70000)))
            # k's 70000 values are made first, then t's: the members either
            # side of each crossing (65536: #refs#'s own to the first member
            # group, 131072: to the second), and every 7th element.
            picked = sorted(set(range(0, 70000, 7)) | set(range(65530, 65542)) |
                            set(range(61066, 61078)) | set(range(69990, 70000)))
            got = {k: {n: decode(f, f[held[n][0, k]]) for n in ("k", "t")} for k in picked}
            where = {n: [f[held[n][0, k]].name.split("/")[2] for k in (0, 69999)]
                     for n in ("k", "t")}
            small = decode(f, f["small"])
            in_small = f[f["small"]["b"][-1, 0]].name
        for k in picked:
            self.assertEqual(got[k]["k"], [[k + 1]])
            self.assertEqual(got[k]["t"].dtype, np.int32)
            self.assertEqual(got[k]["t"].tolist(), [[k + 1, -k - 1]])
        self.assertEqual(where, {"k": ["aa", groups[0]], "t": [groups[0], groups[1]]})
        kind, names, small = small
        self.assertEqual((kind, names, small.shape), ("struct", ["a", "b"], (1, 3)))
        self.assertEqual([small[0, k]["a"][0, 0] for k in range(3)], [10, 20, 30])
        self.assertEqual([small[0, k]["b"][0, 0] for k in range(3)], ["x", "xx", "xxx"])
        self.assertEqual(in_small.split("/")[2], groups[1])

    @unittest.skipUnless(shutil.which("matdump"), "matdump not available")
    def test_matdump(self):
        # (small alone, its values in a member group as in refs73.mat: matio
        # takes seconds over the 70000 elements of wide)
        small = os.path.join(self.dir, "refs73-small.mat")
        if h5py:
            with h5py.File(small, "r") as f:
                for k in range(3):
                    for n in ("a", "b"):
                        path = f[f["small"][n][k, 0]].name.split("/")
                        self.assertEqual(len(path), 4, path)
                        self.assertNotIn("MATLAB_class", f["/".join(path[:3])].attrs)
        rc, out, err = harness.run(["matdump", "-d", small, "small"])
        self.assertEqual((rc, err), (0, b""))
        self.assertNotIn(b"not a supported", out)
        self.assertEqual(re.findall(rb"Name: (\w+)", out), [b"small", b"b", b"b", b"b"])
        values = [line.strip() for line in out.splitlines()
                  if line.strip() and not any(w in line for w in (b":", b"{", b"}", b"Fields"))]
        self.assertEqual(values, [b"10", b"x", b"20", b"xx", b"30", b"xxx"])

    @unittest.skipUnless(harness.V73_READS, harness.V73_NO_READS)
    def test_our_reader(self):
        """libmat reads the file as the Level 5 file of the same calls."""
        def dump(path):
            rc, out, err = harness.run([READ_DUMP, "whole", path])
            self.assertEqual(rc, 0, err)
            return {d["name"]: d["value"] for d in map(json.loads, out.splitlines()) if "name" in d}

        got, want = dump(self.file), dump(os.path.join(self.dir, "refs.mat"))
        self.assertEqual(sorted(got), ["small", "wide"])
        self.assertEqual(got, want)


if __name__ == "__main__":
    unittest.main()
