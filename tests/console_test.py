"""Messages a person can read, bytes a program can rely on: the programs'
fixed texts reach a terminal (a real pseudo-terminal, Python's pty) in the
locale's encoding, UTF-8 under a UTF-8 locale and GBK under a GBK one, while a
pipe gets the GBK bytes under every locale; the names put into the texts are
the same bytes everywhere. Expected bytes come from Python's codecs. The GBK
locale is made with localedef into the build tree (LOCPATH)."""
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import tty
import unittest

import scipy.io

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
import harness  # noqa: E402

BUILD = os.path.abspath(os.path.join(harness.BIN, ".."))
NAME = "数据é.mat"  # a file name in UTF-8, the C API's texts on Linux


def message(encoding, *parts):
    """A message's bytes: its fixed texts (str) in encoding, the values (bytes)
    as they are."""
    return b"".join(part.encode(encoding) if isinstance(part, str) else part for part in parts)


def gbk_locale(test):
    """The environment of the zh_CN.GBK locale, made once into the build
    tree; skips the test when it cannot be made."""
    folder = os.path.join(BUILD, "tests", "locale")
    name = "zh_CN.GBK"
    if not os.path.exists(os.path.join(folder, name, "LC_CTYPE")):
        os.makedirs(folder, exist_ok=True)
        work = tempfile.mkdtemp(dir=folder)
        try:
            p = subprocess.run(["localedef", "-i", "zh_CN", "-f", "GBK", os.path.join(work, name)],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if not os.path.exists(os.path.join(work, name, "LC_CTYPE")):
                test.skipTest("the zh_CN.GBK locale cannot be made here (localedef, Debian's "
                              "locales package): %s" % p.stdout.decode(errors="replace")[-200:])
            try:
                os.rename(os.path.join(work, name), os.path.join(folder, name))
            except OSError:
                pass  # made by another run at the same time
        except FileNotFoundError:
            test.skipTest("localedef not found: the zh_CN.GBK locale cannot be made here")
        finally:
            shutil.rmtree(work, True)
    env = dict(os.environ, LOCPATH=folder, LC_ALL=name, LANG=name)
    # glibc's newlocale loses the path it makes of LOCPATH (sanitizer builds).
    supp = os.path.join(harness.SOURCE, "tests", "lib", "locpath_leaks.supp")
    env["LSAN_OPTIONS"] = "suppressions=%s:print_suppressions=0" % supp
    charmap = subprocess.run(["locale", "charmap"], env=env, capture_output=True, text=True).stdout
    test.assertEqual(charmap.strip(), "GBK")
    return env


def utf8_locale():
    return dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")


def on_terminal(argv, env, cwd, stdin=b""):
    """Runs argv with a pseudo-terminal (raw: no echo, no line-end changes) as
    its standard input, output and error; (status, everything it printed)."""
    master, follower = pty.openpty()
    tty.setraw(follower)
    try:
        proc = subprocess.Popen(argv, stdin=follower, stdout=follower, stderr=follower, env=env,
                                cwd=cwd, close_fds=True)
    finally:
        os.close(follower)
    if stdin:
        os.write(master, stdin)
    out = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: every holder of the follower side has closed it
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    return proc.wait(timeout=60), out


@unittest.skipIf(harness.WINDOWS, "pseudo-terminals and locales are Linux's")
class Messages(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="matsuite-console-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        scipy.io.savemat(os.path.join(cls.dir, NAME), {"x": 1.0})

    def cases(self):
        """(what, argv, stdin, the expected output for an encoding) for every
        program that prints messages: the console programs, a gateway's
        mexPrintf through mexrun, and a gateway's error as mexrun reports it."""
        name = NAME.encode()
        mexrun = harness.program("mexrun")
        return [
            ("framemat", [harness.program("framemat"), "-v9", "a", "b"], b"",
             lambda enc: message(enc, "未知选项: ", b"-v9", "\n用法: framemat [-v6 | -v7 | -v7.3] "
                                 "数据文件 MAT文件\n")),
            ("matprobe", [harness.program("matprobe")], b"none" + name + b"\n",
             lambda enc: message(enc, "请输入要读取的文件名称(*.mat):开始读取MAT文件 ", b"none" + name,
                                 "...\n\n文件", b"none" + name, "打开出错!\n")),
            ("skelmor", [harness.program("skelmor")], b"",
             lambda enc: message(enc, "正在创建文件 ", b"mattest.mat", "...\n\n文件 ", b"mattest.mat",
                                 " 创建成功!\n\nMAT 文件", b"mattest.mat",
                                 " 中的变量有:\n\tLocalDouble\n\tGlobalDouble\n\tLocalString\n")),
            ("mexPrintf", [mexrun, "brindlow", NAME], b"",
             lambda enc: message(enc, "MAT文件 ", name, "中的变量如下:\n", b"x\n")),
            ("gateway error", [mexrun, "corvatine"], b"",
             lambda enc: message(enc, "Error using corvatine\n需要两个文本输入: 发送端串口名和接收端串口名.\n")),
        ]

    def check(self, env, encoding):
        for what, argv, stdin, expected in self.cases():
            with self.subTest(program=what, encoding=encoding):
                status, out = on_terminal(argv, env, self.dir, stdin)
                self.assertEqual(out, expected(encoding))
            with self.subTest(program=what, encoding=encoding, output="pipe"):
                p = subprocess.run(argv, input=stdin, env=env, cwd=self.dir, capture_output=True)
                self.assertEqual(p.stdout + p.stderr, expected("gbk"))

    def test_utf8_locale(self):
        self.check(utf8_locale(), "utf-8")

    def test_gbk_locale(self):
        self.check(gbk_locale(self), "gbk")


if __name__ == "__main__":
    harness.main()
