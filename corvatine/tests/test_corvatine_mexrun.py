"""corvatine in mexrun over a socat pty pair (see serial_cases), and the
gateway's answer to threads that cannot be started."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serial_cases as sc  # noqa: E402

FAILTHREAD = os.environ.get("CORVATINE_FAILTHREAD", "")


class Mexrun(sc.Cases, unittest.TestCase):
    host = sc.MexrunHost()

    def test_thread_that_cannot_be_started(self):
        # Preloaded into mexrun, the aid fails the process's Nth thread start.
        if not os.path.isfile(FAILTHREAD):
            self.skipTest("thread-start aid not built (it preloads into a Linux build without sanitizers)")
        self.pair()
        data = b"never sent"
        self.write_file(data)
        for nth in ("1", "2"):
            with self.subTest(failing=nth):
                env = dict(self.env, LD_PRELOAD=FAILTHREAD, CORVATINE_TEST_FAIL_THREAD=nth)
                status, out, err = self.call("COM1", "COM2", env=env)
                self.assertEqual((status, err), (0, b""), sc.show(out))
                if nth == "1":
                    # No sending end: the receiving end is not started either.
                    self.assertEqual(out, sc.THREAD1_FAILED + sc.CLOSING)
                else:
                    # No receiving end: the sending end sets up, then sends nothing.
                    self.assert_transcript(out, ([sc.THREAD2_FAILED], sc.sender_stops(sc.SEND_FAILED)))

if __name__ == "__main__":
    sc.harness.main()
