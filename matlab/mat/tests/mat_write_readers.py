"""libmat's writer against independent readers: the files written by
mat_write_fixtures (every class the array library holds, a global variable,
an object), in mode "w" and in the compressed mode "wz", are loaded by scipy,
GNU Octave, matio (matdump, and mat_matio_flags for the global flag) and our
own reader, and what they read is compared with the values listed here; so
are its files of struct arrays written element by element."""
import calendar
import json
import math
import os
import shutil
import sys
import time
import unittest

import numpy as np
import scipy.io
import scipy.sparse

sys.path.insert(0, os.path.join(os.environ.get("MATSUITE_SOURCE", ""), "tests", "lib"))
import harness  # noqa: E402

TESTS = os.path.join(harness.BIN, "..", "tests")
FIXTURES = harness.program("mat_write_fixtures", TESTS)
MATIO_FLAGS = os.path.join(TESTS, "mat_matio_flags")
READ_DUMP = harness.program("mat_read_dump", TESTS)
INF = math.inf
LONG_NAME = "a23456789012345678901234567890123456789012345678901234567890123"
LONG_FIELD = "a_field_name_well_over_thirty_one_chars"

# name, numpy dtype, value (numeric arrays as scipy returns them)
NUMERIC = [
    ("d", "float64", [[1.5, 3.25, -INF], [-2, 1e300, 0]]),
    ("z", "complex128", [[1 + 2j, 3 - 4j, 5 + 0.5j]]),
    ("s1", "float32", [[1.5, -3], [2, 4]]),
    ("zs", "complex64", [[1 - 1j, 2 + 0.25j]]),
    ("i8", "int8", [[-128, 127, 0]]),
    ("u8", "uint8", [[0, 255]]),
    ("i16", "int16", [[-32768, 32767]]),
    ("u16", "uint16", [[65535]]),
    ("i32", "int32", [[-2**31, 2**31 - 1]]),
    ("u32", "uint32", [[2**32 - 1]]),
    ("i64", "int64", [[-2**63, 2**63 - 1]]),
    ("u64", "uint64", [[2**64 - 1, 2**53 + 1]]),
    ("lg", "uint8", [[1, 0], [0, 1]]),
    ("nd", "float64", np.arange(1, 25, dtype=float).reshape((2, 3, 4), order="F")),
    ("e0", "float64", np.zeros((0, 0))),
    ("e03", "float64", np.zeros((0, 3))),
    ("g", "float64", [[5]]),
    (LONG_NAME, "float64", [[63]]),
    ("big", "float64", [np.arange(100000, dtype=float)]),
]


def noise():
    """The fixture's 10 MiB uint8 column: the top bytes of x = 69069 x + 1
    (mod 2^32, from x = 1) for the first 9 MiB, then i mod 251."""
    n, random_bytes = 10 << 20, 9 << 20
    x = np.empty(random_bytes, dtype=np.uint32)
    x[0] = 69069 + 1
    # x[k + s] = A x[k] + C, with A = 69069^s and C = 69069^(s-1) + ... + 1
    mul, add, s = np.uint32(69069), np.uint32(1), 1
    with np.errstate(over="ignore"):
        while s < random_bytes:
            k = min(s, random_bytes - s)
            x[s:s + k] = mul * x[:k] + add
            mul, add, s = mul * mul, mul * add + add, 2 * s
    return np.concatenate([(x >> 24).astype(np.uint8),
                           (np.arange(random_bytes, n) % 251).astype(np.uint8)])

# name, class as scipy's whosmat reports it
CLASSES = [(n, "logical" if n == "lg" else
            {"float64": "double", "complex128": "double", "float32": "single",
             "complex64": "single"}.get(t, t)) for n, t, _ in NUMERIC] + [
    ("str", "char"), ("cn", "char"), ("rows", "char"), ("ec", "char"),
    ("st", "struct"), ("sa", "struct"), ("se", "struct"), ("snf", "struct"),
    ("c", "cell"), ("ce", "cell"),
    ("sp", "sparse"), ("spz", "sparse"), ("spl", "logical"), ("sp0", "sparse"),
    ("bigsp", "sparse"), ("many", "struct"), ("noise", "uint8"),
]

