"""The utility libraries as a host sees them: each library loaded with ctypes
and its exports called by name with plain pointers and 32-bit integers.

Every test loads its own copy of the library file, so the process-wide state
(tessavo's buffer, vorrel's pool and next-slot position) starts as after a
load. Expected GBK texts come from Python's codec.
"""
import ctypes
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("MATSUITE_SOURCE", ""), "tests", "lib"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from utility_cases import (CELL_COUNTS, CELL_REPEATED, CELL_TEXTS, CHAR_CUTS,  # noqa: E402
                           FLT_MAX_BYTES, FLT_MAX_LENGTH, LONG_CLASS, RENDERINGS, SLOTS,
                           UNKNOWN, UNKNOWN_CLASSES, UPPER)


def fresh_library(test, name):
    """A private copy of lib<name>.so, loaded anew."""
    d = harness.tempdir(test)
    path = os.path.join(d, "lib%s.so" % name)
    shutil.copy(os.path.join(harness.LIB, "lib%s.so" % name), path)
    return ctypes.CDLL(path)


class Tessavo(unittest.TestCase):
    def setUp(self):
        lib = fresh_library(self, "tessavo")
        self.f = lib.tessavo
        self.f.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        self.f.restype = ctypes.c_void_p

    def render(self, value_bytes, cls):
        buf = ctypes.create_string_buffer(value_bytes, len(value_bytes) + 1)
        r = self.f(ctypes.cast(buf, ctypes.c_void_p), cls)
        self.assertIsNotNone(r)
        return ctypes.string_at(r)

    def test_first_call_with_null_value(self):
        self.assertIsNone(self.f(None, b"double"))
        self.assertIsNone(self.f(None, b"char"))
        v = ctypes.c_double(3.5)
        r = self.f(ctypes.addressof(v), b"double")
        self.assertIsNotNone(r)
        self.assertEqual(ctypes.string_at(r), b"3.500000")
        self.assertIsNone(self.f(None, b"double"))
        self.assertEqual(ctypes.string_at(r), b"3.500000")

    def test_renderings(self):
        for cls, value, expected in RENDERINGS:
            with self.subTest(cls=cls, value=value):
                self.assertEqual(self.render(value, cls), expected)
        self.assertEqual(len(self.render(FLT_MAX_BYTES, b"single")), FLT_MAX_LENGTH)

    def test_char_cut_at_255_bytes(self):
        for text, expected in CHAR_CUTS:
            with self.subTest(text=text):
                self.assertEqual(self.render(text, b"char"), expected)

    def test_unknown_class_names(self):
        for cls in UNKNOWN_CLASSES:
            with self.subTest(cls=cls):
                self.assertEqual(self.render(b"\x01\x02\x03\x04\x05\x06\x07\x08", cls),
                                 cls + b"," + UNKNOWN)
        self.assertEqual(self.render(b"x", LONG_CLASS), LONG_CLASS[:255])

    def test_same_buffer_every_call(self):
        a = ctypes.c_int32(12)
        b = ctypes.c_int8(-5)
        r1 = self.f(ctypes.addressof(a), b"int32")
        self.assertEqual(ctypes.string_at(r1), b"12")
        r2 = self.f(ctypes.addressof(b), b"int8")
        self.assertEqual(r1, r2)
        self.assertEqual(ctypes.string_at(r1), b"-5")


