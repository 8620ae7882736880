"""The v7.3 reader's header-only read of a dataset parsed from its object
header (v73/read_header.cpp) against HDF5's path: mat_v73_headers (the reader
in process, as the helper program runs it) prints every variable's header
once with MATSUITE_V73_HEADERS=hdf5 and once as it reads by default; the two
must be the same on every file the tests have or make (h5py in MATLAB's
layout with version 1 and version 2 object headers, zero- and space-padded
and variable-length class strings, chunked storage, globals; libmat's own
writer; the fixtures and structure-aware mutants). The plain datasets (compact,
contiguous or chunked) must
really take the parse (MATSUITE_V73_HEADERS=own reads them alike), and
crafted headers (a continuation loop, a message past its block, a dataspace
of rank 40, a file cut short) end as failed reads or HDF5's result, never a
crash.
"""
import glob
import os
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mat_read_peers as peers  # noqa: E402
from mat_read_peers import harness  # noqa: E402
import v73_layout as layout  # noqa: E402
from mat_read_v73 import LAYOUT  # noqa: E402

try:
    import h5py
except ImportError:  # pragma: no cover
    h5py = None
try:
    import hdf5storage
except ImportError:  # pragma: no cover
    hdf5storage = None

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(os.path.dirname(harness.BIN), "tests")
HEADERS = os.path.join(TESTS, "mat_v73_headers")
FIXTURES = os.path.join(os.path.dirname(harness.BIN), "tests", "mat_write_fixtures")
# what the parse takes: every dataset of LAYOUT but the empty arrays (their
# dimensions are their data) and the opaque object
PLAIN = ["d", "special", "sgl", "i8", "u8", "i16", "u16", "i32", "u32", "i64", "u64", "z", "zs",
         "lg", "nd", "big", "txt", "rows", "c"]


def headers(path, mode):
    """mat_v73_headers' exit status and output; None for a run that did not end
    within its time (HDF5 in this process hangs on some crafted files: the
    helper program's time bound is what ends those)."""
    env = dict(os.environ, MATSUITE_V73_HEADERS=mode)
    try:
        run = subprocess.run([HEADERS, "info", path], env=env, capture_output=True, timeout=30)
    except subprocess.TimeoutExpired:
        return None, ""
    return run.returncode, run.stdout.decode("utf-8", "replace")


def patch_at(path, offset, data):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


def read_at(path, offset, n):
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read(n)


