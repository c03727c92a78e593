#!/usr/bin/env python3
"""Reference of the application's sorted directory scan.

Usage: dir_scan_reference.py <folder> <depth>

Prints one line per reported entry, "D <path>" for a folder and "F <path>" for anything else,
in the order the scan reports them: at every level the folders ("." and ".." among them) first,
then the files, each group sorted by name without regard to case (UTF-16 code units with A-Z
read as a-z, ties broken by the plain units); a folder's subtree follows right after it while
the depth is not 0 (negative: every level). Symbolic links are followed; a folder that already
lies on the descent path is reported but not entered ("L <path>" after its "D" line).
"""
import os
import sys


def units(name):
    data = name.encode("utf-16-le", "surrogatepass")
    return [data[i] | data[i + 1] << 8 for i in range(0, len(data), 2)]


def sort_key(name):
    plain = units(name)
    folded = [u + 32 if 0x41 <= u <= 0x5A else u for u in plain]
    return (folded, plain)


def describe(path):
    try:
        info = os.stat(path)
    except OSError:
        info = os.lstat(path)
    return info


def scan(folder, depth, descent, out):
    names = [".", ".."] + os.listdir(folder)
    folders, files = [], []
    for name in names:
        info = describe(os.path.join(folder, name))
        is_dir = (info.st_mode & 0o170000) == 0o040000
        (folders if is_dir else files).append((name, (info.st_dev, info.st_ino)))
    folders.sort(key=lambda e: sort_key(e[0]))
    files.sort(key=lambda e: sort_key(e[0]))
    for name, ident in folders:
        full = os.path.normpath(os.path.join(folder, name))
        out.append("D " + full)
        if depth == 0 or name in (".", ".."):
            continue
        if ident in descent:
            out.append("L " + full)
            continue
        scan(full, depth - 1, descent + [ident], out)
    for name, _ in files:
        out.append("F " + os.path.normpath(os.path.join(folder, name)))


def main():
    folder = os.fsdecode(sys.argv[1].encode())
    depth = int(sys.argv[2])
    info = os.stat(folder)
    out = []
    scan(folder, depth, [(info.st_dev, info.st_ino)], out)
    sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8", "surrogateescape"))


main()
