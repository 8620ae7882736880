"""skelmor end to end: the printed bytes and exit status of each run, and the
file it writes as scipy, GNU Octave and matdump read it."""
import os
import stat
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("MATSUITE_SOURCE", ""), "tests", "lib"))
import harness  # noqa: E402

import numpy as np  # noqa: E402
import scipy.io  # noqa: E402

SKELMOR = harness.program("skelmor")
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


def other_user(test):
    """The command prefix that runs skelmor as a user other than the test's
    owner of its files: nobody when the tests run as root, else the user
    itself (who then meets files and folders it made read-only)."""
    if os.geteuid() != 0:
        return []
    rc, _, _ = harness.run(NOBODY + ["test", "-x", SKELMOR])
    if rc != 0:
        test.skipTest("the build tree is not reachable for user nobody")
    return NOBODY


def read_only_dir(test):
    """A fresh directory the other user may enter but not write."""
    prefix = other_user(test)
    d = harness.tempdir(test)
    os.chmod(d, 0o755 if prefix else 0o555)
    test.addCleanup(os.chmod, d, 0o700)
    return d, prefix


def snapshot(d):
    """What a directory holds: names, with the bytes of regular files."""
    entries = {}
    for name in os.listdir(d):
        path = os.path.join(d, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                entries[name] = f.read()
        else:
            entries[name] = os.path.isdir(path)
    return entries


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
    def test_file_cannot_be_created(self):
        def not_writable_dir():
            return read_only_dir(self) + (None,)

        def removed_dir():
            work = os.path.join(harness.tempdir(self), "gone")
            os.mkdir(work)
            return work, [], 'rmdir "$PWD"'

        def target_is_a_directory():
            d = harness.tempdir(self)
            os.mkdir(os.path.join(d, "mattest.mat"))
            return d, [], None

        def target_not_writable():
            prefix = other_user(self)
            d = harness.tempdir(self)
            with open(os.path.join(d, "mattest.mat"), "wb") as f:
                f.write(b"earlier")
            os.chmod(os.path.join(d, "mattest.mat"), 0o644 if prefix else 0o444)
            os.chmod(d, 0o777 if prefix else 0o700)
            return d, prefix, None

        for make in (not_writable_dir, removed_dir, target_is_a_directory, target_not_writable):
            with self.subTest(case=make.__name__):
                if harness.WINDOWS and make is not target_is_a_directory:
                    self.skipTest("a Linux case: the failure is made with POSIX permissions "
                                  "and folders")
                d, prefix, setup = make()
                before = snapshot(d)
                rc, out, err = skelmor(d, prefix, setup)
                self.assertEqual((rc, out, err), (255, CREATE_ERROR, b""))
                if os.path.isdir(d):
                    self.assertEqual(snapshot(d), before)

    def test_status_as_windows_sees_it(self):
        # Windows keeps the whole 32-bit exit status: the command interpreter
        # reads -1 where a POSIX parent sees its low byte, 255 (Wine's own
        # status, that of the interpreter's last command, here skelmor's).
        if not harness.WINDOWS:
            self.skipTest("a Windows case: the status as the command interpreter reads it")
        d = harness.tempdir(self)
        os.mkdir(os.path.join(d, "mattest.mat"))
        rc, out, err = harness.run([harness.RUNNER, "cmd", "/c", "skelmor.exe & echo %ERRORLEVEL%"],
                                   cwd=d)
        self.assertEqual((rc, harness.console_bytes(out), err), (255, CREATE_ERROR + b"-1\n", b""))

    def test_first_close_fails(self):
        # Written in place to a device that refuses every write: the failure
        # shows when the file is completed, after the success message.
        d = harness.tempdir(self)
        os.symlink("/dev/full", os.path.join(d, "mattest.mat"))
        rc, out, err = skelmor(d)
        self.assertEqual(rc, 255)
        self.assertEqual(out, CREATING + CREATED + harness.gbk("关闭 mattest.mat 文件出错!\n"))
        self.assertEqual(err, b"")
        self.assertTrue(os.path.islink(os.path.join(d, "mattest.mat")))

    def test_written_file_cannot_be_reopened(self):
        if harness.WINDOWS:
            self.skipTest("a Linux case: the reopening is made to fail by interposing the C library")
        # With umask 777 the new file has no permission bits: its writer can
        # complete it but not open it again (root could, so run as another user).
        prefix = other_user(self)
        d = harness.tempdir(self)
        os.chmod(d, 0o777 if prefix else 0o700)
        rc, out, err = skelmor(d, prefix, "umask 777")
        self.assertEqual(rc, 255)
        self.assertEqual(out, CREATING + CREATED + harness.gbk("打开文件 mattest.mat 出错!\n"))
        self.assertEqual(err, b"")
        self.assertEqual(os.listdir(d), ["mattest.mat"])
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(d, "mattest.mat")).st_mode), 0)


if __name__ == "__main__":
    harness.main()
