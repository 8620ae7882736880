"""The gateways brindlow and plendrum, each run in mexrun and in GNU Octave with
the same call and the same expected text (GBK in mexrun's pipe, UTF-8 in
Octave's, Octave's own encoding): full listings of files written by
scipy and Octave (v6 and v7), and the input loop's edge cases."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402
from fixtures import harness, msg  # noqa: E402

MEXRUN = harness.program("mexrun")
LONG_NAME = "a" * 195 + ".mat"          # 199 characters: what a longer input is cut to
assert len(LONG_NAME) == 199


def names_listing(f, names):
    return msg("MAT文件 %s中的变量如下:\n", f) + b"".join(n.encode() + b"\n" for n in names)


def sizes_listing(f, variables):
    out = msg("MAT文件 %s中的变量及信息如下:\n", f)
    for n, shape in variables:
        out += msg("变量%s  维度信息：%s\n", n, "x".join(str(s) for s in shape))
    return out


def not_text(p):
    return msg("输入的第%d个变量不是字符类型阵列!\n", p)


def open_error(f):
    return msg("打开文件:%s出错!\n", f)


def list_error(f):
    return msg("读取文件 %s的变量列表出错!\n", f)


def quoted(text):
    return "'" + text.replace("'", "''") + "'"


class GatewayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="matsuite-inspectors-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        cls.peer_files = fixtures.make_peer_files(cls.dir)
        fixtures.make_small_file(os.path.join(cls.dir, "small.mat"))
        fixtures.make_small_file(os.path.join(cls.dir, LONG_NAME))
        fixtures.make_small_file(os.path.join(cls.dir, "数据.mat"))
        fixtures.make_malformed_files(cls.dir)
        cls.whos = {f: fixtures.whos(os.path.join(cls.dir, f))
                    for f in cls.peer_files + ["small.mat"]}


    def call(self, gateway, args, expected):
        """Runs gateway(args...) in mexrun and, when present, in Octave; both
        must print exactly the expected bytes and nothing on stderr."""
        line = "%s(%s)" % (gateway, ", ".join(args))
        with self.subTest(host="mexrun", call=line):
            rc, out, err = harness.run([MEXRUN, line], cwd=self.dir)
            self.assertEqual(err, b"")
            self.assertEqual(out, expected)
            self.assertEqual(rc, 0)
        if harness.have_octave():
            with self.subTest(host="octave", call=line):
                code = "addpath(%s); %s;" % (quoted(harness.OCTAVE_MEX), line)
                rc, out, err = harness.octave(code, cwd=self.dir)
                self.assertEqual(err.strip(), b"")
                self.assertEqual(out, fixtures.octave_form(expected))
                self.assertEqual(rc, 0)

    def test_octave_host(self):
        # Every case runs in Octave too when the Octave gateways are built;
        # without them this says so instead of passing in mexrun alone.
        if not harness.have_octave():
            self.skipTest("the Octave gateways are not built: the cases ran in mexrun only")

    def test_peer_files_listed_in_file_order(self):
        for f in self.peer_files:
            w = self.whos[f]
            self.assertIn(fixtures.NAME63, [n for n, _ in w])
            self.call("brindlow", [quoted(f)], names_listing(f, [n for n, _ in w]))
            self.call("plendrum", [quoted(f)], sizes_listing(f, w))

    def test_sizes_of_scalar_nd_and_empty(self):
        # Written out by hand: 1x1, 2x3x4, 0x0.
        expected = (msg("MAT文件 %s中的变量及信息如下:\n", "small.mat")
                    + msg("变量x  维度信息：1x1\n") + msg("变量nd  维度信息：2x3x4\n")
                    + msg("变量e  维度信息：0x0\n"))
        self.call("plendrum", ["'small.mat'"], expected)
        self.call("brindlow", ["'small.mat'"], names_listing("small.mat", ["x", "nd", "e"]))

    def test_no_inputs_print_nothing(self):
        for g in ("brindlow", "plendrum"):
            self.call(g, [], b"")

    def test_inputs_that_are_not_text_and_the_same_file_twice(self):
        args = ["[]", "'small.mat'", "5", "'sp7.mat'", "true", "'small.mat'"]
        small = self.whos["small.mat"]
        sp7 = self.whos["sp7.mat"]
        self.call("brindlow", args,
                  not_text(1) + names_listing("small.mat", [n for n, _ in small]) + not_text(3)
                  + names_listing("sp7.mat", [n for n, _ in sp7]) + not_text(5)
                  + names_listing("small.mat", [n for n, _ in small]))
        self.call("plendrum", args,
                  not_text(1) + sizes_listing("small.mat", small) + not_text(3)
                  + sizes_listing("sp7.mat", sp7) + not_text(5) + sizes_listing("small.mat", small))

    def test_files_that_cannot_be_listed(self):
        # (file, brindlow's output, plendrum's output)
        a = [("a", (1, 1))]
        cases = [
            ("missing.mat", open_error("missing.mat"), open_error("missing.mat")),
            ("novars.mat", list_error("novars.mat"), sizes_listing("novars.mat", [])),
            ("cut.mat", list_error("cut.mat"), sizes_listing("cut.mat", a)),
            ("hdf5.mat", open_error("hdf5.mat"), open_error("hdf5.mat")),
            ("v4.mat", names_listing("v4.mat", ["a"]), sizes_listing("v4.mat", a)),
            ("fifo.mat", open_error("fifo.mat"), open_error("fifo.mat")),
            ("", open_error(""), open_error("")),
        ]
        for f, names_out, sizes_out in cases:
            self.call("brindlow", [quoted(f), "'small.mat'"],
                      names_out + names_listing("small.mat", ["x", "nd", "e"]))
            self.call("plendrum", [quoted(f)], sizes_out)

    def test_long_name_is_cut_to_199_characters(self):
        small = self.whos["small.mat"]
        self.call("brindlow", [quoted(LONG_NAME + "xyz")],
                  names_listing(LONG_NAME, [n for n, _ in small]))
        self.call("plendrum", [quoted(LONG_NAME + "x" * 300)], sizes_listing(LONG_NAME, small))

    def test_ansi_file_name_used_as_given(self):
        # On Windows a file name is a text of the ANSI code page, here 936:
        # the name reaches the gateway as GBK bytes, CreateFileA opens the file
        # by them, and the listing prints them back.
        if not harness.WINDOWS:
            self.skipTest("a Windows case: file names in the ANSI code page")
        name = "数据.mat"
        env = harness.gbk_ansi_env(self)
        rc, out, err = harness.run([MEXRUN, "brindlow(%s)" % quoted(name)], cwd=self.dir, env=env)
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual(out, harness.gbk("MAT文件 %s中的变量如下:\nx\nnd\ne\n" % name))

    def test_utf8_file_name_used_as_given(self):
        if harness.WINDOWS:
            self.skipTest("on Windows a file name is a text of the ANSI code page (the case above)")
        name = "数据.mat"
        expected = names_listing(name, ["x", "nd", "e"])
        self.assertIn(name.encode("utf-8"), expected)
        self.call("brindlow", [quoted(name)], expected)

    def test_command_syntax_and_own_gateway_folder(self):
        # mexrun finds the gateways in its own folder (no -p), every word a text.
        rc, out, err = harness.run([MEXRUN, "brindlow", "small.mat", "5"], cwd=self.dir)
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual(out, names_listing("small.mat", ["x", "nd", "e"]) + open_error("5"))


if __name__ == "__main__":
    harness.main()
