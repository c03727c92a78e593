#!/usr/bin/python3
"""Album moves, and photos cut and pasted, in the desktop program against photos-server, as
separate processes on loopback:

  clipboard_e2e.py --server BIN --client BIN --photos BIN --source DIR CASE

  album_move   "mkalbum" makes the regular album "Trip" in alice's root album; "movealbum" drops
               it onto "Groups you own": the program prints the "Convert to Group Album"
               question, the test answers yes, and the tree shows "Trip" under "Groups you own".
               Another computer of alice sees the album change on the server; once the server
               stopped, its store (decoded with the record oracles) holds "Trip" with
               "GroupAlbum" set, filed in the root album's "collections".
  cut_paste    two folders are imported into the albums "Beach" and "Hills"; "select" picks
               both photos of "Beach", "cut" and "paste" move them into "Hills": the tree's
               status texts show 0 and 4 photos, a second paste is refused with a warning (the
               clipboard is empty), another computer of alice sees "Hills" with all
               four, and once the server stopped its store (decoded) files the two moved photos
               in "Hills" alone, their "Beach" membership gone.
  guest_insert alice shares her group album "Club" with carol; alice drops two pictures into it
               and ten more, one at a time, each before her last one ("dropbefore"), so that
               her last two photos stand on neighbouring ranks. carol drops a picture before
               alice's last photo: both programs list Club's 13 photos in one order, carol's
               photo among them, and once the server stopped its store (decoded) holds every
               one of alice's photos at the rank alice's program gave it.

Uses the harnesses of app/server/tests/e2e_driver.py, login_e2e.py and mirror_e2e.py (every wait
has a deadline; no process or port is left behind).
"""

import os
import re
import sys
import time

import login_e2e
import main_road_e2e
import mirror_e2e
import server_work_e2e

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


def make_group(d, proc, album):
    """Drops the album onto "Groups you own" ("movealbum") and answers the conversion question
    yes."""
    lines = len(proc.out().splitlines())
    proc.send(f"movealbum {album} own-groups")
    d.wait_until(lambda: QUESTION in proc.out().splitlines()[lines:] or not proc.alive(),
                 "the conversion question")
    proc.send("yes")
    d.wait_until(lambda: "moved" in proc.out().splitlines()[lines:] or not proc.alive(),
                 "the answer to movealbum")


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

    make_group(d, photos, created)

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


def status_of(lines, path):
    """The status text of the tree line of the album at `path` ("<n> Photos | <sharing>")."""
    for line in lines:
        parts = line.strip().split(" | ")
        # "<name> | kind <k> | <path> | <n> Photos | <sharing> | icon <i> | photos <n>"
        if len(parts) >= 6 and parts[2] == path:
            return " | ".join(parts[3:5])
    return None


def album_files(d, client, leaf, count):
    """The photo paths of alice's album `leaf` as another computer sees it, once it holds at
    least `count` of them."""
    line = d.ask(client, f"showalbum {leaf} {count} 0 0 {d.WAIT}", "", d.WAIT + 5)
    d.check(line.startswith("album ") and " files" in line, f"showalbum {leaf}: {line}")
    listed = line.split(" files", 1)[1].strip()
    return sorted(entry.rsplit(":", 1)[0] for entry in listed.split(",") if entry)


def active_memberships(record, d):
    """The vectors a record is filed in and not removed from: {"<album>$<vector>"}."""
    memberships = d.field(record, "vm")
    active = set()
    for filed in memberships.value.fields if memberships else []:
        removed = [f for f in filed.value.fields if f.name == b"rm"]
        if not removed or not removed[0].value.payload:
            active.add(filed.name.decode(errors="replace"))
    return active


