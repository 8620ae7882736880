"""libmat's reading of a corpus of real MAT files (MATLAB-, Octave- and
scipy-written files from public projects' test data, not kept in the tree)
against the independent readers: scipy for Level 4 and Level 5 files, h5py
(walking MATLAB's v7.3 layout) for v7.3 files. Every variable both readers
read is compared by class, dimensions and values; a variable only one of
them reads is a difference too.

  MATSUITE_MAT_CORPUS=FOLDER mat_read_corpus.py [-v]

Skips when MATSUITE_MAT_CORPUS names no folder. Prints one line per
difference and the totals; fails when a file differs, unless it is listed,
with the reason, in the folder's file KNOWN (lines "relative/path.mat: why").
"""
import math
import os
import sys
import unittest
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mat_read_peers import CLASS, dump, harness  # noqa: E402

try:
    import h5py
except ImportError:  # pragma: no cover
    h5py = None
try:
    import scipy.io as sio
    import scipy.sparse as sps
except ImportError:  # pragma: no cover
    sio = None

CORPUS = os.environ.get("MATSUITE_MAT_CORPUS", "")


def form(path):
    with open(path, "rb") as f:
        head = f.read(128)
    if len(head) == 128 and head[126:128] in (b"IM", b"MI"):
        version = head[124:126]
        return "v7.3" if version in (b"\x00\x02", b"\x02\x00") else "level5"
    return "level4"


def close(a, b):
    if len(a) != len(b):
        return False
    for x, y in zip(a, b):
        if isinstance(x, float) or isinstance(y, float):
            x, y = float(x), float(y)
            if not (x == y or (math.isnan(x) and math.isnan(y))):
                return False
        elif x != y:
            return False
    return True


# ---- what scipy reads, in mat_read_dump's description ----------------------

def from_scipy(v):
    if isinstance(v, sio.matlab.MatlabFunction):
        return {"class": "function_handle"}
    if isinstance(v, sio.matlab.MatlabOpaque):
        return {"class": "opaque"}
    if isinstance(v, sio.matlab.MatlabObject):
        out = from_scipy(np.asarray(v).view(np.ndarray))
        out["class"] = v.classname
        return out
    if sps.issparse(v):
        c = sps.csc_matrix(v)
        c.sort_indices()
        return {"class": "logical" if c.dtype == np.bool_ else "double", "dims": list(c.shape),
                "sparse": True, "jc": c.indptr.tolist(), "ir": c.indices.tolist(),
                "re": c.data.real.astype(float).tolist(),
                **({"im": c.data.imag.tolist()} if np.iscomplexobj(c.data) else {})}
    a = np.asarray(v)
    if a.dtype.byteorder not in ("=", "|"):
        a = a.astype(a.dtype.newbyteorder("="))
    # scipy gives an element of no bytes (MATLAB's []) as a 1-D empty array
    dims = (list(a.shape) if a.ndim >= 2 else [0, 0] if a.size == 0 else [1, a.size] if a.ndim == 1
            else [1, 1])
    while len(dims) > 2 and dims[-1] == 1:
        dims.pop()
    if a.dtype.kind == "U":
        flat = a.flatten(order="F")
        return {"class": "char", "dims": dims, "units": [ord(c) if c else 0 for c in flat]}
    if a.dtype == object:
        return {"class": "cell", "dims": dims, "cells": [from_scipy(x) for x in a.flatten(order="F")]}
    if a.dtype.names is not None:
        return {"class": "struct", "dims": dims, "fields": list(a.dtype.names),
                "elems": [[from_scipy(e[f]) for f in a.dtype.names] for e in a.flatten(order="F")]}
    flat = a.flatten(order="F")
    out = {"class": CLASS.get(a.dtype, str(a.dtype)), "dims": dims}
    if np.iscomplexobj(a):
        out["re"], out["im"] = flat.real.tolist(), flat.imag.tolist()
    else:
        out["re"] = flat.astype(int).tolist() if a.dtype == np.bool_ else flat.tolist()
    return out


