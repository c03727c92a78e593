#!/usr/bin/python3
"""Work asked while the program's disk is full (its data folder on a small tmpfs), finished once
there is room again without a restart, or told with what was not done named; against
photos-server, as separate processes on loopback:

  full_disk_e2e.py --server BIN --client BIN --photos BIN --source DIR CASE

  found_original  an original moved with its folder, told missing; "findoriginals" in the moved
                  folder while the disk is full does not count it as found and says that where
                  it is could not be saved, naming it and the cause. Once there is room again the
                  link is saved without a restart: the service then holds the original byte for
                  byte, "waituploads" answers "uploads done", and a restart tells nothing missing.
  received_thumbnails  carol's program takes in alice's shared album of 16 photos while the
                  disk of its copies of files is full: every tile shows the "loading" picture;
                  once there is room again every tile is drawn from its picture, without a
                  restart.
  export          the windowed program exports three photos into a pictures folder with room
                  for one: a box titled "Export Photos" names each photo not exported with the
                  cause ("No space left on device"), those named are the ones not in the folder,
                  and the folder is not handed to xdg-open as though the export were done.
  sync_download   alice's second computer takes its first sync of her 40 photos through
                  tests/oracles/tcp_relay.py, and its data folder fills while the records come
                  down: for the 25 s the disk stays full the service sends it less than the whole
                  first sync of a computer with room (the bucket), and over the case less than
                  2.5 times that; once there is room again it lists every photo, without a
                  restart.

The cases mount a tmpfs, which needs root; without it they are skipped. Uses the harnesses of
app/server/tests/e2e_driver.py, login_e2e.py and mirror_e2e.py (every wait has a deadline; no
process, port or mount is left behind).
"""

import contextlib
import os
import re
import subprocess
import sys
import time

import numpy
from PIL import Image

import draw_e2e
import first_meeting_e2e
import login_e2e
import main_road_e2e
import mirror_e2e
import originals_e2e
import quiet_service_e2e
import server_work_e2e
import share_e2e
import windowed_e2e

NO_SPACE = "No space left on device"


def need_mount(d):
    if os.geteuid() != 0:
        raise d.Skipped("mounting a small file system needs root")


@contextlib.contextmanager
def small_disk(d, folder, size="64m"):
    """`folder` as a tmpfs of `size` for the block; yields the file that fills it."""
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0700", "tmpfs", folder],
                   check=True, timeout=d.WAIT)
    try:
        yield os.path.join(folder, "fill")
    finally:
        subprocess.run(["umount", "-l", folder], capture_output=True, timeout=d.WAIT)


def fill(d, proc, fill_file):
    """Fills the disk, then has the program fail a save of more than a page, so that its store's
    log ends on a page boundary and no small save fits in what the file system gave it before."""
    first_meeting_e2e.fill_disk(fill_file)
    answer = main_road_e2e.answer_of(d, proc, "mkalbum - Blocked " + "b" * 4096,
                                     ["created .*", "album not created.*"], d.WAIT)
    d.check(answer == f"album not created: {NO_SPACE}", f"mkalbum on the full disk: {answer}")


