"""One version everywhere: the version of CMakeLists.txt's project() is what
framemat --version, mexrun --version and matsuite --version print, what matsuite_version.h holds,
and, on Linux, what the shared libraries' file names and SONAMEs carry."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
import harness  # noqa: E402

BUILD = os.path.abspath(os.path.join(harness.BIN, ".."))


def project_version():
    with open(os.path.join(harness.SOURCE, "CMakeLists.txt")) as f:
        match = re.search(r"^project\(matsuite VERSION (\d+)\.(\d+)\.(\d+)\b", f.read(), re.M)
    return tuple(int(part) for part in match.groups())


VERSION = project_version()
TEXT = "%d.%d.%d" % VERSION


class Version(unittest.TestCase):

    def test_programs_print_the_version(self):
        for name in ("framemat", "mexrun", "matsuite"):
            with self.subTest(program=name):
                rc, out, err = harness.run([harness.program(name), "--version"])
                self.assertEqual((rc, out, err), (0, ("%s (matsuite) %s\n" % (name, TEXT)).encode(), b""))

    def test_header(self):
        with open(os.path.join(BUILD, "include", "matsuite_version.h")) as f:
            text = f.read()
        defines = dict(re.findall(r"^#define (MATSUITE_VERSION_\w+) (\S+)$", text, re.M))
        self.assertEqual(defines["MATSUITE_VERSION_STRING"], '"%s"' % TEXT)
        self.assertEqual(tuple(int(defines["MATSUITE_VERSION_" + part])
                               for part in ("MAJOR", "MINOR", "PATCH")), VERSION)

    @unittest.skipIf(harness.WINDOWS, "Windows DLLs have no SONAME; they keep their names")
    def test_sonames(self):
        for name in ("mx", "mat", "mex"):
            with self.subTest(library=name):
                soname = "lib%s.so.%d" % (name, VERSION[0])
                real = "lib%s.so.%s" % (name, TEXT)
                self.assertEqual(os.readlink(os.path.join(harness.LIB, "lib%s.so" % name)), soname)
                self.assertEqual(os.readlink(os.path.join(harness.LIB, soname)), real)
                dyn = subprocess.run(["readelf", "-d", os.path.join(harness.LIB, real)],
                                     capture_output=True, text=True, check=True).stdout
                self.assertIn("Library soname: [%s]" % soname, dyn)
        # What links them records the SONAME, so a later minor version serves it.
        dyn = subprocess.run(["readelf", "-d", harness.program("framemat")],
                             capture_output=True, text=True, check=True).stdout
        for name in ("mx", "mat"):
            self.assertIn("Shared library: [lib%s.so.%d]" % (name, VERSION[0]), dyn)


if __name__ == "__main__":
    harness.main()
