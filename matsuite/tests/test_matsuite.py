"""The matsuite tool end to end: `ls` and `dump` of files written by scipy,
Octave and libmat (through `convert`) against scipy's whosmat and loadmat;
`convert` into each form read back by scipy, h5py, Octave, matio's matdump
and our own reader; Level 4's refusal of what it cannot hold; the messages
and exit statuses of failures."""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import scipy.io
import scipy.sparse

sys.path.insert(0, os.path.join(os.environ.get("MATSUITE_SOURCE", ""), "tests", "lib"))
import harness  # noqa: E402

try:
    import h5py
except ImportError:
    h5py = None

MATSUITE = harness.program("matsuite")
MATDUMP = shutil.which("matdump")
NO_V73 = "this Windows build reads or writes no v7.3 files (built without HDF5, or no helper program)"


def builds_v73():
    """Whether the build writes and reads v7.3: always on Linux (where a
    failure is a fault to report, not a skip); on Windows where it was built
    with HDF5, as a conversion of a small file into v7.3 shows."""
    if not harness.WINDOWS:
        return True
    if not harness.V73_READS:
        return False
    work = tempfile.mkdtemp(prefix="matsuite-")
    try:
        src, out = os.path.join(work, "a.mat"), os.path.join(work, "b.mat")
        scipy.io.savemat(src, {"a": 1.0})
        return harness.run([MATSUITE, "convert", "-v7.3", src, out])[0] == 0
    finally:
        shutil.rmtree(work, True)


V73 = builds_v73()

# What Level 4 can hold (two dimensions; numeric, logical, char, sparse).
LEVEL4 = {
    "d": np.array([[1.5, -2.0, 0.1], [1e300, -0.0, math.pi]]),
    "z": np.array([[1 + 2j, 3.25 - 4j]]),
    "f4": np.array([[0.1, -7.5]], dtype=np.float32),
    "i8": np.array([[-128, 127]], dtype=np.int8),
    "u8": np.array([[0, 255]], dtype=np.uint8),
    "i16": np.array([[-32768, 32767]], dtype=np.int16),
    "u16": np.array([[65535]], dtype=np.uint16),
    "i32": np.array([[-2**31, 2**31 - 1]], dtype=np.int32),
    "u32": np.array([[2**32 - 1]], dtype=np.uint32),
    "i64": np.array([[-2**53, 2**53]], dtype=np.int64),
    "lg": np.array([[True, False, True]]),
    "txt": "it's text",
    "rows": np.array(["ab", "cd"]),
    "sp": scipy.sparse.csc_matrix(np.array([[0, 2.5, 0], [1, 0, -3]])),
    "spz": scipy.sparse.csc_matrix(np.array([[0, 2.5j], [1, 0]])),
    "e": np.zeros((0, 3)),
    "inf": np.array([[math.inf, -math.inf, math.nan]]),
}
# and what it cannot
OTHERS = {
    "st": {"f": 1.0, "name": "x"},
    "c": np.array([1.0, "ab"], dtype=object),
    "nd": np.arange(24.0).reshape((2, 3, 4), order="F"),
}
WHOS_CLASS = {"float64": "double", "complex128": "double", "float32": "single", "bool": "logical"}
ITEM_BYTES = {"double": 8, "single": 4, "int8": 1, "uint8": 1, "int16": 2, "uint16": 2,
              "int32": 4, "uint32": 4, "int64": 8, "uint64": 8, "logical": 1, "char": 2}


def matsuite(*args, env=None):
    return harness.run([MATSUITE] + list(args), env=env)


def ls_json(test, path, *options):
    rc, out, err = matsuite("ls", "--json", *options, path)
    test.assertEqual((rc, err), (0, b""))
    return json.loads(out.decode("utf-8"))


def same(test, got, want, what):
    """Values equal bit for bit (NaN equal to NaN)."""
    got, want = np.asarray(got), np.asarray(want)
    test.assertEqual(got.shape, want.shape, what)
    nan = got.dtype.kind in "fc" and want.dtype.kind in "fc"
    test.assertTrue(np.array_equal(got, want, equal_nan=nan), "%s: %r != %r" % (what, got, want))


