"""libmx text conversion against Python's own codecs, through ctypes.

Random UTF-8 byte strings (valid and broken) go into mxCreateString and their
UTF-16 units are compared with Python's decode('utf-8', 'replace'), which
follows the same one-U+FFFD-per-maximal-ill-formed-sequence rule. Random
UTF-16 units (paired and lone surrogates) come out of mxArrayToString and
mxGetString and are compared with decode('utf-16-le', 'replace').
"""
import ctypes
import os
import random
import subprocess
import sys
import unittest

LIB = os.path.join(os.environ.get("MATSUITE_LIB", ""), "libmx.so")


def sanitizer_runtimes(lib):
    """The sanitizer runtimes lib needs first in the process, if any."""
    out = subprocess.run(["ldd", lib], capture_output=True, text=True).stdout
    return [l.split("=>")[1].split()[0] for l in out.splitlines()
            if "=>" in l and ("libasan" in l or "libubsan" in l)]


def load():
    mx = ctypes.CDLL(LIB)
    vp, sz = ctypes.c_void_p, ctypes.c_size_t
    for name, res, args in [
        ("mxCreateString", vp, [ctypes.c_char_p]),
        ("mxCreateCharArray", vp, [sz, ctypes.POINTER(sz)]),
        ("mxGetChars", ctypes.POINTER(ctypes.c_uint16), [vp]),
        ("mxGetNumberOfElements", sz, [vp]),
        ("mxArrayToString", vp, [vp]),
        ("mxGetString", ctypes.c_int, [vp, ctypes.c_char_p, sz]),
        ("mxFree", None, [vp]),
        ("mxDestroyArray", None, [vp]),
    ]:
        f = getattr(mx, name)
        f.restype, f.argtypes = res, args
    return mx


def random_utf8ish(rng):
    """Bytes that are mostly near-UTF-8: whole characters, cut sequences, stray bytes."""
    out = bytearray()
    for _ in range(rng.randint(0, 12)):
        kind = rng.random()
        if kind < 0.5:
            cp = rng.choice([rng.randint(1, 0x7F), rng.randint(0x80, 0x7FF), rng.randint(0x800, 0xD7FF),
                             rng.randint(0xE000, 0xFFFF), rng.randint(0x10000, 0x10FFFF)])
            out += chr(cp).encode("utf-8")
        elif kind < 0.7:
            enc = chr(rng.randint(0x800, 0x10FFFF) if rng.random() < 0.5 else rng.randint(0x80, 0x7FF)).encode(
                "utf-8", "surrogatepass")
            out += enc[:rng.randint(1, max(1, len(enc) - 1))]
        else:
            out.append(rng.randint(0x80, 0xFF))
    return bytes(out)


def random_units(rng):
    units = []
    for _ in range(rng.randint(0, 10)):
        kind = rng.random()
        if kind < 0.5:
            units.append(rng.choice([rng.randint(1, 0x7F), rng.randint(0x80, 0xD7FF), rng.randint(0xE000, 0xFFFF)]))
        elif kind < 0.75:
            units += [rng.randint(0xD800, 0xDBFF), rng.randint(0xDC00, 0xDFFF)]
        else:
            units.append(rng.randint(0xD800, 0xDFFF))   # lone surrogate
    return units


class TextAgainstPythonCodecs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.mx = load()

    def test_utf8_to_utf16(self):
        rng = random.Random(20261220)
        for _ in range(3000):
            raw = random_utf8ish(rng)
            want = raw.decode("utf-8", "replace").encode("utf-16-le")
            pa = self.mx.mxCreateString(raw)
            self.assertTrue(pa)
            n = self.mx.mxGetNumberOfElements(pa)
            chars = self.mx.mxGetChars(pa)
            got = b"".join(chars[i].to_bytes(2, "little") for i in range(n))
            self.mx.mxDestroyArray(pa)
            self.assertEqual(got, want, raw)

    def test_utf16_to_utf8_and_cutting(self):
        rng = random.Random(7)
        for _ in range(3000):
            units = random_units(rng)
            text = b"".join(u.to_bytes(2, "little") for u in units).decode("utf-16-le", "replace")
            want = text.encode("utf-8")
            dims = (ctypes.c_size_t * 2)(1, len(units))
            pa = self.mx.mxCreateCharArray(2, dims)
            chars = self.mx.mxGetChars(pa)
            for i, u in enumerate(units):
                chars[i] = u
            p = self.mx.mxArrayToString(pa)
            self.assertEqual(ctypes.string_at(p), want, units)
            self.mx.mxFree(p)
            # mxGetString keeps the longest run of whole characters that fits.
            buflen = rng.randint(1, len(want) + 2)
            cut = b""
            for ch in text:
                if len(cut) + len(ch.encode("utf-8")) > buflen - 1:
                    break
                cut += ch.encode("utf-8")
            buf = ctypes.create_string_buffer(b"#" * (buflen + 1), buflen + 1)
            rc = self.mx.mxGetString(pa, buf, buflen)
            self.assertEqual(buf.value, cut, (units, buflen))
            self.assertEqual(rc, 0 if cut == want else 1)
            self.assertEqual(buf.raw[buflen], ord("#"))
            self.mx.mxDestroyArray(pa)


if __name__ == "__main__":
    runtimes = sanitizer_runtimes(LIB)
    if runtimes and "MX_TEXT_TEST_PRELOADED" not in os.environ:
        # A sanitized libmx needs its runtimes loaded before the interpreter's own code.
        env = dict(os.environ, MX_TEXT_TEST_PRELOADED="1", LD_PRELOAD=" ".join(runtimes),
                   ASAN_OPTIONS="detect_leaks=0")
        sys.exit(subprocess.run([sys.executable] + sys.argv, env=env).returncode)
    unittest.main()
