"""MATLAB's v7.3 layout written by hand with h5py, for the reader's tests and
the fuzz seeds: a 512-byte user block with the MAT header (version 0x0200),
MATLAB_class on every variable, dimensions reversed, complex as the compound
{real, imag}, char as uint16, cells and struct arrays as object references
into #refs#.

Values are given in the description form of mat_read_peers.canon's output
("class", "dims", "re"/"im"/"units", "cells", "fields"/"elems", "sparse")
plus a few forms of this file's own: {"class": "function_handle"},
{"class": NAME, "opaque": [dims]} (an MCOS object) and {"empty": dims}.
"""
import numpy as np
import h5py

HEADER_TEXT = b"MATLAB 7.3 MAT-file, Platform: GLNXA64, Created on: Mon Jan  1 00:00:00 2024 HDF5 schema 1.00 ."

NUMPY = {"double": "<f8", "single": "<f4", "int8": "i1", "uint8": "u1", "int16": "<i2",
         "uint16": "<u2", "int32": "<i4", "uint32": "<u4", "int64": "<i8", "uint64": "<u8",
         "logical": "u1"}


def user_block():
    head = HEADER_TEXT.ljust(116, b" ") + bytes(8) + b"\x00\x02IM"
    return head.ljust(512, b"\x00")


def class_attr(obj, name, padded=False):
    """MATLAB_class as MATLAB and matio write it (a fixed string ending in a
    zero) or, padded, as h5py's fixed strings are (zero padded)."""
    raw = name.encode()
    if padded:
        tid = h5py.h5t.C_S1.copy()
        tid.set_size(len(raw) + 3)
        tid.set_strpad(h5py.h5t.STR_NULLPAD)
        data = np.array(raw, dtype="S%d" % (len(raw) + 3))
    else:
        tid = h5py.h5t.C_S1.copy()
        tid.set_size(len(raw) + 1)
        tid.set_strpad(h5py.h5t.STR_NULLTERM)
        data = np.array(raw, dtype="S%d" % (len(raw) + 1))
    space = h5py.h5s.create(h5py.h5s.SCALAR)
    if "MATLAB_class" in obj.attrs:
        del obj.attrs["MATLAB_class"]
    attr = h5py.h5a.create(obj.id, b"MATLAB_class", tid, space)
    attr.write(data, mtype=tid)


def fields_attr(group, names):
    dt = h5py.vlen_dtype(np.dtype("S1"))
    fs = np.empty((len(names),), dtype=dt)
    for i, n in enumerate(names):
        fs[i] = np.array([c.encode() for c in n], dtype="S1")
    group.attrs.create("MATLAB_fields", fs, dtype=dt)


def hdf5_array(values, dims, dtype):
    """Column-major values of MATLAB dims as the array HDF5 stores (reversed)."""
    a = np.array(values, dtype=dtype).reshape(list(reversed(dims)) if dims else [1])
    return a


