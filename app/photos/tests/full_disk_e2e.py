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
  moves           two photos in "Beach", the albums "Hills" and "Trip"; with the disk full, the
                  photos cut from Beach and pasted into Hills are answered "not pasted: No space
                  left on device", and "movealbum" of Trip into Hills "album not moved: No space
                  left on device"; everything stays where it was. Once there is room the same
                  clipboard pastes, and the moves are answered and done.
  received_thumbnails  carol's program takes in alice's shared album of 16 photos while the
                  disk of its copies of files is full: every tile shows the "loading" picture;
                  once there is room again every tile is drawn from its picture, without a
                  restart.
  export          the windowed program exports three photos into a pictures folder with room
                  for one: a box titled "Export Photos" names each photo not exported with the
                  cause ("No space left on device"), those named are the ones not in the folder,
                  and the folder is not handed to xdg-open as though the export were done.
  export_box      the same export on a 1366x768 screen without a window manager: the box that
                  tells it belongs to the main window (WM_TRANSIENT_FOR), has the keyboard, and
                  is seen on the screen above the main window (its icon in a screenshot, checked
                  with Pillow), also after a click on the main window; Return closes it, and
                  Ctrl+W then ends the program.
  export_box_openbox  the same on a 1920x1080 screen under openbox.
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

import clipboard_e2e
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


def case_moves(d, h):
    need_mount(d)
    folders = os.path.join(h.dir, "photos")
    with small_disk(d, os.path.join(folders, "data")) as fill_file:
        server = login_e2e.start_server(h, "server")
        conf = os.path.join(h.dir, "photos.xml")
        d.photos_configuration(h, server.port, conf)
        proc = originals_e2e.start_ready(d, h, "photos", folders, conf)
        beach = os.path.join(h.dir, "pictures", "Beach")
        os.makedirs(beach)
        for i in range(2):
            d.photo_jpeg(os.path.join(beach, f"IMG_{i}.jpg"), 64, 48, i + 1)
        answer = main_road_e2e.answer_of(d, proc, f"import - {beach}",
                                         ["importing .*", "import refused.*"], d.WAIT)
        d.check(answer.startswith("importing /vl/10000/"), f"import: {answer}")
        albums = {"Beach": answer[len("importing "):]}
        d.check(main_road_e2e.answer_of(d, proc, f"waitidle {d.WAIT * 3}", ["idle", "not idle"],
                                        d.WAIT * 3) == "idle", "the import did not end")
        for name in ("Hills", "Trip"):
            albums[name] = d.ask(proc, f"mkalbum - {name}", "created ")[len("created "):]
        photos = sorted(clipboard_e2e.photos_of(d, proc, albums["Beach"]))
        d.check(len(photos) == 2, f"Beach holds {photos}")

        def where():
            lines = mirror_e2e.tree(d, proc)
            return ({name: sorted(clipboard_e2e.photos_of(d, proc, path))
                     for name, path in albums.items()},
                    clipboard_e2e.children_of(lines, "Hills"))

        for command, answer in ((f"select {albums['Beach']} 0 1", "selected 2"),
                                ("cut", "cut 2")):
            d.check(d.ask(proc, command, answer.split(" ")[0]) == answer, command)
        fill(d, proc, fill_file)
        refused = f": {NO_SPACE}"
        answers = [main_road_e2e.answer_of(d, proc, command, [r"pasted", r"not pasted.*",
                                                             r"moved", r"album not moved.*"],
                                           d.WAIT)
                   for command in (f"paste {albums['Hills']}",
                                   f"movealbum {albums['Trip']} {albums['Hills']}")]
        d.check(answers == ["not pasted" + refused, "album not moved" + refused],
                f"on the full disk: {answers}")
        d.check(where() == ({"Beach": photos, "Hills": [], "Trip": []}, []),
                f"after the refused moves: {where()}")

        os.remove(fill_file)
        answers = [main_road_e2e.answer_of(d, proc, command, [r"pasted", r"not pasted.*",
                                                             r"moved", r"album not moved.*"],
                                           d.WAIT)
                   for command in (f"paste {albums['Hills']}",
                                   f"movealbum {albums['Trip']} {albums['Hills']}")]
        d.check(answers == ["pasted", "moved"], f"with room again: {answers}")
        deadline = time.monotonic() + d.WAIT
        while where() != ({"Beach": [], "Hills": photos, "Trip": []}, ["Trip"]):
            d.check(time.monotonic() < deadline, f"after the moves: {where()}")
            time.sleep(0.2)
        login_e2e.quit_photos(d, proc)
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


