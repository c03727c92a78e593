#!/usr/bin/python3
"""Predicts the resampling library's processor class from /proc/cpuinfo.

Prints three numbers: the class code, the level it selects and the status the
initialisation returns (0 for "GenuineIntel", 20 otherwise).
"""
import sys


def first_cpu(path="/proc/cpuinfo"):
    info = {}
    with open(path) as f:
        for line in f:
            if not line.strip():
                if info:
                    break
                continue
            key, _, value = line.partition(":")
            info[key.strip()] = value.strip()
    return info


def classify(info):
    vendor = info.get("vendor_id", "")
    shown = int(info.get("cpu family", "0"))
    # The kernel shows base + extended family when the base family is 15;
    # the classification looks at the base family only.
    family = 15 if shown >= 15 else shown
    flags = set(info.get("flags", "").split())
    mmx, sse, sse2, sse3 = ("mmx" in flags, "sse" in flags, "sse2" in flags, "pni" in flags)
    ext64 = "lm" in flags
    multi = "ht" in flags and int(info.get("siblings", "1")) > 1
    if vendor == "GenuineIntel":
        if family == 7:
            return 16
        if family == 15:
            if not sse2:
                return 17
            if sse3:
                return 32 if ext64 else 8
            return 7 if multi else 6
        if family == 5:
            return 2 if mmx else 1
        if family == 6:
            return 9 if sse2 else 5 if sse else 4 if mmx else 3
        return 0
    return 66 if sse3 else 65 if sse2 else 64 if sse else 0


LEVELS = {5: 1, 16: 1, 17: 1, 64: 1, 6: 2, 7: 2, 9: 2, 65: 2, 8: 3, 32: 3, 66: 3}


def main():
    info = first_cpu()
    code = classify(info)
    status = 0 if info.get("vendor_id") == "GenuineIntel" else 20
    print(code, LEVELS.get(code, 0), status)


if __name__ == "__main__":
    sys.exit(main())
