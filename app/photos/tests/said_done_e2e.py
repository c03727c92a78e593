#!/usr/bin/python3
"""What the program calls done is done, on this computer's disk and on the service, also when the
process ends at once or the disk under the store is damaged; against photos-server, as separate
processes on loopback:

  said_done_e2e.py --server BIN --client BIN --photos BIN --source DIR CASE

  rewritten_mid_send
           a 10 MB original uploads through tests/oracles/tcp_relay.py paced at 1,000,000 B/s;
           once the service holds 2.6 MB of it, the file is written over in place (same size,
           other bytes). The service never holds a mix of the two (no original, or the imported one
           byte for byte), the program tells the photo's original as changed, and "waituploads"
           answers that one original is not backed up, never "uploads done".
  put_back_mid_send
           the same, then the file is put back as it was imported: without a restart the status
           line stops counting it as not backed up, "waituploads" answers "uploads done" and
           the service holds the original byte for byte as imported.
  killed_after_created
           ten rounds of "mkalbum" followed by SIGKILL the moment "created" is printed, each
           round on the store the last one left: every album created is listed at the next
           start, and a second computer of the user lists them all from the service.
  killed_after_pasted
           twenty photos imported into "Beach", an empty album "Hills"; twenty rounds, each
           on the store the last one left: all the photos cut from the album that holds them and
           pasted into the other, and SIGKILL the moment "pasted" is printed. At every start each
           photo is in the album the last answer put it in, in no other.
  emptied_service
           five photos uploaded, then the service starts again on an empty data folder (a new
           machine, a restore that lost its store), once while the program runs and once while
           it is closed: "waituploads" answers "uploads done" only once the service holds the
           five originals again, byte for byte as imported.
  damaged_leaf
           bytes 200-1023 of a B-tree leaf page of the main store written over while the program
           was closed, with several fillings: the next start never crashes and never gets ready
           without the albums; it asks "Clear local database?" (answered yes, the albums come back
           from the service) or comes up with all of them.
  damaged_while_running
           photos imported offline, then a start with the service down that shows every tile;
           five B-tree leaf pages of the main store holding the photos' keys go bad under it
           (bytes 200-1023 of each, random), and the service comes back: the program's next walk
           of the store (the sync's) reads them. It is told as damage found at a start is (the
           question "Clear local database?"), never a silent part of the photos; answered no, it
           ends with 1.
  unreadable_records
           a store made without page checksums (as an earlier version made it) with 300 photos,
           its last stop recorded as clean, then the overflow pages of 20 photos' records
           written over after their headers while the program is closed (size and times kept):
           the next start asks "Clear local database?"; answered no, it ends with 1, records no
           clean stop, and the following start asks again.
  overwritten_overflow_pages
           the store made without page checksums, its last stop recorded as clean by the version
           before this one, then the overflow pages of 20 photos' records written over whole
           (headers too) while the program is closed, size and times kept, with three different
           fillings in turn: each next start asks "Clear local database?" before anything of the
           store is shown, never crashes, and answered no ends with 1 and records no clean stop.
           The same store whole opens with every photo and comes out with page checksums in
           every file (db5.3_dump, db5.3_verify), every record still there.
  early_waituploads
           three photos imported while the service was down, then a start with "waituploads"
           typed at once: it never answers "uploads done" (before the store is ready the counts
           read 0).

Uses the harnesses of app/server/tests/e2e_driver.py, login_e2e.py and mirror_e2e.py (every wait
has a deadline; no process or port is left behind).
"""

import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

import first_meeting_e2e
import login_e2e
import main_road_e2e
import mirror_e2e
import originals_e2e
import quiet_service_e2e

PACE = 1_000_000  # bytes a second towards the service
WRITTEN_OVER_AFTER = 2_600_000  # bytes of the original the service holds when it is written over
# The picture's size: the program reads a file part ahead of what the service received by what
# the sockets hold (here up to 4 MB of its own send buffer), so more than that is left to read
# when the file is written over.
PICTURE = (4000, 3000)
ROUNDS = 10
EARLY_ASKS = 150
# Photos enough that the store is many times Berkeley DB's cache: the leaves read at the start
# are gone from it when the sync walks the store again.
RUNNING_PHOTOS = 800
QUESTION = "question Photos: Clear local database?"
CLEAN_STOP = "vl.bdb.clean"  # the store's marker of a clean stop


