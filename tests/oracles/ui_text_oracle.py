#!/usr/bin/env python3
"""Outside answers for the UI layer's text boundary.

Usage:
  utf8 HEX...     prints the UTF-8 bytes of each code point HEX in hex, one a line
"""
import sys


def cmd_utf8(*code_points):
    for code_point in code_points:
        print(chr(int(code_point, 16)).encode("utf-8").hex())
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] != "utf8":
        print(__doc__)
        sys.exit(2)
    sys.exit(cmd_utf8(*sys.argv[2:]))
