#!/usr/bin/python3
"""Reads a mount table (the kernel's mountinfo format) the way the import sources list drives.

Usage: mount_drives.py <mountinfo file> <removable root>...

Prints one line per drive, "<removable 0|1> <mount point>": "/" first, then every mount point
whose source is a device under /dev/, in the table's order, each once. A drive is removable when
its mount point lies strictly below one of the removable roots. Written from the kernel's
description of the format (proc(5)): fields separated by blanks, optional fields ended by "-",
octal escapes for blank, tab, line end and backslash.
"""
import re
import sys


def unescape(field):
    return re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), field)


def below(path, root):
    root = root.rstrip("/") or "/"
    if root == "/":
        return path != "/" and path.startswith("/")
    return path.startswith(root + "/") and len(path) > len(root) + 1


def drives(text, roots):
    found = [("/", False)]
    for line in text.split("\n"):
        fields = line.split()
        if len(fields) < 7 or "-" not in fields[6:]:
            continue
        dash = fields.index("-", 6)
        if dash + 2 >= len(fields):
            continue
        source = unescape(fields[dash + 2])
        point = unescape(fields[4])
        if not source.startswith("/dev/") or not point.startswith("/"):
            continue
        if any(p == point for p, _ in found):
            continue
        found.append((point, any(below(point, r) for r in roots)))
    return found


def main():
    with open(sys.argv[1], encoding="latin-1") as f:
        text = f.read()
    for point, removable in drives(text, sys.argv[2:]):
        sys.stdout.write("%d %s\n" % (1 if removable else 0, point))


if __name__ == "__main__":
    main()