def case_cut_paste(d, h):
    server = login_e2e.start_server(h, "server")
    folders = os.path.join(h.dir, "photos")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    photos = d.start_photos(h, "photos1", folders, conf)
    photos.wait_out("post 0x8017 0 0")
    mirror_e2e.wait_ready(d, photos)

    albums = {}
    for name, seed in (("Beach", 1), ("Hills", 5)):
        folder = os.path.join(h.dir, "pictures", name)
        os.makedirs(folder)
        for i in range(2):
            d.photo_jpeg(os.path.join(folder, f"IMG_{i}.jpg"), 640, 480, seed + i)
        answer = main_road_e2e.answer_of(d, photos, f"import - {folder}",
                                         ["importing .*", "import refused.*"], d.WAIT)
        d.check(answer.startswith("importing /vl/10000/"), f"import {name}: {answer}")
        albums[name] = answer[len("importing "):]
        d.check(main_road_e2e.answer_of(d, photos, f"waitidle {d.WAIT * 3}",
                                        ["idle", "not idle"], d.WAIT * 3) == "idle",
                f"the import of {name} did not end")
    d.check(main_road_e2e.answer_of(d, photos, f"waituploads {d.WAIT * 3}",
                                    ["uploads done", "uploads pending"], d.WAIT * 3) ==
            "uploads done", "the uploads did not end")
    leaves = {name: path.rsplit("/", 1)[1] for name, path in albums.items()}

    other = h.start_client("other", server.port, "alice")
    other.wait_out("ready ")
    d.ask(other, "sync", "sync started")
    before = {name: album_files(d, other, leaves[name], 2) for name in albums}
    d.check(all(len(files) == 2 for files in before.values()), f"the imported albums: {before}")

    lines = mirror_e2e.tree(d, photos)
    for name in albums:
        d.check(status_of(lines, albums[name]) == "2 Photos | Private",
                f"{name} before the move:\n" + "\n".join(lines))
    for command, answer in ((f"select {albums['Beach']} 0 1", "selected 2"), ("cut", "cut 2"),
                            (f"paste {albums['Hills']}", "pasted")):
        got = main_road_e2e.answer_of(d, photos, command, ["selected .*", "cut .*", "pasted",
                                                           "not pasted", "no .*"], d.WAIT)
        d.check(got == answer, f"{command}: {got}")

    # The tree follows once the mirror has seen the stored moves.
    deadline = time.monotonic() + d.WAIT
    while True:
        lines = mirror_e2e.tree(d, photos)
        shown = (status_of(lines, albums["Beach"]), status_of(lines, albums["Hills"]))
        if shown == ("0 Photos | Private", "4 Photos | Private") or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    d.check(shown == ("0 Photos | Private", "4 Photos | Private"),
            "the tree after the paste:\n" + "\n".join(lines))
    # The cut was pasted once: the clipboard is empty and a second paste is refused.
    lines = len(photos.out().splitlines())
    got = main_road_e2e.answer_of(d, photos, f"paste {albums['Beach']}", ["pasted", "not pasted"],
                                  d.WAIT)
    d.check(got == "not pasted", f"the second paste: {got}")
    d.check("message Warning: Cannot paste here." in photos.out().splitlines()[lines:],
            "the second paste showed no warning")

    # The moves reach the server: another computer sees all four photos in Hills, none in Beach.
    after = album_files(d, other, leaves["Hills"], 4)
    d.check(after == sorted(before["Beach"] + before["Hills"]), f"Hills holds {after}")
    d.check(album_files(d, other, leaves["Beach"], 0) == [], "Beach still holds photos")
    other.send("exit")
    d.check(other.wait_exit() == 0, f"the other computer ended with {other.popen.returncode}")
    login_e2e.quit_photos(d, photos)

    d.check(server.stop() == 0, "server did not stop cleanly")
    served = d.store_records(h.real_source, os.path.join(server.data, "store"))
    for path in before["Beach"] + before["Hills"]:
        record = served.get(path)
        d.check(record is not None, "the server's store holds no photo at " + path)
        filed = active_memberships(record, d)
        d.check(filed == {albums["Hills"] + "$files"}, f"{path} is filed in {sorted(filed)}")


def settle(d, proc):
    for command, done in ((f"waitidle {d.WAIT * 3}", "idle"),
                          (f"waituploads {d.WAIT * 3}", "uploads done")):
        got = main_road_e2e.answer_of(d, proc, command, ["idle", "not idle", "uploads done",
                                                         "uploads pending"], d.WAIT * 3)
        d.check(got == done, f"{proc.name}'s {command}: {got}")


