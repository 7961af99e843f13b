#!/usr/bin/python3
"""Test vectors for CDes and encrypted profile files, computed with an implementation
independent of the library's: hashlib's scrypt and the cryptography package's AES-SIV
(Debian: python3-cryptography).

Without arguments, prints one vector a line: KIND PASSWORD TEXT HEX [CONTEXT...], each
field in hexadecimal ("-" when empty); the context is the list of associated-data
components (none: the form without a context).
  match   CDes enciphers TEXT under PASSWORD and CONTEXT to exactly HEX and deciphers HEX
          back to TEXT.
  reject  HEX is an authentic AES-SIV encipherment under PASSWORD's key and CONTEXT, but of
          a text with another version byte than 0x02 (0x01: the format before contexts):
          CDes must refuse to decipher it.

With --read FILE PASSWORD, deciphers an encrypted profile file as the README tells and
prints one line per entry, SECTION KEY VALUE, in hexadecimal as above.

With --known-answers, prints the tables of known answers that the C++ tests hold (they run
where Python does not, under Wine too), computed once with this script.
"""
import hashlib
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESSIV

SALT = b"configfile-password-v1"
VERSION = b"\x02"

PASSWORDS = [b"", b"\x00", b"QWERTYUIOPASDFGHJK", b"pass\x00w\xc3\xb6rd"]
TEXTS = [b"", b"A", b"Section", b"sixteen bytes...", b"zero\x00inside\x00",
         b"Gr\xc3\xbc\xc3\x9fe", bytes(range(256))]
CONTEXTS = [None, [b""], [b"", b""], [b"section"], [b"key", b"Database"],
            [b"value", b"Database", b"Password"], [b"value", b"", b""]]
OTHER_VERSIONS = [b"\x00", b"\x01", b"\x03", b"\xff"]


# Where a text stands in an encrypted profile file: the associated data that binds it there.
def section_place():
    return [b"section"]


def key_place(section):
    return [b"key", section]


def value_place(section, key):
    return [b"value", section, key]


def working_key(password):
    return hashlib.scrypt(password, salt=SALT, n=32768, r=8, p=1,
                          maxmem=64 * 1024 * 1024, dklen=64)


def field(data):
    return data.hex().upper() if data else "-"


def vectors():
    for password in PASSWORDS:
        siv = AESSIV(working_key(password))
        for context in CONTEXTS:
            tail = "".join(" " + field(c) for c in context or [])
            for text in TEXTS:
                sealed = siv.encrypt(VERSION + text, context)
                print("match", field(password), field(text), field(sealed) + tail)
            for version in OTHER_VERSIONS:
                sealed = siv.encrypt(version + b"text", context)
                print("reject", field(password), field(b"text"), field(sealed) + tail)


def read(path, password):
    siv = AESSIV(working_key(password))

    def decipher(hexed, context):
        plain = siv.decrypt(bytes.fromhex(hexed), context)
        if plain[:1] != VERSION:
            raise ValueError("format version %r" % plain[:1])
        return plain[1:]

    section = None
    with open(path, "rb") as lines:
        for line in lines.read().decode("ascii").splitlines():
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                section = decipher(line[1:-1], section_place())
            elif "=" in line:
                hex_key, hex_value = line.split("=", 1)
                key = decipher(hex_key, key_place(section))
                value = decipher(hex_value, value_place(section, key))
                print(field(section), field(key), field(value))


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
    print("// DesKnownAnswer_test: CDes, without and with a context.")
    for password in [b"", b"\x00", b"QWERTYUIOPASDFGHJK"]:
        siv = AESSIV(working_key(password))
        for context in [None, [b""], [b"a", b"b"]]:
            for text in [b"", b"Section", b"zero\x00inside"]:
                hexed = siv.encrypt(VERSION + text, context).hex().upper()
                components = ", ".join(cxx(c) for c in context or [])
                print("    {%s, {%s}, %s, \"%s\"}," % (cxx(password), components, cxx(text), hexed))
    print("// CryptConfigFile_test: [Database] Password=hunter2 under QWERTYUIOPASDFGHJK.")
    siv = AESSIV(working_key(b"QWERTYUIOPASDFGHJK"))
    for text, context in [(b"Database", section_place()), (b"Password", key_place(b"Database")),
                          (b"hunter2", value_place(b"Database", b"Password"))]:
        print('    "%s"' % siv.encrypt(VERSION + text, context).hex().upper())


if __name__ == "__main__":
    if sys.argv[1:] == ["--known-answers"]:
        known_answers()
    elif len(sys.argv) == 4 and sys.argv[1] == "--read":
        read(sys.argv[2], sys.argv[3].encode())
    else:
        vectors()
