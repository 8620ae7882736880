"""Bounded v7.3 reads on crafted files (h5py, bytes patched where HDF5 will not
write the form): a dataset whose values would come from another file (an
external file list, also beside an address in this file; a virtual layout),
storage that holds fewer bytes than the dataspace declares (compact,
contiguous, a chunk that inflates short), chunked layouts that do not fit
their dataspace (a scalar one, another rank), and references that would
make a variable far larger than its file (one small dataset referenced
again and again). Each is a failed read of that variable alone, quiet, and
opens no file but the one read (checked with strace where it is present).
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mat_read_peers import DUMP, dump, harness  # noqa: E402
import v73_layout as layout  # noqa: E402

try:
    import h5py
except ImportError:  # pragma: no cover
    h5py = None

OK = '{"name":"ok","value":{"class":"double","dims":[1,1],"re":[7]}}'
UNDEF = b"\xff" * 8


def patch(path, old, new):
    """Replaces the one occurrence of old in the file by new (of its length)."""
    with open(path, "rb") as f:
        data = f.read()
    assert len(old) == len(new) and data.count(old) == 1, (old, data.count(old))
    with open(path, "wb") as f:
        f.write(data.replace(old, new))


def numeric(w, name, data, **kw):
    ds = w.f.create_dataset(name, data=data, **kw)
    layout.class_attr(ds, "double")
    return ds


def external_beside_address(w, d):
    """An external file list, and an address in this file patched into its layout."""
    secret = os.path.join(d, "secret.bin")
    with open(secret, "wb") as f:
        f.write(struct.pack("<8d", *range(8)))
    numeric(w, "bad", None, shape=(8,), dtype="<f8", external=[(secret, 0, 64)])
    here = struct.pack("<Q", numeric(w, "here", np.arange(8.0) + 100).id.get_offset() - 512)
    w.after = lambda path: patch(path, b"\x03\x01" + UNDEF + struct.pack("<Q", 64),
                                 b"\x03\x01" + here + struct.pack("<Q", 64))
    return ["ok", "bad", "here"]


def external(w, d):
    secret = os.path.join(d, "secret.bin")
    with open(secret, "wb") as f:
        f.write(struct.pack("<8d", *range(8)))
    numeric(w, "bad", None, shape=(8,), dtype="<f8", external=[(secret, 0, 64)])
    return ["ok", "bad"]


def virtual(w, d):
    other = os.path.join(d, "source.h5")
    with h5py.File(other, "w") as f:
        f["x"] = np.arange(8.0)
    source = h5py.VirtualSource(other, "x", shape=(8,))
    vl = h5py.VirtualLayout(shape=(8,), dtype="<f8")
    vl[:] = source
    layout.class_attr(w.f.create_virtual_dataset("bad", vl), "double")
    return ["ok", "bad"]


def short_compact(w, d):
    """A compact dataset whose layout keeps 8 of its 64 bytes."""
    space = h5py.h5s.create_simple((8,))
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_layout(h5py.h5d.COMPACT)
    ds = h5py.h5d.create(w.f.id, b"bad", h5py.h5t.IEEE_F64LE, space, dcpl=dcpl)
    ds.write(h5py.h5s.ALL, h5py.h5s.ALL, np.full(8, 1.25))
    layout.class_attr(h5py.Dataset(ds), "double")
    w.after = lambda path: patch(path, b"\x03\x00" + struct.pack("<H", 64) + struct.pack("<d", 1.25),
                                 b"\x03\x00" + struct.pack("<H", 8) + struct.pack("<d", 1.25))
    return ["ok", "bad"]


def short_contiguous(w, d):
    """A contiguous dataset whose layout claims 8 of its 800 bytes."""
    ds = numeric(w, "bad", np.arange(100.0))
    addr = struct.pack("<Q", ds.id.get_offset() - 512)  # stored past the user block
    w.after = lambda path: patch(path, b"\x03\x01" + addr + struct.pack("<Q", 800),
                                 b"\x03\x01" + addr + struct.pack("<Q", 8))
    return ["ok", "bad"]


def short_chunk(w, d):
    """A deflated chunk that inflates to 8 of its chunk's 800 bytes."""
    ds = numeric(w, "bad", None, shape=(100,), dtype="<f8", chunks=(100,), compression="gzip")
    ds.id.write_direct_chunk((0,), zlib.compress(struct.pack("<d", 1.0)))
    return ["ok", "bad"]


