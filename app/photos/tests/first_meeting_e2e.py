#!/usr/bin/python3
"""What a person meets on a first try, with the real binaries as separate processes:

  first_meeting_e2e.py --server BIN --photos BIN --source DIR CASE

Each case runs as a new user would: a fresh HOME, no XDG_* variables (TMPDIR points into the
case's folder, so that the program's fall-back runtime folder is its own), the program's own
command line. Uses the photos-server harness of app/server/tests/e2e_driver.py (every wait has a
deadline; no process or port is left behind).
"""

import argparse
import os
import subprocess
import sys
import time
import traceback

USAGE = "Usage: photos [OPTION]..."
SECOND_START = "Photos is already running; it has been asked to show its window."


def load_driver(source):
    sys.path.insert(0, os.path.join(source, "app/server/tests"))
    import e2e_driver
    return e2e_driver


class Person:
    """A user account as the program sees it: a home folder and a temporary folder."""

    def __init__(self, h, name):
        self.root = os.path.join(h.dir, name)
        self.home = os.path.join(self.root, "home")
        self.tmp = os.path.join(self.root, "tmp")
        for folder in (self.home, self.tmp):
            os.makedirs(folder, mode=0o700)
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "TMPDIR": self.tmp,
                    "VL_PHOTOS_HOST": "headless"}

    def stamp(self):
        """A file whose time later writes are compared with (find -newer)."""
        path = os.path.join(self.root, f"stamp{time.monotonic_ns()}")
        open(path, "w").close()
        # Coarse file-system clocks: what is written next is strictly newer.
        time.sleep(0.05)
        return path

    def written_since(self, stamp):
        found = subprocess.run(["find", self.home, self.tmp, "-newer", stamp],
                               capture_output=True, text=True, check=True).stdout.split()
        # The folders themselves are listed when something in them changed.
        return [p for p in found if p not in (self.home, self.tmp)]


def run(h, person, args, seconds=20):
    return subprocess.run([h.args.photos] + args, env=person.env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=seconds)


def case_command_line(h, d):
    """--help, --version and refused command lines end at once, write nothing into the user's
    folders, and name the command "photos"; a second start says so and ends with 0."""
    person = Person(h, "person")
    stamp = person.stamp()
    cases = [  # arguments, exit status, text expected on stdout, text expected on stderr
        (["--help"], 0, USAGE, None),
        (["--version"], 0, "15.15.15", None),
        (["--bogus"], 2, None, "photos: Invalid option -- bogus\n" + USAGE),
        (["extra-arg"], 2, None, "photos: Invalid argument -- extra-arg\n" + USAGE),
        (["--conf"], 2, None, "photos: Option requires an argument -- conf\n" + USAGE),
        (["--view", "import", "stray"], 2, None, "photos: Invalid argument -- stray\n"),
    ]
    for args, status, out, err in cases:
        done = run(h, person, args)
        d.check(done.returncode == status,
                f"photos {args} ended with {done.returncode}, not {status}: {done.stderr}")
        if out is not None:
            d.check(out in done.stdout, f"photos {args}: {out!r} not in {done.stdout!r}")
        if err is not None:
            d.check(err in done.stderr, f"photos {args}: {err!r} not in {done.stderr!r}")
            d.check(done.stdout == "", f"photos {args} wrote on stdout: {done.stdout!r}")
    written = person.written_since(stamp)
    d.check(not written, f"the command line's answers wrote {written}")

    # A second start while the first runs (the first without store or service, logging on
    # standard error).
    conf = os.path.join(person.root, "bare.xml")
    with open(conf, "w") as f:
        f.write("<vl_conf><event_loop num_threads='1'/><task_manager num_threads='1'/>"
                "<log_manager level='info'><appender type='stderr'/></log_manager></vl_conf>")
    first = d.Proc(h, "first", [h.args.photos, "--conf", conf, "--no-validation"], stdin=True,
                   env=person.env)
    first.wait_log("stop doInit")
    stamp = person.stamp()
    second = run(h, person, [])
    d.check(second.returncode == 0, f"the second start ended with {second.returncode}")
    d.check(SECOND_START in second.stdout, f"the second start said {second.stdout!r}")
    first.wait_out("instance 0x82A1")
    written = person.written_since(stamp)
    d.check(not written, f"the second start wrote {written}")
    first.send("quit")
    d.check(first.wait_exit() == 0, f"quit ended photos with {first.popen.returncode}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--photos", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("case")
    args = parser.parse_args()
    d = load_driver(args.source)
    case = globals().get("case_" + args.case)
    if case is None:
        print(f"no case {args.case}")
        return 2
    h = d.Harness(args)
    failed = False
    try:
        case(h, d)
    except Exception:
        traceback.print_exc()
        failed = True
    failed = h.finish(failed)
    print(("FAILED " if failed else "passed ") + args.case)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
