#!/usr/bin/python3
"""Tests of the configfile tool: runs the built executable on real files in a temporary
directory and checks its output, its exit status and the files it leaves.

Usage: tool_test.py CONFIGFILE SHARED_LIBRARY BASH_COMPLETION [unittest options]
"""
import codecs
import json
import os
import pty
import re
import select
import signal
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import termios
import time
import unittest

TOOL = None
LIBRARY = None
COMPLETION = None
NOBODY = 65534

PASSWORD = "correct horse 7"
OTHER_PASSWORD = "battery staple 9"

# Values that must come back from set/get byte for byte: blanks, "=", quotes, comment and
# bracket characters, non-ASCII UTF-8, bytes that are not UTF-8, and the empty value.
ROUND_TRIP_VALUES = [
    b"with  inner blanks",
    b"a=b=c",
    b'"double quoted"',
    b"'single quoted'",
    b'  leading and trailing  ',
    b"\x1aCtrl-Z at both ends\x1a",
    b'say "hi" = \'hello\'',
    b"; not a comment [nor] a header #",
    "caf\u00e9 \u65e5\u672c \u20ac".encode(),
    b"\xff\xfe latin-1 \xe9 and a lone \xc3",
    b"",
]


def bytes_as_code_points(error):
    """Decoding error handler: each byte that is not valid UTF-8 stands as U+00XX."""
    bad = error.object[error.start:error.end]
    return "".join(chr(b) for b in bad), error.end


codecs.register_error("bytes_as_code_points", bytes_as_code_points)


def expected_json_text(value):
    return value.decode("utf-8", errors="bytes_as_code_points")