@unittest.skipUnless(harness.V73_READS, harness.V73_NO_READS)
@unittest.skipUnless(h5py, "h5py (python3-h5py) is not installed")
class HeaderParse(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def same(self, path):
        """The default path's headers are HDF5's."""
        code_hdf5, hdf5 = headers(path, "hdf5")
        if code_hdf5 is None or code_hdf5 < 0:
            # HDF5 itself hangs or dies on this file in process (the helper
            # program turns that into a failed read)
            self.skipTest("HDF5 does not end on %s in process" % os.path.basename(path))
        code, own = headers(path, "")
        self.assertEqual((code, own), (code_hdf5, hdf5), path)

    def test_same_as_hdf5_on_every_layout(self):
        files = []
        for label, kw in [("v1", {}), ("v2", {"libver": "latest"}), ("padded", {"padded": True}),
                          ("v2-padded", {"padded": True, "libver": "latest"}),
                          ("gzip", {"chunk_gzip": True}), ("names", {"track_order": False})]:
            files.append(layout.write(self.path(label + ".mat"), LAYOUT, **kw))
        for libver in ("earliest", "latest"):
            # globals, space-padded and variable-length class strings, big-endian
            # values, attributes of other writers beside MATLAB's
            w = layout.Writer(self.path("misc-%s.mat" % libver), libver=libver)
            for name in ("g", "gz"):
                w.variable(name, LAYOUT["z" if name == "gz" else "d"], global_=True)
            ds = w.f.create_dataset("spaced", data=np.arange(3.0))
            tid = h5py.h5t.C_S1.copy()
            tid.set_size(10)
            tid.set_strpad(h5py.h5t.STR_SPACEPAD)
            attr = h5py.h5a.create(ds.id, b"MATLAB_class", tid, h5py.h5s.create(h5py.h5s.SCALAR))
            attr.write(np.array(b"single    ", dtype="S10"), mtype=tid)
            ds = w.f.create_dataset("vlen", data=np.arange(2.0))
            ds.attrs["MATLAB_class"] = "double"  # h5py: a variable-length string
            ds = w.f.create_dataset("be", data=np.arange(4, dtype=">i4").reshape(2, 2))
            layout.class_attr(ds, "int32")
            ds.attrs.create("MATLAB_global", 1, dtype=">u2")
            ds = w.f.create_dataset("other", data=np.arange(2, dtype="<u2"))
            layout.class_attr(ds, "char")
            ds.attrs.create("note", 7.5)
            ds.attrs.create("MATLAB_int_decode", 2, dtype="<i4")
            w.f.create_dataset("bare", data=np.ones((2, 5), dtype="<f4"))
            w.f.create_dataset("nul", data=h5py.Empty("<f8"))
            ds = w.f.create_dataset("scalar", data=np.float64(3))
            layout.class_attr(ds, "double")
            dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
            dcpl.set_layout(h5py.h5d.COMPACT)
            dsid = h5py.h5d.create(w.f.id, b"compact", h5py.h5t.IEEE_F64LE,
                                   h5py.h5s.create_simple((2, 3)), dcpl=dcpl)
            layout.class_attr(w.f["compact"], "double")
            dsid.close()
            ds = w.f.create_dataset("canon", data=np.zeros(2, dtype="<u8"))
            layout.class_attr(ds, "canonical empty")
            ds = w.f.create_dataset("str", data=np.arange(2.0))
            layout.class_attr(ds, "struct")
            w.close()
            files.append(w.path)
        files += self.attribute_forms()
        if hdf5storage is not None:
            variables = peers.scipy_vars()
            for k in ("sp", "spz", "splg", "spe", "obj"):
                del variables[k]
            files.append(self.path("hdf5storage.mat"))
            hdf5storage.savemat(files[-1], variables, format="7.3", oned_as="row",
                                store_python_metadata=False)
        subprocess.run([FIXTURES, self.dir.name, "w7.3"], check=True, timeout=300)
        subprocess.run([FIXTURES, self.dir.name, "pieces"], check=True, timeout=300)
        files += [self.path(n) for n in ("classes.mat", "large.mat", "pieces73-small.mat")]
        files += sorted(glob.glob(os.path.join(HERE, "v73_fixtures", "*.mat")))
        files += sorted(glob.glob(os.path.join(HERE, "v73_mutants", "*.mat")))
        files += sorted(glob.glob(os.path.join(HERE, "mat_read_fuzz", "seeds", "v73_*.mat")))
        for path in files:
            with self.subTest(path=os.path.basename(path)):
                self.same(path)

    def attribute_forms(self):
        """Files of one variable v beside ok, v's attributes in each form a
        writer may give them or a crafted file may (most of them failed reads
        through HDF5's path), in both header versions."""
        def scalar(w, **attrs):
            ds = w.f.create_dataset("v", data=np.array([[2.0]]))
            for key, value in attrs.items():
                ds.attrs[key] = value
            return ds

        def classed(**attrs):
            def make(w):
                layout.class_attr(scalar(w, **attrs), "double")
            return make

        def global_as(value, dtype):
            def make(w):
                layout.class_attr(scalar(w), "double")
                w.f["v"].attrs.create("MATLAB_global", value, dtype=dtype)
            return make

        def replaced(desc, key, value):
            def make(w):
                obj = w.put(w.f, "v", desc)
                if key in obj.attrs:
                    del obj.attrs[key]
                obj.attrs[key] = value
            return make

        cases = [
            lambda w: scalar(w, MATLAB_class=h5py.string_dtype().type("double")),
            classed(H5PATH=b"/v", note=np.int32(1)),
            lambda w: scalar(w, H5PATH=b"/v"),
            lambda w: scalar(w),
            replaced(LAYOUT["txt"], "MATLAB_int_decode", np.array(b"text")),
            lambda w: scalar(w, MATLAB_class=np.array([b"double", b"double"])),
            lambda w: scalar(w, MATLAB_class=np.int32(1)),
            lambda w: scalar(w, MATLAB_class=h5py.Empty("S7")),
            lambda w: scalar(w, MATLAB_class=np.array([b"double"])),
            lambda w: scalar(w, MATLAB_class=np.bytes_(b"int8")),
            lambda w: scalar(w, MATLAB_class=np.bytes_(b"struct")),
            lambda w: scalar(w, MATLAB_class=np.bytes_(b"cell")),
            lambda w: scalar(w, MATLAB_class=np.bytes_(b"char")),
            lambda w: scalar(w, MATLAB_class=np.bytes_(b"logical")),
            lambda w: scalar(w, MATLAB_class=np.bytes_(b"canonical empty")),
            lambda w: scalar(w, MATLAB_class=np.bytes_(b"datetime")),
            lambda w: scalar(w, MATLAB_class=np.bytes_(b"")),
            replaced({"class": "double", "empty": [0, 3]}, "MATLAB_empty", np.array(b"yes")),
            replaced({"class": "double", "empty": [0, 3]}, "MATLAB_empty", h5py.Empty("<i4")),
            global_as(1, "u1"), global_as(0, "<i8"), global_as(-1, "i1"), global_as(1, ">u2"),
            global_as(2 ** 63, "<u8"), global_as(2 ** 32 + 1, ">i8"), global_as(1, "<f8"),
            global_as([1, 1], "<i4"), global_as(h5py.Empty("<i4"), None),
            classed(MATLAB_object_decode=np.int32(3)),
            classed(MATLAB_object_decode=np.int32(2)),
            classed(MATLAB_sparse=np.uint64(3)),
            classed(MATLAB_fields=np.int32(3)),
        ]
        files = []
        for libver in ("earliest", "latest"):
            for k, make in enumerate(cases):
                w = layout.Writer(self.path("attrs-%s-%d.mat" % (libver, k)), libver=libver)
                w.variable("ok", LAYOUT["d"])
                make(w)
                w.close()
                files.append(w.path)
        return files

    def test_plain_datasets_take_the_parse(self):
        for kw in ({}, {"libver": "latest"}, {"padded": True}, {"chunk_gzip": True}):
            path = layout.write(self.path("plain.mat"), LAYOUT, **kw)
            code, own = headers(path, "own")
            _, hdf5 = headers(path, "hdf5")
            want = [line for line in hdf5.splitlines() if line.split()[0] in PLAIN]
            got = [line for line in own.splitlines() if line.split()[0] in PLAIN]
            self.assertEqual((code, got), (0, want), kw)
            self.assertEqual(len(want), len(PLAIN))

    def crafted(self, libver="earliest"):
        """A file of two scalars; returns its path and their header addresses."""
        w = layout.Writer(self.path("crafted-%s.mat" % libver), libver=libver)
        addrs = {}
        for name in ("a", "b"):
            ds = w.f.create_dataset(name, data=np.arange(2.0))
            layout.class_attr(ds, "double")
            addrs[name] = h5py.h5o.get_info(ds.id).addr
        w.close()
        return w.path, addrs

    def only_parse(self, path, broken):
        """The parse alone (no HDF5 for the headers): the broken variable a
        failed read, the other as HDF5 reads it in the file before."""
        code, own = headers(path, "own")
        self.assertIn(code, (0, 1), own)  # 1: HDF5 does not open the file
        if code == 0:
            lines = dict(line.split(" ", 1) for line in own.splitlines())
            self.assertEqual(lines.get(broken), "failed", own)
            if broken == "a":
                self.assertEqual(lines.get("b"), "double [2,1]", own)

    def copy(self, path, name, patches):
        crafted = self.path(name + ".mat")
        with open(path, "rb") as f, open(crafted, "wb") as g:
            g.write(f.read())
        for offset, data in patches:
            patch_at(crafted, 512 + offset, data)
        return crafted

    def test_crafted_headers(self):
        # a version 1 header: a prefix of 16 bytes, then messages with headers of 8
        path, addrs = self.crafted()
        a = addrs["a"]
        chunk = struct.unpack_from("<I", read_at(path, 512 + a, 16), 8)[0]
        body = read_at(path, 512 + a + 16, chunk)
        pos, messages = 0, []
        while pos + 8 <= len(body):
            mtype, size = struct.unpack_from("<HH", body, pos)
            messages.append((mtype, 16 + pos, size))  # type, header's offset from a, size
            pos += 8 + size
        null = next(m for m in messages if m[0] == 0 and m[2] >= 16)
        space = next(m for m in messages if m[0] == 1)
        cases = {
            # a null message made a continuation back into its own header
            "loop": [(a + null[1], struct.pack("<HH", 0x10, null[2])),
                     (a + null[1] + 8, struct.pack("<QQ", a, 16 + chunk))],
            # the dataspace message running past its block
            "past": [(a + space[1] + 2, struct.pack("<H", chunk))],
            # a dataspace of rank 40
            "rank": [(a + space[1] + 8 + 1, bytes([40]))],
        }
        for name, patches in cases.items():
            with self.subTest(case=name):
                self.only_parse(self.copy(path, name, patches), "a")
        # a version 2 header whose checksum no longer holds
        path, addrs = self.crafted("latest")
        with self.subTest(case="checksum"):
            self.only_parse(self.copy(path, "checksum", [(addrs["a"] + 6, b"\x07")]), "a")
        # files cut short inside the second header
        for libver in ("earliest", "latest"):
            with self.subTest(case="truncated-" + libver):
                path, addrs = self.crafted(libver)
                with open(path, "r+b") as f:
                    f.truncate(512 + addrs["b"] + 20)
                self.only_parse(path, "b")


if __name__ == "__main__":
    harness.main()
