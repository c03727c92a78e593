#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_outbox_message into a folder (default: corpus_outbox/ beside
this file):

  make_outbox_corpus.py [FOLDER]

Each input is one byte (the body's text is repeated 1 + byte % 64 times) and then the sender's
name, the sender's address, the recipient's address, the subject, the message id and the body's
text, split by zero bytes (outbox_exercise.h); a text starting with byte 1 is UTF-16LE. The
seeds hold names and subjects a mail reader could misread (quotes, angle brackets, line breaks,
other scripts, words longer than a line), addresses at and past their bounds, message ids at and
past theirs, and bodies with what quoted-printable must escape, at and past the body's bound.
Inputs are named by their sha1, as libFuzzer names what it keeps.
"""

import os
import sys

from make_corpus import HERE, write_inputs


def utf16(text):
    return b"\x01" + text.encode("utf-16-le", "surrogatepass")


def seed(name, sender, to, subject, message_id, body, repeat=1):
    texts = [t if isinstance(t, bytes) else t.encode("utf-8")
             for t in (name, sender, to, subject, message_id, body)]
    return bytes([repeat - 1]) + b"\0".join(texts)


def seeds():
    alice, carol = "alice@example.com", "carol@example.com"
    path_254 = ".".join(["a" * 60] * 4) + "@" + "b" * 5 + ".test"
    assert len(path_254) == 254
    yield seed("Alice", alice, carol, "Alice shared photos with you", "share_1", "Look\n")
    yield seed('D\u00e4v\u00e9 "x" <y@z.test>', alice, carol, 'D\u00e4v\u00e9 "x" shared',
               "abc", "Look")
    yield seed('Al \\"ice\\', alice, carol, "Plain", "abc", "Hi\r\n")
    yield seed("Eve\r\nBcc: mallory@evil.test", "eve@example.com", carol,
               "Hi\r\nBcc: mallory@evil.test", "x", "x")
    yield seed(" ".join(["\u00dcn\u00efc\u00f6d\u00e9"] * 40), alice, carol,
               " ".join(["words"] * 300), "m", "x")
    yield seed("\u5199\u771f" * 30, alice, carol, "\u5199\u771f\u306e\u30a2\u30eb\u30d0\u30e0",
               "m", "\u5199\u771f")
    yield seed("Alice", alice, carol, "x" * 1200, "m", "a word longer than a line")
    yield seed("Alice", alice, carol, "=?utf-8?b?QUJD?= looks encoded", "m", "=?x?= =3D")
    # Message ids (a request's leaf) at the most written whole, one longer, and longer than a line.
    for length in (128, 129, 1200):
        yield seed("Alice", alice, carol, "Id", "i" * length, "x")
    yield seed("Alice", alice, path_254, "Long", "m", "x")
    yield seed("Alice", alice, path_254[:-1] + "tt", "One over", "m", "x")
    yield seed("Alice", alice, "a@" + ".".join(["c" * 900] * 11) + ".test", "Dotted", "m", "x")
    yield seed("Alice", path_254, carol, "Long sender", "m", "x")
    for to in ("a b@example.test", "a@b@example.test", '"a"@example.test', "(a)b@example.test",
               "@example.test", "a@", "", "\u00e9@example.test", "a@example.test, b@example.test"):
        yield seed("Alice", alice, to, "Bad", "m", "x")
    yield seed("Alice", alice, carol, "Body", "m",
               "caf\u00e9 = 100% \r\n.\r\nFrom here  \n\tend\t\n\r\n\r" + "y" * 200 + "\0z\r")
    yield seed("Alice", alice, carol, "Dots", "m", ".\n.\n..\n. \n")
    yield seed(utf16("Al\ud800ice \udc00"), alice, carol, utf16("S\udbff"), utf16("\ud800id"),
               utf16("lone \ud800 and pair \ud83d\ude00\n"))
    yield seed(b"\xc3\x28 \xff", alice, carol, b"\xe2\x82", b"\x80", b"bad \xf0\x9f utf-8\n")
    # At the body's bound and one unit past it, through the repeat.
    yield seed("Alice", alice, carol, "Bound", "m", "\u5199\u771f\n\u00e9" * 256, repeat=64)
    yield seed("Alice", alice, carol, "Past", "m", "\u5199\u771f\n\u00e9" * 256 + "x", repeat=64)
    yield seed("Alice", alice, carol, "Empty", "", "")
    yield seed("", alice, carol, "", "", "\n")


def main(argv):
    write_inputs(argv[1] if len(argv) > 1 else os.path.join(HERE, "corpus_outbox"), seeds())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
