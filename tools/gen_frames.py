#!/usr/bin/env python3
"""Seeded generator of frame data files, with the records a converter must find.

    gen_frames.py OUT (--records N | --size BYTES) [options] [--expect E.json|E.npz]

The file is a stream of records (sync word AA AA AA AA, frameLen, type, the
payload, an end word) with the irregularities a converter meets: gaps of
whole words between records, gaps that are not whole words (which hide the
records after them until the 4-byte steps line up again), sync words inside
payloads, stray sync words in gaps, lengths that are no whole number of
elements, type codes outside 1-4 and a cut end. Run with --help for the
options. Needs numpy.

The expectation (--expect) lists every record the scan finds, as README's
rules have it: offset, frameLen, type and end word, the end word null (JSON)
or NaN (.npz) for a last record that runs past the end of the file. It comes
from scan() below over the written bytes; where the file has no hidden
records and no stray sync words, the scan must find exactly the records that
were put there, or the generator stops.
"""
import argparse
import json
import os
import struct
import sys

import numpy as np

SYNC = 0xAAAAAAAA
SYNC_BYTES = b"\xaa\xaa\xaa\xaa"
ELEMENT = {1: 4, 2: 8, 3: 2, 4: 4}  # other type codes: bytes


def scan(buf):
    """The records of a frame data file, as (offset, frameLen, type, endv),
    endv None for a record that runs past the end. Words are tested at 4-byte
    steps from the start and from the end of each record; a sync word with
    less than a whole header after it, or with a frameLen below 16, is no
    record (the steps go on after it)."""
    size = len(buf)
    found = []
    pos = 0
    while pos + 4 <= size:
        at = buf.find(SYNC_BYTES, pos)
        while at != -1 and (at - pos) % 4:
            at = buf.find(SYNC_BYTES, at + 1)
        if at == -1:
            break
        pos = at
        if size - pos < 12:
            pos += 4
            continue
        frame_len, type_code = struct.unpack_from("<II", buf, pos + 4)
        if frame_len < 16:
            pos += 4
            continue
        end = pos + frame_len
        endv = struct.unpack_from("<I", buf, end - 4)[0] if end <= size else None
        found.append((pos, frame_len, type_code, endv))
        pos = end
    return found


def parse_range(text):
    lo, _, hi = text.partition(":")
    lo, hi = int(lo), int(hi or lo)
    if lo < 0 or hi < lo:
        raise argparse.ArgumentTypeError("expected N or LO:HI with 0 <= LO <= HI, got " + text)
    return lo, hi


def filler(rng, n):
    """Gap bytes: never 0xAA, so a gap holds no sync word at any offset."""
    return rng.integers(0, 0xA0, n, dtype=np.uint8).tobytes()