def service_and_program(d, h):
    """A service of its own, the program's configuration for it and the program's folders."""
    server = login_e2e.start_server(h, "server")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    return server, conf, os.path.join(h.dir, "photos")


def start_ready(d, h, name, folders, conf):
    proc = d.start_photos(h, name, folders, conf)
    mirror_e2e.wait_ready(d, proc)
    return proc


def waituploads(d, proc, seconds):
    return main_road_e2e.answer_of(
        d, proc, f"waituploads {seconds}",
        ["uploads done", "uploads pending", r"uploads incomplete: .*", "store not ready"], seconds)


def received_originals(server):
    """The service's files of originals under way (.part): their sizes."""
    sizes = []
    for root, _, names in os.walk(os.path.join(server.data, "files")):
        sizes += [os.path.getsize(os.path.join(root, n)) for n in names
                  if ".orig." in n and n.endswith(".part")]
    return sizes


def written_over_mid_send(d, h, server, relay):
    """A picture imported and uploading through `relay`, written over in place once the service
    holds part of it, and told as changed; the program, the picture and its imported bytes."""
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, relay.port, conf)
    folder = os.path.join(h.dir, "pictures", "Trip")
    picture = quiet_service_e2e.make_pictures(folder, 1, PICTURE)[0]
    size = os.path.getsize(picture)
    d.check(size > WRITTEN_OVER_AFTER + 6_000_000, f"the picture has only {size} bytes")
    with open(picture, "rb") as f:
        imported = f.read()
    photos = start_ready(d, h, "photos", os.path.join(h.dir, "photos"), conf)
    quiet_service_e2e.start_import(d, photos, folder)
    d.wait_until(lambda: max(received_originals(server), default=0) >= WRITTEN_OVER_AFTER or
                 not photos.alive(), "the original under way to the service", d.WAIT * 3,
                 seen=lambda: received_originals(server))
    # An editor or a sync tool saving over it: the same file, the same size, other bytes.
    with open(picture, "r+b") as f:
        f.write(random.Random(132).randbytes(size))
    d.check(os.path.getsize(picture) == size, "the size changed")
    d.wait_until(lambda: originals_e2e.told(photos) or not photos.alive(),
                 "the original told as not backed up", d.WAIT * 4,
                 seen=lambda: originals_e2e.served_originals(server))
    return photos, picture, imported


def case_rewritten_mid_send(d, h):
    server = login_e2e.start_server(h, "server")
    relay = quiet_service_e2e.relay_module(h).Relay(server.port, rate=PACE, buffer=65536)
    try:
        photos, picture, imported_bytes = written_over_mid_send(d, h, server, relay)
        imported = hashlib.sha256(imported_bytes).hexdigest()
        answer = waituploads(d, photos, d.WAIT * 4)
        served = originals_e2e.served_originals(server)
        d.check(served in ([], [imported]), f"the service holds originals {served}, not the "
                                            f"imported {imported}")
        d.check(not login_e2e.lines_of(photos, "uploads done"), "uploads done was said")
        said = originals_e2e.told(photos)
        d.check(list(said) == [picture] and said[picture][1] == "changed", f"told {said}")
        d.check(answer == "uploads incomplete: 1 original not backed up", f"waituploads: {answer}")
        login_e2e.quit_photos(d, photos)
        d.check(server.stop() == 0, "server did not stop cleanly")
        served = originals_e2e.served_originals(server)
        d.check(served in ([], [imported]), f"at the end the service holds originals {served}")
    finally:
        relay.close()


