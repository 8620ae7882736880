"""The peers writing the same v7.3 struct array as bench_v73_struct: a 1-by-N
struct of four double scalars and a 4-element int16 column per element.

    v73_peers.py h5py N FILE          h5py writing MATLAB's layout directly
    v73_peers.py hdf5storage N FILE   hdf5storage.savemat

Prints microseconds per element (file creation to close; building the data
is not counted)."""
import sys
import time
import warnings

import numpy as np

NAMES = ("startv", "frameLen", "type", "data", "endv")


def values(i):
    return (2863311530.0, 24.0, 3.0, (np.arange(4) + i).astype(np.int16), float(i))


def by_h5py(n, path):
    import h5py
    t0 = time.perf_counter()
    with h5py.File(path, "w", userblock_size=512) as f:
        refs = f.create_group("#refs#")
        g = f.create_group("framedata")
        g.attrs["MATLAB_class"] = np.bytes_("struct")
        vl = h5py.vlen_dtype(np.dtype("S1"))
        fields = np.empty(len(NAMES), dtype=vl)
        for k, name in enumerate(NAMES):
            fields[k] = np.array([c.encode() for c in name], dtype="S1")
        g.attrs["MATLAB_fields"] = fields
        cols = [np.empty((n, 1), dtype=h5py.ref_dtype) for _ in NAMES]
        count = 0
        for i in range(n):
            for k, v in enumerate(values(i)):
                d = refs.create_dataset("r%d" % count, data=np.reshape(v, (-1, 1)).T)
                count += 1
                d.attrs["MATLAB_class"] = np.bytes_("int16" if k == 3 else "double")
                cols[k][i, 0] = d.ref
        for k, name in enumerate(NAMES):
            g.create_dataset(name, data=cols[k])
    t1 = time.perf_counter()
    with open(path, "r+b") as f:
        head = b"MATLAB 7.3 MAT-file, written by the h5py benchmark".ljust(116) + b" " * 8
        f.write(head + b"\x00\x02IM")
    return t1 - t0


def by_hdf5storage(n, path):
    import hdf5storage
    dt = [(name, object) for name in NAMES]
    s = np.empty((1, n), dtype=dt)
    for i in range(n):
        for name, v in zip(NAMES, values(i)):
            s[0, i][name] = np.array([[v]]) if name != "data" else v.reshape(-1, 1)
    warnings.simplefilter("ignore")
    t0 = time.perf_counter()
    hdf5storage.savemat(path, {"framedata": s}, format="7.3", oned_as="column",
                        store_python_metadata=False, matlab_compatible=True)
    return time.perf_counter() - t0


def main():
    how, n, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    t = {"h5py": by_h5py, "hdf5storage": by_hdf5storage}[how](n, path)
    print("%s N=%d total %.3f s, %.2f us/element" % (how, n, t, t / n * 1e6))


if __name__ == "__main__":
    main()
