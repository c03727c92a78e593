#!/usr/bin/python3
"""The desktop program as a windowed program on an X server of its own, against photos-server,
as separate processes on loopback:

  windowed_e2e.py --server BIN --photos BIN --source DIR CASE

  no_display      without DISPLAY, "photos --help" prints its help and ends with 0, and a
                  start prints "cannot open display" and ends with 1.
  window          on its own Xvfb (the layer tests' pinned fonts, strict UI-thread checks)
                  with trayer as the notification area: once signed in (the login of the
                  configuration) the main window titled "Photos" shows, carries the minimum
                  size 845 x 500 and no decorations, and draws the chrome the main frame oracle
                  draws from the program's pictures (title and status strip contents left out);
                  a click on its close button hides it with the program alive, a double click
                  on the tray icon maps it again; Ctrl+W ends the program with 0, "LOGGING
                  ENDS" the last line of photos.log and db5.3_verify passing on its store.
  window_manager  the same under openbox: Alt+F4 hides the window, the tray icon maps it; a
                  stop signal (SIGTERM) ends the program as its quit does, without asking.
  display_lost    the X server ends while the window shows: the program ends with 0 after
                  closing its store ("LOGGING ENDS" last, db5.3_verify passing).
  reboot          started with "--launch-reason reboot": once start-up has finished only the
                  tray icon shows (no window, no sign-in dialog); the icon shows the window.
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
                  (150, 0, 0); the right one signs in, the main window shows and the profile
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

A fresh account is offered a sample album when its store is ready (or, in "reboot", when the
window first shows); the cases close that dialog before going on.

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
    if display is not None:
        env["DISPLAY"] = display
    for folder in ("home", "run"):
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


class Display:
    """Xvfb on a display number it picks itself, with trayer and, on request, openbox; each one
    a process of the harness, stopped by `stop`."""

    def __init__(self, d, h):
        self.d = d
        self.h = h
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
                    ["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp",
                     "-screen", "0", "1280x800x24"],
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
    icon's window may carry the same title while the status line is still empty; the main
    window is the one of at least the minimum width."""
    found = display.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                         f"^{TITLE}$"], seconds=d.WAIT * 2)
    d.check(found.returncode == 0 and found.stdout.split(),
            f"no visible window titled {TITLE!r}: {found.stderr}")
    windows = [hex(int(w)) for w in found.stdout.split()]
    frames = [w for w in windows if geometry(display, w)[0] >= 845]
    d.check(len(frames) == 1, f"windows titled {TITLE!r}: {windows}, main windows {frames}")
    d.check(photos.alive(), f"photos ended with {photos.popen.returncode}")
    return frames[0]


def dismiss_first_album_hint(d, display):
    """A fresh account without albums is offered a sample album once its store is ready (and
    again on a restore from the tray when that offer could not show): waits for that dialog
    and closes it, so that it neither takes the main window's activation nor keeps the program
    from quitting."""
    dismiss_dialog(d, display, FIRST_ALBUM_HINT)


def dismiss_dialog(d, display, caption):
    """Waits for the program's dialog titled `caption` and closes it with Escape."""
    found = display.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                         f"^{caption}$"], seconds=d.WAIT * 2)
    d.check(found.returncode == 0 and found.stdout.split(),
            f"no dialog titled {caption!r}: {found.stderr}")
    dialog = hex(int(found.stdout.split()[0]))
    # The keyboard follows a click, as for a user: one on the dialog's text, then Escape.
    # Without a window manager nothing keeps the dialog above the main window: raised first.
    display.run(["xdotool", "windowraise", dialog])
    display.run(["xdotool", "mousemove", "--sync", "--window", dialog, "40", "60", "click", "1"])
    display.run(["xdotool", "key", "Escape"])
    # The dialog's window goes when it ends.
    d.wait_until(lambda: not display.run(["xdotool", "search", "--onlyvisible", "--name",
                                          f"^{caption}$"]).stdout.split(),
                 f"the end of {caption!r}")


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
    try:
        d.wait_until(lambda: display.run(["xdotool", "getwindowfocus"]).stdout.strip() ==
                     str(int(window, 16)), f"the keyboard on {window}")
    except d.Failure:
        held = display.run(["xdotool", "getwindowfocus", "getwindowname"]).stdout.strip()
        raise d.Failure(f"the keyboard stays on {held!r}, not on {window}") from None


def geometry(display, window):
    info = display.run(["xwininfo", "-id", window]).stdout
    return (int(re.search(r"Width: (\d+)", info).group(1)),
            int(re.search(r"Height: (\d+)", info).group(1)))


