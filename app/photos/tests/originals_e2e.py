#!/usr/bin/python3
"""Originals changed or gone before their upload, against photos-server, as separate processes
on loopback:

  originals_e2e.py --server BIN --client BIN --photos BIN --source DIR CASE

  changed  photos imports while the service is down; before the service is back one original is
           replaced by another, larger picture, one is cut to half and one's folder is moved,
           while the program runs on. Once the service is back the only original it holds is
           the untouched one, byte for byte; the program tells the three photos (a headless line
           each, and the status line), and "waituploads" answers that three originals are not
           backed up, never "uploads done". Pointed at the moved folder, the program uploads
           that original, byte for byte as it was imported.
  restart  the same with the program ended before the files change: one original deleted, one
           cut, one rewritten with its size and time kept (only the digest kept at the import
           tells it), one folder moved. The next start (run as root without the capabilities
           that read any folder) tells all four rather than dropping them; pointed at a folder
           it cannot read, or at the folder above the moved one, it finds none and says why in
           a line before its answer; it finds the moved one again, and the service holds that
           one alone.
  window   the windowed program on an Xvfb of its own with trayer, started after an offline
           import whose originals were then one replaced by a larger picture and two moved with
           their folder: one message box titled "Photos" names them (no other comes, and the
           notice after uploads, which says the photos are backed up, never opens), the status
           line (the tray icon's text) counts "3 originals not backed up (2 missing, 1 changed
           since import)", and the service holds only the untouched original. File > Find
           Moved Originals pointed at the folder above the moved one: its box tells none was
           found in more lines than the outcome alone takes (which folder to select); pointed
           at the moved folder (keys: the tree opens on the folder above it), a box tells they
           were found, and the service then holds those originals byte for byte. The replaced
           one put back as it was imported: the status line stops counting it without a
           restart, and the service then holds every original as imported.

Uses the harnesses of app/server/tests/e2e_driver.py, login_e2e.py and mirror_e2e.py (every wait
has a deadline; no process or port is left behind).
"""

import hashlib
import os
import re
import subprocess
import sys
import time
import types

import login_e2e
import main_road_e2e
import mirror_e2e
import windowed_e2e

TOLD = re.compile(r"^original not backed up (\S+) (missing|changed) (.+)$", re.M)


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def served_originals(server):
    """The digests of the originals the service holds."""
    return sorted(sha256_of(p) for p in main_road_e2e.files_under(os.path.join(server.data,
                                                                               "files"))
                  if ".orig." in os.path.basename(p))


def restart_server(h, server):
    h.args.source = h.server_source
    try:
        return h.start_server(server.data, port=server.port)
    finally:
        h.args.source = h.real_source


# Root as a person is: without the capabilities that read any folder whatever its mode.
AS_A_PERSON = ["setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search",
               "--"]


def start_ready(d, h, name, folders, conf, prefix=None):
    proc = d.start_photos(h, name, folders, conf, prefix=prefix)
    proc.wait_out("post 0x8017 0 0")
    mirror_e2e.wait_ready(d, proc)
    return proc


def import_offline(d, proc, folders):
    """Imports each folder into an album of its own and waits until the import has ended."""
    for folder in folders:
        answer = main_road_e2e.answer_of(d, proc, f"import - {folder}",
                                         ["importing .*", "import refused.*"], d.WAIT)
        d.check(answer.startswith("importing /vl/10000/"), f"import: {answer}")
        d.check(main_road_e2e.answer_of(d, proc, f"waitidle {d.WAIT * 3}", ["idle", "not idle"],
                                        d.WAIT * 3) == "idle", "the import did not end")


def imported_offline(d, h, name, names, width, height):
    """What the cases start from: the program `name` signed in once, photos-server stopped, then
    a picture of `width` x `height` for each of `names` (those named "moved..." in the folder
    Beach, the others in Trip) imported offline, each folder into an album of its own. The
    server, configuration, folders, program, folders of pictures, files and their imported
    digests."""
    server = login_e2e.start_server(h, "server")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    folders = os.path.join(h.dir, "photos")
    proc = start_ready(d, h, name, folders, conf)
    d.check(server.stop() == 0, "server did not stop cleanly")

    pictures = os.path.join(h.dir, "pictures")
    trip, beach = os.path.join(pictures, "Trip"), os.path.join(pictures, "Beach")
    os.makedirs(trip)
    os.makedirs(beach)
    files = {n: os.path.join(beach if n.startswith("moved") else trip, f"{n}.jpg")
             for n in names}
    for i, path in enumerate(files.values()):
        d.photo_jpeg(path, width, height, i + 1)
    imported = {n: sha256_of(path) for n, path in files.items()}
    import_offline(d, proc, [trip, beach])
    return types.SimpleNamespace(server=server, conf=conf, folders=folders, proc=proc,
                                 pictures=pictures, beach=beach, files=files, imported=imported)