def case_found_original(d, h):
    need_mount(d)
    folders = os.path.join(h.dir, "photos")
    with small_disk(d, os.path.join(folders, "data")) as fill_file:
        server = login_e2e.start_server(h, "server")
        conf = os.path.join(h.dir, "photos.xml")
        d.photos_configuration(h, server.port, conf)
        proc = originals_e2e.start_ready(d, h, "photos", folders, conf)
        d.check(server.stop() == 0, "server did not stop cleanly")
        beach = os.path.join(h.dir, "pictures", "Beach")
        os.makedirs(beach)
        original = os.path.join(beach, "moved.jpg")
        d.photo_jpeg(original, 1200, 900, 1)
        imported = originals_e2e.sha256_of(original)
        originals_e2e.import_offline(d, proc, [beach])
        # Moved deep, so that the photo's record names a path longer than a page.
        moved_folder = os.path.join(h.dir, "pictures", *(["k" * 200] * 12), "Beach 2019")
        os.makedirs(os.path.dirname(moved_folder))
        os.rename(beach, moved_folder)
        moved_file = os.path.join(moved_folder, "moved.jpg")
        server = originals_e2e.restart_server(h, server)
        d.wait_until(lambda: len(originals_e2e.told(proc)) == 1 or not proc.alive(),
                     "the moved original told", d.WAIT * 4)
        photo = originals_e2e.told(proc)[original][0]

        fill(d, proc, fill_file)
        answer = main_road_e2e.answer_of(d, proc, f"findoriginals {moved_folder}",
                                         [r"found originals .*", r"no folder .*"], d.WAIT)
        d.check(answer == "found originals 0 of 1", f"findoriginals on the full disk: {answer}")
        not_saved = login_e2e.lines_of(proc, "original not saved ")
        d.check(not_saved == [f"original not saved {photo} {moved_file}: {NO_SPACE}"],
                f"what findoriginals told: {not_saved}")
        os.remove(fill_file)

        # The link is saved again on its own once there is room; then the original goes up.
        answers = []

        def uploaded():
            answers.append(originals_e2e.wait_settled(d, proc, 0)[0])
            return answers[-1] == "uploads done"
        d.wait_until(uploaded, "uploads done with room again", d.WAIT * 2,
                     seen=lambda: answers[-1:])
        d.check(originals_e2e.served_originals(server) == [imported],
                f"the service holds {originals_e2e.served_originals(server)}")
        login_e2e.quit_photos(d, proc)
        again = originals_e2e.start_ready(d, h, "again", folders, conf)
        answer, _ = originals_e2e.wait_settled(d, again, 0)
        d.check(answer == "uploads done" and not originals_e2e.told(again),
                f"after a restart: {answer}; told {originals_e2e.told(again)}")
        login_e2e.quit_photos(d, again)
        d.check(server.stop() == 0, "server did not stop cleanly")


# Photos of the shared album: enough that the tiles' downloads overlap the full disk.
SHARED_PHOTOS = 16


def placeholders(d, h, proc, album, picture_file, count):
    """Draws the album; the indexes of the tiles that show the "loading" picture."""
    answer = main_road_e2e.answer_of(d, proc, f"drawalbum {album} {draw_e2e.SIZE} {picture_file}",
                                     ["drew .*", "not drawn .*", "no album .*"], d.WAIT)
    d.check(answer == f"drew {album} {count}", f"drawalbum: {answer}")
    loading = numpy.asarray(Image.open(os.path.join(h.real_source, "app/photos/res/loading.png"))
                            .convert("RGB"), dtype=int)
    pixels = numpy.asarray(Image.open(picture_file).convert("RGB"), dtype=int)
    waiting = []
    for i in range(count):
        left, top, _, _ = server_work_e2e.picture_box(i)
        block = pixels[top + 5:top + 5 + loading.shape[0], left + 5:left + 5 + loading.shape[1]]
        if numpy.array_equal(block, loading):
            waiting.append(i)
    return waiting


