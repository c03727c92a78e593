#!/usr/bin/env python3
"""Independent checks of the framework's text encodings and hashes.

Usage:
  text_encoding.py utf8 FILE           FILE holds the encodings of units 0x0001..0xFFFF in order
  text_encoding.py cp1252 FILE         FILE holds the Windows-1252 bytes of units 0x0001..0xFFFF
  text_encoding.py superfasthash FILE  FILE has lines "<hex bytes> <hash in hex>"
  text_encoding.py strerror N          prints os.strerror(N)
Exits 0 when the file matches, 1 with a description of the first difference otherwise.
"""
import os
import sys

UNITS = range(0x0001, 0x10000)
# Bytes Windows-1252 leaves undefined; the Windows converter maps them to the same C1 controls.
CP1252_UNDEFINED = {0x81, 0x8D, 0x8F, 0x90, 0x9D}


def first_difference(expected, actual, label):
    if expected == actual:
        return 0
    for i, (e, a) in enumerate(zip(expected, actual)):
        if e != a:
            print(f"{label}: first difference at byte {i}: expected {e:02x}, got {a:02x}")
            return 1
    print(f"{label}: lengths differ: expected {len(expected)}, got {len(actual)}")
    return 1


def check_utf8(path):
    expected = b"".join(chr(u).encode("utf-8", "surrogatepass") for u in UNITS)
    with open(path, "rb") as f:
        return first_difference(expected, f.read(), "utf8")


def cp1252_byte(u):
    if u in CP1252_UNDEFINED:
        return bytes([u])
    try:
        return chr(u).encode("cp1252")
    except UnicodeEncodeError:
        return b"?"


def check_cp1252(path):
    expected = b"".join(cp1252_byte(u) for u in UNITS)
    with open(path, "rb") as f:
        return first_difference(expected, f.read(), "cp1252")


def super_fast_hash(data):
    """SuperFastHash: length as seed, little-endian 16-bit words; the single-byte
    tail is a signed char, the third byte of a three-byte tail is unsigned."""
    mask = 0xFFFFFFFF
    length = len(data)
    if length == 0:
        return 0
    h = length & mask
    blocks, rem = divmod(length, 4)
    i = 0
    for _ in range(blocks):
        h = (h + (data[i] | data[i + 1] << 8)) & mask
        tmp = (((data[i + 2] | data[i + 3] << 8) << 11) ^ h) & mask
        h = ((h << 16) ^ tmp) & mask
        i += 4
        h = (h + (h >> 11)) & mask
    if rem == 3:
        h = (h + (data[i] | data[i + 1] << 8)) & mask
        h ^= (h << 16) & mask
        h ^= (data[i + 2] << 18) & mask
        h = (h + (h >> 11)) & mask
    elif rem == 2:
        h = (h + (data[i] | data[i + 1] << 8)) & mask
        h ^= (h << 11) & mask
        h = (h + (h >> 17)) & mask
    elif rem == 1:
        signed = data[i] - 256 if data[i] >= 128 else data[i]
        h = (h + signed) & mask
        h ^= (h << 10) & mask
        h = (h + (h >> 1)) & mask
    h ^= (h << 3) & mask
    h = (h + (h >> 5)) & mask
    h ^= (h << 4) & mask
    h = (h + (h >> 17)) & mask
    h ^= (h << 25) & mask
    h = (h + (h >> 6)) & mask
    return h


def check_superfasthash(path):
    checked = 0
    with open(path) as f:
        for number, line in enumerate(f, 1):
            parts = line.split()
            data = bytes.fromhex(parts[0]) if len(parts) == 2 else b""
            got = int(parts[-1], 16)
            want = super_fast_hash(data)
            if got != want:
                print(f"superfasthash line {number} ({len(data)} bytes): "
                      f"expected {want:08x}, got {got:08x}")
                return 1
            checked += 1
    return 0 if checked else 1


def main(argv):
    command, argument = argv[1], argv[2]
    if command == "strerror":
        print(os.strerror(int(argument)))
        return 0
    checks = {"utf8": check_utf8, "cp1252": check_cp1252, "superfasthash": check_superfasthash}
    return checks[command](argument)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