def case_put_back_mid_send(d, h):
    server = login_e2e.start_server(h, "server")
    relay = quiet_service_e2e.relay_module(h).Relay(server.port, rate=PACE, buffer=65536)
    try:
        photos, picture, imported_bytes = written_over_mid_send(d, h, server, relay)
        told = "1 original not backed up (changed since import)"
        d.wait_until(lambda: (main_road_e2e.status_lines(photos)[-1:] or [""])[0].endswith(told),
                     "the status line counting the original", d.WAIT,
                     seen=lambda: main_road_e2e.status_lines(photos)[-1:])
        # Put back as it was imported, as a copy saved over it.
        with open(picture + ".kept", "wb") as f:
            f.write(imported_bytes)
        os.replace(picture + ".kept", picture)
        since = len(photos.out().splitlines())

        def lines():
            return [line[len("status "):] for line in photos.out().splitlines()[since:]
                    if line.startswith("status ")]
        d.wait_until(lambda: (lines() and "not backed up" not in lines()[-1]) or not photos.alive(),
                     "a status line that no longer counts the original", d.WAIT,
                     seen=lambda: main_road_e2e.status_lines(photos)[-1:])
        answer = waituploads(d, photos, d.WAIT * 2)
        print(f"after the original was put back: {answer}; status lines {lines()[-3:]}")
        d.check(answer == "uploads done", f"waituploads after the original was put back: {answer}")
        d.check(originals_e2e.served_originals(server) ==
                [hashlib.sha256(imported_bytes).hexdigest()],
                f"the service holds originals {originals_e2e.served_originals(server)}")
        login_e2e.quit_photos(d, photos)
        d.check(server.stop() == 0, "server did not stop cleanly")
    finally:
        relay.close()


def created_at_once(d, proc, name):
    """Sends "mkalbum - <name>" and kills the program (SIGKILL to its group) the moment its
    answer is printed; the answer."""
    return killed_at_answer(d, proc, f"mkalbum - {name}", r"created .*|album not created.*")


def killed_at_answer(d, proc, command, answers):
    """Sends `command` and kills the program (SIGKILL to its group) the moment an answer that
    matches `answers` is printed; the answer."""
    before = len(proc.out())
    proc.send(command)
    answer = re.compile(f"^({answers})$", re.M)
    found = None
    deadline = time.monotonic() + d.WAIT
    while found is None and time.monotonic() < deadline and proc.alive():
        found = answer.search(proc.out()[before:])
        if found is None:
            time.sleep(0.001)
    os.killpg(proc.popen.pid, signal.SIGKILL)
    proc.kill()
    found = answer.search(proc.out()[before:])
    return found.group(1) if found else None


def listed_albums(d, proc):
    return mirror_e2e.names_at_depth(mirror_e2e.tree(d, proc), 1)


def case_killed_after_created(d, h):
    server, conf, folders = service_and_program(d, h)
    created = []
    for run in range(ROUNDS + 1):
        proc = start_ready(d, h, f"photos{run}", folders, conf)
        listed = listed_albums(d, proc)
        lost = [name for name in created if name not in listed]
        d.check(not lost, f"start {run}: albums created and not listed: {lost} (listed {listed})")
        if run == ROUNDS:
            login_e2e.quit_photos(d, proc)
            break
        name = f"Album {run}"
        answer = created_at_once(d, proc, name)
        d.check(answer.startswith("created /vl/10000/"), f"mkalbum {name}: {answer!r}")
        created.append(name)

    # The service's copy has every album in its place: a second computer lists them all.
    other = start_ready(d, h, "other", os.path.join(h.dir, "other"), conf)
    d.wait_until(lambda: all(name in listed_albums(d, other) for name in created),
                 "every album on the second computer", d.WAIT * 2,
                 seen=lambda: listed_albums(d, other))
    login_e2e.quit_photos(d, other)
    d.check(server.stop() == 0, "server did not stop cleanly")


# Photos moved at each paste: enough that a paste's saves outlast the moment of its answer.
PASTED_PHOTOS = 20


def photos_in(d, proc, album):
    return sorted(line.split(" ")[1] for line in
                  mirror_e2e.listing(d, proc, f"photos {album}", "end of photos",
                                     ("post ", "status ")) if line.startswith("photo "))


def photos_read_in(d, proc, albums, count):
    """What each of `albums` lists once the program has read their photos in: "ready" is told
    once the albums are read, and the photos' records may follow it (another query of the
    store), so a listing right after it may hold none yet. Waits until the albums list `count`
    photos in all (a photo lost from every album never gets there: the caller's check tells
    what they list then)."""
    held = []

    def listed():
        held[:] = [photos_in(d, proc, album) for album in albums]
        return sum(len(photos) for photos in held) >= count or not proc.alive()
    try:
        d.wait_until(listed, "the photos read in", d.WAIT)
    except d.Failure:
        pass
    return held