def case_received_thumbnails(d, h):
    need_mount(d)
    server = login_e2e.start_server(h, "server")
    alice = server_work_e2e.start_user(d, h, server, "alice", "alice")
    album, _ = server_work_e2e.import_pictures(d, h, alice, [(640, 480)] * SHARED_PHOTOS, "Summer")
    server_work_e2e.wait_uploads(d, alice)
    d.wait_until(lambda: len(server_work_e2e.small_files(server)) == SHARED_PHOTOS,
                 f"{SHARED_PHOTOS} small copies on the server")
    fonts = {"FONTCONFIG_FILE": os.path.join(h.real_source, "lib/platform/ui/tests/fonts.conf")}
    carol = server_work_e2e.start_user(d, h, server, "carol", "carol", fonts)
    # The disk that holds carol's copies of files is full; her store still takes the records.
    files = os.path.join(h.dir, "carol", "data", "Velmorant Photos", "files")
    with small_disk(d, files, "8m") as fill_file:
        first_meeting_e2e.fill_disk(fill_file)
        share_e2e.request(d, alice, "share", album, share_e2e.CAROL)
        d.wait_until(lambda: (share_e2e.received_summer(d, carol) or (0,))[0] == SHARED_PHOTOS,
                     f"Summer with {SHARED_PHOTOS} tiles on carol's computer", d.WAIT * 2)
        picture_file = os.path.join(h.dir, "summer.png")
        # The tiles ask for their pictures, whose downloads fail on the full disk.
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            full = placeholders(d, h, carol, album, picture_file, SHARED_PHOTOS)
            time.sleep(0.5)
        d.check(full == list(range(SHARED_PHOTOS)),
                f"tiles {sorted(set(range(SHARED_PHOTOS)) - set(full))} were drawn while the "
                f"disk was full")
        os.remove(fill_file)
        deadline = time.monotonic() + d.WAIT
        while True:
            waiting = placeholders(d, h, carol, album, picture_file, SHARED_PHOTOS)
            if not waiting or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        print(f"tiles loading on the full disk: {full}; with room again: {waiting}")
        d.check(not waiting, f"tiles {waiting} still loading with room again")
        login_e2e.quit_photos(d, carol)
    login_e2e.quit_photos(d, alice)
    d.check(server.stop() == 0, "server did not stop cleanly")


# Room left on the full pictures disk: one exported photo (about 11 KB at Medium) fits, not two.
EXPORT_ROOM = 16 * 1024


def case_export(d, h):
    need_mount(d)
    fonts, server, folders, conf = windowed_e2e.case_setup(d, h)
    sources = os.path.join(h.dir, "sources", "Trip")
    windowed_e2e.make_photos(d, sources)
    windowed_e2e.import_headlessly(d, h, folders, conf, sources, fonts)
    pictures, target = windowed_e2e.export_pictures(folders)
    stubs, opened = login_e2e.xdg_open_stub(h)
    with small_disk(d, pictures, "1m") as fill_file:
        first_meeting_e2e.fill_disk(fill_file)
        os.truncate(fill_file, os.path.getsize(fill_file) - EXPORT_ROOM)
        display, photos, window = windowed_e2e.export_trip(d, h, folders, conf, stubs)
        # The export's end is told in a box titled as the dialog was, which the log repeats.
        told = f"These photos were not exported to {target}:"
        lines = []

        def ended():
            log = windowed_e2e.log_lines(folders)
            at = next((i for i, line in enumerate(log) if line.endswith(told)), None)
            lines[:] = [] if at is None else log[at + 1:]
            return at is not None and windowed_e2e.windows_titled(display, "Export Photos")
        d.wait_until(ended, "the box naming the photos not exported", d.WAIT * 2)
        named = {}
        for line in lines:
            match = re.fullmatch(r"(\S+\.jpg): (.*?)\]?", line)
            if match is None or match.group(1) not in [n for n, _, _ in
                                                       windowed_e2e.EXPORT_SOURCES]:
                break
            named[match.group(1)] = match.group(2)
        written = sorted(os.listdir(target))
        print(f"written {written}; told as not exported {named}")
        d.check(named and set(named.values()) == {NO_SPACE},
                f"the box names {named}, not the photos left out for want of room")
        d.check(sorted(written + list(named)) == sorted(n for n, _, _ in
                                                        windowed_e2e.EXPORT_SOURCES),
                f"written {written}, told {sorted(named)}")
        d.check(not os.path.exists(opened), "the folder was shown as though the export were done")
        windowed_e2e.dismiss_dialog(d, display, "Export Photos")
        windowed_e2e.close_with_ctrl_w(d, display, window, photos, folders, server,
                                       notices=(windowed_e2e.UPLOADED,))