def blocks(dump):
    """A dump's variables, each its heading and indented lines, in name
    order (a v7.3 file without creation order lists its variables by name)."""
    out = []
    for line in dump.decode("utf-8").splitlines():
        if line.startswith(" "):
            out[-1] += "\n" + line
        else:
            out.append(line)
    return sorted(out)


def dump_values(text):
    """The arrays of a dump of 2-D numeric and char variables: name -> (heading
    words, rows of the value lines)."""
    arrays, current = {}, None
    for line in text.splitlines():
        if not line.startswith(" "):
            name, rest = line.split(": ", 1)
            current = arrays[name] = (rest, [])
        else:
            current[1].append(line.strip())
    return arrays


def parse_number(word):
    if word.endswith("i"):
        # 1.5-2i, 0+2.5i, 1e+300-1i
        body = word[:-1]
        at = max(i for i in range(1, len(body)) if body[i] in "+-" and body[i - 1] != "e")
        return complex(parse_number(body[:at]), parse_number(body[at:]))
    return float(word)


class Listing(unittest.TestCase):
    def setUp(self):
        self.dir = harness.tempdir(self)

    def check_against_whosmat(self, path):
        """ls --json of path against scipy's whosmat (names, sizes, classes)
        and the bytes of the values scipy's loadmat gives."""
        got = ls_json(self, path)
        whos = scipy.io.whosmat(path)
        values = scipy.io.loadmat(path)
        self.assertEqual([e["name"] for e in got], [w[0] for w in whos])
        for entry, (name, shape, cls) in zip(got, whos):
            with self.subTest(name=name):
                value = values[name]
                if cls == "char":
                    # whosmat gives a char array's rows only
                    shape = (len(value), len(value[0]) if len(value) else 0)
                self.assertEqual(tuple(entry["dims"]), shape)
                self.assertEqual(entry["sparse"], cls == "sparse")
                if cls != "sparse":
                    self.assertEqual(entry["class"], cls)
                if cls in ITEM_BYTES:
                    parts = 2 if np.iscomplexobj(value) else 1
                    self.assertEqual(entry["bytes"], ITEM_BYTES[cls] * int(np.prod(shape)) * parts)
                    self.assertEqual(entry["complex"], bool(parts == 2))
                else:
                    self.assertIsNone(entry["bytes"])  # needs the data: --full
        return got

    def test_scipy_files_in_each_form(self):
        values = dict(LEVEL4, **OTHERS)
        for form, options in [("v6", {}), ("v7", {"do_compression": True}), ("v4", {"format": "4"})]:
            with self.subTest(form=form):
                path = os.path.join(self.dir, form + ".mat")
                if form == "v4":
                    # what scipy's Level 4 writer takes
                    scipy.io.savemat(path, {k: v for k, v in LEVEL4.items()
                                            if k not in ("lg", "i8", "u32", "i64")}, **options)
                else:
                    scipy.io.savemat(path, values, **options)
                self.check_against_whosmat(path)

    def test_octave_files_in_each_form(self):
        if not harness.have_octave():
            self.skipTest("Octave is not installed: no Octave-written files")
        code = ("d = [1.5 -2; 1e300 pi]; z = [1+2i 3]; f4 = single([0.1 2]); i8 = int8([-5 7]);"
                "u16 = uint16(65535); lg = [true false]; s = 'hello'; sp = sparse([0 2.5; 1 0]);"
                "st.a = 1; st.b = 'x'; c = {1, 'ab'}; nd = reshape(1:8, 2, 2, 2);"
                "save('-v6', 'o6.mat'); save('-v7', 'o7.mat'); save('-v4', 'o4.mat', 'd', 'z', 's', 'sp')")
        rc, _, err = harness.octave(code, cwd=self.dir)
        self.assertEqual(rc, 0, err)
        for form in ("o6", "o7", "o4"):
            with self.subTest(form=form):
                self.check_against_whosmat(os.path.join(self.dir, form + ".mat"))

    @unittest.skipUnless(V73, NO_V73)
    def test_hdf5storage_v73_file(self):
        """A v7.3 file of hdf5storage lists and dumps as scipy's Level 5 file
        of the same values does."""
        try:
            import hdf5storage
        except ImportError:
            self.skipTest("hdf5storage (python3-hdf5storage) is not installed")
        # (not the empty 0x3: hdf5storage writes an empty's sizes in HDF5's
        # order, MATLAB in its own; nor the two-row text, which it writes as
        # one row of 4 characters)
        values = {k: v for k, v in LEVEL4.items()
                  if not scipy.sparse.issparse(v) and k not in ("e", "rows")}
        v73, v6 = os.path.join(self.dir, "h.mat"), os.path.join(self.dir, "s.mat")
        hdf5storage.savemat(v73, values, format="7.3", matlab_compatible=True)
        scipy.io.savemat(v6, values)
        strip = lambda entries: sorted((e["name"], e["class"], e["dims"], e["bytes"], e["complex"])
                                       for e in entries)
        self.assertEqual(strip(ls_json(self, v73)), strip(ls_json(self, v6)))
        dumps = []
        for path in (v73, v6):
            rc, out, err = matsuite("dump", path)
            self.assertEqual((rc, err), (0, b""))
            dumps.append(blocks(out))
        self.assertEqual(dumps[0], dumps[1])

    def test_full_gives_the_bytes_of_sparse_and_containers(self):
        path = os.path.join(self.dir, "f.mat")
        scipy.io.savemat(path, dict(LEVEL4, **OTHERS))
        got = {e["name"]: e["bytes"] for e in ls_json(self, path, "--full")}
        sp, spz = LEVEL4["sp"], LEVEL4["spz"]
        self.assertEqual(got["sp"], sp.nnz * (8 + 8) + (sp.shape[1] + 1) * 8)
        self.assertEqual(got["spz"], spz.nnz * (16 + 8) + (spz.shape[1] + 1) * 8)
        self.assertEqual(got["st"], 8 + 2)  # a double and one char
        self.assertEqual(got["c"], 8 + 4)
        self.assertEqual(got["d"], 48)

    def test_table_lines(self):
        path = os.path.join(self.dir, "t.mat")
        scipy.io.savemat(path, {"alpha": np.zeros((2, 3)), "z": LEVEL4["z"], "sp": LEVEL4["sp"]})
        rc, out, err = matsuite("ls", path)
        self.assertEqual((rc, err), (0, b""))
        lines = out.decode().splitlines()
        self.assertEqual(lines[0].split(), ["Name", "Size", "Bytes", "Class", "Attributes"])
        self.assertEqual(lines[1], "")
        self.assertEqual([l.split() for l in lines[2:]],
                         [["alpha", "2x3", "48", "double"], ["z", "1x2", "32", "double", "complex"],
                          ["sp", "2x3", "-", "double", "sparse"]])
        # several files: each under its name
        rc, out, _ = matsuite("ls", path, path)
        self.assertEqual(rc, 0)
        self.assertEqual(out.decode().count(path + ":\n"), 2)

    def test_global_flag_in_each_form(self):
        """Octave's global variable (Level 5), and ours through convert into
        Level 5, compressed Level 5 and v7.3; Level 4 has no such flag."""
        if not harness.have_octave():
            self.skipTest("Octave is not installed: no Octave-written global variable")
        src = os.path.join(self.dir, "oct.mat")
        rc, _, err = harness.octave("global g; g = [1 2]; x = 3; save('-v7', '%s', 'g', 'x')" % src)
        self.assertEqual(rc, 0, err)
        forms = [("-v6", True), ("-v7", True), ("-v4", False)]
        if V73:
            forms.append(("-v7.3", True))
        self.assertEqual([(e["name"], e["global"]) for e in ls_json(self, src)],
                         [("g", True), ("x", False)])
        for option, kept in forms:
            with self.subTest(form=option):
                out = os.path.join(self.dir, "g%s.mat" % option)
                rc, _, err = matsuite("convert", option, src, out)
                self.assertEqual((rc, err), (0, b""))
                self.assertEqual([(e["name"], e["global"]) for e in ls_json(self, out)],
                                 [("g", kept), ("x", False)])
                rc, text, _ = matsuite("ls", out)
                self.assertEqual("global" in text.decode(), kept)


