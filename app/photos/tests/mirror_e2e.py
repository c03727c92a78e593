#!/usr/bin/python3
"""The desktop program's store mirror against photos-server, as separate processes on loopback:

  mirror_e2e.py --server BIN --client BIN --photos BIN --source DIR CASE

Each case starts the program twice on the same folders (the second start finds the store of the
first): every start must post 0x8017 once, answer "waitready" with "ready", and start sync, which
logs in to the server with the login the first start saved. The first start uploads the desktop
preferences record the mirror created; between the starts another computer of alice (the
headless client) saves a record, which the restart must download. The stores (and the thumbnail
database the mirror opened) are checked with db5.3_verify and the record oracles after their
processes ended. Uses the harnesses of app/server/tests/e2e_driver.py and login_e2e.py
(every wait has a deadline; no process or port is left behind).

  remembered   the compiled-in document; the first start is answered with the "login" command
  no_autologin the same with do_autologin off: the profile keeps nothing, the store's saved
               login still serves the restart
  config_login a "login" element in the program's configuration, no command
  album_tree   the "tree" command shows the bootstrap's albums and the fixed roots; an album made
               with "mkalbum" reaches the server (another computer of alice receives it) and is
               in the tree of the restart
"""

import os
import re
import subprocess
import sys

import login_e2e

ALICE = "alice@example.com"
# The sync manager's line for a record that came down from the server, with the server's change
# id (for a record this store uploaded, the proof that the server took it).
SYNCED = "downloader updating rec with type"


def log_text(path):
    if not os.path.exists(path):
        return ""
    with open(path, errors="replace") as f:
        return f.read()


def lines_of(proc, text):
    return [line for line in proc.out().splitlines() if line == text]


def wait_ready(d, proc):
    """The "waitready" command answers "ready" (a start that is ready already answers at once)."""
    before = len(lines_of(proc, "ready"))
    proc.send(f"waitready {d.WAIT}")
    d.wait_until(lambda: len(lines_of(proc, "ready")) > before or lines_of(proc, "not ready")
                 or not proc.alive(), f"the answer to waitready from {proc.name}", d.WAIT + 5)
    d.check(not lines_of(proc, "not ready"), f"{proc.name} answered 'not ready'")


def logins(log):
    """The sign-ins the program's log says succeeded (the service tells those of one user once
    per period)."""
    return log.count("Login success")


def run_start(d, server, proc, log_path, synced, answer=None):
    """One start: (answered,) ready with 0x8017 once, sync logged in and the record at the path
    `synced` gone through the sync manager, then quit with 0. Answers the start's part of
    photos.log."""
    before_log = len(log_text(log_path))
    if answer:
        answer(proc)
    proc.wait_out("post 0x8017 0 0")
    wait_ready(d, proc)
    # Sync runs only when the mirror starts it: its connections log in on the server.
    d.wait_until(lambda: logins(log_text(log_path)[before_log:]) > 0,
                 f"a login of {proc.name}'s sync")
    came_down = re.compile(f"{SYNCED} \\S+ at path {re.escape(synced)} ")
    d.wait_until(lambda: came_down.search(log_text(log_path)[before_log:]),
                 f"{synced} synced by {proc.name}")
    # That line is written when the record is handed to the store; a quit before the save ends
    # leaves it to the next start, so the store checks wait for the save's own line.
    stored = f"downloader - synced object {synced}]"
    d.wait_until(lambda: stored in log_text(log_path)[before_log:],
                 f"{synced} stored by {proc.name}")
    login_e2e.quit_photos(d, proc)
    d.check(proc.out().count("post 0x8017 ") == 1, f"0x8017 not posted once by {proc.name}")
    return log_text(log_path)[before_log:]


def other_computer_saves(d, h, server, name):
    """Another store of alice (the headless client) saves a record and syncs it up."""
    other = h.start_client("other", server.port, "alice")
    other.wait_out("ready ")
    d.ask(other, "sync", "sync started")
    d.check(d.ask(other, f"save {name} from-elsewhere", "saved ").startswith(
        f"saved /vl/10000/{name}"), f"{name} not saved by the other computer")
    d.check(not d.ask(other, f"synced {name} {d.WAIT}", "", d.WAIT + 5).startswith("timeout"),
            f"{name} did not reach the server")
    other.send("exit")
    d.check(other.wait_exit() == 0, f"the other computer ended with {other.popen.returncode}")