class ToolTestCase(unittest.TestCase):
    """A temporary directory, password files in it, and a runner for the tool."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="configfile-tool-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.pw = self.write_file("pw", PASSWORD + "\n")
        self.other_pw = self.write_file("other.pw", OTHER_PASSWORD + "\n")
        self.env = {k: v for k, v in os.environ.items() if k != "CONFIGFILE_DEFAULT_PASSWORD"}

    def path(self, name):
        return os.path.join(self.dir, name)

    def write_file(self, name, text, mode=0o600):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(text.encode() if isinstance(text, str) else text)
        os.chmod(path, mode)
        return path

    def read_file(self, path):
        with open(path, "rb") as f:
            return f.read()

    def tool_for_other_users(self):
        """The tool and its shared library copied where any user can run them: the build
        tree may be in a directory that only its owner can enter."""
        if not hasattr(self, "_shared_tool"):
            place = tempfile.mkdtemp(prefix="configfile-tool-bin-")
            self.addCleanup(shutil.rmtree, place, ignore_errors=True)
            os.chmod(place, 0o755)
            shutil.copy(TOOL, os.path.join(place, "configfile"))
            shutil.copy(LIBRARY, os.path.join(place, os.path.basename(LIBRARY)))
            self._shared_tool = place
        return self._shared_tool

    def run_tool(self, *args, stdin=b"", env=None, user=None):
        env = dict(env if env is not None else self.env)
        command = [TOOL, *args]
        if user is not None:
            place = self.tool_for_other_users()
            env["LD_LIBRARY_PATH"] = place
            command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups",
                       os.path.join(place, "configfile"), *args]
        result = subprocess.run(command, input=stdin, capture_output=True, env=env, timeout=60)
        self.assertNotIn(b"terminate called", result.stderr)
        return result

    def ok(self, *args, **kwargs):
        """Runs the tool, expects exit status 0 and no message, returns standard output."""
        result = self.run_tool(*args, **kwargs)
        self.assertEqual(result.returncode, 0, (args, result.stderr))
        self.assertEqual(result.stderr, b"", args)
        return result.stdout

    def fails(self, status, *args, **kwargs):
        """Runs the tool, expects `status`, nothing on standard output and one message line
        (none for exists); returns the message."""
        result = self.run_tool(*args, **kwargs)
        self.assertEqual(result.returncode, status, (args, result.stdout, result.stderr))
        self.assertEqual(result.stdout, b"", args)
        message = result.stderr.decode(errors="replace")
        self.assertRegex(message, r"^configfile: [^\n]+\n$", args)
        return message

    def enc(self, *args, pw=None):
        return ["-e", "--password-file", pw or self.pw, *args]

    def dump_json(self, path, *options):
        return json.loads(self.ok(*options, path, "dump", "--json"))

    def assert_no_temp_files(self):
        leftovers = [n for n in os.listdir(self.dir) if n.startswith(".")]
        self.assertEqual(leftovers, [])


class PlainValueTest(ToolTestCase):
    def test_values_round_trip_through_set_and_get(self):
        f = self.path("plain.ini")
        for value in ROUND_TRIP_VALUES:
            with self.subTest(value=value):
                self.ok(f, "set", "Section", "Key", value)
                self.assertEqual(self.ok(f, "get", "Section", "Key"), value + b"\n")
                self.assertEqual(json.loads(self.ok(f, "get", "Section", "Key", "--json")),
                                 expected_json_text(value))

    def test_value_dash_reads_one_line_from_stdin(self):
        f = self.path("plain.ini")
        for stdin, value in [(b"first line = x\n", b"first line = x"), (b"crlf\r\n", b"crlf"),
                             (b"last", b"last"), (b"\n", b""), (b"  blanks kept  \n", b"  blanks kept  ")]:
            with self.subTest(stdin=stdin):
                self.ok(f, "set", "S", "K", "-", stdin=stdin)
                self.assertEqual(self.ok(f, "get", "S", "K"), value + b"\n")
        self.ok(f, "set", "S", "K", "kept")
        for stdin, cause in [(b"", "no value"), (b"one\ntwo\n", "more than one line"),
                             (b"one\ntwo", "more than one line"), (b"\n\n", "more than one line"),
                             (b"zero\0byte\n", "zero byte"), (b"lone cr\r", "cannot hold the value")]:
            with self.subTest(stdin=stdin):
                self.assertIn(cause, self.fails(2, f, "set", "S", "K", "-", stdin=stdin))
        self.assertEqual(self.ok(f, "get", "S", "K"), b"kept\n")
        self.ok(f, "set", "S", "--", "Dashed", "-v")
        self.assertEqual(self.ok(f, "get", "S", "Dashed"), b"-v\n")
        self.ok(f, "set", "S", "Literal", "--", "-", stdin=b"not read\n")
        self.assertEqual(self.ok(f, "get", "S", "Literal"), b"-\n")
        self.ok(f, "--", "set", "S", "Literal2", "-", stdin=b"not read\n")
        self.assertEqual(self.ok(f, "get", "S", "Literal2"), b"-\n")

    def test_missing_and_empty_values(self):
        f = self.path("plain.ini")
        self.ok(f, "set", "S", "Empty", "")
        self.assertEqual(self.ok(f, "get", "S", "Empty"), b"\n")
        message = self.fails(1, f, "get", "S", "Missing")
        self.assertIn("Missing", message)
        self.assertIn(f, message)
        self.assertEqual(self.ok(f, "get", "S", "Missing", "--default", "fallback"), b"fallback\n")
        self.assertIn("does not exist", self.fails(1, self.path("none.ini"), "get", "S", "K"))
        self.assertIn("no key \"Missing\" in section [S]", message)
        for args in (["get", "NoSec", "K"], ["get-int", "NoSec", "K"],
                     ["set", "NoSec", "K", "v", "--existing"], ["delete", "NoSec", "K", "--existing"]):
            with self.subTest(args=args):
                self.assertIn("no section [NoSec] in " + f, self.fails(1, f, *args))

    def test_names_match_without_regard_to_case_and_blanks(self):
        f = self.path("plain.ini")
        self.ok(f, "set", "Database", "Host", "db")
        self.assertEqual(self.ok(f, "get", "DATABASE", " host "), b"db\n")
        self.ok(f, "exists", "database", "HOST")

    def test_blanks_around_names_are_the_library_s_blanks(self):
        f = self.path("plain.ini")
        self.ok(f, "set", "s", "k", "value")
        for blank in [" ", "\t", "\v", "\f", "\x1a"]:
            with self.subTest(blank=blank):
                self.assertEqual(self.ok(f, "get", blank + "s", blank + "k" + blank), b"value\n")
                self.ok(f, "exists", "s" + blank, blank + "k")
                self.assertEqual(self.ok(f, "keys", blank + "S"), b"k\n")

    def test_integers(self):
        f = self.path("plain.ini")
        self.ok(f, "set-int", "N", "Neg", "-42")
        self.ok(f, "set-int", "N", "Max", "2147483647")
        self.ok(f, "set", "N", "Hex", "0x1F")
        self.ok(f, "set", "N", "Empty", "")
        self.assertEqual(self.read_file(f).count(b"Neg=-42\n"), 1)
        for key, expected in [("Neg", b"-42"), ("Max", b"2147483647"), ("Hex", b"31"),
                              ("Empty", b"0")]:
            with self.subTest(key=key):
                self.assertEqual(self.ok(f, "get-int", "N", key), expected + b"\n")
        self.assertEqual(self.ok(f, "get-int", "N", "Empty", "--default", "5"), b"5\n")
        self.assertEqual(self.ok(f, "get-int", "N", "Missing", "--default", "-7"), b"-7\n")
        self.assertEqual(json.loads(self.ok(f, "get-int", "N", "Neg", "--json")), -42)
        self.fails(1, f, "get-int", "N", "Missing")
        for bad in ["abc", "12x", "2147483648", "", "0x10"]:
            with self.subTest(bad=bad):
                self.fails(2, f, "set-int", "N", "Bad", bad)
                self.fails(2, f, "get-int", "N", "Neg", "--default", bad)
        self.assertEqual(self.run_tool(f, "exists", "N", "Bad").returncode, 1)

    def test_get_int_warns_of_a_value_that_is_not_a_whole_number(self):
        # The value, and what get-int prints of it on a plain file and on an encrypted one
        # (None: a whole number there, read without a warning; else the number it reads as,
        # with a warning).
        cases = [
            ("12", None, None), (" -7 ", None, None), ("+0", None, None),
            ("-2147483648", None, None), ("0x1F", None, 0), ("0o17", None, 0), ("0b101", None, 0),
            ("12 apples", 12, 12), ("abc", 0, 0), ("1.5", 1, 1), ("0x", 0, 0), ("--1", 0, 0),
            ("2147483648", -2147483648, 2147483647), ("99999999999", 1215752191, 2147483647),
            ("0xFFFFFFFF", -1, 0), ("", None, 0),
        ]
        plain, encrypted = self.path("plain.ini"), self.path("enc.ini")
        for value, *_ in cases:
            self.ok(plain, "set", "--", "N", "k" + value, value)
            self.ok(*self.enc(encrypted, "set", "--", "N", "k" + value, value))
        for value, *reads in cases:
            for f, options, read in (plain, [], reads[0]), (encrypted, self.enc(), reads[1]):
                with self.subTest(value=value, encrypted=bool(options)):
                    result = self.run_tool(*options, f, "get-int", "N", "k" + value)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    if read is None:
                        self.assertEqual(result.stderr, b"")
                        continue
                    self.assertEqual(result.stdout, b"%d\n" % read)
                    self.assertEqual(result.stderr.decode(),
                                     f"configfile: warning: the value of [N] k{value} in {f} is not "
                                     f"a whole number in the range of an int; it reads as {read}\n")
        # A missing key, with --default, is no value to warn of.
        self.assertEqual(self.ok(plain, "get-int", "N", "missing", "--default", "3"), b"3\n")

    def test_delete_and_erase(self):
        f = self.path("plain.ini")
        self.ok(f, "set", "A", "k1", "1")
        self.ok(f, "set", "A", "k2", "2")
        self.ok(f, "set", "B", "k", "3")
        self.ok(f, "delete", "A", "k1")
        self.fails(1, f, "get", "A", "k1")
        self.assertEqual(self.ok(f, "get", "A", "k2"), b"2\n")
        before = self.read_file(f)
        self.ok(f, "delete", "A", "no-such-key")
        self.ok(f, "erase", "No such section")
        self.assertEqual(self.read_file(f), before)
        self.ok(f, "erase", "A")
        self.assertEqual(self.read_file(f), b"[B]\nk=3\n")


class PlainListingTest(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.f = self.write_file("list.ini",
                                 "; a comment\n[Zeta]\nb=2\na=1\n\n[alpha]\nkey = \"quoted  \"\n"
                                 "[Empty]\n[Zeta2]\nx=\xff\n".encode("latin-1"))

    def test_sections_and_keys_in_file_order(self):
        self.assertEqual(self.ok(self.f, "sections"), b"Zeta\nalpha\nEmpty\nZeta2\n")
        self.assertEqual(self.ok(self.f, "keys", "zeta"), b"b\na\n")
        self.assertEqual(json.loads(self.ok(self.f, "keys", "Zeta", "--json")), ["b", "a"])
        self.assertEqual(json.loads(self.ok(self.f, "sections", "--json")),
                         ["Zeta", "alpha", "Empty", "Zeta2"])
        self.fails(1, self.f, "keys", "Empty")
        self.fails(1, self.f, "keys", "Nowhere")

    def test_dump(self):
        self.assertEqual(self.ok(self.f, "dump"),
                         b'[Zeta]\nb=2\na=1\n[alpha]\nkey="quoted  "\n[Empty]\n[Zeta2]\nx=\xff\n')
        self.assertEqual(self.ok(self.f, "dump", "ALPHA"), b'[alpha]\nkey="quoted  "\n')
        self.assertEqual(self.dump_json(self.f), {"Zeta": {"b": "2", "a": "1"},
                                                  "alpha": {"key": "quoted  "}, "Empty": {},
                                                  "Zeta2": {"x": "\u00ff"}})
        dumped = self.ok(self.f, "dump", "--json")
        self.assertIn(b'"x": "\\u00ff"', dumped)
        self.assertEqual(json.loads(self.ok(self.f, "dump", "Zeta", "--json")),
                         {"b": "2", "a": "1"})
        self.fails(1, self.f, "dump", "Empty")

    def test_exists_prints_nothing(self):
        for args, status in [(["Zeta"], 0), (["Zeta", "a"], 0), (["Empty"], 1),
                             (["Zeta", "c"], 1), (["Nowhere"], 1), (["Nowhere", "a"], 1)]:
            with self.subTest(args=args):
                result = self.run_tool(self.f, "exists", *args)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (status, b"", b""))

    def test_file_without_sections(self):
        for f in [self.path("missing.ini"), self.write_file("empty.ini", "")]:
            with self.subTest(f=f):
                self.fails(1, f, "sections")
                result = self.run_tool(f, "dump", "--json")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(json.loads(result.stdout), {})
        self.assertFalse(os.path.exists(self.path("missing.ini")))


class RefusedWriteTest(ToolTestCase):
    def test_names_and_values_the_format_cannot_hold(self):
        f = self.write_file("plain.ini", "[S]\nk=v\n")
        cases = [
            (("S", "k", "two\nlines"), "cannot hold the value"),
            (("S", "k", "carriage\rreturn"), "cannot hold the value"),
            (("S", "a=b", "v"), "cannot hold the key name"),
            (("S", " ;k", "v"), "cannot hold the key name"),
            (("S", "\v[k", "v"), "cannot hold the key name"),
            (("two\nlines", "k", "v"), "cannot hold the section name"),
        ]
        for (section, key, value), cause in cases:
            with self.subTest(section=section, key=key, value=value[:20]):
                message = self.fails(2, f, "set", section, key, value)
                self.assertIn("could not write " + f, message)
                self.assertIn(cause, message)
                self.assertEqual(self.read_file(f), b"[S]\nk=v\n")

    def test_paths_that_cannot_be_written(self):
        regular = self.write_file("regular", "")
        os.mkdir(self.path("subdir"))
        cases = [
            (self.path("no/such/dir/f.ini"), "does not exist"),
            (os.path.join(regular, "f.ini"), "not a directory"),
            (self.path("subdir"), "is a directory"),
        ]
        for path, cause in cases:
            with self.subTest(path=path):
                message = self.fails(2, path, "set", "S", "k", "v")
                self.assertIn(cause, message.lower())

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root to run the tool as another user")
    def test_a_file_that_cannot_be_reached_is_not_missing(self):
        os.chmod(self.dir, 0o755)
        closed = self.path("closed")
        os.mkdir(closed, 0o700)
        f = self.write_file("closed/f.ini", "[S]\nk=v\n")
        for args in (["get", "S", "k"], ["sections"], ["dump"], ["lint"], ["exists", "S"]):
            with self.subTest(args=args):
                result = self.run_tool(f, *args, user=NOBODY)
                self.assertEqual((result.returncode, result.stdout), (2, b""), result.stderr)
                self.assertIn(b"cannot read " + f.encode() + b": Permission denied",
                              result.stderr)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root to run the tool as another user")
    def test_file_and_directory_without_permission(self):
        os.chmod(self.dir, 0o755)
        shared = self.path("shared")
        os.mkdir(shared, 0o755)
        f = os.path.join(shared, "f.ini")
        with open(f, "w") as out:
            out.write("[S]\nk=v\n")
        os.chmod(f, 0o644)
        self.assertIn("not writable", self.fails(2, f, "set", "S", "k", "w", user=NOBODY))
        self.assertIn("not writable",
                      self.fails(2, os.path.join(shared, "new.ini"), "set", "S", "k", "w",
                                 user=NOBODY))
        os.chmod(f, 0o600)
        self.assertIn("cannot read " + f, self.fails(2, f, "get", "S", "k", user=NOBODY))
        self.assertEqual(self.read_file(f), b"[S]\nk=v\n")


class EncryptedTest(ToolTestCase):
    def test_values_round_trip_and_the_file_shows_none_of_them(self):
        f = self.path("secret.ini")
        for i, value in enumerate(ROUND_TRIP_VALUES):
            self.ok(*self.enc(f, "set", "Section", f"key{i}", value))
        self.ok(*self.enc(f, "set", "Section", "lines", "one\ntwo"))
        self.assertEqual(self.ok(*self.enc(f, "get", "Section", "key1")), b"a=b=c\n")
        dumped = self.dump_json(f, *self.enc())
        expected = {f"key{i}": expected_json_text(v) for i, v in enumerate(ROUND_TRIP_VALUES)}
        expected["lines"] = "one\ntwo"
        self.assertEqual(dumped, {"Section": expected})
        raw = self.read_file(f)
        for secret in [b"Section", b"key1", b"a=b=c", PASSWORD.encode()]:
            self.assertNotIn(secret, raw)
        self.assertRegex(raw.decode(), r"^\[[0-9A-F]+\]\n([0-9A-F]+=[0-9A-F]+\n)+$")

    def test_names_match_byte_for_byte(self):
        f = self.path("secret.ini")
        self.ok(*self.enc(f, "set", "Db", "Host", "h"))
        self.fails(1, *self.enc(f, "get", "db", "Host"))
        result = self.run_tool(*self.enc(f, "exists", "Db", "host"))
        self.assertEqual(result.returncode, 1)

    def test_password_from_environment_and_default_password(self):
        f = self.path("secret.ini")
        env = dict(self.env, APP_PW=PASSWORD)
        self.ok("-e", "--password-env", "APP_PW", f, "set", "S", "k", "v", env=env)
        self.assertEqual(self.ok(*self.enc(f, "get", "S", "k")), b"v\n")
        d = self.path("default.ini")
        default_env = dict(self.env, CONFIGFILE_DEFAULT_PASSWORD=PASSWORD)
        self.ok("-e", "--default-password", d, "set", "S", "k", "v", env=default_env)
        self.assertEqual(self.ok(*self.enc(d, "get", "S", "k")), b"v\n")
        self.fails(2, "--default-password", d, "get", "S", "k")
        # The empty default password is used only when asked for, and never silently.
        empty = self.path("empty.ini")
        result = self.run_tool("-e", "--default-password", empty, "set", "S", "k", "v")
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"warning: the default password is empty", result.stderr)
        self.assertIn(b"only obscured", result.stderr)

    def test_no_password_source_without_a_terminal_is_refused(self):
        plain = self.write_file("plain.ini", "[S]\nk=v\n", mode=0o644)
        enc = self.path("enc.ini")
        self.ok(*self.enc(enc, "set", "S", "k", "v"))
        before = self.read_file(enc)
        for args in [["-e", enc, "set", "S", "k", "w"], ["-e", enc, "get", "S", "k"],
                     [plain, "encrypt", "--out", self.path("out.ini")],
                     ["--password-file", self.pw, enc, "rekey"],
                     [enc, "rekey", "--new-password-file", self.other_pw]]:
            with self.subTest(args=args):
                message = self.fails(2, *args)
                for option in ["--password-file", "--password-env", "--default-password"]:
                    self.assertIn(option, message)
        self.assertEqual(self.read_file(enc), before)
        self.assertFalse(os.path.exists(self.path("out.ini")))

    def test_password_file_that_others_could_have_written_is_refused(self):
        f = self.path("secret.ini")
        for mode in [0o620, 0o602, 0o666]:
            with self.subTest(mode=oct(mode)):
                pw = self.write_file("loose.pw", PASSWORD + "\n", mode=mode)
                self.assertIn("written by others",
                              self.fails(2, "-e", "--password-file", pw, f, "set", "S", "k", "v"))
        self.assertFalse(os.path.exists(f))
        # One that others can read is theirs to know: refused too, as ssh refuses such a key.
        for mode in (0o640, 0o604, 0o644):
            with self.subTest(mode=oct(mode)):
                readable = self.write_file("readable.pw", PASSWORD + "\n", mode=mode)
                self.assertIn(readable + " can be read by others; chmod go-r it",
                              self.fails(2, "-e", "--password-file", readable, f, "set", "S", "k",
                                         "v"))
        self.assertFalse(os.path.exists(f))
        self.ok(*self.enc(f, "set", "S", "k", "v"))
        self.assertEqual(self.ok(*self.enc(f, "get", "S", "k")), b"v\n")
        if os.geteuid() == 0:
            os.chown(self.pw, 4242, 4242)
            self.assertIn("belongs to user 4242",
                          self.fails(2, *self.enc(f, "get", "S", "k")))

    def test_a_value_that_does_not_decipher_is_told_not_taken_for_missing(self):
        f = self.path("secret.ini")
        self.ok(*self.enc(f, "set", "S", "k", "v"))
        self.ok(*self.enc(f, "set", "S", "n", "5"))
        lines = self.read_file(f).split(b"\n")
        lines[1] = lines[1][:-1] + (b"0" if lines[1][-1:] != b"0" else b"1")  # k's value
        with open(f, "wb") as out:
            out.write(b"\n".join(lines))
        for args in (["get", "S", "k"], ["get", "S", "k", "--default", "d"],
                     ["get-int", "S", "k", "--default", "1"], ["exists", "S", "k"],
                     ["dump", "--json"], ["dump", "S"], ["keys", "S", "--format", "ini"]):
            with self.subTest(args=args):
                self.assertIn("the value of [S] k in " + f + " does not decipher",
                              self.fails(2, *self.enc(f, *args)))
        self.assertEqual(self.ok(*self.enc(f, "get-int", "S", "n")), b"5\n")
        self.fails(1, *self.enc(f, "get", "S", "missing"))
        self.ok(*self.enc(f, "exists", "S", "n"))

    def test_password_file_is_a_regular_file_or_a_pipe(self):
        f = self.path("secret.ini")
        for device in ["/dev/zero", "/dev/null", self.dir]:
            with self.subTest(device=device):
                self.assertIn("neither a regular file nor a pipe",
                              self.fails(2, "-e", "--password-file", device, f, "set", "S", "k", "v"))
        self.assertFalse(os.path.exists(f))
        read_end, write_end = os.pipe()
        os.write(write_end, PASSWORD.encode() + b"\n")
        os.close(write_end)
        try:
            result = subprocess.run([TOOL, "-e", "--password-file", f"/dev/fd/{read_end}", f,
                                     "set", "S", "k", "v"], pass_fds=[read_end],
                                    capture_output=True, env=self.env, timeout=60)
        finally:
            os.close(read_end)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(self.ok(*self.enc(f, "get", "S", "k")), b"v\n")

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root to plant a link as another user")
    def test_password_file_through_a_planted_link_is_refused(self):
        os.chmod(self.dir, 0o755)
        sticky = self.path("sticky")
        os.mkdir(sticky)
        os.chmod(sticky, 0o1777)
        link = os.path.join(sticky, "pw")
        subprocess.run(["setpriv", "--reuid", str(NOBODY), "--regid", str(NOBODY),
                        "--clear-groups", "ln", "-s", "/proc/self/personality", link], check=True)
        f = self.path("secret.ini")
        self.assertIn("cannot read password file " + link,
                      self.fails(2, "-e", "--password-file", link, f, "set", "S", "k", "v"))
        self.assertFalse(os.path.exists(f))
        # A link of the caller's own there is followed.
        os.unlink(link)
        os.symlink(self.pw, link)
        self.ok("-e", "--password-file", link, f, "set", "S", "k", "v")
        self.assertEqual(self.ok(*self.enc(f, "get", "S", "k")), b"v\n")

    @unittest.skipUnless(shutil.which("prlimit"), "needs prlimit")
    def test_out_of_memory_for_the_key_is_told_as_such(self):
        f = self.path("secret.ini")
        self.ok(*self.enc(f, "set", "S", "k", "v"))
        limit = ["prlimit", f"--as={40 * 1024 * 1024}", TOOL]
        plain = subprocess.run([*limit, f, "sections"], capture_output=True, env=self.env)
        if plain.returncode != 0:
            self.skipTest("the tool does not start in 40 MiB of address space (sanitizers?)")
        for args in [["get", "S", "k"], ["set", "S", "k", "w"]]:
            with self.subTest(args=args):
                result = subprocess.run([*limit, *self.enc(f, *args)], capture_output=True,
                                        env=self.env)
                self.assertEqual(result.returncode, 2)
                self.assertIn(b"out of memory", result.stderr)
                self.assertNotIn(b"deciphers", result.stderr)

    def test_wrong_password_is_told_by_every_command(self):
        f = self.path("secret.ini")
        self.ok(*self.enc(f, "set", "S", "k", "v"))
        before = self.read_file(f)
        for args in [["get", "S", "k"], ["sections"], ["exists", "S"], ["set", "S", "k2", "w"],
                     ["dump", "--json"], ["rekey", "--new-password-file", self.pw]]:
            with self.subTest(args=args):
                options = ["--password-file", self.other_pw] + ([] if args[0] == "rekey" else ["-e"])
                message = self.fails(2, *options, f, *args)
                self.assertEqual(message,
                                 f"configfile: no section of {f} deciphers under this password\n")
        self.assertEqual(self.read_file(f), before)

    def test_bad_password_sources(self):
        f = self.path("secret.ini")
        os.mkdir(self.path("a-directory"))
        cases = [
            (["--password-file", self.path("missing.pw")], "cannot read password file"),
            (["--password-file", self.path("a-directory")], "cannot read password file"),
            (["--password-file", self.write_file("empty.pw", "\n")], "empty password"),
            (["--password-env", "CONFIGFILE_TEST_UNSET"], "is not set"),
        ]
        for options, cause in cases:
            with self.subTest(options=options):
                self.assertIn(cause, self.fails(2, "-e", *options, f, "set", "S", "k", "v"))
        self.assertFalse(os.path.exists(f))

    def test_password_never_on_the_command_line_nor_in_output(self):
        f = self.path("secret.ini")
        for option in ["--password=" + PASSWORD, "-p"]:
            with self.subTest(option=option):
                message = self.fails(2, "-e", option, f, "get", "S", "k")
                self.assertIn("never goes on the command line", message)
                self.assertNotIn(PASSWORD, message)
        outputs = []
        for args in [["set", "S", "k", "v"], ["get", "S", "k"], ["dump"], ["get", "S", "x"]]:
            result = self.run_tool(*self.enc(f, *args))
            outputs += [result.stdout, result.stderr]
        self.assertEqual(outputs[2], b"v\n")
        wrong = self.run_tool("-e", "--password-file", self.other_pw, f, "get", "S", "k")
        outputs += [wrong.stdout, wrong.stderr]
        for output in outputs:
            self.assertNotIn(PASSWORD.encode(), output)
            self.assertNotIn(OTHER_PASSWORD.encode(), output)

    def test_long_values_read_back_whole(self):
        plain = self.path("plain.ini")
        secret = self.path("secret.ini")
        for length in [1006, 1007, 2047, 2048, 100000]:
            value = ("%07d" % length) * (length // 7) + "x" * (length % 7)
            with self.subTest(length=length):
                for options, f in [([], plain), (self.enc(), secret)]:
                    self.ok(*options, f, "set", "S", "k", value)
                    self.assertEqual(self.ok(*options, f, "get", "S", "k"), value.encode() + b"\n")


class PromptTest(ToolTestCase):
    """The password typed at a terminal: asked for on standard error, never echoed."""

    def start_on_terminal(self, args, user=None):
        """Starts the tool with a terminal as standard input and standard error; returns the
        process, the terminal's controller side and its own side (left open, to read its
        settings)."""
        controller, terminal = pty.openpty()
        self.addCleanup(os.close, controller)
        self.addCleanup(os.close, terminal)
        command = [TOOL, *args]
        env = dict(self.env)
        if user is not None:
            place = self.tool_for_other_users()
            env["LD_LIBRARY_PATH"] = place
            command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups",
                       os.path.join(place, "configfile"), *args]
        # A process group of its own under this one: never an orphaned group, whose stop
        # signals the kernel would discard, however the tests themselves were started.
        process = subprocess.Popen(command, stdin=terminal, stdout=subprocess.PIPE,
                                   stderr=terminal, env=env, process_group=0)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.kill)
        return process, controller, terminal

    def run_on_terminal(self, args, typed):
        process, controller, _ = self.start_on_terminal(args)
        shown = b""
        for line in typed:
            shown += self.read_until(controller, b": ")
            os.write(controller, line + b"\n")
        stdout, _ = process.communicate(timeout=60)
        shown += self.read_until(controller, None)
        return process.returncode, stdout, shown

    def await_prompt(self, process, controller, prompt):
        """Reads the terminal up to `prompt`; fails if the tool showed something else or
        exited instead, since what a test then checks of the running process would race its
        exit."""
        shown = self.read_until(controller, prompt)
        self.assertTrue(shown.endswith(prompt), shown)
        self.assertIsNone(process.poll(), shown)

    def echo_on(self, terminal):
        return bool(termios.tcgetattr(terminal)[3] & termios.ECHO)

    def read_until(self, fd, end):
        data = b""
        while end is None or not data.endswith(end):
            ready, _, _ = select.select([fd], [], [], 0.5 if end is None else 30)
            if not ready:
                break
            try:
                chunk = os.read(fd, 1024)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
        return data

    def test_prompted_password_is_not_echoed_and_is_used(self):
        f = self.path("secret.ini")
        status, _, shown = self.run_on_terminal(["-e", f, "set", "S", "k", "-"],
                                                [PASSWORD.encode()] * 2 + [b"typed value"])
        self.assertEqual(status, 0, shown)
        self.assertIn(b"Password for " + f.encode(), shown)
        self.assertNotIn(PASSWORD.encode(), shown)
        self.assertNotIn(b"typed value", shown)
        self.assertEqual(self.ok(*self.enc(f, "get", "S", "k")), b"typed value\n")

    def test_empty_answer_is_refused(self):
        f = self.path("secret.ini")
        status, _, shown = self.run_on_terminal(["-e", f, "set", "S", "k", "v"], [b""])
        self.assertEqual(status, 2)
        self.assertIn(b"--default-password", shown)
        self.assertFalse(os.path.exists(f))

    def test_interrupt_at_the_prompt_gives_the_terminal_back(self):
        f = self.path("secret.ini")
        # Those another program or the terminal sends, and those of a fault in the tool.
        for sig in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGALRM,
                    signal.SIGUSR1, signal.SIGUSR2, signal.SIGXCPU, signal.SIGVTALRM,
                    signal.SIGPROF, signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS]:
            with self.subTest(signal=sig):
                process, controller, terminal = self.start_on_terminal(["-e", f, "get", "S", "k"])
                self.read_until(controller, b": ")
                self.assertFalse(self.echo_on(terminal))
                process.send_signal(sig)
                process.wait(timeout=60)
                self.assertEqual(process.returncode, -sig)
                self.assertTrue(self.echo_on(terminal))

    def test_a_stop_at_the_prompt_gives_the_terminal_back_until_continued(self):
        f = self.path("secret.ini")
        self.ok(*self.enc(f, "set", "S", "k", "v"))
        for sig in [signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU]:
            with self.subTest(signal=sig):
                self.stop_and_continue_at_the_prompt(f, sig)

    def stop_and_continue_at_the_prompt(self, f, sig):
        process, controller, terminal = self.start_on_terminal(["-e", f, "get", "S", "k"])
        self.read_until(controller, b": ")
        self.assertFalse(self.echo_on(terminal))
        process.send_signal(sig)
        deadline = time.monotonic() + 30
        status = 0
        while time.monotonic() < deadline:
            pid, status = os.waitpid(process.pid, os.WUNTRACED | os.WNOHANG)
            if pid != 0:
                break
            time.sleep(0.01)
        self.assertTrue(os.WIFSTOPPED(status), "the tool did not stop")
        self.assertTrue(self.echo_on(terminal))
        process.send_signal(signal.SIGCONT)
        deadline = time.monotonic() + 30
        while self.echo_on(terminal) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertFalse(self.echo_on(terminal))
        os.write(controller, PASSWORD.encode() + b"\n")
        stdout, _ = process.communicate(timeout=60)
        self.assertEqual((process.returncode, stdout), (0, b"v\n"))
        self.assertTrue(self.echo_on(terminal))

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root to run the tool as another user")
    def test_no_core_dump_while_a_password_is_held(self):
        os.chmod(self.dir, 0o755)
        f = self.path("secret.ini")
        process, controller, _ = self.start_on_terminal(["-e", f, "get", "S", "k"], user=NOBODY)
        self.await_prompt(process, controller, b"Password for " + f.encode() + b": ")
        with open(f"/proc/{process.pid}/limits") as limits:
            core = [line for line in limits if line.startswith("Max core file size")][0]
        self.assertEqual(core.split()[4:6], ["0", "0"])
        # A process that may not be dumped has its /proc files owned by root.
        self.assertEqual(os.stat(f"/proc/{process.pid}/environ").st_uid, 0)
        # Without a password to hold, the tool stays as it was. The other user must be able
        # to read the file, or the tool refuses it before it asks for the value.
        plain = self.write_file("plain.ini", "[S]\nk=v\n", mode=0o644)
        process, controller, _ = self.start_on_terminal([plain, "set", "S", "k", "-"], user=NOBODY)
        self.await_prompt(process, controller, b"Value: ")
        self.assertEqual(os.stat(f"/proc/{process.pid}/environ").st_uid, NOBODY)

    def test_a_new_encrypted_file_asks_for_its_password_twice(self):
        f = self.path("secret.ini")
        status, _, shown = self.run_on_terminal(["-e", f, "set", "S", "k", "v"],
                                                [b"first", b"typo"])
        self.assertEqual(status, 2)
        self.assertIn(b"Repeat it", shown)
        self.assertIn(b"differ", shown)
        self.assertFalse(os.path.exists(f))
        status, _, shown = self.run_on_terminal(["-e", f, "set", "S", "k", "v"],
                                                [PASSWORD.encode()] * 2)
        self.assertEqual(status, 0, shown)
        # Once it holds a section, one prompt: the wrong password is told apart by then.
        status, _, shown = self.run_on_terminal(["-e", f, "set", "S", "k", "w"],
                                                [PASSWORD.encode()])
        self.assertEqual(status, 0, shown)
        self.assertNotIn(b"Repeat it", shown)
        self.assertEqual(self.ok(*self.enc(f, "get", "S", "k")), b"w\n")

    def test_new_password_is_asked_twice(self):
        f = self.path("secret.ini")
        self.ok(*self.enc(f, "set", "S", "k", "v"))
        status, _, shown = self.run_on_terminal(
            ["--password-file", self.pw, f, "rekey"], [b"first", b"second"])
        self.assertEqual(status, 2)
        self.assertIn(b"differ", shown)
        self.assertEqual(self.ok(*self.enc(f, "get", "S", "k")), b"v\n")
        status, _, shown = self.run_on_terminal(
            ["--password-file", self.pw, f, "rekey"], [OTHER_PASSWORD.encode()] * 2)
        self.assertEqual(status, 0, shown)
        self.assertEqual(self.ok(*self.enc(f, "get", "S", "k", pw=self.other_pw)), b"v\n")


class CopyTest(ToolTestCase):
    ENTRIES = {"Database": {"Host": "db.example.com", "Port": "5432", "Note": ' spaced "=" '},
               "caf\u00e9": {"\u65e5": "\u20ac", "Empty": ""}}

    def setUp(self):
        super().setUp()
        self.plain = self.path("plain.ini")
        for section, keys in self.ENTRIES.items():
            for key, value in keys.items():
                self.ok(self.plain, "set", section, key, value)
        os.chmod(self.plain, 0o640)

    def encrypt(self, target, *extra):
        return self.run_tool("--password-file", self.pw, self.plain, "encrypt", "--out", target,
                             *extra)

    def test_encrypt_then_decrypt_keep_every_entry(self):
        original = self.read_file(self.plain)
        enc = self.path("enc.ini")
        self.assertEqual(self.encrypt(enc).returncode, 0)
        self.assertEqual(self.read_file(self.plain), original)
        self.assertNotIn(b"Database", self.read_file(enc))
        self.assertEqual(stat.S_IMODE(os.stat(enc).st_mode), 0o640)
        self.assertEqual(self.dump_json(enc, *self.enc()), self.ENTRIES)
        back = self.path("back.ini")
        self.ok("--password-file", self.pw, enc, "decrypt", "-o", back)
        self.assertEqual(self.dump_json(back), self.ENTRIES)
        self.assert_no_temp_files()

    def test_existing_target_needs_force_and_never_the_source_itself(self):
        target = self.write_file("target.ini", "[Keep]\nme=1\n")
        result = self.encrypt(target)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"--force", result.stderr)
        self.assertEqual(self.read_file(target), b"[Keep]\nme=1\n")
        self.assertEqual(self.encrypt(target, "--force").returncode, 0)
        self.assertEqual(self.dump_json(target, *self.enc()), self.ENTRIES)
        self.assertEqual(self.encrypt(self.plain, "--force").returncode, 2)
        self.fails(2, self.plain, "encrypt")

    def test_keys_before_the_first_header_and_empty_key_names_are_copied(self):
        source = self.write_file("source.ini", "top=1\nother = 2\n[S]\n=empty name\na=after it\n")
        expected = {"": {"top": "1", "other": "2"}, "S": {"": "empty name", "a": "after it"}}
        self.assertEqual(self.dump_json(source), expected)
        enc = self.path("enc.ini")
        back = self.path("back.ini")
        self.ok("--password-file", self.pw, source, "encrypt", "-o", enc)
        self.assertEqual(self.dump_json(enc, *self.enc()), expected)
        self.ok("--password-file", self.pw, enc, "rekey", "--new-password-file", self.other_pw)
        self.ok("--password-file", self.other_pw, enc, "decrypt", "-o", back)
        self.assertEqual(self.dump_json(back), expected)
        self.assertEqual(self.ok(back, "get", "", "top"), b"1\n")

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_signal_during_a_copy_leaves_no_temporary_file(self):
        scratch = self.path("tmp")
        os.mkdir(scratch)
        # LeakSanitizer cannot run under ptrace: a sanitizer build counts without it.
        env = dict(self.env, TMPDIR=scratch)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        plain = self.write_file("plain.ini", "[S]\nk=v\n[T]\nj=w\n")
        enc = self.path("enc.ini")
        self.ok("--password-file", self.pw, plain, "encrypt", "-o", enc)
        out = self.path("out.ini")
        # The signal comes as the copy reaches a system call (strace delivers it there, so
        # that no test waits on the copy's speed): while the source is read, and as the
        # target is made, the copy stops and leaves nothing; once its temporary file is
        # named, the replacement is past its point of no return and ends whole.
        points = [("reading", ["-P", "{source}", "-e", "trace=read"], "read", False),
                  ("creating", ["-e", "trace=fchmod"], "fchmod", False),
                  ("naming", ["-e", "trace=linkat"], "linkat", True)]
        for (sig, source, command) in [(signal.SIGTERM, plain, "encrypt"),
                                       (signal.SIGTERM, enc, "decrypt"),
                                       (signal.SIGHUP, enc, "decrypt"),
                                       (signal.SIGINT, enc, "decrypt")]:
            for (point, selection, call, whole) in points:
                with self.subTest(signal=sig, command=command, at=point):
                    if os.path.exists(out):
                        os.unlink(out)  # a failed case's, so that each fault shows once
                    selection = [a.format(source=source) for a in selection]
                    inject = f"inject={call}:signal={signal.Signals(sig).name[3:]}:when=1"
                    result = subprocess.run(
                        ["strace", "-f", "-o", "/dev/null", *selection, "-e", inject, TOOL,
                         "--password-file", self.pw, source, command, "-o", out],
                        capture_output=True, env=env, timeout=120)
                    self.assertEqual(result.returncode, -sig, result.stderr)
                    if not whole:
                        self.assertEqual(result.stderr, b"configfile: interrupted\n")
                    if whole:
                        back = self.dump_json(out, *(self.enc() if command == "encrypt" else ()))
                        self.assertEqual(back, {"S": {"k": "v"}, "T": {"j": "w"}})
                        os.unlink(out)
                    self.assertFalse(os.path.exists(out))
                    self.assert_no_temp_files()
                    self.assertEqual(os.listdir(scratch), [])

    def test_a_replaced_target_keeps_its_links_and_is_checked_first(self):
        enc = self.path("enc.ini")
        self.assertEqual(self.encrypt(enc).returncode, 0)
        target = self.write_file("target.ini", "[Old]\nx=1\n")
        other_name = self.path("other-name.ini")
        os.link(target, other_name)
        self.ok("--password-file", self.pw, enc, "decrypt", "-o", target, "--force")
        self.assertEqual(self.dump_json(other_name), self.ENTRIES)
        self.assertEqual(self.encrypt(other_name, "--force").returncode, 0)
        self.assertEqual(self.dump_json(target, *self.enc()), self.ENTRIES)
        scratch = self.path("tmp")
        os.mkdir(scratch)
        before = set(os.listdir("/dev"))
        message = self.fails(2, "--password-file", self.pw, enc, "decrypt", "-o", "/dev/null",
                             "--force", env=dict(self.env, TMPDIR=scratch))
        self.assertIn("/dev/null is no regular file", message)
        self.assertEqual(set(os.listdir("/dev")) - before, set())
        self.assertEqual(os.listdir(scratch), [])

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_a_copy_is_one_replacement_whatever_its_size(self):
        big = self.write_file("big.ini", "".join(f"[S{i}]\nk=v\n" for i in range(3000)))
        enc = self.path("enc.ini")
        merged = self.write_file("merged.ini", "[Keep]\nx=1\n")
        document = self.write_file("document.ini", "".join(f"[S{i}]\nk=w\nj=1\n"
                                                           for i in range(1500)))
        for name, args in (
                ("encrypt", ["--password-file", self.pw, big, "encrypt", "-o", enc]),
                ("rekey", ["--password-file", self.pw, enc, "rekey", "--new-password-file",
                           self.other_pw]),
                ("merge", [big, "merge", document]),
                ("merge into an encrypted file",
                 ["-e", "--password-file", self.other_pw, enc, "merge", document]),
                ("merge into a file of few entries", [merged, "merge", big])):
            with self.subTest(command=name):
                trace = self.path("trace")
                # LeakSanitizer cannot run under ptrace: a sanitizer build counts without it.
                env = dict(self.env)
                env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
                result = subprocess.run(["strace", "-f", "-o", trace, "-e",
                                         "trace=fsync,fdatasync,rename,renameat,renameat2",
                                         TOOL, *args], capture_output=True, env=env,
                                        timeout=120)
                self.assertEqual(result.returncode, 0, result.stderr)
                calls = [line for line in self.read_file(trace).decode().splitlines()
                         if "(" in line and "resumed" not in line]
                syncs = [c for c in calls if "sync(" in c]
                renames = [c for c in calls if "rename" in c]
                # A handful, whatever the size: one replacement and its directory.
                self.assertLessEqual(len(syncs), 8, calls[:20])
                self.assertEqual(len(renames), 1, calls[:20])
        dumped = self.dump_json(enc, *self.enc(pw=self.other_pw))
        self.assertEqual(len(dumped), 3000)
        self.assertEqual((dumped["S0"], dumped["S2999"]), ({"k": "w", "j": "1"}, {"k": "v"}))
        self.assertEqual(self.dump_json(big), dumped)
        self.assertEqual(len(self.dump_json(merged)), 3001)

    def test_rekey_keeps_every_entry_under_the_new_password(self):
        enc = self.path("enc.ini")
        self.encrypt(enc)
        os.chmod(enc, 0o604)
        self.ok("--password-file", self.pw, enc, "rekey", "--new-password-file", self.other_pw)
        self.assertEqual(self.dump_json(enc, *self.enc(pw=self.other_pw)), self.ENTRIES)
        self.assertIn("deciphers", self.fails(2, *self.enc(enc, "sections")))
        self.assertEqual(stat.S_IMODE(os.stat(enc).st_mode), 0o604)
        self.assert_no_temp_files()

    def test_empty_names_and_values_survive_rekey(self):
        enc = self.path("enc.ini")
        self.ok(*self.enc(enc, "set", "", "", "empty names"))
        self.ok(*self.enc(enc, "set", "S", "", ""))
        self.ok("--password-file", self.pw, enc, "rekey", "--new-password-env", "NEW_PW",
                env=dict(self.env, NEW_PW=OTHER_PASSWORD))
        self.assertEqual(self.dump_json(enc, *self.enc(pw=self.other_pw)),
                         {"": {"": "empty names"}, "S": {"": ""}})

    def test_copies_refuse_what_they_cannot_keep_and_leave_no_file(self):
        enc = self.path("enc.ini")
        self.ok(*self.enc(enc, "set", "S", "lines", "one\ntwo"))
        out = self.path("out.ini")
        self.assertIn("cannot hold the value", self.fails(2, "--password-file", self.pw, enc,
                                                            "decrypt", "--out", out))
        self.assertFalse(os.path.exists(out))
        # An entry that does not decipher under the password would be lost.
        with open(enc, "ab") as f:
            f.write(b"[Plain]\nk=v\n")
        before = self.read_file(enc)
        message = self.fails(2, "--password-file", self.pw, enc, "rekey",
                             "--new-password-file", self.other_pw)
        self.assertIn("does not decipher", message)
        self.assertEqual(self.read_file(enc), before)
        self.assert_no_temp_files()


class DumpFormatTest(ToolTestCase):
    """dump and the --format of get, keys, sections and dump."""

    # Keys before the first header, values that need quotes to keep their blanks and quotes,
    # repeated sections and keys (only the first counts), comments and odd lines.
    SOURCE = (b"top=before any header\n"
              b"; comment\n"
              b"[Main]\n"
              b"blanks =   \"  padded  \"   \n"
              b"quotes = 'a' \n"
              b"inner = say \"hi\"\n"
              b"double = \"\"q\"\"\n"
              b"empty =\n"
              b"dup = first\n"
              b"dup = second\n"
              b"#hash = key\n"
              b"no equals sign\n"
              b"[Other]\n"
              b"x = \xff\xfe\n"
              b"[main]\n"
              b"late = never read\n")

    def entries(self, path, *options):
        """Every entry of the file as get reads it."""
        found = {}
        sections = self.run_tool(*options, path, "sections").stdout.decode("latin-1").split("\n")
        for section in [""] + [s for s in sections if s]:
            keys = self.run_tool(*options, path, "keys", section).stdout.decode("latin-1")
            for key in [k for k in keys.split("\n") if k]:
                found[(section, key)] = self.ok(*options, path, "get", section, key)
        return found

    def test_dump_reads_back_as_the_same_file(self):
        a = self.write_file("a.ini", self.SOURCE)
        b = self.write_file("b.ini", self.ok(a, "dump"))
        expected = self.entries(a)
        self.assertEqual(expected[("", "top")], b"before any header\n")
        self.assertEqual(expected[("Main", "blanks")], b"  padded  \n")
        self.assertEqual(expected[("Main", "dup")], b"first\n")
        self.assertNotIn(("Main", "late"), expected)
        self.assertEqual(self.entries(b), expected)
        self.assertEqual(self.ok(b, "dump"), self.ok(a, "dump"))
        section = self.write_file("section.ini", self.ok(a, "dump", "main"))
        self.assertEqual(self.ok(section, "dump", "--json"), self.ok(a, "dump", "Main", "--json")
                         .replace(b"{", b'{"Main": {', 1).replace(b"}\n", b"}}\n"))

    def test_dump_of_an_encrypted_file_reads_back_as_its_plain_copy(self):
        enc = self.path("enc.ini")
        for key, value in [("blanks", "  padded  "), ("quoted", '"x"'), ("plain", "v")]:
            self.ok(*self.enc(enc, "set", "S", key, value))
        plain = self.write_file("plain.ini", self.ok(*self.enc(enc, "dump")))
        self.assertEqual(self.dump_json(plain), self.dump_json(enc, *self.enc()))
        self.ok(*self.enc(enc, "set", "S", "lines", "one\ntwo"))
        self.assertIn("--format json", self.fails(2, *self.enc(enc, "dump")))

    def test_formats(self):
        f = self.write_file("f.ini", b"[Web Server]\nport=80\nname = it's \"x\"\n[db]\nhost=h\n")
        cases = [
            (["get", "db", "host"], {None: b"h\n", "json": b'"h"\n', "ini": b"[db]\nhost=h\n",
                                     "sh": b"host='h'\n", "lines": b"db host h\n"}),
            (["sections"], {None: b"Web Server\ndb\n", "lines": b"'Web Server'\ndb\n",
                            "json": b'["Web Server", "db"]\n', "ini": b"[Web Server]\n[db]\n",
                            "sh": b"sections='Web Server\ndb'\n"}),
            (["keys", "web server"], {None: b"port\nname\n", "json": b'["port", "name"]\n',
                                      "lines": b"'Web Server' port\n'Web Server' name\n",
                                      "sh": b"keys='port\nname'\n",
                                      "ini": b"[Web Server]\nport=80\nname=it's \"x\"\n"}),
            (["dump"], {"sh": b"Web_Server_port='80'\nWeb_Server_name='it'\\''s \"x\"'\n"
                              b"db_host='h'\n",
                        "lines": b"'Web Server' port 80\n'Web Server' name 'it'\\''s \"x\"'\n"
                                 b"db host h\n"}),
            (["dump", "db"], {"sh": b"host='h'\n", "ini": b"[db]\nhost=h\n",
                              "json": b'{"host": "h"}\n'}),
        ]
        for args, outputs in cases:
            for name, expected in outputs.items():
                with self.subTest(args=args, format=name):
                    options = [] if name is None else ["--format", name]
                    self.assertEqual(self.ok(f, *args, *options), expected)
        self.assertEqual(self.ok(f, "get-int", "Web Server", "port", "--format", "json"), b"80\n")
        self.assertEqual(self.ok(f, "get", "db", "host", "--json", "--format=json"), b'"h"\n')
        self.fails(2, f, "get", "db", "host", "--json", "--format", "sh")
        self.fails(2, f, "get", "db", "host", "--format", "xml")
        self.fails(2, f, "set", "db", "host", "x", "--format", "ini")

    def test_lines_split_back_into_their_entries(self):
        """Each field of --format lines is one shell word: no two entries print alike."""
        f = self.write_file("f.ini", b"[a b]\nc=d\n[a]\nb=c d\n[]\n[x]\n=\ne=\n"
                                     b"q=it's $HOME\n")
        script = self.ok(f, "dump", "--format", "lines")
        self.assertEqual(len(set(script.splitlines())), 5, script)
        result = subprocess.run(["sh", "-c", 'while read -r line; do eval "set -- $line"; '
                                 'printf "%s|%s|%s\\n" "$1" "$2" "$3"; done'],
                                input=script, capture_output=True, timeout=60)
        self.assertEqual(result.stdout.decode().splitlines(),
                         ["a b|c|d", "a|b|c d", "x||", "x|e|", "x|q|it's $HOME"])

    def test_sh_output_is_safe_for_eval(self):
        nasty = ["$(touch pwned)", "`touch pwned`", "'; touch pwned; '", "a'b\"c\\d", "$HOME",
                 "\xe9\t\x01", ""]
        f = self.path("f.ini")
        for i, value in enumerate(nasty):
            self.ok(f, "set", "S", f"k{i}", value)
        self.ok(f, "set", "S", "key with-odd.chars", "odd")
        script = self.ok(f, "dump", "S", "--format", "sh")
        check = script + b"".join(b'printf "%%s\\n" "$k%d"\n' % i for i in range(len(nasty)))
        check += b'printf "%s\\n" "$key_with_odd_chars"\n'
        result = subprocess.run(["sh", "-c", check.decode()], cwd=self.dir,
                                capture_output=True, timeout=60)
        self.assertEqual(result.stdout.decode().split("\n")[:-1], nasty + ["odd"])
        self.assertFalse(os.path.exists(self.path("pwned")))
        self.ok(f, "set", "S", "key-with-odd.chars", "clash")
        self.assertIn("key_with_odd_chars", self.fails(2, f, "dump", "S", "--format", "sh"))


class WriteCommandTest(ToolTestCase):
    """--existing, --verbose, and edits that change nothing."""

    def test_existing_refuses_to_create(self):
        f = self.write_file("f.ini", "[S]\nk=v\n")
        for args in [["set", "S", "new", "x"], ["set", "T", "k", "x"], ["set-int", "S", "n", "1"],
                     ["delete", "S", "missing"], ["erase", "T"]]:
            with self.subTest(args=args):
                self.fails(1, f, *args, "--existing")
                self.assertEqual(self.read_file(f), b"[S]\nk=v\n")
        self.ok(f, "set", "s", "K", "w", "--existing")
        self.ok(f, "delete", "S", "k", "--existing")
        self.ok(f, "erase", "S", "--existing")
        self.assertEqual(self.read_file(f), b"")

    def test_verbose_tells_changed_or_unchanged(self):
        f = self.path("f.ini")
        for args, said in [(["set", "S", "k", "v"], b"changed\n"),
                           (["set", "s", " K ", "v"], b"unchanged\n"),
                           (["set-int", "S", "n", "+7"], b"changed\n"),
                           (["set-int", "S", "n", "7"], b"unchanged\n"),
                           (["delete", "S", "missing"], b"unchanged\n"),
                           (["delete", "S", "n"], b"changed\n"),
                           (["erase", "Missing"], b"unchanged\n"),
                           (["erase", "S"], b"changed\n")]:
            with self.subTest(args=args):
                result = self.run_tool(f, *args, "--verbose")
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", said))
        self.fails(2, f, "get", "S", "k", "--verbose")

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root to run the tool as another user")
    def test_edits_that_change_nothing_succeed_on_a_file_that_cannot_be_written(self):
        os.chmod(self.dir, 0o755)
        f = self.write_file("f.ini", "[S]\nk=v\n[Empty]\n", mode=0o644)
        for args, stdin in [(["delete", "S", "missing"], b""), (["delete", "Nowhere", "k"], b""),
                            (["erase", "Nowhere"], b""), (["set", "S", "k", "v"], b""),
                            (["set", "s", "K", "v"], b""), (["merge"], b"[s]\n K = v\n")]:
            with self.subTest(args=args):
                result = self.run_tool(f, *args, "-v", user=NOBODY, stdin=stdin)
                self.assertEqual((result.returncode, result.stderr), (0, b"unchanged\n"))
        for args, stdin in [(["set", "S", "k", "w"], b""), (["delete", "S", "k"], b""),
                            (["erase", "Empty"], b""), (["merge"], b"[S]\nk=w\n")]:
            with self.subTest(args=args):
                self.assertIn("not writable", self.fails(2, f, *args, user=NOBODY, stdin=stdin))
        self.assertEqual(self.read_file(f), b"[S]\nk=v\n[Empty]\n")


class LintTest(ToolTestCase):
    def test_reports_what_reads_otherwise_than_it_looks(self):
        f = self.write_file("f.ini", b"top=1\n[a]\nx=1\nx=2\n# note = here\n#just a note\n"
                                     b"stray line\n[b] trailing\r\ny=1\n[A]\nz=1\n\xef\xbb\xbf[c]\n")
        result = self.run_tool(f, "lint")
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stdout.decode().splitlines()
        expected = [(1, "before the first header"), (4, "again in its section (first at line 3)"),
                    (5, "this line is the key \"# note\""), (6, "is no key"),
                    (7, "neither a header"), (8, "line break CRLF"), (8, "text after"),
                    (10, "section [A] again (first at line 2)"), (12, "byte order mark")]
        self.assertEqual(len(lines), len(expected), lines)
        for line, (number, finding) in zip(lines, expected):
            self.assertTrue(line.startswith(f"{f}:{number}: "), line)
            self.assertIn(finding, line)

    def test_line_breaks_are_held_against_the_first_one(self):
        f = self.write_file("f.ini", b"[s]\r\na=1\r\nb=2\nc=3\r\nd=4\r")
        lines = self.run_tool(f, "lint").stdout.decode().splitlines()
        self.assertEqual(lines, [f"{f}:3: line break LF where the file began with CRLF",
                                 f"{f}:5: line break CR where the file began with CRLF"])

    def test_an_empty_header_is_the_section_of_the_top_lines(self):
        f = self.write_file("doc.ini", b"\na=1\n[]\nb=2\n[s]\nk\nk=1\n[]\nc=3\n")
        result = self.run_tool(f, "lint")
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(len(lines), 4, lines)
        self.assertTrue(lines[0].startswith(f"{f}:2: a line before the first header, where "
                                            "section [] (line 3) is the section"), lines)
        self.assertIn("not read", lines[0])
        self.assertTrue(lines[2].startswith(f"{f}:7: key \"k\" again in its section (first "
                                            "at line 6)"), lines)
        self.assertTrue(lines[3].startswith(f"{f}:8: section [] again (first at line 3)"), lines)
        self.assertEqual(self.run_tool(f, "get", "", "b").stdout, b"2\n")
        self.fails(1, f, "get", "", "a")
        self.fails(1, f, "get", "", "c")
        self.fails(1, f, "get", "s", "k")

    def test_a_missing_file_is_told(self):
        missing = self.path("missing.ini")
        self.assertIn(missing + " does not exist", self.fails(1, missing, "lint"))

    def test_clean_file_passes(self):
        f = self.write_file("f.ini", b"\xef\xbb\xbf; comment\n[a]\nx=1\n\n[b]\nx=2\n")
        result = self.run_tool(f, "lint")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.fails(2, "-e", f, "lint")


class MergeTest(ToolTestCase):
    DOCUMENT = (b"top = t\n[S]\nk = \"  new  \"\nadded=1\nadded=ignored\n; comment\n"
                b"[T]\nx=y\n[s]\nlate=ignored\n")

    def test_sets_every_entry_of_the_document(self):
        f = self.write_file("f.ini", "[S]\nk=old\nkeep=1\n[U]\nu=2\n")
        result = self.run_tool(f, "merge", "-v", stdin=self.DOCUMENT)
        self.assertEqual((result.returncode, result.stderr), (0, b"changed\n"))
        self.assertEqual(self.dump_json(f), {"": {"top": "t"},
                                             "S": {"k": "  new  ", "keep": "1", "added": "1"},
                                             "U": {"u": "2"}, "T": {"x": "y"}})
        result = self.run_tool(f, "merge", "-v", stdin=self.DOCUMENT)
        self.assertEqual((result.returncode, result.stderr), (0, b"unchanged\n"))

    def test_reads_the_document_as_a_reader_of_it_does(self):
        f = self.path("t.ini")
        self.ok(f, "merge", stdin=b"a=1\n[]\nb=2\n[s]\nk\nk=1\nj=2\n")
        self.fails(1, f, "get", "", "a")  # a "[]" block is the section ""
        self.fails(1, f, "get", "s", "k")
        self.assertEqual(self.dump_json(f), {"": {"b": "2"}, "s": {"j": "2"}})

    def test_document_file_target_section_and_existing(self):
        f = self.write_file("f.ini", "top=0\n[S]\nk=old\n[T]\nx=1\n")
        doc = self.write_file("doc.ini", "k=new\nadded=1\n[T]\nx=2\ny=3\n")
        self.ok(f, "merge", doc, "S", "--existing")
        self.assertEqual(self.dump_json(f), {"": {"top": "0"}, "S": {"k": "new"},
                                             "T": {"x": "2"}})
        self.ok(f, "merge", "-", "S", stdin=self.read_file(doc))
        self.assertEqual(self.dump_json(f), {"": {"top": "0"}, "S": {"k": "new", "added": "1"},
                                             "T": {"x": "2", "y": "3"}})
        self.ok(f, "merge", doc)
        self.assertEqual(self.dump_json(f)[""], {"top": "0", "k": "new", "added": "1"})
        self.assertIn("cannot read " + self.path("none.ini"),
                      self.fails(2, f, "merge", self.path("none.ini")))

    def test_all_or_nothing(self):
        f = self.write_file("f.ini", "[S]\nk=old\n")
        message = self.fails(2, f, "merge", stdin=b"[S]\nk=new\n[T]\n=x\n[a=b]\nkey=\"x\ny\"\n"
                                                  b"[U]\n[k=v\n")
        self.assertIn("could not write " + f, message)
        self.assertEqual(self.read_file(f), b"[S]\nk=old\n")

    def test_leaves_the_bytes_that_one_write_per_entry_leaves(self):
        # name, the file (bytes, None: missing, or the sets that make it encrypted), the
        # document, merge's operands and options, and the sets that merge stands for.
        cases = [
            ("CRLF, comments, a new section", b"[S]\r\nk=old\r\n; c\r\n\r\n[T]\r\nx=1\r\n",
             b"[S]\nk=new\nadded=1\n[U]\nu=1\n[T]\ny=2\n", [],
             [("S", "k", "new"), ("S", "added", "1"), ("U", "u", "1"), ("T", "y", "2")]),
            ("BOM, keys before the first header into SECTION", b"\xef\xbb\xbftop=1\n[P]\np=0\n",
             b"p=1\nq=2\n[X]\nx=1\n", ["-", " P "],
             [(" P ", "p", "1"), (" P ", "q", "2"), ("X", "x", "1")]),
            ("keys before the first header into section \"\"", b"[s]\nk=1\n",
             b"a=1\n[s]\nk=2\n", [], [("", "a", "1"), ("s", "k", "2")]),
            ("repeated sections and keys, lines without \"=\"",
             b"a=1\n[s]\nk=1\n[]\nb=2\n[S]\nz=3\n;k=c\nbare\n\n",
             b"[s]\nz=1\nbare=2\nk=3\nk=4\n[]\nb=1\n[S]\nq=1\n", [],
             [("s", "z", "1"), ("s", "bare", "2"), ("s", "k", "3"), ("", "b", "1")]),
            ("--existing", b"top=0\n[S]\nk=old\n[T]\nx=1\n", b"k=new\nadded=1\n[T]\nx=2\ny=3\n",
             ["-", "S", "--existing"], [("S", "k", "new"), ("T", "x", "2")]),
            ("no line break at the end", b"[s]\nk=1",
             b"[t]\na=1\n[s]\nb=2\n[u]\nc=3\n[t]\nd=4\n", [],
             [("t", "a", "1"), ("s", "b", "2"), ("u", "c", "3")]),
            ("values that need their quotes", b"[s]\nk = 1 \n",
             b"[s]\nk = \" spaced \"\nj='q'\nq=\"\"a\"\"\n", [],
             [("s", "k", " spaced "), ("s", "j", "q"), ("s", "q", '"a"')]),
            ("a missing file", None, b"a=1\n[s]\nk=v\n", [], [("", "a", "1"), ("s", "k", "v")]),
            ("encrypted", [("S", "k", "old"), ("T", "x", "1")],
             b"k=new\n[S]\nk=newer\nj=1\n[U]\nu=1\n", ["-", "S"],
             [("S", "k", "new"), ("S", "k", "newer"), ("S", "j", "1"), ("U", "u", "1")]),
        ]
        for name, initial, document, args, sets in cases:
            with self.subTest(name):
                files = [self.path("merged.ini"), self.path("written.ini")]
                options = ["-e", "--password-file", self.pw] if isinstance(initial, list) else []
                for f in files:
                    if os.path.exists(f):
                        os.unlink(f)
                    if isinstance(initial, bytes):
                        self.write_file(f, initial)
                    for section, key, value in initial if isinstance(initial, list) else []:
                        self.ok(*options, f, "set", section, key, value)
                self.ok(*options, files[0], "merge", *args, stdin=document)
                for section, key, value in sets:
                    self.ok(*options, files[1], "set", section, key, value)
                self.assertEqual(self.read_file(files[0]), self.read_file(files[1]))

    def test_encrypted(self):
        f = self.path("enc.ini")
        self.ok(*self.enc(f, "set", "S", "k", "old"))
        self.ok(*self.enc(f, "merge"), stdin=b"[S]\nk=new\n[T]\nx=y\n")
        self.assertEqual(self.dump_json(f, *self.enc()), {"S": {"k": "new"}, "T": {"x": "y"}})
        self.assertNotIn(b"new", self.read_file(f))
        self.assert_no_temp_files()


class HashLineTest(ToolTestCase):
    """Lines that start with "#": keys to the library and to the tool by default, as on
    Windows; comments with --hash-comments; and merge asks which they are."""
    FILE = (b"# written by hand\n#top=1\n[S]\n#x=1\n  # raise the limit = carefully\n"
            b"k=v\n#x=2\n[H]\n#only=1\n")

    def test_reading_commands_take_hash_lines_as_keys_or_as_comments(self):
        f = self.write_file("f.ini", self.FILE)
        # The command, and what it gives (standard output, or the exit status of a command
        # that prints nothing) without and with --hash-comments.
        cases = [
            (["keys", "S"], b"#x\n# raise the limit\nk\n", b"k\n"),
            (["keys", "H"], b"#only\n", 1),
            (["get", "S", "#x"], b"1\n", 1),
            (["get", "S", "  # Raise the LIMIT "], b"carefully\n", 1),
            (["get", "S", "#x", "--default", "d"], b"1\n", b"d\n"),
            (["get", "S", "k"], b"v\n", b"v\n"),
            (["get-int", "S", "#x"], b"1\n", 1),
            (["get-int", "", "#top", "--default", "7"], b"1\n", b"7\n"),
            (["exists", "H"], 0, 1),
            (["exists", "S", "#x"], 0, 1),
            (["exists", "S", "k"], 0, 0),
            (["dump", "S"], b"[S]\n#x=1\n# raise the limit=carefully\nk=v\n", b"[S]\nk=v\n"),
            (["dump"], b"#top=1\n[S]\n#x=1\n# raise the limit=carefully\nk=v\n[H]\n#only=1\n",
             b"[S]\nk=v\n[H]\n"),
            (["dump", "H"], b"[H]\n#only=1\n", 1),
        ]
        for args, as_keys, as_comments in cases:
            for options, expected in ([], as_keys), (["--hash-comments"], as_comments):
                with self.subTest(args=args, options=options):
                    result = self.run_tool(f, *args, *options)
                    if isinstance(expected, int):
                        self.assertEqual(result.returncode, expected, result.stderr)
                        self.assertEqual(result.stdout, b"")
                    else:
                        self.assertEqual((result.returncode, result.stdout), (0, expected),
                                         result.stderr)
        self.assertEqual(self.read_file(f), self.FILE)

    def test_an_encrypted_file_s_own_hash_lines(self):
        # A "#" line written into an encrypted file by hand never deciphers: listed as the
        # name "" unless it is a comment. A key whose plain name starts with "#" stands
        # enciphered, on no "#" line: a key either way.
        f = self.path("enc.ini")
        self.ok(*self.enc(f, "set", "S", "#plain", "p"))
        self.ok(*self.enc(f, "set", "S", "k", "v"))
        raw = self.read_file(f)
        header = raw.split(b"\n")[0]
        self.write_file("enc.ini", raw + b"# rotated yearly = by hand\n")
        self.assertEqual(self.ok(*self.enc(f, "keys", "S")), b"#plain\nk\n\n")
        self.assertEqual(self.ok(*self.enc(f, "keys", "S", "--hash-comments")), b"#plain\nk\n")
        self.assertEqual(self.dump_json(f, *self.enc("--hash-comments")),
                         {"S": {"#plain": "p", "k": "v"}})
        self.assertEqual(self.ok(*self.enc(f, "get", "S", "#plain", "--hash-comments")), b"p\n")
        self.assertTrue(header.startswith(b"[") and b"#" not in header)

    def test_lint_with_hash_comments_finds_nothing_in_them(self):
        f = self.write_file("f.ini", self.FILE + b"stray\n")
        numbers = [int(line.split(":")[1]) for line in
                   self.run_tool(f, "lint").stdout.decode().splitlines()]
        self.assertEqual(numbers, [1, 2, 2, 4, 5, 7, 7, 9, 10])
        result = self.run_tool(f, "lint", "--hash-comments")
        self.assertEqual((result.returncode, result.stdout.decode()),
                         (1, f"{f}:10: neither a header, a key=value line nor a comment: it gives "
                             "no value, and hides any later key \"stray\" of its section\n"))
        clean = self.write_file("clean.ini", b"# about this file\n[S]\n#k=1\n#k=2\nk=1\n")
        result = self.run_tool(clean, "lint", "--hash-comments")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))

    def test_merge_asks_how_hash_lines_read(self):
        initial = b"[S]\nk=old\n"
        # A document, where it is given, the number of its first "#" line, and the entries
        # it sets as keys and as comments.
        cases = [
            (b"# raise the limit = carefully\n[S]\nk=new\n", 1,
             {"": {"# raise the limit": "carefully"}, "S": {"k": "new"}}, {"S": {"k": "new"}}),
            (b"\xef\xbb\xbf[S]\nk=new\n   #note\n#j=1\n", 3,
             {"S": {"k": "new", "#j": "1"}}, {"S": {"k": "new"}}),
            (b"[T]\n; fine\nt=1\n[S]\n#k=new\n", 5,
             {"S": {"k": "old", "#k": "new"}, "T": {"t": "1"}}, {"S": {"k": "old"}, "T": {"t": "1"}}),
            (b"[S]\n#\r\n", 2, {"S": {"k": "old"}}, {"S": {"k": "old"}}),
        ]
        for document, line, as_keys, as_comments in cases:
            for source in ("stdin", "file"):
                with self.subTest(document=document, source=source):
                    f = self.write_file("f.ini", initial)
                    if source == "stdin":
                        args, stdin, shown = [], document, "standard input"
                    else:
                        doc = self.write_file("doc.ini", document)
                        args, stdin, shown = [doc], b"", doc
                    message = self.fails(2, f, "merge", *args, stdin=stdin)
                    self.assertTrue(message.startswith(f"configfile: {shown}:{line}: "), message)
                    self.assertIn("--hash-comments", message)
                    self.assertIn("--hash-is-key", message)
                    self.assertEqual(self.read_file(f), initial)
                    self.ok(f, "merge", *args, "--hash-comments", stdin=stdin)
                    self.assertEqual(self.dump_json(f), as_comments)
                    self.write_file("f.ini", initial)
                    self.ok(f, "merge", *args, "--hash-is-key", stdin=stdin)
                    self.assertEqual(self.dump_json(f), as_keys)
        # Into an encrypted file, and into a missing one, which the refusal does not create.
        enc = self.path("enc.ini")
        self.fails(2, *self.enc(enc, "merge"), stdin=b"[S]\n#k=1\n")
        self.assertFalse(os.path.exists(enc))
        self.ok(*self.enc(enc, "merge", "--hash-comments"), stdin=b"[S]\n#k=1\nj=2\n")
        self.assertEqual(self.dump_json(enc, *self.enc()), {"S": {"j": "2"}})
        self.fails(2, self.path("f.ini"), "merge", "--hash-comments", "--hash-is-key",
                   stdin=b"k=1\n")


@unittest.skipUnless(shutil.which("bash"), "needs bash")
class WatchTest(ToolTestCase):
    """watch prints what it watches, then again at each change another process makes; no
    check here waits on a time shorter than many seconds."""

    def start_watch(self, *args):
        process = subprocess.Popen([TOOL, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=self.env)
        self.addCleanup(lambda: process.poll() is not None or process.kill())
        return process

    def read_line(self, process, stream=None):
        stream = stream or process.stdout
        ready, _, _ = select.select([stream], [], [], 30)
        self.assertTrue(ready, "watch printed nothing")
        return stream.readline()

    def test_once_prints_before_and_after_the_first_change(self):
        path = self.write_file("w.ini", "[s]\nk=1\n")
        cases = [
            (("get", "s", "k"), ["watch", "s", "k"], [b"1\n"], [b"2\n"]),
            (("json", "s"), ["watch", "s", "--json"], [b'{"k": "1"}\n'], [b'{"k": "2"}\n']),
            (("sh",), ["watch", "--format", "sh"], [b"s_k='1'\n"], [b"s_k='2'\n"]),
        ]
        for name, args, before, after in cases:
            with self.subTest(name):
                self.ok(path, "set", "s", "k", "1")
                watch = self.start_watch(path, *args, "--once")
                self.assertEqual([self.read_line(watch) for _ in before], before)
                self.ok(path, "set", "s", "k", "2")  # another process
                out, err = watch.communicate(timeout=30)
                self.assertEqual(watch.returncode, 0, err)
                self.assertEqual(out.splitlines(keepends=True), after)
                self.assertEqual(err, b"")

    def test_goes_on_until_interrupted_and_tells_what_is_missing(self):
        path = self.path("absent.ini")
        watch = self.start_watch(path, "watch", "s", "k")
        # The file is made only once the watch has told that it is missing.
        self.assertIn(b"absent.ini does not exist", self.read_line(watch, watch.stderr))
        self.ok(path, "set", "s", "k", "made")
        self.assertEqual(self.read_line(watch), b"made\n")
        self.ok(path, "set", "s", "k", "again")
        self.assertEqual(self.read_line(watch), b"again\n")
        watch.send_signal(signal.SIGINT)
        out, err = watch.communicate(timeout=30)
        self.assertEqual(watch.returncode, -signal.SIGINT)
        self.assertEqual(err, b"configfile: interrupted\n")

    def test_once_is_for_watch_only(self):
        path = self.write_file("w.ini", "[s]\nk=1\n")
        self.assertIn("--once", self.fails(2, path, "get", "s", "k", "--once"))


class CompletionTest(ToolTestCase):
    def complete(self, *words):
        """What bash offers for the last of `words` after the tool's name."""
        script = (f"source {COMPLETION}\n"
                  "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1))\n"
                  "_configfile\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n")
        result = subprocess.run(["bash", "-c", script, "bash", TOOL, *words],
                                capture_output=True, timeout=60, cwd=self.dir)
        self.assertEqual(result.stderr, b"")
        return sorted(n for n in result.stdout.decode().split("\n") if n)

    def test_commands_options_and_names(self):
        f = self.write_file("f.ini", "[Alpha]\nkey one=1\nkey two=2\n[Beta]\nb=1\n")
        self.assertEqual(self.complete(f, "de"), ["decrypt", "delete"])
        self.assertEqual(self.complete(f, "get", "--ex"), ["--existing"])
        self.assertEqual(self.complete("-e", "--def"), ["--default", "--default-password"])
        self.assertEqual(self.complete(f, "merge", "--hash"), ["--hash-comments", "--hash-is-key"])
        # Options that take no value leave the operands' count as it was.
        self.assertEqual(self.complete("-e", "--default-password", f, "ge"), ["get", "get-int"])
        self.assertEqual(self.complete(f, "--hash-comments", "get", ""), ["Alpha", "Beta"])
        self.assertEqual(self.complete(f, "dump", "--format", "j"), ["json"])
        self.assertEqual(self.complete(f, "get", ""), ["Alpha", "Beta"])
        self.assertEqual(self.complete(f, "--json", "get", "Alpha", "key"),
                         ["key\\ one", "key\\ two"])
        self.assertEqual(self.complete("-e", f, "get", ""), [])
        self.assertEqual(self.complete(f, "get", "Alpha", "k", ""), [])

    def test_names_with_blanks_and_quotes(self):
        f = self.write_file("my file.ini", "[My Sec]\nkey one=1\n[It's]\nx=1\n")
        quoted_file = f.replace(" ", "\\ ")
        self.assertEqual(self.complete(quoted_file, "get", "My\\ "), ["My\\ Sec"])
        for section in ("My\\ Sec", "'My Sec'", '"My Sec"', "'My'\\ Sec"):
            with self.subTest(section=section):
                self.assertEqual(self.complete(quoted_file, "get", section, ""), ["key\\ one"])
                self.assertEqual(self.complete(quoted_file, "get", section, "'key "),
                                 ["key\\ one"])
        self.assertEqual(self.complete(quoted_file, "keys", "It\\'"), ["It\\'s"])
        self.assertEqual(self.complete(quoted_file, "get", "It\\'s", ""), ["x"])


