#!/usr/bin/python3
"""The windowed program on a real desktop: hiding and coming back with or without a window
manager and a notification area, a first start without the service, the screen's own size.
Each case runs on an Xvfb of its own against photos-server, as separate processes on loopback:

  windowed_desktop_e2e.py --server BIN --photos BIN --source DIR CASE

  restore_bare     no window manager, no tray host (1366 x 768);
  restore_tray     no window manager, trayer as the tray host (1920 x 1080);
  restore_wm       openbox, no tray host (1920 x 1080);
  restore_wm_tray  openbox and trayer (1366 x 768):
                   the frame's maximise button fills the work area and leaves no black pixel
                   in the menu band (none in its lowest rows, none right of the old width); then
                   each (hide, restore) pair of the desktop's row in STEPS: the hide is the
                   frame's close or minimise button or "xdotool windowminimize"; the restore is
                   the tray icon's menu ("Open Photos"), a double click on the icon, a second
                   start of photos (which hands over and ends with 0) or "xdotool windowactivate"
                   (a taskbar's or pager's click); the menu's item is chosen with the keys or
                   with a click on it. After each restore the window is viewable
                   within 10 s and painted whole: its caption, menu band, album tree, grid and
                   status strip each show more than one colour, and it has the keyboard.
                   Without a window manager
                   "xdotool windowminimize" changes nothing and the window goes on answering.
                   Ctrl+W ends the program with 0 at the end.
  first_start      nothing listening on the configured port, then a service that accepts and
                   never answers: each time a window of the program, titled "Photos" and at
                   least 845 x 500, is viewable within 10 s of the start and shows the sign-in
                   dialog's skin; a click on the dialog's close square ends the program with 0.
  close_before_sign_in
                   signed out, with trayer as the tray host, the window showing the sign-in
                   dialog: without a window manager its caption's close button ends the program
                   with 0 ("LOGGING ENDS" the log's last line), and again under openbox with
                   Alt+F4: before start-up has finished there is no tray icon to bring a hidden
                   window back.
  waiting_at_log_in
                   a start as the autostart entry makes it, with a remembered login and a fresh
                   store while the service is down: nothing shows; a second start hands over,
                   the window shows within 10 s and its close button ends the program with 0.
  slideshow_1366   under openbox at 1366 x 768 and at 1920 x 1080, two photos imported by a
  slideshow_1920   headless run: Ctrl+1 maps a window at 0,0 of exactly the screen's size, and
                   the screen shows the control bar whole at the bottom's centre (the slideshow
                   oracle's bar, the delay text masked). At 1920 x 1080 the screen is then made
                   1280 x 800 with xrandr (where the server allows it) and the next show covers
                   that.
  caption_tap_1366 under openbox at 1366 x 768 and at 1920 x 1080, a click on the caption whose
  caption_tap_1920 press and release come within 1 ms (a touchpad's tap): the pointer moved away
                   after it takes the window nowhere, and Ctrl+W, with no click between, ends
                   the program with 0.
  dialog_centred   under openbox at 1366 x 768, the frame moved to the screen's top-left: the
                   address book (the Contacts row's button) and the about box (Help > About
                   Photos) come up with their centres within 3 pixels of the frame's.

Uses windowed_e2e.py's display, program and screenshot helpers.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

import login_e2e
import mirror_e2e
import windowed_e2e
import windowed_slideshow_e2e

# Who hosts what on each desktop, its screen, and what is tried there.
DESKTOPS = {
    "bare": {"wm": False, "tray": False, "size": (1366, 768)},
    "tray": {"wm": False, "tray": True, "size": (1920, 1080)},
    "wm": {"wm": True, "tray": False, "size": (1920, 1080)},
    "wm_tray": {"wm": True, "tray": True, "size": (1366, 768)},
}
STEPS = {
    "bare": [("close", "second_start"), ("minimise", "second_start"), ("wm_minimise", None)],
    "tray": [("close", "tray_double"), ("minimise", "tray_open"), ("wm_minimise", None),
             ("close", "second_start"), ("minimise", "tray_open_click"),
             ("close", "tray_open_click")],
    "wm": [("close", "second_start"), ("minimise", "activate"), ("wm_minimise", "second_start")],
    "wm_tray": [("close", "tray_open"), ("minimise", "tray_double"), ("wm_minimise", "activate"),
                ("wm_minimise", "tray_double"), ("close", "second_start"),
                ("minimise", "tray_open_click")],
}
COME_BACK = 10  # seconds a hidden window may take to show again
# The main frame's chrome (caption 23, menu band 20, status strip 29, sides 6 pixels) and
# its caption buttons' centres from the right edge.
CAPTION, BAND, STATUS, SIDE, NAV = 23, 20, 29, 6, 200
BUTTON_FROM_RIGHT = {"close": 12, "maximise": 30, "minimise": 48}
# The slideshow's control bar: 427 x 40, centred, 8 pixels above the bottom.
BAR_SIZE, BAR_GAP = (427, 40), 8


class SizedDisplay(windowed_e2e.Display):
    """windowed_e2e's display on a screen of `size` (Xvfb's RandR extension on)."""

    def __init__(self, d, h, size):
        super().__init__(d, h, size=size, randr=True)


def open_desktop(d, h, desktop):
    """The service, the display with the desktop's hosts, and photos signed in on fresh
    folders, its first-album offer closed: (server, display, folders, photos, window)."""
    server = login_e2e.start_server(h, "server")
    display = SizedDisplay(d, h, desktop["size"])
    if desktop["tray"]:
        display.start_trayer()
    if desktop["wm"]:
        display.start_openbox()
    folders = os.path.join(h.dir, "photos")
    photos = windowed_e2e.start_photos(d, h, display, folders, server)
    window = windowed_e2e.main_window(d, display, photos)
    windowed_e2e.dismiss_first_album_hint(d, display)
    return server, display, folders, photos, window


def click_caption_button(display, window, which):
    width, _ = windowed_e2e.geometry(display, window)
    display.run(["xdotool", "mousemove", "--sync", "--window", window,
                 str(width - BUTTON_FROM_RIGHT[which]), "13", "click", "1"])


def distinct_colours(image, box):
    return len(set(image.crop(box).getdata()))


def unpainted_parts(image):
    """The chrome's and panes' parts of a screenshot of the main window that show a single
    colour (a window that has not been painted again shows a bare caption and blank strips)."""
    width, height = image.size
    parts = {"caption": (34, 1, width - 60, CAPTION),
             "menu band": (SIDE, CAPTION + 2, width - SIDE, CAPTION + BAND),
             "album tree": (SIDE, CAPTION + BAND + 2, SIDE + NAV, height - STATUS),
             "grid": (SIDE + NAV + 8, CAPTION + BAND + 2, width - SIDE, height - STATUS),
             "status strip": (1, height - STATUS + 1, width - 1, height - 1)}
    return [name for name, box in parts.items() if distinct_colours(image, box) < 2]


def wait_painted_whole(d, h, display, window, what):
    shot = os.path.join(h.dir, "restored.png")
    seen = {"parts": None}

    def whole():
        if display.map_state(window) != "IsViewable":
            seen["parts"] = "not viewable"
            return False
        seen["parts"] = unpainted_parts(windowed_e2e.screenshot(d, display, window, shot))
        return not seen["parts"]

    d.wait_until(whole, f"the window viewable and painted whole after {what}", COME_BACK,
                 seen=lambda: f"single-coloured parts: {seen['parts']}")


def hide(d, display, window, how):
    if how == "wm_minimise":
        display.run(["xdotool", "windowminimize", window])
    else:
        click_caption_button(display, window, how)


def tray_menu_open(d, display, photos, with_click=False):
    """Opens the tray icon's menu with a click and chooses its first item, "Open Photos", with
    the keys or with a click on it."""
    icon = windowed_e2e.tray_icon(d, display, photos)

    def shown():
        return set(display.run(["xdotool", "search", "--onlyvisible", "--pid",
                                str(photos.popen.pid)]).stdout.split())

    before = shown()
    display.run(["xdotool", "mousemove", "--sync", "--window", icon, "4", "4", "click", "1"])
    d.wait_until(lambda: shown() - before, "the tray icon's menu")
    if with_click:
        menu = (shown() - before).pop()
        display.run(["xdotool", "mousemove", "--sync", "--window", menu, "30", "10", "click",
                     "1"])
    else:
        display.run(["xdotool", "key", "--delay", "80", "Down", "Return"])


def second_start(d, h, display, folders, server):
    """photos started again on the same folders: it hands over to the running one and ends
    with 0."""
    again = windowed_e2e.start_photos(d, h, display, folders, server)
    again.name = "photos-again"
    d.check(again.wait_exit() == 0, f"the second start ended with {again.popen.returncode}")


def restore(d, h, display, folders, server, photos, window, how):
    if how in ("tray_open", "tray_open_click"):
        tray_menu_open(d, display, photos, with_click=how == "tray_open_click")
    elif how == "tray_double":
        windowed_e2e.double_click(display, windowed_e2e.tray_icon(d, display, photos))
    elif how == "second_start":
        second_start(d, h, display, folders, server)
    elif how == "activate":
        display.run(["xdotool", "windowactivate", window])


def check_maximise(d, h, display, window):
    """The maximise button fills the work area; the menu band has no black pixel in its lowest
    rows nor right of the old width."""
    old_width, _ = windowed_e2e.geometry(display, window)
    click_caption_button(display, window, "maximise")
    work = display.run(["xprop", "-root", "_NET_WORKAREA"]).stdout
    found = re.search(r"= (\d+), (\d+), (\d+), (\d+)", work)
    full_width = int(found.group(3)) if found else display.size[0]
    d.wait_until(lambda: windowed_e2e.geometry(display, window)[0] == full_width,
                 f"the window {full_width} pixels wide after maximise",
                 seen=lambda: f"{windowed_e2e.geometry(display, window)}")
    shot = os.path.join(h.dir, "maximised.png")
    problems = {}

    def band_clean():
        image = windowed_e2e.screenshot(d, display, window, shot)
        width, _ = image.size
        pixels = image.load()
        black = [(x, y) for y in range(CAPTION + 2, CAPTION + BAND) for x in range(SIDE,
                                                                                width - SIDE)
                 if pixels[x, y] == (0, 0, 0) and (y >= CAPTION + BAND - 3 or x >= old_width)]
        problems["black"] = black[:5]
        return not black

    d.wait_until(band_clean, "a menu band without black pixels after maximise",
                 seen=lambda: f"black pixels at {problems['black']}")
    # Back to the normal size, so that the buttons lie where the steps click them.
    click_caption_button(display, window, "maximise")
    d.wait_until(lambda: windowed_e2e.geometry(display, window)[0] == old_width,
                 "the window back at its width after restore")


def restore_case(d, h, name):
    desktop = DESKTOPS[name]
    server, display, folders, photos, window = open_desktop(d, h, desktop)
    check_maximise(d, h, display, window)
    for hidden, back in STEPS[name]:
        what = f"{hidden} then {back}"
        print(f"step: {what}")
        windowed_e2e.focus(d, display, window)
        hide(d, display, window, hidden)
        if back is None:
            # Nobody to iconify it: the window stays (and the next step or Ctrl+W shows that
            # it still answers).
            d.check(display.map_state(window) == "IsViewable", f"{hidden} without a window "
                                                                f"manager hid the window")
            continue
        d.wait_until(lambda: display.map_state(window) != "IsViewable" or not photos.alive(),
                     f"the window gone after {hidden}")
        d.check(photos.alive(), f"{hidden} ended photos ({photos.popen.returncode})")
        restore(d, h, display, folders, server, photos, window, back)
        wait_painted_whole(d, h, display, window, what)
        d.wait_until(lambda: display.run(["xdotool", "getwindowfocus"]).stdout.strip() ==
                     str(int(window, 16)), f"the keyboard on the window after {what}",
                     seen=lambda: display.run(["xdotool", "getwindowfocus",
                                               "getwindowname"]).stdout.strip())
    windowed_e2e.close_with_ctrl_w(d, display, window, photos, folders, server)


def case_restore_bare(d, h):
    restore_case(d, h, "bare")


def case_restore_tray(d, h):
    restore_case(d, h, "tray")


def case_restore_wm(d, h):
    restore_case(d, h, "wm")


def case_restore_wm_tray(d, h):
    restore_case(d, h, "wm_tray")


class SilentService:
    """A loopback listener that accepts every connection and never says a word."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.accepted = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.accepted.append(connection)

    def close(self):
        self.listener.close()
        for connection in self.accepted:
            connection.close()