def compare_with_oracle(d, h, display, window, folder):
    """The displayed window against the main frame oracle's chrome (active, not maximised, the
    layer's metrics: caption 23, menu band 20 pixels high); the title and everything the status
    strip shows between its ends (texts, status icon) are left out."""
    shot = os.path.join(folder, "window.png")
    taken = display.run(["import", "-window", window, shot])
    d.check(taken.returncode == 0, f"import -window: {taken.stderr}")
    width, height = geometry(display, window)
    caption, band, side = 23, 20, 15
    minimise = width - 4 - side - 2 * (caption - 5)
    skips = [(34, 1, minimise - 2, caption + 1), (10, height - 27, width - 18, height - 1)]
    oracle = os.path.join(h.real_source, "tests/oracles/main_frame_oracle.py")
    argv = [sys.executable, oracle, "chrome", shot, os.path.join(h.real_source, "app/photos/res"),
            os.path.join(h.real_source, "app/photos/branding"), str(caption), str(band), "1", "0"]
    for box in skips:
        argv += ["--skip"] + [str(v) for v in box]
    result = subprocess.run(argv + ["--expected", os.path.join(folder, "expected.png")],
                            capture_output=True, text=True, timeout=d.WAIT * 2)
    d.check(result.returncode == 0 and result.stdout.strip().endswith("ok"),
            f"the oracle: {result.stdout}{result.stderr}")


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
            if display.run(["xdotool", "search", "--onlyvisible", "--name",
                            f"^{caption}$"]).stdout.split():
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
    photos = start_photos(d, h, display, folders, server)

    window = main_window(d, display, photos)
    d.check(any("stop CMainFrame::OnFinishStartup" in line for line in log_lines(folders)),
            "the window showed before start-up finished")
    dismiss_first_album_hint(d, display)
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
    d.check(len(shown) == 1, f"the sign-in dialog: visible windows of photos {shown}")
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


def case_sign_in_skin(d, h):
    """Signed out, the sign-in dialog shows in the program's only window, its frame the skin's
    bitmaps and its close square bitmap 385, 386 under the pointer; a click there ends the
    program."""
    server = login_e2e.start_server(h, "server")
    display = Display(d, h)
    folders = os.path.join(h.dir, "photos")
    photos = start_signed_out(d, h, display, folders, server)
    window = signed_out_window(d, display, photos)
    x0, y0 = wait_skin(d, h, display, window, os.path.join(h.dir, "dialog.png"),
                       "close_small_normal.png", "at rest")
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
    server = login_e2e.start_server(h, "server")
    display = Display(d, h)
    folders = os.path.join(h.dir, "photos")
    photos = start_signed_out(d, h, display, folders, server)
    window = signed_out_window(d, display, photos)
    x0, y0 = wait_skin(d, h, display, window, os.path.join(h.dir, "dialog.png"),
                       "close_small_normal.png", "at rest")
    email, password = d.USERS["alice"]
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

    # The refusal puts the keyboard back into the address field; Tab selects the password,
    # BackSpace clears it (and stays harmless once it is empty).
    display.run(["xdotool", "key", "Tab"])
    display.run(["xdotool", "key", "--repeat", str(len(WRONG_PASSWORD)), "--delay", "20",
                 "BackSpace"])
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

    focus(d, display, window)
    display.run(["xdotool", "key", "ctrl+w"])
    check_ended(d, photos, folders, "Ctrl+W")
    display.stop()
    d.check(server.stop() == 0, "server did not stop cleanly")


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
    d.wait_until(lambda: not display.run(["xdotool", "search", "--onlyvisible", "--name",
                                          f"^{NEW_CONTACT}$"]).stdout.split(),
                 "the end of the New Contact dialog")
    shot = os.path.join(h.dir, "address_book.png")
    d.wait_until(lambda: highlighted_rows(screenshot(d, display, book, shot)) is not None,
                 "the new contact's row selected in the address book")
    display.run(["xdotool", "key", "Escape"])
    d.wait_until(lambda: not display.run(["xdotool", "search", "--onlyvisible", "--name",
                                          f"^{ADDRESS_BOOK}$"]).stdout.split(),
                 "the end of the address book")

    focus(d, display, window)
    display.run(["xdotool", "key", "ctrl+w"])
    check_ended(d, photos, folders, "Ctrl+W")
    display.stop()
    d.check(server.stop() == 0, "server did not stop cleanly")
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


def main(argv):
    return login_e2e.run_cases(argv, globals(), with_client=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
