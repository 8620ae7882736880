"""The cases both hosts of the utility libraries check (ctypes on Linux, the
Windows host program under Wine): inputs and the results expected, GBK texts
from Python's codec."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.environ.get("MATSUITE_SOURCE", ""), "tests", "lib"))
import harness  # noqa: E402

SLOTS = 1024
UNKNOWN = harness.gbk("未知数据类型")

# tessavo: class name, value bytes, text
RENDERINGS = [
    (b"int8", b"\x80", b"-128"),
    (b"int8", b"\xff", b"-1"),
    (b"int8", b"\x7f", b"127"),
    (b"int32", b"\xff\xff\xff\xff", b"-1"),
    (b"int32", b"\x00\x00\x00\x80", b"-2147483648"),
    (b"single", struct.pack("<f", 0.1), b"0.100000"),
    (b"single", b"\xff\xff\x7f\x7f", b"%f" % 3.4028234663852886e38),
    (b"double", struct.pack("<d", 3.5), b"3.500000"),
    (b"double", struct.pack("<d", -2.0), b"-2.000000"),
    (b"double", struct.pack("<d", float("inf")), b"inf"),
    (b"char", b"", b""),
    (b"char", harness.gbk("中文"), harness.gbk("中文")),
]
FLT_MAX_BYTES = b"\xff\xff\x7f\x7f"
FLT_MAX_LENGTH = 46

# tessavo's cut at 255 bytes: char value, text
CHAR_CUTS = [
    (bytes(ord("a") + k % 26 for k in range(300)), bytes(ord("a") + k % 26 for k in range(255))),
    (b"a" * 254 + harness.gbk("中文"), b"a" * 254 + harness.gbk("中")[:1]),
]

# tessavo: class names it does not know (the text is the name, a comma and
# UNKNOWN), and a long one (cut at 255 bytes)
UNKNOWN_CLASSES = [b"Char", b"char ", b"DOUBLE", b"uint8", b"", b"int16"]
LONG_CLASS = b"n" * 300

# talvisk: text, upper-cased text
UPPER = [
    (b"Hello, World 1", b"HELLO, WORLD 1"),
    (b"", b""),
    (harness.gbk("中文abc"), harness.gbk("中文") + b"ABC"),
    (b"\xe9", b"\xe9"),
    (b"\x81\x61\x81\x7a", b"\x81\x41\x81\x5a"),
    (bytes(range(1, 256)), bytes(b - 0x20 if 0x61 <= b <= 0x7a else b for b in range(1, 256))),
]

# talviskCell over CELL_TEXTS: count, the texts afterwards
CELL_TEXTS = [b"one", b"two", b"three"]
CELL_COUNTS = [(0, CELL_TEXTS), (-1, CELL_TEXTS), (-2147483648, CELL_TEXTS),
               (2, [b"ONE", b"TWO", b"three"]), (3, [b"ONE", b"TWO", b"THREE"])]
# one text whose pointer is given twice
CELL_REPEATED = (harness.gbk("中文") + b"mIx", harness.gbk("中文") + b"MIX")
