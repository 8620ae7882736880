"""v7.3 files with broken HDF5 structures, read through libmat's public API.

The fixtures (v73_mutants/) are structure-aware mutants made by
v73_mutate.py (its defaults: the superblock, object headers and their
messages, B-tree, symbol table, local and global heap nodes, contiguous data
and chunks of small files in MATLAB's layout). mat_read_dump lists each,
reads its headers and reads it whole, in a child process with a time limit:
each ends as a failed read (a refused open, a failed variable) or as a valid
result (its records, then the end), never as a crash or hang of the caller.
HDF5 runs in libmat's helper program, which may die on such a file: that is
a failed read for the caller.
"""
import json
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mat_read_peers import DUMP, harness  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "v73_mutants")
# the helper's time bound for one reply, well below the caller's
ENV = dict(os.environ, LIBMAT_V73_TIME_LIMIT="5")
CALLER_SECONDS = 60


def ended_as(mode, path):
    """The records mat_read_dump printed, or a description of how it went wrong."""
    try:
        rc, out, err = harness.run([DUMP, mode, path], env=ENV, timeout=CALLER_SECONDS, console=False)
    except subprocess.TimeoutExpired:
        return None, "the caller hung (past %d s)" % CALLER_SECONDS
    if rc != 0:
        what = "killed by %s" % signal.Signals(-rc).name if rc < 0 else "exit status %d" % rc
        return None, "%s: %s" % (what, err.decode(errors="replace")[-2000:])
    try:
        return [json.loads(line) for line in out.decode().replace("\r\n", "\n").splitlines()], ""
    except ValueError as e:
        return None, "output that is no record: %s" % e


class Mutants(unittest.TestCase):
    def test_each_is_a_failed_read_or_a_valid_result(self):
        names = sorted(n for n in os.listdir(FIXTURES) if n.endswith(".mat"))
        self.assertGreaterEqual(len(names), 30)
        tally = {"refused": 0, "failed variables": 0, "read": 0}
        for name in names:
            path = os.path.join(FIXTURES, name)
            for mode in ("list", "info", "whole"):
                with self.subTest(fixture=name, mode=mode):
                    records, why = ended_as(mode, path)
                    self.assertIsNotNone(records, why)
                    self.assertTrue(records, "no output")
                    if records == [{"open": False}]:
                        tally["refused"] += mode == "whole"
                        continue
                    if mode == "list":
                        self.assertEqual(len(records), 1)
                        self.assertIn("num", records[0])
                        names_ = records[0]["names"]
                        self.assertTrue(names_ is None or len(names_) == records[0]["num"])
                        continue
                    self.assertEqual(records[-1], {"end": True})
                    for r in records[:-1]:
                        self.assertIn("name", r)
                        self.assertTrue(r.get("failed") is True or "value" in r, r)
                    if mode == "whole":
                        failed = any(r.get("failed") for r in records[:-1])
                        tally["failed variables" if failed else "read"] += 1
        print("v7.3 mutants, read whole:", tally, file=sys.stderr)


if __name__ == "__main__":
    harness.main()
