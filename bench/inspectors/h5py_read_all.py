"""The h5py peer of a whole read: every variable of a v7.3 file read with its
data, every reference followed (cells, struct array fields), each object's
MATLAB_class looked at as a MATLAB-aware reader must.

  h5py_read_all.py FILE
"""
import sys

import h5py


def read(f, obj):
    cls = obj.attrs.get("MATLAB_class")
    if isinstance(obj, h5py.Group):
        if "MATLAB_sparse" in obj.attrs:
            return {k: obj[k][()] for k in obj}
        out = {}
        for k in obj:
            member = obj[k]
            if isinstance(member, h5py.Dataset) and member.dtype == h5py.ref_dtype and \
                    "MATLAB_class" not in member.attrs:
                out[k] = [read(f, f[r]) for r in member[()].flat]
            else:
                out[k] = read(f, member)
        return out
    data = obj[()]
    if cls == b"cell":
        return [read(f, f[r]) for r in data.flat]
    return data


def main():
    with h5py.File(sys.argv[1], "r") as f:
        n = 0
        for name in f:
            if name not in ("#refs#", "#subsystem#"):
                read(f, f[name])
                n += 1
        print(n, "variables")


if __name__ == "__main__":
    main()
