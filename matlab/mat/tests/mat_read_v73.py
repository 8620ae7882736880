"""libmat's v7.3 reading on files of independent writers: h5py writing MATLAB's
layout by hand (v73_layout.py), hdf5storage in its MATLAB-compatible mode and
matio (mat73_matio_fixture, MAT_FT_MAT73). mat_read_dump prints what
brindlow, plendrumInfo and plendrum return; that is compared with the values
given to the writer. Broken files (cut short, a reference loop, a reference
out of the file) must be failed reads, with nothing printed.
"""
import os
import struct
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mat_read_peers as peers  # noqa: E402
from mat_read_peers import canon, dump, harness, nan_safe  # noqa: E402
import v73_layout as layout  # noqa: E402

try:
    import h5py
except ImportError:  # pragma: no cover
    h5py = None
try:
    import hdf5storage
except ImportError:  # pragma: no cover
    hdf5storage = None

FAILED = '{"name":"%s","failed":true}'
MATIO_FIXTURE = os.path.join(os.path.dirname(peers.DUMP), "mat73_matio_fixture")


def num(cls, dims, re, im=None):
    v = {"class": cls, "dims": dims, "re": re}
    if im is not None:
        v["im"] = im
    return v


def text(s):
    u = peers.units(s)
    return {"class": "char", "dims": [1, len(u)], "units": u}


def struct1(**fields):
    return {"class": "struct", "dims": [1, 1], "fields": list(fields), "elems": [list(fields.values())]}


# every class in MATLAB's layout, as mat_read_dump describes it
LAYOUT = {
    "d": num("double", [2, 3], [1, 2, 3, 4, 5, 6]),
    "special": num("double", [1, 4], [0.5, -1e300, float("nan"), float("inf")]),
    "sgl": num("single", [1, 2], [1.5, -2]),
    "i8": num("int8", [1, 2], [-128, 127]), "u8": num("uint8", [1, 2], [0, 255]),
    "i16": num("int16", [1, 1], [-32768]), "u16": num("uint16", [1, 1], [65535]),
    "i32": num("int32", [2, 1], [-2 ** 31, 2 ** 31 - 1]), "u32": num("uint32", [1, 1], [2 ** 32 - 1]),
    "i64": num("int64", [1, 2], [-2 ** 63, 2 ** 63 - 1]), "u64": num("uint64", [1, 1], [2 ** 64 - 1]),
    "z": num("double", [1, 2], [1, 3], [2, -4]), "zs": num("single", [1, 1], [1], [-1]),
    "lg": num("logical", [1, 3], [1, 0, 1]),
    "nd": num("double", [2, 3, 4], list(range(24))),
    "big": num("double", [300, 40], [float(i) for i in range(12000)]),
    "txt": text("h\u00e9\u4e2d"),
    "rows": {"class": "char", "dims": [2, 3], "units": [97, 100, 98, 101, 99, 102]},
    "e": {"class": "double", "empty": [0, 0]}, "ez": {"class": "double", "empty": [0, 3]},
    "estr": {"class": "char", "empty": [0, 0]}, "ecell": {"class": "cell", "empty": [0, 0]},
    "es": {"class": "struct", "empty": [0, 1], "fields": ["a", "b"]},
    "elg": {"class": "logical", "empty": [1, 0]},
    "c": {"class": "cell", "dims": [2, 2], "cells": [
        num("double", [1, 1], [1]), text("two"), num("double", [1, 2], [3, 4]),
        {"class": "cell", "dims": [1, 1], "cells": [num("double", [1, 1], [5])]}]},
    "s": struct1(a=num("double", [1, 1], [1]), bb=text("text"),
                 inner=struct1(q=num("int8", [1, 1], [5]))),
    "sa": {"class": "struct", "dims": [1, 3], "fields": ["x", "y"], "elems": [
        [num("double", [1, 1], [i]), text("a" * i)] for i in (1, 2, 3)]},
    "sp": {"class": "double", "dims": [3, 2], "sparse": True, "jc": [0, 1, 3], "ir": [1, 0, 2],
           "re": [2, 1.5, 3]},
    "spz": {"class": "double", "dims": [2, 2], "sparse": True, "jc": [0, 1, 2], "ir": [0, 1],
            "re": [0, 2], "im": [1, 0]},
    "splg": {"class": "logical", "dims": [2, 2], "sparse": True, "jc": [0, 1, 2], "ir": [0, 1],
             "re": [1, 1]},
    "spe": {"class": "double", "dims": [3, 4], "sparse": True, "jc": [0, 0, 0, 0, 0], "ir": [], "re": []},
    "obj": {"class": "inline", "dims": [1, 1], "fields": ["expr"], "elems": [[text("x+1")]]},
    "fh": {"class": "function_handle"},
    "dt": {"class": "datetime", "opaque": [2, 3]},
}


