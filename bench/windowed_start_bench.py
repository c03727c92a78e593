#!/usr/bin/python3
"""The windowed program's start over a large store beside the headless host's (not pass/fail).

  bench/windowed_start_bench.py BUILD_DIR FOLDER PHOTOS [RUNS] [--photos BIN]

FOLDER is a store that `bench/photos_memory_bench.py BUILD_DIR PHOTOS --keep FOLDER` filled
(PHOTOS photos). With the service down, as that bench measures, each run starts `photos` on the
store twice: once headless (VL_PHOTOS_HOST=headless) and once windowed on an Xvfb of its own
(1280 x 800) with trayer as the notification area. Both starts log the tiles the store mirror
adds ("photos.dscache" at debug2, the same lines in both hosts) and the windowed one its grid's
paints ("perf.photos.thumbnailview" at debug2); the script counts the tiles in photos.log while
the program runs. It prints, per run and as medians:

  headless  ready (the answer to "waitready"), every photo in (the PHOTOS-th tile's line)
  windowed  first grid painted (the grid's first finished paint after the first tile, by the
            log's clock, from the start of the process), seen (the first screenshot of the
            root window, taken again and again, whose tile backgrounds, RGB(255,254,251), make
            a third of one tile's; an upper bound, as one screenshot takes up to a second or two
            on a loaded machine), every photo in

and the windowed figures over the headless ones. --photos names another `photos` (an earlier
build's) for the windowed and headless starts alike.

Uses the end-to-end driver's harness (app/server/tests/e2e_driver.py) and windowed_e2e.py's
display: folders and an X server of its own, nothing left running.
"""

import os
import signal
import statistics
import subprocess
import sys
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "app/server/tests"))
sys.path.insert(0, os.path.join(SOURCE, "app/photos/tests"))
sys.path.insert(0, os.path.join(SOURCE, "bench"))
import e2e_driver as e2e  # noqa: E402
import photos_memory_bench as memory  # noqa: E402
import windowed_e2e  # noqa: E402

LONG = 3600  # seconds for one start to take in the whole store
TILE_LINE = b"RefVector add photo:"
TILE_FILL = (255, 254, 251)
# The tile background shows in a band 8 pixels wide around each thumbnail (about 4,600 pixels
# around a 158 x 118 one); a third of that is one tile on screen.
GRID_PIXELS = 1500
PAINT_DONE = b"[perf.photos.thumbnailview] [Paint done.]"
LOGGER = ('<logger name="photos.dscache" level="debug2"/>'
          '<logger name="perf.photos.thumbnailview" level="debug2"/>')


def logged_configuration(conf, path):
    """The kept store's configuration with the mirror's tile lines logged."""
    with open(conf, newline="") as f:
        document = f.read()
    opening = document.index("<log_manager")
    close = document.index(">", opening) + 1
    with open(path, "w", newline="") as f:
        f.write(document[:close] + "\r\n    " + LOGGER + document[close:])


class LogCounter:
    """Counts the tile lines photos.log gains from now on, reading only what is new."""

    def __init__(self, path):
        self.path = path
        self.offset = os.path.getsize(path) if os.path.exists(path) else 0
        self.count = 0
        self.rest = b""

    def update(self):
        if not os.path.exists(self.path):
            return self.count
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            chunk = f.read()
        self.offset += len(chunk)
        text = self.rest + chunk
        cut = text.rfind(b"\n") + 1
        self.count += text[:cut].count(TILE_LINE)
        self.rest = text[cut:]
        return self.count


def log_path(folders):
    return os.path.join(folders, "data", "Velmorant Photos", "photos.log")


def environment(folders, extra):
    env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(folders, "home"),
           "XDG_RUNTIME_DIR": os.path.join(folders, "run"),
           "XDG_DATA_HOME": os.path.join(folders, "data"),
           "XDG_CONFIG_HOME": os.path.join(folders, "config"),
           "XDG_CACHE_HOME": os.path.join(folders, "cache")}
    env.update(extra)
    for folder in ("home", "run"):
        os.makedirs(os.path.join(folders, folder), mode=0o700, exist_ok=True)
    return env


def wait_tiles(proc, counter, count, start):
    def done():
        return counter.update() >= count or not proc.alive()
    e2e.wait_until(done, f"{count} tiles from {proc.name}", LONG)
    e2e.check(proc.alive(), f"{proc.name} ended before its last tile")
    return time.monotonic() - start


