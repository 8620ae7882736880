"""framemat end to end: frame data files built here byte by byte, converted by
framemat, and the MAT files loaded by independent readers (scipy, Octave) and
compared with what the frame files hold; messages and exit statuses compared
as bytes with Python's GBK codec; failures that must leave nothing behind."""
import math
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.environ.get("MATSUITE_SOURCE", ""), "tests", "lib"))
import harness  # noqa: E402

import numpy as np  # noqa: E402
import scipy.io  # noqa: E402

FRAMEMAT = harness.program("framemat")
SYNC = 0xAAAAAAAA
NAMES = ("startv", "frameLen", "type", "data", "endv")
# type code -> (class name, numpy dtype); anything else is uint8
CLASSES = {1: ("single", "<f4"), 2: ("double", "<f8"), 3: ("int16", "<i2"), 4: ("int32", "<i4")}
TOOLS = os.path.join(harness.SOURCE, "tools")


class Frames:
    """A frame data file under construction, with the records a reader must
    find: (offset, frameLen, type, endv or None when the file holds no end word)."""

    def __init__(self):
        self.data = bytearray()
        self.expected = []

    def record(self, type_code, payload, endv, found=True, frame_len=None):
        frame_len = 16 + len(payload) if frame_len is None else frame_len
        if found:
            self.expected.append((len(self.data), frame_len, type_code, endv))
        self.data += struct.pack("<III", SYNC, frame_len, type_code) + payload
        self.data += struct.pack("<I", endv)
        return self

    def cut_record(self, type_code, frame_len, present):
        """A last record whose frameLen reaches past the end of the file."""
        self.expected.append((len(self.data), frame_len, type_code, None))
        self.data += struct.pack("<III", SYNC, frame_len, type_code) + present
        return self

    def gap(self, raw):
        self.data += raw
        return self

    def write(self, path):
        with open(path, "wb") as f:
            f.write(self.data)
        return path


def mixed_frames():
    f = Frames()
    f.record(1, struct.pack("<3f", 1.5, -2.25, float("inf")), 0x11111111)
    f.gap(b"\x01\x02\x03\x04")
    f.record(2, struct.pack("<d", math.pi) + b"\x05\x06\x07\x08", 0xFFFFFFFF)  # frameLen 28
    f.record(3, struct.pack("<3h", -3, 32767, -32768), 7)                      # frameLen 22
    f.gap(b"\x00" * 8)
    f.record(4, struct.pack("<4I", 1, SYNC, 40, 3), 0x80000000)               # sync word in payload
    f.record(9, b"unlisted\x00\xff", 0x99)                                     # odd length, uint8
    f.record(4, b"", 0x01020304)                                               # frameLen 16
    f.gap(b"\x11\x22")                                                         # hides the next record
    f.record(1, struct.pack("<f", 9.0), 5, found=False)
    f.gap(b"\x33\x44")                                                         # back on the 4-byte steps
    f.record(2, struct.pack("<2d", -1e300, 2.5), 6)
    f.cut_record(3, 1000, struct.pack("<3h", 1, 2, 3) + b"\x09")               # runs past the end
    return f


def long_frames():
    """Megabytes of long records (read by several threads) among short ones,
    ending with a long record cut short."""
    rng = np.random.default_rng(5)
    f = Frames()
    for k in range(120):
        n = int(rng.integers(0, 64)) if k % 4 == 3 else int(rng.integers(8192, 40000))
        payload = rng.integers(0, 0xA0, n, dtype=np.uint8).tobytes()
        f.record(int(rng.choice([1, 2, 3, 4, 6])), payload, k)
        if k % 9 == 4:
            f.gap(b"\x5a" * 4)
    f.cut_record(4, 60000, bytes(range(0xA0)) * 100 + b"\x01\x02")
    return f


def expected_data(frames, offset, frame_len, type_code, endv):
    """(class name, payload bytes) of a record, from the frame file's bytes."""
    cls, dt = CLASSES.get(type_code, ("uint8", "u1"))
    size = np.dtype(dt).itemsize
    avail = len(frames.data) - offset - 12
    n = min(frame_len - 16, avail) // size
    return cls, bytes(frames.data[offset + 12:offset + 12 + n * size])


def framemat(*args, cwd=None, preexec_fn=None, env=None):
    p = subprocess.run(harness.command([FRAMEMAT, *args]), stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd, timeout=300,
                       preexec_fn=preexec_fn, env=None if env is None else dict(os.environ, **env))
    if harness.WINDOWS:
        return p.returncode, harness.console_bytes(p.stdout), harness.console_bytes(p.stderr)
    return p.returncode, p.stdout, p.stderr