SPARSE = [
    ("sp", "float64", [[10, 0, 0], [0, 20, 0], [30, 0, 0], [0, 0, 40]]),
    ("spz", "complex128", [[0, 2 + 3j], [1 - 1j, 0]]),
    ("spl", "uint8", np.eye(3)),
    ("sp0", "float64", np.zeros((3, 2))),
]

# The same content, checked inside Octave (the script stops at the first
# failed check and names it).
OCTAVE_CHECKS = r"""
1;
function chk(what, ok)
  if ! ok
    error('check failed: %s', what);
  end
end
load(fullfile(DIR, ['classes' SUFFIX '.mat']));
chk('d', isequal(d, [1.5 3.25 -Inf; -2 1e300 0]));
chk('z', isequal(z, [1+2i 3-4i 5+0.5i]));
chk('s1', isa(s1, 'single') && isequal(s1, single([1.5 -3; 2 4])));
chk('zs', isa(zs, 'single') && isequal(zs, single([1-1i 2+0.25i])));
chk('i8', isequal(i8, int8([-128 127 0])));
chk('u8', isequal(u8, uint8([0 255])));
chk('i16', isequal(i16, int16([-32768 32767])));
chk('u16', isequal(u16, uint16(65535)));
chk('i32', isequal(i32, [intmin('int32') intmax('int32')]));
chk('u32', isequal(u32, intmax('uint32')));
chk('i64', isequal(i64, [intmin('int64') intmax('int64')]));
chk('u64', isequal(u64, [intmax('uint64') bitor(bitshift(uint64(1), 53), uint64(1))]));
chk('lg', islogical(lg) && isequal(lg, logical([1 0; 0 1])));
chk('nd', isequal(size(nd), [2 3 4]) && isequal(nd, reshape(1:24, 2, 3, 4)));
chk('e0', isa(e0, 'double') && isequal(size(e0), [0 0]));
chk('e03', isa(e03, 'double') && isequal(size(e03), [0 3]));
chk('str', ischar(str) && strcmp(str, 'hello'));
chk('cn', ischar(cn) && strcmp(cn, 'h中文'));
chk('rows', ischar(rows) && isequal(rows, ['abc'; 'def']));
chk('ec', ischar(ec) && isempty(ec));
chk('st', isstruct(st) && isequal(fieldnames(st), {'a'; 'bb'; 'empty'; 'inner'; 'LONG_FIELD'}));
chk('st.a', st.a == 1 && strcmp(st.bb, 'x') && isa(st.empty, 'double') && isempty(st.empty));
chk('st.inner', isequal(st.inner.q, int32([7 8])) && st.LONG_FIELD == 42);
chk('sa', isstruct(sa) && isequal(size(sa), [2 3]) && isequal([sa.v], 1:6) && isequal([sa.w], 10 * (1:6)));
chk('se', isstruct(se) && isequal(size(se), [0 0]) && isequal(fieldnames(se), {'a'; 'b'}));
chk('snf', isstruct(snf) && isequal(size(snf), [1 1]) && numel(fieldnames(snf)) == 0);
chk('c', iscell(c) && isequal(size(c), [2 2]) && c{1,1} == 1 && strcmp(c{1,2}, 'two'));
chk('c{2,:}', isempty(c{2,1}) && iscell(c{2,2}) && isequal(c{2,2}{1}, int8(3)));
chk('ce', iscell(ce) && isequal(size(ce), [0 0]));
chk('sp', issparse(sp) && isequal(full(sp), [10 0 0; 0 20 0; 30 0 0; 0 0 40]));
chk('spz', issparse(spz) && isequal(full(spz), [0 2+3i; 1-1i 0]));
chk('spl', issparse(spl) && isequal(full(spl) != 0, logical(eye(3))));
chk('sp0', issparse(sp0) && isequal(size(sp0), [3 2]) && nnz(sp0) == 0);
chk('g', isglobal('g') && g == 5 && ! isglobal('d'));
chk('LONG_NAME', LONG_NAME == 63);
chk('big', isequal(big, 0:99999));
chk('bigsp', issparse(bigsp) && nnz(bigsp) == 700000 && isequal(full(bigsp), (1:700000)'));
chk('many', isequal(size(many), [1 30000]) && isequal([many.k], 1:30000));
chk('many.t', isequal(vertcat(many.t), int16([0:29999; -(0:29999); 7 * ones(1, 30000)]')));
chk('noise', isa(noise, 'uint8') && isequal(size(noise), [10485760 1]) && sum(double(noise)) == NOISE_SUM);
chk('noise tail', isequal(noise(end-250:end), uint8(mod((10485760-251:10485759)', 251))));
o = load(fullfile(DIR, ['object' SUFFIX '.mat']));
chk('obj', o.obj.x == 3 && strcmp(o.obj.y, 'why') && o.after == 9);
disp('all checks passed');
""".replace("LONG_FIELD", LONG_FIELD).replace("LONG_NAME", LONG_NAME)
NOISE = noise()
OCTAVE_CHECKS = OCTAVE_CHECKS.replace("NOISE_SUM", str(int(NOISE.astype(np.int64).sum())))


