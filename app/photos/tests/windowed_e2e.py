#!/usr/bin/python3
"""The desktop program as a windowed program on an X server of its own, against photos-server,
as separate processes on loopback:

  windowed_e2e.py --server BIN --photos BIN --source DIR --demo BIN CASE

  no_display      without DISPLAY, "photos --help" prints its help and ends with 0, and a
                  start prints "cannot open display" and ends with 1.
  read_only_data  a data folder bound read-only: a message box titled "Photos" shows before
                  any main window, standard error names the folder and the cause, and Return
                  on the box ends the program with 1.
  window          on its own Xvfb (the layer tests' pinned fonts, strict UI-thread checks)
                  with trayer as the notification area: once signed in (the login of the
                  configuration) the main window titled "Photos" shows, carries the minimum
                  size 845 x 500 and no decorations, the autostart entry names the program with
                  the configuration and properties it was started with (absolute, plain
                  paths; desktop-file-validate passes), and the window draws the chrome the
                  main frame oracle draws from the program's pictures (title and status strip
                  contents left out);
                  a click on its close button hides it with the program alive, a double click
                  on the tray icon maps it again; Ctrl+W ends the program with 0, "LOGGING
                  ENDS" the last line of photos.log, no "[error]" line in it, and
                  db5.3_verify passing on its store.
  window_manager  the same under openbox: Alt+F4 hides the window, the tray icon maps it; a
                  stop signal (SIGTERM) ends the program as its quit does, without asking.
  display_lost    the X server ends while the window shows: the program ends with 0 after
                  closing its store ("LOGGING ENDS" last, db5.3_verify passing).
  reboot          started with "--launch-reason reboot": once start-up has finished only the
                  tray icon shows (no window, no sign-in dialog); the icon shows the window.
  offer_open      an account without albums (made by a headless run) started again with the
                  service up: with the sample album offer left open, the status strip shows
                  the connected icon (bitmap 310) within 5 s of the offer; once the service
                  stops, the not-connected icon (311) within 10 s; then the offer is closed and
                  Ctrl+W ends the program.
  album_tree      a headless program of the same user on other folders makes "Trip" and "Zoo";
                  the window, signed in on fresh folders, shows both rows under the root album
                  as the album tree oracle draws them (texts left out); dragging "Zoo" onto
                  "Trip" with the pointer (press, moves past 5 pixels, release) moves it: the
                  headless program sees Zoo under Trip, the server's store (decoded) files Zoo
                  in Trip's "collections", and the rows match the oracle's drawing again.
  sign_in_skin    signed out (no login element), the program's only window shows the sign-in
                  dialog: its left, right and bottom frame bands are the skin's stretched
                  bitmaps and its close square bitmap 385 composited over them, 386 under the
                  pointer; a click there ends the program with 0, "LOGGING ENDS" last.
  sign_in         signed out, a wrong password leaves the dialog up with its status in red
                  (150, 0, 0) and the keyboard in the password field, its text selected; the
                  right one, typed over it, signs in, the main window shows and the profile
                  remembers alice's address and password (opened with AES-GCM).
  splitter        the main frame's bar dragged far past the maximised window's right edge stops
                  at 600 pixels of navigation column, drawn from bitmap 228, and Ctrl+W stores
                  600 in the desktop preferences record; the next start shows it there, and
                  dragged far left it stops at 200, which is stored.
  tray_menu       a click on the tray icon opens its menu, an override-redirect window; Down
                  four times and Return choose Exit, which ends the program as its quit does.
  address_book    the Contacts row's button opens the address book; New Contact, "Bob" Tab
                  "Lee" Tab "bob@example.com" Return: one row 20 pixels high in COLOR_HIGHLIGHT,
                  no white pixel in its icon cell; after the quit the server's store holds the
                  contact with those names, a member of alice's accepted group.
  options         Ctrl+comma maps the options sheet, transient for the main window, its pages
                  in COLOR_BTNFACE; on the Slideshow tab (placed by photos-ui-demo's options
                  scene) the delay set to 7 and Return store PREF_DELAY_IN_SLIDESHOW 7 in the
                  global preferences record (decoded after the quit).
  about           Alt+H and A open the about box: its window of the size MapDialogRect gives
                  template 100's 399 x 297 dialog units (photos-ui-demo --headless about) and
                  its border the composition of bitmaps 410-417 (ui_image_oracle.py
                  about-frame, the banner over the top-left corner left out); Escape closes it.
  export          a headless run imports "Trip" (three ImageMagick JPEGs); windowed, Trip's
                  row, Ctrl+A, Ctrl+E, Up Up (Medium) and Return export them into
                  <pictures>/Velmorant/Trip (XDG_PICTURES_DIR of the case's folders), which a
                  stub xdg-open records: each 800 pixels on its longer side and at least 30 dB
                  PSNR against ImageMagick's -resize 800x800 of its source.
  share           a headless run imports "Summer"; windowed, the Share albums button (found by
                  its picture), the Summer row's label, Next, "a@x.org, b@y.com" into To, Tab
                  Tab, "Hi" into the message, Next and Finish (the default button, found by its
                  black frame: Return belongs to the wizard's edits): the contacts page draws
                  its address-book button without white over the skin, and the server's store
                  holds one VlShareListAddRequest per recipient naming Summer with "Hi".

A fresh account is offered a sample album when its store is ready (or, in "reboot", when the
window first shows); the cases close that dialog before going on.

photos-ui-demo (--demo) lays the program's own dialogs out in-process where a case needs a
place or a size inside one.

The program runs with its own windowed host (no VL_PHOTOS_HOST). Uses the photos-server harness
of app/server/tests/e2e_driver.py and the script runner of login_e2e.py (every wait has a
deadline; no process or port is left behind).
"""

import json
import os
import re
import signal
import subprocess
import sys
import time

import login_e2e
import main_road_e2e
import mirror_e2e

TITLE = "Photos"  # string 237 of the branding folder
FIRST_ALBUM_HINT = "Create a Sample Album"  # the first-album hint's caption
MINIMUM = "program specified minimum size: 845 by 500"
# Flags 2 (decorations given), decorations 0.
UNDECORATED = "= 0x2, 0x0, 0x0"


def photos_environment(h, folders, display=None):
    """The program's environment: XDG folders of its own, the layer tests' fonts, strict checks;
    DISPLAY only when given."""
    env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(folders, "home"),
           "XDG_RUNTIME_DIR": os.path.join(folders, "run"),
           "XDG_DATA_HOME": os.path.join(folders, "data"),
           "XDG_CONFIG_HOME": os.path.join(folders, "config"),
           "XDG_CACHE_HOME": os.path.join(folders, "cache"),
           "FONTCONFIG_FILE": os.path.join(h.real_source, "lib/platform/ui/tests/fonts.conf"),
           "VL_UI_STRICT": "1"}
    # No device of the machine: the camera library and SANE look for their drivers and
    # backends in an empty folder, so a camera or scanner on the machine changes nothing.
    no_devices = os.path.join(folders, "no-devices")
    env.update({"CAMLIBS": no_devices, "IOLIBS": no_devices, "SANE_CONFIG_DIR": no_devices})
    if display is not None:
        env["DISPLAY"] = display
    for folder in ("home", "run", "no-devices"):
        os.makedirs(os.path.join(folders, folder), mode=0o700, exist_ok=True)
    return env


def case_no_display(d, h):
    folders = os.path.join(h.dir, "photos")
    env = photos_environment(h, folders)
    helped = subprocess.run([h.args.photos, "--help"], env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=d.WAIT)
    d.check(helped.returncode == 0, f"--help ended with {helped.returncode}: {helped.stderr}")
    d.check(helped.stdout.startswith("Usage: photos"), f"--help printed {helped.stdout!r}")
    conf = os.path.join(h.dir, "photos.xml")
    # A port nobody listens on: the start must end before it looks for the service.
    d.photos_configuration(h, d.free_port(), conf)
    started = subprocess.run([h.args.photos, "--conf", conf], env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=d.WAIT)
    d.check(started.returncode == 1, f"a start without a display ended with {started.returncode}")
    d.check("cannot open display" in started.stderr, f"a start without a display said "
                                                     f"{started.stderr!r}")


def case_read_only_data(d, h):
    """A data folder that cannot be written (bound read-only over itself, in a mount namespace
    of the program's own): before any main window, a message box of the program titled
    "Photos" shows, the same text naming the folder and the cause is on standard error, and
    Return on the box ends the program with 1."""
    if os.geteuid() != 0:
        raise d.Skipped("a read-only mount needs root")
    display = Display(d, h)
    folders = os.path.join(h.dir, "photos")
    data = os.path.join(folders, "data", "Velmorant Photos")
    os.makedirs(data)
    env = photos_environment(h, folders, display.name)
    script = ('mount --bind "$DATA" "$DATA" && mount -o remount,bind,ro "$DATA" "$DATA" && '
              'exec "$@"')
    photos = d.Proc(h, "photos", ["unshare", "-m", "sh", "-c", script, "sh", h.args.photos],
                    env=dict(env, DATA=data))
    boxes = []

    def box_shown():
        found = display.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"])
        boxes[:] = [hex(int(w)) for w in found.stdout.split()]
        return bool(boxes) or not photos.alive()

    d.wait_until(box_shown, "a message box titled Photos", d.WAIT * 2)
    d.check(photos.alive(), f"photos ended with {photos.popen.returncode}: {photos.log()}")
    d.check(len(boxes) == 1 and geometry(display, boxes[0])[0] < 845,
            f"windows titled {TITLE!r}: {[(b, geometry(display, b)) for b in boxes]}")
    told = (f"photos: Photos cannot write in its data folder {data} (Read-only file system). "
            "Make the folder writable, then start Photos again.")
    d.check(photos.log().splitlines() == [told], f"standard error: {photos.log()!r}")
    # Without a window manager the keyboard follows the pointer.
    display.run(["xdotool", "mousemove", "--sync", "--window", boxes[0], "20", "20"])
    display.run(["xdotool", "key", "Return"])
    d.check(photos.wait_exit() == 1, f"the start ended with {photos.popen.returncode}")
    display.stop()


