"""libmat's Level 4 reading on files written by independent writers: scipy
(savemat format='4'), GNU Octave (save -v4) and matio (mat4_matio_writer, a
small program against libmatio writing MAT_FT_MAT4), each also in big-endian
byte order, made here by swapping every matrix by hand.

Level 4 stores only double matrices (the type code's precision digit is a
storage type), text and sparse matrices: what MATLAB and Octave load is class
double (char for text, sparse double for sparse) whatever the storage, and so
is what our reader returns. mat_read_dump's output is compared with a
description built here from the values given to the writers.
"""
import os
import sys
import unittest

import numpy as np
import scipy.io as sio
import scipy.sparse as sps

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mat_read_peers import canon, dump, harness, nan_safe  # noqa: E402
from mat4 import v4_to_big_endian  # noqa: E402  (tests/lib, on the path through harness)

MATIO_WRITER = os.path.join(os.path.dirname(harness.BIN), "tests", "mat4_matio_writer")
def as_loaded(v):
    """What MATLAB loads from a Level 4 file for a value given to a writer."""
    if isinstance(v, str) or (isinstance(v, np.ndarray) and v.dtype.kind == "U"):
        return v
    if sps.issparse(v):
        return sps.csc_matrix(v, dtype=np.complex128 if np.iscomplexobj(v.data) else np.float64)
    a = np.asarray(v)
    return a.astype(np.complex128 if np.iscomplexobj(a) else np.float64)


# Variables in the order they are saved, as scipy holds them (column vectors
# are 2-D: Level 4 has no other shapes).
SCIPY = {
    "d": np.array([[1.0, 2, 3], [4, 5, 6.5]]),
    "special": np.array([[0.5, -1e300, np.nan, np.inf, -0.0]]),
    "sgl": np.array([[1.5, -2]], np.float32),
    "i32": np.array([[-2 ** 31], [2 ** 31 - 1]], np.int32),
    "i16": np.array([[-32768, 5]], np.int16),
    "u16": np.array([[65535]], np.uint16),
    "u8": np.array([[0, 7, 255]], np.uint8),
    "i8": np.array([[-128, 127]], np.int8),
    "lg": np.array([[True, False]]),
    "z": np.array([[1 + 2j, 3 - 4j]]),
    "zs": np.array([[1 - 1j]], np.complex64),
    "text": "hello",
    "rows": np.array(["abc", "def"]),
    "e": np.zeros((0, 0)),
    "ez": np.zeros((0, 3)),
    "col": np.array([[1.0], [2], [3]]),
    "sp": sps.csc_matrix(np.array([[0, 1.5], [2, 0], [0, 3]])),
    "spz": sps.csc_matrix(np.array([[1j, 0], [0, 2]])),
    "spe": sps.csc_matrix((3, 4)),
    "v" * 63: np.array([[7.0]]),
}

# name, Octave expression, the value as numpy holds it
OCTAVE = [
    ("d", "[1 2 3; 4 5 6.5]", np.array([[1.0, 2, 3], [4, 5, 6.5]])),
    ("special", "[0.5 -1e300 NaN Inf]", np.array([[0.5, -1e300, np.nan, np.inf]])),
    ("sgl", "single([1.5 -2])", np.array([[1.5, -2]])),
    ("z", "[1+2i, 3-4i]", np.array([[1 + 2j, 3 - 4j]])),
    ("text", "'hello'", "hello"),
    ("rows", "['abc'; 'def']", np.array(["abc", "def"])),
    ("e", "[]", np.zeros((0, 0))),
    ("sp", "sparse([1 0; 0 2; 3 0])", sps.csc_matrix(np.array([[1.0, 0], [0, 2], [3, 0]]))),
    ("spz", "sparse([1i 0; 0 2])", sps.csc_matrix(np.array([[1j, 0], [0, 2]]))),
    ("spe", "sparse(2, 5)", sps.csc_matrix((2, 5))),
]

# what mat4_matio_writer writes
MATIO = {
    "d": np.array([[1.0, 2], [3, 4.5]]),
    "sgl": np.array([[1, 2, 3]], np.float32),
    "i32": np.array([[1], [-2]], np.int32),
    "i16": np.array([[-5, 6]], np.int16),
    "u16": np.array([[7, 65535]], np.uint16),
    "u8": np.array([[1, 2, 255]], np.uint8),
    "text": "hello",
    "z": np.array([[1 + 2j, 3 - 4j]]),
    "sp": sps.csc_matrix(np.array([[1.0, 0], [0, 2], [3, 0]])),
}


class Level4Fixtures(unittest.TestCase):
    def check_file(self, path, variables):
        names = list(variables)
        self.assertEqual(dump("list", path), [{"num": len(names), "names": names}])
        whole = dump("whole", path)
        self.assertEqual(whole[-1], {"end": True})
        self.assertEqual([w["name"] for w in whole[:-1]], names)
        for w, (name, v) in zip(whole, variables.items()):
            with self.subTest(variable=name):
                self.assertEqual(nan_safe(w["value"]), nan_safe(canon(as_loaded(v))))
        info = dump("info", path)
        self.assertEqual(info[-1], {"end": True})
        for i, (name, v) in zip(info, variables.items()):
            with self.subTest(header=name):
                exp = canon(as_loaded(v))
                self.assertEqual((i["name"], i["value"]["class"], i["value"]["dims"]),
                                 (name, exp["class"], exp["dims"]))
                self.assertFalse(i["has_data"])
                self.assertEqual(i["value"]["sparse"], bool(exp.get("sparse")))

    def check_both_orders(self, path, variables):
        """The file as written (little-endian), then swapped to big-endian."""
        with self.subTest(order="little"):
            self.check_file(path, variables)
        be = path + ".be"
        with open(path, "rb") as f, open(be, "wb") as g:
            g.write(v4_to_big_endian(f.read()))
        with self.subTest(order="big"):
            self.check_file(be, variables)
        # scipy reads the swapped file as the same data, so the swap is faithful
        ours, theirs = sio.loadmat(path), sio.loadmat(be)
        for k in variables:
            a, b = theirs[k], ours[k]
            if sps.issparse(a):
                a, b = a.toarray(), b.toarray()
            np.testing.assert_array_equal(a, b)

    def test_scipy(self):
        d = harness.tempdir(self)
        path = os.path.join(d, "scipy4.mat")
        sio.savemat(path, SCIPY, format="4")
        self.check_both_orders(path, SCIPY)

    @unittest.skipUnless(harness.OCTAVE_CLI, "Octave is not installed")
    def test_octave(self):
        d = harness.tempdir(self)
        script = "".join("%s = %s;\n" % (n, e) for n, e, _ in OCTAVE)
        script += "save -v4 o4.mat %s\n" % " ".join(n for n, _, _ in OCTAVE)
        with open(os.path.join(d, "make.m"), "w", encoding="utf-8") as f:
            f.write(script)
        rc, out, err = harness.octave("make", cwd=d)
        self.assertEqual(rc, 0, err)
        self.check_both_orders(os.path.join(d, "o4.mat"), {n: v for n, _, v in OCTAVE})

    @unittest.skipUnless(os.path.exists(MATIO_WRITER), "mat4_matio_writer is not built (no libmatio)")
    def test_matio(self):
        d = harness.tempdir(self)
        path = os.path.join(d, "matio4.mat")
        rc, out, err = harness.run([MATIO_WRITER, path])
        self.assertEqual(rc, 0, err)
        self.check_both_orders(path, MATIO)


if __name__ == "__main__":
    harness.main()