class WrittenFiles(unittest.TestCase):
    """The files of mode "w"."""
    SUFFIX = ""

    @classmethod
    def setUpClass(cls):
        import tempfile
        cls.dir = tempfile.mkdtemp(prefix="matsuite-")
        rc, out, err = harness.run([FIXTURES, cls.dir])
        if rc != 0:
            shutil.rmtree(cls.dir, True)
            raise AssertionError("mat_write_fixtures failed: %r" % err)
        cls.classes = os.path.join(cls.dir, "classes%s.mat" % cls.SUFFIX)
        cls.object = os.path.join(cls.dir, "object%s.mat" % cls.SUFFIX)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def test_header(self):
        # The text names the platform as MATLAB does and the time of writing
        # in UTC, padded with spaces; then the version and byte-order mark.
        with open(self.classes, "rb") as f:
            head = f.read(128)
        lead = b"MATLAB 5.0 MAT-file, Platform: %s, Created on: " % harness.COMPUTER.encode()
        self.assertEqual(head[:len(lead)], lead)
        date = head[len(lead):116].rstrip(b" ").decode()
        written = calendar.timegm(time.strptime(date, "%a %b %d %H:%M:%S %Y UTC"))
        self.assertLess(abs(written - time.time()), 600)
        self.assertEqual(head[116:], b" " * 8 + b"\x00\x01IM")

    def test_scipy_numeric(self):
        m = scipy.io.loadmat(self.classes)
        for name, dtype, value in NUMERIC:
            with self.subTest(name=name):
                got = m[name]
                want = np.array(value, dtype=dtype)
                self.assertEqual(got.dtype, np.dtype(dtype))
                self.assertEqual(got.shape, want.shape)
                self.assertTrue(np.array_equal(got, want))

    def test_scipy_sparse(self):
        m = scipy.io.loadmat(self.classes)
        for name, dtype, value in SPARSE:
            with self.subTest(name=name):
                self.assertTrue(scipy.sparse.issparse(m[name]))
                self.assertEqual(m[name].dtype, np.dtype(dtype))
                self.assertTrue(np.array_equal(m[name].toarray(), np.array(value, dtype=dtype)))

    def test_scipy_large(self):
        m = scipy.io.loadmat(self.classes)
        bigsp = m["bigsp"].tocsc()
        self.assertEqual(bigsp.shape, (700000, 1))
        self.assertTrue(np.array_equal(bigsp.indices, np.arange(700000)))
        self.assertTrue(np.array_equal(bigsp.data, np.arange(1, 700001, dtype=float)))
        many = m["many"]
        self.assertEqual(many.shape, (1, 30000))
        self.assertEqual([many["k"][0, k][0, 0] for k in range(30000)], list(range(1, 30001)))
        t = np.vstack([many["t"][0, k] for k in range(30000)])
        self.assertEqual(t.dtype, np.int16)
        self.assertTrue(np.array_equal(t[:, 0], np.arange(30000)))
        self.assertTrue(np.array_equal(t[:, 1], -np.arange(30000)))
        self.assertTrue(np.all(t[:, 2] == 7))
        self.assertEqual(m["noise"].dtype, np.uint8)
        self.assertTrue(np.array_equal(m["noise"][:, 0], NOISE))

    def test_scipy_text_struct_cell(self):
        m = scipy.io.loadmat(self.classes)
        self.assertEqual(list(m["str"]), ["hello"])
        self.assertEqual(list(m["cn"]), ["h中文"])
        self.assertEqual(list(m["rows"]), ["abc", "def"])
        self.assertEqual(m["ec"].size, 0)
        st = m["st"]
        self.assertEqual(st.shape, (1, 1))
        self.assertEqual(st.dtype.names, ("a", "bb", "empty", "inner", LONG_FIELD))
        self.assertEqual(st["a"][0, 0][0, 0], 1)
        self.assertEqual(list(st["bb"][0, 0]), ["x"])
        self.assertEqual(st["empty"][0, 0].shape, (0, 0))
        self.assertEqual(st["empty"][0, 0].dtype, np.float64)
        self.assertTrue(np.array_equal(st["inner"][0, 0]["q"][0, 0], np.array([[7, 8]], dtype=np.int32)))
        self.assertEqual(st[LONG_FIELD][0, 0][0, 0], 42)
        sa = m["sa"]
        self.assertEqual(sa.shape, (2, 3))
        self.assertEqual([sa["v"].flat[k][0, 0] for k in range(6)], [1, 3, 5, 2, 4, 6])   # row-major flat
        self.assertEqual([sa["w"][k % 2, k // 2][0, 0] for k in range(6)], [10, 20, 30, 40, 50, 60])
        self.assertEqual(m["se"].shape, (0, 0))
        self.assertEqual(m["se"].dtype.names, ("a", "b"))
        self.assertEqual(m["snf"].shape, (1, 1))
        c = m["c"]
        self.assertEqual(c.shape, (2, 2))
        self.assertEqual(c[0, 0][0, 0], 1)
        self.assertEqual(list(c[0, 1]), ["two"])
        self.assertEqual(c[1, 0].shape, (0, 0))
        self.assertEqual(c[1, 1][0, 0].dtype, np.int8)
        self.assertEqual(c[1, 1][0, 0][0, 0], 3)
        self.assertEqual(m["ce"].shape, (0, 0))

    def test_scipy_classes_and_global(self):
        listed = scipy.io.whosmat(self.classes)
        self.assertEqual(sorted((n, c) for n, _, c in listed), sorted(CLASSES))
        self.assertEqual(scipy.io.loadmat(self.classes)["__globals__"], ["g"])
        m = scipy.io.loadmat(self.object)
        self.assertEqual(m["obj"].classname, "widget")
        self.assertEqual(m["obj"]["x"][0, 0][0, 0], 3)
        self.assertEqual(list(m["obj"]["y"][0, 0]), ["why"])
        self.assertEqual(m["after"][0, 0], 9)
        self.assertEqual(scipy.io.whosmat(self.object), [("obj", (1, 1), "object"), ("after", (1, 1), "double")])

    @unittest.skipUnless(harness.OCTAVE_CLI, "Octave not available")
    def test_octave(self):
        script = os.path.join(self.dir, "checks.m")
        with open(script, "w", encoding="utf-8") as f:
            f.write("DIR = '%s'; SUFFIX = '%s';\n" % (self.dir, self.SUFFIX) + OCTAVE_CHECKS)
        rc, out, err = harness.octave("source('%s')" % script, cwd=self.dir)
        self.assertEqual(rc, 0, err.decode(errors="replace"))
        self.assertIn(b"all checks passed", out)

    @unittest.skipUnless(shutil.which("matdump"), "matdump not available")
    def test_matdump(self):
        for path, names in ((self.classes, [n for n, _ in CLASSES]), (self.object, ["obj", "after"])):
            rc, out, err = harness.run(["matdump", "-f", "whos", path])
            self.assertEqual(rc, 0, err)
            listed = [line.split()[0].decode() for line in out.splitlines()[1:] if line.strip()]
            self.assertEqual(sorted(listed), sorted(names))
        # the data of every variable but the large ones (matio lists objects
        # but cannot read their contents, so object.mat stops at the names)
        shown = [n for n, _ in CLASSES if n not in ("bigsp", "many", "big", "noise")]
        rc, out, err = harness.run(["matdump", "-d", self.classes] + shown)
        self.assertEqual((rc, err), (0, b""))
        self.assertNotIn(b"not a supported", out)
        for text in (b"h\xe4\xb8\xad\xe6\x96\x87", b"abc\ndef", b"18446744073709551615 9007199254740993"):
            self.assertIn(text, out)

    @unittest.skipUnless(os.path.exists(MATIO_FLAGS), "mat_matio_flags not built (no libmatio-dev)")
    def test_matio_global_flag(self):
        rc, out, err = harness.run([MATIO_FLAGS, self.classes])
        self.assertEqual((rc, err), (0, b""))
        flags = dict(line.split() for line in out.decode().splitlines())
        self.assertEqual(sorted(flags), sorted(n for n, _ in CLASSES))
        self.assertEqual([n for n, g in flags.items() if g == "global"], ["g"])


class CompressedFiles(WrittenFiles):
    """The same content written in mode "wz"."""
    SUFFIX = "-z"

    def test_our_reader(self):
        # Our reader gives for this file what it gives for the plain one, and
        # the values listed here (the global flag is no part of an array in
        # our layer).
        dumps = []
        for path in (self.classes, os.path.join(self.dir, "classes.mat")):
            rc, out, err = harness.run([READ_DUMP, "whole", path], console=False)
            out = out.replace(b"\r\n", b"\n")  # its records, one a line
            self.assertEqual((rc, err), (0, b""))
            dumps.append(out)
        self.assertEqual(dumps[0], dumps[1])
        values = {}
        for line in dumps[0].splitlines():
            doc = json.loads(line)
            if "name" in doc:
                values[doc["name"]] = doc["value"]
        self.assertEqual(sorted(values), sorted(n for n, _ in CLASSES))
        for name, dtype, value in NUMERIC:
            with self.subTest(name=name):
                want = np.array(value, dtype=dtype)
                got = values[name]
                self.assertEqual(got["dims"], list(want.shape) if want.ndim > 1 else [1, want.size])
                re = np.array(got["re"], dtype=float)
                flat = want.flatten(order="F")
                self.assertTrue(np.array_equal(re, flat.real.astype(float)) or
                                np.array_equal(re.astype(want.dtype), flat.real))
        self.assertTrue(np.array_equal(np.array(values["noise"]["re"], dtype=np.uint8), NOISE))


# The variables of mat_write_fixtures' piecewise files, in file order (the
# first "rep" replaced by the later one).
PIECES = [("recs", (20000, 1), "struct"), ("none", (0, 1), "struct"),
          ("rep", (1, 1), "struct"), ("tail", (1, 1), "double")]

PIECES_OCTAVE = r"""
1;
function chk(what, ok)
  if ! ok
    error('check failed: %s', what);
  end
end
p = load(FILE);
chk('names', isequal(sort(fieldnames(p)), sort({'recs'; 'none'; 'rep'; 'tail'})));
r = p.recs;
chk('recs', isstruct(r) && isequal(size(r), [20000 1]) && isequal(fieldnames(r), {'k'; 't'; 'name'; 'v'}));
chk('recs.k', isequal([r.k], 1:20000));
chk('recs.t', isequal(vertcat(r.t), int16([0:19999; -(0:19999); 7 * ones(1, 20000)]')));
chk('recs.name', isequal({r.name}, arrayfun(@(k) sprintf('r%d', mod(k, 10)), 0:19999, 'UniformOutput', false)));
chk('recs.v odd', all(cellfun(@(v) isa(v, 'double') && isempty(v), {r(1:2:end).v})));
chk('recs.v even', isequal(cellfun(@(v) v{1}, {r(2:2:end).v}), 1:2:19999));
chk('none', isstruct(p.none) && isequal(size(p.none), [0 1]) && isequal(fieldnames(p.none), {'a'; 'b'}));
chk('rep', isstruct(p.rep) && isequal(size(p.rep), [1 1]) && strcmp(p.rep.a, 'x') && p.rep.b == 2);
chk('tail', p.tail == 3);
disp('all checks passed');
"""


class PiecewiseFiles(unittest.TestCase):
    """Struct arrays written element by element, and a name written twice, in
    modes "w" and "wz"."""

    @classmethod
    def setUpClass(cls):
        import tempfile
        cls.dir = tempfile.mkdtemp(prefix="matsuite-")
        rc, out, err = harness.run([FIXTURES, cls.dir, "pieces"])
        if rc != 0:
            shutil.rmtree(cls.dir, True)
            raise AssertionError("mat_write_fixtures failed: %r" % err)
        cls.files = [os.path.join(cls.dir, name) for name in ("pieces.mat", "pieces-z.mat")]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def test_scipy(self):
        for path in self.files:
            with self.subTest(path=os.path.basename(path)):
                self.assertEqual(scipy.io.whosmat(path), PIECES)
                m = scipy.io.loadmat(path)
                r = m["recs"]
                self.assertEqual(r.dtype.names, ("k", "t", "name", "v"))
                self.assertEqual([r["k"][k, 0][0, 0] for k in range(20000)], list(range(1, 20001)))
                t = np.vstack([r["t"][k, 0] for k in range(20000)])
                self.assertEqual(t.dtype, np.int16)
                self.assertTrue(np.array_equal(t[:, 0], np.arange(20000)))
                self.assertTrue(np.array_equal(t[:, 1], -np.arange(20000)))
                self.assertTrue(np.all(t[:, 2] == 7))
                self.assertEqual([str(r["name"][k, 0][0]) for k in range(20000)],
                                 ["r%d" % (k % 10) for k in range(20000)])
                for k in range(20000):
                    v = r["v"][k, 0]
                    if k % 2 == 0:
                        self.assertEqual((v.dtype, v.shape), (np.float64, (0, 0)))
                    else:
                        self.assertEqual(v[0, 0][0, 0], k)
                self.assertEqual(m["none"].dtype.names, ("a", "b"))
                self.assertEqual(list(m["rep"]["a"][0, 0]), ["x"])
                self.assertEqual(m["rep"]["b"][0, 0][0, 0], 2)
                self.assertEqual(m["tail"][0, 0], 3)

    @unittest.skipUnless(harness.OCTAVE_CLI, "Octave not available")
    def test_octave(self):
        for path in self.files:
            with self.subTest(path=os.path.basename(path)):
                script = os.path.join(self.dir, "checks.m")
                with open(script, "w", encoding="utf-8") as f:
                    f.write("FILE = '%s';\n" % path + PIECES_OCTAVE)
                rc, out, err = harness.octave("source('%s')" % script, cwd=self.dir)
                self.assertEqual(rc, 0, err.decode(errors="replace"))
                self.assertIn(b"all checks passed", out)

    @unittest.skipUnless(shutil.which("matdump"), "matdump not available")
    def test_matdump(self):
        for path in self.files:
            with self.subTest(path=os.path.basename(path)):
                rc, out, err = harness.run(["matdump", "-f", "whos", path])
                self.assertEqual(rc, 0, err)
                listed = [line.split()[0].decode() for line in out.splitlines()[1:] if line.strip()]
                self.assertEqual(listed, [n for n, _, _ in PIECES])
                rc, out, err = harness.run(["matdump", "-d", path, "rep", "none", "tail"])
                self.assertEqual((rc, err), (0, b""))
                self.assertNotIn(b"not a supported", out)

    def test_our_reader(self):
        # the compressed file reads as the plain one, whose bytes the unit
        # tests compare with matPutVariable's
        dumps = []
        for path in self.files:
            rc, out, err = harness.run([READ_DUMP, "whole", path], console=False)
            self.assertEqual((rc, err), (0, b""))
            dumps.append(out.replace(b"\r\n", b"\n"))
        self.assertEqual(dumps[0], dumps[1])
        names = [json.loads(line).get("name") for line in dumps[0].splitlines()]
        self.assertEqual([n for n in names if n], [n for n, _, _ in PIECES])


if __name__ == "__main__":
    harness.main()
