"""Writes the v7.3 benchmark file with h5py in MATLAB's layout (the form MATLAB
itself writes; matio and hdf5storage take many minutes at this size):

  gen_v73.py OUT.mat [--elements 200000] [--struct-only]

Variables, in order of creation (tracked, as MATLAB's files do): a 1-by-N
struct array `recs` (fields id: double scalar, tag: 1x8 char, each element a
dataset in #refs#, the fields datasets of references), large numeric
matrices (`big` 4500x4500 double, `mid` 3500x3500 double, `counts` 5000x5000
int16, `img` 2000x2000 single, chunked and gzip-compressed), a complex
matrix, a cell of 1000 small vectors, a char row and a logical mask. Seeded,
so the file is the same on every run.
"""
import argparse

import h5py
import numpy as np

HEADER = b"MATLAB 7.3 MAT-file, Platform: GLNXA64, Created on: Mon Jan  1 00:00:00 2024 HDF5 schema 1.00 ."


def cls(obj, name):
    tid = h5py.h5t.C_S1.copy()
    tid.set_size(len(name) + 1)
    attr = h5py.h5a.create(obj.id, b"MATLAB_class", tid, h5py.h5s.create(h5py.h5s.SCALAR))
    attr.write(np.array(name.encode(), dtype="S%d" % (len(name) + 1)), mtype=tid)


def numeric(parent, name, a, matlab_class, **kw):
    ds = parent.create_dataset(name, data=a.T, **kw)  # HDF5 holds the dimensions reversed
    cls(ds, matlab_class)
    return ds


def char(parent, name, text):
    ds = parent.create_dataset(name, data=np.frombuffer(text.encode("utf-16-le"), "<u2").reshape(-1, 1))
    cls(ds, "char")
    ds.attrs.create("MATLAB_int_decode", 2, dtype="<i4")
    return ds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--elements", type=int, default=200000)
    ap.add_argument("--struct-only", action="store_true", help="the struct array alone (matio's file)")
    args = ap.parse_args()
    rng = np.random.default_rng(7)
    f = h5py.File(args.out, "w", userblock_size=512, track_order=True, libver="earliest")
    refs = f.create_group("#refs#", track_order=False)
    counter = [0]

    def ref_name():
        counter[0] += 1
        return "r%x" % counter[0]

    n = args.elements
    recs = f.create_group("recs")
    cls(recs, "struct")
    dt = h5py.vlen_dtype(np.dtype("S1"))
    fields = np.empty((2,), dtype=dt)
    fields[0] = np.array([b"i", b"d"], dtype="S1")
    fields[1] = np.array([b"t", b"a", b"g"], dtype="S1")
    recs.attrs.create("MATLAB_fields", fields, dtype=dt)
    ids = np.empty((n, 1), dtype=h5py.ref_dtype)
    tags = np.empty((n, 1), dtype=h5py.ref_dtype)
    for i in range(n):
        ids[i, 0] = numeric(refs, ref_name(), np.array([[float(i)]]), "double").ref
        tags[i, 0] = char(refs, ref_name(), "tag%05d" % (i % 100000)).ref
    recs.create_dataset("id", data=ids)
    recs.create_dataset("tag", data=tags)
    if args.struct_only:
        f.close()
        write_header(args.out)
        return

    numeric(f, "big", rng.standard_normal((4500, 4500)), "double")
    numeric(f, "mid", rng.standard_normal((3500, 3500)), "double")
    numeric(f, "counts", rng.integers(-1000, 1000, (5000, 5000), dtype=np.int16), "int16")
    img = (rng.random((2000, 2000), dtype=np.float32) * 16).round()
    numeric(f, "img", img, "single", chunks=(250, 250), compression="gzip")
    z = (rng.standard_normal((500, 500)) + 1j * rng.standard_normal((500, 500))).T
    zd = np.zeros(z.shape, np.dtype([("real", "<f8"), ("imag", "<f8")]))
    zd["real"], zd["imag"] = z.real, z.imag
    ds = f.create_dataset("z", data=zd)
    cls(ds, "double")
    cells = np.empty((1000, 1), dtype=h5py.ref_dtype)
    for i in range(1000):
        cells[i, 0] = numeric(refs, ref_name(), rng.standard_normal((1, 10)), "double").ref
    ds = f.create_dataset("c", data=cells)
    cls(ds, "cell")
    char(f, "note", "v7.3 benchmark file")
    mask = f.create_dataset("mask", data=(rng.random((1, 100000)) < 0.5).astype(np.uint8).T)
    cls(mask, "logical")
    mask.attrs.create("MATLAB_int_decode", 1, dtype="<i4")
    f.close()
    write_header(args.out)


def write_header(path):
    with open(path, "r+b") as fh:
        fh.write((HEADER.ljust(116, b" ") + bytes(8) + b"\x00\x02IM").ljust(512, b"\x00"))


if __name__ == "__main__":
    main()