def case_killed_after_pasted(d, h):
    server, conf, folders = service_and_program(d, h)
    beach = os.path.join(h.dir, "pictures", "Beach")
    os.makedirs(beach)
    for i in range(PASTED_PHOTOS):
        d.photo_jpeg(os.path.join(beach, f"IMG_{i}.jpg"), 64, 48, i + 1)
    proc = start_ready(d, h, "photos", folders, conf)
    answer = main_road_e2e.answer_of(d, proc, f"import - {beach}",
                                     ["importing .*", "import refused.*"], d.WAIT)
    d.check(answer.startswith("importing /vl/10000/"), f"import: {answer}")
    albums = [answer[len("importing "):]]
    d.check(main_road_e2e.answer_of(d, proc, f"waitidle {d.WAIT * 3}", ["idle", "not idle"],
                                    d.WAIT * 3) == "idle", "the import did not end")
    albums.append(d.ask(proc, "mkalbum - Hills", "created ")[len("created "):])
    photos = photos_in(d, proc, albums[0])
    d.check(len(photos) == PASTED_PHOTOS, f"imported {photos}")
    holder = 0  # the album that holds the photos, as the last answer said
    for run in range(ROUNDS + 1):
        if run > 0:
            proc = start_ready(d, h, f"photos{run}", folders, conf)
        held = photos_read_in(d, proc, albums, PASTED_PHOTOS)
        d.check(held[holder] == photos and not held[1 - holder],
                f"start {run}: the photos should all be in {albums[holder]}; "
                f"{albums[0]} holds {len(held[0])}, {albums[1]} holds {len(held[1])}")
        if run == ROUNDS:
            login_e2e.quit_photos(d, proc)
            break
        selected = " ".join(str(i) for i in range(PASTED_PHOTOS))
        d.check(d.ask(proc, f"select {albums[holder]} {selected}", "selected ") ==
                f"selected {PASTED_PHOTOS}", "the selection")
        d.check(d.ask(proc, "cut", "cut ") == f"cut {PASTED_PHOTOS}", "the cut")
        answer = killed_at_answer(d, proc, f"paste {albums[1 - holder]}", r"pasted|not pasted.*")
        d.check(answer is not None, f"round {run}: no answer to paste")
        if answer == "pasted":
            holder = 1 - holder
    d.check(server.stop() == 0, "server did not stop cleanly")


def emptied(d, h, server, name):
    """photos-server started again on the same port with an empty data folder."""
    d.check(server.stop() == 0, "server did not stop cleanly")
    h.args.source = h.server_source
    try:
        return h.start_server(os.path.join(h.dir, name), port=server.port)
    finally:
        h.args.source = h.real_source


def reconnected(d, proc, since):
    """Waits until the status line, after the first `since` lines of output, says the program
    is connected again after it was offline."""
    def lines():
        return [line[len("status "):] for line in proc.out().splitlines()[since:]
                if line.startswith("status ")]

    def back():
        seen = lines()
        offline = next((i for i, line in enumerate(seen) if line.startswith("Offline")), None)
        return offline is not None and any(not line.startswith(("Offline", "cannot reach"))
                                           for line in seen[offline + 1:])
    d.wait_until(lambda: back() or not proc.alive(), "the program connected again",
                 d.WAIT * 3, seen=lambda: lines()[-3:])


def case_emptied_service(d, h):
    server, conf, folders = service_and_program(d, h)
    pictures = os.path.join(h.dir, "pictures", "Garden")
    os.makedirs(pictures)
    imported = []
    for i in range(5):
        path = os.path.join(pictures, f"IMG_{i}.jpg")
        d.photo_jpeg(path, 640, 480, i + 1)
        imported.append(originals_e2e.sha256_of(path))
    imported.sort()
    photos = start_ready(d, h, "photos", folders, conf)
    quiet_service_e2e.start_import(d, photos, pictures)
    d.check(waituploads(d, photos, d.WAIT * 4) == "uploads done", "the first uploads")
    d.check(originals_e2e.served_originals(server) == imported, "the first uploads' originals")

    # While the program runs.
    since = len(photos.out().splitlines())
    server = emptied(d, h, server, "server2")
    reconnected(d, photos, since)
    answer = waituploads(d, photos, d.WAIT * 4)
    served = originals_e2e.served_originals(server)
    d.check(answer == "uploads done" and served == imported,
            f"waituploads {answer!r} with the emptied service holding {served}")
    login_e2e.quit_photos(d, photos)

    # While it is closed.
    server = emptied(d, h, server, "server3")
    again = start_ready(d, h, "again", folders, conf)
    answer = waituploads(d, again, d.WAIT * 4)
    served = originals_e2e.served_originals(server)
    d.check(answer == "uploads done" and served == imported,
            f"after a start, waituploads {answer!r} with the emptied service holding {served}")
    login_e2e.quit_photos(d, again)
    d.check(server.stop() == 0, "server did not stop cleanly")