def short_shuffled_chunk(w, d):
    """A chunk of a shuffled, deflated and checksummed dataset that inflates to
    8 of its chunk's 800 bytes (its checksum right)."""
    ds = numeric(w, "bad", None, shape=(100,), dtype="<f8", chunks=(100,), shuffle=True,
                 compression="gzip", fletcher32=True)
    data = zlib.compress(struct.pack("<d", 1.0))
    ds.id.write_direct_chunk((0,), data + struct.pack("<I", fletcher32(data)))
    return ["ok", "bad"]


def fletcher32(data):
    """HDF5's Fletcher-32 of data (16-bit words, big-endian, an odd last byte
    as the high byte of a word), as HDF5 stores it."""
    if len(data) % 2:
        data += b"\0"
    sum1 = sum2 = 0
    for i in range(0, len(data), 2):
        sum1 = (sum1 + (data[i] << 8 | data[i + 1])) % 65535
        sum2 = (sum2 + sum1) % 65535
    return sum2 << 16 | sum1


def chunked_scalar(w, d):
    """A chunked dataset whose dataspace is patched to a scalar one."""
    numeric(w, "bad", np.arange(4099.0), chunks=(4099,))
    # dataspace message version 1: version, rank, flags (maximum sizes present),
    # reserved (5 bytes), then the sizes and maximum sizes
    size = struct.pack("<QQ", 4099, 4099)
    w.after = lambda path: patch(path, b"\x01\x01\x01\x00" + bytes(4) + size,
                                 b"\x01\x00\x00\x00" + bytes(4) + size)
    return ["ok", "bad"]


def chunk_rank(w, d):
    """A chunked dataset of rank 2 whose dataspace is patched to rank 1."""
    numeric(w, "bad", np.arange(4097.0 * 2).reshape(2, 4097), chunks=(2, 4097))
    size = struct.pack("<QQQQ", 2, 4097, 2, 4097)
    w.after = lambda path: patch(path, b"\x01\x02\x01\x00" + bytes(4) + size,
                                 b"\x01\x01\x01\x00" + bytes(4) + size)
    return ["ok", "bad"]


def shared_reference(w, d):
    """A cell of 20,000 references (deflated) to one dataset of 4,088 bytes:
    80 MB of values from a file of a few dozen KB."""
    small = w.put(w.refs_group(), "small", {"class": "double", "dims": [1, 511], "re": [1.0] * 511})
    count = 20000
    cell = w.f.create_dataset("bad", shape=(count, 1), dtype=h5py.ref_dtype, chunks=(count, 1),
                              compression="gzip")
    layout.class_attr(cell, "cell")
    cell[:, 0] = [small.ref] * count
    return ["ok", "bad"]


CASES = [external_beside_address, external, virtual, short_compact, short_contiguous, short_chunk,
         short_shuffled_chunk, chunked_scalar, chunk_rank, shared_reference]


def opened_files(argv, folder):
    """The files under folder that argv opens, from strace."""
    trace = argv[0] + ".trace"
    # LeakSanitizer cannot run under a tracer (the sanitizer builds)
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", trace] + argv,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, env=env)
    with open(trace) as f:
        lines = f.read().splitlines()
    os.unlink(trace)
    return sorted({line.split('"')[1] for line in lines
                   if '"' in line and line.split('"')[1].startswith(folder)})


def write_case(d, make):
    """The file of one case: the variable ok, then what make writes."""
    path = os.path.join(d, make.__name__ + ".mat")
    w = layout.Writer(path)
    w.after = None
    w.variable("ok", {"class": "double", "dims": [1, 1], "re": [7]})
    names = make(w, d)
    after = w.after
    w.close()
    if after:
        after(path)
    return path, names


