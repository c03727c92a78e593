#!/usr/bin/python3
"""What the windowed program tells a person who started it from a menu, not a terminal: each
case on an Xvfb of its own against photos-server, as separate processes on loopback:

  windowed_told_e2e.py --server BIN --photos BIN --source DIR CASE

  running_copy_hung  the program runs, its window shown, and is stopped (SIGSTOP): a second
                     start shows a message box of its own titled "Photos" once it has waited
                     for the running copy, says the same on standard error, and Return on the
                     box ends it with 1. The running copy, let go on, still shows its window, and
                     a stop signal ends it whole.
  update_required    signed in once (the configuration's login), then the service restarted on
                     the same store demanding a newer program: the next start's window shows the
                     sign-in dialog (its skin, found in the window) instead of only "Offline";
                     its close square asks in a box titled "Photos" whether to give the update
                     up, and Return there ends the program.
  damaged_store      signed in once, then the store's database file emptied while the program
                     was closed: the next start asks "Clear local database?" in a box titled
                     "Photos" that shows, below the question, the lines that say what a yes keeps
                     and sets aside and where (text rows counted in a screenshot with numpy and
                     Pillow); Return (yes) sets the store aside there and the program comes up
                     again by itself, its window shown.
  unreadable_records a store an earlier version made (no page checksums) whose photos' records
                     were written over while the program was closed (said_done_e2e.py's
                     unreadable_store): the next start's window asks "Clear local database?" in
                     a box titled "Photos"; Return (yes) sets the store aside and the program
                     comes up again by itself, its window shown.
  overwritten_overflow_pages
                     the same store, its last stop recorded as clean and the overflow pages of
                     its photos' records written over whole, headers too (said_done_e2e.py's
                     earlier_store): the same question and the same yes, never a crash.

Uses windowed_e2e.py's display and program helpers (every wait has a deadline; no process or
port is left behind).
"""

import os
import signal
import sys

import numpy
from PIL import Image

import login_e2e
import said_done_e2e
import windowed_e2e


def boxes_of(display, proc):
    """The visible windows of `proc` titled "Photos" that are smaller than a main window."""
    found = display.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.popen.pid),
                         "--name", f"^{windowed_e2e.TITLE}$"]).stdout.split()
    return [w for w in (hex(int(w)) for w in found) if windowed_e2e.geometry(display, w)[0] < 845]


def wait_box(d, display, proc, what, seconds):
    d.wait_until(lambda: boxes_of(display, proc) or not proc.alive(), what, seconds)
    d.check(proc.alive(), f"{proc.name} ended with {proc.popen.returncode}: {proc.log()}")
    shown = boxes_of(display, proc)
    d.check(len(shown) == 1, f"boxes of {proc.name}: {shown}")
    return shown[0]


def press_return_on(display, box):
    # Without a window manager the keyboard follows the pointer.
    display.run(["xdotool", "mousemove", "--sync", "--window", box, "20", "20"])
    display.run(["xdotool", "key", "Return"])


def signed_in(d, h):
    """The service, the display, and photos signed in on fresh folders with its window shown
    and its first-album offer closed: (server, display, folders, photos, window)."""
    server = login_e2e.start_server(h, "server")
    display = windowed_e2e.Display(d, h)
    folders = os.path.join(h.dir, "photos")
    photos = windowed_e2e.start_photos(d, h, display, folders, server)
    window = windowed_e2e.main_window(d, display, photos)
    windowed_e2e.dismiss_first_album_hint(d, display)
    return server, display, folders, photos, window


def case_running_copy_hung(d, h):
    server, display, folders, photos, window = signed_in(d, h)
    os.kill(photos.popen.pid, signal.SIGSTOP)
    again = windowed_e2e.start_photos(d, h, display, folders, server)
    again.name = "photos-again"
    # It waits 10 s for the running copy before it tells.
    box = wait_box(d, display, again, "the second start's message box", d.WAIT * 3)
    told = ("photos: Photos is already running but has not answered within 10 seconds: it may "
            "be busy or hung. It shows its window once it answers; if it never does, end it and "
            "start Photos again.")
    d.check(told in again.log().splitlines(), f"standard error: {again.log()!r}")
    press_return_on(display, box)
    d.check(again.wait_exit() == 1, f"the second start ended with {again.popen.returncode}")
    os.kill(photos.popen.pid, signal.SIGCONT)
    # Let go on, it takes the request and shows its window; a stop signal ends it as its quit.
    display.wait_map_state(window, "IsViewable")
    photos.popen.send_signal(signal.SIGTERM)
    windowed_e2e.check_ended(d, photos, folders, "SIGTERM")
    display.stop()
    d.check(server.stop() == 0, "server did not stop cleanly")