def linux_only(test, why):
    if harness.WINDOWS:
        test.skipTest("a Linux case: " + why)


def write_slowly(fifo, data):
    """Writes data into the FIFO in pieces of 1 byte to 40 KB, cutting headers,
    payloads and end words anywhere, with pauses between them."""
    pieces = [1, 4093, 11, 40000, 2, 7, 64, 17000, 5, 12]
    # Opened without waiting, and retried, so that a reader that never comes
    # fails the test instead of holding it up.
    deadline = time.monotonic() + 60
    while True:
        try:
            fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError:
            if time.monotonic() > deadline:
                return
            time.sleep(0.01)
    os.set_blocking(fd, True)
    with open(fd, "wb", buffering=0) as f:
        done, k = 0, 0
        while done < len(data):
            n = pieces[k % len(pieces)]
            f.write(data[done:done + n])
            done, k = done + n, k + 1
            time.sleep(0.0005 if k % 25 else 0.05)


def write_failed(name):
    return harness.gbk("MAT文件" + name + "写入出错!\n")


OCTAVE_DUMP = r"""
for i = 1:numel(files)
  s = load(files{i});
  fd = s.framedata;
  printf('file %s %s %d %d %s\n', files{i}, class(fd), size(fd, 1), size(fd, 2), strjoin(fieldnames(fd)', ','));
  for k = 1:numel(fd)
    e = fd(k);
    ok = 1;
    v = {e.startv, e.frameLen, e.type, e.endv};
    for j = 1:4
      ok = ok && isa(v{j}, 'double') && isequal(size(v{j}), [1 1]) && isreal(v{j});
    end
    b = sprintf('%02x', typecast(e.data(:)', 'uint8'));
    printf('rec %d %.17g %.17g %.17g %.17g %s %d %d %d x%s\n', ok, e.startv, e.frameLen, e.type, ...
           e.endv, class(e.data), size(e.data, 1), size(e.data, 2), isreal(e.data), b);
  end
end
"""


def octave_records(test, mats):
    """What Octave's load finds in each MAT file: {path: (class, rows, cols,
    fields, [record tuples])}."""
    names = "{" + ",".join("'%s'" % m for m in mats) + "}"
    rc, out, err = harness.octave("files = %s;\n%s" % (names, OCTAVE_DUMP))
    test.assertEqual(rc, 0, err.decode(errors="replace"))
    result = {}
    current = None
    for line in out.decode().splitlines():
        w = line.split()
        if w and w[0] == "file":
            current = w[1]
            result[current] = (w[2], int(w[3]), int(w[4]), tuple(w[5].split(",")), [])
        elif w and w[0] == "rec":
            result[current][4].append(w[1:])
    return result


def matdump_values(frames):
    """The values matdump -d prints for framedata, record by record (%g for
    floating point, %d for integers)."""
    out = []
    for offset, frame_len, type_code, endv in frames.expected:
        cls, payload = expected_data(frames, offset, frame_len, type_code, endv)
        dt = np.dtype(CLASSES.get(type_code, ("uint8", "u1"))[1])
        fmt = "%g" if dt.kind == "f" else "%d"
        out += ["%g" % v for v in (SYNC, frame_len, type_code)]
        out += [fmt % v for v in np.frombuffer(payload, dtype=dt)]
        out.append("%g" % (float("nan") if endv is None else endv))
    return out


def mat_form(path):
    """Which form a MAT file is in, from its header: 'v6' (Level 5 whose first
    element is a plain miMATRIX), 'v7' (miCOMPRESSED) or 'v7.3' (HDF5 behind
    the user block)."""
    with open(path, "rb") as f:
        head = f.read(520)
    if head.startswith(b"MATLAB 7.3 MAT-file") and head[512:520] == b"\x89HDF\r\n\x1a\n":
        return "v7.3"
    assert head.startswith(b"MATLAB 5.0 MAT-file"), head[:20]
    return {14: "v6", 15: "v7"}[struct.unpack("<I", head[128:132])[0]]


