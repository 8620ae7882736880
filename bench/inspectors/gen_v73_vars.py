"""Writes a v7.3 file of N scalar double variables with h5py in MATLAB's
layout (a 512-byte user block holding the MAT header, MATLAB_class on each
dataset, the root group's links in name order):

  gen_v73_vars.py OUT.mat N
"""
import sys

import h5py
import numpy as np

HEADER = b"MATLAB 7.3 MAT-file, Platform: GLNXA64, Created on: Mon Jan  1 00:00:00 2024 HDF5 schema 1.00 ."


def main():
    path, count = sys.argv[1], int(sys.argv[2])
    tid = h5py.h5t.C_S1.copy()
    tid.set_size(7)
    scalar = h5py.h5s.create(h5py.h5s.SCALAR)
    value = np.array(b"double", dtype="S7")
    with h5py.File(path, "w", userblock_size=512, libver="earliest") as f:
        for i in range(count):
            ds = f.create_dataset("v%07d" % i, data=np.array([[float(i)]]))
            attr = h5py.h5a.create(ds.id, b"MATLAB_class", tid, scalar)
            attr.write(value, mtype=tid)
    with open(path, "r+b") as f:
        f.write(HEADER.ljust(116, b" ") + b"\0" * 8 + b"\x00\x02IM")


if __name__ == "__main__":
    main()