def check_stores(d, h, server, store):
    # The thumbnail database exists only once the mirror has opened it.
    thumbnails = os.path.join(os.path.dirname(store), "vl_tn_070227.vol")
    for env in (store, thumbnails):
        verify = subprocess.run(["db5.3_verify", "-h", env, "default_db.bdb"],
                                capture_output=True, text=True, timeout=d.WAIT)
        d.check(verify.returncode == 0, f"db5.3_verify on {env}: {verify.stderr}")
    d.check(server.stop() == 0, "server did not stop cleanly")
    client = d.store_records(h.real_source, store)
    volume = d.value(client["/vl/1/volinfo"], "vid")
    path = f"/vl/10000/{volume}_desktop_photos_prefs"
    d.check(path in client, f"the client's store has no {path}")
    served = d.store_records(h.real_source, os.path.join(server.data, "store"))
    record = served.get(path)
    d.check(record is not None and record.otype.startswith(b"VlPhotosDesktopPreferences."),
            f"the server's store holds no desktop preferences at {path}")
    d.check(sum(p.endswith("_desktop_photos_prefs") for p in client) == 1,
            "more than one desktop preferences record")
    d.check("/vl/10000/elsewhere" in client, "the restart did not download the other's record")


def two_starts_with_a_typed_login(d, h, autologin):
    """The first start is answered with the "login" command; the restart finds the store with
    its saved login and asks nobody, whether or not the login is remembered in the profile."""
    server = login_e2e.start_server(h, "server")
    photos = login_e2e.Photos(d, h, "alice", autologin=autologin)
    log_path = os.path.join(photos.root, "data", "Velmorant Photos", "photos.log")
    first = photos.start(server.port)
    run_start(d, server, first, log_path, "/vl/10000/10001_desktop_photos_prefs",
              answer=lambda proc: login_e2e.answer_request(d, proc, "alice"))
    other_computer_saves(d, h, server, "elsewhere")

    second = photos.start(server.port)
    restart_log = run_start(d, server, second, log_path, "/vl/10000/elsewhere")
    d.check(not login_e2e.lines_of(second, "post 0x8001 "), "the restart asked for a login")
    d.check("Saved login unavailable" not in restart_log, "the restart found no saved login")
    remembered = {login_e2e.USER_ENTRY: d.USERS["alice"][0],
                  login_e2e.PASSWORD_ENTRY: d.USERS["alice"][1]} if autologin else {}
    d.check(photos.entries() == remembered, f"the profile remembers {photos.entries()}")
    check_stores(d, h, server,
                 os.path.join(photos.root, "data", "Velmorant Photos", "vl_070227.vol"))


def case_remembered(d, h):
    two_starts_with_a_typed_login(d, h, autologin=True)


def case_no_autologin(d, h):
    two_starts_with_a_typed_login(d, h, autologin=False)


def case_config_login(d, h):
    server = login_e2e.start_server(h, "server")
    folders = os.path.join(h.dir, "photos")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    data = os.path.join(folders, "data", "Velmorant Photos")
    log_path = os.path.join(data, "photos.log")
    for start, synced in ((1, "/vl/10000/10001_desktop_photos_prefs"),
                          (2, "/vl/10000/elsewhere")):
        proc = d.start_photos(h, f"photos{start}", folders, conf)
        run_start(d, server, proc, log_path, synced)
        d.check(not login_e2e.lines_of(proc, "post 0x8001 "), f"start {start} asked for a login")
        if start == 1:
            other_computer_saves(d, h, server, "elsewhere")
    check_stores(d, h, server, os.path.join(data, "vl_070227.vol"))


