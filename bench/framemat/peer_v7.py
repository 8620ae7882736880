"""The compressed-MAT peers of bench/framemat/run_wz.sh, on the struct that
framemat wrote (uncompressed) to MAT:

  peer_v7.py scipy MAT OUT     loads MAT, times scipy.io.savemat(OUT, ...,
                               do_compression=True); prints the seconds
  peer_v7.py same A B          exit 0 when framedata in A and B holds the same
                               values (classes, shapes, data), 1 otherwise
"""
import sys
import time

import numpy as np
import scipy.io


def load(path):
    return scipy.io.loadmat(path, squeeze_me=False, mat_dtype=False)["framedata"]


def same(a, b):
    if a.shape != b.shape or a.dtype.names != b.dtype.names:
        return False
    for name in a.dtype.names:
        for x, y in zip(a[name].flat, b[name].flat):
            if x.dtype != y.dtype or x.shape != y.shape or not np.array_equal(x, y, equal_nan=True):
                return False
    return True


def main(argv):
    if len(argv) == 4 and argv[1] == "scipy":
        fd = load(argv[2])
        t = time.monotonic()
        scipy.io.savemat(argv[3], {"framedata": fd}, format="5", do_compression=True,
                         oned_as="column")
        print("%.3f" % (time.monotonic() - t))
        return 0
    if len(argv) == 4 and argv[1] == "same":
        return 0 if same(load(argv[2]), load(argv[3])) else 1
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
