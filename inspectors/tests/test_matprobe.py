"""matprobe fed its standard input: the whole dialogue on files written by scipy
and Octave, the extension rules, the name length limit, and the failures."""
import os
import shutil
import sys
import tempfile
import unittest

import numpy as np
import scipy.io

try:
    import hdf5storage
except ImportError:  # pragma: no cover
    hdf5storage = None

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402
from fixtures import harness, msg  # noqa: E402

MATPROBE = harness.program("matprobe")
PROMPT = msg("请输入要读取的文件名称(*.mat):")


def start(f):
    return PROMPT + msg("开始读取MAT文件 %s...\n\n", f)


def report(f, variables):
    """The dialogue for a file whose analysis completes."""
    out = start(f) + msg("MAT文件%s的变量为:\n", f)
    out += b"".join(n.encode() + b"\n" for n, _ in variables)
    for n, shape in variables:
        cols = 1
        for s in shape[1:]:
            cols *= s
        out += msg("MATLAB 数组 %s 的:\n\t维数为: %d\n", n, len(shape))
        out += msg(" \t行数x列数为%dx%d\n", shape[0], cols)
    return out + msg("文件%s分析完毕!\n", f)


class MatprobeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="matsuite-matprobe-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        cls.peer_files = fixtures.make_peer_files(cls.dir)
        fixtures.make_malformed_files(cls.dir)
        d = cls.dir

        def save(name, var):
            scipy.io.savemat(os.path.join(d, name), {var: np.zeros((2, 3, 4))})

        save("data.MAT", "upper")
        save("data.mat", "lower")
        save("x.Mat.MAT", "mixed")
        save("ab.MAT", "short")
        cls.name94 = "n" * 94
        save(cls.name94 + ".MAT", "longest")


    def probe(self, stdin):
        rc, out, err = harness.run([MATPROBE], stdin=stdin, cwd=self.dir)
        self.assertEqual(err, b"")
        self.assertEqual(rc, 0)
        return out

    def test_octave_files(self):
        # The peer files include two written by Octave when it is installed.
        if not harness.OCTAVE_CLI:
            self.skipTest("Octave is not installed: no Octave-written files were read")

    def test_peer_files(self):
        for f in self.peer_files:
            with self.subTest(file=f):
                w = fixtures.whos(os.path.join(self.dir, f))
                self.assertEqual(self.probe(f.encode() + b"\n"), report(f, w))

    @unittest.skipUnless(hdf5storage, "hdf5storage (python3-hdf5storage) is not installed")
    @unittest.skipUnless(harness.V73_READS, harness.V73_NO_READS)
    def test_v73_file_as_its_level5_twin(self):
        """The same variables saved by hdf5storage as v7.3 and by scipy as
        Level 5: the same dialogue but for the file's name, as scipy lists
        the Level 5 file. Names are in name order, the order of a v7.3 file
        whose groups do not track the order of creation. The empty array is
        square: hdf5storage writes an empty's sizes in HDF5's order, MATLAB
        and matio in MATLAB's."""
        cell = np.empty((1, 3), dtype=object)
        cell[0, 0], cell[0, 1], cell[0, 2] = 1.0, "two", np.zeros((2, 2))
        records = np.zeros((1, 4), dtype=[("x", object), ("label", object)])
        for k in range(4):
            records[0, k]["x"] = float(k)
            records[0, k]["label"] = "r%d" % k
        variables = {
            "a_scalar": np.array([[3.5]]),
            "b_nd234": np.arange(24.0).reshape(2, 3, 4),
            "c_i8": np.array([[-1, 2, 3]], dtype=np.int8),
            "d_cplx": np.array([[1 + 2j], [3 - 1j]]),
            "e_flags": np.array([[True, False, True, True]]),
            "f_text": np.array(["hello"]),
            "g_cell": cell,
            "h_struct": {"p": np.array([[1.0]]), "q": np.array(["x"])},
            "i_records": records,
            "j_empty": np.zeros((0, 0)),
            "k_u16": np.zeros((5, 7), dtype=np.uint16),
        }
        scipy.io.savemat(os.path.join(self.dir, "twin5.mat"), variables)
        hdf5storage.savemat(os.path.join(self.dir, "twin73.mat"), variables, format="7.3",
                            oned_as="row", store_python_metadata=False)
        listed = fixtures.whos(os.path.join(self.dir, "twin5.mat"))
        self.assertEqual([n for n, _ in listed], sorted(variables))
        for f in ("twin5.mat", "twin73.mat"):
            with self.subTest(file=f):
                self.assertEqual(self.probe(f.encode() + b"\n"), report(f, listed))

    def test_extension_rules(self):
        nd = (2, 3, 4)
        # (typed, file opened, its variable)
        cases = [
            ("data", "data.MAT", "upper"),
            ("data.mat", "data.mat", "lower"),
            ("data.MAT", "data.MAT", "upper"),
            ("x.Mat", "x.Mat.MAT", "mixed"),
            ("ab", "ab.MAT", "short"),
            (self.name94, self.name94 + ".MAT", "longest"),
            ("  data   words after the first\n", "data.MAT", "upper"),
        ]
        for typed, opened, var in cases:
            with self.subTest(typed=typed):
                # 2x3x4: three dimensions, rows x columns 2x12.
                self.assertEqual(self.probe(typed.encode() + b"\n"), report(opened, [(var, nd)]))
        self.assertIn(msg(" \t行数x列数为2x12\n"), report("data.MAT", [("upper", nd)]))

    def test_short_names_get_the_extension(self):
        cases = [
            ("ab", report("ab.MAT", [("short", (2, 3, 4))])),
            ("a", start("a.MAT") + msg("文件%s打开出错!\n", "a.MAT")),
            ("mat", start("mat.MAT") + msg("文件%s打开出错!\n", "mat.MAT")),
            (".ma", start(".ma.MAT") + msg("文件%s打开出错!\n", ".ma.MAT")),
        ]
        for typed, expected in cases:
            with self.subTest(typed=typed):
                self.assertEqual(self.probe(typed.encode()), expected)

    def test_names_of_95_characters_or_more_are_refused(self):
        for n in (95, 99, 150):
            with self.subTest(length=n):
                self.assertEqual(self.probe(b"m" * n + b"\n"), PROMPT + msg("输入的文件名太长!\n"))

    def test_failures(self):
        cases = [
            ("missing.mat", start("missing.mat") + msg("文件%s打开出错!\n", "missing.mat")),
            ("novars.mat", start("novars.mat") + msg("当前MAT文件%s中没有任何变量!\n", "novars.mat")),
            ("hdf5.mat", start("hdf5.mat") + msg("文件%s打开出错!\n", "hdf5.mat")),
            ("cut.mat", start("cut.mat") + list_failure("cut.mat")),
            ("fifo.mat", start("fifo.mat") + msg("文件%s打开出错!\n", "fifo.mat")),
        ]
        for typed, expected in cases:
            with self.subTest(typed=typed):
                self.assertEqual(self.probe(typed.encode() + b"\n"), expected)

    def test_input_ended_before_a_name(self):
        for stdin in (b"", b"  \n\t\n"):
            with self.subTest(stdin=stdin):
                self.assertEqual(self.probe(stdin), PROMPT)


def list_failure(f):
    # A listing that fails (the file is cut inside its second variable) is a
    # file without a list: the no-variables message.
    return msg("当前MAT文件%s中没有任何变量!\n", f)


if __name__ == "__main__":
    harness.main()
