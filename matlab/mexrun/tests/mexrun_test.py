"""mexrun and libmex end to end: command and function syntax, the prompt, the
search path, gateway errors, unknown commands, managed memory released after
a call (under AddressSanitizer a leak would fail the run) and mexPrintf from
several threads. The gateway is mexrun_probe (mexrun_probe.cpp)."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("MATSUITE_SOURCE", ""), "tests", "lib"))
import harness  # noqa: E402

MEXRUN = harness.program("mexrun")
PROBE_DIR = os.path.join(harness.BIN, "..", "tests", "mex")

# (arguments after "mexrun -p PROBE_DIR", status, stdout, stderr)
CASES = [
    (["mexrun_probe", "a b", "5"], 0, "nrhs=2\n1:char:1x3:[a b]\n2:char:1x1:[5]\n", ""),
    (["mexrun_probe('it''s', 5, -2.5e1, [], true, false, \"dq\"\"x\", Inf)"], 0,
     "nrhs=8\n1:char:1x4:[it's]\n2:double:1x1:5\n3:double:1x1:-25\n4:double:0x0\n"
     "5:logical:1x1:true\n6:logical:1x1:false\n7:char:1x4:[dq\"x]\n8:double:1x1:inf\n", ""),
    (["mexrun_probe 'a b' 'c''d' x'y z'"], 0, "nrhs=3\n1:char:1x3:[a b]\n2:char:1x3:[c'd]\n3:char:1x4:[xy z]\n", ""),
    (["mexrun_probe('数据', [ ])"], 0, "nrhs=2\n1:char:1x2:[数据]\n2:double:0x0\n", ""),
    (["mexrun_probe"], 0, "nrhs=0\n", ""),
    (["  mexrun_probe( ) ; "], 0, "nrhs=0\n", ""),
    (["mexrun_probe(1,2);"], 0, "nrhs=2\n1:double:1x1:1\n2:double:1x1:2\n", ""),
    (["mexrun_probe a;  "], 0, "nrhs=1\n1:char:1x1:[a]\n", ""),
    (["mexrun_probe a ;"], 0, "nrhs=1\n1:char:1x1:[a]\n", ""),
    (["mexrun_probe '';"], 0, "nrhs=1\n1:char:1x0:[]\n", ""),
    (["mexrun_probe 'a;' b;c"], 0, "nrhs=2\n1:char:1x2:[a;]\n2:char:1x3:[b;c]\n", ""),
    (["nosuchgateway", "x"], 1, "", "Unrecognized function or variable 'nosuchgateway'.\n"),
    (["nosuchgateway(1)"], 1, "", "Unrecognized function or variable 'nosuchgateway'.\n"),
    (["mexrun_probe('error')"], 1, "", "Error using mexrun_probe\nfailed with code 42\n"),
    (["mexrun_probe", "errtxt"], 1, "", "Error using mexrun_probe\nplain message\n"),
    (["mexrun_probe", "leakerr"], 1, "left 3 blocks\n", "Error using mexrun_probe\nafter leaking\n"),
    (["mexrun_probe", "throw"], 1, "", "Error using mexrun_probe\nUnexpected C++ exception: escaped\n"),
    (["mexrun_probe", "workererr"], 1, "worker joined\n", "Error using mexrun_probe\nraised on a worker\n"),
    (["mexrun_probe", "leak"], 0, "left 3 blocks\n", ""),
    (["mexrun_probe", "output"], 0, "nlhs=0\n", ""),
    (["mexrun_probe", "name"], 0, "name=mexrun_probe\n", ""),
    (["mexrun_probe", "warn"], 0, "after warning\n", "Warning: careful\n"),
    (["exit 3"], 3, "", ""),
    (["quit", "4"], 4, "", ""),
]

# Lines that fail to parse: an "Error: ..." line on stderr, status 1, nothing run.
BAD_SYNTAX = [
    "mexrun_probe('unterminated)",
    "mexrun_probe(1 2)",
    "mexrun_probe(1,",
    "mexrun_probe([1 2])",
    "mexrun_probe(x)",
    "mexrun_probe 'open",
    "3 + 4",
    "mexrun_probe(1))",
]


class MexrunTest(unittest.TestCase):
    def run_mexrun(self, args, stdin=b"", cwd=None, env=None):
        cwd = cwd or harness.tempdir(self)
        return harness.run([MEXRUN, "-p", PROBE_DIR] + args, stdin=stdin, cwd=cwd, env=env)

    def assertClean(self, err):
        self.assertNotIn(b"LeakSanitizer", err)
        self.assertNotIn(b"AddressSanitizer", err)
        self.assertNotIn(b"runtime error", err)

    def test_cases(self):
        # Texts cross the C API in the system's encoding: UTF-8 here, the ANSI
        # code page on Windows, where the cases with Chinese texts run with
        # code page 936 and print GBK bytes.
        for args, status, out, err in CASES:
            with self.subTest(args=args):
                env, encoding = None, "utf-8"
                if harness.WINDOWS and not all(a.isascii() for a in args):
                    env, encoding = harness.gbk_ansi_env(self), "gbk"
                rc, o, e = self.run_mexrun(args, env=env)
                self.assertEqual(o, out.encode(encoding))
                self.assertEqual(e, err.encode(encoding))
                self.assertEqual(rc, status)

    def test_bad_syntax(self):
        for line in BAD_SYNTAX:
            with self.subTest(line=line):
                rc, o, e = self.run_mexrun([line])
                self.assertEqual(rc, 1)
                self.assertEqual(o, b"")
                self.assertTrue(e.startswith(b"Error:"), e)
                self.assertEqual(e.count(b"\n"), 1)

    def test_prompt_reads_standard_input(self):
        script = ("mexrun_probe 5\n"
                  "nosuch\n"
                  "\n"
                  "% a comment\n"
                  "mexrun_probe('error')\n"
                  "mexrun_probe(true)\n"
                  "mexrun_probe leak\n"
                  "exit\n"
                  "mexrun_probe 6\n")
        rc, out, err = self.run_mexrun([], stdin=script.encode())
        self.assertEqual(rc, 0)
        self.assertEqual(out, b">> nrhs=1\n1:char:1x1:[5]\n>> >> >> >> "
                              b">> nrhs=1\n1:logical:1x1:true\n>> left 3 blocks\n>> ")
        self.assertEqual(err, b"Unrecognized function or variable 'nosuch'.\n"
                              b"Error using mexrun_probe\nfailed with code 42\n")

    def test_prompt_ends_at_end_of_input(self):
        rc, out, err = self.run_mexrun([], stdin=b"mexrun_probe\nmexrun_probe(1)")
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual(out, b">> nrhs=0\n>> nrhs=1\n1:double:1x1:1\n>> ")

    def test_managed_memory_left_by_a_call_is_released(self):
        # 72 MiB left allocated per call, three calls, then the heap is measured
        # again: what the gateway left must be gone (an error exit included).
        script = b"mexrun_probe heap\n" + b"mexrun_probe bigleak\n" * 2 + b"mexrun_probe('leakerr')\n" \
            + b"mexrun_probe heap\n"
        rc, out, err = self.run_mexrun([], stdin=script)
        self.assertEqual(rc, 0)
        self.assertClean(err)
        heap = [int(line.split(b"=")[1]) for line in out.replace(b">> ", b"").split(b"\n")
                if line.startswith(b"heap=") or line.startswith(b">> heap=")]
        self.assertEqual(out.count(b"left 2 blocks"), 2)
        self.assertEqual(len(heap), 2)
        self.assertLess(heap[1] - heap[0], 8 << 20)

    def test_one_call_text_never_split_across_threads(self):
        rc, out, err = self.run_mexrun(["mexrun_probe", "threads"])
        self.assertEqual(rc, 0)
        self.assertClean(err)
        tail = b"abcdefghijklmnopqrstuvwxyz" * 4 + b" end"
        lines = out.split(b"\n")
        self.assertEqual(lines[-1], b"")
        lines = lines[:-1]
        self.assertEqual(len(lines), 8 * 300)
        seen = set()
        for line in lines:
            parts = line.split(b" ")
            self.assertEqual(len(parts), 6, line)
            self.assertEqual(b" ".join(parts[4:]), tail)
            seen.add((int(parts[1]), int(parts[3])))
        self.assertEqual(len(seen), 8 * 300)

    def test_search_path(self):
        # Without -p the probe is found in the current directory only.
        d = harness.tempdir(self)
        rc, out, err = harness.run([MEXRUN, "mexrun_probe"], cwd=d)
        self.assertEqual((rc, out), (1, b""))
        self.assertEqual(err, b"Unrecognized function or variable 'mexrun_probe'.\n")
        shutil.copy(harness.gateway("mexrun_probe", PROBE_DIR), d)
        rc, out, err = harness.run([MEXRUN, "mexrun_probe"], cwd=d)
        self.assertEqual((rc, out, err), (0, b"nrhs=0\n", b""))

    def test_invalid_gateway_file(self):
        d = harness.tempdir(self)
        with open(harness.gateway("broken", d), "wb") as f:
            f.write(b"not a shared library")
        rc, out, err = harness.run([MEXRUN, "broken"], cwd=d)
        self.assertEqual((rc, out), (1, b""))
        self.assertTrue(err.startswith(b"Invalid MEX-file './broken.%s': " % harness.MEX_SUFFIX.encode()),
                        err)

    def test_help_and_usage(self):
        rc, out, err = harness.run([MEXRUN, "--help"])
        self.assertEqual((rc, err), (0, b""))
        for word in (b"-p DIR", b"command syntax", b"function syntax", b"prompt", b"Error using"):
            self.assertIn(word, out)
        rc, out, err = harness.run([MEXRUN, "--bogus"])
        self.assertEqual(rc, 2)
        self.assertIn(b"unknown option", err)


if __name__ == "__main__":
    harness.main()
