"""The utility DLLs as a Windows program sees them: dll_host.exe (under Wine)
loads tessavo.dll, vorrel.dll and talvisk.dll by name, finds each function by
its undecorated name and calls it with the C calling convention; the results
are those the ctypes host checks on Linux (utility_cases.py).

Every test is one run of the host, so the process-wide state (tessavo's
buffer, vorrel's pool and next-slot position) starts as after a load."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("MATSUITE_SOURCE", ""), "tests", "lib"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from utility_cases import (CELL_COUNTS, CELL_REPEATED, CELL_TEXTS, CHAR_CUTS,  # noqa: E402
                           FLT_MAX_BYTES, FLT_MAX_LENGTH, LONG_CLASS, RENDERINGS, SLOTS,
                           UNKNOWN, UNKNOWN_CLASSES, UPPER)

HOST = harness.program("dll_host", os.path.join(harness.BIN, "..", "tests"))


def x(data):
    return "x" + data.hex()


def unx(word):
    assert word.startswith("x"), word
    return bytes.fromhex(word[1:])


def host(test, *commands):
    """Runs the host over the commands; its output lines."""
    script = "".join(c + "\n" for c in commands).encode()
    rc, out, err = harness.run([HOST], stdin=script)
    test.assertEqual((rc, err), (0, b""))
    return out.decode().splitlines()


class Tessavo(unittest.TestCase):
    def render(self, pairs):
        """The texts of tessavo over (value, class) pairs in one process."""
        lines = host(self, *("tessavo %s %s" % (x(cls), x(value)) for value, cls in pairs))
        return [unx(line.split()[1]) for line in lines]

    def test_first_call_with_null_value(self):
        lines = host(self, "tessavo %s -" % x(b"double"), "tessavo %s -" % x(b"char"),
                     "tessavo %s %s" % (x(b"double"), x(RENDERINGS[7][1])),
                     "tessavo %s -" % x(b"double"), "last")
        self.assertEqual(lines[:2], ["null", "null"])
        self.assertEqual(unx(lines[2].split()[1]), b"3.500000")
        self.assertEqual(lines[3:], ["null", x(b"3.500000")])

    def test_renderings(self):
        got = self.render([(value, cls) for cls, value, _ in RENDERINGS])
        for (cls, value, expected), text in zip(RENDERINGS, got):
            with self.subTest(cls=cls, value=value):
                self.assertEqual(text, expected)
        self.assertEqual(len(self.render([(FLT_MAX_BYTES, b"single")])[0]), FLT_MAX_LENGTH)

    def test_char_cut_at_255_bytes(self):
        got = self.render([(text, b"char") for text, _ in CHAR_CUTS])
        self.assertEqual(got, [expected for _, expected in CHAR_CUTS])

    def test_unknown_class_names(self):
        got = self.render([(b"\x01\x02\x03\x04\x05\x06\x07\x08", cls) for cls in UNKNOWN_CLASSES]
                          + [(b"x", LONG_CLASS)])
        self.assertEqual(got, [cls + b"," + UNKNOWN for cls in UNKNOWN_CLASSES] + [LONG_CLASS[:255]])

    def test_same_buffer_every_call(self):
        lines = host(self, "tessavo %s %s" % (x(b"int32"), x((12).to_bytes(4, "little"))),
                     "tessavo %s %s" % (x(b"int8"), x(b"\xfb")))
        (first, text1), (second, text2) = (line.split() for line in lines)
        self.assertEqual((unx(text1), unx(text2)), (b"12", b"-5"))
        self.assertEqual(first, second)


def listings(lines):
    """The host's output with each slots listing gathered: the other lines as
    they are, a listing as {index: (address, text)}."""
    out, listing = [], None
    for line in lines:
        words = line.split()
        if listing is not None and line == "end":
            out.append(listing)
            listing = None
        elif listing is not None:
            listing[int(words[0])] = (words[1], unx(words[2]))
        elif len(words) == 3 and words[0].isdigit():
            listing = {int(words[0]): (words[1], unx(words[2]))}
        elif line == "end":
            out.append({})
        else:
            out.append(line)
    return out


def texts(listing):
    return {i: t for i, (_, t) in listing.items()}


class Vorrel(unittest.TestCase):
    def test_first_stores_fill_slots_in_order(self):
        first, one, second, two, done = listings(
            host(self, "pp " + x(b"abc"), "slots", "pp " + x(b"xy"), "slots", "destroy"))
        self.assertEqual(first.split()[0], second.split()[0])
        self.assertEqual(texts(one), {0: b"abc"})
        self.assertEqual(texts(two), {0: b"abc", 1: b"xy"})
        self.assertEqual(done, "done")

    def test_empty_repeated_and_gbk_strings(self):
        *_, slots, _ = listings(host(self, "pp x", "pp " + x(b"dup"), "pp " + x(b"dup"),
                                     "pp " + x(harness.gbk("字符串池")), "slots", "destroy"))
        self.assertEqual(texts(slots), {0: b"", 1: b"dup", 2: b"dup", 3: harness.gbk("字符串池")})
        self.assertNotEqual(slots[1][0], slots[2][0])

    def test_copy_independent_of_callers_string(self):
        # the host overwrites and releases its string right after the call
        stored, slots, _ = listings(host(self, "pp " + x(b"hello"), "slots", "destroy"))
        self.assertTrue(stored.endswith(" copied"), stored)
        self.assertEqual(texts(slots), {0: b"hello"})

    def test_wrap_at_the_1025th_store(self):
        stores = ["pp " + x(b"s%d" % k) for k in range(SLOTS)]
        *_, first, full, _, after, done, kept = listings(
            host(self, *stores, "keep 0", "slots", "pp " + x(b"s1024"), "slots", "destroy", "kept"))
        self.assertEqual(sorted(full), list(range(SLOTS)))
        self.assertEqual(full[SLOTS - 1][1], b"s1023")
        self.assertEqual(first, full[0][0])
        self.assertEqual(after[0][1], b"s1024")
        self.assertNotIn(first, [a for a, _ in after.values()])
        self.assertEqual(after[1][1], b"s1")
        self.assertEqual(done, "done")
        # The replaced copy stays allocated: a host may still read it.
        self.assertEqual(kept, x(b"s0"))

    def test_destroy_without_a_pool(self):
        *_, slots, d1, d2 = listings(host(self, "destroy", "destroy", "pp " + x(b"one"), "slots",
                                          "destroy", "destroy"))
        self.assertEqual(texts(slots), {0: b"one"})
        self.assertEqual((d1, d2), ("done", "done"))

    def test_slot_position_kept_across_destroy(self):
        *_, slots, _ = listings(host(self, *("pp " + x(b"v%d" % k) for k in range(5)), "destroy",
                                     "pp " + x(b"after"), "slots", "destroy"))
        self.assertEqual(texts(slots), {5: b"after"})


class Talvisk(unittest.TestCase):
    def test_single_strings(self):
        lines = host(self, *("upper " + x(text) for text, _ in UPPER))
        for (text, expected), line in zip(UPPER, lines):
            with self.subTest(text=text):
                same, raw = line.split()
                self.assertEqual(same, "same")
                self.assertEqual(unx(raw), expected + b"\0")

    def test_cell_counts(self):
        words = " ".join(x(t) for t in CELL_TEXTS)
        lines = host(self, *("cell %d - %s" % (count, words) for count, _ in CELL_COUNTS),
                     "cellnull 0", "cellnull -1")
        for (count, expected), line in zip(CELL_COUNTS, lines):
            with self.subTest(count=count):
                kept, *texts = line.split()
                self.assertEqual(kept, "kept")
                self.assertEqual([unx(t) for t in texts], expected)
        self.assertEqual(lines[-2:], ["done", "done"])

    def test_cell_repeated_pointer(self):
        text, expected = CELL_REPEATED
        (line,) = host(self, "cell 2 0,0 " + x(text))
        self.assertEqual(line.split(), ["kept", x(expected)])


if __name__ == "__main__":
    harness.main()