def listing(d, proc, command, end, skipped=("post ",)):
    """The lines of one answer to `command` ended by the line `end`, without the lines that
    start with one of `skipped` (events printed in between)."""
    before = len(proc.out().splitlines())
    proc.send(command)
    d.wait_until(lambda: end in proc.out().splitlines()[before:] or not proc.alive(),
                 f"the answer to {command} from {proc.name}")
    lines = proc.out().splitlines()[before:]
    d.check(end in lines, f"{proc.name} ended before answering {command}")
    return [line for line in lines[:lines.index(end)] if not line.startswith(skipped)]


def tree(d, proc):
    """The lines of one "tree" command's answer."""
    return listing(d, proc, "tree", "end of tree")


def is_tile(line):
    """Whether a tree line is a photo tile ("tile <photo path>") rather than a tree item."""
    return line.lstrip(" ").startswith("tile /")


def names_at_depth(lines, depth):
    indent = " " * (2 * depth)
    return [line[len(indent):].split(" | ")[0] for line in lines
            if line.startswith(indent) and not line[len(indent):].startswith(" ") and
            not is_tile(line)]


def case_album_tree(d, h):
    server = login_e2e.start_server(h, "server")
    folders = os.path.join(h.dir, "photos")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    data = os.path.join(folders, "data", "Velmorant Photos")

    first = d.start_photos(h, "photos1", folders, conf)
    first.wait_out("post 0x8017 0 0")
    wait_ready(d, first)
    before = tree(d, first)
    # The bootstrap's root album, private, and the fixed roots (the group roots below "Group
    # Albums"); the bootstrap's mobile album is no member of the root's collections.
    names = [line.strip().split(" | ")[0] for line in before]
    for root in ("Albums", "Contacts", "Group Albums", "Groups you own", "Groups you belong to"):
        d.check(names.count(root) == 1, f"not one {root} in the tree:\n" + "\n".join(before))
    d.check(re.fullmatch(r"Albums \| kind 0 \| /vl/10000/\S+ \| 0 Photos \| Private \| .*",
                         before[0]) is not None, f"the root album's line: {before[0]}")

    before_lines = len(first.out().splitlines())
    first.send("mkalbum - Trip")

    def answer():
        return [line for line in first.out().splitlines()[before_lines:]
                if line.startswith("created ") or line == "album not created"]
    d.wait_until(lambda: answer() or not first.alive(), "the answer to mkalbum")
    created = (answer() or ["nothing"])[0]
    d.check(re.fullmatch(r"created /vl/10000/\S+", created) is not None, f"mkalbum: {created}")
    leaf = created.rsplit("/", 1)[1]
    after = tree(d, first)
    d.check("Trip" in names_at_depth(after, 1), "Trip is not under the root:\n" + "\n".join(after))

    # Another computer of alice receives the album only from the server.
    other = h.start_client("other", server.port, "alice")
    other.wait_out("ready ")
    d.ask(other, "sync", "sync started")
    d.check(not d.ask(other, f"synced {leaf} {d.WAIT}", "", d.WAIT + 5).startswith("timeout"),
            "the album did not reach the server")
    other.send("exit")
    d.check(other.wait_exit() == 0, f"the other computer ended with {other.popen.returncode}")
    login_e2e.quit_photos(d, first)

    second = d.start_photos(h, "photos2", folders, conf)
    second.wait_out("post 0x8017 0 0")
    wait_ready(d, second)
    again = tree(d, second)
    d.check(sorted(names_at_depth(again, 1)) == sorted(names_at_depth(after, 1)) and
            sorted(names_at_depth(again, 0)) == sorted(names_at_depth(after, 0)),
            "the restart's tree differs:\n" + "\n".join(again))
    login_e2e.quit_photos(d, second)

    store = os.path.join(data, "vl_070227.vol")
    verify = subprocess.run(["db5.3_verify", "-h", store, "default_db.bdb"],
                            capture_output=True, text=True, timeout=d.WAIT)
    d.check(verify.returncode == 0, f"db5.3_verify on {store}: {verify.stderr}")
    d.check(server.stop() == 0, "server did not stop cleanly")
    served = d.store_records(h.real_source, os.path.join(server.data, "store"))
    record = served.get(created[len("created "):])
    d.check(record is not None and record.otype.startswith(b"VlAlbum."),
            "the server's store holds no album at " + created)


def main(argv):
    return login_e2e.run_cases(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
