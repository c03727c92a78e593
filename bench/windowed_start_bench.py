#!/usr/bin/python3
"""The windowed program's start over a large store beside the headless host's (not pass/fail).

  bench/windowed_start_bench.py BUILD_DIR FOLDER PHOTOS [RUNS] [--photos BIN]

FOLDER is a store that `bench/photos_memory_bench.py BUILD_DIR PHOTOS --keep FOLDER` filled
(PHOTOS photos). With the service down, as that bench measures, each run starts `photos` on the
store twice: once headless (VL_PHOTOS_HOST=headless) and once windowed on an Xvfb of its own
(1280 x 800) with trayer as the notification area. Both starts log the tiles the store mirror
adds ("photos.dscache" at debug2, the same lines in both hosts); the script counts them in
photos.log while the program runs. It prints, per run and as medians, from the start of the
process:

  headless  ready (the answer to "waitready"), every photo in (the PHOTOS-th tile's line)
  windowed  first grid on screen (the first read of the screen, taken again and again with
            XGetImage, whose tile backgrounds, RGB(255,254,251), make a third of one tile's:
            a read takes some 20-30 ms), every photo in

and the windowed figures over the headless ones. --photos names another `photos` (an earlier
build's) for the windowed and headless starts alike.

Uses the end-to-end driver's harness (app/server/tests/e2e_driver.py) and windowed_e2e.py's
display: folders and an X server of its own, nothing left running.
"""

import ctypes
import ctypes.util
import os
import signal
import statistics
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
LOGGER = '<logger name="photos.dscache" level="debug2"/>'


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
                      env=memory.environment(folders, {"VL_PHOTOS_HOST": "headless"}))
    e2e.check(memory.answer(photos, f"waitready {LONG}", ["ready", "not ready"], LONG + 5) ==
              "ready", "the headless start did not become ready")
    ready = time.monotonic() - start
    every = wait_tiles(photos, counter, count, start)
    memory.quit_photos(photos)
    return ready, every


class RootReader:
    """Reads the root window's pixels straight from the X server with Xlib's XGetImage (through
    ctypes): one request, where ImageMagick's import walks every window of the screen with a
    round trip each and took one to two seconds a shot while the program ran."""

    class Image(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int),
                    ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                    ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                    ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                    ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]

    ALL_PLANES, Z_PIXMAP = 0xFFFFFFFF, 2

    def __init__(self, name, size):
        self.xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.xlib.XGetImage.restype = ctypes.POINTER(self.Image)
        self.xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                        ctypes.c_ulong, ctypes.c_int]
        self.xlib.XFree.argtypes = [ctypes.c_void_p]
        self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.xlib.XOpenDisplay(name.encode())
        e2e.check(self.display, f"cannot open display {name}")
        self.root = self.xlib.XDefaultRootWindow(self.display)
        self.size = size

    def pixels(self):
        """The screen as an array of rows of (B, G, R, x) bytes (a 24-bit screen's 32-bit
        pixels, least significant byte first)."""
        import numpy
        width, height = self.size
        image = self.xlib.XGetImage(self.display, self.root, 0, 0, width, height,
                                    self.ALL_PLANES, self.Z_PIXMAP)
        e2e.check(bool(image), "XGetImage of the root window failed")
        try:
            got = image.contents
            e2e.check(got.bits_per_pixel == 32 and got.byte_order == 0,
                      f"a screen of {got.bits_per_pixel} bits per pixel, byte order "
                      f"{got.byte_order}")
            rows = numpy.ctypeslib.as_array(got.data, shape=(height, got.bytes_per_line))
            return rows[:, :width * 4].reshape(height, width, 4).copy()
        finally:
            self.xlib.XFree(image.contents.data)
            self.xlib.XFree(image)

    def close(self):
        self.xlib.XCloseDisplay(self.display)


def grid_shown(reader):
    pixels = reader.pixels()
    blue, green, red = TILE_FILL[2], TILE_FILL[1], TILE_FILL[0]
    tiles = (pixels[:, :, 0] == blue) & (pixels[:, :, 1] == green) & (pixels[:, :, 2] == red)
    return int(tiles.sum()) >= GRID_PIXELS


def windowed_start(h, folders, conf, count, run):
    display = windowed_e2e.Display(e2e, h)
    try:
        display.start_trayer()
        counter = LogCounter(log_path(folders))
        reader = RootReader(display.name, display.size)
        start = time.monotonic()
        photos = e2e.Proc(h, f"windowed{run}", [h.args.photos, "--conf", conf],
                          env=memory.environment(folders, {"DISPLAY": display.name}))
        # Polled without a pause: one read of the screen takes some 20-30 ms.
        while not grid_shown(reader) and photos.alive():
            e2e.check(time.monotonic() - start < LONG, f"no grid from {photos.name} within "
                                                       f"{LONG} s")
        e2e.check(photos.alive(), f"{photos.name} ended before its grid showed")
        seen = time.monotonic() - start
        reader.close()
        every = wait_tiles(photos, counter, count, start)
        # A stop signal ends the program as its quit does, without asking about the uploads
        # the service (down) never took.
        photos.popen.send_signal(signal.SIGTERM)
        e2e.check(photos.wait_exit(600) == 0, f"{photos.name} did not end cleanly")
        return seen, every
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
            (ready, every), (seen, all_in) = headless[-1], windowed[-1]
            print(f"run {run + 1}: headless ready {ready:.2f} s, every photo in {every:.2f} s; "
                  f"windowed first grid on screen {seen:.2f} s, every photo in {all_in:.2f} s",
                  flush=True)
        ready, every = (statistics.median(v) for v in zip(*headless))
        seen, all_in = (statistics.median(v) for v in zip(*windowed))
        print(f"{count} photos, median of {runs}: headless ready {ready:.2f} s, every photo in "
              f"{every:.2f} s; windowed first grid on screen {seen:.2f} s ({seen - ready:+.2f} s "
              f"beside headless ready), every photo in {all_in:.2f} s ({all_in / every:.2f} x "
              f"headless)")
        failed = False
    finally:
        h.finish(failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
