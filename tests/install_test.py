"""The install tree works on its own: cmake --install into a fresh prefix, then
the programs and a gateway run from there, finding their libraries through
relative run paths."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "lib"))
import harness  # noqa: E402

BUILD = os.environ["MATSUITE_BUILD"]
# libmat's v7.3 reader, in a build with HDF5
HELPER = "lib/matsuite/mat73read"
WITH_V73 = os.path.exists(os.path.join(BUILD, HELPER))


class InstallTree(unittest.TestCase):

    def setUp(self):
        self.prefix = harness.tempdir(self)
        rc, out, err = harness.run(["cmake", "--install", BUILD, "--prefix", self.prefix])
        self.assertEqual(rc, 0, err.decode(errors="replace"))

    def test_layout_and_run_paths(self):
        for rel in ["bin/framemat", "bin/skelmor", "bin/matprobe", "bin/mexrun", "bin/matsuite",
                    "lib/libmx.so", "lib/libmat.so", "lib/libmex.so", "lib/libtessavo.so",
                    "lib/libvorrel.so", "lib/libtalvisk.so", "mex/brindlow.mexa64",
                    "mex/plendrum.mexa64", "mex/corvatine.mexa64",
                    "include/matrix.h", "include/mat.h", "include/mex.h"]:
            self.assertTrue(os.path.exists(os.path.join(self.prefix, rel)), rel)
        if WITH_V73:
            self.assertTrue(os.path.exists(os.path.join(self.prefix, HELPER)), HELPER)
        for rel in ["bin/framemat", "bin/mexrun", "mex/brindlow.mexa64", "lib/libmat.so"] + (
                [HELPER] if WITH_V73 else []):
            dyn = subprocess.run(["readelf", "-d", os.path.join(self.prefix, rel)],
                                 capture_output=True, text=True).stdout
            for line in dyn.splitlines():
                if "RUNPATH" in line or "RPATH" in line:
                    self.assertNotIn(BUILD, line, rel)

    def test_programs_run_from_the_prefix(self):
        work = harness.tempdir(self)
        frames = os.path.join(work, "f.bin")
        mat = os.path.join(work, "f.mat")
        subprocess.run([sys.executable, os.path.join(harness.SOURCE, "tools", "make_frames.py"),
                        frames], check=True)
        env = dict(os.environ)
        env.pop("LD_LIBRARY_PATH", None)
        rc, out, err = harness.run([os.path.join(self.prefix, "bin", "framemat"), frames, mat],
                                   env=env)
        self.assertEqual((rc, out), (0, b""), err)
        rc, out, err = harness.run([os.path.join(self.prefix, "bin", "mexrun"), "brindlow", mat],
                                   cwd=work, env=env)
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, harness.gbk("MAT文件 %s中的变量如下:\nframedata\n" % mat))
        rc, out, err = harness.run([os.path.join(self.prefix, "bin", "matsuite"), "ls", "--json",
                                    mat], env=env)
        self.assertEqual((rc, err), (0, b""))
        self.assertIn(b'"name": "framedata", "class": "struct"', out)
        if not WITH_V73:
            self.skipTest("a build without HDF5 reads no v7.3 file")
        # a v7.3 file is read by the installed helper program
        mat73 = os.path.join(work, "f73.mat")
        rc, out, err = harness.run([os.path.join(self.prefix, "bin", "framemat"), "-v7.3", frames,
                                    mat73], env=env)
        self.assertEqual((rc, out), (0, b""), err)
        rc, out, err = harness.run([os.path.join(self.prefix, "bin", "mexrun"), "plendrum", mat73],
                                   cwd=work, env=env)
        self.assertEqual(rc, 0, err)
        self.assertIn(harness.gbk("变量framedata"), out)


if __name__ == "__main__":
    harness.main()