def check_v73(test, mat, frames):
    """framedata of a v7.3 file, read with h5py by MATLAB's layout (a struct
    array: one dataset of references per field), against the frame file."""
    import h5py
    with h5py.File(mat, "r") as f:
        test.assertEqual(sorted(k for k in f if k != "#refs#"), ["framedata"])
        g = f["framedata"]
        test.assertEqual(g.attrs["MATLAB_class"], b"struct")
        test.assertEqual(tuple(b"".join(n).decode() for n in g.attrs["MATLAB_fields"]), NAMES)
        refs = {n: g[n][()] for n in NAMES}
        test.assertEqual(refs["data"].shape, (1, len(frames.expected)))
        for k, (offset, frame_len, type_code, endv) in enumerate(frames.expected):
            got = {n: f[refs[n][0, k]] for n in NAMES}
            for name, want in (("startv", SYNC), ("frameLen", frame_len), ("type", type_code),
                               ("endv", endv)):
                v = got[name]
                test.assertEqual((v.attrs["MATLAB_class"], v.shape), (b"double", (1, 1)), name)
                if want is None:
                    test.assertTrue(math.isnan(v[0, 0]), name)
                else:
                    test.assertEqual(v[0, 0], float(want), name)
            cls, payload = expected_data(frames, offset, frame_len, type_code, endv)
            d = got["data"]
            dt = np.dtype(CLASSES.get(type_code, ("uint8", "u1"))[1])
            test.assertEqual(d.attrs["MATLAB_class"].decode(), cls)
            n = len(payload) // dt.itemsize
            if n == 0:
                test.assertEqual(d.attrs["MATLAB_empty"], 1)
                test.assertEqual(list(d[()]), [0, 1])
            else:
                test.assertEqual((d.dtype, d.shape), (dt, (1, n)))
                test.assertEqual(d[()].tobytes(), payload)