class Dump(unittest.TestCase):
    def setUp(self):
        self.dir = harness.tempdir(self)

    def test_values_read_back_exactly(self):
        path = os.path.join(self.dir, "v.mat")
        rng = np.random.default_rng(19)
        # random doubles and singles over the whole exponent range, subnormals included
        wide = rng.standard_normal((40, 50)) * 10.0 ** rng.integers(-320, 300, (40, 50))
        scipy.io.savemat(path, dict(LEVEL4, wide=wide, wide4=wide.astype(np.float32),
                                    tiny=np.array([[5e-324, -2.2250738585072014e-308]])))
        loaded = scipy.io.loadmat(path)
        rc, out, err = matsuite("dump", path)
        self.assertEqual((rc, err), (0, b""))
        arrays = dump_values(out.decode("utf-8"))
        for name, value in loaded.items():
            if name.startswith("__"):
                continue
            heading, rows = arrays[name]
            with self.subTest(name=name):
                if scipy.sparse.issparse(value):
                    self.assertIn("[", heading)
                    coo = value.tocoo()
                    want = sorted(((int(c) + 1, int(r) + 1), v) for r, c, v in
                                  zip(coo.row, coo.col, coo.data))
                    got = []
                    for row in rows:
                        where, number = row.split(" ")
                        r, c = (int(x) for x in where.strip("()").split(","))
                        got.append(((c, r), parse_number(number)))
                    self.assertEqual(sorted(got), want)
                elif value.dtype.kind == "U":
                    self.assertEqual(rows, ["'%s'" % s.replace("'", "''") for s in value])
                else:
                    numbers = [[parse_number(w) for w in row.split()] for row in rows]
                    same(self, np.array(numbers, dtype=value.dtype).reshape(value.shape), value,
                         name)
                    # the class as scipy read it
                    self.assertTrue(heading.startswith("x".join(map(str, value.shape)) + " "))

    def test_structs_cells_and_pages(self):
        path = os.path.join(self.dir, "n.mat")
        scipy.io.savemat(path, {"st": {"f": 1.0, "name": "x"},
                                "c": np.array([1.0, {"a": 2.0}], dtype=object),
                                "nd": np.arange(8.0).reshape((2, 2, 2), order="F"),
                                "q": "x\U0001F600y", "pages": np.array([["ab", "cd"]])})
        rc, out, err = matsuite("dump", path)
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual(out.decode().splitlines(), [
            "st: 1x1 struct", "  f: 1x1 double", "    1", "  name: 1x1 char", "    'x'",
            "c: 1x2 cell", "  {1}: 1x1 double", "    1", "  {2}: 1x1 struct",
            "    a: 1x1 double", "      2",
            "nd: 2x2x2 double", "  (:,:,1)", "    0 2", "    1 3", "  (:,:,2)", "    4 6",
            "    5 7",
            # a character outside the BMP is two UTF-16 units
            "q: 1x4 char", "  'x\U0001F600y'",
            # scipy's 1x2 array of 2-character texts: 1x2x2 char
            "pages: 1x2x2 char", "  (:,:,1)", "    'ac'", "  (:,:,2)", "    'bd'"])

    def test_variables_named(self):
        path = os.path.join(self.dir, "s.mat")
        scipy.io.savemat(path, {"a": 1.0, "b": 2.0, "c": 3.0})
        rc, out, err = matsuite("dump", path, "c", "a")
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual(out.decode().splitlines(), ["a: 1x1 double", "  1", "c: 1x1 double", "  3"])
        rc, out, err = matsuite("dump", path, "nothere")
        self.assertEqual(rc, 1)
        self.assertEqual(err.decode(), "matsuite: %s: no variable 'nothere'\n" % path)


