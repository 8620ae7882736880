"""corvatine end to end over a linked pair of pseudo-terminals made by socat,
shared by the mexrun and the Octave runs.

Every call's whole transcript is checked: it must be the sending end's, the
receiving end's and the gateway's messages, each in its own fixed order,
interleaved message by message, with the closing line last. Expected bytes are
built from UTF-8 text with Python's gbk codec (Octave prints the messages in
UTF-8, which OctaveHost.messages checks and maps back) and from the stream format (the
length word, the file, "$END" and a zero, read back in 1024-byte blocks).

In a Windows build the gateway runs under Wine, whose COM1..COM3 the build's
Wine prefix maps (through its registry) to the entries com1..com3 of its own
port folder, MATSUITE_WINE_PORTS; the pairs are linked there. Every other COM
port of that prefix is mapped to a folder, so no case reaches a device of the
machine. The cases that Wine cannot show are skipped with the reason."""
import fcntl
import math
import os
import random
import select
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

sys.path.insert(0, os.path.join(os.environ.get("MATSUITE_SOURCE", ""), "tests", "lib"))
import harness  # noqa: E402

# Every fixed text of the gateway's, as written here (see OctaveHost.messages).
TEXTS = set()


def g(text):
    """A message's bytes as mexrun prints them: GBK, by Python's codec."""
    TEXTS.add(text)
    return harness.gbk(text)


SEND_START = g("线程1创建成功.\n")
SEND_SETUP = [g("OK! 发送端串口创建成功.\n"), g("OK! 发送端清空缓存成功.\n"),
              g("OK! 发送端串口参数获取成功.\n"), g("OK! 发送端串口参数设置成功.\n")]
SEND_OPEN_FAILED = g("ERROR! 发送端串口创建失败.\n")
SEND_PURGE_FAILED = g("ERROR! 发送端清空缓存失败.\n")
SEND_NO_FILE = g("待发送的文件不存在.\n")
SEND_REMAINDER = g("发送包大小不能整除数据包.\n")
SEND_FAILED = g("数据包发送失败.\n")
SEND_CLOSED = g("发送端串口关闭成功.\n")

RECV_SETUP = [g("OK! 接收端串口创建成功.\n"), g("OK! 接收端串口清空缓存成功.\n"),
              g("OK! 接收端串口参数获取成功.\n"), g("OK! 接收端串口参数设置成功.\n")]
RECV_OPEN_FAILED = g("ERROR! 接收端串口创建失败.\n")
RECV_PURGE_FAILED = g("ERROR! 接收端串口清空缓存失败.\n")
RECV_OK = g("OK! 接收数据成功.\n")
RECV_DATA = g("接收到的数据为:\n")
RECV_FAILED = g("ERROR! 接收数据失败.\n")
RECV_CLOSED = g("OK! 接收端串口关闭成功.\n")

CLOSING = g("两个线程均结束.\n")
THREAD1_FAILED = g("ERROR! 线程1创建失败.\n")
THREAD2_FAILED = g("ERROR! 线程2创建失败.\n")
BAD_INPUTS = g("需要两个文本输入: 发送端串口名和接收端串口名.")
LENGTH_TEXT = g("数据量为 ")  # the fixed part of the receiving end's length line

SENDER_MESSAGES = set([SEND_START, SEND_OPEN_FAILED, SEND_PURGE_FAILED, SEND_NO_FILE,
                       SEND_REMAINDER, SEND_FAILED, SEND_CLOSED] + SEND_SETUP)


def length_line(length):
    """Step 4 of the receiving end: the length as a signed 32-bit decimal."""
    signed = length - (1 << 32) if length >= (1 << 31) else length
    return g("数据量为 %d Bytes.\n" % signed)


def sender_complete(length):
    seq = [SEND_START] + SEND_SETUP
    if (length + 5) % 16:
        seq.append(SEND_REMAINDER)
    return seq + [SEND_CLOSED]