def expected(v):
    """What the reader returns for a LAYOUT description."""
    if "empty" in v:
        out = {"class": v["class"], "dims": v["empty"]}
        if v["class"] == "cell":
            out["cells"] = []
        elif v["class"] == "struct":
            out.update(fields=v.get("fields", []), elems=[])
        elif v["class"] == "char":
            out["units"] = []
        else:
            out["re"] = []
        return out
    if v["class"] == "function_handle":
        return {"class": "function_handle", "dims": [1, 1], "re": None}
    if "opaque" in v:
        return {"class": v["class"], "dims": v["opaque"], "fields": [], "elems": []}
    if "cells" in v:
        return dict(v, cells=[expected(c) for c in v["cells"]])
    if "elems" in v:
        return dict(v, elems=[[expected(x) for x in e] for e in v["elems"]])
    return v


def check(test, path, variables, order=None):
    """variables: {name: expected value}; order: the listing order (default: as given)."""
    names = order or list(variables)
    test.assertEqual(dump("list", path), [{"num": len(names), "names": names}])
    whole = dump("whole", path)
    test.assertEqual(whole[-1], {"end": True})
    test.assertEqual([w["name"] for w in whole[:-1]], names)
    for w in whole[:-1]:
        with test.subTest(variable=w["name"]):
            test.assertEqual(nan_safe(w["value"]), nan_safe(variables[w["name"]]))
    info = dump("info", path)
    test.assertEqual(info[-1], {"end": True})
    test.assertEqual([i["name"] for i in info[:-1]], names)
    for i in info[:-1]:
        exp = variables[i["name"]]
        with test.subTest(header=i["name"]):
            test.assertFalse(i["has_data"])
            test.assertEqual((i["value"]["class"], i["value"]["dims"]), (exp["class"], exp["dims"]))
            test.assertEqual(i["value"]["sparse"], bool(exp.get("sparse")))
            test.assertEqual(i["value"]["complex"], "im" in exp)
            if "fields" in exp:
                test.assertEqual(i["value"]["fields"], exp["fields"])


def quiet_dump(test, mode, path):
    """mat_read_dump on a broken file: it must end normally and print nothing
    on stderr (HDF5's own error printing is off)."""
    rc, out, err = harness.run([peers.DUMP, mode, path])
    test.assertEqual(rc, 0, err)
    test.assertEqual(err, b"")
    return out.decode()