def leaf_page_of(d, env, marker):
    """The offset of the B-tree leaf page of the store's main file that holds the key of the
    record holding `marker` (found through db5.3_dump; the record itself may lie on overflow
    pages), and the page size."""
    page_size, items = first_meeting_e2e.dumped_items(d, env)
    key = next(k for k, v in items if marker in v)
    with open(os.path.join(env, "default_db.bdb"), "rb") as f:
        content = f.read()
    # Page type 5 (a B-tree leaf) at byte 25 of the page's header.
    leaves = [at for at in range(page_size, len(content), page_size)
              if content[at + 25] == 5 and key in content[at:at + page_size]]
    d.check(len(leaves) == 1, f"the key {key!r} is in leaf pages {leaves}")
    return leaves[0], page_size


# Fillings of bytes 200-1023 of the leaf: what a failing disk or a stray write leaves there.
FILLINGS = {
    "random": lambda n: random.Random(132).randbytes(n),
    "zeros": lambda n: bytes(n),
    "ones": lambda n: b"\xff" * n,
    "pattern": lambda n: (b"\x01\x00\x05\x00" * n)[:n],
}


def case_damaged_leaf(d, h):
    server, conf, folders = service_and_program(d, h)
    env = os.path.join(folders, "data", "Velmorant Photos", "vl_070227.vol")
    first = start_ready(d, h, "first", folders, conf)
    names = [f"Album {i:02d} " + "x" * 60 for i in range(40)]
    for name in names:
        answer = main_road_e2e.answer_of(d, first, f"mkalbum - {name}",
                                         ["created .*", "album not created.*"], d.WAIT)
        d.check(answer.startswith("created "), f"mkalbum: {answer}")
    d.wait_until(lambda: all(n in listed_albums(d, first) for n in names), "the albums listed")
    # Every album on the service, for the reset to fetch.
    d.check(main_road_e2e.answer_of(d, first, f"waituploads {d.WAIT}",
                                    ["uploads done", "uploads pending"], d.WAIT) == "uploads done",
            "the albums did not reach the service")
    login_e2e.quit_photos(d, first)

    for how, filling in FILLINGS.items():
        start, page_size = leaf_page_of(d, env, names[20].encode())
        with open(os.path.join(env, "default_db.bdb"), "r+b") as f:
            f.seek(start + 200)
            f.write(filling(min(1024, page_size) - 200))
        proc = d.start_photos(h, how, folders, conf)
        proc.send(f"waitready {d.WAIT}")
        d.wait_until(lambda: "ready" in proc.out().splitlines() or QUESTION in proc.out() or
                     not proc.alive(), f"{how}: the start ready or asking", d.WAIT + 5)
        d.check(proc.alive(), f"{how}: photos ended with {proc.popen.returncode}")
        if QUESTION in proc.out():
            d.check("post 0x8017" not in proc.out(), f"{how}: store ready and asked")
            proc.send("yes")
            proc.wait_log("photos: the local store was moved to ")
            mirror_e2e.wait_ready(d, proc)
            d.wait_until(lambda: all(n in listed_albums(d, proc) for n in names),
                         f"{how}: the albums from the service", d.WAIT * 2)
        else:
            listed = listed_albums(d, proc)
            missing = [n for n in names if n not in listed]
            d.check(not missing, f"{how}: ready without {len(missing)} albums")
        login_e2e.quit_photos(d, proc)
    d.check(server.stop() == 0, "server did not stop cleanly")