class LargeFileTest(ToolTestCase):
    """Every name listed and every key found, however many: past what one listing of the
    store holds (16384 bytes), plain and encrypted."""

    SECTIONS = 5000
    KEYS = 3000

    def test_every_section_and_key_plain_and_encrypted(self):
        plain = self.write_file("big.ini", "".join(
            f"[Section number {i:04}]\nk=v{i}\n" for i in range(self.SECTIONS)) + "[Big]\n" +
            "".join(f"key number {i:04}=value {i}\n" for i in range(self.KEYS)))
        enc = self.path("enc.ini")
        self.ok("--password-file", self.pw, plain, "encrypt", "--out", enc)
        for options, f in [([], plain), (self.enc(), enc)]:
            with self.subTest(encrypted=bool(options)):
                sections = self.ok(*options, f, "sections").decode().splitlines()
                self.assertEqual(len(sections), self.SECTIONS + 1)
                self.assertEqual(sections[-2:], [f"Section number {self.SECTIONS - 1:04}", "Big"])
                keys = self.ok(*options, f, "keys", "Big").decode().splitlines()
                self.assertEqual(keys, [f"key number {i:04}" for i in range(self.KEYS)])
                self.assertEqual(self.ok(*options, f, "get", "Big", "key number 2999"),
                                 b"value 2999\n")
                self.ok(*options, f, "exists", "Big", "key number 2999")
                self.ok(*options, f, "exists", f"Section number {self.SECTIONS - 1:04}", "k")
                dumped = json.loads(self.ok(*options, f, "dump", "--json"))
                self.assertEqual(len(dumped), self.SECTIONS + 1)
                self.assertEqual(len(dumped["Big"]), self.KEYS)
        back = self.path("back.ini")
        self.ok("--password-file", self.pw, enc, "decrypt", "--out", back)
        self.assertEqual(self.ok(back, "dump"), self.ok(plain, "dump"))