def sender_stops(*last):
    return [SEND_START] + SEND_SETUP + list(last)


def block_texts(data):
    """What the receiving end shows of each block: the stream after the
    length word, in 1024-byte blocks, each up to its first zero byte."""
    body = data + b"$END\0"
    count = math.ceil((len(data) + 5) / 1024)
    return [body[1024 * i:1024 * (i + 1)].split(b"\0")[0] for i in range(count)]


def receiver_complete(data):
    seq = RECV_SETUP + [length_line(len(data))]
    for text in block_texts(data):
        seq += [RECV_OK, RECV_DATA + text + b"\n"]
    return seq + [RECV_CLOSED]


def nonzero_bytes(size, seed):
    rnd = random.Random(seed)
    return bytes(rnd.randrange(1, 256) for _ in range(size))


def interleaves(out, seqs):
    """True when out is exactly the messages of seqs, each sequence in its own
    order, interleaved message by message."""
    start = tuple(0 for _ in seqs)
    stack, seen = [(start, 0)], {start}
    while stack:
        idx, pos = stack.pop()
        if pos == len(out) and all(i == len(s) for i, s in zip(idx, seqs)):
            return True
        for k, s in enumerate(seqs):
            i = idx[k]
            if i < len(s) and out.startswith(s[i], pos):
                nxt = idx[:k] + (i + 1,) + idx[k + 1:]
                if nxt not in seen:
                    seen.add(nxt)
                    stack.append((nxt, pos + len(s[i])))
    return False


def show(data, limit=4000):
    text = data.decode("gbk", "replace")
    return text if len(text) <= limit else text[:limit] + "... (%d bytes)" % len(data)


def quote(value):
    if isinstance(value, str):
        return "'" + value.replace("'", "''") + "'"
    if isinstance(value, list):
        return "[]"
    return repr(value)


def call_text(args):
    return "corvatine(%s)" % ", ".join(quote(a) for a in args)


WINE_PORTS = os.environ.get("MATSUITE_WINE_PORTS", "")

# The gateway's quiet time (kQuietTimeMs): a read ends once the line has
# brought no byte for this long.
QUIET_TIME = 0.5

# socat's notice (at -d -d) that both addresses are set up and it relays.
SOCAT_READY = b"starting data transfer loop"