@unittest.skipUnless(harness.V73_READS, harness.V73_NO_READS)
@unittest.skipUnless(h5py, "h5py (python3-h5py) is not installed")
class Layout(unittest.TestCase):
    def test_every_class(self):
        d = harness.tempdir(self)
        exp = {n: expected(v) for n, v in LAYOUT.items()}
        cases = [("tracked", dict(track_order=True), list(LAYOUT)),
                 ("name order", dict(track_order=False), sorted(LAYOUT)),
                 ("padded class", dict(padded=True), list(LAYOUT)),
                 ("chunked gzip", dict(chunk_gzip=True), list(LAYOUT))]
        for label, kw, order in cases:
            with self.subTest(case=label):
                path = layout.write(os.path.join(d, label.replace(" ", "_") + ".mat"), LAYOUT, **kw)
                check(self, path, exp, order)

    def test_large_cells_and_struct_arrays(self):
        # reference datasets of more than a few KiB (read once, as containers)
        d = harness.tempdir(self)
        variables = {
            "cells": {"class": "cell", "dims": [1, 700], "cells": [num("double", [1, 1], [i]) for i in range(700)]},
            "recs": {"class": "struct", "dims": [700, 1], "fields": ["k"],
                     "elems": [[num("double", [1, 1], [i])] for i in range(700)]},
        }
        path = layout.write(os.path.join(d, "large.mat"), variables)
        check(self, path, variables)

    def test_chunked_gzip_is_stored_compressed(self):
        d = harness.tempdir(self)
        path = layout.write(os.path.join(d, "z.mat"), {"big": LAYOUT["big"]}, chunk_gzip=True)
        with h5py.File(path, "r") as f:
            self.assertEqual(f["big"].compression, "gzip")
            self.assertIsNotNone(f["big"].chunks)
        check(self, path, {"big": LAYOUT["big"]})

    def test_global_and_refs_are_not_variables(self):
        d = harness.tempdir(self)
        path = os.path.join(d, "g.mat")
        w = layout.Writer(path)
        w.variable("g", num("double", [1, 1], [5]), global_=True)
        w.variable("c", LAYOUT["c"])
        w.f.create_group("#subsystem#")
        w.close()
        check(self, path, {"g": num("double", [1, 1], [5]), "c": expected(LAYOUT["c"])})

    def test_no_variables(self):
        d = harness.tempdir(self)
        path = layout.write(os.path.join(d, "none.mat"), {})
        self.assertEqual(dump("list", path), [{"num": 0, "names": None}])
        self.assertEqual(dump("whole", path), [{"end": True}])

    def test_broken_files_fail_quietly(self):
        d = harness.tempdir(self)
        good = layout.write(os.path.join(d, "good.mat"), LAYOUT)
        with open(good, "rb") as f:
            data = f.read()
        # cut short at many points: the listing and the reads fail, nothing crashes or prints
        for cut in sorted(set([520, 600, 800, 1024, 2048, 4096] + list(range(512, len(data), len(data) // 23)))):
            path = os.path.join(d, "cut.mat")
            with open(path, "wb") as f:
                f.write(data[:cut])
            with self.subTest(cut=cut):
                for mode in ("list", "info", "whole"):
                    quiet_dump(self, mode, path)
        # the header's version without HDF5 after it
        path = os.path.join(d, "nohdf5.mat")
        with open(path, "wb") as f:
            f.write(data[:512] + bytes(4096))
        self.assertEqual(dump("list", path), [{"open": False}])

    def test_reference_loop_and_reference_out_of_the_file(self):
        d = harness.tempdir(self)
        ok = '{"name":"ok","value":{"class":"double","dims":[1,1],"re":[7]}}'

        def self_cell(w):  # a cell holding a reference to itself
            a = w.f.create_dataset("bad", shape=(1, 1), dtype=h5py.ref_dtype)
            layout.class_attr(a, "cell")
            a[0, 0] = a.ref

        def cell_pair(w):  # two cells holding each other
            refs = w.refs_group()
            b = refs.create_dataset("b", shape=(1, 1), dtype=h5py.ref_dtype)
            c = refs.create_dataset("c", shape=(1, 1), dtype=h5py.ref_dtype)
            layout.class_attr(b, "cell")
            layout.class_attr(c, "cell")
            b[0, 0], c[0, 0] = c.ref, b.ref
            top = w.f.create_dataset("bad", shape=(1, 1), dtype=h5py.ref_dtype)
            layout.class_attr(top, "cell")
            top[0, 0] = b.ref

        def self_struct(w):  # a struct whose field is a hard link to the struct
            s = w.f.create_group("bad")
            layout.class_attr(s, "struct")
            layout.fields_attr(s, ["me", "again"])
            s["me"] = s
            s["again"] = s

        def shared_data(w):  # one large dataset referenced twice
            big = w.put(w.refs_group(), "big", LAYOUT["big"])
            top = w.f.create_dataset("bad", shape=(2, 1), dtype=h5py.ref_dtype)
            layout.class_attr(top, "cell")
            top[0, 0], top[1, 0] = big.ref, big.ref

        def far(w):  # a reference past the end of the file (patched below)
            top = w.f.create_dataset("bad", shape=(1, 1), dtype=h5py.ref_dtype)
            layout.class_attr(top, "cell")
            top[0, 0] = top.ref
            return top.id.get_offset()

        for make in (self_cell, cell_pair, self_struct, shared_data, far):
            with self.subTest(case=make.__name__):
                path = os.path.join(d, make.__name__ + ".mat")
                w = layout.Writer(path)
                w.variable("ok", num("double", [1, 1], [7]))
                offset = make(w)
                w.close()
                if offset is not None:
                    with open(path, "r+b") as f:
                        f.seek(offset)
                        f.write(struct.pack("<Q", 1 << 40))
                self.assertEqual(dump("list", path), [{"num": 2, "names": ["ok", "bad"]}])
                out = quiet_dump(self, "info", path).splitlines()
                self.assertEqual(len(out), 3)
                self.assertEqual(out[-1], '{"end": true}')
                # the whole read of bad fails, reported by its name
                self.assertEqual(quiet_dump(self, "whole", path).splitlines(),
                                 [ok, FAILED % "bad", '{"end": true}'])

    def test_attributes_of_every_form(self):
        """MATLAB_* attributes are looked up by name: each form a writer may
        give them is read, anything else fails that variable quietly."""
        d = harness.tempdir(self)
        two = num("double", [1, 1], [2])

        def scalar(w, **attrs):
            ds = w.f.create_dataset("v", data=np.array([[2.0]]))
            for key, value in attrs.items():
                ds.attrs[key] = value
            return ds

        def sparse_rows(rows):
            def make(w):
                g = w.put(w.f, "v", LAYOUT["sp"])
                del g.attrs["MATLAB_sparse"]
                g.attrs.create("MATLAB_sparse", rows, dtype="<i8")
            return make

        def empty_as(value):
            def make(w):
                ds = w.put(w.f, "v", {"class": "double", "empty": [0, 3]})
                del ds.attrs["MATLAB_empty"]
                ds.attrs["MATLAB_empty"] = value
            return make

        def fields_as(value):
            def make(w):
                g = w.put(w.f, "v", struct1(a=two))
                del g.attrs["MATLAB_fields"]
                g.attrs["MATLAB_fields"] = value
            return make

        def space_padded(w):  # a Fortran-style string
            ds = scalar(w)
            tid = h5py.h5t.C_S1.copy()
            tid.set_size(9)
            tid.set_strpad(h5py.h5t.STR_SPACEPAD)
            attr = h5py.h5a.create(ds.id, b"MATLAB_class", tid, h5py.h5s.create(h5py.h5s.SCALAR))
            attr.write(np.array(b"double   ", dtype="S9"), mtype=tid)

        def int_decode_as(value):
            def make(w):
                ds = w.put(w.f, "v", text("ab"))
                del ds.attrs["MATLAB_int_decode"]
                ds.attrs["MATLAB_int_decode"] = value
            return make

        cases = [  # (case, writes the variable v, what is read or None for a failed read)
            ("variable-length class", lambda w: scalar(w, MATLAB_class=h5py.string_dtype().type("double")), two),
            ("space-padded class", space_padded, two),
            ("class among other attributes",
             lambda w: layout.class_attr(scalar(w, H5PATH=b"/v", note=np.int32(1)), "double"), two),
            ("other attributes alone", lambda w: scalar(w, H5PATH=b"/v"), two),
            ("int_decode of any value", int_decode_as(np.array(b"text")), text("ab")),
            ("class of two strings", lambda w: scalar(w, MATLAB_class=np.array([b"double", b"double"])), None),
            ("class an integer", lambda w: scalar(w, MATLAB_class=np.int32(1)), None),
            ("class without a value", lambda w: scalar(w, MATLAB_class=h5py.Empty("S7")), None),
            ("class of two variable-length strings", lambda w: scalar(
                w, MATLAB_class=np.array(["double", "double"], dtype=h5py.string_dtype())), None),
            ("empty a string", empty_as(np.array(b"yes")), None),
            ("empty of two values", empty_as(np.array([1, 1], dtype="<i4")), None),
            ("empty without a value", empty_as(h5py.Empty("<i4")), None),
            ("sparse rows negative", sparse_rows(-1), None),
            ("sparse rows of the file", sparse_rows(3), LAYOUT["sp"]),
            ("fields an integer", fields_as(np.int32(3)), None),
        ]
        for k, (case, make, value) in enumerate(cases):
            with self.subTest(case=case):
                path = os.path.join(d, "attrs%d.mat" % k)
                w = layout.Writer(path)
                w.variable("ok", num("double", [1, 1], [7]))
                make(w)
                w.close()
                self.assertEqual(dump("list", path), [{"num": 2, "names": ["ok", "v"]}])
                if value is not None:
                    check(self, path, {"ok": num("double", [1, 1], [7]), "v": value})
                    continue
                for mode in ("whole", "info"):
                    out = quiet_dump(self, mode, path).splitlines()
                    self.assertEqual(out[1:], [FAILED % "v", '{"end": true}'], mode)

    def test_struct_layouts_matlab_writes(self):
        """MATLAB_fields as a reference to a dataset of the names (MATLAB's form
        for structs of many fields), and MATLAB_fields naming a field the group
        has no member for: kept in MATLAB_fields order, its values empty."""
        d = harness.tempdir(self)
        one, two, empty = num("double", [1, 1], [1]), num("double", [1, 1], [2]), num("double", [0, 0], [])

        def names_by_reference(w):
            g = w.put(w.f, "v", struct1(a=one, b=two))
            names = w.refs_group().create_dataset(w.ref_name(), shape=(2,),
                                                  dtype=h5py.vlen_dtype(np.dtype("S1")))
            for k, name in enumerate(["a", "b"]):
                names[k] = np.array([c.encode() for c in name], dtype="S1")
            del g.attrs["MATLAB_fields"]
            g.attrs.create("MATLAB_fields", names.ref, dtype=h5py.ref_dtype)

        def many_by_reference(w):
            fields = ["f%d" % k for k in range(300)]
            g = w.put(w.f, "v", struct1(**{f: num("double", [1, 1], [k]) for k, f in enumerate(fields)}))
            names = w.refs_group().create_dataset(w.ref_name(), shape=(len(fields),),
                                                  dtype=h5py.vlen_dtype(np.dtype("S1")))
            for k, name in enumerate(fields):
                names[k] = np.array([c.encode() for c in name], dtype="S1")
            del g.attrs["MATLAB_fields"]
            g.attrs.create("MATLAB_fields", names.ref, dtype=h5py.ref_dtype)

        def scalar_missing(w):
            g = w.put(w.f, "v", struct1(a=one, b=two))
            layout.fields_attr(g, ["a", "gone", "b"])

        def array_missing(w):
            g = w.put(w.f, "v", {"class": "struct", "dims": [1, 2], "fields": ["a", "b"],
                                 "elems": [[one, two], [two, one]]})
            layout.fields_attr(g, ["gone", "a", "b"])

        def names_of_another_kind(w):  # a reference to a dataset of numbers
            g = w.put(w.f, "v", struct1(a=one))
            numbers = w.refs_group().create_dataset(w.ref_name(), data=np.array([1.0]))
            del g.attrs["MATLAB_fields"]
            g.attrs.create("MATLAB_fields", numbers.ref, dtype=h5py.ref_dtype)

        many = ["f%d" % k for k in range(300)]
        cases = [
            ("names by reference", names_by_reference, struct1(a=one, b=two)),
            ("300 names by reference", many_by_reference,
             {"class": "struct", "dims": [1, 1], "fields": many,
              "elems": [[num("double", [1, 1], [k]) for k in range(300)]]}),
            ("scalar struct, a field without member", scalar_missing,
             {"class": "struct", "dims": [1, 1], "fields": ["a", "gone", "b"], "elems": [[one, empty, two]]}),
            ("struct array, a field without member", array_missing,
             {"class": "struct", "dims": [1, 2], "fields": ["gone", "a", "b"],
              "elems": [[empty, one, two], [empty, two, one]]}),
            ("names a dataset of numbers", names_of_another_kind, None),
        ]
        for k, (case, make, value) in enumerate(cases):
            with self.subTest(case=case):
                path = os.path.join(d, "struct%d.mat" % k)
                w = layout.Writer(path)
                w.variable("ok", num("double", [1, 1], [7]))
                make(w)
                w.close()
                if value is not None:
                    check(self, path, {"ok": num("double", [1, 1], [7]), "v": value})
                else:
                    self.assertEqual(quiet_dump(self, "whole", path).splitlines()[1:],
                                     [FAILED % "v", '{"end": true}'])

    def test_opaque_objects_read_as_in_level5(self):
        """The same MCOS objects in a Level 5 file (opaque elements with their
        metadata) and in a v7.3 file read alike: their class name, their
        shape, no fields."""
        d = harness.tempdir(self)
        objects = {"when": ("datetime", [2, 3]), "words": ("string", [1, 1]),
                   "map": ("containers.Map", [1, 1]), "mine": ("myClass", [3, 1])}

        def el(kind, data):
            return struct.pack("<II", kind, len(data)) + data + bytes(-len(data) % 8)

        def opaque(name, cls, dims):
            meta = [0xDD000000, len(dims)] + dims + [1] * int(np.prod(dims)) + [1]
            inner = (el(6, struct.pack("<II", 13, 0)) + el(5, struct.pack("<2i", len(meta), 1)) +
                     el(1, b"") + el(6, struct.pack("<%dI" % len(meta), *meta)))
            body = (el(6, struct.pack("<II", 17, 0)) + el(1, name.encode()) + el(1, b"MCOS") +
                    el(1, cls.encode()) + el(14, inner))
            return el(14, body)

        five = os.path.join(d, "five.mat")
        with open(five, "wb") as f:
            f.write(b"MATLAB 5.0 MAT-file".ljust(116, b" ") + bytes(8) + b"\x00\x01IM")
            for name, (cls, dims) in objects.items():
                f.write(opaque(name, cls, dims))
        seven = layout.write(os.path.join(d, "seven.mat"),
                             {name: {"class": cls, "opaque": dims} for name, (cls, dims) in objects.items()})
        for mode in ("whole", "info"):
            with self.subTest(mode=mode):
                self.assertEqual(dump(mode, five), dump(mode, seven))
        self.assertEqual(dump("whole", five)[0]["value"],
                         {"class": "datetime", "dims": [2, 3], "fields": [], "elems": []})

    def test_dataspace_forms(self):
        """A dataset's dimensions: a null space (no values) is 0-by-0, a
        scalar 1-by-1, one size N an N-by-1 column, more sizes reversed."""
        d = harness.tempdir(self)
        cases = [  # (name, data as h5py writes it, what is read)
            ("null", h5py.Empty("<f8"), num("double", [0, 0], [])),
            ("scalar", np.float64(4), num("double", [1, 1], [4])),
            ("column", np.array([1.0, 2.0, 3.0]), num("double", [3, 1], [1, 2, 3])),
            ("nd", np.arange(6.0).reshape(2, 1, 3), num("double", [3, 1, 2], [0, 1, 2, 3, 4, 5])),
        ]
        path = os.path.join(d, "spaces.mat")
        w = layout.Writer(path)
        for name, data, _ in cases:
            layout.class_attr(w.f.create_dataset(name, data=data), "double")
        w.close()
        check(self, path, {name: value for name, _, value in cases})

    def test_soft_and_external_links_are_not_followed(self):
        d = harness.tempdir(self)
        other = layout.write(os.path.join(d, "other.mat"), {"x": num("double", [1, 1], [1])})
        path = os.path.join(d, "links.mat")
        w = layout.Writer(path)
        w.variable("a", num("double", [1, 1], [2]))
        w.f["soft"] = h5py.SoftLink("/a")
        w.f["ext"] = h5py.ExternalLink(other, "/x")
        s = w.f.create_group("s")
        layout.class_attr(s, "struct")
        layout.fields_attr(s, ["f"])
        s["f"] = h5py.ExternalLink(other, "/x")
        w.close()
        self.assertEqual(dump("list", path), [{"num": 2, "names": ["a", "s"]}])
        out = quiet_dump(self, "whole", path).splitlines()
        self.assertEqual(out[0], '{"name":"a","value":{"class":"double","dims":[1,1],"re":[2]}}')
        self.assertEqual(out[1:], [FAILED % "s", '{"end": true}'])  # s fails, then the end


@unittest.skipUnless(harness.V73_READS, harness.V73_NO_READS)
@unittest.skipUnless(hdf5storage, "hdf5storage (python3-hdf5storage) is not installed")
class Hdf5storage(unittest.TestCase):
    def test_every_class_it_writes(self):
        d = harness.tempdir(self)
        variables = peers.scipy_vars()
        # not written by hdf5storage: sparse matrices and objects; a char matrix
        # is written as one row. Its empties hold their sizes in HDF5's order
        # (matio and MATLAB: MATLAB's), so only square ones are compared.
        for k in ("sp", "spz", "splg", "spe", "obj", "rows", "ez", "estr", "es"):
            del variables[k]
        variables["sq"] = np.zeros((0, 0), np.int16)
        path = os.path.join(d, "h.mat")
        hdf5storage.savemat(path, variables, format="7.3", oned_as="row", store_python_metadata=False)
        with h5py.File(path, "r") as f:
            self.assertIn("#refs#", f)
        check(self, path, {k: canon(v) for k, v in variables.items()}, sorted(variables))


@unittest.skipUnless(harness.V73_READS, harness.V73_NO_READS)
@unittest.skipUnless(os.path.exists(MATIO_FIXTURE), "matio (libmatio-dev) is not installed")
class Matio(unittest.TestCase):
    def test_every_class_it_writes(self):
        d = harness.tempdir(self)
        path = os.path.join(d, "m.mat")
        rc, out, err = harness.run([MATIO_FIXTURE, path])
        self.assertEqual(rc, 0, err)
        x = [1, 2, 3, 4, 5, 6]
        variables = {
            "d": num("double", [2, 3], x), "dz": num("double", [2, 3], x),
            "nd": num("double", [2, 3, 4], list(range(24))), "sgl": num("single", [1, 2], [1.5, -2]),
            "i8": num("int8", [1, 2], [-128, 127]), "u16": num("uint16", [1, 2], [0, 65535]),
            "i32": num("int32", [1, 2], [-2 ** 31, 2 ** 31 - 1]),
            "i64": num("int64", [1, 2], [-2 ** 63, 2 ** 63 - 1]), "u64": num("uint64", [1, 1], [2 ** 64 - 1]),
            "z": num("double", [1, 2], [1, 3], [2, -4]), "lg": num("logical", [1, 3], [1, 0, 1]),
            "text": text("hello"), "e": num("double", [0, 3], []),
            "c": {"class": "cell", "dims": [1, 2], "cells": [num("double", [1, 1], [1]), text("ab")]},
            "s": struct1(a=num("double", [1, 1], [1]), bb=text("text")),
            "sa": {"class": "struct", "dims": [1, 3], "fields": ["x"],
                   "elems": [[num("double", [1, 1], [i])] for i in (1, 2, 3)]},
            "sp": LAYOUT["sp"],
        }
        with h5py.File(path, "r") as f:
            self.assertEqual(f["dz"].compression, "gzip")
        check(self, path, variables, sorted(variables))


@unittest.skipUnless(harness.V73_READS, harness.V73_NO_READS)
@unittest.skipUnless(h5py, "h5py (python3-h5py) is not installed")
class Hosts(unittest.TestCase):
    """The inspectors print the same for a v7.3 file as for the Level 5 file
    scipy writes with the same variables, in mexrun and in Octave."""

    def test_same_as_level5(self):
        import scipy.io as sio
        d = harness.tempdir(self)
        v5 = {"d": np.array([[1.0, 2, 3], [4, 5, 6]]), "txt": "h\u00e9llo", "lg": np.array([[True, False]]),
              "c": peers.cell((1, 2), [np.array(1.0), "ab"]), "s": {"a": np.array(1.0), "bb": "x"},
              "sa": peers.record((1, 2), x=[np.array(1.0), np.array(2.0)]),
              "z": np.array([[1 + 2j]]), "i16": np.array([[7]], np.int16), "e": np.zeros((0, 3))}
        sio.savemat(os.path.join(d, "a.mat"), v5)
        desc = {k: canon(v) for k, v in v5.items()}
        desc["e"] = {"class": "double", "empty": [0, 3]}
        desc = {k: (v if "empty" in v else dict(v)) for k, v in desc.items()}
        layout.write(os.path.join(d, "b.mat"), desc)
        hosts = [[harness.program("mexrun")]]
        for gateway in ("brindlow", "plendrum"):
            with self.subTest(gateway=gateway):
                rc, five, err = harness.run(hosts[0] + [gateway, "a.mat"], cwd=d)
                self.assertEqual(rc, 0, err)
                rc, seven, err = harness.run(hosts[0] + [gateway, "b.mat"], cwd=d)
                self.assertEqual(rc, 0, err)
                self.assertEqual(seven.replace(b"b.mat", b"a.mat"), five)
                self.assertNotEqual(five.strip(), b"")
                if harness.have_octave():
                    call = "addpath('%s'); %s('b.mat');" % (harness.OCTAVE_MEX, gateway)
                    rc, octave, err = harness.octave(call, cwd=d)
                    self.assertEqual(rc, 0, err)
                    self.assertEqual(octave, harness.octave_text(seven))


if __name__ == "__main__":
    harness.main()