# HDF5 1.14 does not open these datasets at all (a compact one shorter than
# its dataspace, a chunked one of a scalar dataspace), so their header pass
# fails there too; HDF5 1.10 opens them, and only their values are refused.
HEADER_REFUSED_BY_NEWER_HDF5 = {"short_compact", "chunked_scalar"}


@unittest.skipUnless(harness.V73_READS, harness.V73_NO_READS)
@unittest.skipUnless(h5py, "h5py (python3-h5py) is not installed")
class Bounds(unittest.TestCase):
    def test_each_crafted_dataset_is_a_failed_read(self):
        d = harness.tempdir(self)
        for make in CASES:
            with self.subTest(case=make.__name__):
                path, names = write_case(d, make)
                self.assertEqual(dump("list", path), [{"num": len(names), "names": names}])
                for mode in ("whole", "info"):
                    rc, out, err = harness.run([DUMP, mode, path])
                    self.assertEqual((rc, err), (0, b""))
                    lines = [json.loads(line) for line in out.decode().splitlines()]
                    self.assertEqual(lines[-1], {"end": True})
                    self.assertEqual([line["name"] for line in lines[:-1]], names)
                    failed = [line["name"] for line in lines[:-1] if line.get("failed")]
                    # the header of bad does not read its values; the variables after it are read
                    if mode == "info" and make.__name__ in HEADER_REFUSED_BY_NEWER_HDF5:
                        self.assertIn(failed, ([], ["bad"]))
                    else:
                        self.assertEqual(failed, ["bad"] if mode == "whole" else [])
                self.assertEqual(dump("whole", path)[0], json.loads(OK))

    def test_shuffled_deflated_chunks_read_back(self):
        # chunks through shuffle, deflate and Fletcher-32, edge chunks partly
        # outside the dataspace: the values exactly, in MATLAB's order
        d = harness.tempdir(self)
        path = os.path.join(d, "shuffled.mat")
        w = layout.Writer(path)
        values = (np.arange(7 * 301, dtype="<f8") * 0.5 - 300).reshape(7, 301)
        numeric(w, "x", values, chunks=(3, 64), shuffle=True, compression="gzip", fletcher32=True)
        ints = w.f.create_dataset("n", data=np.arange(-500, 500, dtype="<i2").reshape(10, 100),
                                  chunks=(4, 33), shuffle=True, compression="gzip")
        layout.class_attr(ints, "int16")
        w.close()
        with h5py.File(path, "r") as f:
            self.assertEqual(f["x"].shuffle and f["x"].compression, "gzip")
        x, n = dump("whole", path)[:2]
        self.assertEqual(x["value"], {"class": "double", "dims": [301, 7], "re": values.ravel().tolist()})
        self.assertEqual(n["value"], {"class": "int16", "dims": [100, 10], "re": list(range(-500, 500))})

    @unittest.skipUnless(shutil.which("strace"), "strace is not installed")
    @unittest.skipIf(harness.WINDOWS, "the files a Windows program opens under Wine are Wine's as well")
    def test_no_other_file_is_opened(self):
        d = harness.tempdir(self)
        for make in (external_beside_address, external, virtual):
            with self.subTest(case=make.__name__):
                path, _ = write_case(d, make)
                self.assertEqual(opened_files([DUMP, "whole", path], d), [path])


    def test_plendrum_lists_past_a_failed_variable(self):
        # The gateway names the variable it cannot read and goes on with the next.
        d = harness.tempdir(self)
        path, _ = write_case(d, short_chunk)
        with h5py.File(path, "a") as f:
            layout.class_attr(f.create_dataset("later", data=np.zeros((3, 2))), "double")
        rc, out, err = harness.run([harness.program("mexrun"), "plendrum", path])
        self.assertEqual((rc, err), (0, b""))
        expected = ("MAT文件 %s中的变量及信息如下:\n变量ok  维度信息：1x1\n变量bad  读取出错!\n"
                    "变量later  维度信息：2x3\n" % path)
        self.assertEqual(out, expected.encode("gbk"))


if __name__ == "__main__":
    harness.main()