def wine_ports_ready():
    """None when the Wine prefix's COM ports are this build's port folder
    entries (and the rest lead to no device), else the reason they are not."""
    subprocess.run([harness.RUNNER, "--start"], check=False, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    devices = os.path.join(os.path.dirname(WINE_PORTS), "prefix", "dosdevices")
    for n in range(1, 10):
        link = os.path.join(devices, "com%d" % n)
        want = os.path.join(WINE_PORTS, "com%d" % n if n <= 3 else "none")
        if not os.path.islink(link) or os.readlink(link) != want:
            return "the Wine prefix's COM%d is not %s (its registry mapping did not apply)" % (n, want)
    return None


class MexrunHost:
    name = "mexrun"
    program = harness.program("mexrun")

    def available(self):
        return os.access(self.program, os.X_OK) and os.path.isfile(harness.gateway("corvatine"))

    def argv(self, calls):
        if len(calls) == 1:
            return [self.program, "-p", harness.MEX, calls[0]], b""
        return [self.program, "-p", harness.MEX], "".join(c + "\n" for c in calls).encode()

    prompt = b">> "  # printed before each command read from standard input

    def error_ok(self, status, err):
        return status == 1 and b"Error using corvatine" in err and BAD_INPUTS in err


class OctaveHost:
    name = "octave"

    def available(self):
        return harness.have_octave() and os.path.isfile(os.path.join(harness.OCTAVE_MEX, "corvatine.mex"))

    def argv(self, calls):
        code = "addpath('%s'); %s" % (harness.OCTAVE_MEX, " ".join(c + ";" for c in calls))
        return [harness.OCTAVE_CLI, "--no-gui", "--no-history", "--norc", "--quiet", "--eval", code], b""

    prompt = b""

    def error_ok(self, status, err):
        return status == 1 and BAD_INPUTS in err

    @staticmethod
    def messages(data, case):
        """Octave prints the gateway's messages in UTF-8, its own encoding:
        data with each fixed text's UTF-8 bytes back as the GBK bytes that
        the cases expect (the file's bytes, the values, stay as they are). A
        fixed text in GBK in Octave's output fails the case."""
        texts = sorted((text for text in TEXTS if not text.isascii()), key=len, reverse=True)
        for text in texts:
            if text.encode("gbk") in data:
                case.fail("GBK in Octave's output: %s" % show(data))
        for text in texts:
            data = data.replace(text.encode("utf-8"), text.encode("gbk"))
        return data


def clean_err(err):
    """Octave 7.3's spurious line at exit is not the gateway's."""
    return b"\n".join(l for l in err.split(b"\n") if b"ignoring const execution_exception" not in l).strip()


class Cases:
    """The serial cases; a subclass sets host and mixes in unittest.TestCase."""
    host = None

    def setUp(self):
        if not self.host.available():
            self.skipTest("%s or its corvatine gateway is not built" % self.host.name)
        root = harness.tempdir(self)
        self.root = root
        self.work = os.path.join(root, "work")
        os.mkdir(self.work)
        if harness.WINDOWS:
            why = wine_ports_ready()
            if why:
                self.fail(why)
            self.ports = WINE_PORTS
            clear_ports(self.ports)
            self.addCleanup(clear_ports, self.ports)
        else:
            self.ports = os.path.join(root, "ports")
            os.mkdir(self.ports)
        self.env = dict(os.environ, CORVATINE_PORTS=self.ports)

    def skip_on_wine(self, why):
        if harness.WINDOWS:
            self.skipTest("Wine cannot show this: " + why)

    # ---- fixtures -----------------------------------------------------------
    def pair(self):
        """A linked pty pair ports/com1 <-> ports/com2, stopped at cleanup.
        Returns once socat has set both lines up and relays between them.
        socat makes each link as soon as its pty exists and only then sets
        that line raw (reading its settings first and writing them back), so
        a case that changes a line's settings between the link's appearance
        and socat's write loses its change to socat's. socat's notice that
        its transfer loop starts (-d -d, on standard error) comes after both
        lines' settings: that is what is waited for."""
        com1, com2 = (os.path.join(self.ports, n) for n in ("com1", "com2"))
        log_fd, log_path = tempfile.mkstemp(prefix="socat-", suffix=".log", dir=self.root)
        with os.fdopen(log_fd, "wb") as log:
            socat = subprocess.Popen(
                ["socat", "-d", "-d", "pty,raw,echo=0,link=" + com1, "pty,raw,echo=0,link=" + com2],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
        self.addCleanup(self.stop, socat)
        deadline = time.monotonic() + 20
        while True:
            with open(log_path, "rb") as log:
                ready = SOCAT_READY in log.read()
            if ready and os.path.exists(com1) and os.path.exists(com2):
                return socat
            if socat.poll() is not None or time.monotonic() > deadline:
                with open(log_path, "rb") as log:
                    self.fail("socat did not make its pty pair:\n" + log.read().decode("utf-8", "replace"))
            time.sleep(0.01)

    def paced_pair(self, plan):
        """ports/com1 -> ports/com2 through a relay of the test's own, which
        passes on what com1 takes step by step: each step of the plan is a
        byte count and the pause after those bytes; after the plan the rest
        goes on as it comes. Stopped at cleanup."""
        masters = []
        for name in ("com1", "com2"):
            master, follower = os.openpty()
            tty.setraw(follower)
            # The follower side stays open here, so that the relay never
            # sees a hang-up between the gateway's opens and closes.
            self.addCleanup(os.close, master)
            self.addCleanup(os.close, follower)
            link = os.path.join(self.ports, name)
            if os.path.islink(link):
                os.remove(link)  # an earlier pair's
            os.symlink(os.ttyname(follower), link)
            masters.append(master)
        stop = threading.Event()
        writes = []
        thread = threading.Thread(target=relay, args=(masters[0], masters[1], plan, stop, writes),
                                  daemon=True)
        thread.start()
        self.addCleanup(thread.join, 10)
        self.addCleanup(stop.set)
        return writes

    def paced_call(self, plan, args):
        """A call over a paced pair whose pauses all stayed shorter than the
        quiet time. A loaded machine may wake the relay late, so that a pause
        outlasts the quiet time and the receiving end rightly ends its read:
        such a run does not show what the case asks, and is made again on a
        new pair, a few times at most. Returns the call's status, output and
        errors."""
        for _ in range(5):
            writes = self.paced_pair(plan)
            result = self.call(*args)
            pauses = [later - earlier for earlier, later in zip(writes, writes[1:])]
            if max(pauses, default=0) < QUIET_TIME:
                return result
        self.fail("the relay kept no run's pauses below the quiet time (longest %.3f s)"
                  % max(pauses, default=0))

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait()

    def write_file(self, data):
        with open(os.path.join(self.work, "test.txt"), "wb") as f:
            f.write(data)

    def run_calls(self, calls, env=None):
        argv, stdin = self.host.argv(calls)
        status, out, err = harness.run(argv, stdin=stdin, cwd=self.work,
                                       env=self.env if env is None else env, timeout=240)
        if hasattr(self.host, "messages"):
            out, err = self.host.messages(out, self), self.host.messages(err, self)
        return status, out, clean_err(err)

    def call(self, *args, env=None):
        return self.run_calls([call_text(args)], env=env)

    # ---- checks -------------------------------------------------------------
    def assert_transcript(self, out, *alternatives):
        """out is one call's transcript: for one of the alternatives (a tuple
        of per-end message sequences), their interleaving and the closing line."""
        self.assertTrue(out.endswith(CLOSING), "no closing line at the end:\n" + show(out))
        body = out[:-len(CLOSING)]
        if any(interleaves(body, ends) for ends in alternatives):
            return
        expected = "\n--- or ---\n".join(
            "\n".join("end %d: %s" % (k, show(b"".join(s))) for k, s in enumerate(ends))
            for ends in alternatives)
        self.fail("transcript is no interleaving of the ends' messages:\n%s\nexpected:\n%s"
                  % (show(out), expected))

    def assert_call(self, args, *alternatives, env=None):
        status, out, err = self.call(*args, env=env)
        self.assertEqual((status, err), (0, b""), show(out))
        self.assert_transcript(out, *alternatives)

    def transfer(self, data):
        self.write_file(data)
        self.assert_call(("COM1", "COM2"), (sender_complete(len(data)), receiver_complete(data)))

    # ---- transfers ----------------------------------------------------------
    def test_file_sizes(self):
        self.pair()
        for size in (0, 11, 27, 100, 1019, 1020, 4091, 100000):
            with self.subTest(size=size):
                self.transfer(nonzero_bytes(size, size))

    def test_zero_bytes_and_marker_inside(self):
        # A zero ends a block's text; "$END" inside the file is not the end.
        self.pair()
        data = bytearray(nonzero_bytes(2500, 7))
        data[10:14] = b"$END"
        data[20] = 0
        data[1000:1005] = b"$END\0"
        data[1500] = 0
        data[2100:2104] = b"$END"
        self.transfer(bytes(data))

    def test_line_ends(self):
        self.pair()
        self.transfer(b"first line\r\nsecond line\nthird\r\rfourth\n\n\r\n" * 40 + b"no end")

    def test_pauses_shorter_than_the_quiet_time(self):
        # The length word comes a byte at a time and the first block in
        # pieces of 40 bytes, with a pause below the quiet time after each:
        # a read's pauses add up to seconds, and no read ends before its
        # bytes have all come.
        data = nonzero_bytes(2043, 11)
        self.write_file(data)
        status, out, err = self.paced_call([(1, 0.25)] * 6 + [(40, 0.25)] * 26, ("COM1", "COM2"))
        self.assertEqual((status, err), (0, b""), show(out))
        self.assert_transcript(out, (sender_complete(len(data)), receiver_complete(data)))

    def test_pause_of_more_than_the_quiet_time_ends_a_read(self):
        # The line pauses for several quiet times after the length word and
        # 500 bytes: the first block's read ends with those 500, the next
        # read finds the line quiet and the receiving end gives up.
        data = nonzero_bytes(2043, 12)
        self.paced_pair([(4 + 500, 3.0)])
        self.write_file(data)
        self.assert_call(("COM1", "COM2"),
                         (sender_complete(len(data)),
                          RECV_SETUP + [length_line(len(data)), RECV_OK,
                                        RECV_DATA + data[:500] + b"\n", RECV_FAILED]))

    def test_calls_do_not_share_state(self):
        self.pair()
        data = b"one call after another\n"
        self.write_file(data)
        status, out, err = self.run_calls([call_text(("COM1", "COM2"))] * 2)
        self.assertEqual((status, err), (0, b""))
        prompt = self.host.prompt
        parts = out.split(CLOSING)
        self.assertEqual(len(parts), 3, show(out))
        self.assertEqual(parts[2], prompt)
        for part in parts[:2]:
            self.assertTrue(part.startswith(prompt), show(out))
            self.assert_transcript(part[len(prompt):] + CLOSING,
                                   (sender_complete(len(data)), receiver_complete(data)))

    def test_settings_changed_and_kept(self):
        # Both ports start cooked (line editing, echo, signal characters, line
        # end translation) at 9600 bit/s with two stop bits, hardware flow
        # control and VMIN 3 / VTIME 7. After the call they run at 4800 bit/s,
        # 8 data bits, no parity, carry bytes unchanged like a Windows port,
        # and keep the stop bits, flow control and timing values.
        self.pair()
        for xon in (False, True):
            with self.subTest(xon_xoff=xon):
                for name in ("com1", "com2"):
                    self.set_line(name, cooked=True, xon=xon)
                # Control characters a cooked line would act on; no XON/XOFF
                # bytes (0x11, 0x13), which a port with XON/XOFF on takes as
                # flow control, on Windows too.
                data = bytes([3, 4, 0x15, 0x7F, 0x1A, 0x1C]) + b"a\r\nb\rc\nd\x08e" * 9
                self.transfer(data)
                for name in ("com1", "com2"):
                    attrs = termios.tcgetattr(self.port_fd(name))
                    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = attrs
                    self.assertEqual((ispeed, ospeed), (termios.B4800, termios.B4800))
                    self.assertEqual(cflag & (termios.CSIZE | termios.PARENB), termios.CS8)
                    self.assertTrue(cflag & termios.CSTOPB and cflag & termios.CRTSCTS)
                    self.assertEqual(bool(iflag & termios.IXON), xon)
                    self.assertEqual(bool(iflag & termios.IXOFF), xon)
                    self.assertFalse(iflag & (termios.ICRNL | termios.INLCR | termios.IGNCR))
                    self.assertFalse(oflag & termios.OPOST)
                    self.assertFalse(lflag & (termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN))
                    if not harness.WINDOWS:
                        self.assertEqual((cc[termios.VMIN], cc[termios.VTIME]), (3, 7))
        # A DCB has no VMIN / VTIME: Wine's SetCommState sets its own.
        self.skip_on_wine("the timing values VMIN / VTIME are Wine's own after SetCommState "
                          "(every other setting was checked)")

    def port_fd(self, name):
        fd = os.open(os.path.join(self.ports, name), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.addCleanup(os.close, fd)
        return fd

    def set_line(self, name, cooked, xon):
        fd = os.open(os.path.join(self.ports, name), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            iflag, oflag, cflag, lflag, _, _, cc = termios.tcgetattr(fd)
            if cooked:
                iflag |= termios.ICRNL
                oflag |= termios.OPOST | termios.ONLCR
                lflag |= termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN
            iflag = (iflag | termios.IXON | termios.IXOFF) if xon else (iflag & ~(termios.IXON | termios.IXOFF))
            cflag |= termios.CSTOPB | termios.CRTSCTS
            cc[termios.VMIN], cc[termios.VTIME] = 3, 7
            termios.tcsetattr(fd, termios.TCSANOW,
                              [iflag, oflag, cflag, lflag, termios.B9600, termios.B9600, cc])
        finally:
            os.close(fd)

    def test_sending_end_slow_to_read_test_txt(self):
        # Reading test.txt takes the sending end seconds, several quiet times,
        # before its length word goes out: the receiving end waits for it.
        if not harness.have_slowio():
            self.skipTest("the I/O aid is not built")
        self.pair()
        data = nonzero_bytes(3000, 5)
        self.write_file(data)
        env = harness.slowio_env(self.env, SLOWIO_READ_NAME="test.txt", SLOWIO_READ_MS="3000")
        self.assert_call(("COM1", "COM2"), (sender_complete(len(data)), receiver_complete(data)),
                         env=env)

    # ---- failures -----------------------------------------------------------
    def test_missing_or_unusable_test_txt(self):
        self.pair()
        for kind in ("missing", "folder"):
            with self.subTest(kind=kind):
                if kind == "folder":
                    os.mkdir(os.path.join(self.work, "test.txt"))
                self.assert_call(("COM1", "COM2"), (sender_stops(SEND_NO_FILE), RECV_SETUP + [RECV_FAILED]))
                if kind == "folder":
                    os.rmdir(os.path.join(self.work, "test.txt"))

    def test_file_too_long_for_the_length_word(self):
        # 2^32 - 5 bytes: L + 5 no longer fits 32 bits. A sparse file: nothing
        # is read before the length is refused.
        self.pair()
        path = os.path.join(self.work, "test.txt")
        with open(path, "wb") as f:
            f.truncate((1 << 32) - 5)
        self.assert_call(("COM1", "COM2"), (sender_stops(SEND_FAILED), RECV_SETUP + [RECV_FAILED]))

    def test_same_port_twice(self):
        self.skip_on_wine("it does not make a COM port exclusive (a second CreateFile succeeds)")
        self.pair()
        data = b"same port"
        self.write_file(data)
        self.assert_call(("COM1", "COM1"),
                         ([SEND_START, SEND_OPEN_FAILED], RECV_SETUP + [RECV_FAILED]),
                         (sender_complete(len(data)), [RECV_OPEN_FAILED]))

    def test_port_already_open_elsewhere(self):
        self.skip_on_wine("it does not make a COM port exclusive (a second CreateFile succeeds)")
        # The open is exclusive against another process's locked open, root's too.
        self.pair()
        data = b"held elsewhere"
        self.write_file(data)
        fd = os.open(os.path.join(self.ports, "com2"), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.addCleanup(os.close, fd)
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        self.assert_call(("COM1", "COM2"), (sender_complete(len(data)), [RECV_OPEN_FAILED]))

    def test_ports_that_cannot_be_opened(self):
        self.pair()
        data = b"to nobody"
        self.write_file(data)
        with open(os.path.join(self.ports, "com3"), "wb"):
            pass  # a plain file: opens, but it is no serial port
        # Entries that exist but whose names are no port names: a name starts
        # with a letter and holds letters and digits only.
        for entry in ("2com", "c_m2"):
            os.symlink(os.path.join(self.ports, "com2"), os.path.join(self.ports, entry))
        full = sender_complete(len(data))
        waiting = RECV_SETUP + [RECV_FAILED]
        # The cases whose receiving end listens on COM2 come first: the others
        # send the whole file to nobody, and socat may still be moving those
        # bytes to COM2 after a later receiving end has purged its queue.
        cases = [
            (("COM7", "COM2"), [SEND_START, SEND_OPEN_FAILED], waiting),
            (("COM3", "COM2"), [SEND_START, SEND_SETUP[0], SEND_PURGE_FAILED], waiting),
            (("COM1", "COM7"), full, [RECV_OPEN_FAILED]),
            (("COM1", "co.2"), full, [RECV_OPEN_FAILED]),
            (("COM1", "../c"), full, [RECV_OPEN_FAILED]),
            (("COM1", "c/m2"), full, [RECV_OPEN_FAILED]),
            (("COM1", "2com"), full, [RECV_OPEN_FAILED]),
            (("COM1", "c_m2"), full, [RECV_OPEN_FAILED]),
            (("COM1", ""), full, [RECV_OPEN_FAILED]),
            (("COM1", "端口"), full, [RECV_OPEN_FAILED]),
            (("COM1", "COM3"), full, [RECV_SETUP[0], RECV_PURGE_FAILED]),
        ]
        for args, sender, receiver in cases:
            with self.subTest(ports=args):
                self.assert_call(args, (sender, receiver))

    def test_default_port_names_without_a_port_folder(self):
        # COMn is /dev/ttyS(n-1): COM0 and non-COM names name no port.
        env = {k: v for k, v in os.environ.items() if k != "CORVATINE_PORTS"}
        self.assert_call(("COM0", "LPT1"), ([SEND_START, SEND_OPEN_FAILED], [RECV_OPEN_FAILED]), env=env)

    def test_long_names_are_cut_to_four_characters(self):
        self.pair()
        data = b"cut names!!"
        self.write_file(data)
        for args in (("COM12", "COM29"), ("com1x", "Com2/../x")):
            with self.subTest(ports=args):
                self.assert_call(args, (sender_complete(len(data)), receiver_complete(data)))

    def test_peer_goes_away_mid_transfer(self):
        socat = self.pair()
        # Letters only: a block's text then runs up to its line end, so the
        # transcript splits into messages unambiguously. (L + 5) % 16 == 0.
        length = 16000011
        rnd = random.Random(3)
        data = bytes(rnd.choice(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(4096)) * (length // 4096)
        data += b"Q" * (length - len(data))
        self.write_file(data)
        argv, stdin = self.host.argv([call_text(("COM1", "COM2"))])
        argv = harness.command(argv)
        out_path = os.path.join(self.work, "out.bin")
        with open(out_path, "wb") as out_file:
            proc = subprocess.Popen(argv, cwd=self.work, env=self.env, stdin=subprocess.DEVNULL,
                                    stdout=out_file, stderr=subprocess.PIPE)
            self.addCleanup(self.stop, proc)
            # Kill the relay once it has carried a good part of a megabyte (what
            # socat has read, or failing that what the host has printed).
            deadline = time.monotonic() + 120
            while (max(relayed(socat.pid), os.path.getsize(out_path)) < 300000 and proc.poll() is None
                   and time.monotonic() < deadline):
                time.sleep(0.005)
            socat.send_signal(signal.SIGKILL)
            socat.wait()
            _, err = proc.communicate(timeout=240)
        with open(out_path, "rb") as f:
            out = f.read()
        if harness.WINDOWS:
            out, err = harness.console_bytes(out), harness.console_bytes(err)
        if hasattr(self.host, "messages"):
            out = self.host.messages(out, self)
        self.assertEqual((proc.returncode, clean_err(err)), (0, b""))
        tokens = split_messages(out)
        self.assertIsNotNone(tokens, show(out))
        self.assertEqual(tokens[-1], CLOSING)
        self.assertNotIn(CLOSING, tokens[:-1])
        sender = [t for t in tokens[:-1] if t in SENDER_MESSAGES]
        receiver = [t for t in tokens[:-1] if t not in SENDER_MESSAGES]
        self.assertEqual(sender, sender_stops(SEND_FAILED))
        self.assertEqual(receiver[:5], RECV_SETUP + [length_line(length)])
        self.assertEqual(receiver[-1], RECV_FAILED)
        blocks = receiver[5:-1]
        self.assertEqual(len(blocks) % 2, 0)
        body = data + b"$END\0"
        for i in range(0, len(blocks), 2):
            self.assertEqual(blocks[i], RECV_OK)
            text = blocks[i + 1][len(RECV_DATA):-1]
            want = body[1024 * (i // 2):1024 * (i // 2 + 1)]
            if i + 2 < len(blocks):
                self.assertEqual(text, want, "block %d" % (i // 2))
            else:
                # The last block shown may have been cut short by the hang-up.
                self.assertTrue(text and want.startswith(text), "last block %d" % (i // 2))

    def test_line_that_stops_taking_bytes(self):
        # Nobody reads com2, so the pair's buffers fill and the line stops
        # taking bytes: the write fails after the stall time instead of
        # waiting for ever. (L + 5) % 16 == 0: no short last packet.
        self.pair()
        self.write_file(b"S" * ((4 << 20) + 11))
        self.assert_call(("COM1", "COM7"), (sender_stops(SEND_FAILED), [RECV_OPEN_FAILED]))

    # ---- inputs -------------------------------------------------------------
    def test_fewer_than_two_texts_is_an_error(self):
        for args in ((), ("COM1",), (1, "COM2"), ("COM1", 2), ("COM1", [])):
            with self.subTest(args=args):
                status, out, err = self.call(*args)
                self.assertEqual(out, b"", "nothing may start")
                self.assertTrue(self.host.error_ok(status, err), (status, show(err)))


def clear_ports(folder):
    """Removes every entry of the Wine port folder but its "none" folder."""
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if name != "none" and (os.path.islink(path) or os.path.isfile(path)):
            os.remove(path)


def relay(source, sink, plan, stop, writes):
    """What paced_pair's relay runs: passes source's bytes on to sink by the
    plan's steps, then as they come, until stop is set. The times of the
    plan's writes and of the first one after them go to writes."""
    pending = b""
    steps = list(plan)
    while not stop.is_set():
        if steps and len(pending) >= steps[0][0]:
            count, pause = steps.pop(0)
            os.write(sink, pending[:count])
            writes.append(time.monotonic())
            pending = pending[count:]
            stop.wait(pause)
            continue
        if not steps and pending:
            os.write(sink, pending)
            if len(writes) == len(plan):
                writes.append(time.monotonic())
            pending = b""
        if select.select([source], [], [], 0.02)[0]:
            pending += os.read(source, 65536)


def relayed(pid):
    """Bytes socat has read so far (its rchar), 0 when unknown."""
    try:
        with open("/proc/%d/io" % pid) as f:
            for line in f:
                if line.startswith("rchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def split_messages(out):
    """Splits a transcript whose blocks hold no line end into its messages."""
    fixed = sorted(SENDER_MESSAGES | set(RECV_SETUP) | {RECV_OPEN_FAILED, RECV_PURGE_FAILED, RECV_OK,
                                                          RECV_FAILED, RECV_CLOSED, CLOSING},
                   key=len, reverse=True)
    tokens, pos = [], 0
    while pos < len(out):
        for m in fixed:
            if out.startswith(m, pos):
                tokens.append(m)
                pos += len(m)
                break
        else:
            if out.startswith(RECV_DATA, pos) or out.startswith(LENGTH_TEXT, pos):
                skip = len(RECV_DATA) if out.startswith(RECV_DATA, pos) else 0
                end = out.find(b"\n", pos + skip)
                if end < 0:
                    return None
                tokens.append(out[pos:end + 1])
                pos = end + 1
            else:
                return None
    return tokens