@unittest.skipUnless(os.geteuid() == 0, "needs root to give files to other users")
class CopyAttributesTest(ToolTestCase):
    """Which file a copy takes its mode and owner from, and which links it follows."""

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o755)
        self.plain = self.write_file("plain.ini", "[S]\nk=v\n", mode=0o644)
        self.enc_file = self.path("enc.ini")
        self.ok("--password-file", self.pw, self.plain, "encrypt", "-o", self.enc_file)

    def attributes(self, path):
        st = os.stat(path)
        return stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid

    def test_new_plain_copy_is_private_and_a_replaced_one_keeps_its_own(self):
        os.chmod(self.enc_file, 0o6777)
        new = self.path("new.ini")
        self.ok("--password-file", self.pw, self.enc_file, "decrypt", "-o", new)
        self.assertEqual(self.attributes(new), (0o600, 0, 0))
        encrypted = self.path("new-enc.ini")
        os.chmod(self.plain, 0o6755)
        self.ok("--password-file", self.pw, self.plain, "encrypt", "-o", encrypted)
        self.assertEqual(self.attributes(encrypted), (0o755, 0, 0))
        for mode in [0o600, 0o4750]:
            with self.subTest(mode=oct(mode)):
                target = self.write_file("target.ini", "[Old]\nx=1\n")
                os.chown(target, 4242, 4243)
                os.chmod(target, mode)
                self.ok("--password-file", self.pw, self.enc_file, "decrypt", "-o", target, "-f")
                self.assertEqual(self.attributes(target), (mode & 0o777, 4242, 4243))
                self.assertEqual(self.dump_json(target), {"S": {"k": "v"}})

    def test_rekey_keeps_owner_group_and_mode(self):
        os.chown(self.enc_file, 4242, 4242)
        os.chmod(self.enc_file, 0o640)
        self.ok("--password-file", self.pw, self.enc_file, "rekey",
                "--new-password-file", self.other_pw)
        self.assertEqual(self.attributes(self.enc_file), (0o640, 4242, 4242))
        self.assertEqual(self.dump_json(self.enc_file, *self.enc(pw=self.other_pw)),
                         {"S": {"k": "v"}})

    def test_links_are_followed_only_as_the_kernel_would(self):
        sticky = self.path("sticky")
        os.mkdir(sticky)
        os.chmod(sticky, 0o1777)
        victim = self.write_file("victim.ini", self.read_file(self.enc_file))
        before = self.read_file(victim)
        planted = os.path.join(sticky, "app.ini")
        os.symlink(victim, planted)
        os.lchown(planted, NOBODY, NOBODY)
        self.fails(2, "--password-file", self.pw, planted, "rekey",
                   "--new-password-file", self.other_pw)
        self.fails(2, "--password-file", self.pw, self.enc_file, "decrypt", "-o", planted, "-f")
        self.assertEqual(self.read_file(victim), before)
        dangling = self.path("dangling.ini")
        os.symlink(self.path("nowhere.ini"), dangling)
        self.fails(2, "--password-file", self.pw, self.enc_file, "decrypt", "-o", dangling, "-f")
        self.assertFalse(os.path.exists(self.path("nowhere.ini")))
        mine = self.path("mine.ini")
        os.symlink(self.enc_file, mine)
        self.ok("--password-file", self.pw, mine, "rekey", "--new-password-file", self.other_pw)
        self.assertTrue(os.path.islink(mine))
        self.assertEqual(self.dump_json(self.enc_file, *self.enc(pw=self.other_pw)),
                         {"S": {"k": "v"}})


