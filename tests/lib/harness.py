"""Shared helpers for the end-to-end tests: where the build put things, running
programs, and the hosts (mexrun, Octave).

Expected texts are written here in UTF-8 and turned into bytes with Python's
own GBK codec, independently of the programs' compiled-in messages.

In a Windows build (MATSUITE_PLATFORM=win32) the programs are NAME.exe, the
gateways NAME.mexw32, and a program runs through MATSUITE_RUNNER (Wine). Its
console output is text mode: every "\n" it prints arrives as "\r\n". run()
checks that each line end it gets is "\r\n" and hands the test the bytes the
program printed, so that one expected text serves both builds.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BIN = os.environ.get("MATSUITE_BIN", "")
LIB = os.environ.get("MATSUITE_LIB", "")
MEX = os.environ.get("MATSUITE_MEX", "")
OCTAVE_MEX = os.environ.get("MATSUITE_OCTAVE_MEX", "")
SOURCE = os.environ.get("MATSUITE_SOURCE", "")
OCTAVE_CLI = os.environ.get("OCTAVE_CLI", "") or shutil.which("octave-cli") or ""
SLOWIO = os.environ.get("MATSUITE_SLOWIO", "")
PLATFORM = os.environ.get("MATSUITE_PLATFORM", "linux")
WINDOWS = PLATFORM == "win32"
RUNNER = os.environ.get("MATSUITE_RUNNER", "") if WINDOWS else ""
MEX_SUFFIX = os.environ.get("MATSUITE_MEX_SUFFIX", "mexw32" if WINDOWS else "mexa64")
EXE = ".exe" if WINDOWS else ""
# MATLAB's name of the platform the build is for (its computer function's),
# which the MAT files written there name in their header.
COMPUTER = "PCWIN" if WINDOWS else "GLNXA64"
# Whether the build reads v7.3 files: libmat reads them in its helper program,
# mat73read, which the Windows build (where it is found beside libmat.dll)
# does not have yet; it writes them.
V73_READS = not WINDOWS or os.path.exists(os.path.join(BIN, "mat73read.exe"))
V73_NO_READS = "this Windows build reads no v7.3 files: it has no helper program (mat73read.exe)"


def program(name, folder=None):
    """The path of the build's program NAME (NAME.exe on Windows), in BIN
    unless another folder is given."""
    return os.path.join(BIN if folder is None else folder, name + EXE)


def gateway(name, folder=None):
    """The path of the gateway NAME for mexrun, in MEX unless another folder is given."""
    return os.path.join(MEX if folder is None else folder, name + "." + MEX_SUFFIX)


def command(argv):
    """argv with the runner in front when it starts a Windows program."""
    if RUNNER and argv and str(argv[0]).lower().endswith(".exe"):
        return [RUNNER] + list(argv)
    return list(argv)


class LineEndError(AssertionError):
    pass


def console_bytes(data):
    """What a Windows program printed, from what its text-mode console output
    brought: each "\r\n" back to "\n". A "\n" without its "\r" is a fault."""
    if data.count(b"\n") != data.count(b"\r\n"):
        raise LineEndError("a line end without \\r in Windows console output: %r" % data[:2000])
    return data.replace(b"\r\n", b"\n")


def gbk(text):
    """The GBK bytes of a UTF-8 text, by Python's codec."""
    return text.encode("gbk")


def octave_text(printed):
    """What a gateway that prints the GBK bytes printed under mexrun prints in
    Octave, whose own encoding is UTF-8: the same text in UTF-8, by Python's
    codecs. (For output whose values are ASCII, or GBK text themselves.)"""
    return printed.decode("gbk").encode("utf-8")


def run(argv, stdin=b"", cwd=None, env=None, timeout=120, console=True):
    """Runs a program; returns (status, stdout bytes, stderr bytes). A Windows
    program's output is turned back from text mode (see console_bytes) unless
    console is False."""
    full = command(argv)
    p = subprocess.run(full, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       cwd=cwd, env=env, timeout=timeout)
    out, err = p.stdout, p.stderr
    if len(full) > len(argv) and console:
        out, err = console_bytes(out), console_bytes(err)
    return p.returncode, out, err



def gbk_ansi_env(test, env=None):
    """The environment under which a Windows program of this build runs with
    the ANSI code page 936 (GBK) under Wine: Wine takes the code page from the
    locale, here zh_CN.UTF-8, made once for the tests with localedef in the
    build tree (LOCPATH), so the machine needs no locale of its own. The texts
    given on Wine's command line are UTF-8 and reach the program as GBK. Skips
    the test, with the reason, when the locale cannot be made."""
    folder = os.path.abspath(os.path.join(BIN, "..", "wine", "locale"))
    name = "zh_CN.UTF-8"
    if not os.path.exists(os.path.join(folder, name, "LC_CTYPE")):
        os.makedirs(folder, exist_ok=True)
        work = tempfile.mkdtemp(dir=folder)
        try:
            p = subprocess.run(["localedef", "-i", "zh_CN", "-f", "UTF-8", os.path.join(work, name)],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if p.returncode not in (0, 1) or not os.path.exists(os.path.join(work, name, "LC_CTYPE")):
                test.skipTest("the zh_CN locale cannot be made here (localedef, Debian's locales "
                              "package): %s" % p.stdout.decode(errors="replace")[-200:])
            try:
                os.rename(os.path.join(work, name), os.path.join(folder, name))
            except OSError:
                pass  # made by another test at the same time
        except FileNotFoundError:
            test.skipTest("localedef not found: the zh_CN locale cannot be made here")
        finally:
            shutil.rmtree(work, True)
    out = dict(os.environ if env is None else env)
    out.update(LOCPATH=folder, LC_ALL=name, LANG=name)
    return out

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


# CTest counts a test script that exits with this status as skipped (the
# SKIP_RETURN_CODE that add_python_test sets).
SKIP_STATUS = 77


def main():
    """unittest.main() for a test script run by CTest. It ends with a line for
    every case that was skipped, with the reason, and exits with SKIP_STATUS
    when every case was skipped, so that CTest reports the script as skipped
    instead of passed."""
    result = unittest.main(exit=False).result
    for case, reason in result.skipped:
        print("skipped %s: %s" % (case.id(), reason))
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun and len(result.skipped) == result.testsRun:
        print("every case skipped")
        sys.exit(SKIP_STATUS)
    sys.exit(0)