def trip_to_export(d, h):
    """The photos of "Trip" imported, and where they are exported: the server, the folders,
    the configuration, the pictures folder, the export's target and the folder opener's stub
    with the file it writes when called."""
    need_mount(d)
    fonts, server, folders, conf = windowed_e2e.case_setup(d, h)
    sources = os.path.join(h.dir, "sources", "Trip")
    windowed_e2e.make_photos(d, sources)
    windowed_e2e.import_headlessly(d, h, folders, conf, sources, fonts)
    pictures, target = windowed_e2e.export_pictures(folders)
    stubs, opened = login_e2e.xdg_open_stub(h)
    return server, folders, conf, pictures, target, stubs, opened


def leave_export_room(fill_file):
    first_meeting_e2e.fill_disk(fill_file)
    os.truncate(fill_file, os.path.getsize(fill_file) - EXPORT_ROOM)


def case_export(d, h):
    server, folders, conf, pictures, target, stubs, opened = trip_to_export(d, h)
    with small_disk(d, pictures, "1m") as fill_file:
        leave_export_room(fill_file)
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


EXCLAMATION = (255, 204, 0)  # the fill of a box's exclamation icon


def box_in_front(d, display, window, title):
    """The box titled `title` over the main window `window`, once it is there and has the
    keyboard; checks that it belongs to the main window and that the screen shows it: its icon's
    yellow where it lies, in a screenshot of the whole screen."""
    boxes = []

    def shown():
        boxes[:] = [b for b in windowed_e2e.windows_titled(display, title)
                    if windowed_e2e.geometry(display, b)[0] < 845]
        focus = display.run(["xdotool", "getwindowfocus"]).stdout.strip()
        return len(boxes) == 1 and focus.isdigit() and int(focus) == int(boxes[0], 16)
    d.wait_until(shown, f"box {title!r} with the keyboard", d.WAIT,
                 seen=lambda: (boxes, display.run(["xdotool", "getwindowfocus",
                                                   "getwindowname"]).stdout.strip()))
    box = boxes[0]
    owner = display.run(["xprop", "-id", box, "WM_TRANSIENT_FOR"]).stdout
    found = re.search(r"window id # (0x[0-9a-f]+)", owner)
    d.check(found is not None and int(found.group(1), 16) == int(window, 16),
            f"the box {box} belongs to {owner.strip()!r}, not to the main window {window}")
    info = display.run(["xwininfo", "-id", box]).stdout
    left, top, width, height = (int(re.search(pattern, info).group(1)) for pattern in (
        r"Absolute upper-left X:\s+(-?\d+)", r"Absolute upper-left Y:\s+(-?\d+)",
        r"Width: (\d+)", r"Height: (\d+)"))
    shot = os.path.join(display.h.dir, "screen.png")
    taken = display.run(["import", "-window", "root", shot])
    d.check(taken.returncode == 0, f"import -window root: {taken.stderr}")
    pixels = numpy.asarray(Image.open(shot).convert("RGB"), dtype=int)
    area = pixels[max(top, 0):top + height, max(left, 0):left + width]
    icon = int(numpy.all(area == EXCLAMATION, axis=2).sum())
    # The icon's triangle covers about 450 pixels of its 32x32 square.
    d.check(icon >= 300, f"the screen shows {icon} pixels of the box's icon where the box lies "
                         f"({left},{top} {width}x{height}): it is hidden (see {shot})")
    return box


def export_box(d, h, size, window_manager):
    server, folders, conf, pictures, target, stubs, _ = trip_to_export(d, h)
    with small_disk(d, pictures, "1m") as fill_file:
        leave_export_room(fill_file)
        display = windowed_e2e.Display(d, h, size)
        if window_manager:
            display.start_openbox()
        display, photos, window = windowed_e2e.export_trip(d, h, folders, conf, stubs, display)
        told = f"These photos were not exported to {target}:"
        d.wait_until(lambda: any(line.endswith(told) for line in
                                 windowed_e2e.log_lines(folders)) or not photos.alive(),
                     "the export's end told", d.WAIT * 2)
        box = box_in_front(d, display, window, "Export Photos")
        # A click on the main window, as by a person who has not seen the box: the box comes
        # forward again, never the window it holds.
        display.run(["xdotool", "mousemove", "--sync", "--window", window, "100", "300",
                     "click", "1"])
        d.check(box_in_front(d, display, window, "Export Photos") == box, "another box")
        # The box has the keyboard: Return answers it, with no click to find it first.
        display.run(["xdotool", "key", "Return"])
        d.wait_until(lambda: box not in windowed_e2e.windows_titled(display, "Export Photos"),
                     "the box closed by Return")
        windowed_e2e.close_with_ctrl_w(d, display, window, photos, folders, server,
                                       notices=(windowed_e2e.UPLOADED,))


def case_export_box(d, h):
    export_box(d, h, (1366, 768), window_manager=False)


def case_export_box_openbox(d, h):
    export_box(d, h, (1920, 1080), window_manager=True)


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
