#!/usr/bin/env python3
"""Normal form of slash paths, from Python's posixpath.normpath.

Reads one path per line on stdin and writes its normal form and component
count, tab-separated, one line each. Two documented differences are mapped:
an empty result is "" (normpath gives "."), and exactly two leading slashes
collapse to one (POSIX lets normpath keep them).
"""
import posixpath
import sys


def normal_form(path):
    if path == "":
        return ""
    result = posixpath.normpath(path)
    if result.startswith("//") and not result.startswith("///"):
        result = result[1:]
    if result == ".":
        return ""
    return result


def component_count(text):
    return len([piece for piece in text.split("/") if piece])


for line in sys.stdin.read().split("\n")[:-1]:
    text = normal_form(line)
    print(f"{text}\t{component_count(text)}")