class Convert(unittest.TestCase):
    def setUp(self):
        self.dir = harness.tempdir(self)
        self.src = os.path.join(self.dir, "src.mat")
        scipy.io.savemat(self.src, dict(LEVEL4, **OTHERS))
        self.src4 = os.path.join(self.dir, "src4.mat")
        scipy.io.savemat(self.src4, LEVEL4)

    def convert(self, option, src, name):
        out = os.path.join(self.dir, name)
        rc, stdout, err = matsuite("convert", option, src, out)
        self.assertEqual((rc, stdout, err), (0, b"", b""))
        return out

    def dump(self, path):
        rc, out, err = matsuite("dump", path)
        self.assertEqual((rc, err), (0, b""))
        return out

    def test_level5_forms_and_back(self):
        """-v6 and -v7 outputs load in scipy as the source does, and our own
        dump of each is the source's, also after a round trip through v4."""
        want = scipy.io.loadmat(self.src)
        for option in ("-v6", "-v7"):
            with self.subTest(form=option):
                out = self.convert(option, self.src, "o%s.mat" % option)
                got = scipy.io.loadmat(out)
                for name in LEVEL4:
                    if scipy.sparse.issparse(want[name]):
                        same(self, got[name].toarray(), want[name].toarray(), name)
                    else:
                        same(self, got[name], want[name], name)
                self.assertEqual(self.dump(out), self.dump(self.src))

    @unittest.skipUnless(V73, NO_V73)
    def test_v73_and_back(self):
        out = self.convert("-v7.3", self.src, "o73.mat")
        self.assertEqual(blocks(self.dump(out)), blocks(self.dump(self.src)))
        back = self.convert("-v6", out, "back.mat")
        self.assertEqual(blocks(self.dump(back)), blocks(self.dump(self.src)))
        if h5py is None:
            self.skipTest("h5py (python3-h5py) is not installed")
        with h5py.File(out, "r") as f:
            # MATLAB's layout: dimensions reversed
            same(self, f["d"][()].T, LEVEL4["d"], "d")
            self.assertEqual(f["d"].attrs["MATLAB_class"], b"double")
            self.assertEqual(f["st"].attrs["MATLAB_class"], b"struct")

    def test_level4_read_by_every_peer(self):
        out = self.convert("-v4", self.src4, "o4.mat")
        got = scipy.io.loadmat(out)
        for name, value in LEVEL4.items():
            with self.subTest(name=name):
                if scipy.sparse.issparse(value):
                    same(self, got[name].toarray(), value.toarray(), name)
                elif isinstance(value, str) or value.dtype.kind == "U":
                    same(self, got[name], np.atleast_1d(value), name)
                else:
                    # stored in their own type where Level 4 has one, else as doubles
                    same(self, got[name].astype(np.result_type(value, np.float64)),
                         np.asarray(value).astype(np.result_type(value, np.float64)), name)
        # our reader: every matrix as double (as MATLAB loads Level 4)
        classes = {e["name"]: (e["class"], e["dims"]) for e in ls_json(self, out)}
        self.assertEqual(classes["i16"], ("double", [1, 2]))
        self.assertEqual(classes["rows"], ("char", [2, 2]))
        back = self.convert("-v6", out, "back.mat")
        loaded = scipy.io.loadmat(back)
        same(self, loaded["i64"], LEVEL4["i64"].astype(float), "i64")
        same(self, loaded["lg"], LEVEL4["lg"].astype(float), "lg")
        same(self, loaded["spz"].toarray(), LEVEL4["spz"].toarray(), "spz")

    def test_level4_in_octave_and_matdump(self):
        out = self.convert("-v4", self.src4, "o4.mat")
        if harness.have_octave():
            rc, text, err = harness.octave(
                "load('%s'); printf('%%.17g ', d, real(z), imag(z), i32, full(sp), imag(full(spz)));"
                "printf('|%%s|%%s|', txt, rows(2,:))" % out)
            self.assertEqual(rc, 0, err)
            numbers, txt, row = text.decode().split("|")[:3]
            want = np.concatenate([LEVEL4["d"].ravel("F"), LEVEL4["z"].real.ravel(),
                                   LEVEL4["z"].imag.ravel(), LEVEL4["i32"].ravel(),
                                   LEVEL4["sp"].toarray().ravel("F"),
                                   LEVEL4["spz"].toarray().imag.ravel("F")])
            same(self, [float(w) for w in numbers.split()], want, "Octave")
            self.assertEqual((txt, row), ("it's text", "cd"))
        if MATDUMP:
            p = subprocess.run([MATDUMP, "-d", out, "i16", "sp"], capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertIn("-32768 32767", p.stdout)
            self.assertIn("(1,2)  2.5", p.stdout)
            self.assertIn("(2,3)  -3", p.stdout)
        if not harness.have_octave() and not MATDUMP:
            self.skipTest("neither Octave nor matdump is installed")

    @unittest.skipUnless(V73, NO_V73)
    def test_v73_refuses_an_object(self):
        """libmat's v7.3 writer holds no objects: the put fails, the variable
        is named and OUT is left as it was."""
        from scipy.io.matlab import MatlabObject
        fields = np.zeros((1, 1), dtype=[("x", object)])
        fields[0, 0]["x"] = np.array([[1.0]])
        src = os.path.join(self.dir, "obj.mat")
        scipy.io.savemat(src, {"a": 1.0, "obj": MatlabObject(fields, "myclass")})
        self.assertEqual([(e["name"], e["class"]) for e in ls_json(self, src)],
                         [("a", "double"), ("obj", "myclass")])
        out = os.path.join(self.dir, "o73.mat")
        rc, stdout, err = matsuite("convert", "-v7.3", src, out)
        self.assertEqual((rc, stdout, err.decode()),
                         (1, b"", "matsuite: %s: variable 'obj' cannot be written: "
                                  "the form cannot hold it\n" % out))
        self.assertFalse(os.path.exists(out))
        # and Level 5 holds it
        back = self.convert("-v6", src, "o6.mat")
        self.assertEqual(self.dump(back), self.dump(src))

    def test_level4_refuses_what_it_cannot_hold(self):
        out = os.path.join(self.dir, "keep.mat")
        with open(out, "wb") as f:
            f.write(b"earlier")
        rc, stdout, err = matsuite("convert", "-v4", self.src, out)
        self.assertEqual(rc, 1)
        self.assertEqual(stdout, b"")
        lines = err.decode().splitlines()
        self.assertEqual(len(lines), 3, lines)
        for name, what in [("st", "1x1 struct"), ("c", "1x2 cell"), ("nd", "2x3x4 double")]:
            self.assertTrue(any(l.startswith("matsuite: %s: variable '%s' (%s) cannot be converted: "
                                             % (self.src, name, what)) for l in lines), lines)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"earlier")
        self.assertEqual(sorted(os.listdir(self.dir)), ["keep.mat", "src.mat", "src4.mat"])


