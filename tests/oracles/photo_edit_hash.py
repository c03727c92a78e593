#!/usr/bin/env python3
"""The edit hash of a photo, computed apart from the code under test: the description text is
built from the table of edit codes alone and digested by the md5sum program.

  photo_edit_hash.py < SETS
      Each input line is one photo's edit set: items separated by ";", each an edit name and
      its values in record order (an empty line: no edits, rotation 0):
        redeye METHOD GLARE DARKNESS [LEFT TOP RIGHT BOTTOM]...   (regions as added)
        autoColor | autoLightness | toGrayscale
        autoLevels LOW HIGH | autoContrast LOW HIGH
        manualColor COLOR RED GREEN BLUE
        shadows N | highlights N | brightness N CURVE | contrast N CURVE | saturation N
        sharpen TYPE | crop LEFT TOP RIGHT BOTTOM | deskew ANGLE | rotation N
      Prints per input line "TEXT HASH": the description text and the upper-case MD5 of its
      bytes, each "-" when the text is empty (the hash of no edits is the empty text).
"""
import os
import subprocess
import sys
import tempfile

# (edit name, code, signedness of each value) in the order the text lists them.
ORDER = [
    ("redeye", "red", "uuu"),
    ("autoColor", "aco", ""),
    ("autoLightness", "ali", ""),
    ("autoLevels", "ale", "ss"),
    ("autoContrast", "acn", "ss"),
    ("manualColor", "mco", "usss"),
    ("shadows", "msh", "u"),
    ("highlights", "mhi", "u"),
    ("brightness", "mbr", "su"),
    ("contrast", "mcn", "su"),
    ("saturation", "msn", "s"),
    ("sharpen", "sha", "u"),
    ("crop", "cro", "uuuu"),
    ("deskew", "des", "s"),
    ("toGrayscale", "tog", ""),
]


def number(value, kind):
    value = int(value)
    if kind == "u":
        return str(value % 2**32)
    value %= 2**32
    return str(value - 2**32 if value >= 2**31 else value)


def region_key(quad):
    return "".join("%05d" % int(v) for v in quad)


def description(line):
    edits = {}
    for item in line.split(";"):
        words = item.split()
        if words:
            edits[words[0]] = words[1:]
    text = ""
    for name, code, kinds in ORDER:
        if name not in edits:
            continue
        values = edits[name]
        text += code + "".join(number(v, k) for v, k in zip(values, kinds))
        if name == "redeye":
            # A set of 20-digit keys in text order, each number read back without its zeros.
            quads = values[3:]
            keys = sorted({region_key(quads[i:i + 4]) for i in range(0, len(quads), 4)})
            for key in keys:
                text += "".join(str(int(key[i:i + 5])) for i in range(0, 20, 5))
    rotation = int(edits.get("rotation", ["0"])[0])
    if rotation != 0:
        text += "rot" + str(rotation)
    return text


def md5sums(texts):
    """The md5sum program's digest of each text's exact bytes, upper-cased."""
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for i, text in enumerate(texts):
            path = os.path.join(folder, "%d" % i)
            with open(path, "wb") as f:
                f.write(text.encode("ascii"))
            paths.append(path)
        if not paths:
            return []
        out = subprocess.run(["md5sum"] + paths, check=True, capture_output=True, text=True)
        digests = {}
        for row in out.stdout.splitlines():
            digest, path = row.split(None, 1)
            digests[path.lstrip("*")] = digest.upper()
        return [digests[p] for p in paths]


def main():
    lines = sys.stdin.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    texts = [description(line) for line in lines]
    for text, digest in zip(texts, md5sums(texts)):
        print("%s %s" % (text or "-", digest if text else "-"))


if __name__ == "__main__":
    main()