class Display:
    """Xvfb on a display number it picks itself, with trayer and, on request, openbox; each one
    a process of the harness, stopped by `stop`."""

    def __init__(self, d, h, size=(1280, 800), randr=False):
        self.d = d
        self.h = h
        self.size = size
        read_end, write_end = os.pipe()
        os.set_inheritable(write_end, True)
        try:
            # The harness's Proc passes no descriptors, so the server names its display through
            # a file descriptor it inherits here.
            self.server = d.Proc.__new__(d.Proc)
            self.server.name = "xvfb"
            self.server.out_path = os.path.join(h.dir, "xvfb.out")
            self.server.err_path = os.path.join(h.dir, "xvfb.err")
            with open(self.server.out_path, "ab") as out, open(self.server.err_path, "ab") as err:
                self.server.popen = subprocess.Popen(
                    ["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp"] +
                    (["+extension", "RANDR"] if randr else []) +
                    ["-screen", "0", f"{size[0]}x{size[1]}x24"],
                    stdout=out, stderr=err, stdin=subprocess.DEVNULL, start_new_session=True,
                    pass_fds=(write_end,))
            h.procs.append(self.server)
        finally:
            os.close(write_end)
        number = b""
        end = time.monotonic() + d.WAIT
        while b"\n" not in number and time.monotonic() < end:
            chunk = os.read(read_end, 32)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        d.check(number.strip().isdigit(), f"Xvfb named no display ({number!r})")
        self.name = ":" + number.strip().decode()
        self.env = {"PATH": "/usr/bin:/bin", "DISPLAY": self.name, "HOME": h.dir}
        self.others = []

    def run(self, argv, seconds=None):
        return subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=seconds or self.d.WAIT)

    def start_trayer(self):
        trayer = self.d.Proc(self.h, "trayer", ["trayer", "--edge", "bottom", "--align", "right",
                                                "--widthtype", "request", "--height", "24"],
                             env=self.env)
        self.others.append(trayer)
        self.d.wait_until(lambda: '("panel" "trayer")' in self.tree() or not trayer.alive(),
                          "trayer's panel")
        self.d.check(trayer.alive(), "trayer ended")

    def start_openbox(self):
        openbox = self.d.Proc(self.h, "openbox", ["openbox", "--sm-disable"], env=self.env)
        self.others.append(openbox)

        def settled():
            # The check window comes first, then the work area; at the very end openbox gives
            # the focus to its check window, and only then does it take windows.
            root = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK", "_NET_WORKAREA"]).stdout
            check = re.search(r"window id # (0x[0-9a-f]+)", root)
            focus = self.run(["xdotool", "getwindowfocus"]).stdout.strip()
            return (check is not None and "_NET_WORKAREA(CARDINAL) = " in root and
                    focus.isdigit() and int(check.group(1), 16) == int(focus))

        self.d.wait_until(lambda: settled() or not openbox.alive(), "openbox's start")
        self.d.check(openbox.alive(), "openbox ended")

    def tree(self, window=None):
        return self.run(["xwininfo", "-tree"] + (["-id", window] if window else ["-root"])).stdout

    def map_state(self, window):
        info = self.run(["xwininfo", "-id", window]).stdout
        found = re.search(r"Map State: (\w+)", info)
        return found.group(1) if found else ""

    def wait_map_state(self, window, state):
        self.d.wait_until(lambda: self.map_state(window) == state, f"{window} {state}")

    def stop(self):
        for proc in reversed(self.others + [self.server]):
            if proc.alive():
                proc.stop()


def main_window(d, display, photos):
    """The X window of the shown main window, found by its title once it is mapped. The tray
    icon's window may carry the same title while the status line is still empty, and may map
    first; the main window is the one of at least the minimum width, waited for until it
    shows."""
    seen = {"windows": [], "frames": []}

    def shown():
        found = display.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"])
        seen["windows"] = [hex(int(w)) for w in found.stdout.split()]
        seen["frames"] = [w for w in seen["windows"] if geometry(display, w)[0] >= 845]
        return bool(seen["frames"]) or not photos.alive()

    d.wait_until(shown, f"main window titled {TITLE!r}", seconds=d.WAIT * 2,
                 seen=lambda: f"windows {seen['windows']}, main windows {seen['frames']}")
    d.check(photos.alive(), f"photos ended with {photos.popen.returncode}")
    d.check(len(seen["frames"]) == 1,
            f"windows titled {TITLE!r}: {seen['windows']}, main windows {seen['frames']}")
    return seen["frames"][0]


def dismiss_first_album_hint(d, display):
    """A fresh account without albums is offered a sample album once its store is ready (and
    again on a restore from the tray when that offer could not show): waits for that dialog
    and closes it, so that it neither takes the main window's activation nor keeps the program
    from quitting."""
    dismiss_dialog(d, display, FIRST_ALBUM_HINT)


def dismiss_dialog(d, display, caption):
    """Waits for the program's dialog titled `caption` and closes it with Escape."""
    dialog = escape_dialog(d, display, caption)
    # The dialog's window goes when it ends. Another of the same caption may open right after
    # (a notice after uploads that finished again): that one is the caller's to see.
    d.wait_until(lambda: dialog not in windows_titled(display, caption), f"the end of {caption!r}")


def escape_dialog(d, display, caption):
    """Waits for the program's dialog titled `caption` and presses Escape in it, as a person
    does; answers its window. A dialog under another one opened from its loop takes no keys
    until that one ends: the caller waits for the end it expects."""
    dialog = find_dialog_window(d, display, caption)
    # The keyboard follows a click, as for a user: one on the dialog's text, then Escape.
    # Without a window manager nothing keeps the dialog above the main window: raised first.
    display.run(["xdotool", "windowraise", dialog])
    display.run(["xdotool", "mousemove", "--sync", "--window", dialog, "40", "60", "click", "1"])
    display.run(["xdotool", "key", "Escape"])
    return dialog


def windows_titled(display, title):
    """The visible windows titled `title`, as hex ids."""
    return [hex(int(w)) for w in display.run(["xdotool", "search", "--onlyvisible", "--name",
                                              f"^{title}$"]).stdout.split()]


def wait_gone(d, display, caption, what):
    """Waits until no visible window carries `caption`: a dialog's window goes when it ends."""
    d.wait_until(lambda: not windows_titled(display, caption), what)

def tray_icon(d, display, photos):
    """The program's window docked in trayer's panel: the one of its windows inside the panel."""
    panel = re.search(r"^\s*(0x[0-9a-f]+) .*\(\"panel\" \"trayer\"\)", display.tree(), re.M)
    d.check(panel, "no trayer panel")
    inside = set()

    def docked():
        own = display.run(["xdotool", "search", "--pid", str(photos.popen.pid)]).stdout.split()
        listed = display.tree(panel.group(1))
        inside.clear()
        inside.update(hex(int(w)) for w in own if hex(int(w)) + " " in listed)
        return bool(inside)

    d.wait_until(docked, "the program's icon in trayer's panel")
    d.check(len(inside) == 1, f"the program docked {sorted(inside)}")
    return inside.pop()


def focus(d, display, window):
    """Gives `window` the keyboard as a user does, with a click into its client area (openbox
    takes focus by clicks; a raise alone leaves it where it was)."""
    display.run(["xdotool", "mousemove", "--sync", "--window", window, "600", "400", "click",
                 "1"])
    d.wait_until(lambda: display.run(["xdotool", "getwindowfocus"]).stdout.strip() ==
                 str(int(window, 16)), f"the keyboard on {window}",
                 seen=lambda: "the keyboard on " + repr(display.run(
                     ["xdotool", "getwindowfocus", "getwindowname"]).stdout.strip()))


def geometry(display, window):
    """The window's width and height; (0, 0) once it is gone."""
    info = display.run(["xwininfo", "-id", window]).stdout
    width = re.search(r"Width: (\d+)", info)
    height = re.search(r"Height: (\d+)", info)
    return (int(width.group(1)), int(height.group(1))) if width and height else (0, 0)


def compare_with_oracle(d, h, display, window, folder):
    """The displayed window against the main frame oracle's chrome (active, not maximised, the
    layer's metrics: caption 23, menu band 20 pixels high); the title and everything the status
    strip shows between its ends (texts, status icon) are left out. The window takes its
    activation back from a dialog that just closed, and paints its caption active, a moment
    after the dialog's window goes: the shot is taken again until it matches or time is up."""
    shot = os.path.join(folder, "window.png")
    width, height = geometry(display, window)
    caption, band, side = 23, 20, 15
    minimise = width - 4 - side - 2 * (caption - 5)
    skips = [(34, 1, minimise - 2, caption + 1), (10, height - 27, width - 18, height - 1)]
    oracle = os.path.join(h.real_source, "tests/oracles/main_frame_oracle.py")
    argv = [sys.executable, oracle, "chrome", shot, os.path.join(h.real_source, "app/photos/res"),
            os.path.join(h.real_source, "app/photos/branding"), str(caption), str(band), "1", "0"]
    for box in skips:
        argv += ["--skip"] + [str(v) for v in box]
    last = {}

    def matches():
        taken = display.run(["import", "-window", window, shot])
        d.check(taken.returncode == 0, f"import -window: {taken.stderr}")
        result = subprocess.run(argv + ["--expected", os.path.join(folder, "expected.png")],
                                capture_output=True, text=True, timeout=d.WAIT * 2)
        last["said"] = result.stdout + result.stderr
        return result.returncode == 0 and result.stdout.strip().endswith("ok")

    d.wait_until(matches, "match with the main frame oracle's chrome",
                 seen=lambda: f"the oracle: {last['said']}")


def import_headlessly(d, h, folders, conf, pictures, env):
    """Imports the folder `pictures` (with its sub-folders) through a headless `photos` on
    `folders`, waits until it is stored and uploaded, and quits it: the windowed program then
    starts on a store that holds the photos."""
    headless = d.start_photos(h, "headless", folders, conf, env)
    headless.wait_out("post 0x8017 0 0")
    mirror_e2e.wait_ready(d, headless)
    answer = main_road_e2e.answer_of(d, headless, f"import -r - {pictures}",
                                     ["importing .*", "import refused.*", "store not ready"],
                                     d.WAIT)
    d.check(answer.startswith("importing /vl/10000/"), f"import: {answer}")
    d.check(main_road_e2e.answer_of(d, headless, f"waitidle {d.WAIT * 3}",
                                    ["idle", "not idle"], d.WAIT * 3) == "idle",
            "the import did not end")
    # Quitting with originals still uploading would ask first.
    d.check(main_road_e2e.answer_of(d, headless, f"waituploads {d.WAIT * 3}",
                                    ["uploads done", "uploads pending"], d.WAIT * 3) ==
            "uploads done", "the uploads did not end")
    headless.send("quit")
    d.check(headless.wait_exit() == 0, f"the headless host ended with "
                                       f"{headless.popen.returncode}")


def case_setup(d, h):
    """A case's usual start: the test fonts, its own service, the data folders and a
    configuration naming the service; returns fonts, server, folders, conf."""
    d.SOURCE = h.real_source
    fonts = {"FONTCONFIG_FILE": os.path.join(d.SOURCE, "lib/platform/ui/tests/fonts.conf")}
    server = login_e2e.start_server(h, "server")
    folders = os.path.join(h.dir, "photos")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    return fonts, server, folders, conf


def start_photos(d, h, display, folders, server, extra=()):
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    return d.Proc(h, "photos", [h.args.photos, "--conf", conf] + list(extra),
                  env=photos_environment(h, folders, display.name))


# What the program logs once its sign-in dialog asks for the login (before, it takes no keys).
SIGN_IN_ASKED = "The sign-in dialog asks for the email and password"


def log_lines(folders):
    path = os.path.join(folders, "data", "Velmorant Photos", "photos.log")
    return mirror_e2e.log_text(path).rstrip("\n").splitlines()