def sign_in_shows(d, h, display, port, label):
    """photos on fresh folders against `port`: a viewable window of it within 10 s shows the
    sign-in dialog; its close square ends the program with 0."""
    folders = os.path.join(h.dir, "photos-" + label)
    conf = os.path.join(h.dir, f"photos-{label}.xml")
    # The pointer away from where a dialog's close square may come (it would show hovered).
    display.run(["xdotool", "mousemove", "0", "0"])
    d.photos_configuration(h, port, conf)
    started = time.monotonic()
    photos = d.Proc(h, "photos-" + label, [h.args.photos, "--conf", conf],
                    env=windowed_e2e.photos_environment(h, folders, display.name))
    size = windowed_e2e.sign_in_size(h)
    shot = os.path.join(h.dir, f"sign-in-{label}.png")
    found = {"window": None, "corner": None, "said": ""}

    def dialog_seen():
        d.check(photos.alive(), f"photos ended with {photos.popen.returncode}")
        for w in display.run(["xdotool", "search", "--onlyvisible", "--pid",
                              str(photos.popen.pid)]).stdout.split():
            window = hex(int(w))
            if display.map_state(window) != "IsViewable":
                continue
            corner, said = windowed_e2e.check_skin(d, h, display, window, shot,
                                                   "close_small_normal.png", size)
            found["said"] = said
            if corner is not None:
                found["window"], found["corner"] = window, corner
                return True
        return False

    d.wait_until(dialog_seen, f"the sign-in dialog on screen ({label})",
                 COME_BACK - (time.monotonic() - started), seen=lambda: found["said"])
    window = found["window"]
    name = display.run(["xdotool", "getwindowname", window]).stdout.strip()
    d.check(name == windowed_e2e.TITLE, f"the window showing the sign-in dialog is {name!r}")
    width, height = windowed_e2e.geometry(display, window)
    d.check(width >= 845 and height >= 500, f"the window is {width} x {height}")
    x0, y0 = found["corner"]
    side = windowed_e2e.CLOSE_SIDE
    display.run(["xdotool", "mousemove", "--sync", "--window", window,
                 str(x0 + size[0] - 4 - side + side // 2), str(y0 + 6 + side // 2), "click",
                 "1"])
    d.check(photos.wait_exit() == 0, f"the close square ended photos with "
                                      f"{photos.popen.returncode}")


def case_first_start(d, h):
    d.SOURCE = h.real_source
    display = SizedDisplay(d, h, (1366, 768))
    sign_in_shows(d, h, display, d.free_port(), "no-service")
    silent = SilentService()
    try:
        sign_in_shows(d, h, display, silent.port, "silent-service")
    finally:
        silent.close()
    display.stop()


def case_close_before_sign_in(d, h):
    d.SOURCE = h.real_source
    server = login_e2e.start_server(h, "server")
    display = SizedDisplay(d, h, (1366, 768))
    display.start_trayer()
    for label, close in (("close button", None), ("Alt+F4", "alt+F4")):
        if close is not None:
            display.start_openbox()
        folders = os.path.join(h.dir, "photos-" + label.replace(" ", "-").replace("+", ""))
        photos = windowed_e2e.start_signed_out(d, h, display, folders, server)
        window = windowed_e2e.signed_out_window(d, display, photos)
        x0, y0 = windowed_e2e.wait_skin(d, h, display, window, os.path.join(h.dir, "dialog.png"),
                                        "close_small_normal.png", "at rest")
        if close is None:
            click_caption_button(display, window, "close")
        else:
            # The keyboard follows a click on the dialog's left frame band, where nothing
            # answers the click itself.
            display.run(["xdotool", "mousemove", "--sync", "--window", window, str(x0 + 1),
                         str(y0 + windowed_e2e.SKIN_CAPTION + 20), "click", "1"])
            d.wait_until(lambda: display.run(["xdotool", "getwindowfocus"]).stdout.strip() ==
                         str(int(window, 16)), "the keyboard on the window")
            display.run(["xdotool", "key", close])
        windowed_e2e.check_ended_signed_out(d, photos, folders, label)
    display.stop()
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_waiting_at_log_in(d, h):
    """Started as the autostart entry starts it (--launch-reason reboot), with a remembered login
    and a fresh store while the service is down: start-up waits, nothing shows and no tray icon
    exists yet. A second start hands over and the window shows, its sign-in dialog loading; its
    close button ends the program with 0."""
    d.SOURCE = h.real_source
    server = login_e2e.start_server(h, "server")
    alice = login_e2e.Photos(d, h, "alice")
    first = alice.start(server.port)
    login_e2e.answer_request(d, first, "alice")
    first.wait_out("post 0x8002 0 0")
    login_e2e.quit_photos(d, first)
    d.check(server.stop() == 0, "server did not stop cleanly")
    shutil.rmtree(os.path.join(alice.root, "data"))
    conf = os.path.join(alice.root, f"photos{alice.starts}.xml")
    display = SizedDisplay(d, h, (1366, 768))
    env = windowed_e2e.photos_environment(h, alice.root, display.name)
    photos = d.Proc(h, "photos", [h.args.photos, "--launch-reason", "reboot", "--conf", conf],
                    env=env)
    log = os.path.join(alice.root, "data", "Velmorant Photos", "photos.log")
    d.wait_until(lambda: "start VlLifecycleManager::start" in mirror_e2e.log_text(log) or
                 not photos.alive(), "start-up waiting for the service")
    d.check(photos.alive(), f"photos ended with {photos.popen.returncode}")
    shown = display.run(["xdotool", "search", "--onlyvisible", "--pid",
                         str(photos.popen.pid)]).stdout.split()
    d.check(not shown, f"visible while waiting at a reboot start: {shown}")
    again = d.Proc(h, "photos-again", [h.args.photos, "--conf", conf], env=env)
    d.check(again.wait_exit() == 0, f"the second start ended with {again.popen.returncode}")
    found = {}

    def frame_shown():
        for w in display.run(["xdotool", "search", "--onlyvisible", "--pid",
                              str(photos.popen.pid)]).stdout.split():
            if windowed_e2e.geometry(display, hex(int(w)))[0] >= 845:
                found["window"] = hex(int(w))
                return True
        return False

    d.wait_until(frame_shown, "the window after the second start", COME_BACK)
    click_caption_button(display, found["window"], "close")
    windowed_e2e.check_ended_signed_out(d, photos, alice.root, "the close button")
    display.stop()


def make_pictures(folder):
    os.makedirs(folder)
    for n, colour in enumerate(["rgb(200,40,90)", "rgb(30,150,60)"]):
        subprocess.run(["convert", "-size", "800x400", f"xc:{colour}", "-quality", "95",
                        os.path.join(folder, f"IMG_{n}.jpg")], check=True)


def bar_matches(d, h, shot_path, screen):
    """The control bar's region of the screen against the slideshow oracle's drawing of the
    same screen with the photo the screen's centre shows (the delay text, the layer's own,
    masked in both)."""
    from PIL import Image
    width, height = screen
    colour = Image.open(shot_path).convert("RGB").getpixel((width // 2, height // 2))
    left = (width - BAR_SIZE[0]) // 2
    top = height - BAR_GAP - BAR_SIZE[1]
    box = (left, top, left + BAR_SIZE[0], top + BAR_SIZE[1])
    expected = windowed_slideshow_e2e.draw_oracle(d, h, screen, colour)
    # The delay texts in the bar's last 160 pixels.
    mask = (box[2] - 160, box[1] + 6, box[2] - 2, box[3] - 5)
    return windowed_slideshow_e2e.region_matches(d, h, shot_path, expected, box, mask)


def play_show(d, h, display, photos, window):
    """Ctrl+1 on the main window: the show covers the screen exactly with its bar inside;
    Escape ends it."""
    windowed_e2e.focus(d, display, window)
    display.run(["xdotool", "key", "ctrl+1"])
    found = {}

    def mapped():
        found["show"] = windowed_slideshow_e2e.show_window(display, photos, display.size)
        return found["show"] is not None

    d.wait_until(mapped, f"a window of the program covering the {display.size} screen",
                 d.WAIT * 2)
    shot = os.path.join(h.dir, "show.png")
    said = {"text": ""}
    moves = [0]

    def bar_inside():
        # A move away from the bar shows it fully for three seconds: the shot follows at once.
        moves[0] += 1
        display.run(["xdotool", "mousemove", "--sync", str(100 + 10 * (moves[0] % 2)), "100"])
        display.run(["import", "-window", "root", shot])
        ok, said["text"] = bar_matches(d, h, shot, display.size)
        return ok

    d.wait_until(bar_inside, "the control bar drawn whole inside the screen", d.WAIT * 2,
                 seen=lambda: said["text"])
    display.run(["xdotool", "key", "Escape"])
    d.wait_until(lambda: display.map_state(found["show"]) != "IsViewable", "the show's end")


def slideshow_case(d, h, size, resize_to=None):
    fonts, server, folders, conf = windowed_e2e.case_setup(d, h)
    pictures = os.path.join(h.dir, "pictures", "Show")
    make_pictures(pictures)
    windowed_e2e.import_headlessly(d, h, folders, conf, pictures, fonts)
    display = SizedDisplay(d, h, size)
    display.start_openbox()
    photos = windowed_e2e.start_photos(d, h, display, folders, server)
    window = windowed_e2e.main_window(d, display, photos)
    play_show(d, h, display, photos, window)
    if resize_to is not None:
        changed = display.run(["xrandr", "--fb", f"{resize_to[0]}x{resize_to[1]}"])
        root = display.run(["xwininfo", "-root"]).stdout
        if changed.returncode == 0 and f"Width: {resize_to[0]}" in root:
            display.size = resize_to
            play_show(d, h, display, photos, window)
        else:
            print(f"the server keeps its size: {changed.stderr.strip()}")
    windowed_e2e.close_with_ctrl_w(d, display, window, photos, folders, server)


def case_slideshow_1366(d, h):
    slideshow_case(d, h, (1366, 768))


def case_slideshow_1920(d, h):
    slideshow_case(d, h, (1920, 1080), resize_to=(1280, 800))


def caption_tap_case(d, h, size):
    server, display, folders, photos, window = open_desktop(
        d, h, {"wm": True, "tray": False, "size": size})
    windowed_e2e.focus(d, display, window)
    before = placement(display, window)
    width, _ = windowed_e2e.geometry(display, window)
    display.run(["xdotool", "mousemove", "--sync", "--window", window, str(width // 2), "12",
                 "mousedown", "1", "mouseup", "1"])
    # A move that took the tap for a press held would carry the window with the pointer.
    display.run(["xdotool", "mousemove", "--sync", str(size[0] - 40), str(size[1] - 40)])
    display.run(["xdotool", "mousemove", "--sync", "40", "40"])
    after = placement(display, window)
    d.check(after == before, f"the tapped window went from {before} to {after}")
    display.run(["xdotool", "key", "ctrl+w"])
    windowed_e2e.check_ended(d, photos, folders, "Ctrl+W after the tap")
    display.stop()
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_caption_tap_1366(d, h):
    caption_tap_case(d, h, (1366, 768))


def case_caption_tap_1920(d, h):
    caption_tap_case(d, h, (1920, 1080))


def placement(display, window):
    """The window's absolute left, top, width and height as the X server has them; None once
    it is gone."""
    info = display.run(["xwininfo", "-id", window]).stdout
    found = [re.search(rf"{name}: +(-?\d+)", info) for name in
             ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")]
    return tuple(int(m.group(1)) for m in found) if all(found) else None


def centre(place):
    left, top, width, height = place
    return left + width / 2, top + height / 2


def wait_centred_on(d, display, frame, find, what):
    """Waits until the window `find` answers (None while there is none) has its centre within
    3 pixels of the placement `frame`'s; its placement."""
    placed = [None]

    def centred():
        window = find()
        placed[0] = placement(display, window) if window is not None else None
        if placed[0] is None:
            return False
        (fx, fy), (wx, wy) = centre(frame), centre(placed[0])
        return abs(fx - wx) <= 3 and abs(fy - wy) <= 3

    d.wait_until(centred, f"{what} centred on the frame at {frame}", seen=lambda: placed[0])
    return placed[0]


def case_dialog_centred(d, h):
    """Under openbox at 1366 x 768, the frame moved to the screen's top-left: the address
    book, opened with the Contacts row's button, and the about box come up centred on the
    frame."""
    desktop = {"wm": True, "tray": False, "size": (1366, 768)}
    server, display, folders, photos, window = open_desktop(d, h, desktop)
    screen_width, screen_height = desktop["size"]
    before = placement(display, window)
    display.run(["xdotool", "windowmove", window, "10", "10"])
    moved = [None]

    def off_centre():
        moved[0] = placement(display, window)
        if moved[0] is None:
            return not photos.alive()
        x, y = centre(moved[0])
        return moved[0][:2] != before[:2] and (abs(x - screen_width / 2) > 40 or
                                               abs(y - screen_height / 2) > 40)

    d.wait_until(off_centre, "the frame moved off the screen's centre", seen=lambda: moved[0])
    d.check(photos.alive(), f"photos ended ({photos.popen.returncode})")
    frame = moved[0]
    # The Contacts row's address-book button, as the tree lays out an account without albums.
    rows = windowed_e2e.tree_rows([], "Albums", windowed_e2e.CURRENT_ACTIVE)
    contacts = rows["rows"][-1]
    x = windowed_e2e.TREE_LEFT + windowed_e2e.TREE_WIDTH - 9 - 8
    y = windowed_e2e.TREE_TOP + contacts["top"] + contacts["height"] // 2
    display.run(["xdotool", "mousemove", "--sync", "--window", window, str(x), str(y),
                 "click", "1"])
    book = windowed_e2e.find_dialog_window(d, display, windowed_e2e.ADDRESS_BOOK)
    placed = wait_centred_on(d, display, frame, lambda: book, "the address book")
    print(f"frame {frame}, address book {placed}")
    display.run(["xdotool", "key", "Escape"])
    windowed_e2e.wait_gone(d, display, windowed_e2e.ADDRESS_BOOK, "the end of the address book")
    d.check(placement(display, window)[:2] == frame[:2], "the frame moved with the dialog")

    # The about box's template names no centring and it has no title: the program's one new
    # window after Help > About Photos, centred on the frame all the same.
    def shown_windows():
        return set(display.run(["xdotool", "search", "--onlyvisible", "--pid",
                                str(photos.popen.pid)]).stdout.split())

    before_about = shown_windows()
    windowed_e2e.focus(d, display, window)
    display.run(["xdotool", "key", "--delay", "80", "alt+h", "a"])

    def about_box():
        new = shown_windows() - before_about
        return hex(int(new.pop())) if len(new) == 1 else None

    print(f"about box {wait_centred_on(d, display, frame, about_box, 'the about box')}")
    display.run(["xdotool", "key", "Escape"])
    d.wait_until(lambda: not (shown_windows() - before_about), "the end of the about box")
    windowed_e2e.close_with_ctrl_w(d, display, window, photos, folders, server)


def main(argv):
    return login_e2e.run_cases(argv, globals(), with_client=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
