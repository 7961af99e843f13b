#!/usr/bin/python3
"""Builds the three Debian packages of a full build (libconfigfile1, libconfigfile-dev,
configfile), checks what each holds and depends on, lets lintian check them, unpacks all
three into one scratch root (dpkg -x), runs the packaged tool on the packaged library and
builds tools/example/ (C++) and tools/example-c/ (C, with gcc) against the packaged headers,
CMake package and pkg-config file.

Usage: package_test.py BUILD_DIR CPACK VERSION CRYPTO_PACKAGES [unittest options]
(CRYPTO_PACKAGES: the crypto libraries' runtime packages the library must depend on, with commas)
"""
import email.utils
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD_DIR = CPACK = VERSION = CRYPTO_PACKAGES = None
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PACKAGES = ["libconfigfile1", "libconfigfile-dev", "configfile"]


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], check=True, capture_output=True,
                          text=True).stdout.strip()


def contents(deb):
    """The paths of the package's files and links, without the leading "./"."""
    listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], check=True,
                             capture_output=True).stdout
    names = subprocess.run(["tar", "-t"], input=listing, check=True,
                           capture_output=True).stdout.decode().split("\n")
    return {n[2:] for n in names if n and not n.endswith("/")}


def debian_changelog_releases(text):
    """The (version, YYYY-MM-DD) of each entry of a Debian changelog, newest first."""
    versions = re.findall(r"(?m)^configfile \(([^)]+)\) unstable; urgency=\w+$", text)
    dates = [email.utils.parsedate_to_datetime(d).date().isoformat()
             for d in re.findall(r"(?m)^ -- \S.*?  (\w\w\w, .+)$", text)]
    assert len(versions) == len(dates), text
    return list(zip(versions, dates))


