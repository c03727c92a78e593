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
import socket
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


def server_with(h, d, name, lines, user=None):
    """photos-server with the shipped configuration and a properties file of `lines`, run to its
    end (it is expected not to start); `user` runs it as that user (setpriv)."""
    props = os.path.join(h.dir, name + ".properties")
    with open(os.path.join(h.args.source, "app/server/server.properties")) as f:
        shipped = f.read()
    with open(props, "w") as f:
        f.write(shipped + "".join(line + "\n" for line in lines))
    os.chmod(props, 0o644)
    argv = [h.args.server, "--conf", os.path.join(h.args.source, "app/server/server.xml"),
            "--props", props]
    if user is not None:
        argv = ["setpriv", f"--reuid={user}", "--regid=nogroup", "--clear-groups"] + argv
    return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=20)


def case_server_speaks(h, d):
    """photos-server's own --help and --version; a data folder it cannot make, a port that is
    taken and a properties line that is no property are each named in one line."""
    helped = subprocess.run([h.args.server, "--help"], capture_output=True, text=True, timeout=20)
    d.check(helped.returncode == 0 and helped.stdout.startswith("Usage: photos-server "),
            f"--help: {helped.returncode} {helped.stdout!r}")
    for foreign in ("--launch-reason", "--view"):
        d.check(foreign not in helped.stdout, f"--help offers {foreign}: {helped.stdout}")
    version = subprocess.run([h.args.server, "--version"], capture_output=True, text=True,
                             timeout=20)
    d.check(version.returncode == 0 and version.stdout.startswith("photos-server 15.15.15."),
            f"--version: {version.returncode} {version.stdout!r}")
    refused = subprocess.run([h.args.server, "--view", "x"], capture_output=True, text=True,
                             timeout=20)
    d.check(refused.returncode == 2 and "photos-server: Invalid option -- view" in refused.stderr,
            f"--view: {refused.returncode} {refused.stderr!r}")

    # The case's folder is private; an unprivileged user must reach the properties file.
    os.chmod(h.dir, 0o711)
    port = d.free_port()
    with open(os.path.join(h.args.source, "app/server/server.properties")) as f:
        bad_line = len(f.read().splitlines()) + 5  # the fifth line added below
    cases = [  # name, properties, user, the line expected on stderr
        ("root_folder", [f"listen_port={port}", "data_folder=/root/photos-server-e2e/data"],
         "nobody", "photos-server: cannot create /root/photos-server-e2e/data: Permission denied"),
        ("malformed", [f"listen_port={port}", f"data_folder={h.dir}/data", "# a comment", "",
                       "listen_port 45000"], None,
         f"malformed.properties:{bad_line}: not a property (name=value): listen_port 45000"),
    ]
    for name, lines, user, expected in cases:
        done = server_with(h, d, name, lines, user)
        d.check(done.returncode == 1, f"{name}: photos-server ended with {done.returncode}")
        d.check(expected in done.stderr, f"{name}: {expected!r} not in:\n{done.stderr[-2000:]}")
    d.check(not os.path.exists("/root/photos-server-e2e"), "a folder was made in /root")

    # The port taken by another program.
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        done = server_with(h, d, "port", [f"listen_port={port}", f"data_folder={h.dir}/data"])
    expected = f"photos-server: 127.0.0.1:{port} is in use"
    d.check(done.returncode == 1, f"port in use: photos-server ended with {done.returncode}")
    d.check(expected in done.stderr, f"{expected!r} not in:\n{done.stderr[-2000:]}")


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