class Writer:
    def __init__(self, path, track_order=True, padded=False, chunk_gzip=False, libver="earliest"):
        """libver "latest": version 2 object headers (MATLAB's files have version 1)."""
        self.path = path
        self.f = h5py.File(path, "w", userblock_size=512, track_order=track_order, libver=libver)
        self.padded = padded
        self.chunk = chunk_gzip
        self.refs = None
        self.nref = 0

    def refs_group(self):
        if self.refs is None:
            self.refs = self.f.create_group("#refs#")
        return self.refs

    def ref_name(self):
        self.nref += 1
        n, s = self.nref, ""
        while n:
            n, r = divmod(n - 1, 26)
            s = chr(97 + r) + s
        return s

    def dataset(self, parent, name, data, **kw):
        if self.chunk and data.size > 1 and data.dtype.kind != "O":
            kw.setdefault("chunks", True)
            kw.setdefault("compression", "gzip")
        return parent.create_dataset(name, data=data, **kw)

    def put(self, parent, name, v):
        """Writes v as parent/name; returns the object."""
        cls = v.get("class")
        if "empty" in v:
            ds = parent.create_dataset(name, data=np.array(v["empty"], dtype="<u8"))
            class_attr(ds, cls, self.padded)
            ds.attrs.create("MATLAB_empty", 1, dtype="u1")
            if cls == "char":
                ds.attrs.create("MATLAB_int_decode", 2, dtype="<i4")
            if "fields" in v:
                fields_attr(ds, v["fields"])
            return ds
        if cls == "function_handle":
            g = parent.create_group(name)
            class_attr(g, cls, self.padded)
            g.attrs.create("MATLAB_object_decode", 1, dtype="<i4")
            ws = g.create_dataset("function_handle", data=hdf5_array([104, 105], [1, 2], "<u2"))
            class_attr(ws, "char", self.padded)
            fields_attr(g, ["function_handle"])
            return g
        if "opaque" in v:
            d = v["opaque"]
            meta = [0xDD000000, len(d)] + list(d) + [1] * int(np.prod(d)) + [1]
            ds = parent.create_dataset(name, data=hdf5_array(meta, [len(meta), 1], "<u4"))
            class_attr(ds, cls, self.padded)
            ds.attrs.create("MATLAB_object_decode", 3, dtype="<i4")
            return ds
        if v.get("sparse"):
            g = parent.create_group(name)
            class_attr(g, cls, self.padded)
            g.attrs.create("MATLAB_sparse", v["dims"][0], dtype="<u8")
            g.create_dataset("jc", data=np.array(v["jc"], dtype="<u8"))
            if v["ir"]:
                g.create_dataset("ir", data=np.array(v["ir"], dtype="<u8"))
                if "im" in v:
                    ct = np.dtype([("real", "<f8"), ("imag", "<f8")])
                    data = np.zeros(len(v["re"]), ct)
                    data["real"], data["imag"] = v["re"], v["im"]
                else:
                    data = np.array(v["re"], dtype="u1" if cls == "logical" else "<f8")
                g.create_dataset("data", data=data)
            return g
        if cls == "cell":
            refs = [self.put(self.refs_group(), self.ref_name(), c).ref for c in v["cells"]]
            ds = parent.create_dataset(name, data=hdf5_array(refs, v["dims"], h5py.ref_dtype))
            class_attr(ds, "cell", self.padded)
            return ds
        if cls == "struct" or "fields" in v:
            g = parent.create_group(name)
            class_attr(g, cls, self.padded)
            if cls != "struct":
                g.attrs.create("MATLAB_object_decode", 2, dtype="<i4")
            fields_attr(g, v["fields"])
            if v["dims"] == [1, 1]:
                for f, x in zip(v["fields"], v["elems"][0]):
                    self.put(g, f, x)
            else:
                for k, f in enumerate(v["fields"]):
                    refs = [self.put(self.refs_group(), self.ref_name(), e[k]).ref for e in v["elems"]]
                    g.create_dataset(f, data=hdf5_array(refs, v["dims"], h5py.ref_dtype))
            return g
        if cls == "char":
            ds = self.dataset(parent, name, hdf5_array(v["units"], v["dims"], "<u2"))
            class_attr(ds, "char", self.padded)
            ds.attrs.create("MATLAB_int_decode", 2, dtype="<i4")
            return ds
        dt = NUMPY[cls]
        if "im" in v:
            ct = np.dtype([("real", dt), ("imag", dt)])
            data = np.zeros(len(v["re"]), ct)
            data["real"], data["imag"] = v["re"], v["im"]
            data = data.reshape(list(reversed(v["dims"])))
        else:
            data = hdf5_array(v["re"], v["dims"], dt)
        ds = self.dataset(parent, name, data)
        class_attr(ds, cls, self.padded)
        if cls == "logical":
            ds.attrs.create("MATLAB_int_decode", 1, dtype="<i4")
        return ds

    def variable(self, name, v, global_=False):
        obj = self.put(self.f, name, v)
        if global_:
            obj.attrs.create("MATLAB_global", 1, dtype="u1")
        return obj

    def close(self):
        self.f.close()
        with open(self.path, "r+b") as fh:
            fh.write(user_block())


def write(path, variables, **kw):
    """Writes {name: description} in order; returns the path."""
    w = Writer(path, **kw)
    for name, v in variables.items():
        w.variable(name, v)
    w.close()
    return path