def photo_leaves(d, env, count):
    """The offsets of `count` B-tree leaf pages of the store's main file that hold photos' keys,
    spread over them, and the page size."""
    page_size, items = first_meeting_e2e.dumped_items(d, env)
    keys = [k for k, v in items if b"VlPhoto" in v]
    with open(os.path.join(env, "default_db.bdb"), "rb") as f:
        content = f.read()
    leaves = [at for at in range(page_size, len(content), page_size)
              if content[at + 25] == 5 and any(k in content[at:at + page_size] for k in keys)]
    d.check(len(leaves) >= count * 2, f"the photos' keys are in {len(leaves)} leaf pages")
    step = len(leaves) // count
    return [leaves[i * step] for i in range(count)], page_size


def import_garden(d, h, proc, count):
    """`count` links of one small picture imported offline into the album Garden."""
    picture = os.path.join(h.dir, "picture.jpg")
    d.photo_jpeg(picture, 160, 120, 1)
    pictures = os.path.join(h.dir, "pictures", "Garden")
    os.makedirs(pictures)
    for i in range(count):
        os.link(picture, os.path.join(pictures, f"IMG_{i:04}.jpg"))
    originals_e2e.import_offline(d, proc, [pictures])


def wait_tiles(d, proc, count):
    d.wait_until(lambda: sum(1 for line in mirror_e2e.tree(d, proc)
                             if mirror_e2e.is_tile(line)) == count,
                 "every photo's tile", d.WAIT * 2)


def garden_shown(d, h, server, folders, conf, count, first_name, again_name):
    """Garden of `count` photos imported offline (the service stopped) by a program started as
    `first_name`, and the program started again as `again_name` once every tile is shown."""
    first = start_ready(d, h, first_name, folders, conf)
    d.check(server.stop() == 0, "server did not stop cleanly")
    import_garden(d, h, first, count)
    login_e2e.quit_photos(d, first)
    again = start_ready(d, h, again_name, folders, conf)
    wait_tiles(d, again, count)
    return again


def case_damaged_while_running(d, h):
    server, conf, folders = service_and_program(d, h)
    env = os.path.join(folders, "data", "Velmorant Photos", "vl_070227.vol")
    running = garden_shown(d, h, server, folders, conf, RUNNING_PHOTOS, "first", "running")
    leaves, page_size = photo_leaves(d, env, 5)
    with open(os.path.join(env, "default_db.bdb"), "r+b") as f:
        for at in leaves:
            f.seek(at + 200)
            f.write(random.Random(at).randbytes(min(1024, page_size) - 200))
    server = h.start_server(server.data, port=server.port)
    d.wait_until(lambda: QUESTION in running.out() or not running.alive(),
                 "the damage told", d.WAIT * 3,
                 seen=lambda: running.log()[-2000:])
    d.check(running.alive(), f"photos ended with {running.popen.returncode}")
    told = [line for line in running.log().splitlines() if line.startswith("photos: ")]
    d.check(any(env in line and "Clear local database?" in line for line in told),
            f"no line names the store and the cure: {told}")
    running.send("no")
    d.check(running.wait_exit() == 1, f"the damaged start ended with {running.popen.returncode}")
    d.check(server.stop() == 0, "server did not stop cleanly")


# Photos in the store whose records go bad while the program is closed, and how many of them.
UNREADABLE_PHOTOS = 300
DAMAGED_RECORDS = 20
# The bytes whole overflow pages are written over with, one start each.
OVERWRITTEN_SEEDS = (1, 2, 3)


def earlier_configuration(d, conf, path):
    """`conf` as an earlier version ran it: the store's files are made without page checksums
    (a file keeps what it was made with) and no clean stop is recorded."""
    with open(conf, newline="") as f:
        document = f.read()
    checked = 'verify="true"'
    d.check(document.count(checked) == 1, "the configuration does not name the store's check")
    with open(path, "w", newline="") as f:
        f.write(document.replace(checked, 'verify="false"'))


def overflow_chains(content, page_size):
    """The records the store's main file keeps on overflow pages, as Berkeley DB lays them out
    (type 7 at byte 25 of a page's header, the page before and after at bytes 12 and 16, the
    bytes on the page at byte 22, after the 26-byte header): {the record's bytes: its pages}."""
    def u32(at):
        return int.from_bytes(content[at:at + 4], "little")
    pages = {at // page_size for at in range(page_size, len(content), page_size)
             if content[at + 25] == 7}
    chains = {}
    for first in (n for n in pages if u32(n * page_size + 12) == 0):
        chain, value, n = [], b"", first
        while n in pages and n not in chain:
            at = n * page_size
            chain.append(n)
            value += content[at + 26:at + 26 + int.from_bytes(content[at + 22:at + 24], "little")]
            n = u32(at + 16)
        chains[value] = chain
    return chains