class Vorrel(unittest.TestCase):
    def setUp(self):
        lib = fresh_library(self, "vorrel")
        self.pp = lib.ppVorrel
        self.pp.argtypes = [ctypes.c_char_p]
        self.pp.restype = ctypes.POINTER(ctypes.c_void_p)
        self.destroy = lib.destroyPP
        self.destroy.argtypes = []
        self.destroy.restype = None

    def slots(self, table):
        return [table[i] for i in range(SLOTS)]

    def addr(self, table):
        return ctypes.cast(table, ctypes.c_void_p).value

    def test_first_stores_fill_slots_in_order(self):
        t = self.pp(b"abc")
        s = self.slots(t)
        self.assertEqual(ctypes.string_at(s[0]), b"abc")
        self.assertTrue(all(p is None for p in s[1:]))
        t2 = self.pp(b"xy")
        self.assertEqual(self.addr(t), self.addr(t2))
        self.assertEqual(ctypes.string_at(t[1]), b"xy")
        self.assertTrue(all(p is None for p in self.slots(t)[2:]))
        self.destroy()

    def test_empty_repeated_and_gbk_strings(self):
        t = self.pp(b"")
        self.pp(b"dup")
        self.pp(b"dup")
        self.pp(harness.gbk("字符串池"))
        self.assertEqual(ctypes.string_at(t[0]), b"")
        self.assertEqual(ctypes.string_at(t[1]), b"dup")
        self.assertEqual(ctypes.string_at(t[2]), b"dup")
        self.assertNotEqual(t[1], t[2])
        self.assertEqual(ctypes.string_at(t[3]), harness.gbk("字符串池"))
        self.destroy()

    def test_copy_independent_of_callers_string(self):
        buf = ctypes.create_string_buffer(b"hello")
        t = self.pp(ctypes.cast(buf, ctypes.c_char_p))
        self.assertNotEqual(t[0], ctypes.addressof(buf))
        ctypes.memset(buf, ord("z"), 5)
        del buf
        self.assertEqual(ctypes.string_at(t[0]), b"hello")
        self.destroy()

    def test_wrap_at_the_1025th_store(self):
        t = self.pp(b"s0")
        first = t[0]
        for k in range(1, SLOTS):
            self.pp(b"s%d" % k)
        self.assertTrue(all(p is not None for p in self.slots(t)))
        self.assertEqual(ctypes.string_at(t[SLOTS - 1]), b"s1023")
        self.pp(b"s1024")
        self.assertEqual(ctypes.string_at(t[0]), b"s1024")
        self.assertNotIn(first, self.slots(t))
        self.assertEqual(ctypes.string_at(t[1]), b"s1")
        self.destroy()
        # The replaced copy stays allocated: a host may still read it.
        self.assertEqual(ctypes.string_at(first), b"s0")

    def test_destroy_without_a_pool(self):
        self.destroy()
        self.destroy()
        t = self.pp(b"one")
        self.assertEqual(ctypes.string_at(t[0]), b"one")
        self.destroy()
        self.destroy()

    def test_slot_position_kept_across_destroy(self):
        for k in range(5):
            self.pp(b"v%d" % k)
        self.destroy()
        t = self.pp(b"after")
        s = self.slots(t)
        self.assertEqual([i for i, p in enumerate(s) if p is not None], [5])
        self.assertEqual(ctypes.string_at(s[5]), b"after")
        self.destroy()


class Talvisk(unittest.TestCase):
    def setUp(self):
        lib = fresh_library(self, "talvisk")
        self.one = lib.talvisk
        self.one.argtypes = [ctypes.c_void_p]
        self.one.restype = ctypes.c_void_p
        self.cell = lib.talviskCell
        self.cell.argtypes = [ctypes.c_void_p, ctypes.c_int32]
        self.cell.restype = None

    def test_single_strings(self):
        for text, expected in UPPER:
            with self.subTest(text=text):
                buf = ctypes.create_string_buffer(text)
                r = self.one(ctypes.addressof(buf))
                self.assertEqual(r or 0, ctypes.addressof(buf))
                self.assertEqual(buf.raw, expected + b"\0")

    def run_cell(self, texts, count, order=None):
        bufs = [ctypes.create_string_buffer(t) for t in texts]
        picks = order if order is not None else range(len(bufs))
        arr = (ctypes.c_void_p * len(picks))(*[ctypes.addressof(bufs[i]) for i in picks])
        before = list(arr)
        self.cell(arr, count)
        self.assertEqual(list(arr), before)
        return [b.value for b in bufs]

    def test_cell_counts(self):
        for count, expected in CELL_COUNTS:
            with self.subTest(count=count):
                self.assertEqual(self.run_cell(CELL_TEXTS, count), expected)
        self.cell(None, 0)
        self.cell(None, -1)

    def test_cell_repeated_pointer(self):
        text, expected = CELL_REPEATED
        self.assertEqual(self.run_cell([text], 2, order=[0, 0]), [expected])


if __name__ == "__main__":
    harness.main()