def headless_start(h, folders, conf, count, run):
    counter = LogCounter(log_path(folders))
    start = time.monotonic()
    photos = e2e.Proc(h, f"headless{run}", [h.args.photos, "--conf", conf], stdin=True,
                      env=environment(folders, {"VL_PHOTOS_HOST": "headless"}))
    e2e.check(memory.answer(photos, f"waitready {LONG}", ["ready", "not ready"], LONG + 5) ==
              "ready", "the headless start did not become ready")
    ready = time.monotonic() - start
    every = wait_tiles(photos, counter, count, start)
    memory.quit_photos(photos)
    return ready, every


def grid_shown(display, shot):
    import numpy
    from PIL import Image
    # PPM: the quickest form for import to write and Pillow to read.
    taken = display.run(["import", "-window", "root", "ppm:" + shot])
    if taken.returncode != 0:
        return False
    with Image.open(shot) as image:
        pixels = numpy.asarray(image.convert("RGB"))
    return int((pixels == TILE_FILL).all(axis=2).sum()) >= GRID_PIXELS


def logged_time(line):
    """The wall-clock time of a log line: "[Sun Dec 13 16:41:56 2026:157] ..." (local time)."""
    stamp = line[1:line.index(b"]")].decode()
    seconds, millis = stamp.rsplit(":", 1)
    return time.mktime(time.strptime(seconds, "%a %b %d %H:%M:%S %Y")) + int(millis) / 1000


def first_grid_paint(path, offset):
    """The time of the thumbnail view's first finished paint after the first tile came."""
    with open(path, "rb") as f:
        f.seek(offset)
        tiles = False
        for line in f:
            if TILE_LINE in line:
                tiles = True
            elif tiles and PAINT_DONE in line:
                return logged_time(line)
    return None


def windowed_start(h, folders, conf, count, run):
    display = windowed_e2e.Display(e2e, h)
    try:
        display.start_trayer()
        counter = LogCounter(log_path(folders))
        first_line = counter.offset
        shot = os.path.join(h.dir, f"shot{run}.ppm")
        # The log's times are whole milliseconds of the wall clock.
        wall = time.time()
        start = time.monotonic()
        photos = e2e.Proc(h, f"windowed{run}", [h.args.photos, "--conf", conf],
                          env=environment(folders, {"DISPLAY": display.name}))
        e2e.wait_until(lambda: grid_shown(display, shot) or not photos.alive(),
                       f"the first grid of {photos.name}", LONG)
        e2e.check(photos.alive(), f"{photos.name} ended before its grid showed")
        seen = time.monotonic() - start
        every = wait_tiles(photos, counter, count, start)
        # A stop signal ends the program as its quit does, without asking about the uploads
        # the service (down) never took.
        photos.popen.send_signal(signal.SIGTERM)
        e2e.check(photos.wait_exit(600) == 0, f"{photos.name} did not end cleanly")
        painted = first_grid_paint(log_path(folders), first_line)
        e2e.check(painted is not None, "no paint of the grid after its first tile")
        return painted - wall, seen, every
    finally:
        display.stop()


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--photos")]
    photos_bin = None
    if "--photos" in argv:
        photos_bin = argv[argv.index("--photos") + 1]
        args = [a for a in args if a != photos_bin]
    build, kept, count = args[0], args[1], int(args[2])
    runs = int(args[3]) if len(args) > 3 else 3
    harness_args = type("Args", (), {
        "server": os.path.join(build, "app/server/photos-server"),
        "client": os.path.join(build, "app/server/photos-headless-client"),
        "photos": photos_bin or os.path.join(build, "app/photos/photos"),
        "source": SOURCE})
    h = e2e.Harness(harness_args)
    h.real_source = SOURCE
    failed = True
    try:
        folders = os.path.join(kept, "photos")
        conf = os.path.join(h.dir, "photos.xml")
        logged_configuration(os.path.join(kept, "photos.xml"), conf)
        headless, windowed = [], []
        for run in range(runs):
            headless.append(headless_start(h, folders, conf, count, run))
            windowed.append(windowed_start(h, folders, conf, count, run))
            (ready, every), (painted, seen, all_in) = headless[-1], windowed[-1]
            print(f"run {run + 1}: headless ready {ready:.2f} s, every photo in {every:.2f} s; "
                  f"windowed first grid painted {painted:.2f} s (seen {seen:.2f} s), every "
                  f"photo in {all_in:.2f} s", flush=True)
        ready, every = (statistics.median(v) for v in zip(*headless))
        painted, seen, all_in = (statistics.median(v) for v in zip(*windowed))
        print(f"{count} photos, median of {runs}: headless ready {ready:.2f} s, every photo in "
              f"{every:.2f} s; windowed first grid painted {painted:.2f} s ({painted - ready:+.2f} "
              f"s beside headless ready; seen in a screenshot {seen:.2f} s), every photo in "
              f"{all_in:.2f} s ({all_in / every:.2f} x headless)")
        failed = False
    finally:
        h.finish(failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