def record_clean_stop(env):
    """The marker of a clean stop of the store's folder as the version before this one wrote it
    (its files then kept what they were made with): a header line, then each file's name, size
    and modification time in nanoseconds, by name, the region files, the process lock and the
    marker left out."""
    lines = []
    for name in os.listdir(env):
        if name.startswith("__db") or name == "vl.bdb.lock" or name.startswith(CLEAN_STOP):
            continue
        st = os.lstat(os.path.join(env, name))
        lines.append(f"{name}\t{st.st_size}\t{st.st_mtime_ns}\n")
    with open(os.path.join(env, CLEAN_STOP), "w") as f:
        f.write("vl.bdb clean stop 1\n" + "".join(sorted(lines)))


def damage_records(d, env, keys, whole_pages=False, seed=0):
    """Writes over the overflow pages of the records at `keys` in the store's main file, after
    each page's header (as a bad sector would), or the whole pages, headers and all, with bytes
    of `seed`, keeping the file's size and times."""
    path = os.path.join(env, "default_db.bdb")
    page_size, items = first_meeting_e2e.dumped_items(d, env)
    values = dict(items)
    kept = os.stat(path)
    with open(path, "rb") as f:
        chains = overflow_chains(f.read(), page_size)
    with open(path, "r+b") as f:
        for key in keys:
            d.check(values[key] in chains, f"the record at {key!r} is on no overflow pages")
            for n in chains[values[key]]:
                start = 0 if whole_pages else 26
                f.seek(n * page_size + start)
                f.write(random.Random(seed * 1_000_000 + n).randbytes(page_size - start))
    os.utime(path, ns=(kept.st_atime_ns, kept.st_mtime_ns))
    d.check(os.path.getsize(path) == kept.st_size, "the size changed")


def earlier_store(d, h):
    """A store an earlier version made (no page checksums) holding UNREADABLE_PHOTOS photos,
    every tile shown by it, its last stop recorded as clean as the version before this one
    recorded it: the stopped service, the configuration, the program's folders, the store's
    folder and the photos' keys."""
    server, conf, folders = service_and_program(d, h)
    env = os.path.join(folders, "data", "Velmorant Photos", "vl_070227.vol")
    earlier = os.path.join(h.dir, "earlier.xml")
    earlier_configuration(d, conf, earlier)
    again = garden_shown(d, h, server, folders, earlier, UNREADABLE_PHOTOS, "earlier", "whole")
    login_e2e.quit_photos(d, again)
    record_clean_stop(env)
    _, items = first_meeting_e2e.dumped_items(d, env)
    keys = [k for k, v in items if b"VlPhoto.VlImg" in v]
    d.check(len(keys) == UNREADABLE_PHOTOS, f"{len(keys)} photo records")
    return server, conf, folders, env, keys