def check_ended(d, photos, folders, how):
    """The program ended with 0 after its last log line, its store whole."""
    d.check(photos.wait_exit() == 0, f"{how} ended photos with {photos.popen.returncode}")
    log = log_lines(folders)
    d.check(log and "LOGGING ENDS" in log[-1], f"the log's last line is {log[-1:]!r}")
    store = os.path.join(folders, "data", "Velmorant Photos", "vl_070227.vol")
    verify = subprocess.run(["db5.3_verify", "-h", store, "default_db.bdb"],
                            capture_output=True, text=True, timeout=d.WAIT)
    d.check(verify.returncode == 0, f"db5.3_verify on {store}: {verify.stderr}")


def close_with_ctrl_w(d, display, window, photos, folders, server, notices=()):
    """Ctrl+W on the main window ends the program whole (check_ended); then the display and the
    service stop. `notices` are captions of dialogs the program may open at any moment (the
    notice after uploads): one that shows is closed first, also when it comes between the
    click and the key."""
    for _ in range(3):
        for caption in notices:
            if windows_titled(display, caption):
                dismiss_dialog(d, display, caption)
        focus(d, display, window)
        display.run(["xdotool", "key", "ctrl+w"])
        if not notices:
            break
        try:
            d.wait_until(lambda: not photos.alive(), "the end of the program", d.WAIT // 3)
            break
        except d.Failure:
            pass
    check_ended(d, photos, folders, "Ctrl+W")
    display.stop()
    d.check(server.stop() == 0, "server did not stop cleanly")


def double_click(display, icon):
    display.run(["xdotool", "mousemove", "--sync", "--window", icon, "4", "4", "click",
                 "--repeat", "2", "--delay", "80", "1"])


def case_window(d, h):
    server = login_e2e.start_server(h, "server")
    display = Display(d, h)
    display.start_trayer()
    folders = os.path.join(h.dir, "photos")
    # Properties named by a path that is not in its plainest form: the autostart entry names
    # them as an absolute, plain path.
    os.makedirs(os.path.join(h.dir, "sub"))
    props = os.path.join(h.dir, "start.props")
    with open(props, "w") as f:
        f.write("Unused=1\n")
    photos = start_photos(d, h, display, folders, server,
                          ["--props", os.path.join(h.dir, "sub", "..", "start.props")])

    window = main_window(d, display, photos)
    # The frame maps inside the end of start-up, just before that end's last log line (and
    # earlier, with its sign-in dialog, only when start-up keeps waiting for the service).
    d.wait_until(lambda: any("stop CMainFrame::OnFinishStartup" in line
                             for line in log_lines(folders)) or not photos.alive(),
                 "the end of start-up after the window showed")
    dismiss_first_album_hint(d, display)
    # Signed in, the window writes the entry that starts the program at log-in, with the
    # configuration and properties it was started with.
    entry = os.path.join(folders, "config", "autostart", "velmorant-photos.desktop")
    d.wait_until(lambda: os.path.exists(entry), "the autostart entry after the sign-in")
    checked = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True,
                             timeout=d.WAIT)
    d.check(checked.returncode == 0, f"desktop-file-validate: {checked.stdout}{checked.stderr}")
    with open(entry) as f:
        exec_line = [line for line in f.read().splitlines() if line.startswith("Exec=")]
    conf = os.path.join(h.dir, "photos.xml")
    d.check(exec_line == [f"Exec={h.args.photos} --launch-reason reboot --conf {conf} "
                          f"--props {props}"], f"the autostart entry's command: {exec_line}")
    hints = display.run(["xprop", "-id", window, "WM_NORMAL_HINTS", "_MOTIF_WM_HINTS"]).stdout
    d.check(MINIMUM in hints, f"the window's size hints: {hints}")
    d.check(UNDECORATED in hints, f"the window asks for decorations: {hints}")
    compare_with_oracle(d, h, display, window, h.dir)

    # The caption's close button hides the window; the program goes on.
    width, _ = geometry(display, window)
    display.run(["xdotool", "mousemove", "--sync", "--window", window, str(width - 12), "13",
                 "click", "1"])
    display.wait_map_state(window, "IsUnMapped")
    d.check(photos.alive(), f"the close button ended photos ({photos.popen.returncode})")
    double_click(display, tray_icon(d, display, photos))
    display.wait_map_state(window, "IsViewable")

    # Ctrl+W quits.
    close_with_ctrl_w(d, display, window, photos, folders, server)
    # A healthy start, sign-in and quit log no error.
    errors = [line for line in log_lines(folders) if "] [error] [" in line]
    d.check(not errors, f"errors in photos.log: {errors}")


def case_window_manager(d, h):
    """Under openbox Alt+F4 hides the window and a double click on the tray icon maps it; a
    stop signal ends the program as its quit does, without asking."""
    server = login_e2e.start_server(h, "server")
    display = Display(d, h)
    display.start_trayer()
    display.start_openbox()
    folders = os.path.join(h.dir, "photos")
    photos = start_photos(d, h, display, folders, server)

    window = main_window(d, display, photos)
    dismiss_first_album_hint(d, display)
    focus(d, display, window)
    display.run(["xdotool", "key", "alt+F4"])
    display.wait_map_state(window, "IsUnMapped")
    d.check(photos.alive(), f"Alt+F4 ended photos ({photos.popen.returncode})")
    double_click(display, tray_icon(d, display, photos))
    display.wait_map_state(window, "IsViewable")

    photos.popen.send_signal(signal.SIGTERM)
    check_ended(d, photos, folders, "SIGTERM")
    display.stop()
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_reboot(d, h):
    """Started at log-in ("--launch-reason reboot"): once start-up has finished only the tray
    icon shows, no window and no sign-in dialog; a double click on the icon shows the window."""
    server = login_e2e.start_server(h, "server")
    display = Display(d, h)
    display.start_trayer()
    folders = os.path.join(h.dir, "photos")
    photos = start_photos(d, h, display, folders, server, ["--launch-reason", "reboot"])

    icon = tray_icon(d, display, photos)
    d.wait_until(lambda: any("stop CMainFrame::OnFinishStartup" in line
                             for line in log_lines(folders)) or not photos.alive(),
                 "the end of start-up")
    d.check(photos.alive(), f"photos ended with {photos.popen.returncode}")
    shown = display.run(["xdotool", "search", "--onlyvisible", "--pid",
                         str(photos.popen.pid)]).stdout.split()
    d.check([hex(int(w)) for w in shown] == [icon],
            f"visible at a reboot start: {[hex(int(w)) for w in shown]}, the icon {icon}")
    found = [hex(int(w)) for w in
             display.run(["xdotool", "search", "--name", f"^{TITLE}$"]).stdout.split()]
    frames = [w for w in found if geometry(display, w)[0] >= 845]
    d.check(len(frames) == 1, f"windows titled {TITLE!r}: {found}, main windows {frames}")
    window = frames[0]
    d.check(display.map_state(window) != "IsViewable", "the window shows at a reboot start")
    double_click(display, icon)
    display.wait_map_state(window, "IsViewable")
    # Readiness came while the window was in the tray: the restore offers the sample album.
    dismiss_first_album_hint(d, display)

    photos.popen.send_signal(signal.SIGTERM)
    check_ended(d, photos, folders, "SIGTERM")
    display.stop()
    d.check(server.stop() == 0, "server did not stop cleanly")


# The status strip's icon: bitmap 310 connected, 311 not connected (10 x 10, straight alpha).
STATUS_ICONS = {"connected": "frame_status_online.png",
                "not connected": "frame_status_offline.png"}
STRIP_HEIGHT = 29


def status_icon(d, h, display, window):
    """Which status icon the window's status strip shows: "connected", "not connected" or
    None, found by the opaque pixels of either bitmap."""
    import numpy as np
    from PIL import Image
    shot = np.asarray(screenshot(d, display, window, os.path.join(h.dir, "strip.png")))
    strip = shot[-STRIP_HEIGHT:].astype(int)
    for name, picture in STATUS_ICONS.items():
        icon = np.asarray(Image.open(os.path.join(h.real_source, "app/photos/res", picture))
                          .convert("RGBA")).astype(int)
        rows, columns = icon.shape[:2]
        places = strip.shape[1] - columns + 1
        for top in range(strip.shape[0] - rows + 1):
            fits = np.ones(places, bool)
            for y, x in np.argwhere(icon[:, :, 3] == 255):
                fits &= np.all(strip[top + y, x:x + places] == icon[y, x, :3], axis=1)
            if fits.any():
                return name
    return None


def case_offer_open(d, h):
    """The sample album offer, open at a start, holds up neither the sign-in nor the status
    strip: connected within 5 s of the offer, not connected soon after the service stops."""
    fonts, server, folders, conf = case_setup(d, h)
    headless = d.start_photos(h, "headless", folders, conf, fonts)
    mirror_e2e.wait_ready(d, headless)
    login_e2e.quit_photos(d, headless)

    display = Display(d, h)
    display.start_trayer()
    photos = start_photos(d, h, display, folders, server)
    found = display.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                         f"^{FIRST_ALBUM_HINT}$"], seconds=d.WAIT * 2)
    offered = time.monotonic()
    d.check(found.returncode == 0 and found.stdout.split(), f"no sample album offer: {found.stderr}")
    window = main_window(d, display, photos)
    shown = {"icon": None}

    def icon_is(name):
        shown["icon"] = status_icon(d, h, display, window)
        return shown["icon"] == name

    d.wait_until(lambda: icon_is("connected"), "the connected icon with the offer open",
                 max(0.5, 5 - (time.monotonic() - offered)), seen=lambda: shown["icon"])
    d.check(server.stop() == 0, "server did not stop cleanly")
    d.wait_until(lambda: icon_is("not connected"), "the not-connected icon after the service "
                 "stopped", 10, seen=lambda: shown["icon"])
    dismiss_first_album_hint(d, display)
    focus(d, display, window)
    display.run(["xdotool", "key", "ctrl+w"])
    check_ended(d, photos, folders, "Ctrl+W")
    display.stop()


def case_display_lost(d, h):
    """The display going away while the program runs ends it as its quit does: the store closed
    and whole, "LOGGING ENDS" last."""
    server = login_e2e.start_server(h, "server")
    display = Display(d, h)
    folders = os.path.join(h.dir, "photos")
    photos = start_photos(d, h, display, folders, server)
    main_window(d, display, photos)
    display.server.stop()
    check_ended(d, photos, folders, "the lost display")
    d.check(server.stop() == 0, "server did not stop cleanly")


# The album tree's place in the main window (caption 23 and menu band 20 pixels, the frame's
# 2-pixel edge) and the navigation column's width; rows are 20 pixels, the two group and contact
# roots 33.
TREE_LEFT, TREE_TOP, TREE_WIDTH, TREE_ROWS_HEIGHT = 6, 45, 200, 160
CURRENT_ACTIVE, CURRENT_INACTIVE, WHITE = [113, 169, 214], [227, 233, 236], [255, 255, 255]