def scipy_variables(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        data = sio.loadmat(path, squeeze_me=False, chars_as_strings=False, struct_as_record=True,
                           mat_dtype=True)
    # scipy 1.10 names an opaque variable None (fixed in later versions): not compared
    unnamed = [k for k in data if k is None or k == "None"]
    return ({k: from_scipy(v) for k, v in data.items() if k not in unnamed and not k.startswith("__")},
            bool(unnamed))


# ---- what h5py reads in MATLAB's v7.3 layout -------------------------------

def text_attr(obj, name):
    v = obj.attrs.get(name)
    if v is None:
        return None
    if isinstance(v, bytes):
        return v.split(b"\0")[0].decode()
    if isinstance(v, np.ndarray) and v.dtype.kind == "S":
        return v.item().split(b"\0")[0].decode()
    return str(v)


def from_h5(f, obj):
    cls = text_attr(obj, "MATLAB_class") or ""
    if cls == "canonical empty":  # MATLAB's shared []
        return {"class": "double", "dims": [0, 0], "re": []}
    if isinstance(obj, h5py.Group):
        if "MATLAB_sparse" in obj.attrs:
            rows = int(obj.attrs["MATLAB_sparse"])
            jc = obj["jc"][()].astype(int).tolist()
            out = {"class": cls, "dims": [rows, len(jc) - 1], "sparse": True, "jc": jc,
                   "ir": obj["ir"][()].astype(int).tolist() if "ir" in obj else []}
            data = obj["data"][()] if "data" in obj else np.zeros(0)
            if data.dtype.names:
                out["re"], out["im"] = data["real"].tolist(), data["imag"].tolist()
            else:
                out["re"] = data.astype(float).tolist()
            return out
        if cls == "function_handle" or obj.attrs.get("MATLAB_object_decode") == 1:
            return {"class": "function_handle"}
        fields = obj.attrs.get("MATLAB_fields")
        if fields is None:
            names = list(obj.keys())
        elif isinstance(fields, h5py.Reference):
            names = [b"".join(x).decode() for x in f[fields][()]]
        else:
            names = [b"".join(x).decode() for x in fields]
        members = [obj[n] if n in obj else None for n in names]
        first = next((m for m in members if m is not None), None)
        array = (first is not None and isinstance(first, h5py.Dataset) and first.dtype == h5py.ref_dtype
                 and "MATLAB_class" not in first.attrs)
        out = {"class": cls or "struct", "fields": names}
        if not array:
            out["dims"] = [1, 1]
            out["elems"] = [[from_h5(f, m) if m is not None else {"class": "double", "dims": [0, 0], "re": []}
                             for m in members]]
            return out
        refs = [m[()] if m is not None else None for m in members]
        shape = first.shape
        out["dims"] = list(reversed(shape)) if len(shape) >= 2 else [shape[0], 1]
        count = int(np.prod(shape))
        out["elems"] = [[from_h5(f, f[r.reshape(-1)[i]]) if r is not None else
                         {"class": "double", "dims": [0, 0], "re": []} for r in refs] for i in range(count)]
        return out
    if obj.attrs.get("MATLAB_empty"):
        dims = obj[()].astype(int).reshape(-1).tolist() if obj.shape else [0, 0]
        out = {"class": cls, "dims": dims}
        if cls == "cell":
            out["cells"] = []
        elif cls == "struct":
            fields = obj.attrs.get("MATLAB_fields")
            out.update(fields=[b"".join(x).decode() for x in fields] if fields is not None else [],
                       elems=[])
        elif cls == "char":
            out["units"] = []
        else:
            out["re"] = []
        return out
    if obj.attrs.get("MATLAB_object_decode") == 3:
        return {"class": "opaque", "named": cls}
    shape = obj.shape
    dims = [1, 1] if shape == () else [shape[0], 1] if len(shape) == 1 else list(reversed(shape))
    data = obj[()]
    # HDF5's row-major order of the reversed sizes is MATLAB's column-major order
    flat = np.asarray(data).reshape(-1) if shape else np.asarray([data])
    if obj.dtype == h5py.ref_dtype:
        return {"class": "cell", "dims": dims, "cells": [from_h5(f, f[r]) for r in flat]}
    if cls == "char":
        return {"class": "char", "dims": dims, "units": flat.astype(int).tolist()}
    if cls == "logical":
        return {"class": "logical", "dims": dims, "re": (flat != 0).astype(int).tolist()}
    out = {"class": cls or CLASS.get(np.asarray(flat).dtype, "?"), "dims": dims}
    if flat.dtype.names:
        out["re"], out["im"] = flat["real"].tolist(), flat["imag"].tolist()
    else:
        out["re"] = flat.tolist()
    return out


def h5py_variables(path):
    out = {}
    with h5py.File(path, "r") as f:
        for name in f:
            if name in ("#refs#", "#subsystem#"):
                continue
            try:
                out[name] = from_h5(f, f[name])
            except Exception as e:  # noqa: BLE001  a variable h5py's walk cannot read
                out[name] = {"class": "unreadable", "why": str(e)}
    return out


# ---- the comparison ---------------------------------------------------------

def differences(ours, theirs, where):
    """Lines saying where our value differs from the peer's."""
    tc, oc = theirs.get("class"), ours.get("class")
    if tc in ("opaque", "function_handle", "unreadable"):
        # scipy reads neither (MCOS contents live in the subsystem); h5py's walk
        # gives the class name only: ours must be an object of that class
        want = theirs.get("named") or ("function_handle" if tc == "function_handle" else None)
        if tc == "unreadable" or (want and oc != want):
            return ["%s: class %s, peer %s" % (where, oc, want or tc)]
        return []
    if oc != tc and not (tc == "struct" and oc not in CLASS.values()):
        return ["%s: class %s, peer %s" % (where, oc, tc)]
    if ours.get("dims") != theirs.get("dims"):
        return ["%s: dims %s, peer %s" % (where, ours.get("dims"), theirs.get("dims"))]
    out = []
    for key in ("re", "im", "units", "jc", "ir"):
        if key in theirs and not close(ours.get(key, []), theirs[key]):
            out.append("%s: %s differ" % (where, key))
    if "cells" in theirs:
        for k, (a, b) in enumerate(zip(ours.get("cells", []), theirs["cells"])):
            out += differences(a, b, "%s{%d}" % (where, k + 1))
    if "fields" in theirs:
        if ours.get("fields") != theirs["fields"]:
            return out + ["%s: fields %s, peer %s" % (where, ours.get("fields"), theirs["fields"])]
        for k, (ea, eb) in enumerate(zip(ours.get("elems", []), theirs["elems"])):
            for name, a, b in zip(theirs["fields"], ea, eb):
                out += differences(a, b, "%s(%d).%s" % (where, k + 1, name))
    return out


def compare(path):
    """(variables compared, difference lines) for one file."""
    kind = form(path)
    try:
        theirs, opaque = (h5py_variables(path), False) if kind == "v7.3" else scipy_variables(path)
    except Exception as e:  # noqa: BLE001  the peer cannot read the file: nothing to compare
        print("%s [%s]: the peer cannot read it (%s); we read %s" % (
            path, kind, str(e).splitlines()[0][:80],
            ", ".join("%s%s" % (r["name"], " (failed)" if r.get("failed") else "")
                      for r in dump("whole", path) if "name" in r) or "nothing"))
        return None, []
    records = dump("whole", path)
    ours = {r["name"]: r.get("value", {"class": "failed"}) for r in records if "name" in r}
    lines = []
    for name in sorted(set(ours) | set(theirs)):
        if name not in theirs:
            if not (opaque and ours[name].get("class") not in CLASS.values()):
                lines.append("%s: only we read it" % name)
        elif name not in ours:
            lines.append("%s: we do not list it" % name)
        elif ours[name].get("class") == "failed":
            lines.append("%s: our read fails" % name)
        else:
            lines += differences(ours[name], theirs[name], name)
    return len(theirs), lines


@unittest.skipUnless(CORPUS and os.path.isdir(CORPUS), "MATSUITE_MAT_CORPUS names no folder of MAT files")
@unittest.skipUnless(h5py and sio, "h5py and scipy are needed")
class Corpus(unittest.TestCase):
    def test_corpus_reads_as_the_peers_read_it(self):
        known = {}
        known_file = os.path.join(CORPUS, "KNOWN")
        if os.path.exists(known_file):
            with open(known_file) as f:
                for line in f:
                    if ":" in line:
                        known[line.split(":", 1)[0].strip()] = line.split(":", 1)[1].strip()
        files = sorted(os.path.relpath(os.path.join(d, n), CORPUS) for d, _, names in os.walk(CORPUS)
                       for n in names if n.lower().endswith(".mat"))
        totals = {"files": 0, "files the peer cannot read": 0, "variables": 0, "differing files": 0}
        unexplained = []
        for rel in files:
            count, lines = compare(os.path.join(CORPUS, rel))
            totals["files"] += 1
            if count is None:
                totals["files the peer cannot read"] += 1
                continue
            totals["variables"] += count
            if lines:
                totals["differing files"] += 1
                for line in lines:
                    print("%s [%s]: %s%s" % (rel, form(os.path.join(CORPUS, rel)), line,
                                             " (known: %s)" % known[rel] if rel in known else ""))
                if rel not in known:
                    unexplained.append(rel)
        print("totals: %s" % ", ".join("%s %d" % kv for kv in totals.items()))
        self.assertEqual(unexplained, [])


if __name__ == "__main__":
    harness.main()
