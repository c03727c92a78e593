#!/usr/bin/python3
"""Album moves in the desktop program against photos-server, as separate processes on loopback:

  clipboard_e2e.py --server BIN --client BIN --photos BIN --source DIR CASE

  album_move   "mkalbum" makes the regular album "Trip" in alice's root album; "movealbum" drops
               it onto "Groups you own": the program prints the "Convert to Group Album"
               question, the test answers yes, and the tree shows "Trip" under "Groups you own".
               Another computer of alice sees the album change on the server; once the server
               stopped, its store (decoded with the record oracles) holds "Trip" with
               "GroupAlbum" set, filed in the root album's "collections".

Uses the harnesses of app/server/tests/e2e_driver.py, login_e2e.py and mirror_e2e.py (every wait
has a deadline; no process or port is left behind).
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import time
import traceback

import login_e2e
import mirror_e2e

QUESTION = ("question Convert to Group Album: Are you sure you want to convert this album to a "
            "group album?  If you have previously shared this album with some contacts, we will "
            "send them an email inviting them to add their photos to this album.")


def children_of(lines, parent):
    """The names of the tree lines directly below the first line named `parent`."""
    for i, line in enumerate(lines):
        indent = len(line) - len(line.lstrip(" "))
        if line.strip().split(" | ")[0] != parent:
            continue
        names = []
        for below in lines[i + 1:]:
            depth = len(below) - len(below.lstrip(" "))
            if depth <= indent:
                break
            if depth == indent + 2 and not mirror_e2e.is_tile(below):
                names.append(below.strip().split(" | ")[0])
        return names
    return []


def change_id(line):
    """The change id of a client's "record <path> <change id> <text>" answer, or -1."""
    words = line.split(" ")
    return int(words[2]) if len(words) > 2 and words[0] == "record" else -1


def case_album_move(d, h):
    server = login_e2e.start_server(h, "server")
    folders = os.path.join(h.dir, "photos")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)

    photos = d.start_photos(h, "photos1", folders, conf)
    photos.wait_out("post 0x8017 0 0")
    mirror_e2e.wait_ready(d, photos)
    first = mirror_e2e.tree(d, photos)
    root = first[0].split(" | ")[2]
    d.check(re.fullmatch(r"/vl/10000/\S+", root) is not None, f"the root album's line: {first[0]}")

    created = d.ask(photos, "mkalbum - Trip", "created ")[len("created "):]
    leaf = created.rsplit("/", 1)[1]
    other = h.start_client("other", server.port, "alice")
    other.wait_out("ready ")
    d.ask(other, "sync", "sync started")
    before = change_id(d.ask(other, f"synced {leaf} {d.WAIT}", "", d.WAIT + 5))
    d.check(before > 0, "the album did not reach the server")

    lines = len(photos.out().splitlines())
    photos.send(f"movealbum {created} own-groups")
    d.wait_until(lambda: QUESTION in photos.out().splitlines()[lines:] or not photos.alive(),
                 "the conversion question")
    photos.send("yes")
    d.wait_until(lambda: "moved" in photos.out().splitlines()[lines:] or not photos.alive(),
                 "the answer to movealbum")

    # The node follows once the mirror has seen the stored change.
    deadline = time.monotonic() + d.WAIT
    while True:
        after = mirror_e2e.tree(d, photos)
        if "Trip" in children_of(after, "Groups you own") or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    d.check("Trip" in children_of(after, "Groups you own"),
            "Trip is not under Groups you own:\n" + "\n".join(after))
    d.check("Trip" not in children_of(after, "Albums"), "Trip stayed under Albums")

    # The change reaches the server: another computer sees a newer change id.
    deadline = time.monotonic() + d.WAIT
    while change_id(d.ask(other, f"get {leaf}", "")) <= before:
        d.check(time.monotonic() < deadline, "the converted album did not reach the server")
        time.sleep(0.2)
    other.send("exit")
    d.check(other.wait_exit() == 0, f"the other computer ended with {other.popen.returncode}")
    login_e2e.quit_photos(d, photos)

    d.check(server.stop() == 0, "server did not stop cleanly")
    served = d.store_records(h.real_source, os.path.join(server.data, "store"))
    record = served.get(created)
    d.check(record is not None, "the server's store holds no album at " + created)
    d.check(d.value(record, "GroupAlbum") in (True, 1, b"\x01"),
            f"GroupAlbum is {d.value(record, 'GroupAlbum')!r}")
    memberships = d.field(record, "vm")
    names = [f.name.decode(errors="replace") for f in memberships.value.fields] if memberships else []
    d.check(f"{root}$collections" in names, f"Trip's memberships: {names}")
    filed = [f for f in memberships.value.fields if f.name.decode(errors="replace") ==
             f"{root}$collections"][0]
    removed = [f for f in filed.value.fields if f.name == b"rm"]
    d.check(not removed or not removed[0].value.payload, "Trip's root membership is removed")


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--photos", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("case")
    args = parser.parse_args(argv[1:])
    d = login_e2e.load_driver(args.source)
    case = globals().get("case_" + args.case)
    if case is None:
        print(f"unknown case {args.case}")
        return 2

    def on_alarm(signum, frame):
        raise d.CaseTimeout(f"the case did not end within {d.CASE_DEADLINE} s")

    signal.signal(signal.SIGALRM, on_alarm)
    signal.signal(signal.SIGTERM, on_alarm)
    h = d.Harness(args)
    h.real_source = args.source
    h.server_source = login_e2e.server_source(h)
    failed = False
    signal.alarm(d.CASE_DEADLINE)
    try:
        case(d, h)
    except (d.Failure, d.CaseTimeout, subprocess.SubprocessError, OSError, KeyError,
            AssertionError, IndexError, ValueError) as e:
        print(f"FAILED: {e}")
        traceback.print_exc(file=sys.stdout)
        failed = True
    finally:
        signal.alarm(0)
        failed = h.finish(failed)
    print("FAILED" if failed else "ok")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