def tree_rows(albums, current, current_fill):
    """The rows the album tree shows for the user's albums `albums` ((name, depth, has
    children) below the root album, in order) with `current` the current album's name: the
    album tree oracle's description, each text left out up to the row's button or its end."""
    rows, buttons, top = [], [], 0

    def row(name, height, depth, children, image, button=None):
        nonlocal top
        x = 15 * depth + 16 + (16 if image >= 0 else 0) + 5
        end = TREE_WIDTH - 9 - 18 - 2 if button else TREE_WIDTH
        fill = current_fill if name == current else WHITE
        rows.append({"top": top, "height": height, "depth": depth, "children": children,
                     "expanded": children, "image": image, "shift": 0, "fill": fill,
                     "text": max(0, end - x - 2)})
        if button:
            buttons.append([len(rows) - 1, button])
        top += height

    row("Albums", 20, 0, bool(albums), -1, 430)
    for name, depth, children in albums:
        row(name, 20, depth, children, 3)
    row("Group Albums", 33, 0, True, -1, 430)
    row("Groups you own", 20, 1, False, -1)
    row("Groups you belong to", 20, 1, False, -1)
    row("Contacts", 33, 0, False, -1, 629)
    return {"width": TREE_WIDTH, "height": TREE_ROWS_HEIGHT, "rows": rows, "buttons": buttons}


def tree_matches(d, h, display, window, folder, variants):
    """Whether a crop of the window over the tree's rows equals the album tree oracle's drawing
    of one of `variants` (row descriptions); the oracle's answer for the first otherwise."""
    shot = os.path.join(folder, "tree_window.png")
    if display.run(["import", "-window", window, shot]).returncode != 0:
        return False, "import -window failed"
    crop = os.path.join(folder, "tree.png")
    cut = subprocess.run(["convert", shot, "-crop",
                          f"{TREE_WIDTH}x{TREE_ROWS_HEIGHT}+{TREE_LEFT}+{TREE_TOP}", "+repage",
                          crop], capture_output=True, text=True, timeout=d.WAIT)
    if cut.returncode != 0:
        return False, cut.stderr
    oracle = os.path.join(h.real_source, "tests/oracles/album_tree_oracle.py")
    first = None
    for index, variant in enumerate(variants):
        rows = os.path.join(folder, f"rows{index}.json")
        with open(rows, "w", encoding="utf-8") as f:
            json.dump(variant, f)
        result = subprocess.run([sys.executable, oracle, "rows", crop,
                                 os.path.join(h.real_source, "app/photos/res"), rows,
                                 "--expected", os.path.join(folder, f"expected{index}.png")],
                                capture_output=True, text=True, timeout=d.WAIT * 2)
        if result.returncode == 0 and result.stdout.strip().endswith("ok"):
            return True, "ok"
        first = first or (result.stdout + result.stderr).strip()
    return False, first


def wait_tree(d, h, display, window, folder, variants, what):
    answer = [None]

    def shown():
        matched, answer[0] = tree_matches(d, h, display, window, folder, variants)
        return matched

    deadline = time.monotonic() + d.WAIT * 2
    while not shown():
        d.check(time.monotonic() < deadline, f"{what}: {answer[0]}")
        time.sleep(0.5)


def case_album_tree(d, h):
    server = login_e2e.start_server(h, "server")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    maker = d.start_photos(h, "maker", os.path.join(h.dir, "maker"), conf)
    mirror_e2e.wait_ready(d, maker)
    trip = d.ask(maker, "mkalbum - Trip", "created ")[len("created "):]
    zoo = d.ask(maker, "mkalbum - Zoo", "created ")[len("created "):]
    d.check(trip and zoo, f"mkalbum answered {trip!r} and {zoo!r}")

    display = Display(d, h)
    display.start_trayer()
    folders = os.path.join(h.dir, "photos")
    photos = start_photos(d, h, display, folders, server)
    window = main_window(d, display, photos)
    before = [tree_rows([("Trip", 1, False), ("Zoo", 1, False)], "Albums", fill)
              for fill in (CURRENT_ACTIVE, CURRENT_INACTIVE)]
    wait_tree(d, h, display, window, h.dir, before, "Trip and Zoo under the root album")

    # Zoo's row (the third) onto Trip's (the second), in steps past the 5-pixel threshold.
    x = TREE_LEFT + 80
    zoo_y, trip_y = TREE_TOP + 40 + 10, TREE_TOP + 20 + 10
    display.run(["xdotool", "mousemove", "--sync", "--window", window, str(x), str(zoo_y),
                 "mousedown", "1"])
    for y in (zoo_y - 3, zoo_y - 8, trip_y + 4, trip_y):
        display.run(["xdotool", "mousemove", "--sync", "--window", window, str(x), str(y)])
        time.sleep(0.1)
    display.run(["xdotool", "mouseup", "1"])

    # The move reaches the server: the headless program sees Zoo under Trip.
    deadline = time.monotonic() + d.WAIT * 2
    while True:
        lines = mirror_e2e.tree(d, maker)
        trip_index = next((i for i, line in enumerate(lines)
                           if line.strip().startswith("Trip |")), None)
        under_trip = (trip_index is not None and trip_index + 1 < len(lines) and
                      lines[trip_index + 1].strip().startswith("Zoo |") and
                      len(lines[trip_index + 1]) - len(lines[trip_index + 1].lstrip(" ")) >
                      len(lines[trip_index]) - len(lines[trip_index].lstrip(" ")))
        if under_trip:
            break
        d.check(time.monotonic() < deadline, "Zoo did not move under Trip:\n" + "\n".join(lines))
        time.sleep(0.3)
    # The moved album's row is made again under Trip; the selection may stay with it or pass
    # to its new parent.
    after = [tree_rows([("Trip", 1, True), ("Zoo", 2, False)], current, fill)
             for current in ("Zoo", "Trip") for fill in (CURRENT_ACTIVE, CURRENT_INACTIVE)]
    wait_tree(d, h, display, window, h.dir, after, "Zoo's row under Trip")

    focus(d, display, window)
    display.run(["xdotool", "key", "ctrl+w"])
    check_ended(d, photos, folders, "Ctrl+W")
    display.stop()
    login_e2e.quit_photos(d, maker)
    d.check(server.stop() == 0, "server did not stop cleanly")
    served = d.store_records(h.real_source, os.path.join(server.data, "store"))
    record = served.get(zoo)
    d.check(record is not None, "the server's store holds no album at " + zoo)
    memberships = d.field(record, "vm")
    names = [f.name.decode(errors="replace") for f in memberships.value.fields] if memberships else []
    d.check(f"{trip}$collections" in names, f"Zoo's memberships: {names}")


# ---- The sign-in dialog, the splitter and the tray menu ------------------------------------------

# The sign-in dialog's skin: caption 25 pixels high, so a close square of side 15 at
# (W - 4 - 15, 6) drawn from bitmap 385 (386 under the pointer).
SKIN_CAPTION, CLOSE_SIDE = 25, 15
WRONG_PASSWORD = "not-alices-password"
# The status line's text after a refused login (its first shade of red).
REFUSED_RED = (150, 0, 0)


def oracles(h):
    folder = os.path.join(h.real_source, "tests/oracles")
    if folder not in sys.path:
        sys.path.insert(0, folder)
    import ui_image_oracle
    return ui_image_oracle


def start_signed_out(d, h, display, folders, server):
    """The program on `folders` with the configuration's login element taken out: it asks for
    the login with its sign-in dialog."""
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    with open(conf, newline="") as f:
        document = f.read()
    signed_out = re.sub(r"<login [^>]*/>\s*", "", document)
    d.check(signed_out != document, "the configuration has no login element")
    with open(conf, "w", newline="") as f:
        f.write(signed_out)
    return d.Proc(h, "photos", [h.args.photos, "--conf", conf],
                  env=photos_environment(h, folders, display.name))


def sign_in_size(h):
    """The sign-in dialog's size as the main frame lays it out (its own constants)."""
    with open(os.path.join(h.real_source, "app/photos/src/ui/frame/c_main_frame.cpp")) as f:
        source = f.read()
    size = []
    for name in ("kLoginWidth", "kLoginHeight"):
        found = re.search(rf"constexpr int {name} = (\d+) \+ (\d+);", source)
        size.append(int(found.group(1)) + int(found.group(2)))
    return tuple(size)


def signed_out_window(d, display, photos):
    """The program's only visible window while it asks for the login: the main frame, the
    sign-in dialog inside it."""
    found = display.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                         str(photos.popen.pid)], seconds=d.WAIT * 2)
    d.check(found.returncode == 0 and found.stdout.split(),
            f"the sign-in dialog: no visible window of photos: {found.stderr}")
    shown = display.run(["xdotool", "search", "--onlyvisible", "--pid",
                         str(photos.popen.pid)]).stdout.split()
    if len(shown) != 1:
        described = [(w, display.run(["xdotool", "getwindowname", w]).stdout.strip(),
                      display.run(["xdotool", "getwindowgeometry", w]).stdout.split())
                     for w in shown]
        d.check(False, f"the sign-in dialog: visible windows of photos {described}\n"
                f"{display.tree()}")
    d.check(photos.alive(), f"photos ended with {photos.popen.returncode}")
    return hex(int(shown[0]))


def screenshot(d, display, window, path):
    taken = display.run(["import", "-window", window, path])
    d.check(taken.returncode == 0, f"import -window {window}: {taken.stderr}")
    from PIL import Image
    return Image.open(path).convert("RGB")


def expected_skin(h, size):
    """The skin's frame of a window of `size`, and the mask of its left, right and bottom
    bands (the caption holds the title and icon)."""
    import numpy as np
    ui_image_oracle = oracles(h)
    width, height = size
    bitmaps = ui_image_oracle.rc_bitmaps(os.path.join(h.real_source, "app/photos/res/skin.rc.txt"))
    frame = ui_image_oracle.skin_frame(width, height, SKIN_CAPTION, bitmaps)
    bands = np.zeros((height, width), bool)
    bands[SKIN_CAPTION:, :2] = True
    bands[SKIN_CAPTION:, width - 3:] = True
    bands[height - 3:, :] = True
    return frame, bands