class Failures(unittest.TestCase):
    def setUp(self):
        self.dir = harness.tempdir(self)

    def test_messages_and_statuses(self):
        missing = os.path.join(self.dir, "missing.mat")
        text = os.path.join(self.dir, "text.mat")
        with open(text, "wb") as f:
            f.write(b"not a MAT file at all, just words\n" * 4)
        good = os.path.join(self.dir, "good.mat")
        scipy.io.savemat(good, {"a": 1.0})
        nowhere = os.path.join(self.dir, "no-such-folder", "out.mat")
        cases = [
            (["ls", missing], "matsuite: %s: No such file or directory\n" % missing),
            (["dump", missing], "matsuite: %s: No such file or directory\n" % missing),
            (["convert", "-v6", missing, good], "matsuite: %s: No such file or directory\n" % missing),
            (["ls", text], "matsuite: %s: not a MAT file (or of a form not read here)\n" % text),
            (["ls", self.dir], "matsuite: %s: Is a directory\n" % self.dir),
            (["convert", "-v6", good, nowhere],
             "matsuite: %s: cannot be written as Level 5: No such file or directory\n" % nowhere),
            (["convert", "-v5", good, nowhere],
             "matsuite: convert: use matsuite convert -v4|-v6|-v7|-v7.3 IN OUT\n"),
            (["ls", "--bogus", good],
             "matsuite: ls: unknown option --bogus (matsuite --help tells the options)\n"),
        ]
        for argv, message in cases:
            with self.subTest(argv=argv):
                rc, out, err = matsuite(*argv)
                self.assertEqual((rc, err.decode()), (1, message))
        # a file that fails among good ones: the good ones are still listed
        rc, out, err = matsuite("ls", good, missing)
        self.assertEqual(rc, 1)
        self.assertIn(b"  a ", out)
        # a variable whose values cannot be read (its data element claims more
        # bytes than its array holds): listed from its header, named by dump
        # and convert, OUT left as it was
        bad = os.path.join(self.dir, "bad.mat")
        scipy.io.savemat(bad, {"a": np.array([[1.0, 2.0]]), "b": np.array([[3.0, 4.0, 5.0]])})
        with open(bad, "r+b") as f:
            data = f.read()
            # b's name, a small element (count 1, type miINT8, "b", padding),
            # then its real part's tag
            at = data.rindex(b"\1\0\1\0b\0\0\0") + 8
            self.assertEqual(data[at:at + 8], bytes([9, 0, 0, 0, 24, 0, 0, 0]))
            f.seek(at + 4)
            f.write(bytes([64]))
        rc, out, err = matsuite("ls", bad)
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual([l.split()[0] for l in out.decode().splitlines()[2:]], ["a", "b"])
        failure = "matsuite: %s: variable 'b' cannot be read\n" % bad
        rc, out, err = matsuite("dump", bad)
        self.assertEqual((rc, out, err.decode()), (1, b"a: 1x2 double\n  1 2\n", failure))
        for option in ("-v4", "-v6", "-v7") + (("-v7.3",) if V73 else ()):
            with self.subTest(form=option):
                rc, out, err = matsuite("convert", option, bad, good)
                self.assertEqual((rc, out, err.decode()), (1, b"", failure))
                self.assertEqual(scipy.io.loadmat(good)["a"], 1.0)
        rc, out, err = matsuite("bogus")
        self.assertEqual(rc, 1)
        self.assertTrue(err.startswith(b"matsuite: unknown command bogus\nusage: matsuite ls"))
        self.assertFalse(os.path.exists(os.path.dirname(nowhere)))

    @unittest.skipIf(harness.WINDOWS, "Windows has no /dev/full")
    def test_output_that_cannot_be_written(self):
        good = os.path.join(self.dir, "good.mat")
        scipy.io.savemat(good, {"a": np.zeros((100, 100))})
        for argv in (["ls", good], ["dump", good]):
            with self.subTest(argv=argv):
                with open("/dev/full", "wb") as full:
                    p = subprocess.run([MATSUITE] + argv, stdout=full, stderr=subprocess.PIPE)
                self.assertEqual((p.returncode, p.stderr),
                                 (1, b"matsuite: standard output: No space left on device\n"))

    def test_help(self):
        rc, out, err = matsuite("--help")
        self.assertEqual((rc, err), (0, b""))
        for word in (b"matsuite ls", b"matsuite dump", b"matsuite convert", b"Bytes are"):
            self.assertIn(word, out)
        # (--version: tests/version_test.py, with the other programs)


if __name__ == "__main__":
    harness.main()
