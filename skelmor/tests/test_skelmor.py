"""skelmor end to end: the printed bytes and exit status of each run, and the
file it writes as scipy, GNU Octave and matdump read it."""
import os
import shutil
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("MATSUITE_SOURCE", ""), "tests", "lib"))
import harness  # noqa: E402

import numpy as np  # noqa: E402
import scipy.io  # noqa: E402

SKELMOR = os.path.join(harness.BIN, "skelmor")
TEXT = "MATLAB: the language of technical computing"
NAMES = ["LocalDouble", "GlobalDouble", "LocalString"]
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]

CREATING = harness.gbk("正在创建文件 mattest.mat...\n\n")
CREATED = harness.gbk("文件 mattest.mat 创建成功!\n\n")
LISTING = harness.gbk("MAT 文件mattest.mat 中的变量有:\n") + b"".join(
    b"\t" + n.encode() + b"\n" for n in NAMES)
NORMAL = CREATING + CREATED + LISTING
CREATE_ERROR = CREATING + harness.gbk("文件 mattest.mat 创建出错\n")


def skelmor(cwd, prefix=(), shell_setup=None):
    """Runs skelmor in cwd (optionally through a user switch and a shell line
    run first); returns (status, stdout, stderr)."""
    argv = [SKELMOR]
    if shell_setup is not None:
        argv = ["sh", "-c", shell_setup + ' && exec "$0"', SKELMOR]
    return harness.run(list(prefix) + argv, cwd=cwd)


def other_user_dir(test):
    """A fresh directory that the user skelmor runs as may enter but not
    write, and the command prefix that runs skelmor as that user."""
    d = harness.tempdir(test)
    if os.geteuid() == 0:
        os.chmod(d, 0o755)
        return d, NOBODY
    os.chmod(d, 0o555)
    test.addCleanup(os.chmod, d, 0o700)
    return d, []


class NormalRun(unittest.TestCase):
    def setUp(self):
        self.dir = harness.tempdir(self)
        self.path = os.path.join(self.dir, "mattest.mat")

    def check_file(self):
        m = scipy.io.loadmat(self.path)
        self.assertEqual([k for k in m if not k.startswith("__")], NAMES)
        np.testing.assert_array_equal(m["LocalDouble"], [[10, 7, 4], [9, 6, 3], [8, 5, 2]])
        np.testing.assert_array_equal(m["GlobalDouble"], [[1, 4, 7], [2, 5, 8], [3, 6, 9]])
        self.assertEqual(m["LocalDouble"].dtype, np.float64)
        self.assertEqual(m["GlobalDouble"].dtype, np.float64)
        self.assertEqual(list(m["LocalString"]), [TEXT])
        self.assertEqual(m["__globals__"], ["GlobalDouble"])

    def run_normal(self):
        rc, out, err = skelmor(self.dir)
        self.assertEqual((rc, out, err), (0, NORMAL, b""))
        self.assertEqual(os.listdir(self.dir), ["mattest.mat"])

    def test_normal_run(self):
        self.run_normal()
        self.check_file()

    def test_second_run_replaces_the_file(self):
        with open(self.path, "wb") as f:
            f.write(b"not a MAT file at all")
        self.run_normal()
        with open(self.path, "rb") as f:
            first = f.read()
        self.run_normal()
        with open(self.path, "rb") as f:
            second = f.read()
        # Only the header text (its creation date) may differ between runs.
        self.assertEqual(first[116:], second[116:])
        self.assertEqual(len(first), len(second))
        self.check_file()

    def test_matdump_reads_the_file(self):
        self.run_normal()
        rc, out, err = harness.run(["matdump", "-f", "whos", "mattest.mat"], cwd=self.dir)
        self.assertEqual(rc, 0, err)
        rows = [l.split() for l in out.decode().splitlines()[1:] if l.strip()]
        self.assertEqual(rows, [["LocalDouble", "3x3", "72", "mxDOUBLE_CLASS"],
                                ["GlobalDouble", "3x3", "72", "mxDOUBLE_CLASS"],
                                ["LocalString", "1x43", "86", "mxCHAR_CLASS"]])
        rc, out, err = harness.run(["matdump", "-d", "mattest.mat", "LocalDouble",
                                    "GlobalDouble", "LocalString"], cwd=self.dir)
        self.assertEqual(rc, 0, err)
        numbers = out.decode().split()
        self.assertEqual(numbers[:18], "10 7 4 9 6 3 8 5 2 1 4 7 2 5 8 3 6 9".split())
        self.assertIn(TEXT, out.decode())

    @unittest.skipUnless(harness.OCTAVE_CLI, "GNU Octave is not installed")
    def test_octave_loads_one_global(self):
        self.run_normal()
        code = ("load('mattest.mat');"
                "printf('%d %d %d\\n', isglobal('LocalDouble'), isglobal('GlobalDouble'),"
                " isglobal('LocalString'));"
                "printf('%g ', LocalDouble); printf('\\n');"
                "printf('%g ', GlobalDouble); printf('\\n');"
                "printf('%s|%s\\n', class(LocalString), LocalString);"
                "printf('%dx%d\\n', size(LocalString));")
        rc, out, err = harness.octave(code, cwd=self.dir)
        self.assertEqual(rc, 0, err)
        self.assertEqual(out.decode().splitlines(),
                         ["0 1 0", "10 9 8 7 6 5 4 3 2 ", "1 2 3 4 5 6 7 8 9 ",
                          "char|" + TEXT, "1x43"])


class FailedRuns(unittest.TestCase):
    def test_directory_not_writable(self):
        d, prefix = other_user_dir(self)
        rc, out, err = skelmor(d, prefix)
        self.assertEqual((rc, out, err), (255, CREATE_ERROR, b""))
        self.assertEqual(os.listdir(d), [])

    def test_directory_removed(self):
        d = harness.tempdir(self)
        work = os.path.join(d, "gone")
        os.mkdir(work)
        rc, out, err = skelmor(work, shell_setup='rmdir "$PWD"')
        self.assertEqual((rc, out, err), (255, CREATE_ERROR, b""))


if __name__ == "__main__":
    unittest.main()
