"""What a consumer builds against the install tree: cmake --install into a
fresh prefix, then README's C API program built with find_package(matsuite)
and matsuite::mat, and with pkg-config's matsuite module, and a gateway built
with matsuite::mex and with matsuite-mex; each run from there (the program's
file loaded by scipy, the gateway by the installed mexrun).

On Windows (the win32 build) the consumer is cross-built with the toolchain
file and run under Wine with the install's bin folder as its DLL folder; its
object files name the functions through their import entries (__imp_), as
the headers declare them dllimport. pkg-config is Linux's only here.

With MATSUITE_CONSUMER_PREFIX set, the consumer is built against that
installation instead (scripts/deb_install_check.sh: /usr, from the .deb)."""
import os
import re
import shutil
import tempfile
import subprocess
import sys
import unittest

import numpy
import scipy.io

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
import harness  # noqa: E402

BUILD = os.path.abspath(os.path.join(harness.BIN, ".."))
# Flags a consumer of this build needs too (the sanitizers' runtimes).
FLAGS = os.environ.get("MATSUITE_CONSUMER_FLAGS", "").split()
GATEWAY = r"""#include <mex.h>

void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[])
{
    (void)nlhs;
    (void)plhs;
    (void)prhs;
    mexPrintf("%s: %d inputs\n", mexFunctionName(), nrhs);
}
"""
PRINTED = b"x is 2x3, x(2,3) = 6\n"


def readme_program():
    """The C program of README's C API section, as it stands there."""
    with open(os.path.join(harness.SOURCE, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("## The C API"):]
    return re.search(r"```c\n(.*?)```", section, re.S).group(1)


def wine_path(folder):
    return "Z:" + folder.replace("/", "\\")


class Consumer(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="matsuite-consumer-")
        # MATSUITE_CONSUMER_PREFIX: an installation to build against as it is
        # (/usr after the .deb is installed); by default a fresh install tree.
        cls.prefix = os.environ.get("MATSUITE_CONSUMER_PREFIX", "")
        if not cls.prefix:
            cls.prefix = os.path.join(cls.top, "prefix")
            p = subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix],
                               capture_output=True, text=True)
            assert p.returncode == 0, p.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top, True)

    def project(self, cmake_lines):
        """A consumer project folder: app.c (README's program), gateway.c and
        a CMakeLists.txt ending with cmake_lines."""
        folder = harness.tempdir(self)
        with open(os.path.join(folder, "app.c"), "w") as f:
            f.write(readme_program())
        with open(os.path.join(folder, "gateway.c"), "w") as f:
            f.write(GATEWAY)
        with open(os.path.join(folder, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\nproject(consumer C)\n" + cmake_lines)
        return folder

    def configure(self, source, build):
        argv = ["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                "-DCMAKE_C_FLAGS=" + " ".join(FLAGS)]
        if harness.WINDOWS:
            # The toolchain finds packages inside its own root only: the
            # package's folder is named.
            argv += ["-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(harness.SOURCE, "cmake",
                                                              "toolchain-mingw-i686.cmake"),
                     "-Dmatsuite_DIR=" + os.path.join(self.prefix, "lib", "cmake", "matsuite")]
        else:
            argv.append("-DCMAKE_PREFIX_PATH=" + self.prefix)
        return subprocess.run(argv, capture_output=True, text=True)

    def env(self):
        env = dict(os.environ)
        env.pop("LD_LIBRARY_PATH", None)
        if harness.WINDOWS:
            env["MATSUITE_WINEPATH"] = wine_path(os.path.join(self.prefix, "bin"))
        return env

    def run_program(self, program, work, env=None):
        rc, out, err = harness.run([program], cwd=work, env=env or self.env())
        self.assertEqual((rc, out, err), (0, PRINTED, b""))
        x = scipy.io.loadmat(os.path.join(work, "example.mat"))["x"]
        numpy.testing.assert_array_equal(x, [[1, 3, 5], [2, 4, 6]])

    def run_gateway(self, folder, env=None):
        mexrun = harness.program("mexrun", os.path.join(self.prefix, "bin"))
        rc, out, err = harness.run([mexrun, "-p", folder, "gateway", "a", "b"], env=env or self.env())
        self.assertEqual((rc, out, err), (0, b"gateway: 2 inputs\n", b""))

    def test_cmake_package(self):
        source = self.project(
            "find_package(matsuite 1.0 REQUIRED)\n"
            "add_executable(app app.c)\n"
            "target_link_libraries(app PRIVATE matsuite::mat)\n"
            "add_library(gateway MODULE gateway.c)\n"
            'set_target_properties(gateway PROPERTIES PREFIX "" SUFFIX ".%s")\n'
            "target_link_libraries(gateway PRIVATE matsuite::mex)\n" % harness.MEX_SUFFIX)
        build = os.path.join(source, "build")
        p = self.configure(source, build)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        p = subprocess.run(["cmake", "--build", build], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        work = harness.tempdir(self)
        self.run_program(harness.program("app", build), work)
        self.run_gateway(build)
        if harness.WINDOWS:
            nm = os.environ.get("MATSUITE_NM", "nm")
            objects = subprocess.run([nm, "-u", os.path.join(build, "CMakeFiles", "app.dir",
                                                             "app.c.obj")],
                                     capture_output=True, text=True, check=True).stdout
            for name in ("matOpen", "mxCreateDoubleMatrix"):
                self.assertIn("__imp__" + name, objects)

    def test_cmake_package_version(self):
        # Another major version is not this package.
        with open(os.path.join(harness.SOURCE, "CMakeLists.txt")) as f:
            major = int(re.search(r"^project\(matsuite VERSION (\d+)\.", f.read(), re.M).group(1))
        source = self.project("find_package(matsuite %d.0 REQUIRED)\n" % (major + 1))
        p = self.configure(source, os.path.join(source, "build"))
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("matsuite", p.stderr)

    @unittest.skipIf(harness.WINDOWS, "pkg-config here knows the Linux build's libraries only")
    def test_pkg_config(self):
        if shutil.which("pkg-config") is None:
            self.skipTest("pkg-config not found (Debian's pkgconf)")
        source = self.project("")
        env = self.env()
        env["PKG_CONFIG_PATH"] = os.path.join(self.prefix, "lib", "pkgconfig")
        cc = os.environ.get("CC", "cc")

        def flags(module):
            p = subprocess.run(["pkg-config", "--cflags", "--libs", module], env=env,
                               capture_output=True, text=True, check=True)
            return p.stdout.split()

        self.assertEqual([word for word in flags("matsuite") if word.startswith("-l")],
                         ["-lmat", "-lmx"])
        app = os.path.join(source, "app")
        p = subprocess.run([cc] + FLAGS + [os.path.join(source, "app.c")] + flags("matsuite") +
                           ["-o", app], env=env, capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        gateway = os.path.join(source, "gateway." + harness.MEX_SUFFIX)
        p = subprocess.run([cc] + FLAGS + ["-shared", "-fPIC", os.path.join(source, "gateway.c")] +
                           flags("matsuite-mex") + ["-o", gateway], env=env,
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        run_env = dict(env, LD_LIBRARY_PATH=os.path.join(self.prefix, "lib"))
        self.run_program(app, harness.tempdir(self), run_env)
        self.run_gateway(source, run_env)


if __name__ == "__main__":
    harness.main()