def photos_of(d, proc, album):
    """The album's photo paths in the order the program lists them."""
    return [line.split(" ")[1] for line in
            mirror_e2e.listing(d, proc, f"photos {album}", "end of photos", ("post ", "status "))
            if line.startswith("photo ")]


def drop(d, h, proc, album, name, seed, before=None):
    path = os.path.join(h.dir, "pictures", f"{name}.jpg")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    d.photo_jpeg(path, 160, 120, seed)
    command = f"drop {album} {path}" if before is None else f"dropbefore {album} {before} {path}"
    got = main_road_e2e.answer_of(d, proc, command, ["dropped .*", "import refused.*", "no .*"],
                                  d.WAIT)
    d.check(got == f"dropped {path}", f"{proc.name}'s {command}: {got}")
    got = main_road_e2e.answer_of(d, proc, f"waitidle {d.WAIT * 3}", ["idle", "not idle"],
                                  d.WAIT * 3)
    d.check(got == "idle", f"{proc.name}'s drop of {name} did not end")


def ranks_in(d, record, album):
    """The rank of the record's live membership in the album's files, or None."""
    vm = d.field(record, "vm")
    for entry in (vm.value.fields if vm is not None and hasattr(vm.value, "fields") else []):
        if entry.name.decode(errors="replace") == f"{album}$files" and \
                not d.value(entry.value, "rm"):
            return d.value(entry.value, "rank")
    return None


def case_guest_insert(d, h):
    server = login_e2e.start_server(h, "server")
    alice = server_work_e2e.start_user(d, h, server, "alice", "alice")
    got = main_road_e2e.answer_of(d, alice, "mkalbum - Club", ["created .*", "album not .*"],
                                  d.WAIT)
    d.check(got.startswith("created /vl/10000/"), f"mkalbum Club: {got}")
    club = got[len("created "):]
    make_group(d, alice, club)
    carol_address = d.USERS["carol"][0]
    got = main_road_e2e.answer_of(d, alice, f"share {club} {carol_address}",
                                  [".*requested .*", "share refused .*"], d.WAIT)
    d.check(got == f"share requested {club} {carol_address.lower()}", f"share: {got}")

    # Two photos, then ten inserts before the last: each halves the gap below it.
    drop(d, h, alice, club, "a0", 1)
    drop(d, h, alice, club, "a1", 2)
    for i in range(10):
        drop(d, h, alice, club, f"b{i}", 10 + i, before=i + 1)
    settle(d, alice)
    owners = photos_of(d, alice, club)
    d.check(len(owners) == 12, f"alice's Club: {owners}")

    carol = server_work_e2e.start_user(d, h, server, "carol", "carol")
    d.wait_until(lambda: len(photos_of(d, carol, club)) == 12, "alice's 12 photos on carol's "
                 "program", d.WAIT * 3)
    drop(d, h, carol, club, "c", 99, before=11)
    settle(d, carol)

    seen = {}

    def one_order():
        seen["alice"] = photos_of(d, alice, club)
        seen["carol"] = photos_of(d, carol, club)
        return len(seen["alice"]) == 13 and seen["alice"] == seen["carol"]

    d.wait_until(one_order, "one order of Club's 13 photos on both programs", d.WAIT * 2,
                 seen=lambda: f"alice {seen.get('alice')}\ncarol {seen.get('carol')}")
    added = [p for p in seen["alice"] if p not in owners]
    d.check(len(added) == 1 and added[0].startswith("/vl/10000/"),
            f"carol's photo in Club: {added}")
    print(f"Club on both programs: {seen['alice']}")

    login_e2e.quit_photos(d, carol)
    login_e2e.quit_photos(d, alice)
    d.check(server.stop() == 0, "server did not stop cleanly")
    # The server holds alice's photos where her inserts put them: in her order, her last two on
    # neighbouring ranks (no room between them: the insert could not go there).
    served = d.store_records(h.real_source, os.path.join(server.data, "store"))
    ranks = [ranks_in(d, served[path], club) for path in owners]
    d.check(all(r is not None for r in ranks) and ranks == sorted(set(ranks)) and
            ranks[-2] + 1 == ranks[-1], f"alice's photos on the server stand at {ranks}")


def main(argv):
    return login_e2e.run_cases(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
