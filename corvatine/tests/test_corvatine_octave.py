"""corvatine in GNU Octave over a socat pty pair (see serial_cases)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serial_cases as sc  # noqa: E402


class Octave(sc.Cases, unittest.TestCase):
    host = sc.OctaveHost()


if __name__ == "__main__":
    sc.harness.main()