def find_dialog(shot, frame, bands):
    """Where in `shot` the bands of `frame` lie, as (x, y); None when nowhere."""
    import numpy as np
    height, width = frame.shape[:2]
    rows, columns = shot.shape[0] - height + 1, shot.shape[1] - width + 1
    if rows <= 0 or columns <= 0:
        return None
    places = np.ones((rows, columns), bool)
    points = np.argwhere(bands)
    # A spread of the bands' pixels narrows the places; the whole bands decide.
    for y, x in points[::max(1, len(points) // 64)]:
        places &= np.all(shot[y:y + rows, x:x + columns] == frame[y, x], axis=2)
    for y, x in np.argwhere(places):
        if np.array_equal(shot[y:y + height, x:x + width][bands], frame[bands]):
            return int(x), int(y)
    return None


def check_skin(d, h, display, window, path, button, size):
    """Where the sign-in dialog lies in the window, with its bands the skin's stretched
    bitmaps and its close square `button` composited over the frame; else what differs."""
    import numpy as np
    from PIL import Image
    shot = np.asarray(screenshot(d, display, window, path))
    frame, bands = expected_skin(h, size)
    place = find_dialog(shot, frame, bands)
    if place is None:
        return None, "no skinned frame of the dialog's size in the window"
    x0, y0 = place
    x, y = size[0] - 4 - CLOSE_SIDE, 6
    under = Image.fromarray(frame[y:y + CLOSE_SIDE, x:x + CLOSE_SIDE]).convert("RGBA")
    expected = np.asarray(Image.alpha_composite(
        under, Image.open(os.path.join(h.real_source, "app/photos/res", button))
        .convert("RGBA")).convert("RGB"), dtype=int)
    square = shot[y0 + y:y0 + y + CLOSE_SIDE, x0 + x:x0 + x + CLOSE_SIDE].astype(int)
    if np.abs(expected - square).max() > 1:
        return None, f"the close square at ({x0 + x}, {y0 + y}) is not {button}"
    return place, "ok"


def wait_skin(d, h, display, window, path, button, what):
    size = sign_in_size(h)
    answer = [None, ""]

    def drawn():
        answer[:] = check_skin(d, h, display, window, path, button, size)
        return answer[0] is not None

    deadline = time.monotonic() + d.WAIT * 2
    while not drawn():
        d.check(time.monotonic() < deadline, f"the sign-in dialog's skin {what}: {answer[1]}")
        time.sleep(0.3)
    return answer[0]


def check_ended_signed_out(d, photos, folders, how):
    d.check(photos.wait_exit() == 0, f"{how} ended photos with {photos.popen.returncode}")
    log = log_lines(folders)
    d.check(log and "LOGGING ENDS" in log[-1], f"the log's last line is {log[-1:]!r}")


def open_signed_out(d, h):
    """photos started signed out on fresh folders against its own server: the sign-in dialog
    shown in its skin at rest. Returns the server, display, folders, program, its window and
    the dialog's top left corner."""
    server = login_e2e.start_server(h, "server")
    display = Display(d, h)
    folders = os.path.join(h.dir, "photos")
    photos = start_signed_out(d, h, display, folders, server)
    window = signed_out_window(d, display, photos)
    corner = wait_skin(d, h, display, window, os.path.join(h.dir, "dialog.png"),
                       "close_small_normal.png", "at rest")
    return server, display, folders, photos, window, corner


def case_sign_in_skin(d, h):
    """Signed out, the sign-in dialog shows in the program's only window, its frame the skin's
    bitmaps and its close square bitmap 385, 386 under the pointer; a click there ends the
    program."""
    server, display, folders, photos, window, (x0, y0) = open_signed_out(d, h)
    width, _ = sign_in_size(h)
    centre_x = x0 + width - 4 - CLOSE_SIDE + CLOSE_SIDE // 2
    centre_y = y0 + 6 + CLOSE_SIDE // 2
    display.run(["xdotool", "mousemove", "--sync", "--window", window, str(centre_x),
                 str(centre_y)])
    wait_skin(d, h, display, window, os.path.join(h.dir, "hover.png"), "close_small_hover.png",
              "under the pointer")
    display.run(["xdotool", "click", "1"])
    check_ended_signed_out(d, photos, folders, "the close box")
    display.stop()
    d.check(server.stop() == 0, "server did not stop cleanly")


def has_colour(image, colour, within=1):
    import numpy as np
    pixels = np.asarray(image, dtype=int)
    return bool(np.any(np.all(np.abs(pixels - np.array(colour)) <= within, axis=2)))


def type_text(display, text):
    display.run(["xdotool", "type", "--delay", "20", text])


def case_sign_in(d, h):
    """A wrong password leaves the sign-in dialog up with its status in red; the right one signs
    in, the main window shows and the profile remembers the login."""
    server, display, folders, photos, window, (x0, y0) = open_signed_out(d, h)
    email, password = d.USERS["alice"]
    # Until the service has answered, the dialog says "Loading..." and takes no keys.
    d.wait_until(lambda: any(SIGN_IN_ASKED in line for line in log_lines(folders)),
                 "the sign-in dialog's question")
    # A click on the dialog's left frame band gives the program the keyboard; the dialog keeps
    # it in its address field, where it put it when it asked.
    display.run(["xdotool", "mousemove", "--sync", "--window", window, str(x0 + 1),
                 str(y0 + SKIN_CAPTION + 20), "click", "1"])
    d.wait_until(lambda: display.run(["xdotool", "getwindowfocus"]).stdout.strip() ==
                 str(int(window, 16)), "the keyboard on the sign-in dialog")
    type_text(display, email)
    display.run(["xdotool", "key", "Tab"])
    type_text(display, WRONG_PASSWORD)
    display.run(["xdotool", "key", "Return"])

    shot = os.path.join(h.dir, "refused.png")
    d.wait_until(lambda: has_colour(screenshot(d, display, window, shot), REFUSED_RED) or
                 not photos.alive(), "the refused login's status in red")
    d.check(photos.alive(), f"photos ended with {photos.popen.returncode}")
    d.check(wait_skin(d, h, display, window, shot, "close_small_normal.png",
                      "after the refusal") == (x0, y0), "the dialog moved")

    # The refusal leaves the keyboard in the password field with its text selected: what is
    # typed next replaces the wrong password, and the address stays.
    type_text(display, password)
    display.run(["xdotool", "key", "Return"])
    d.wait_until(lambda: any("stop CMainFrame::OnFinishStartup" in line
                             for line in log_lines(folders)) or not photos.alive(),
                 "the end of start-up after the login")
    d.check(main_window(d, display, photos) == window, "the main window changed")
    dismiss_first_album_hint(d, display)

    profile = login_e2e.Photos(d, h, "photos")
    remembered = {}

    def stored():
        remembered.clear()
        remembered.update(profile.entries())
        return len(remembered) == 2

    d.wait_until(stored, "the remembered login in the profile")
    d.check(remembered == {login_e2e.USER_ENTRY: email, login_e2e.PASSWORD_ENTRY: password},
            f"the profile remembers {remembered}")

    close_with_ctrl_w(d, display, window, photos, folders, server)


def case_tray_menu(d, h):
    """A click on the tray icon opens its menu (an override-redirect window) after a moment;
    four times Down and Return choose Exit, which ends the program."""
    server = login_e2e.start_server(h, "server")
    display = Display(d, h)
    display.start_trayer()
    folders = os.path.join(h.dir, "photos")
    photos = start_photos(d, h, display, folders, server)
    main_window(d, display, photos)
    dismiss_first_album_hint(d, display)
    before = set(display.run(["xdotool", "search", "--onlyvisible", "--pid",
                              str(photos.popen.pid)]).stdout.split())
    icon = tray_icon(d, display, photos)
    display.run(["xdotool", "mousemove", "--sync", "--window", icon, "4", "4", "click", "1"])
    menu = []

    def opened():
        shown = display.run(["xdotool", "search", "--onlyvisible", "--pid",
                             str(photos.popen.pid)]).stdout.split()
        menu[:] = [hex(int(w)) for w in shown if w not in before]
        return bool(menu) or not photos.alive()

    d.wait_until(opened, "the tray icon's menu")
    d.check(len(menu) == 1, f"windows mapped by the click: {menu}")
    attributes = display.run(["xwininfo", "-id", menu[0]]).stdout
    d.check("Override Redirect State: yes" in attributes, f"the menu window: {attributes}")
    display.run(["xdotool", "key", "--delay", "80", "Down", "Down", "Down", "Down", "Return"])
    check_ended(d, photos, folders, "the tray menu's Exit")
    display.stop()
    d.check(server.stop() == 0, "server did not stop cleanly")


# The main frame's client area starts at (6, caption 23 + menu band 20 + 2) and ends 29 pixels
# above the window's bottom (the status strip); the splitter fills it, its bar after the
# navigation column, which keeps between 200 and 600 pixels.
CLIENT_LEFT, CLIENT_TOP, CLIENT_BOTTOM_GAP = 6, 45, 29
NAV_MINIMUM, NAV_MAXIMUM = 200, 600
SPLITTER_BAR = "splitter_bar.png"  # bitmap 228


def bar_drawn(d, h, display, window, nav_width, folder):
    """Whether the screenshot shows bitmap 228 stretched over the bar after a navigation
    column `nav_width` pixels wide (`compare -metric AE` 0); the answer's text otherwise."""
    from PIL import Image
    bar = os.path.join(h.real_source, "app/photos/res", SPLITTER_BAR)
    side = max(Image.open(bar).size)
    shot = os.path.join(folder, f"splitter_{nav_width}.png")
    if display.run(["import", "-window", window, shot]).returncode != 0:
        return False, "import -window failed"
    _, height = geometry(display, window)
    size = f"{side}x{height - CLIENT_BOTTOM_GAP - CLIENT_TOP}"
    shown = os.path.join(folder, f"bar_{nav_width}.png")
    expected = os.path.join(folder, f"bar_expected_{nav_width}.png")
    for argv in (["convert", shot, "-crop", f"{size}+{CLIENT_LEFT + nav_width}+{CLIENT_TOP}",
                  "+repage", shown], ["convert", bar, "-sample", f"{size}!", expected]):
        made = subprocess.run(argv, capture_output=True, text=True, timeout=d.WAIT)
        if made.returncode != 0:
            return False, made.stderr
    compared = subprocess.run(["compare", "-metric", "AE", shown, expected, "null:"],
                              capture_output=True, text=True, timeout=d.WAIT)
    return compared.stderr.strip() == "0", f"compare -metric AE: {compared.stderr.strip()}"


def wait_bar(d, h, display, window, nav_width, folder):
    answer = [""]

    def drawn():
        matched, answer[0] = bar_drawn(d, h, display, window, nav_width, folder)
        return matched

    deadline = time.monotonic() + d.WAIT * 2
    while not drawn():
        d.check(time.monotonic() < deadline,
                f"the splitter's bar after {nav_width} pixels: {answer[0]}")
        time.sleep(0.3)


def drag_bar(d, display, window, nav_width, to_x):
    """Presses on the bar's middle and drags it in steps to the screen's column `to_x`."""
    _, height = geometry(display, window)
    origin = display.run(["xdotool", "getwindowgeometry", "--shell", window]).stdout
    left = int(re.search(r"^X=(-?\d+)", origin, re.M).group(1))
    top = int(re.search(r"^Y=(-?\d+)", origin, re.M).group(1))
    x, y = left + CLIENT_LEFT + nav_width + 3, top + height // 2
    display.run(["xdotool", "mousemove", "--sync", str(x), str(y), "mousedown", "1"])
    for step in range(1, 6):
        display.run(["xdotool", "mousemove", "--sync", str(x + (to_x - x) * step // 5), str(y)])
        time.sleep(0.05)
    display.run(["xdotool", "mouseup", "1"])


def stored_splitter(d, h, folders):
    store = os.path.join(folders, "data", "Velmorant Photos", "vl_070227.vol")
    records = d.store_records(h.real_source, store)
    prefs = [record for path, record in records.items()
             if path.endswith("_desktop_photos_prefs")]
    d.check(len(prefs) == 1, f"{len(prefs)} desktop preferences records in the client's store")
    return d.value(prefs[0], "PREF_MAINFRAME_SPLITTER")


def case_splitter(d, h):
    """The main frame's bar dragged far past the window's right edge stops at 600 pixels of
    navigation column, drawn from bitmap 228, and the quit stores 600; the next start shows it
    there, and dragged far left it stops at 200, which is stored."""
    server = login_e2e.start_server(h, "server")
    display = Display(d, h)
    folders = os.path.join(h.dir, "photos")
    screen_width = int(re.search(r"dimensions:\s+(\d+)x",
                                 display.run(["xdpyinfo"]).stdout).group(1))
    for start, (before, after) in enumerate(((NAV_MINIMUM, NAV_MAXIMUM),
                                             (NAV_MAXIMUM, NAV_MINIMUM))):
        photos = start_photos(d, h, display, folders, server)
        window = main_window(d, display, photos)
        # An account without albums is offered the sample album at every start.
        dismiss_first_album_hint(d, display)
        if start == 0:
            # Room for the widest navigation column beside the content's 400 pixels: the
            # caption's maximise button (the main frame oracle's place for it, caption 23
            # pixels high); the next start takes the state back from the preferences.
            width, _ = geometry(display, window)
            caption, side = 23, 15
            maximise = width - 4 - side - (caption - 5)
            display.run(["xdotool", "mousemove", "--sync", "--window", window,
                         str(maximise + side // 2), str(6 + side // 2), "click", "1"])
        d.wait_until(lambda: geometry(display, window)[0] == screen_width,
                     "the window maximised")
        wait_bar(d, h, display, window, before, h.dir)
        drag_bar(d, display, window, before, screen_width - 1 if after > before else 0)
        wait_bar(d, h, display, window, after, h.dir)
        focus(d, display, window)
        display.run(["xdotool", "key", "ctrl+w"])
        check_ended(d, photos, folders, "Ctrl+W")
        stored = stored_splitter(d, h, folders)
        d.check(stored == after, f"PREF_MAINFRAME_SPLITTER {stored} after a drag to {after}")
    display.stop()
    d.check(server.stop() == 0, "server did not stop cleanly")


ADDRESS_BOOK = "Address Book"  # string 297
NEW_CONTACT = "New Contact"
BOB = ("Bob", "Lee", "bob@example.com")
HIGHLIGHT = (49, 106, 197)  # the layer's COLOR_HIGHLIGHT


def find_dialog_window(d, display, title):
    found = display.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{title}$"],
                        seconds=d.WAIT * 2)
    d.check(found.returncode == 0 and found.stdout.split(), f"no dialog titled {title!r}")
    return hex(int(found.stdout.split()[0]))


def highlighted_rows(image):
    """The one selected row of a list: its top and left when exactly one band of rows 20
    pixels high is filled with the layer's COLOR_HIGHLIGHT and the contact's 10 x 16 icon cell
    at its left holds no white pixel; else None."""
    import numpy as np
    pixels = np.asarray(image, dtype=int)
    mask = np.all(pixels == HIGHLIGHT, axis=2)
    rows = np.nonzero(mask.sum(axis=1) >= 100)[0]
    if len(rows) != 20 or rows[-1] - rows[0] != 19:
        return None
    top = int(rows[0])
    # The band's first row is clear of the icon: where the row starts.
    left = int(np.nonzero(mask[top])[0][0])
    cell = pixels[top + 2:top + 18, left:left + 10]
    if np.any(np.all(cell == (255, 255, 255), axis=2)):
        return None
    return top, left


def case_address_book(d, h):
    """The Contacts row's address-book button opens the address book; a contact made with New
    Contact reaches the server as a member of alice's accepted group."""
    server = login_e2e.start_server(h, "server")
    display = Display(d, h)
    folders = os.path.join(h.dir, "photos")
    photos = start_photos(d, h, display, folders, server)
    window = main_window(d, display, photos)
    dismiss_first_album_hint(d, display)
    # The Contacts row, as the album tree lays out an account without albums, and its button.
    rows = tree_rows([], "Albums", CURRENT_ACTIVE)
    contacts = rows["rows"][-1]
    x = TREE_LEFT + TREE_WIDTH - 9 - 8
    y = TREE_TOP + contacts["top"] + contacts["height"] // 2
    display.run(["xdotool", "mousemove", "--sync", "--window", window, str(x), str(y),
                 "click", "1"])
    book = find_dialog_window(d, display, ADDRESS_BOOK)
    # The keyboard follows a click on the dialog; Tab leaves the list for New Contact.
    display.run(["xdotool", "windowraise", book])
    display.run(["xdotool", "mousemove", "--sync", "--window", book, "6", "40", "click", "1"])
    display.run(["xdotool", "key", "Tab", "space"])
    find_dialog_window(d, display, NEW_CONTACT)
    first, last, email = BOB
    type_text(display, first)
    display.run(["xdotool", "key", "Tab"])
    type_text(display, last)
    display.run(["xdotool", "key", "Tab"])
    type_text(display, email)
    display.run(["xdotool", "key", "Return"])
    wait_gone(d, display, NEW_CONTACT, "the end of the New Contact dialog")
    shot = os.path.join(h.dir, "address_book.png")
    d.wait_until(lambda: highlighted_rows(screenshot(d, display, book, shot)) is not None,
                 "the new contact's row selected in the address book")
    display.run(["xdotool", "key", "Escape"])
    wait_gone(d, display, ADDRESS_BOOK, "the end of the address book")

    close_with_ctrl_w(d, display, window, photos, folders, server)
    served = d.store_records(h.real_source, os.path.join(server.data, "store"))
    found = [r for p, r in served.items() if p.startswith("/vl/10000/") and r.otype and
             r.otype.startswith(b"VlContact.")]
    d.check(len(found) == 1, f"the server's contacts: {len(found)}")
    record = found[0]
    for name, value in (("email_addr", email), ("first_name", first), ("last_name", last)):
        stored = d.value(record, name)
        stored = stored.decode("utf-8", "replace") if isinstance(stored, bytes) else stored
        d.check(stored == value, f"the served contact's {name} is {stored!r}")
    memberships = d.field(record, "vm")
    names = [f.name.decode(errors="replace") for f in memberships.value.fields] \
        if memberships else []
    d.check("/vl/10000/0_accepted_share_cg$Contacts" in names,
            f"the served contact's memberships: {names}")


# ---- The options sheet, the about box, export and the share wizard -------------------------------

OPTIONS = "Options"  # string 159, the sheet's caption
BTNFACE = (236, 233, 216)  # the layer's COLOR_BTNFACE
OPTIONS_DELAY = 7


def demo_layout(d, h, display, scenario, headless=False):
    """What photos-ui-demo prints of `scenario`'s windows once they settle: the program's own
    dialogs laid out in-process with the program's fonts, as "<what> at <x>,<y>" points, "<name>
    xid=... size=<w>x<h>" windows and any other line. On the case's display unless `headless`,
    where Escape on its dialog then ends it (a signal would leave its scratch store behind)."""
    folders = os.path.join(h.dir, f"demo_{scenario}")
    env = photos_environment(h, folders, None if headless else display.name)
    demo = d.Proc(h, f"demo_{scenario}", [h.args.demo] + (["--headless"] if headless else []) +
                  [scenario], env=env)
    try:
        demo.wait_out("settled", d.WAIT * 2)
        said = demo.out().splitlines()
        dialogs = [re.match(r"(\S+) xid=(0x[0-9a-f]+) ", line) for line in said]
        dialogs = [m.group(2) for m in dialogs if m and m.group(1) != "frame"]
        if not headless and dialogs:
            # Without a window manager the keyboard follows the pointer.
            display.run(["xdotool", "mousemove", "--sync", "--window", dialogs[-1], "8", "8"])
            display.run(["xdotool", "key", "Escape"])
        d.check(demo.wait_exit() == 0, f"photos-ui-demo {scenario} ended with "
                                       f"{demo.popen.returncode}")
    finally:
        if demo.alive():
            demo.stop()
    points = {}
    for line in said:
        found = re.match(r"(.+) at (-?\d+),(-?\d+)$", line)
        if found:
            points[found.group(1)] = (int(found.group(2)), int(found.group(3)))
    return points, said


def new_windows(display, photos, before):
    """The program's visible windows not among `before`."""
    shown = display.run(["xdotool", "search", "--onlyvisible", "--pid",
                         str(photos.popen.pid)]).stdout.split()
    return [hex(int(w)) for w in shown if w not in before]


def visible(display, photos):
    return set(display.run(["xdotool", "search", "--onlyvisible", "--pid",
                            str(photos.popen.pid)]).stdout.split())


def press_until(d, display, window, keys, shown, what, seconds=None, first=None):
    """Presses `keys` on the main window (after `first()`, when given) until `shown()` holds:
    commands that wait for the store or the album's listing answer nothing before."""
    last = [0.0]

    def pressed():
        if shown():
            return True
        if time.monotonic() - last[0] > 5:
            if first is not None:
                first()
            else:
                focus(d, display, window)
            for key in keys:
                display.run(["xdotool", "key", key])
            last[0] = time.monotonic()
        return False

    d.wait_until(pressed, what, seconds or d.WAIT * 2)


def stored_record(d, h, folders, path):
    store = os.path.join(folders, "data", "Velmorant Photos", "vl_070227.vol")
    records = d.store_records(h.real_source, store)
    d.check(path in records, f"no {path} in the client's store")
    return records[path]


def case_options(d, h):
    """Ctrl+comma maps the options sheet as a transient window of the main window, its pages
    in COLOR_BTNFACE; the Slideshow tab's delay set to 7 and Return store 7 in the global
    preferences."""
    server = login_e2e.start_server(h, "server")
    display = Display(d, h)
    # The sheet's tab and delay edit as the program lays the same sheet out.
    points, said = demo_layout(d, h, display, "options")
    d.check("slideshow tab" in points and "delay" in points, f"the demo said {said}")
    folders = os.path.join(h.dir, "photos")
    photos = start_photos(d, h, display, folders, server)
    window = main_window(d, display, photos)
    # The offer comes when the store is ready, which the options wait for.
    dismiss_first_album_hint(d, display)
    found = []

    def sheet_shown():
        found[:] = display.run(["xdotool", "search", "--onlyvisible", "--name",
                                f"^{OPTIONS}$"]).stdout.split()
        return bool(found)

    press_until(d, display, window, ["ctrl+comma"], sheet_shown, "the options sheet")
    d.check(len(found) == 1, f"windows titled {OPTIONS!r}: {found}")
    sheet = hex(int(found[0]))
    transient = display.run(["xprop", "-id", sheet, "WM_TRANSIENT_FOR"]).stdout
    owner = re.search(r"window id # (0x[0-9a-f]+)", transient)
    d.check(owner is not None and int(owner.group(1), 16) == int(window, 16),
            f"the sheet's WM_TRANSIENT_FOR: {transient.strip()!r}, the main window {window}")

    def click(what, count=1):
        x, y = points[what]
        display.run(["xdotool", "windowraise", sheet])
        display.run(["xdotool", "mousemove", "--sync", "--window", sheet, str(x), str(y),
                     "click", "--repeat", str(count), "--delay", "80", "1"])

    click("slideshow tab")
    shot = os.path.join(h.dir, "options.png")

    def face_filled():
        import numpy as np
        pixels = np.asarray(screenshot(d, display, sheet, shot), dtype=int)
        face = np.all(pixels == BTNFACE, axis=2)
        return face.mean() > 0.5

    d.wait_until(face_filled, "the options sheet's pages in COLOR_BTNFACE")
    # A double click selects the delay's text; the typed digit replaces it.
    click("delay", 2)
    type_text(display, str(OPTIONS_DELAY))
    display.run(["xdotool", "key", "Return"])
    wait_gone(d, display, OPTIONS, "the end of the options sheet")
    close_with_ctrl_w(d, display, window, photos, folders, server)
    record = stored_record(d, h, folders, "/vl/10000/00_global_photos_prefs")
    delay = d.value(record, "PREF_DELAY_IN_SLIDESHOW")
    d.check(delay == OPTIONS_DELAY, f"PREF_DELAY_IN_SLIDESHOW {delay!r}")


def case_about(d, h):
    """Alt+H and A open the about box: of the size template 100's 399 x 297 dialog units map to,
    its border the composition of bitmaps 410-417; Escape closes it."""
    server = login_e2e.start_server(h, "server")
    display = Display(d, h)
    points, said = demo_layout(d, h, display, "about", headless=True)
    mapped = [re.match(r"template 100 maps to (\d+)x(\d+)$", line) for line in said]
    mapped = [(int(m.group(1)), int(m.group(2))) for m in mapped if m]
    banner = [re.match(r"banner at (\d+),(\d+) size (\d+)x(\d+)$", line) for line in said]
    banner = [m.groups() for m in banner if m]
    d.check(len(mapped) == 1 and len(banner) == 1, f"the demo said {said}")
    folders = os.path.join(h.dir, "photos")
    photos = start_photos(d, h, display, folders, server)
    window = main_window(d, display, photos)
    dismiss_first_album_hint(d, display)
    before = visible(display, photos)
    focus(d, display, window)
    display.run(["xdotool", "key", "alt+h"])
    display.run(["xdotool", "key", "a"])
    boxes = []

    def opened():
        boxes[:] = [w for w in new_windows(display, photos, before)
                    if display.map_state(w) == "IsViewable" and
                    "Override Redirect State: no" in display.run(["xwininfo", "-id", w]).stdout]
        return bool(boxes) or not photos.alive()

    d.wait_until(opened, "the about box")
    d.check(len(boxes) == 1, f"windows mapped by Alt+H A: {boxes}")
    box = boxes[0]
    d.check(geometry(display, box) == mapped[0],
            f"the about box is {geometry(display, box)}, its template maps to {mapped[0]}")
    shot = os.path.join(h.dir, "about.png")
    oracle = os.path.join(h.real_source, "tests/oracles/ui_image_oracle.py")
    rc = os.path.join(h.real_source, "app/photos/res/dialogs.rc.txt")
    answer = [""]

    def framed():
        screenshot(d, display, box, shot)
        result = subprocess.run([sys.executable, oracle, "about-frame", shot, rc] +
                                list(banner[0]), capture_output=True, text=True,
                                timeout=d.WAIT)
        answer[0] = (result.stdout + result.stderr).strip()
        return result.returncode == 0 and answer[0].endswith("ok")

    d.wait_until(framed, "the about box's frame", seen=lambda: answer[0])
    # The keyboard follows a click on the box's white area under the credits.
    display.run(["xdotool", "mousemove", "--sync", "--window", box, "20",
                 str(mapped[0][1] - 20), "click", "1"])
    display.run(["xdotool", "key", "Escape"])
    # The box's window goes when it ends.
    d.wait_until(lambda: display.map_state(box) != "IsViewable", "the end of the about box")
    d.check(photos.alive(), f"photos ended with {photos.popen.returncode}")
    close_with_ctrl_w(d, display, window, photos, folders, server)


# Three photos of different shapes; Medium exports each 800 pixels on its longer side.
EXPORT_SOURCES = (("Harbour.jpg", 1600, 1200), ("Tower.jpg", 1200, 1600),
                  ("Coast.jpg", 2000, 1000))
UPLOADED = "Your Photos Have Been Uploaded!"  # the notice after uploads
MINIMUM_PSNR = 30.0


def make_photos(d, folder):
    """Smooth ImageMagick JPEGs (gradients under a few shapes), so that two good resizes agree
    closely."""
    os.makedirs(folder)
    for index, (name, width, height) in enumerate(EXPORT_SOURCES):
        gradient = f"gradient:rgb(200,{60 + index * 40},40)-rgb(30,90,{150 + index * 30})"
        subprocess.run(["convert", "-size", f"{width}x{height}", gradient,
                        "-fill", "rgb(240,240,200)", "-draw",
                        f"circle {width // 2},{height // 2} {width // 2 + height // 5},"
                        f"{height // 2}",
                        "-fill", "rgb(20,120,60)", "-draw",
                        f"rectangle {width // 8},{height // 8} {width // 3},{height // 3}",
                        "-blur", "0x2", "-quality", "92", os.path.join(folder, name)],
                       check=True, timeout=d.WAIT)


def psnr(d, exported, expected):
    compared = subprocess.run(["compare", "-metric", "PSNR", exported, expected, "null:"],
                              capture_output=True, text=True, timeout=d.WAIT)
    answer = compared.stderr.strip().split()[0] if compared.stderr.strip() else ""
    d.check(compared.returncode in (0, 1) and answer, f"compare -metric PSNR: {compared.stderr}")
    return float("inf") if answer == "inf" else float(answer)


def export_pictures(folders):
    """The pictures folder of the user's directories, inside the case's home; the folder an
    export of "Trip" goes to there."""
    home = os.path.join(folders, "home")
    os.makedirs(os.path.join(folders, "config"), exist_ok=True)
    with open(os.path.join(folders, "config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_PICTURES_DIR="$HOME/Pictures"\n')
    pictures = os.path.join(home, "Pictures")
    return pictures, os.path.join(pictures, "Velmorant", "Trip")


def export_trip(d, h, folders, conf, stubs, display=None):
    """The windowed program on `folders` (which hold "Trip"), with the openers of `stubs` first
    on its PATH, on `display` (a fresh one without a window manager when none is given): Trip's
    row, Ctrl+A, Ctrl+E, Medium by keyboard and Return export its photos. Answers the display,
    the program and its main window."""
    display = display or Display(d, h)
    env = photos_environment(h, folders, display.name)
    env["PATH"] = f"{stubs}:/usr/bin:/bin"
    photos = d.Proc(h, "photos", [h.args.photos, "--conf", conf], env=env)
    window = main_window(d, display, photos)
    before = visible(display, photos)

    def choose_trip():
        # Trip's row: the second of the tree, below the root album's; the click gives the main
        # window the keyboard.
        display.run(["xdotool", "mousemove", "--sync", "--window", window, str(TREE_LEFT + 80),
                     str(TREE_TOP + 20 + 10), "click", "1"])

    dialogs = []

    def exporting():
        dialogs[:] = [w for w in new_windows(display, photos, before)
                      if "Override Redirect State: no" in
                      display.run(["xwininfo", "-id", w]).stdout]
        return bool(dialogs) or not photos.alive()

    # Select All and Export wait for the album's photos to be listed.
    press_until(d, display, window, ["ctrl+a", "ctrl+e"], exporting, "the export dialog",
                first=choose_trip)
    d.check(len(dialogs) == 1, f"windows mapped by Ctrl+E: {dialogs}")
    dialog = dialogs[0]
    # The size list has the keyboard and shows "Original (best for printing)" for a fresh
    # account: two steps up is "Medium"; Return is Export.
    display.run(["xdotool", "windowraise", dialog])
    display.run(["xdotool", "mousemove", "--sync", "--window", dialog,
                 str(geometry(display, dialog)[0] // 2), "8"])
    display.run(["xdotool", "key", "--delay", "80", "Up", "Up", "Return"])
    return display, photos, window


def case_export(d, h):
    """A headless run imports "Trip" (three ImageMagick JPEGs); windowed on the same folders,
    Trip's row, Ctrl+A, Ctrl+E, Medium by keyboard and Return export the three photos into
    <pictures>/Velmorant/Trip, which the program hands to xdg-open: each 800 pixels on its
    longer side and within 30 dB of ImageMagick's own resize."""
    fonts, server, folders, conf = case_setup(d, h)
    sources = os.path.join(h.dir, "sources", "Trip")
    make_photos(d, sources)
    import_headlessly(d, h, folders, conf, sources, fonts)
    _, target = export_pictures(folders)
    stubs, opened = login_e2e.xdg_open_stub(h)
    display, photos, window = export_trip(d, h, folders, conf, stubs)

    files = {}

    def whole(path):
        # Each photo is written into a file made empty first: a JPEG is whole once it ends
        # with its end-of-image marker.
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            if f.tell() < 2:
                return False
            f.seek(-2, os.SEEK_END)
            return f.read() == b"\xff\xd9"

    def exported():
        files.clear()
        if os.path.isdir(target):
            files.update({name: os.path.join(target, name) for name in os.listdir(target)})
        return (login_e2e.opened_calls(opened) and len(files) == len(EXPORT_SOURCES) and
                all(whole(path) for path in files.values()))

    d.wait_until(exported, f"three photos exported into {target} and the folder opened",
                 d.WAIT * 2)
    calls = login_e2e.opened_calls(opened)
    d.check(calls == [target], f"xdg-open was given {calls}")
    for name, width, height in EXPORT_SOURCES:
        d.check(name in files, f"no {name} among the exported {sorted(files)}")
        identified = subprocess.run(["identify", "-format", "%w %h", files[name]],
                                    capture_output=True, text=True, timeout=d.WAIT)
        scale = 800 / max(width, height)
        d.check(identified.stdout == f"{round(width * scale)} {round(height * scale)}",
                f"{name} exported at {identified.stdout!r} {identified.stderr}")
        expected = os.path.join(h.dir, f"expected_{name}.png")
        subprocess.run(["convert", os.path.join(sources, name), "-resize", "800x800", expected],
                       check=True, timeout=d.WAIT)
        ratio = psnr(d, files[name], expected)
        d.check(ratio >= MINIMUM_PSNR, f"{name}: PSNR {ratio} dB against ImageMagick's resize")
    close_with_ctrl_w(d, display, window, photos, folders, server, notices=(UPLOADED,))


SHARE_WIZARD = "Share Album"  # the wizard's caption when it starts on its albums page
SHARING_TIPS = "3 Sharing Tips!"  # dialog 710, after a share
SHARE_ALBUMS_NORMAL = 443  # the navigation bar's Share albums button at rest
RECIPIENTS = ("a@x.org", "b@y.com")
SHARE_MESSAGE = "Hi"
SKIN = (234, 239, 242)
# The contacts page's To edit and address-book button in dialog units (template 527).
TO_EDIT, ADDRESS_BOOK_BUTTON = (30, 7, 238, 14), (273, 4, 20, 18)


def white_blocks(pixels, least=150):
    """Runs of at least 5 rows whose longest white stretch is at least `least` pixels: [(top,
    bottom, left, right)] with the stretch of the run's first row, inclusive. (Thinner ones are
    lines, such as an etched separator's light half.)"""
    import numpy as np
    white = np.all(pixels == (255, 255, 255), axis=2)
    blocks, start = [], None
    for y in range(white.shape[0] + 1):
        stretch = None
        if y < white.shape[0]:
            row = np.concatenate(([0], white[y].astype(int), [0]))
            edges = np.flatnonzero(np.diff(row))
            runs = list(zip(edges[::2], edges[1::2]))
            best = max(runs, key=lambda r: r[1] - r[0], default=None)
            if best is not None and best[1] - best[0] >= least:
                stretch = (int(best[0]), int(best[1]) - 1)
        if stretch is not None and start is None:
            start = (y, stretch)
        elif stretch is None and start is not None:
            if y - start[0] >= 5:
                blocks.append((start[0], y - 1) + start[1])
            start = None
    return blocks


def text_rows(pixels, block):
    """The rows of dark text inside a white block: [(top, bottom, right end)]."""
    import numpy as np
    top, bottom, left, right = block
    inside = pixels[top:bottom + 1, left:right + 1].astype(int)
    dark = np.all(inside < 80, axis=2)
    rows, start = [], None
    for y in range(dark.shape[0] + 1):
        inked = y < dark.shape[0] and dark[y].any()
        if inked and start is None:
            start = y
        elif not inked and start is not None:
            xs = np.flatnonzero(dark[start:y].any(axis=0))
            rows.append((top + start, top + y - 1, left + int(xs[-1])))
            start = None
    return rows


def default_button(pixels):
    """The centre of the one push button framed in black (the default one): two dark rows of
    one stretch, 40 to 150 pixels wide and 12 to 40 apart; None unless exactly one."""
    import numpy as np
    dark = np.all(pixels.astype(int) < 60, axis=2)
    stretches = {}
    for y in range(dark.shape[0]):
        row = np.concatenate(([0], dark[y].astype(int), [0]))
        edges = np.flatnonzero(np.diff(row))
        for start, stop in zip(edges[::2], edges[1::2]):
            if 40 <= stop - start <= 150:
                stretches.setdefault((int(start), int(stop)), []).append(y)
    found = []
    for (start, stop), ys in stretches.items():
        pairs = [(a, b) for a in ys for b in ys if 12 <= b - a <= 40]
        if len(pairs) == 1:
            found.append(((start + stop) // 2, (pairs[0][0] + pairs[0][1]) // 2))
    return found[0] if len(found) == 1 else None


def click_default_button(d, display, window, path):
    import numpy as np
    # Off the buttons: one under the pointer is drawn hot, without its black frame.
    display.run(["xdotool", "mousemove", "--sync", "--window", window, "2", "2"])
    at = []

    def shown():
        at[:] = [default_button(np.asarray(screenshot(d, display, window, path)))]
        return at[0] is not None

    d.wait_until(shown, "the dialog's default button")
    display.run(["xdotool", "mousemove", "--sync", "--window", window, str(at[0][0]),
                 str(at[0][1]), "click", "1"])


def live_records(d, h, server, label):
    """The records of a copy of the running server's store, or {} while the copy cannot be read
    whole."""
    import shutil
    copy = os.path.join(h.dir, f"copy_{label}", "store")
    try:
        shutil.copytree(os.path.join(server.data, "store"), copy)
        return d.store_records(h.real_source, copy)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired, OSError, ValueError):
        return {}
    finally:
        shutil.rmtree(os.path.dirname(copy), ignore_errors=True)


def text_value(d, record, name):
    value = d.value(record, name)
    return value.decode("utf-8", "replace") if isinstance(value, bytes) else value


def case_share(d, h):
    """A headless run imports "Summer"; windowed, Share albums, the Summer row's label, Next,
    the recipients and a message, Next and Finish: the contacts page draws its address-book
    button over the skin without white, and the server receives one share request per
    recipient, each naming Summer with the message."""
    import numpy as np
    from PIL import Image
    import windowed_edit_e2e
    fonts, server, folders, conf = case_setup(d, h)
    sources = os.path.join(h.dir, "sources", "Summer")
    make_photos(d, sources)
    import_headlessly(d, h, folders, conf, sources, fonts)

    display = Display(d, h)
    photos = start_photos(d, h, display, folders, server)
    window = main_window(d, display, photos)
    # The navigation bar's Share albums button, found by its picture.
    button = windowed_edit_e2e.picture_file(d.SOURCE, SHARE_ALBUMS_NORMAL)
    shot = os.path.join(h.dir, "main.png")
    found = []

    def button_shown():
        found[:] = windowed_edit_e2e.find_picture(screenshot(d, display, window, shot), button)
        return len(found) == 1

    d.wait_until(button_shown, "the Share albums button")
    width, height = Image.open(button).size
    x, y = found[0]
    wizards = []

    def wizard_shown():
        wizards[:] = display.run(["xdotool", "search", "--onlyvisible", "--name",
                                  f"^{SHARE_WIZARD}$"]).stdout.split()
        return bool(wizards)

    def click_share():
        display.run(["xdotool", "mousemove", "--sync", "--window", window, str(x + width // 2),
                     str(y + height // 2), "click", "1"])

    # The button acts once the store is ready and the albums are known: clicked until it does.
    press_until(d, display, window, [], wizard_shown, "the share wizard", first=click_share)
    d.check(len(wizards) == 1, f"windows titled {SHARE_WIZARD!r}: {wizards}")
    wizard = hex(int(wizards[0]))
    display.run(["xdotool", "windowraise", wizard])

    # The albums page: the tree is the page's white block; its rows are the root album's and
    # Summer's.
    page = os.path.join(h.dir, "albums_page.png")
    rows = []

    def albums_listed():
        pixels = np.asarray(screenshot(d, display, wizard, page))
        blocks = white_blocks(pixels)
        rows[:] = text_rows(pixels, blocks[0]) if blocks else []
        return len(rows) == 2

    d.wait_until(albums_listed, "the albums page's two rows")
    top, bottom, end = rows[1]
    display.run(["xdotool", "mousemove", "--sync", "--window", wizard, str(end - 3),
                 str((top + bottom) // 2), "click", "1"])
    # Return never presses the wizard's buttons (it belongs to the edits): Next is clicked.
    click_default_button(d, display, wizard, page)

    contacts = os.path.join(h.dir, "contacts_page.png")
    place = []

    def to_edit_shown():
        blocks = white_blocks(np.asarray(screenshot(d, display, wizard, contacts)))
        place[:] = [blocks[0]] if blocks and blocks[0][1] - blocks[0][0] < 40 else []
        return bool(place)

    d.wait_until(to_edit_shown, "the contacts page's To edit")
    # The address-book button beside the To edit, placed by the page's template.
    top, bottom, left, right = place[0]
    fx = (right - left + 3) / TO_EDIT[2]
    fy = (bottom - top + 3) / TO_EDIT[3]
    bx = left - 1 + round((ADDRESS_BOOK_BUTTON[0] - TO_EDIT[0]) * fx)
    by = top - 1 + round((ADDRESS_BOOK_BUTTON[1] - TO_EDIT[1]) * fy)
    bw, bh = round(ADDRESS_BOOK_BUTTON[2] * fx), round(ADDRESS_BOOK_BUTTON[3] * fy)
    print(f"the address-book button at ({bx}, {by}) {bw} x {bh}")
    shown = np.asarray(Image.open(contacts).convert("RGB"))
    cell = shown[by + 2:by + bh - 2, bx + 2:bx + bw - 2]
    d.check(cell.size and not np.any(np.all(cell == (255, 255, 255), axis=2)),
            f"white in the address-book button at ({bx}, {by}) {bw} x {bh}")
    d.check(np.any(np.all(cell == SKIN, axis=2)),
            f"no skin colour in the address-book button at ({bx}, {by}) {bw} x {bh}")

    # The To edit has the keyboard; Tab passes the address-book button to the message.
    type_text(display, ", ".join(RECIPIENTS))
    display.run(["xdotool", "key", "Tab", "Tab"])
    type_text(display, SHARE_MESSAGE)
    click_default_button(d, display, wizard, page)

    def summary_shown():
        # The read-only summary is not white: the To edit's white block has gone.
        blocks = white_blocks(np.asarray(screenshot(d, display, wizard, page)))
        return not blocks or blocks[0][1] - blocks[0][0] >= 40

    d.wait_until(summary_shown, "the summary page")
    # Finish, the default button there, where Next was.
    click_default_button(d, display, wizard, page)
    d.wait_until(lambda: display.map_state(wizard) != "IsViewable", "the end of the wizard")
    dismiss_dialog(d, display, SHARING_TIPS)

    requests, albums = {}, set()

    def served():
        records = live_records(d, h, server, "share")
        requests.clear()
        requests.update({p: r for p, r in records.items() if r.otype and
                         r.otype.split(b".")[0] == b"VlShareListAddRequest"})
        albums.clear()
        albums.update(p for p, r in records.items() if r.otype and
                      r.otype.startswith(b"VlAlbum") and text_value(d, r, "dn") == "Summer")
        return len(requests) == len(RECIPIENTS)

    d.wait_until(served, "the share requests on the server", d.WAIT * 2)
    d.check(len(albums) == 1, f"albums named Summer on the server: {albums}")
    summer = next(iter(albums))
    recipients = []
    for path, record in requests.items():
        recipients.append(text_value(d, record, "recip_name"))
        d.check(text_value(d, record, "email_msg") == SHARE_MESSAGE,
                f"{path}: email_msg {text_value(d, record, 'email_msg')!r}")
        columns = d.field(record, "col_paths")
        named = [f.value.payload for f in (columns.value.fields if columns is not None else [])]
        named = [n.decode("utf-8", "replace") if isinstance(n, bytes) else n for n in named]
        d.check(summer in named, f"{path} names {named}, not {summer}")
    d.check(sorted(recipients) == sorted(RECIPIENTS), f"the requests' recipients: {recipients}")
    close_with_ctrl_w(d, display, window, photos, folders, server, notices=(UPLOADED,))


def main(argv):
    return login_e2e.run_cases(argv, globals(), with_client=False, extra_arguments=("--demo",))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
