#!/usr/bin/python3
"""Times a corvatine transfer of a 100,000-byte test.txt over a socat pty pair.

For each host (mexrun, and Octave when built) it measures, over several runs:
  call   wall time of the host running corvatine('COM1', 'COM2')
  host   wall time of the same host running a call that fails at once
         (start-up, loading the gateway, the error), to be subtracted
  line   time for the stream itself (L + 9 bytes in 16-byte writes) to cross
         the same pty pair, written and read by this script
  cpu    user + system time of the call, from getrusage of the child
and reports the call's own time (call - host) against line + one quiet time,
and cpu against wall time: an end that busy-waits would burn CPU through the
quiet time that ends the last block. Octave runs with one OpenBLAS thread:
its idle BLAS threads otherwise spin for a while after start-up and their CPU
time would be counted against the call.

  /usr/bin/python3 bench/corvatine/bench_transfer.py [--build DIR] [--runs N] [--size BYTES]
"""
import argparse
import os
import random
import resource
import shutil
import statistics
import subprocess
import tempfile
import time

QUIET_S = 0.5  # the gateway's quiet time (corvatine.h)


def start_pair(folder):
    com1, com2 = os.path.join(folder, "com1"), os.path.join(folder, "com2")
    socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + com1, "pty,raw,echo=0,link=" + com2],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not (os.path.exists(com1) and os.path.exists(com2)):
        time.sleep(0.01)
    return socat, com1, com2


def timed(argv, cwd, env):
    """(wall seconds, cpu seconds) of one run of argv."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    p = subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    wall = time.monotonic() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if p.returncode != 0 and "corvatine()" not in " ".join(argv):
        raise SystemExit("run failed: %s" % argv)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def line_time(com1, com2, stream):
    """Seconds for the stream to cross the pair in 16-byte writes."""
    a = os.open(com1, os.O_RDWR | os.O_NOCTTY)
    b = os.open(com2, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        got = 0
        t0 = time.monotonic()
        for k in range(0, len(stream), 16):
            os.write(a, stream[k:k + 16])
            try:
                got += len(os.read(b, 65536))
            except BlockingIOError:
                pass
        while got < len(stream):
            try:
                got += len(os.read(b, 65536))
            except BlockingIOError:
                time.sleep(0.0005)
        return time.monotonic() - t0
    finally:
        os.close(a)
        os.close(b)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--size", type=int, default=100000)
    args = ap.parse_args()
    build = os.path.abspath(args.build)

    hosts = []
    mexrun = os.path.join(build, "bin", "mexrun")
    if os.path.isfile(os.path.join(build, "mex", "corvatine.mexa64")):
        hosts.append(("mexrun", lambda call: [mexrun, "-p", os.path.join(build, "mex"), call]))
    octave = shutil.which("octave-cli")
    if octave and os.path.isfile(os.path.join(build, "octave", "corvatine.mex")):
        hosts.append(("octave", lambda call: [octave, "--no-gui", "--no-history", "--norc", "--quiet",
                                              "--eval", "addpath('%s'); %s;" % (os.path.join(build, "octave"), call)]))
    if not hosts:
        raise SystemExit("no corvatine gateway under %s" % build)

    root = tempfile.mkdtemp(prefix="corvatine-bench-")
    socat = None
    try:
        socat, com1, com2 = start_pair(root)
        data = bytes(random.Random(1).randrange(1, 256) for _ in range(args.size))
        with open(os.path.join(root, "test.txt"), "wb") as f:
            f.write(data)
        env = dict(os.environ, CORVATINE_PORTS=root, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
        stream = len(data).to_bytes(4, "little") + data + b"$END\0"
        lines = [line_time(com1, com2, stream) for _ in range(args.runs)]
        line = statistics.median(lines)
        print("test.txt %d bytes, %d runs each, medians; quiet time %.3f s" % (args.size, args.runs, QUIET_S))
        print("line (stream across the pty pair, 16-byte writes): %.3f s" % line)
        print("%-7s %8s %8s %8s %8s %8s %8s" % ("host", "call", "host", "own", "bound", "cpu", "cpu/own"))
        for name, argv in hosts:
            calls = [timed(argv("corvatine('COM1', 'COM2')"), root, env) for _ in range(args.runs)]
            bare = [timed(argv("corvatine()"), root, env) for _ in range(args.runs)]
            call_wall = statistics.median(w for w, _ in calls)
            call_cpu = statistics.median(c for _, c in calls)
            host_wall = statistics.median(w for w, _ in bare)
            host_cpu = statistics.median(c for _, c in bare)
            own = call_wall - host_wall
            own_cpu = max(call_cpu - host_cpu, 0.0)
            print("%-7s %7.3fs %7.3fs %7.3fs %7.3fs %7.3fs %7.1f%%" % (
                name, call_wall, host_wall, own, line + QUIET_S, own_cpu, 100.0 * own_cpu / own))
        print("own = call - host; bound = line + quiet time; cpu = the call's CPU beyond the host's")
    finally:
        if socat is not None:
            socat.kill()
            socat.wait()
        shutil.rmtree(root, True)


if __name__ == "__main__":
    main()
