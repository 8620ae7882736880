"""Shared helpers for the end-to-end tests: where the build put things, running
programs, and the hosts (mexrun, Octave).

Expected texts are written here in UTF-8 and turned into bytes with Python's
own GBK codec, independently of the programs' compiled-in messages.
"""
import os
import shutil
import subprocess
import tempfile

BIN = os.environ.get("MATSUITE_BIN", "")
LIB = os.environ.get("MATSUITE_LIB", "")
MEX = os.environ.get("MATSUITE_MEX", "")
OCTAVE_MEX = os.environ.get("MATSUITE_OCTAVE_MEX", "")
SOURCE = os.environ.get("MATSUITE_SOURCE", "")
OCTAVE_CLI = os.environ.get("OCTAVE_CLI", "") or shutil.which("octave-cli") or ""
SLOWIO = os.environ.get("MATSUITE_SLOWIO", "")


def gbk(text):
    """The GBK bytes of a UTF-8 text, by Python's codec."""
    return text.encode("gbk")


def run(argv, stdin=b"", cwd=None, env=None, timeout=120):
    """Runs a program; returns (status, stdout bytes, stderr bytes)."""
    p = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       cwd=cwd, env=env, timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def slowio_env(env, **settings):
    """env with the I/O aid (tests/lib/slowio.c) preloaded and its settings.
    The sanitizers' runtimes then no longer come first, which they accept
    when told."""
    env = dict(env, LD_PRELOAD=SLOWIO, **settings)
    asan = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
    return env


def have_slowio():
    return os.path.isfile(SLOWIO)


def have_octave():
    return bool(OCTAVE_CLI) and bool(OCTAVE_MEX) and os.path.isdir(OCTAVE_MEX)


def octave(code, cwd=None, timeout=300):
    """Runs Octave code non-interactively; returns (status, stdout, stderr).

    Octave 7.3 prints a spurious 'ignoring const execution_exception' line on
    stderr when it exits; it is dropped here."""
    argv = [OCTAVE_CLI, "--no-gui", "--no-history", "--norc", "--quiet", "--eval", code]
    rc, out, err = run(argv, cwd=cwd, timeout=timeout)
    err = b"\n".join(l for l in err.split(b"\n") if b"ignoring const execution_exception" not in l)
    return rc, out, err


def tempdir(test):
    """A fresh directory removed when the test ends."""
    d = tempfile.mkdtemp(prefix="matsuite-")
    test.addCleanup(shutil.rmtree, d, True)
    return d
