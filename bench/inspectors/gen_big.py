"""gen_big.py OUT_V6 OUT_V7 [OUT_V4]: the inspectors' benchmark files.

About 500 MB of data in 20 variables, among them a 1x200000 struct of 5
scalar fields, written by scipy.io.savemat once uncompressed and once
compressed; and, given a third name, the 15 variables Level 4 can hold
(2-D numeric, text, sparse: no struct, cell, N-d array or int64) as a Level 4
file. The data is seeded and only partly random, so the compressed
file is of a realistic size rather than all noise or all zeros.
"""
import sys

import numpy as np
import scipy.io as sio
import scipy.sparse as sps


def variables():
    rng = np.random.default_rng(5)
    v = {}
    # the big numeric arrays: smooth signals plus a little noise, quantised
    t = np.linspace(0, 400 * np.pi, 5000 * 5000)
    v["signal"] = np.round(np.sin(t) * 1000 + rng.normal(0, 3, t.size)).reshape(5000, 5000) / 8   # 200 MB
    del t
    v["image"] = rng.integers(0, 16, (4000, 4000)).astype(np.float32)                            # 64 MB
    v["counts"] = (np.arange(10000 * 5000) % 977).astype(np.int16).reshape(10000, 5000)           # 100 MB
    v["raw"] = rng.integers(0, 4, 50_000_000, dtype=np.uint8)                                    # 50 MB
    n = 200_000
    rec = np.empty((1, n), dtype=[(k, object) for k in ("id", "x", "y", "z", "flag")])
    ids = np.arange(n, dtype=np.float64)
    xs, ys, zs = rng.integers(0, 100, (3, n)).astype(np.float64)
    for i in range(n):
        rec[0, i] = (ids[i], xs[i], ys[i], zs[i], float(i % 2))
    v["records"] = rec                                                                          # ~64 MB
    v["cube"] = rng.integers(0, 255, (100, 100, 200)).astype(np.uint8)
    v["cplx"] = (rng.integers(0, 9, 100000) + 1j * rng.integers(0, 9, 100000))
    v["mask"] = rng.random((1000, 1000)) > 0.5
    v["label"] = "benchmark file for the MAT inspectors"
    v["lines"] = np.array(["alpha", "bravo", "delta"])
    v["cells"] = np.array([[np.arange(10.0), "text", np.eye(3)]], dtype=object)
    v["params"] = {"rate": 48000.0, "gain": np.array([0.5, 0.25]), "name": "run-7"}
    v["sparse"] = sps.random(20000, 20000, density=0.001, random_state=3, format="csc")
    v["ints"] = np.arange(1_000_000, dtype=np.int32)
    v["big64"] = np.arange(500_000, dtype=np.int64) * 3
    v["u16"] = (np.arange(2_000_000) % 65536).astype(np.uint16)
    v["scalar"] = np.array(3.5)
    v["empty"] = np.zeros((0, 0))
    v["col"] = np.linspace(0, 1, 100_000).reshape(-1, 1)
    v["tail"] = np.ones((100, 100))
    assert len(v) == 20
    return v


LEVEL4 = ["signal", "image", "counts", "raw", "cplx", "mask", "label", "lines", "sparse", "ints",
          "u16", "scalar", "empty", "col", "tail"]


def main():
    out6, out7 = sys.argv[1:3]
    v = variables()
    sio.savemat(out6, v, do_compression=False)
    sio.savemat(out7, v, do_compression=True)
    if len(sys.argv) > 3:
        sio.savemat(sys.argv[3], {k: v[k] for k in LEVEL4}, format="4", oned_as="row")


if __name__ == "__main__":
    main()