def deb822_paragraphs(text):
    """The paragraphs of a deb822 file, each a dict of its fields; a field's continuation
    lines follow its first line after a line break, " ." standing for an empty line."""
    paragraphs = []
    for block in text.strip("\n").split("\n\n"):
        fields, name = {}, None
        for line in block.split("\n"):
            if line.startswith((" ", "\t")):
                fields[name] += "\n" + ("" if line.strip() == "." else line.strip())
            else:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        paragraphs.append(fields)
    return paragraphs


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for old in glob.glob(os.path.join(BUILD_DIR, "*configfile*.deb")):
            os.remove(old)
        subprocess.run([CPACK, "-G", "DEB"], cwd=BUILD_DIR, check=True, capture_output=True)
        cls.arch = subprocess.run(["dpkg", "--print-architecture"], check=True,
                                  capture_output=True, text=True).stdout.strip()
        cls.multiarch = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"],
                                       check=True, capture_output=True, text=True).stdout.strip()
        cls.debs = {}
        for package in PACKAGES:
            deb = os.path.join(BUILD_DIR, f"{package}_{VERSION}_{cls.arch}.deb")
            assert os.path.exists(deb), (deb, os.listdir(BUILD_DIR))
            cls.debs[package] = deb
        assert len(glob.glob(os.path.join(BUILD_DIR, "*.deb"))) == 3, "three packages, no more"
        cls.root = tempfile.mkdtemp(prefix="configfile-package-")
        for deb in cls.debs.values():
            subprocess.run(["dpkg", "-x", deb, cls.root], check=True)
        cls.libdir = os.path.join(cls.root, "usr/lib", cls.multiarch)
        assert os.path.exists(os.path.join(cls.libdir, "libconfigfile.so.1")), (
            f"no library in usr/lib/{cls.multiarch}: a build directory configured before the "
            "library went to the multiarch directory keeps CMAKE_INSTALL_LIBDIR=lib in its "
            "cache (cmake -U CMAKE_INSTALL_LIBDIR BUILD_DIR)")
        cls.tool = os.path.join(cls.root, "usr/bin/configfile")
        # The packaged tool carries no search path: installed, the library is where the
        # dynamic linker looks; in the scratch root it is not.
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

    def test_each_package_holds_its_part(self):
        lib = f"usr/lib/{self.multiarch}"
        expected = {
            "libconfigfile1": {f"{lib}/libconfigfile.so.{VERSION}", f"{lib}/libconfigfile.so.1",
                               "usr/share/lintian/overrides/libconfigfile1"},
            "libconfigfile-dev": {
                "usr/include/configfile/ConfigFile.h", "usr/include/configfile/ConfigFileBatch.h",
                "usr/include/configfile/ConfigFileEdit.h", "usr/include/configfile/ConfigFileError.h",
                "usr/include/configfile/Export.h", "usr/include/configfile/configfile.h",
                "usr/include/configfile/Version.h",
                "usr/include/cryptconfigfile/CryptConfigFile.h", f"{lib}/libconfigfile.so",
                f"{lib}/cmake/ConfigFile/ConfigFileConfig.cmake",
                f"{lib}/cmake/ConfigFile/ConfigFileConfigVersion.cmake",
                f"{lib}/cmake/ConfigFile/ConfigFileTargets.cmake",
                f"{lib}/pkgconfig/configfile.pc"},
            "configfile": {"usr/bin/configfile", "usr/share/man/man1/configfile.1.gz"},
        }
        if os.path.exists(os.path.join(SOURCE_DIR, "tools/configfile/configfile.bash-completion")):
            expected["configfile"].add("usr/share/bash-completion/completions/configfile")
        for package, files in expected.items():
            with self.subTest(package=package):
                files |= {f"usr/share/doc/{package}/copyright",
                          f"usr/share/doc/{package}/changelog.gz"}
                held = contents(self.debs[package])
                # Each package holds what it is for and nothing else (the CMake package
                # also holds the targets of the build type it was built as).
                per_build_type = {n for n in held if re.fullmatch(
                    rf"{lib}/cmake/ConfigFile/ConfigFileTargets-\w+\.cmake", n)}
                self.assertEqual(held - per_build_type, files)

    def test_soname_link_and_development_link_point_at_the_library(self):
        self.assertEqual(os.readlink(os.path.join(self.libdir, "libconfigfile.so.1")),
                         f"libconfigfile.so.{VERSION}")
        self.assertEqual(os.readlink(os.path.join(self.libdir, "libconfigfile.so")),
                         "libconfigfile.so.1")
        soname = subprocess.run(["objdump", "-p", os.path.join(self.libdir, "libconfigfile.so.1")],
                                check=True, capture_output=True, text=True).stdout
        self.assertRegex(soname, r"SONAME\s+libconfigfile\.so\.1\n")

    def test_dependencies_between_the_packages(self):
        library = field(self.debs["libconfigfile1"], "Depends")
        for crypto in CRYPTO_PACKAGES.split(","):
            self.assertIn(crypto, library)
        self.assertIn("libstdc++6", library)
        for package in ["libconfigfile-dev", "configfile"]:
            with self.subTest(package=package):
                self.assertIn(f"libconfigfile1 (= {VERSION})", field(self.debs[package], "Depends"))
        self.assertEqual(field(self.debs["libconfigfile1"], "Section"), "libs")
        self.assertEqual(field(self.debs["libconfigfile-dev"], "Section"), "libdevel")
        # Programs built against this version run on any later one of the same soname.
        shlibs = subprocess.run(["dpkg-deb", "--info", self.debs["libconfigfile1"], "shlibs"],
                                check=True, capture_output=True, text=True).stdout
        self.assertEqual(shlibs, "libconfigfile 1 libconfigfile1 (>= 1.1.0)\n")
        self.assertEqual(field(self.debs["libconfigfile1"], "Multi-Arch"), "same")

    def test_library_package_leaves_ldconfig_to_its_trigger(self):
        control = subprocess.run(["dpkg-deb", "--ctrl-tarfile", self.debs["libconfigfile1"]],
                                 check=True, capture_output=True).stdout
        names = subprocess.run(["tar", "-t"], input=control, check=True,
                               capture_output=True).stdout.decode().split()
        self.assertEqual(sorted(n for n in names if not n.endswith("/")),
                         ["./control", "./md5sums", "./shlibs", "./triggers"])
        triggers = subprocess.run(["dpkg-deb", "--info", self.debs["libconfigfile1"], "triggers"],
                                  check=True, capture_output=True, text=True).stdout
        self.assertEqual(triggers.strip(), "activate-noawait ldconfig")

    def test_library_and_tool_are_hardened(self):
        library = os.path.join(self.libdir, f"libconfigfile.so.{VERSION}")
        for binary in (library, self.tool):
            with self.subTest(binary=os.path.basename(binary)):
                headers = subprocess.run(["readelf", "-W", "-h", "-l", "-d", "--dyn-syms", binary],
                                         check=True, capture_output=True, text=True).stdout
                self.assertRegex(headers, r"Type:\s+DYN ")  # the tool: a PIE
                self.assertIn("GNU_RELRO", headers)
                self.assertRegex(headers, r"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\)\s+Flags:.* NOW")
                self.assertIn("__stack_chk_fail", headers)
                self.assertRegex(headers, r"__\w+_chk\b(?<!__stack_chk)")  # fortified calls

    def test_man_page_and_changelogs_are_gzipped(self):
        with gzip.open(os.path.join(self.root, "usr/share/man/man1/configfile.1.gz"), "rb") as f:
            with open(os.path.join(SOURCE_DIR, "tools/configfile/configfile.1"), "rb") as source:
                self.assertEqual(f.read(), source.read())
        for package in PACKAGES:
            with gzip.open(os.path.join(self.root, f"usr/share/doc/{package}/changelog.gz")) as f:
                self.assertTrue(f.read().decode().startswith(f"configfile ({VERSION})"))

    def test_changelogs_tell_every_release_alike(self):
        # CHANGELOG.md and the Debian changelog name the same releases with the same dates;
        # a package's changelog holds its own version's entry and every earlier one.
        with open(os.path.join(SOURCE_DIR, "CHANGELOG.md")) as f:
            releases = re.findall(r"(?m)^## (\d+\.\d+\.\d+) - (\d{4}-\d\d-\d\d)$", f.read())
        with open(os.path.join(SOURCE_DIR, "cmake/debian/changelog.in")) as f:
            self.assertEqual(debian_changelog_releases(f.read()), releases)
        self.assertIn(VERSION, [version for version, _ in releases])
        shipped = releases[[version for version, _ in releases].index(VERSION):]
        for package in PACKAGES:
            with self.subTest(package=package):
                with gzip.open(os.path.join(self.root,
                                            f"usr/share/doc/{package}/changelog.gz")) as f:
                    text = f.read().decode()
                self.assertEqual(debian_changelog_releases(text), shipped)
                self.assertNotRegex(text, r"@[A-Z_]+@")

    def test_copyright_file_is_machine_readable_and_carries_the_licence(self):
        with open(os.path.join(SOURCE_DIR, "LICENSE")) as f:
            licence = f.read()
        holder = re.search(r"(?m)^Copyright \(c\) (.+)$", licence).group(1)
        permission = licence[licence.index("Permission is hereby granted"):].strip()
        for package in PACKAGES:
            with self.subTest(package=package):
                with open(os.path.join(self.root, f"usr/share/doc/{package}/copyright")) as f:
                    header, files, standalone = deb822_paragraphs(f.read())
                self.assertEqual(header["Format"],
                                 "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
                self.assertEqual((files["Files"], files["Copyright"], files["License"]),
                                 ("*", holder, "Expat"))
                # The stand-alone paragraph's text is LICENSE's, rewrapped as it may be.
                name, _, text = standalone["License"].partition("\n")
                self.assertEqual(name, "Expat")
                self.assertEqual(text.split(), permission.split())
                self.assertEqual([p.count("\n\n") for p in (text, permission)], [2, 2])

    @unittest.skipUnless(shutil.which("lintian"), "lintian is not installed")
    def test_lintian_reports_no_errors_warnings_or_missing_hardening(self):
        # lintian leaves scratch files of its own in the temporary directory: it gets one of
        # the test's, removed after it.
        with tempfile.TemporaryDirectory() as scratch:
            result = subprocess.run(["lintian", "--no-tag-display-limit", "--display-info",
                                     *self.debs.values()],
                                    capture_output=True, text=True, timeout=600,
                                    env=dict(os.environ, TMPDIR=scratch))
        faults = [line for line in result.stdout.splitlines()
                  if line.startswith(("E:", "W:")) or " hardening-" in line]
        self.assertEqual(faults, [], result.stdout + result.stderr)

    def test_pkgconfig_file_holds_absolute_normal_paths(self):
        with open(os.path.join(self.libdir, "pkgconfig/configfile.pc")) as f:
            text = f.read()
        self.assertRegex(text, r"(?m)^prefix=/usr$")
        self.assertRegex(text, rf"(?m)^libdir=\$\{{prefix\}}/lib/{self.multiarch}$")
        self.assertRegex(text, r"(?m)^includedir=\$\{prefix\}/include$")
        self.assertNotIn("..", text)
        self.assertNotIn("pcfiledir", text)
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.libdir, "pkgconfig"),
                   PKG_CONFIG_ALLOW_SYSTEM_CFLAGS="1", PKG_CONFIG_ALLOW_SYSTEM_LIBS="1")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "configfile"], env=env,
                               check=True, capture_output=True, text=True).stdout.split()
        self.assertEqual(flags, ["-I/usr/include", f"-L/usr/lib/{self.multiarch}", "-lconfigfile"])

    def test_packaged_tool_runs_on_the_packaged_library(self):
        self.assertNotIn("RUNPATH", subprocess.run(["objdump", "-p", self.tool], check=True,
                                                   capture_output=True, text=True).stdout)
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
            os.chmod(password, 0o600)
            self.run_tool(plain, "set", "Database", "Host", "db.example.com")
            self.assertEqual(self.run_tool(plain, "get", "database", "host"), b"db.example.com\n")
            self.run_tool("-e", "--password-file", password, secret, "set", "Db", "Pw", "s3cret")
            with open(secret, "rb") as f:
                self.assertNotIn(b"s3cret", f.read())
            self.assertEqual(self.run_tool("-e", "--password-file", password, secret,
                                           "get", "Db", "Pw"), b"s3cret\n")

    def run_example(self, program, work, env=None):
        result = subprocess.run([program, work], capture_output=True, text=True, timeout=60,
                                env=dict(env or os.environ, EXAMPLE_PASSWORD="package test"))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("example: all values read back", result.stdout)

    def test_example_builds_against_the_packages_with_cmake(self):
        with tempfile.TemporaryDirectory() as work:
            build = os.path.join(work, "build")
            for command in (["cmake", "-S", os.path.join(SOURCE_DIR, "tools/example"), "-B", build,
                             f"-DCMAKE_PREFIX_PATH={self.root}/usr", "-DCMAKE_BUILD_TYPE=Release",
                             # The classes' headers need no more than C++11: the package's
                             # target keeps it.
                             "-DCMAKE_CXX_STANDARD=11", "-DCMAKE_CXX_EXTENSIONS=OFF"],
                            ["cmake", "--build", build]):
                result = subprocess.run(command, capture_output=True, text=True, timeout=600)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            with open(os.path.join(build, "CMakeCache.txt")) as f:
                self.assertIn(f"ConfigFile_DIR:PATH={self.libdir}/cmake/ConfigFile", f.read())
            with open(os.path.join(self.libdir, "cmake/ConfigFile/ConfigFileTargets.cmake")) as f:
                self.assertRegex(f.read(), r'INTERFACE_COMPILE_FEATURES "cxx_std_11"')
            flags = subprocess.run(["grep", "-rh", "CXX_FLAGS", os.path.join(build, "CMakeFiles")],
                                   capture_output=True, text=True).stdout
            self.assertIn("-std=c++11", flags)
            self.assertNotIn("-std=c++17", flags)
            # Built in a build tree, the program carries the library's directory itself.
            self.run_example(os.path.join(build, "configfile_example"), work)

    def test_example_builds_against_the_packages_with_pkg_config(self):
        # The packages unpacked into a scratch root: its paths, under /usr, are found there.
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.libdir, "pkgconfig"),
                   PKG_CONFIG_SYSROOT_DIR=self.root)
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "configfile"], env=env,
                               check=True, capture_output=True, text=True).stdout.split()
        self.assertIn(f"-I{self.root}/usr/include", flags)
        with tempfile.TemporaryDirectory() as work:
            program = os.path.join(work, "example")
            subprocess.run(["g++", "-std=c++11", os.path.join(SOURCE_DIR, "tools/example/main.cpp"),
                            "-o", program, *flags], check=True, capture_output=True)
            # Linked against a library outside the system paths, it needs that path to run.
            missing = subprocess.run([program, work], capture_output=True, text=True)
            self.assertNotEqual(missing.returncode, 0)
            self.assertIn("libconfigfile.so.1", missing.stderr)
            self.run_example(program, work, self.env)

    def run_c_example(self, program, work, env=None):
        result = subprocess.run([program, work], capture_output=True, text=True, timeout=60,
                                env=dict(env or os.environ, EXAMPLE_PASSWORD="package test"))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("example-c: all values read back", result.stdout)

    def test_c_example_builds_against_the_packages_with_cmake_as_c(self):
        # A project of the C language alone: no C++ compiler is asked for.
        with tempfile.TemporaryDirectory() as work:
            build = os.path.join(work, "build")
            for command in (["cmake", "-S", os.path.join(SOURCE_DIR, "tools/example-c"), "-B",
                             build, f"-DCMAKE_PREFIX_PATH={self.root}/usr",
                             "-DCMAKE_C_COMPILER=gcc", "-DCMAKE_BUILD_TYPE=Release"],
                            ["cmake", "--build", build]):
                result = subprocess.run(command, capture_output=True, text=True, timeout=600)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            with open(os.path.join(build, "CMakeCache.txt")) as f:
                cache = f.read()
            self.assertIn(f"ConfigFile_DIR:PATH={self.libdir}/cmake/ConfigFile", cache)
            self.assertNotIn("CMAKE_CXX_COMPILER:", cache)
            self.run_c_example(os.path.join(build, "configfile_c_example"), work)

    def test_c_example_builds_against_the_packages_with_pkg_config_and_gcc(self):
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.libdir, "pkgconfig"),
                   PKG_CONFIG_SYSROOT_DIR=self.root)
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "configfile"], env=env,
                               check=True, capture_output=True, text=True).stdout.split()
        with tempfile.TemporaryDirectory() as work:
            program = os.path.join(work, "example-c")
            # gcc, not g++: the source is compiled as C, and linked as a C program is.
            result = subprocess.run(["gcc", "-std=c99", "-Wall", "-Wextra", "-pedantic",
                                     "-Werror", os.path.join(SOURCE_DIR, "tools/example-c/main.c"),
                                     "-o", program, *flags], capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.run_c_example(program, work, self.env)

    def test_a_scratch_prefix_as_the_readme_says(self):
        # `cmake --install --prefix` of a relative, unnormal path; then a program built
        # against it with CMAKE_PREFIX_PATH and with PKG_CONFIG_PATH.
        with tempfile.TemporaryDirectory() as work:
            subprocess.run(["cmake", "--install", os.path.abspath(BUILD_DIR), "--prefix",
                            "scratch/../prefix/"], cwd=work, check=True, capture_output=True)
            prefix = os.path.join(work, "prefix")
            pkgconfig = os.path.join(prefix, "lib", self.multiarch, "pkgconfig")
            with open(os.path.join(pkgconfig, "configfile.pc")) as f:
                self.assertRegex(f.read(), rf"(?m)^prefix={re.escape(prefix)}$")
            build = os.path.join(work, "build")
            for command in (["cmake", "-S", os.path.join(SOURCE_DIR, "tools/example"), "-B", build,
                             f"-DCMAKE_PREFIX_PATH={prefix}"], ["cmake", "--build", build]):
                result = subprocess.run(command, capture_output=True, text=True, timeout=600)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.run_example(os.path.join(build, "configfile_example"), work)
            env = dict(os.environ, PKG_CONFIG_PATH=pkgconfig)
            flags = subprocess.run(["pkg-config", "--cflags", "--libs", "configfile"], env=env,
                                   check=True, capture_output=True, text=True).stdout.split()
            self.assertEqual(flags, [f"-I{prefix}/include", f"-L{prefix}/lib/{self.multiarch}",
                                     "-lconfigfile"])
            program = os.path.join(work, "example")
            subprocess.run(["g++", os.path.join(SOURCE_DIR, "tools/example/main.cpp"), "-o",
                            program, *flags], check=True, capture_output=True)
            self.run_example(program, work, dict(os.environ, LD_LIBRARY_PATH=os.path.dirname(
                pkgconfig)))


if __name__ == "__main__":
    BUILD_DIR, CPACK, VERSION, CRYPTO_PACKAGES = sys.argv[1:5]
    del sys.argv[1:5]
    unittest.main()
