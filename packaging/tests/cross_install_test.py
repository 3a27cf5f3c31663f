"""Installing a cross build's programs component into a staging root (with DESTDIR,
as a packager would) puts exactly the two built programs there, executable, under a
directory named after their target, where they never stand in for the host's own."""

import filecmp
import os
import stat
import subprocess
import tempfile
import unittest

import packaging_harness as harness

CMAKE = os.environ.get("ORVA_CMAKE", "cmake")
COMPONENT = os.environ.get("ORVA_INSTALL_COMPONENT", "")
INSTALL_DIR = os.environ.get("ORVA_CROSS_INSTALL_DIR", "")


class CrossInstallTest(unittest.TestCase):
    def test_component_installs_both_programs_under_the_target_directory(self):
        if not (harness.BUILD_DIR and COMPONENT and INSTALL_DIR):
            raise unittest.SkipTest("not a cross build")
        built = {"orva-session-scan": harness.BUILT_SCANNER,
                 "orva-landlock-run": harness.BUILT_LAUNCHER}
        with tempfile.TemporaryDirectory() as root:
            prefix = "/opt/orva"
            env = dict(os.environ, DESTDIR=root)
            subprocess.run([CMAKE, "--install", harness.BUILD_DIR, "--prefix", prefix,
                            "--component", COMPONENT], env=env, check=True, capture_output=True)
            staged = os.path.join(root, prefix.lstrip("/"))
            found = sorted(os.path.relpath(os.path.join(d, f), staged)
                           for d, _, files in os.walk(staged) for f in files)
            self.assertEqual(found, sorted(os.path.join(INSTALL_DIR, name) for name in built))
            for name, program in built.items():
                with self.subTest(name):
                    path = os.path.join(staged, INSTALL_DIR, name)
                    self.assertTrue(os.stat(path).st_mode & stat.S_IXUSR)
                    self.assertTrue(filecmp.cmp(path, program, shallow=False))


if __name__ == "__main__":
    unittest.main()
