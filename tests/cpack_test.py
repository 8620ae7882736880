"""The packages cpack makes of this build, used where they land: on Linux the
.deb (cpack -G DEB) is checked for its fields (the version, Depends on
Debian's runtime packages) and extracted with dpkg-deb -x into a folder, on
Windows the ZIP (cpack) is unpacked; then the programs and a gateway run from
there, with no library path and, under Wine, no DLL folder but the package's
own. (scripts/deb_install_check.sh installs the .deb for real with apt-get.)"""
import os
import re
import shutil
import subprocess
import sys
import unittest
import zipfile

import scipy.io

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
import harness  # noqa: E402

BUILD = os.path.abspath(os.path.join(harness.BIN, ".."))


def project_version():
    with open(os.path.join(harness.SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"^project\(matsuite VERSION ([\d.]+)", f.read(), re.M).group(1)


VERSION = project_version()


class Packages(unittest.TestCase):

    def cpack(self, generator):
        """Runs cpack of the build with GENERATOR; the package file's path."""
        out = harness.tempdir(self)
        p = subprocess.run(["cpack", "-G", generator, "-B", out,
                            "--config", os.path.join(BUILD, "CPackConfig.cmake")],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        made = [name for name in os.listdir(out) if os.path.isfile(os.path.join(out, name))]
        self.assertEqual(len(made), 1, made)
        return os.path.join(out, made[0])

    def env(self):
        env = dict(os.environ)
        env.pop("LD_LIBRARY_PATH", None)
        if harness.WINDOWS:
            env["MATSUITE_WINEPATH"] = ""  # nothing but what the programs' own folders hold
        return env

    def run_from(self, bin_folder):
        """framemat, mexrun with a gateway, matprobe and matsuite from bin_folder."""
        env = self.env()
        for name in ("framemat", "matsuite"):
            rc, out, err = harness.run([harness.program(name, bin_folder), "--version"], env=env)
            self.assertEqual((rc, out, err), (0, ("%s (matsuite) %s\n" % (name, VERSION)).encode(), b""))
        work = harness.tempdir(self)
        frames, mat = os.path.join(work, "f.bin"), os.path.join(work, "f.mat")
        subprocess.run([sys.executable, os.path.join(harness.SOURCE, "tools", "make_frames.py"),
                        frames], check=True)
        rc, out, err = harness.run([harness.program("framemat", bin_folder), "f.bin", "f.mat"],
                                   cwd=work, env=env)
        self.assertEqual((rc, out, err), (0, b"", b""))
        self.assertEqual(scipy.io.loadmat(mat)["framedata"].shape[1], 1)
        rc, out, err = harness.run([harness.program("mexrun", bin_folder), "brindlow", "f.mat"],
                                   cwd=work, env=env)
        self.assertEqual((rc, out, err), (0, harness.gbk("MAT文件 f.mat中的变量如下:\nframedata\n"), b""))
        rc, out, err = harness.run([harness.program("matprobe", bin_folder)], stdin=b"f.mat\n",
                                   cwd=work, env=env)
        self.assertEqual((rc, err), (0, b""))
        self.assertIn(b"framedata", out)
        rc, out, err = harness.run([harness.program("matsuite", bin_folder), "ls", "f.mat"],
                                   cwd=work, env=env)
        self.assertEqual((rc, err), (0, b""))
        self.assertIn(b"framedata", out)

    @unittest.skipIf(harness.WINDOWS, "the .deb is the Linux build's")
    def test_deb(self):
        if shutil.which("dpkg-shlibdeps") is None:
            self.skipTest("dpkg-shlibdeps (dpkg-dev), which works out the Depends, not found")
        deb = self.cpack("DEB")
        self.assertEqual(os.path.basename(deb), "matsuite_%s_amd64.deb" % VERSION)
        fields = {}
        for field in ("Package", "Version", "Architecture", "Depends"):
            fields[field] = subprocess.run(["dpkg-deb", "-f", deb, field], capture_output=True,
                                           text=True, check=True).stdout.strip()
        self.assertEqual((fields["Package"], fields["Version"], fields["Architecture"]),
                         ("matsuite", VERSION, "amd64"))
        depends = {part.split()[0] for part in fields["Depends"].split(", ")}
        for package in ("libc6", "libstdc++6", "zlib1g"):
            self.assertIn(package, depends)
        if subprocess.run(["ldd", os.path.join(harness.LIB, "libmat.so")], capture_output=True,
                          text=True).stdout.count("libhdf5"):
            self.assertTrue(any(name.startswith("libhdf5-") for name in depends), depends)
        root = harness.tempdir(self)
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        listing = []
        for folder, _, names in os.walk(root):
            listing += [os.path.relpath(os.path.join(folder, name), root) for name in names]
        for path in ("usr/bin/framemat", "usr/bin/mexrun", "usr/bin/matprobe", "usr/bin/skelmor",
                     "usr/bin/matsuite",
                     "usr/lib/libmat.so.1", "usr/lib/libmx.so.1", "usr/lib/libmex.so.1",
                     "usr/include/mat.h", "usr/include/matsuite_version.h",
                     "usr/lib/pkgconfig/matsuite.pc", "usr/lib/cmake/matsuite/matsuite-config.cmake",
                     "usr/mex/brindlow.mexa64"):
            self.assertIn(path, listing)
        self.run_from(os.path.join(root, "usr", "bin"))

    @unittest.skipUnless(harness.WINDOWS, "the ZIP is the Windows build's")
    def test_zip(self):
        package = self.cpack("ZIP")
        top = "matsuite-%s-win32" % VERSION
        self.assertEqual(os.path.basename(package), top + ".zip")
        root = harness.tempdir(self)
        with zipfile.ZipFile(package) as archive:
            names = set(archive.namelist())
            archive.extractall(root)
        for path in ("bin/framemat.exe", "bin/mexrun.exe", "bin/matprobe.exe", "bin/skelmor.exe",
                     "bin/matsuite.exe",
                     "bin/libmx.dll", "bin/libmat.dll", "bin/libmex.dll", "bin/tessavo.dll",
                     "bin/libstdc++-6.dll", "bin/zlib1.dll", "mex/brindlow.mexw32",
                     "include/mat.h", "lib/libmat.dll.a", "lib/cmake/matsuite/matsuite-config.cmake"):
            self.assertIn(top + "/" + path, names)
        self.run_from(os.path.join(root, top, "bin"))


if __name__ == "__main__":
    harness.main()
