#!/usr/bin/python3
"""Test vectors for CDes, computed with an implementation independent of the library's:
hashlib's scrypt and the cryptography package's AES-SIV (Debian: python3-cryptography).

Prints one vector a line: KIND PASSWORD TEXT HEX, each of the last three in hexadecimal
("-" when empty).
  match   CDes enciphers TEXT under PASSWORD to exactly HEX and deciphers HEX back to TEXT.
  reject  HEX is an authentic AES-SIV encipherment under PASSWORD's key, but of a text with
          another version byte than 0x01: CDes must refuse to decipher it.
"""
import hashlib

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


def main():
    for password in PASSWORDS:
        siv = AESSIV(working_key(password))
        for text in TEXTS:
            sealed = siv.encrypt(VERSION + text, None)
            print("match", field(password), field(text), field(sealed))
        for version in OTHER_VERSIONS:
            sealed = siv.encrypt(version + b"text", None)
            print("reject", field(password), field(b"text"), field(sealed))


if __name__ == "__main__":
    main()
