#!/usr/bin/python3
"""Prints, after a ctest run that failed, a few lines of why each failed test failed:

  failure_reasons.py BUILD_DIR

ctest prints a failed test's whole output where the test ends, which in a long run is far from
the run's end, where a reader (or a log cut to its last lines) looks first. This repeats, last,
for each failed test of the run's log (Testing/Temporary/LastTest.log), its first GoogleTest
failure, or else the last lines of its output."""

import os
import re
import sys

SHOWN_TESTS = 6
SHOWN_LINES = 4
LINE_WIDTH = 300


def failed_outputs(log):
    """(name, output lines) of each test the log records as failed, in the log's order."""
    found = []
    pattern = re.compile(r'^\d+/\d+ Test: (.*?)\n.*?^Output:\n-+\n(.*?)^<end of output>\n'
                         r'.*?^-+\n(Test Passed\.|Test Failed\.)', re.S | re.M)
    for match in pattern.finditer(log):
        if match.group(3) == "Test Failed.":
            found.append((match.group(1), match.group(2).splitlines()))
    return found


def reason(lines):
    """The first GoogleTest failure (its location and what was expected), else the last line a
    script said it failed with ("FAILED: ..." or "... failed: ...") and the output's last lines."""
    for i, line in enumerate(lines):
        if re.search(r":\d+: Failure$", line):
            return lines[i:i + SHOWN_LINES]
    kept = [line for line in lines if line.strip()]
    if not kept:
        return ["(no output: ended or timed out without a word)"]
    said = [line for line in kept if re.search(r"\b(FAILED|failed): ", line)]
    last = kept[-(SHOWN_LINES - 1 if said else SHOWN_LINES):]
    return ([said[-1]] if said and said[-1] not in last else []) + last


def main():
    path = os.path.join(sys.argv[1], "Testing/Temporary/LastTest.log")
    try:
        with open(path, errors="replace") as f:
            failed = failed_outputs(f.read())
    except OSError as e:
        print(f"failure reasons: {e}")
        return 0
    if not failed:
        return 0
    print("Why they failed (the end of each output; the whole of it is above):")
    for name, lines in failed[:SHOWN_TESTS]:
        print(f"* {name}:")
        for line in reason(lines):
            print("    " + line[:LINE_WIDTH])
    if len(failed) > SHOWN_TESTS:
        print(f"* and {len(failed) - SHOWN_TESTS} more")
    return 0


if __name__ == "__main__":
    sys.exit(main())