class NoLostUpdateTest(ToolTestCase):
    """A command that replaces FILE whole holds its write lock from its first read to the
    rename: another writer meanwhile waits, and no acknowledged write is lost."""

    def write_meanwhile(self, f, options, until):
        """Sets keys of section W one by one with the tool until `until` is set; returns
        the numbers of the writes that succeeded, once the first has: the command under
        test then starts while the writer goes on, however slowly the tool starts."""
        done = []
        first = threading.Event()

        def writer():
            i = 0
            after = 0  # writes begun once the command under test is done
            while after < 3:
                after += until.is_set()
                if self.run_tool(*options, f, "set", "W", f"k{i}", f"v{i}").returncode == 0:
                    done.append(i)
                    first.set()
                i += 1

        thread = threading.Thread(target=writer)
        thread.start()
        if not first.wait(60):
            until.set()
            thread.join()
            self.fail("no write of the writer went in")
        return thread, done

    def test_merge(self):
        f = self.write_file("f.ini", "[Keep]\nx=1\n")
        document = "".join(f"[M{i}]\nk=v\n" for i in range(1500)).encode()
        until = threading.Event()
        thread, done = self.write_meanwhile(f, [], until)
        for _ in range(3):
            self.ok(f, "merge", stdin=document)
        until.set()
        thread.join()
        dumped = self.dump_json(f)
        self.assertEqual(len([s for s in dumped if s.startswith("M")]), 1500)
        self.assertEqual(dumped["Keep"], {"x": "1"})
        self.assertEqual(set(done) - {int(k[1:]) for k in dumped["W"]}, set(), "lost writes")

    def test_rekey(self):
        f = self.path("enc.ini")
        self.ok("--password-file", self.pw, self.write_file("p.ini", "".join(
            f"[S{i}]\nk=v\n" for i in range(600))), "encrypt", "-o", f)
        until = threading.Event()
        thread, done = self.write_meanwhile(f, self.enc(), until)
        self.ok("--password-file", self.pw, f, "rekey", "--new-password-file", self.other_pw)
        until.set()
        thread.join()
        # Each write went in under the old password before the rekey read the file (it is
        # under the new one now), or waited for the rename (it stands under the old one); a
        # tool started after the rename refuses the old password.
        new = self.dump_json(f, *self.enc(pw=self.other_pw)).get("W", {})
        after = self.run_tool(*self.enc(f, "dump", "--json"))
        old = json.loads(after.stdout).get("W", {}) if after.returncode == 0 else {}
        self.assertTrue(done)
        self.assertEqual(set(done) - {int(k[1:]) for k in list(new) + list(old)}, set(),
                         "lost writes")
        sections = self.dump_json(f, *self.enc(pw=self.other_pw))
        self.assertEqual(len([s for s in sections if s.startswith("S")]), 600)


