#!/usr/bin/env python3
"""Independent transcription of the e-mail address check, for comparison with the C++ validator.

Written from the rules alone: the text is walked with a cursor as a zero-terminated text (a NUL
sentinel is appended, so "the end" is the character NUL); letters are ASCII A-Z and a-z, digits
ASCII 0-9, and characters are compared as UTF-16 code units.

  email_validator.py FILE
      FILE holds one UTF-8 text per line (without line feeds inside). Prints "1" for each text
      that is a valid address and "0" for each that is not, one per line, in order.
"""

import sys

LOCAL_SPECIALS = ".!#$%&'*+-/=?^_{|}~`"
DOMAIN_SPECIALS = ".-_"
END = "\0"


def utf16_units(text):
    data = text.encode("utf-16-le")
    return [chr(int.from_bytes(data[i:i + 2], "little")) for i in range(0, len(data), 2)]


def is_letter(c):
    return "A" <= c <= "Z" or "a" <= c <= "z"


def is_digit(c):
    return "0" <= c <= "9"


def check_local_part(s, pos):
    """Returns (passed, cursor)."""
    if s[pos] in ".@":
        return False, pos
    first = pos
    while True:
        c = s[pos]
        if is_letter(c) or is_digit(c) or c in LOCAL_SPECIALS:
            pos += 1
            continue
        if c == "@" and pos > first and s[pos - 1] != ".":
            return True, pos + 1
        return False, pos


def check_domain(s, pos):
    first = pos
    end = s.index(END, pos)
    last_dot = -1
    for i in range(pos, end):
        if s[i] == ".":
            last_dot = i
    if last_dot == -1 or last_dot == first:
        return False
    if s[pos] == ".":
        return False
    while pos < last_dot and (is_letter(s[pos]) or is_digit(s[pos]) or s[pos] in DOMAIN_SPECIALS):
        pos += 1
    if pos != last_dot or s[pos - 1] == ".":
        return False
    pos += 1
    count = 0
    while is_letter(s[pos]):
        count += 1
        pos += 1
    return s[pos] == END and 2 <= count <= 6


def is_valid(text):
    s = utf16_units(text) + [END]
    passed, pos = check_local_part(s, 0)
    return passed and check_domain(s, pos)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        texts = f.read().split("\n")
    if texts and texts[-1] == "":
        texts.pop()
    sys.stdout.write("".join(("1" if is_valid(t) else "0") + "\n" for t in texts))


if __name__ == "__main__":
    main()