# alice's photos that her second computer's first sync brings: small pictures, so that their
# records are much of what comes down.
SYNCED_PHOTOS = 40
# The pace of what the service sends the second computer until its disk is full: its records'
# pass lasts a few seconds, and the disk fills once this much came down, in the middle of it.
SYNC_PACE = 25_000
FILLED_AFTER = 40_000
FULL_SECONDS = 25


def tiles(d, proc):
    return sum(mirror_e2e.is_tile(line) for line in mirror_e2e.tree(d, proc))


def first_sync(d, h, server, relay, name, on_the_way=None):
    """alice's program on fresh folders under h.dir/name against `relay`, until it lists every
    photo and nothing more comes down; `on_the_way` runs once it started. Its process."""
    conf = os.path.join(h.dir, f"{name}.xml")
    d.photos_configuration(h, relay.port, conf)
    proc = d.start_photos(h, name, os.path.join(h.dir, name), conf)
    if on_the_way:
        on_the_way(proc)
    mirror_e2e.wait_ready(d, proc)
    d.wait_until(lambda: tiles(d, proc) == SYNCED_PHOTOS or not proc.alive(),
                 f"{SYNCED_PHOTOS} photos listed on {name}", d.WAIT * 2,
                 seen=lambda: tiles(d, proc))
    still = {"bytes": -1}

    def settled():
        moved = relay.returned() != still["bytes"]
        still["bytes"] = relay.returned()
        return not moved
    d.wait_until(lambda: (time.sleep(2) or settled()), f"the downloads of {name} ended",
                 d.WAIT * 2)
    return proc


def case_sync_download(d, h):
    need_mount(d)
    relays = quiet_service_e2e.relay_module(h)
    server = login_e2e.start_server(h, "server")
    first = server_work_e2e.start_user(d, h, server, "first", "alice")
    server_work_e2e.import_pictures(d, h, first, [(64, 48)] * SYNCED_PHOTOS, "Summer")
    server_work_e2e.wait_uploads(d, first)
    login_e2e.quit_photos(d, first)

    # The bucket: what a computer with room takes from the service for its first sync.
    clean = relays.Relay(server.port)
    try:
        login_e2e.quit_photos(d, first_sync(d, h, server, clean, "clean"))
        bucket = clean.returned()
    finally:
        clean.close()

    relay = relays.Relay(server.port, answer_rate=SYNC_PACE)
    folders = os.path.join(h.dir, "second")
    try:
        with small_disk(d, os.path.join(folders, "data")) as fill_file:
            full = {}

            def fill_on_the_way(proc):
                d.wait_until(lambda: relay.returned() >= FILLED_AFTER or not proc.alive(),
                             "the first sync under way", d.WAIT)
                first_meeting_e2e.fill_disk(fill_file)
                full["from"] = relay.returned()
                deadline = time.monotonic() + FULL_SECONDS
                while time.monotonic() < deadline and proc.alive():
                    time.sleep(0.5)
                full["bytes"] = relay.returned() - full["from"]
                os.remove(fill_file)
                relay.answer_rate = None

            second = first_sync(d, h, server, relay, "second", fill_on_the_way)
            total = relay.returned()
            print(f"bucket {bucket} B; {full['bytes']} B while the disk was full for "
                  f"{FULL_SECONDS} s; {total} B in all")
            d.check(full["bytes"] < bucket,
                    f"{full['bytes']} B came down while the disk was full, more than the "
                    f"bucket ({bucket} B)")
            d.check(total < 2.5 * bucket, f"{total} B came down in all, {total / bucket:.1f} "
                                          f"times the bucket")
            login_e2e.quit_photos(d, second)
    finally:
        relay.close()
    d.check(server.stop() == 0, "server did not stop cleanly")


def main(argv):
    return login_e2e.run_cases(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
