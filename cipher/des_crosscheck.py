#!/usr/bin/python3
"""Test vectors for CDes, computed with an implementation independent of the library's:
hashlib's scrypt and the cryptography package's AES-SIV (Debian: python3-cryptography).

Without arguments, prints one vector a line: KIND PASSWORD TEXT HEX, each of the last three
in hexadecimal ("-" when empty).
  match   CDes enciphers TEXT under PASSWORD to exactly HEX and deciphers HEX back to TEXT.
  reject  HEX is an authentic AES-SIV encipherment under PASSWORD's key, but of a text with
          another version byte than 0x01: CDes must refuse to decipher it.

With --known-answers, prints the tables of known answers that the C++ tests hold (they run
where Python does not, under Wine too), computed once with this script.
"""
import hashlib
import sys

from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.ciphers.aead import AESSIV

SALT = b"configfile-password-v1"
VERSION = b"\x01"

PASSWORDS = [b"", b"\x00", b"QWERTYUIOPASDFGHJK", b"pass\x00w\xc3\xb6rd"]
TEXTS = [b"", b"A", b"Section", b"sixteen bytes...", b"zero\x00inside\x00",
         b"Gr\xc3\xbc\xc3\x9fe", bytes(range(256))]
OTHER_VERSIONS = [b"\x00", b"\x02", b"\xff"]


def working_key(password):
    return hashlib.scrypt(password, salt=SALT, n=32768, r=8, p=1,
                          maxmem=64 * 1024 * 1024, dklen=64)


def field(data):
    return data.hex().upper() if data else "-"


def vectors():
    for password in PASSWORDS:
        siv = AESSIV(working_key(password))
        for text in TEXTS:
            sealed = siv.encrypt(VERSION + text, None)
            print("match", field(password), field(text), field(sealed))
        for version in OTHER_VERSIONS:
            sealed = siv.encrypt(version + b"text", None)
            print("reject", field(password), field(b"text"), field(sealed))


def cxx(data):
    """A C++ string literal of `data`, zero bytes included: printable ASCII as it is, other
    bytes escaped, each escape a literal of its own so that no letter after it joins it."""
    parts, plain = [], ""
    for b in data:
        if 0x20 <= b < 0x7F and chr(b) not in '"\\?':
            plain += chr(b)
            continue
        if plain:
            parts.append(plain)
            plain = ""
        parts.append("\\x%02X" % b)
    if plain:
        parts.append(plain)
    return " ".join('"%s"' % p for p in parts or [""]) + "s"


def known_answers():
    print("// Crypto_test: AES-256-SIV under the key 00 01 .. 3F of the text 01 't' 'e' 'x' 't'.")
    siv = AESSIV(bytes(range(64)))
    for ad in [None, [b""], [b"", b""], [b"a"], [b"", b"a"], [b"a", b""], [b"ab"], [b"a", b"b"]]:
        components = ", ".join(cxx(c) for c in ad or [])
        print("    {{%s}, \"%s\"}," % (components, siv.encrypt(b"\x01text", ad).hex().upper()))
    print("// Crypto_test: scrypt, N = 16, r = 8, p = 1, of the empty password and salt.")
    print('    "%s"' % hashlib.scrypt(b"", salt=b"", n=16, r=8, p=1, dklen=64).hex().upper())
    print("// DesKnownAnswer_test: CDes.")
    for password in [b"", b"\x00", b"QWERTYUIOPASDFGHJK"]:
        siv = AESSIV(working_key(password))
        for text in [b"", b"Section", b"zero\x00inside"]:
            hexed = siv.encrypt(VERSION + text, None).hex().upper()
            print("    {%s, %s, \"%s\"}," % (cxx(password), cxx(text), hexed))


if __name__ == "__main__":
    if sys.argv[1:] == ["--known-answers"]:
        known_answers()
    else:
        vectors()