class FormTest(unittest.TestCase):
    """framemat's options (-v6, -v7, -v7.3) and the switch to v7.3 when
    framedata does not fit Level 5, tested with a limit lowered through
    FRAMEMAT_LEVEL5_LIMIT."""

    def setUp(self):
        self.dir = harness.tempdir(self)
        self.frames = mixed_frames()
        self.data = self.frames.write(os.path.join(self.dir, "f.bin"))

    def run_ok(self, *args, env=None):
        mat = os.path.join(self.dir, "out.mat")
        self.assertEqual(framemat(*args, self.data, mat, env=env), (0, b"", b""))
        return mat

    def check(self, mat, form):
        self.assertEqual(mat_form(mat), form)
        if form == "v7.3":
            check_v73(self, mat, self.frames)
        else:
            ConvertTest.check_scipy(self, mat, self.frames)
        self.assertEqual(sorted(os.listdir(self.dir)), ["f.bin", "out.mat"])

    def test_options(self):
        for opts, form in (([], "v6"), (["-v6"], "v6"), (["-v7"], "v7"), (["-v7.3", "-v6"], "v6"),
                           (["-v7.3"], "v7.3")):
            with self.subTest(opts=opts):
                self.check(self.run_ok(*opts), form)

    def test_switch_to_v73_when_level5_cannot_hold_it(self):
        # The Level 5 file's first element counts framedata's bytes: at that
        # limit it is still Level 5, one byte below it the v7.3 form.
        with open(self.run_ok(), "rb") as f:
            count = struct.unpack("<I", f.read(136)[132:136])[0]
        for opts in ([], ["-v6"], ["-v7"]):
            for limit, form in ((count, "v7" if opts == ["-v7"] else "v6"), (count - 1, "v7.3")):
                with self.subTest(opts=opts, limit=limit):
                    self.check(self.run_ok(*opts, env={"FRAMEMAT_LEVEL5_LIMIT": str(limit)}), form)

    def test_switch_for_streams(self):
        """The same limits for the bytes through a pipe: at the count Level 5,
        below it v7.3; and a limit that only the first record fits, passed
        early in a stream fed slowly through a FIFO, so that the records kept
        so far go to the v7.3 file and the rest straight after them."""
        linux_only(self, "it reads a pipe through sh and /dev/stdin")
        with open(self.run_ok(), "rb") as f:
            level5 = f.read()
        count = struct.unpack("<I", level5[132:136])[0]
        for opts in ([], ["-v7"]):
            for limit, form in ((count, "v7" if opts else "v6"), (count - 1, "v7.3"), (400, "v7.3")):
                with self.subTest(opts=opts, limit=limit):
                    mat = os.path.join(self.dir, "out.mat")
                    env = dict(os.environ, FRAMEMAT_LEVEL5_LIMIT=str(limit))
                    if limit == 400:
                        fifo = os.path.join(self.dir, "f.fifo")
                        os.mkfifo(fifo)
                        writer = threading.Thread(target=write_slowly,
                                                  args=(fifo, bytes(self.frames.data)))
                        writer.start()
                        try:
                            self.assertEqual(framemat(*opts, fifo, mat, env=env), (0, b"", b""))
                        finally:
                            writer.join()
                            os.unlink(fifo)
                    else:
                        p = subprocess.run(["sh", "-c", 'f=$1; shift; cat "$f" | exec "$0" "$@"', FRAMEMAT,
                                            self.data, *opts, "/dev/stdin", mat],
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, timeout=300, env=env)
                        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))
                    self.check(mat, form)
                    if form == "v6":
                        with open(mat, "rb") as f:
                            self.assertEqual(f.read()[128:], level5[128:])

    def test_help_and_unknown_option(self):
        usage = "用法: framemat [-v6 | -v7 | -v7.3] 数据文件 MAT文件\n"
        rc, out, err = framemat("--help")
        self.assertEqual((rc, err), (0, b""))
        text = out.decode("gbk")
        self.assertTrue(text.startswith(usage), text)
        for opt in ("-v6", "-v7 ", "-v7.3", "v7.3"):
            self.assertIn(opt, text)
        self.assertEqual(framemat("--help", "f.bin", "out.mat", cwd=self.dir)[:2], (0, out))
        missing = harness.gbk("请输入数据文件名和输出MAT文件名称\n")
        cases = [
            (["-x", "f.bin", "out.mat"], harness.gbk("未知选项: -x\n" + usage)),
            (["-v7", "--v7.3", "f.bin", "out.mat"], harness.gbk("未知选项: --v7.3\n" + usage)),
            (["-v7"], missing),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(framemat(*args, cwd=self.dir), (1, message, b""))
                self.assertEqual(os.listdir(self.dir), ["f.bin"])
        # The two-argument form takes both as file names, whatever they look like.
        self.assertEqual(framemat("-v7", "out.mat", cwd=self.dir),
                         (1, harness.gbk("文件打开错误,fp = 0x0\n"), b""))


class ConvertTest(unittest.TestCase):
    def setUp(self):
        self.dir = harness.tempdir(self)

    def path(self, name):
        return os.path.join(self.dir, name)

    def convert(self, frames, name):
        data = frames.write(self.path(name + ".bin"))
        mat = self.path(name + ".mat")
        rc, out, err = framemat(data, mat)
        self.assertEqual((rc, out, err), (0, b"", b""))
        return mat

    def check_scipy(self, mat, frames):
        m = scipy.io.loadmat(mat, struct_as_record=True, squeeze_me=False)
        self.assertEqual(sorted(k for k in m if not k.startswith("__")), ["framedata"])
        fd = m["framedata"]
        self.assertEqual(fd.dtype.names, NAMES)
        self.assertEqual(fd.shape, (len(frames.expected), 1))
        for k, (offset, frame_len, type_code, endv) in enumerate(frames.expected):
            with self.subTest(record=k, offset=offset):
                e = fd[k, 0]
                for name, want in (("startv", SYNC), ("frameLen", frame_len), ("type", type_code),
                                   ("endv", endv)):
                    v = e[name]
                    self.assertEqual((v.dtype, v.shape), (np.float64, (1, 1)), name)
                    if want is None:
                        self.assertTrue(math.isnan(v[0, 0]), name)
                    else:
                        self.assertEqual(v[0, 0], float(want), name)
                cls, payload = expected_data(frames, offset, frame_len, type_code, endv)
                d = e["data"]
                dt = np.dtype(CLASSES.get(type_code, ("uint8", "u1"))[1])
                self.assertEqual((d.dtype, d.shape), (dt, (len(payload) // dt.itemsize, 1)))
                self.assertEqual(d.tobytes(), payload)

    def test_octave_reader(self):
        # The conversions are loaded by Octave as well as scipy when it is
        # installed; without it this says so.
        if not harness.OCTAVE_CLI:
            self.skipTest("Octave is not installed: the files were checked with scipy only")

    def check_octave(self, mats_and_frames):
        if not harness.OCTAVE_CLI:
            return
        got = octave_records(self, [m for m, _ in mats_and_frames])
        for mat, frames in mats_and_frames:
            cls, rows, cols, fields, recs = got[mat]
            self.assertEqual((cls, rows, cols, fields), ("struct", len(frames.expected), 1, NAMES))
            for k, (offset, frame_len, type_code, endv) in enumerate(frames.expected):
                dcls, payload = expected_data(frames, offset, frame_len, type_code, endv)
                size = np.dtype(CLASSES.get(type_code, ("uint8", "u1"))[1]).itemsize
                want = ["1", "2863311530", str(frame_len), str(type_code),
                        "NaN" if endv is None else str(endv),
                        dcls, str(len(payload) // size), "1", "1", "x" + payload.hex()]
                self.assertEqual(recs[k], want, "%s record %d" % (mat, k))

    def test_mixed_records(self):
        frames = mixed_frames()
        mat = self.convert(frames, "mixed")
        self.check_scipy(mat, frames)
        one = Frames().record(1, struct.pack("<3f", 1, 2, 3), 42)
        mat_one = self.convert(one, "one")
        self.check_scipy(mat_one, one)
        none = Frames().gap(b"\x55" * 40 + b"\xaa\xaa\xaa")
        mat_none = self.convert(none, "none")
        empty = Frames()
        mat_empty = self.convert(empty, "empty")
        long = long_frames()
        mat_long = self.convert(long, "long")
        self.check_scipy(mat_long, long)
        for m in (mat_none, mat_empty):
            fd = scipy.io.loadmat(m, struct_as_record=True)["framedata"]
            self.assertEqual(fd.shape, (0, 1))
            self.assertEqual(fd.dtype.names, NAMES)
        self.check_octave([(mat, frames), (mat_one, one), (mat_none, none), (mat_empty, empty),
                           (mat_long, long)])
        if shutil.which("matdump"):
            rc, out, err = harness.run(["matdump", "-d", mat, "framedata"])
            self.assertEqual(rc, 0, err)
            body = out.decode().split("Fields[5] {", 1)[1].rsplit("}", 1)[0]
            self.assertEqual(body.split(), matdump_values(frames))

    def test_streams(self):
        """The bytes of each frame file through a pipe (cat DATA | framemat
        /dev/stdin MAT), through a FIFO fed slowly in pieces, and /dev/null for
        no bytes: the MAT variables equal those from the regular file, byte
        for byte (the 128-byte headers hold the time of writing)."""
        linux_only(self, "it reads a pipe through sh and /dev/stdin")
        sets = [("mixed", mixed_frames()), ("long", long_frames()),
                ("none", Frames().gap(b"\x55" * 40 + b"\xaa\xaa\xaa")), ("empty", Frames())]
        variables = {}
        for name, frames in sets:
            with self.subTest(name):
                data = frames.write(self.path(name + ".bin"))
                mat = self.path(name + ".mat")
                self.assertEqual(framemat(data, mat), (0, b"", b""))
                with open(mat, "rb") as f:
                    variables[name] = f.read()[128:]

                piped = self.path(name + ".pipe.mat")
                p = subprocess.run(["sh", "-c", 'cat "$1" | exec "$0" /dev/stdin "$2"', FRAMEMAT,
                                    data, piped], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=300)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))
                with open(piped, "rb") as f:
                    self.assertEqual(f.read()[128:], variables[name])

                fifo = self.path(name + ".fifo")
                os.mkfifo(fifo)
                writer = threading.Thread(target=write_slowly, args=(fifo, bytes(frames.data)))
                writer.start()
                fed = self.path(name + ".fifo.mat")
                try:
                    self.assertEqual(framemat(fifo, fed), (0, b"", b""))
                finally:
                    writer.join()
                with open(fed, "rb") as f:
                    self.assertEqual(f.read()[128:], variables[name])
        self.check_scipy(self.path("mixed.pipe.mat"), sets[0][1])
        devnull = self.path("devnull.mat")
        self.assertEqual(framemat("/dev/null", devnull), (0, b"", b""))
        with open(devnull, "rb") as f:
            self.assertEqual(f.read()[128:], variables["empty"])

    def test_serial_line(self):
        """A pseudo-terminal standing in for a serial line from an instrument,
        set up as README says (raw, a read that waits 1 s for bytes ends the
        data): frames written to its other end, the second half in pieces with
        pauses, then silence. framemat opens the line by name and writes the
        MAT variables of the same bytes in a regular file."""
        linux_only(self, "it reads a pseudo-terminal")
        frames = mixed_frames()
        mat = self.path("file.mat")
        self.assertEqual(framemat(frames.write(self.path("f.bin")), mat), (0, b"", b""))
        master, line = os.openpty()
        try:
            attrs = termios.tcgetattr(line)
            attrs[0] = attrs[1] = 0                               # no input or output processing
            attrs[2] = (attrs[2] & ~(termios.CSIZE | termios.PARENB)) | termios.CS8 | termios.CREAD
            attrs[3] = 0                                          # not canonical, no echo
            attrs[6][termios.VMIN], attrs[6][termios.VTIME] = 0, 10
            termios.tcsetattr(line, termios.TCSANOW, attrs)
            data = bytes(frames.data)
            half = len(data) // 2
            os.write(master, data[:half])
            with subprocess.Popen([FRAMEMAT, os.ttyname(line), self.path("line.mat")],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE) as p:
                for k in range(half, len(data), 7):
                    os.write(master, data[k:k + 7])
                    time.sleep(0.002)
                out, err = p.communicate(timeout=60)
            self.assertEqual((p.returncode, out, err), (0, b"", b""))
        finally:
            os.close(line)
            os.close(master)
        with open(mat, "rb") as f, open(self.path("line.mat"), "rb") as g:
            self.assertEqual(g.read()[128:], f.read()[128:])

    def test_replaces_an_existing_file(self):
        mat = self.path("old.mat")
        scipy.io.savemat(mat, {"other": np.arange(5.0), "framedata": np.zeros(3)})
        frames = Frames().record(4, struct.pack("<2i", -7, 7), 1).record(2, b"", 2)
        rc, out, err = framemat(frames.write(self.path("f.bin")), mat)
        self.assertEqual((rc, out, err), (0, b"", b""))
        self.check_scipy(mat, frames)
        self.assertEqual(sorted(os.listdir(self.dir)), ["f.bin", "old.mat"])

    def test_generated_files(self):
        """Files of the tree's seeded generator (tools/gen_frames.py): gaps,
        hidden records, sync words in payloads and gaps, odd lengths, unlisted
        type codes and cut ends; its scan's records checked in framemat's
        output by tools/check_frames_mat.py."""
        py = os.environ.get("MATSUITE_PYTHON") or "/usr/bin/python3"
        runs = [("mixed", ["--seed", "2", "--records", "2000", "--payload", "0:300", "--no-round",
                           "--gap-prob", "0.2", "--hide-prob", "0.02", "--odd-prob", "0.2",
                           "--payload-sync-prob", "0.2", "--types", "1,2,3,4,0,7",
                           "--gap-sync-prob", "0.1", "--truncate", "7"]),
                ("short-sync", ["--seed", "4", "--records", "300", "--payload", "64",
                                "--truncate", "72"]),
                ("cut-payload", ["--seed", "5", "--records", "50", "--payload", "8:4000",
                                 "--gap-prob", "0.5", "--gap-words", "1:5", "--truncate", "999"])]
        for name, opts in runs:
            with self.subTest(name):
                data, exp, mat = (self.path(name + s) for s in (".bin", ".json", ".mat"))
                subprocess.run([py, os.path.join(TOOLS, "gen_frames.py"), data, *opts, "--expect", exp],
                               check=True, stdout=subprocess.DEVNULL)
                self.assertEqual(framemat(data, mat)[0], 0)
                p = subprocess.run([py, os.path.join(TOOLS, "check_frames_mat.py"), mat, exp],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(p.returncode, 0, p.stdout.decode(errors="replace"))
                # the checker itself tells a wrong file: another run's output
                if name != "mixed":
                    p = subprocess.run([py, os.path.join(TOOLS, "check_frames_mat.py"),
                                        self.path("mixed.mat"), exp], stdout=subprocess.PIPE)
                    self.assertEqual(p.returncode, 1, p.stdout)


def progress_lines(err):
    """The lines a progress report drew on a terminal (each begins with a
    carriage return, and is drawn over the one before), and whether the last
    thing written erased them: spaces, then a carriage return."""
    parts = err.split(b"\r")
    erased = len(parts) >= 3 and parts[-1] == b"" and parts[-2].strip(b" ") == b""
    return [part.rstrip(b" ") for part in parts[1:-2]], erased


class ProgressTest(unittest.TestCase):
    """The progress line: on a terminal's standard error (a pseudo-terminal
    here) one line redrawn in place and erased at the end, with the MAT file
    and standard output unchanged; nothing on a standard error that is a
    pipe (every other test of this file sees it empty)."""

    def setUp(self):
        linux_only(self, "it gives framemat a pseudo-terminal")
        self.dir = harness.tempdir(self)
        frames = Frames()
        for k in range(40000):
            frames.record(4, struct.pack("<16i", *range(k, k + 16)), k)
        self.data = bytes(frames.data)
        self.bin = frames.write(os.path.join(self.dir, "f.bin"))
        self.plain = os.path.join(self.dir, "plain.mat")
        self.assertEqual(framemat(self.bin, self.plain), (0, b"", b""))

    def run_on_terminal(self, args, env=None, feed=None):
        """framemat with standard error on a pseudo-terminal (and standard
        input a pipe fed with feed, slowly): (status, stdout, stderr)."""
        master, slave = os.openpty()
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.OPOST  # the bytes as written
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        got = bytearray()
        try:
            with subprocess.Popen([FRAMEMAT, *args], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=slave, env=env) as p:
                os.close(slave)
                slave = -1
                reader = threading.Thread(target=lambda: got.extend(read_all(master)))
                reader.start()
                if feed is not None:
                    for k in range(0, len(feed), 4096):
                        p.stdin.write(feed[k:k + 4096])
                        p.stdin.flush()
                        time.sleep(0.002)
                p.stdin.close()
                out = p.stdout.read()
                p.wait(timeout=300)
                reader.join(timeout=60)
        finally:
            if slave >= 0:
                os.close(slave)
            os.close(master)
        return p.returncode, out, bytes(got)

    def check_same(self, mat):
        with open(mat, "rb") as f, open(self.plain, "rb") as g:
            self.assertEqual(f.read()[128:], g.read()[128:])

    def test_file(self):
        if not harness.have_slowio():
            self.skipTest("the I/O aid is not built")
        mat = os.path.join(self.dir, "out.mat")
        # Under the C locale the terminal gets the messages' GBK bytes.
        env = harness.slowio_env(os.environ, SLOWIO_WRITE_MS="100", LC_ALL="C")
        rc, out, err = self.run_on_terminal([self.bin, mat], env=env)
        self.assertEqual((rc, out), (0, b""))
        lines, erased = progress_lines(err)
        self.assertTrue(erased, err)
        total = len(self.data) / 1048576
        line = re.compile(harness.gbk(r"^写入 (\d+\.\d) / %.1f MB, (\d+) 帧, (\d+) 帧/秒$" % total))
        matched = [line.match(text) for text in lines]
        self.assertTrue(matched and all(matched), lines)
        done = [float(m.group(1)) for m in matched]
        self.assertEqual(done, sorted(done))
        self.assertTrue(all(int(m.group(2)) <= 40000 for m in matched))
        self.check_same(mat)

    def test_stream(self):
        mat = os.path.join(self.dir, "out.mat")
        # A UTF-8 terminal gets the line in UTF-8.
        env = dict(os.environ, LC_ALL="C.UTF-8")
        rc, out, err = self.run_on_terminal(["/dev/stdin", mat], env=env, feed=self.data)
        self.assertEqual((rc, out), (0, b""))
        lines, erased = progress_lines(err)
        self.assertTrue(erased, err)
        line = re.compile(r"^(读取|写入) \d+\.\d( / \d+\.\d)? MB, \d+ 帧, \d+ 帧/秒$".encode())
        self.assertTrue(lines and all(line.match(text) for text in lines), lines)
        self.assertTrue(lines[0].startswith("读取 ".encode()), lines)
        self.check_same(mat)


def read_all(fd):
    """Everything the pseudo-terminal's master end gives until its other end
    is closed."""
    data = bytearray()
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # EIO: the other end is closed
            break
        if not chunk:
            break
        data += chunk
    return bytes(data)


class KilledWriterTest(unittest.TestCase):
    """framemat killed (SIGKILL) while it writes its MAT file, its writes slowed
    down by the preloaded I/O aid: the earlier file stays as it was and, with
    an unnamed temporary file, nothing else is left; with the named temporary
    file (unnamed files refused, as some file systems do), the leftover is
    the hidden .NAME-xxxxxxxxxx file the README describes."""

    def setUp(self):
        if not harness.have_slowio():
            self.skipTest("the I/O aid is not built")
        self.dir = harness.tempdir(self)
        frames = Frames()
        for k in range(64):
            frames.record(2, struct.pack("<2048d", *range(k, k + 2048)), k)
        frames.write(os.path.join(self.dir, "f.bin"))
        scipy.io.savemat(os.path.join(self.dir, "out.mat"), {"earlier": np.arange(4.0)})
        with open(os.path.join(self.dir, "out.mat"), "rb") as f:
            self.earlier = f.read()

    def kill_mid_write(self, **settings):
        env = harness.slowio_env(os.environ, SLOWIO_WRITE_MS="200", SLOWIO_WRITE_MAX="65536",
                                 **settings)
        proc = subprocess.Popen([FRAMEMAT, "f.bin", "out.mat"], cwd=self.dir, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            # Mid-write: a descriptor of the process is open on a file in the
            # directory, other than the data file, and holds some bytes.
            deadline = time.monotonic() + 120
            while proc.poll() is None and time.monotonic() < deadline:
                if written_elsewhere(proc.pid, os.path.realpath(self.dir), "f.bin"):
                    break
                time.sleep(0.005)
            self.assertIsNone(proc.poll(), "framemat ended before it could be stopped")
            proc.send_signal(signal.SIGKILL)
        finally:
            proc.kill()
            proc.wait()
        self.assertEqual(proc.returncode, -signal.SIGKILL)
        with open(os.path.join(self.dir, "out.mat"), "rb") as f:
            self.assertEqual(f.read(), self.earlier)
        return sorted(n for n in os.listdir(self.dir) if n not in ("f.bin", "out.mat"))

    def test_unnamed_temporary_file_leaves_nothing(self):
        linux_only(self, "it kills the writer through the preloadable I/O aid")
        self.assertEqual(self.kill_mid_write(), [])
        # and a later run finds nothing in its way
        self.assertEqual(framemat("f.bin", "out.mat", cwd=self.dir), (0, b"", b""))
        self.assertEqual(sorted(os.listdir(self.dir)), ["f.bin", "out.mat"])

    def test_named_temporary_file_is_recognisable(self):
        linux_only(self, "it kills the writer through the preloadable I/O aid")
        left = self.kill_mid_write(SLOWIO_NO_TMPFILE="1")
        self.assertEqual(len(left), 1, left)
        self.assertRegex(left[0], r"^\.out\.mat-[0-9a-z]{10}$")


def written_elsewhere(pid, folder, skip):
    """True when the process has a file in folder (not skip) open that holds bytes."""
    fds = "/proc/%d/fd" % pid
    try:
        for fd in os.listdir(fds):
            link = os.readlink(os.path.join(fds, fd))
            if os.path.dirname(link) == folder and os.path.basename(link) != skip:
                if os.stat(os.path.join(fds, fd)).st_size > 0:
                    return True
    except OSError:
        pass
    return False


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))


def sanitized():
    with open(FRAMEMAT, "rb") as f:
        return b"libasan" in f.read()


class MessageTest(unittest.TestCase):
    def setUp(self):
        self.dir = harness.tempdir(self)
        self.data = Frames().record(2, struct.pack("<d", 1.0), 1).write(os.path.join(self.dir, "f.bin"))

    def test_arguments_and_data_file(self):
        usage = harness.gbk("请输入数据文件名和输出MAT文件名称\n")
        open_failed = harness.gbk("文件打开错误,fp = 0x0\n")
        cases = [
            ([], usage),
            (["f.bin"], usage),
            (["missing.bin", "out.mat"], open_failed),
            ([".", "out.mat"], open_failed),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(framemat(*args, cwd=self.dir), (1, message, b""))
                self.assertEqual(os.listdir(self.dir), ["f.bin"])

    def test_unwritable_mat_file(self):
        big = Frames()
        for k in range(200):
            big.record(4, struct.pack("<4i", k, k, k, k), k)
        big.write(os.path.join(self.dir, "big.bin"))
        os.mkdir(os.path.join(self.dir, "adir"))
        earlier = os.path.join(self.dir, "earlier.mat")
        scipy.io.savemat(earlier, {"keep": np.arange(3.0)})
        with open(earlier, "rb") as f:
            earlier_bytes = f.read()
        cases = [
            ("f.bin", "nodir/out.mat", None),
            ("f.bin", "adir", None),
            ("f.bin", "/dev/full", None),
            ("f.bin", "", None),
            ("big.bin", "earlier.mat", limit_file_size),
        ]
        for data, target, pre in cases:
            with self.subTest(target=target):
                rc, out, err = framemat(data, target, cwd=self.dir, preexec_fn=pre)
                self.assertEqual((rc, out), (1, write_failed(target)))
                self.assertEqual(sorted(os.listdir(self.dir)), ["adir", "big.bin", "earlier.mat", "f.bin"])
                self.assertEqual(os.listdir(os.path.join(self.dir, "adir")), [])
                with open(earlier, "rb") as f:
                    self.assertEqual(f.read(), earlier_bytes)

    def test_array_that_cannot_be_made(self):
        linux_only(self, "it limits the memory of the process (setrlimit)")
        # Long records, then one complete record of 3 GiB of singles in a sparse
        # file, written compressed (-v7: the payload passes through memory to
        # be deflated); with memory limited to 1 GiB its payload array cannot
        # be made (and the arrays made before it are released: leak checks see
        # that). The default form copies payloads file to file and needs no
        # such array.
        data = os.path.join(self.dir, "huge.bin")
        frame_len = 16 + (3 << 30)
        with open(data, "wb") as f:
            f.write(Frames().record(3, b"\x01" * 20000, 1).record(4, b"\x02" * 30000, 2).data)
            start = f.tell()
            f.write(struct.pack("<III", SYNC, frame_len, 1))
            f.seek(start + frame_len - 4)
            f.write(struct.pack("<I", 5))
        if os.stat(data).st_blocks * 512 > 64 << 20:
            self.skipTest("the temporary directory does not keep files sparse")
        env = dict(os.environ, ASAN_OPTIONS="allocator_may_return_null=1:max_allocation_size_mb=1024")
        p = subprocess.run([FRAMEMAT, "-v7", "huge.bin", "out.mat"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.dir, env=env,
                           timeout=300, preexec_fn=None if sanitized() else limit_memory)
        self.assertEqual((p.returncode, p.stdout), (1, write_failed("out.mat")), p.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["f.bin", "huge.bin"])


if __name__ == "__main__":
    harness.main()