def unreadable_store(d, h):
    """earlier_store, then the overflow pages of DAMAGED_RECORDS photos' records written over
    after their headers while the program is closed, size and times kept: the stopped service,
    the configuration, the program's folders and the store's folder."""
    server, conf, folders, env, keys = earlier_store(d, h)
    damage_records(d, env, keys[::UNREADABLE_PHOTOS // DAMAGED_RECORDS])
    return server, conf, folders, env


def case_unreadable_records(d, h):
    _, conf, folders, env = unreadable_store(d, h)
    for run in range(2):
        proc = d.start_photos(h, f"damaged{run}", folders, conf)
        # The photos' records are read after "ready" may be told: the question is waited for.
        d.wait_until(lambda: QUESTION in proc.out() or not proc.alive(),
                     f"start {run}: the question on the records that cannot be read", d.WAIT,
                     seen=lambda: proc.log()[-1000:])
        d.check(QUESTION in proc.out(), f"start {run} ended with {proc.popen.returncode}")
        told = [line for line in proc.log().splitlines() if line.startswith("photos: ")]
        d.check(any(env in line and "Clear local database?" in line for line in told),
                f"start {run}: no line names the store and the cure: {told}")
        proc.send("no")
        d.check(proc.wait_exit() == 1, f"start {run} ended with {proc.popen.returncode}")
        # Still damaged: no clean stop spares the next start its check.
        d.check(CLEAN_STOP not in os.listdir(env), f"start {run}: a clean stop was recorded")


def store_files(env):
    """The store's database files: its records' file and its indexes'."""
    return sorted(n for n in os.listdir(env) if n.endswith((".bdb", ".idx")))


def case_overwritten_overflow_pages(d, h):
    _, conf, folders, env, keys = earlier_store(d, h)
    kept = os.path.join(h.dir, "kept.vol")
    shutil.copytree(env, kept)
    _, whole_items = first_meeting_e2e.dumped_items(d, env)

    def put_back():
        shutil.rmtree(env)
        shutil.copytree(kept, env)
        record_clean_stop(env)

    for seed in OVERWRITTEN_SEEDS:
        put_back()
        damage_records(d, env, keys[::UNREADABLE_PHOTOS // DAMAGED_RECORDS], True, seed)
        proc = d.start_photos(h, f"overwritten{seed}", folders, conf)
        d.wait_until(lambda: QUESTION in proc.out() or not proc.alive(),
                     f"seed {seed}: the question on the damaged store", d.WAIT,
                     seen=lambda: proc.log()[-1000:])
        d.check(QUESTION in proc.out(), f"seed {seed}: ended with {proc.popen.returncode}")
        # Found where the start opens the store, before anything of it is shown.
        d.check("post 0x8017" not in proc.out(), f"seed {seed}: the store was ready first")
        proc.send("no")
        d.check(proc.wait_exit() == 1, f"seed {seed}: ended with {proc.popen.returncode}")
        d.check(CLEAN_STOP not in os.listdir(env), f"seed {seed}: a clean stop was recorded")

    # Whole, the same store opens with every photo, and leaves with page checksums.
    put_back()
    proc = start_ready(d, h, "whole-again", folders, conf)
    wait_tiles(d, proc, UNREADABLE_PHOTOS)
    login_e2e.quit_photos(d, proc)
    for name in store_files(env):
        dumped = subprocess.run(["db5.3_dump", "-h", env, name], capture_output=True, text=True,
                                timeout=d.WAIT)
        d.check(dumped.returncode == 0 and "\nchksum=1\n" in dumped.stdout,
                f"{name}: no page checksums ({dumped.returncode}: {dumped.stderr})")
        verified = subprocess.run(["db5.3_verify", "-h", env, name], capture_output=True,
                                  text=True, timeout=d.WAIT)
        d.check(verified.returncode == 0, f"{name}: {verified.stderr}")
    _, items = first_meeting_e2e.dumped_items(d, env)
    missing = {k for k, _ in whole_items} - {k for k, _ in items}
    d.check(not missing, f"records lost on their way to page checksums: {sorted(missing)[:5]}")


def case_early_waituploads(d, h):
    server, conf, folders = service_and_program(d, h)
    first = start_ready(d, h, "first", folders, conf)
    d.check(server.stop() == 0, "server did not stop cleanly")
    pictures = os.path.join(h.dir, "pictures", "Garden")
    os.makedirs(pictures)
    for i in range(3):
        d.photo_jpeg(os.path.join(pictures, f"IMG_{i}.jpg"), 640, 480, i + 1)
    originals_e2e.import_offline(d, first, [pictures])
    login_e2e.quit_photos(d, first)

    # Typed at once, and again and again while the program starts: every answer given before
    # the store is ready has to wait for it, and then the three uploads are pending.
    again = d.start_photos(h, "again", folders, conf)
    for _ in range(EARLY_ASKS):
        again.send("waituploads 0.5")
        time.sleep(0.02)
    answers = re.compile(r"^(uploads .*|store not ready)$", re.M)
    d.wait_until(lambda: len(answers.findall(again.out())) >= EARLY_ASKS or not again.alive(),
                 "the answers to the early waituploads", d.WAIT)
    said = answers.findall(again.out())
    d.check(len(said) == EARLY_ASKS and "uploads done" not in said,
            f"waituploads at the start answered {sorted(set(said))}")
    mirror_e2e.wait_ready(d, again)
    d.check(waituploads(d, again, 1) == "uploads pending", "the three uploads are not pending")
    login_e2e.quit_photos(d, again)


def main(argv):
    return login_e2e.run_cases(argv, globals(), deadline=lambda args, d: 420)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
