#!/usr/bin/env python3
"""Checks a converter's MAT file against the records of its frame data file.

    check_frames_mat.py MAT EXPECTED [--data IN]

EXPECTED is what gen_frames.py --expect wrote (.json or .npz); it names the
data file, which --data replaces. The MAT file, loaded with scipy.io.loadmat,
must hold one variable, framedata: a count-by-1 struct array with the fields
startv, frameLen, type, data and endv, in this order, one element per
expected record in file order. startv, frameLen, type and endv are 1-by-1
doubles (endv NaN for a record that runs past the end of the file); data is
an N-by-1 column of the type's class (single, double, int16, int32, uint8 for
other codes) holding the payload's whole elements, byte for byte.

Prints one line, OK or FAIL with what differs (the first few differences),
and exits 0 on a match, 1 on a difference, 2 when a file cannot be read.
"""
import argparse
import json
import mmap
import sys

import numpy as np
import scipy.io

NAMES = ("startv", "frameLen", "type", "data", "endv")
CLASSES = {1: "<f4", 2: "<f8", 3: "<i2", 4: "<i4"}


def load_expect(path):
    """(data file, [(offset, frameLen, type, endv or None)])"""
    if path.endswith(".npz"):
        z = np.load(path)
        records = [(int(o), int(n), int(t), None if np.isnan(e) else int(e))
                   for o, n, t, e in zip(z["offset"], z["frameLen"], z["type"], z["endv"])]
        return str(z["data_file"]), records
    with open(path) as f:
        j = json.load(f)
    return j["data_file"], [tuple(r) for r in j["records"]]


def differences(fd, records, raw):
    """The differences between framedata and the records, as texts."""
    if fd.dtype.names != NAMES:
        yield "fields %s, expected %s" % (fd.dtype.names, NAMES)
        return
    if fd.shape != (len(records), 1):
        yield "shape %s, expected (%d, 1)" % (fd.shape, len(records))
        return
    for k, (offset, frame_len, type_code, endv) in enumerate(records):
        element = fd[k, 0]
        wants = (("startv", float(0xAAAAAAAA)), ("frameLen", float(frame_len)),
                 ("type", float(type_code)), ("endv", np.nan if endv is None else float(endv)))
        for name, want in wants:
            v = element[name]
            if not (isinstance(v, np.ndarray) and v.dtype == np.float64 and v.shape == (1, 1)):
                yield "record %d: %s is no 1-by-1 double" % (k, name)
            elif not (v[0, 0] == want or (np.isnan(want) and np.isnan(v[0, 0]))):
                yield "record %d: %s is %r, expected %r" % (k, name, v[0, 0], want)
        dtype = np.dtype(CLASSES.get(type_code, "u1"))
        present = min(frame_len - 16, len(raw) - offset - 12)
        n = max(present, 0) // dtype.itemsize
        data = element["data"]
        if not (isinstance(data, np.ndarray) and data.dtype == dtype and data.shape == (n, 1)):
            yield "record %d: data is %s %s, expected %s (%d, 1)" % (
                k, getattr(data, "dtype", type(data)), getattr(data, "shape", ""), dtype, n)
        elif data.tobytes() != raw[offset + 12:offset + 12 + n * dtype.itemsize]:
            yield "record %d (offset %d): payload bytes differ" % (k, offset)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("mat")
    ap.add_argument("expected")
    ap.add_argument("--data", help="the frame data file (default: the one EXPECTED names)")
    a = ap.parse_args()
    try:
        data_file, records = load_expect(a.expected)
        m = scipy.io.loadmat(a.mat, struct_as_record=True, squeeze_me=False)
        with open(a.data or data_file, "rb") as f:
            raw = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) if f.seek(0, 2) else b""
    except Exception as e:  # noqa: BLE001 - any failure to read is the verdict
        print("FAIL %s: cannot be read: %s" % (a.mat, e))
        return 2
    names = sorted(k for k in m if not k.startswith("__"))
    if names != ["framedata"]:
        print("FAIL %s: variables %s, expected framedata only" % (a.mat, names))
        return 1
    found = []
    for problem in differences(m["framedata"], records, raw):
        found.append(problem)
        if len(found) == 5:
            break
    if found:
        print("FAIL %s: %s" % (a.mat, "; ".join(found)))
        return 1
    cut = sum(1 for r in records if r[3] is None)
    print("OK %s: %d records (%d cut short by the end of the file)" % (a.mat, len(records), cut))
    return 0


if __name__ == "__main__":
    sys.exit(main())