def build(a):
    """The file's bytes, the records put on the 4-byte steps (offset,
    frameLen, type), and whether the scan may differ from them."""
    rng = np.random.default_rng(a.seed)
    types = a.types
    lo, hi = a.payload
    mean = 16 + (lo + hi) / 2 + a.gap_prob * 2 * sum(a.gap_words)
    n = a.records if a.records is not None else int(a.size / mean) + 1
    kinds = rng.choice(types, n)
    lengths = rng.integers(lo, hi + 1, n)
    odd = rng.random(n) < a.odd_prob
    gaps = rng.random(n) < a.gap_prob
    hides = rng.random(n) < a.hide_prob
    syncs = rng.random(n) < a.payload_sync_prob
    strays = rng.random(n) < a.gap_sync_prob
    out = bytearray()
    placed = []
    irregular = False
    for i in range(n):
        kind = int(kinds[i])
        size = ELEMENT.get(kind, 1)
        length = int(lengths[i])
        if not a.no_round:
            length -= length % size
        if odd[i]:
            length += int(rng.integers(1, 4))
        gap = b""
        if hides[i]:
            gap = filler(rng, 4 * int(rng.integers(0, 2)) + int(rng.integers(1, 4)))
            irregular = True
        elif gaps[i]:
            gap = filler(rng, 4 * int(rng.integers(a.gap_words[0], a.gap_words[1] + 1)))
            if strays[i] and len(gap) >= 12:
                gap = struct.pack("<III", SYNC, int(rng.integers(16, 80)), 1) + gap[12:]
                irregular = True
        if a.size is not None and len(out) + len(gap) + length + 16 > a.size:
            break
        out += gap
        payload = bytearray(rng.bytes(length))
        if syncs[i] and length >= 4:
            k = 4 * int(rng.integers(0, length // 4))
            payload[k:k + 4] = SYNC_BYTES
        placed.append((len(out), length + 16, kind))
        out += struct.pack("<III", SYNC, length + 16, kind) + payload
        out += struct.pack("<I", int(rng.integers(0, 1 << 32)))
    if a.truncate:
        del out[max(0, len(out) - a.truncate):]
        irregular = True
    return out, placed, irregular


def write_expect(path, data_path, records):
    if path.endswith(".npz"):
        endv = [np.nan if r[3] is None else r[3] for r in records]
        np.savez(path, data_file=os.path.abspath(data_path),
                 offset=np.array([r[0] for r in records], dtype=np.int64),
                 frameLen=np.array([r[1] for r in records], dtype=np.int64),
                 type=np.array([r[2] for r in records], dtype=np.int64),
                 endv=np.array(endv, dtype=np.float64))
    else:
        with open(path, "w") as f:
            json.dump({"data_file": os.path.abspath(data_path),
                       "records": [list(r) for r in records]}, f)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=1)
    count = ap.add_mutually_exclusive_group(required=True)
    count.add_argument("--records", type=int, help="this many records")
    count.add_argument("--size", type=float, help="records up to this many bytes (2e8 is fine)")
    ap.add_argument("--payload", type=parse_range, default=(64, 64),
                    help="payload bytes per record, N or LO:HI (default 64)")
    ap.add_argument("--no-round", action="store_true",
                    help="keep drawn payload lengths (else whole elements of the type)")
    ap.add_argument("--types", type=lambda t: [int(x) for x in t.split(",")], default=[1, 2, 3, 4],
                    help="type codes drawn from, evenly (default 1,2,3,4)")
    ap.add_argument("--odd-prob", type=float, default=0.0,
                    help="share of records given 1-3 bytes more (no whole element)")
    ap.add_argument("--gap-prob", type=float, default=0.0,
                    help="share of records after a gap of whole words")
    ap.add_argument("--gap-words", type=parse_range, default=(1, 2),
                    help="words in such a gap, N or LO:HI (default 1:2)")
    ap.add_argument("--hide-prob", type=float, default=0.0,
                    help="share of records after a gap of 4k+1..3 bytes (hidden from the scan)")
    ap.add_argument("--payload-sync-prob", type=float, default=0.0,
                    help="share of payloads holding a sync word at a 4-byte step")
    ap.add_argument("--gap-sync-prob", type=float, default=0.0,
                    help="share of gaps of 3 words or more starting with a stray header")
    ap.add_argument("--truncate", type=int, default=0, help="cut this many bytes off the end")
    ap.add_argument("--expect", help="write the records the scan finds here (.json or .npz)")
    a = ap.parse_args()
    if a.size is not None:
        a.size = int(a.size)

    data, placed, irregular = build(a)
    with open(a.out, "wb") as f:
        f.write(data)
    records = scan(data)
    if not irregular and [r[:3] for r in records] != placed:
        sys.exit("gen_frames: the scan does not find the records put there (seed %d)" % a.seed)
    if a.expect:
        write_expect(a.expect, a.out, records)
    print("%s: %d bytes, %d records put, %d found" % (a.out, len(data), len(placed), len(records)))


if __name__ == "__main__":
    main()
