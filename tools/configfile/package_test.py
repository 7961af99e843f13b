#!/usr/bin/python3
"""Builds the Debian package of a full build, unpacks it into a temporary root (dpkg -x) and
runs the packaged tool, on the packaged library, against plain and encrypted files.

Usage: package_test.py BUILD_DIR CPACK VERSION [unittest options]
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD_DIR = CPACK = VERSION = None


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for old in glob.glob(os.path.join(BUILD_DIR, "configfile_*.deb")):
            os.remove(old)
        subprocess.run([CPACK, "-G", "DEB"], cwd=BUILD_DIR, check=True, capture_output=True)
        debs = glob.glob(os.path.join(BUILD_DIR, f"configfile_{VERSION}_*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        cls.root = tempfile.mkdtemp(prefix="configfile-package-")
        subprocess.run(["dpkg", "-x", cls.deb, cls.root], check=True)
        libraries = glob.glob(os.path.join(cls.root, "usr/lib*/**/libconfigfile.so.1"),
                              recursive=True)
        assert len(libraries) == 1, libraries
        cls.libdir = os.path.dirname(libraries[0])
        cls.tool = os.path.join(cls.root, "usr/bin/configfile")
        cls.env = dict(os.environ, LD_LIBRARY_PATH=cls.libdir)
        cls.env.pop("CONFIGFILE_DEFAULT_PASSWORD", None)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def run_tool(self, *args):
        result = subprocess.run([self.tool, *args], capture_output=True, env=self.env,
                                stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(result.returncode, 0, (args, result.stderr))
        return result.stdout

    def test_package_holds_library_headers_cmake_package_pkgconfig_tool_and_man_page(self):
        relative = {os.path.relpath(os.path.join(d, f), self.root)
                    for d, _, files in os.walk(self.root) for f in files}
        libdir = os.path.relpath(self.libdir, self.root)
        for path in ["usr/bin/configfile", "usr/share/man/man1/configfile.1",
                     "usr/include/configfile/ConfigFile.h", "usr/include/configfile/Export.h",
                     "usr/include/cryptconfigfile/CryptConfigFile.h",
                     f"{libdir}/libconfigfile.so.1", f"{libdir}/libconfigfile.so",
                     f"{libdir}/cmake/ConfigFile/ConfigFileConfig.cmake",
                     f"{libdir}/pkgconfig/configfile.pc"]:
            with self.subTest(path=path):
                self.assertIn(path, relative)
        depends = subprocess.run(["dpkg-deb", "-f", self.deb, "Depends"], check=True,
                                 capture_output=True, text=True).stdout
        self.assertIn("libssl3", depends)

    def test_pkgconfig_file_points_into_the_package(self):
        with open(os.path.join(self.libdir, "pkgconfig/configfile.pc")) as f:
            text = f.read()
        self.assertRegex(text, r"(?m)^prefix=(/usr|\$\{pcfiledir\}.*)$")

    def test_packaged_tool_runs_on_the_packaged_library(self):
        ldd = subprocess.run(["ldd", self.tool], env=self.env, check=True, capture_output=True,
                             text=True).stdout
        self.assertRegex(ldd, rf"libconfigfile\.so\.1 => {re.escape(self.libdir)}/")
        self.assertEqual(self.run_tool("--version").decode(), f"configfile {VERSION}\n")
        with tempfile.TemporaryDirectory() as work:
            plain = os.path.join(work, "plain.ini")
            secret = os.path.join(work, "secret.ini")
            password = os.path.join(work, "pw")
            with open(password, "w") as f:
                f.write("package test\n")
            self.run_tool(plain, "set", "Database", "Host", "db.example.com")
            self.assertEqual(self.run_tool(plain, "get", "database", "host"), b"db.example.com\n")
            self.run_tool("-e", "--password-file", password, secret, "set", "Db", "Pw", "s3cret")
            with open(secret, "rb") as f:
                self.assertNotIn(b"s3cret", f.read())
            self.assertEqual(self.run_tool("-e", "--password-file", password, secret,
                                           "get", "Db", "Pw"), b"s3cret\n")


if __name__ == "__main__":
    BUILD_DIR, CPACK, VERSION = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
