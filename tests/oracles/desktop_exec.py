#!/usr/bin/env python3
"""Reads the Exec key of a Desktop Entry file by the Desktop Entry rules and prints each
argument of the command line followed by a NUL byte.

Usage: desktop_exec.py <file>

First the escapes of a string value (\\s, \\n, \\t, \\r, \\\\) are undone, then the value is
split into arguments: blanks separate them, a double-quoted argument keeps its blanks and takes
\\", \\`, \\$ and \\\\ as the escaped character; finally "%%" stands for "%".
"""
import sys


def unescape_value(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            out.append({"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(nxt, "\\" + nxt))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def split_exec(text):
    args, i = [], 0
    while i < len(text):
        if text[i] == " ":
            i += 1
            continue
        arg = []
        if text[i] == '"':
            i += 1
            while i < len(text) and text[i] != '"':
                if text[i] == "\\" and i + 1 < len(text) and text[i + 1] in '"`$\\':
                    i += 1
                arg.append(text[i])
                i += 1
            if i >= len(text):
                sys.exit("unterminated quote")
            i += 1
        else:
            while i < len(text) and text[i] != " ":
                if text[i] in '"`$\\<>~|&;*?#()\'\t\n':
                    sys.exit("reserved character outside quotes: %r" % text[i])
                arg.append(text[i])
                i += 1
        args.append("".join(arg).replace("%%", "%"))
    return args


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = f.read().split("\n")
    exec_lines = [line[5:] for line in lines if line.startswith("Exec=")]
    if len(exec_lines) != 1:
        sys.exit("expected one Exec line")
    for arg in split_exec(unescape_value(exec_lines[0])):
        sys.stdout.buffer.write(arg.encode("utf-8") + b"\0")


main()