def told(proc):
    """{file: (photo path, why)} of the originals the program told as not backed up."""
    return {m.group(3): (m.group(1), m.group(2)) for m in TOLD.finditer(proc.out())}


def wait_settled(d, proc, held):
    """Waits until the uploads that can end have ended: the answer names `held` originals not
    backed up."""
    word = "original" if held == 1 else "originals"
    answer = main_road_e2e.answer_of(
        d, proc, f"waituploads {d.WAIT * 4}",
        ["uploads done", "uploads pending", r"uploads incomplete: .*"], d.WAIT * 4)
    return answer, f"uploads incomplete: {held} {word} not backed up"


def find_moved(d, proc, folder, photo, moved_file):
    """findoriginals in `folder` finds the one moved original, `photo`'s, at `moved_file`."""
    answer = main_road_e2e.answer_of(d, proc, f"findoriginals {folder}",
                                     [r"found originals .*", r"no folder .*"], d.WAIT)
    found = login_e2e.lines_of(proc, "original found ")
    d.check(found == [f"original found {photo} {moved_file}"], f"found {found}")
    return answer


def case_changed(d, h):
    start = imported_offline(d, h, "photos", ("keep", "grown", "cut", "moved"), 1200, 900)
    server, proc, pictures, beach = start.server, start.proc, start.pictures, start.beach
    files, imported = start.files, start.imported

    # Another, larger picture where one was; one cut to half; one folder moved.
    d.photo_jpeg(files["grown"], 2400, 1800, 9)
    d.check(os.path.getsize(files["grown"]) > 2 * os.path.getsize(files["keep"]),
            "the new picture is not larger")
    with open(files["cut"], "r+b") as f:
        f.truncate(os.path.getsize(files["cut"]) // 2)
    moved_folder = os.path.join(pictures, "Beach 2019")
    os.rename(beach, moved_folder)
    server = restart_server(h, server)

    d.wait_until(lambda: len(told(proc)) == 3 or not proc.alive(),
                 "the three originals told", d.WAIT * 4)
    answer, incomplete = wait_settled(d, proc, 3)
    # The service never holds a wrong original: the untouched one alone, as imported.
    d.check(served_originals(server) == [imported["keep"]],
            f"the service holds originals {served_originals(server)}; imported {imported}")
    d.check(answer == incomplete, f"waituploads: {answer}")
    d.check(not login_e2e.lines_of(proc, "uploads done"), "uploads done was said")
    said = told(proc)
    d.check({f: why for f, (_, why) in said.items()} ==
            {files["grown"]: "changed", files["cut"]: "changed", files["moved"]: "missing"},
            f"told {said}")
    lines = main_road_e2e.status_lines(proc)
    d.check(lines and lines[-1].endswith(
        ".  3 originals not backed up (1 missing, 2 changed since import)"),
        f"the last status line: {lines[-1:]}")

    moved_file = os.path.join(moved_folder, "moved.jpg")
    d.check(find_moved(d, proc, moved_folder, said[files["moved"]][0], moved_file) ==
            "found originals 1 of 3", "findoriginals")
    answer, incomplete = wait_settled(d, proc, 2)
    d.check(answer == incomplete, f"waituploads after findoriginals: {answer}")
    d.check(served_originals(server) == sorted([imported["keep"], imported["moved"]]),
            "the moved original did not reach the service as imported")
    moved_on_server = [p for p in main_road_e2e.files_under(os.path.join(server.data, "files"))
                       if sha256_of(p) == imported["moved"]]
    d.check(subprocess.run(["cmp", moved_on_server[0], moved_file]).returncode == 0,
            "cmp: the service's copy differs from the moved file")
    login_e2e.quit_photos(d, proc)
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_restart(d, h):
    start = imported_offline(d, h, "first", ("gone", "cut", "rewritten", "moved"), 1000, 750)
    server, conf, folders, pictures, beach = (start.server, start.conf, start.folders,
                                              start.pictures, start.beach)
    files, imported = start.files, start.imported
    login_e2e.quit_photos(d, start.proc)

    os.remove(files["gone"])
    with open(files["cut"], "r+b") as f:
        f.truncate(os.path.getsize(files["cut"]) // 2)
    # Other bytes in the same size, and the time the imported file had.
    times = os.stat(files["rewritten"])
    with open(files["rewritten"], "r+b") as f:
        f.seek(times.st_size // 2)
        byte = f.read(1)
        f.seek(times.st_size // 2)
        f.write(bytes([byte[0] ^ 0x5A]))
    os.utime(files["rewritten"], ns=(times.st_atime_ns, times.st_mtime_ns))
    moved_folder = os.path.join(pictures, "Beach 2019")
    os.rename(beach, moved_folder)

    server = restart_server(h, server)
    second = start_ready(d, h, "second", folders, conf,
                         prefix=AS_A_PERSON if os.geteuid() == 0 else None)
    d.wait_until(lambda: len(told(second)) == 4 or not second.alive(),
                 "the four originals told", d.WAIT * 4)
    answer, incomplete = wait_settled(d, second, 4)
    d.check(served_originals(server) == [], f"the service holds {served_originals(server)}")
    d.check(answer == incomplete, f"waituploads: {answer}")
    said = told(second)
    d.check({f: why for f, (_, why) in said.items()} ==
            {files["gone"]: "missing", files["cut"]: "changed", files["rewritten"]: "changed",
             files["moved"]: "missing"}, f"told {said}")

    # Pointed at a folder it cannot read, or at the folder above the moved one (the files lie
    # further down, under another name than their folder had), it finds none and says why.
    locked = os.path.join(pictures, "Locked")
    os.makedirs(locked)
    os.chmod(locked, 0)
    for folder, why in ((locked, f"Photos cannot read {locked} (Permission denied)."),
                        (pictures, "Select the folder that holds the files themselves: Photos "
                                   "looks in it, and in the folders in it named like the ones "
                                   "the files were in, not further down.")):
        before = len(second.out().splitlines())
        answer = main_road_e2e.answer_of(d, second, f"findoriginals {folder}",
                                         [r"found originals .*", r"no folder .*"], d.WAIT)
        # The status line changes on its own meanwhile: its lines are left out.
        said_now = [line for line in second.out().splitlines()[before:]
                    if not line.startswith("status ")]
        d.check(answer == "found originals 0 of 4" and said_now[-2:] == [why, answer],
                f"findoriginals {folder}: {said_now}")
    os.chmod(locked, 0o700)

    moved_file = os.path.join(moved_folder, "moved.jpg")
    d.check(find_moved(d, second, moved_folder, said[files["moved"]][0], moved_file) ==
            "found originals 1 of 4", "findoriginals")
    answer, incomplete = wait_settled(d, second, 3)
    d.check(answer == incomplete, f"waituploads after findoriginals: {answer}")
    d.check(served_originals(server) == [imported["moved"]],
            "the moved original did not reach the service as imported")
    d.check(not login_e2e.lines_of(second, "uploads done"), "uploads done was said")
    login_e2e.quit_photos(d, second)
    d.check(server.stop() == 0, "server did not stop cleanly")


def text_lines(image):
    """How many lines of dark text a message box shows: runs of rows with dark pixels between
    its caption and its button, right of its icon."""
    import numpy as np
    pixels = np.asarray(image, dtype=int)
    height, width = pixels.shape[:2]
    dark = np.all(pixels[30:height - 45, 55:width - 8] < 80, axis=2).any(axis=1)
    return int(np.count_nonzero(dark[1:] & ~dark[:-1]) + (1 if dark[0] else 0))


def case_window(d, h):
    d.SOURCE = h.real_source
    start = imported_offline(d, h, "headless", ("keep", "grown", "moved", "moved2"), 1000, 750)
    server, folders, pictures, beach = start.server, start.folders, start.pictures, start.beach
    files, imported, first = start.files, start.imported, start.proc
    login_e2e.quit_photos(d, first)
    with open(files["grown"], "rb") as f:
        grown = f.read()
    d.photo_jpeg(files["grown"], 2000, 1500, 9)
    moved_folder = os.path.join(pictures, "Beach 2019")
    os.rename(beach, moved_folder)

    server = restart_server(h, server)
    display = windowed_e2e.Display(d, h)
    display.start_trayer()
    photos = windowed_e2e.start_photos(d, h, display, folders, server)
    window = windowed_e2e.main_window(d, display, photos)
    icon = windowed_e2e.tray_icon(d, display, photos)

    def boxes():
        found = display.run(["xdotool", "search", "--onlyvisible", "--name",
                             f"^{windowed_e2e.TITLE}$"]).stdout.split()
        return [w for w in (hex(int(w)) for w in found)
                if w not in (window, icon) and windowed_e2e.geometry(display, w)[0] < 845]

    # The notice after uploads says the photos are backed up online: never while they are not.
    notice = "Your Photos Have Been Uploaded!"

    def no_notice(when):
        d.check(not windowed_e2e.windows_titled(display, notice), f"the notice {when}")

    def box_closed_with_ok(what, settle=0):
        """Waits for the one message box titled "Photos", checks that no other comes within
        `settle` seconds, and ends it with its OK button; its screenshot."""
        d.wait_until(lambda: boxes() or not photos.alive(), what, d.WAIT * 4)
        d.check(photos.alive(), f"photos ended with {photos.popen.returncode}")
        end = time.monotonic() + settle
        while True:
            shown = boxes()
            d.check(len(shown) == 1, f"{what}: boxes {shown}")
            no_notice(f"with {what}")
            if time.monotonic() >= end:
                break
            time.sleep(0.5)
        box = shown[0]
        image = windowed_e2e.screenshot(d, display, box, os.path.join(h.dir, "box.png"))
        width, height = windowed_e2e.geometry(display, box)
        # OK is centred at the box's foot.
        display.run(["xdotool", "windowraise", box])
        display.run(["xdotool", "mousemove", "--sync", "--window", box, str(width // 2),
                     str(height - 27), "click", "1"])
        d.wait_until(lambda: box not in boxes(), f"the end of {what}", d.WAIT // 3)
        return image

    def status():
        return display.run(["xdotool", "getwindowname", icon]).stdout.strip()

    # One look at the files held three back: one box names them all.
    counted = ".  3 originals not backed up (2 missing, 1 changed since"
    box_closed_with_ok("the message naming the originals not backed up", settle=5)
    d.wait_until(lambda: counted in status() and "Uploading" not in status() and
                 served_originals(server) == [imported["keep"]],
                 "the line counting the originals not backed up, the untouched one uploaded",
                 d.WAIT * 4, seen=lambda: f"status {status()!r}, served {served_originals(server)}")
    no_notice("once the uploads that can end have ended")
    log = "\n".join(windowed_e2e.log_lines(folders))
    for name, why in (("grown", "changed"), ("moved", "missing"), ("moved2", "missing")):
        d.check(re.search(rf"cannot back up /vl/\S+:orig \({why}\): {re.escape(files[name])}\]$",
                          log, re.M), f"the log names no {why} {files[name]}")

    def find_moved_originals(keys):
        """File > Find Moved Originals; `keys` in the folder browser, which opens on the folder
        above the one that went ("pictures"); the box that tells the outcome, closed."""
        windowed_e2e.focus(d, display, window)
        display.run(["xdotool", "key", "alt+f", "o"])
        browser = windowed_e2e.find_dialog_window(d, display, "Browse For Folder")
        display.run(["xdotool", "mousemove", "--sync", "--window", browser, "20", "20"])
        display.run(["xdotool", "key", "--delay", "200"] + keys)
        windowed_e2e.wait_gone(d, display, "Browse For Folder", "the end of the folder browser")
        return box_closed_with_ok("the message telling what was found")

    # "pictures" itself: none is found, and the box says which folder to select, in lines
    # beyond those of the outcome alone.
    above = find_moved_originals(["Return"])
    # "Beach 2019" is the first folder in "pictures": open it, step down, OK.
    found = find_moved_originals(["Right", "Down", "Return"])
    d.check(text_lines(above) >= text_lines(found) + 2,
            f"the box after the folder above: {text_lines(above)} lines of text, after the "
            f"found ones {text_lines(found)}")
    wanted = sorted([imported["keep"], imported["moved"], imported["moved2"]])
    d.wait_until(lambda: wanted == served_originals(server), "the moved originals uploaded",
                 d.WAIT * 4, seen=lambda: f"served {served_originals(server)}")
    d.check(".  1 original not backed up (changed since" in status(),
            f"the status after the moved ones were found: {status()!r}")
    for name in ("moved", "moved2"):
        on_server = [p for p in main_road_e2e.files_under(os.path.join(server.data, "files"))
                     if sha256_of(p) == imported[name]]
        d.check(subprocess.run(["cmp", on_server[0],
                                os.path.join(moved_folder, f"{name}.jpg")]).returncode == 0,
                f"cmp: the service's copy of {name} differs from the moved file")
    no_notice("after the moved originals were uploaded")

    # The replaced one put back as it was imported, as a copy saved over it: whole again
    # without a restart, it goes up.
    with open(files["grown"] + ".kept", "wb") as f:
        f.write(grown)
    os.replace(files["grown"] + ".kept", files["grown"])
    d.wait_until(lambda: "not backed up" not in status() and
                 served_originals(server) == sorted(imported.values()),
                 "the line without originals not backed up, every original uploaded",
                 d.WAIT * 2, seen=lambda: f"status {status()!r}, served {served_originals(server)}")
    windowed_e2e.close_with_ctrl_w(d, display, window, photos, folders, server, (notice,))


def main(argv):
    return login_e2e.run_cases(argv, globals(), deadline=lambda args, d: 420)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