def restart_demanding_update(h, server):
    """photos-server again on the same store and port, demanding a newer program."""
    h.args.source = login_e2e.newer_program_source(h)
    try:
        return h.start_server(server.data, port=server.port)
    finally:
        h.args.source = h.real_source


def case_update_required(d, h):
    server, display, folders, first, window = signed_in(d, h)
    windowed_e2e.focus(d, display, window)
    display.run(["xdotool", "key", "ctrl+w"])
    windowed_e2e.check_ended(d, first, folders, "Ctrl+W")
    d.check(server.stop() == 0, "server did not stop cleanly")

    server = restart_demanding_update(h, server)
    photos = windowed_e2e.start_photos(d, h, display, folders, server)
    photos.name = "photos-again"
    window = windowed_e2e.main_window(d, display, photos)
    # The store holds no album yet: the sample album is offered again.
    windowed_e2e.dismiss_first_album_hint(d, display)
    x0, y0 = windowed_e2e.wait_skin(d, h, display, window, os.path.join(h.dir, "dialog.png"),
                                    "close_small_normal.png", "telling the update required")
    width, _ = windowed_e2e.sign_in_size(h)
    side = windowed_e2e.CLOSE_SIDE
    display.run(["xdotool", "mousemove", "--sync", "--window", window,
                 str(x0 + width - 4 - side // 2 - 1), str(y0 + 6 + side // 2), "click", "1"])
    box = wait_box(d, display, photos, "the question whether to give the update up", d.WAIT)
    press_return_on(display, box)
    d.check(photos.wait_exit() == 0, f"giving the update up ended photos with "
                                     f"{photos.popen.returncode}")
    display.stop()
    d.check(server.stop() == 0, "server did not stop cleanly")


def text_lines(d, h, display, box):
    """The lines of dark text a message box shows right of its icon and above its buttons, in a
    screenshot of the whole screen: [(top, bottom)]."""
    info = display.run(["xwininfo", "-id", box]).stdout
    left, top, width, height = (int(line.split(":")[1]) for line in info.splitlines()
                                for name in ("Absolute upper-left X", "Absolute upper-left Y",
                                             "Width", "Height")
                                if line.strip().startswith(name + ":"))
    shot = os.path.join(h.dir, "box.png")
    taken = display.run(["import", "-window", "root", shot])
    d.check(taken.returncode == 0, f"import -window root: {taken.stderr}")
    pixels = numpy.asarray(Image.open(shot).convert("RGB"), dtype=int)
    # The caption and frame above, the icon (11 + 32 + 12 pixels) to the left, the buttons
    # (23 pixels and the margins) below.
    column = pixels[top + 28:top + height - 42, left + 50:left + width - 8]
    inked = numpy.all(column < 80, axis=2).any(axis=1)
    lines, start = [], None
    for y, ink in enumerate(list(inked) + [False]):
        if ink and start is None:
            start = y
        elif not ink and start is not None:
            lines.append((top + 28 + start, top + 28 + y - 1))
            start = None
    return lines


def case_damaged_store(d, h):
    server, display, folders, first, window = signed_in(d, h)
    windowed_e2e.focus(d, display, window)
    display.run(["xdotool", "key", "ctrl+w"])
    windowed_e2e.check_ended(d, first, folders, "Ctrl+W")
    data = os.path.join(folders, "data", "Velmorant Photos")
    os.truncate(os.path.join(data, "vl_070227.vol", "default_db.bdb"), 0)

    photos = windowed_e2e.start_photos(d, h, display, folders, server)
    photos.name = "photos-again"
    box = wait_box(d, display, photos, "the question whether to clear the store", d.WAIT * 2)
    d.check(any("Clear local database?" in line for line in photos.log().splitlines()),
            f"standard error: {photos.log()!r}")
    # The question is one line; what a yes keeps and sets aside, and the folder, wrap below it.
    lines = text_lines(d, h, display, box)
    d.check(len(lines) >= 4, f"the box shows {len(lines)} lines of text {lines}: the question "
                             f"alone, not what a yes costs (see {h.dir}/box.png)")
    press_return_on(display, box)
    window = windowed_e2e.main_window(d, display, photos)
    windowed_e2e.dismiss_first_album_hint(d, display)
    # The emptied database among what was set aside, where the box said.
    aside = [name for name in os.listdir(data) if name.endswith(".old") and
             os.path.getsize(os.path.join(data, name, "default_db.bdb")) == 0]
    d.check(len(aside) == 1, f"set aside in {data}: {sorted(os.listdir(data))}")
    windowed_e2e.close_with_ctrl_w(d, display, window, photos, folders, server)


def case_unreadable_records(d, h):
    server, _, folders, env = said_done_e2e.unreadable_store(d, h)
    asked_and_set_aside(d, h, server, folders, env)


def case_overwritten_overflow_pages(d, h):
    server, _, folders, env, keys = said_done_e2e.earlier_store(d, h)
    said_done_e2e.damage_records(
        d, env, keys[::said_done_e2e.UNREADABLE_PHOTOS // said_done_e2e.DAMAGED_RECORDS], True, 2)
    photos = asked_and_set_aside(d, h, server, folders, env)
    # Found by the check where the start opens the store, not by reading what it shows.
    told = [line for line in photos.log().splitlines() if "Clear local database?" in line]
    d.check(told and "DB_VERIFY_BAD" in told[0] and "cannot be read" not in told[0],
            f"told as: {told}")


def asked_and_set_aside(d, h, server, folders, env):
    """The windowed start on the damaged store at `env` asks "Clear local database?" in a box;
    Return (yes) sets the store aside and the program comes up again, its window shown, and is
    closed: the program."""
    damaged = os.path.getsize(os.path.join(env, "default_db.bdb"))
    # The service stays stopped until the question is answered: no notice of finished uploads
    # comes beside it.
    display = windowed_e2e.Display(d, h)
    photos = windowed_e2e.start_photos(d, h, display, folders, server)
    # The window and its tray icon may show first, both titled "Photos": the box is the one of
    # a box's size.

    def boxes():
        return [w for w in boxes_of(display, photos)
                if windowed_e2e.geometry(display, w)[0] >= 200]
    d.wait_until(lambda: boxes() or not photos.alive(), "the question whether to clear the store",
                 d.WAIT * 2, seen=lambda: photos.log()[-1000:])
    d.check(len(boxes()) == 1, f"boxes of photos: {boxes()}")
    d.check(any(env in line and "Clear local database?" in line
                for line in photos.log().splitlines()), f"standard error: {photos.log()!r}")
    press_return_on(display, boxes()[0])
    # The new start fetches the albums from the service.
    server = h.start_server(server.data, port=server.port)
    window = windowed_e2e.main_window(d, display, photos)
    # The store set aside where the line says, in the data folder, its records kept.
    moved = [line for line in photos.log().splitlines()
             if line.startswith("photos: the local store was moved to ")]
    data = os.path.dirname(env)
    d.check(len(moved) == 1 and data in moved[0], f"where it went: {moved}")
    aside = [name for name in os.listdir(data) if name.endswith(".old") and
             os.path.getsize(os.path.join(data, name, "default_db.bdb")) >= damaged and
             name in moved[0]]
    d.check(aside, f"set aside in {data}: {sorted(os.listdir(data))}")
    # The album was made offline: the service knows none, and the new store offers the sample.
    windowed_e2e.dismiss_first_album_hint(d, display)
    windowed_e2e.close_with_ctrl_w(d, display, window, photos, folders, server)
    return photos


def main(argv):
    return login_e2e.run_cases(argv, globals(), with_client=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