class CommandLineTest(ToolTestCase):
    def test_usage_errors(self):
        f = self.path("f.ini")
        cases = [
            [],
            [f],
            ["get", f, "S", "K"],
            [f, "bogus"],
            [f, "get", "S"],
            [f, "get", "S", "K", "extra"],
            [f, "get", "S", "K", "--bogus"],
            [f, "get", "S", "K", "--default"],
            [f, "get", "S", "K", "-xy"],
            [f, "set", "S", "K", "V", "--json"],
            [f, "exists", "S", "--default", "x"],
            [f, "set", "S", "K", "V", "--hash-comments"],
            [f, "sections", "--hash-comments"],
            [f, "get", "S", "K", "--hash-is-key"],
            [f, "merge", "--hash-comments", "--hash-is-key"],
            [f, "decrypt"],
            ["-e", f, "encrypt", "--out", self.path("out.ini")],
            ["--password-file", self.pw, f, "get", "S", "K"],
            ["-e", "--password-file", self.pw, "--password-env", "X", f, "get", "S", "K"],
            ["--out", "a", "--out", "b", f, "encrypt"],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.fails(2, *args)
        self.assertFalse(os.path.exists(f))

    def test_every_option_is_in_the_man_page_and_the_completion(self):
        options = set(re.findall(r"(?<![\w-])--[a-z][a-z-]+", self.ok("--help").decode()))
        self.assertIn("--default-password", options)
        with open(os.path.join(os.path.dirname(COMPLETION), "configfile.1")) as f:
            man = f.read()
        with open(COMPLETION) as f:
            offered = re.search(r'local options="([^"]*)"', f.read()).group(1).split()
        for option in sorted(options):
            with self.subTest(option=option):
                self.assertTrue(option.replace("-", "\\-") in man, "not in the man page")
                self.assertIn(option, offered)
        self.assertEqual(sorted(o for o in offered if o.startswith("--")), sorted(options))

    def test_man_page_tells_its_files_and_related_pages(self):
        with open(os.path.join(os.path.dirname(COMPLETION), "configfile.1")) as f:
            sections = dict(re.findall(r'(?ms)^\.SH "?([A-Z ]+?)"?\n(.*?)(?=^\.SH |\Z)', f.read()))
        self.assertIn("O_TMPFILE", sections["FILES"])
        self.assertRegex(sections["FILES"], r"rename \(2\)")
        self.assertRegex(sections["SEE ALSO"], r"\.BR crudini \(1\)")

    def test_help_and_version(self):
        overview = self.ok("--help").decode()
        self.assertEqual(overview.count("Passwords never come from the command line"), 1)
        for command in ["get", "get-int", "set", "set-int", "delete", "erase", "merge",
                        "sections", "keys", "dump", "exists", "lint", "encrypt", "decrypt",
                        "rekey"]:
            with self.subTest(command=command):
                self.assertRegex(overview, rf"\n  {command} ")
                text = self.ok(command, "--help").decode()
                self.assertIn(f"FILE {command}", text)
                self.assertNotIn("Passwords never come", text)
                self.assertEqual(self.ok("f.ini", command, "--help").decode(), text)
        self.assertIn("\\u00XX", overview)
        self.assertRegex(self.ok("--version").decode(), r"^configfile \d+\.\d+\.\d+\n$")


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    LIBRARY = os.path.abspath(sys.argv.pop(1))
    COMPLETION = os.path.abspath(sys.argv.pop(1))
    unittest.main()
