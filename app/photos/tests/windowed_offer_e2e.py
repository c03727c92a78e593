#!/usr/bin/python3
"""The sample album offer of an account without albums, in a start at log-in, in front of the
main window that it holds disabled. Each case runs on an Xvfb of its own against photos-server,
as separate processes on loopback:

  windowed_offer_e2e.py --server BIN --photos BIN --source DIR CASE

  tray_wm        openbox and trayer (1366 x 768): a double click on the tray icon;
  hand_over_wm   openbox and trayer (1920 x 1080): a second start of photos, which hands over
                 to the running one (the README's window command) and ends with 0;
  tray_bare      no window manager, trayer (1366 x 768): a double click on the tray icon;
  no_tray_wm     openbox without a tray host (1366 x 768): Alt+Tab, openbox's way back to a
                 minimised window;
  no_tray_bare   neither (1920 x 1080): a second start of photos, which hands over:
                 photos started with "--launch-reason reboot" on fresh folders shows only its
                 tray icon (without a tray host nothing: its window waits minimised, iconic
                 under openbox, and stays so after the store's readiness, with no offer on the
                 screen); once the window is brought back, the offer ("Create a Sample
                 Album") and the main window are both viewable, the offer above the window
                 (openbox's _NET_CLIENT_LIST_STACKING, else the root's children in XQueryTree's
                 order) and the keyboard on the offer, within 10 s. A click on the main window
                 leaves it so (the offer comes forward again); a click on the offer's Cancel
                 button reaches it (the offer goes), and the main window then takes the
                 keyboard at a click. SIGTERM ends the program as its quit does.

Uses windowed_e2e.py's display, program and window helpers.
"""

import os
import re
import signal
import sys

import login_e2e
import windowed_e2e

CASES = {
    "tray_wm": {"wm": True, "tray": True, "size": (1366, 768), "bring": "tray"},
    "hand_over_wm": {"wm": True, "tray": True, "size": (1920, 1080), "bring": "second_start"},
    "tray_bare": {"wm": False, "tray": True, "size": (1366, 768), "bring": "tray"},
    "no_tray_wm": {"wm": True, "tray": False, "size": (1366, 768), "bring": "alt_tab"},
    "no_tray_bare": {"wm": False, "tray": False, "size": (1920, 1080), "bring": "second_start"},
}
COME_BACK = 10  # seconds the window and its offer may take to show
# The offer's Cancel button, from the offer window's bottom-right corner.
CANCEL_FROM_CORNER = (66, 28)


def stacking(display, wm):
    """The program's top-level windows from the bottom of the stack up."""
    if wm:
        listed = display.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"]).stdout
        return [hex(int(w, 16)) for w in re.findall(r"0x[0-9a-f]+", listed)]
    # xwininfo lists the root's children front first.
    listed = display.run(["xwininfo", "-root", "-children"]).stdout
    return list(reversed(re.findall(r"^\s+(0x[0-9a-f]+) ", listed, re.M)))


def keyboard_on(display):
    focus = display.run(["xdotool", "getwindowfocus"]).stdout.strip()
    return hex(int(focus)) if focus.isdigit() else focus


def wait_offer_in_front(d, display, wm, offer, window, what):
    seen = {}

    def in_front():
        order = stacking(display, wm)
        seen.update(order=order, keyboard=keyboard_on(display),
                    offer=display.map_state(offer), window=display.map_state(window))
        return (seen["offer"] == "IsViewable" and seen["window"] == "IsViewable" and
                offer in order and window in order and
                order.index(offer) > order.index(window) and seen["keyboard"] == offer)

    d.wait_until(in_front, f"offer {offer} above the main window {window} with the keyboard "
                 f"{what}", COME_BACK, seen=lambda: seen)


def logged(folders, line):
    return any(line in entry for entry in windowed_e2e.log_lines(folders))


def check_waits_minimised(d, display, photos, folders, wm):
    """Without a tray host: once the store is ready (the offer's first chance) the main window
    is still off the screen, iconic for the window manager, and no offer shows."""
    d.wait_until(lambda: logged(folders, "stop CVelmorantDlg::OnStoreReady") or
                 display.run(["xdotool", "search", "--onlyvisible", "--name",
                              f"^{windowed_e2e.FIRST_ALBUM_HINT}$"]).stdout.split() or
                 not photos.alive(), "the store's readiness")
    d.check(photos.alive(), f"photos ended with {photos.popen.returncode}")
    found = [hex(int(w)) for w in display.run(["xdotool", "search", "--name",
                                               f"^{windowed_e2e.TITLE}$"]).stdout.split()]
    frames = [w for w in found if windowed_e2e.geometry(display, w)[0] >= 845]
    d.check(len(frames) == 1, f"windows titled {windowed_e2e.TITLE!r}: {found}, main windows "
                              f"{frames}")
    shown = display.run(["xdotool", "search", "--onlyvisible", "--pid",
                         str(photos.popen.pid)]).stdout.split()
    d.check(not shown, f"visible at a start at log-in without a tray host: "
                       f"{[hex(int(w)) for w in shown]}, the main window {frames[0]}")
    if wm:
        state = display.run(["xprop", "-id", frames[0], "WM_STATE"]).stdout
        d.check("window state: Iconic" in state, f"the main window's {state.strip()}")
    return frames[0]


def offer_case(d, h, case):
    setting = CASES[case]
    wm = setting["wm"]
    server = login_e2e.start_server(h, "server")
    display = windowed_e2e.Display(d, h, size=setting["size"])
    if setting["tray"]:
        display.start_trayer()
    if wm:
        display.start_openbox()
    folders = os.path.join(h.dir, "photos")
    photos = windowed_e2e.start_photos(d, h, display, folders, server,
                                       ["--launch-reason", "reboot"])
    if setting["tray"]:
        icon = windowed_e2e.tray_icon(d, display, photos)
    d.wait_until(lambda: logged(folders, "stop CMainFrame::OnFinishStartup") or
                 not photos.alive(), "the end of start-up")
    d.check(photos.alive(), f"photos ended with {photos.popen.returncode}")
    if not setting["tray"]:
        waiting = check_waits_minimised(d, display, photos, folders, wm)

    if setting["bring"] == "tray":
        windowed_e2e.double_click(display, icon)
    elif setting["bring"] == "alt_tab":
        # xdotool's Alt may be up again before openbox has taken the keyboard for its cycle,
        # which then waits for the next key: pressed again until the window shows.
        windowed_e2e.press_until(d, display, waiting, ["alt+Tab"],
                                 lambda: display.map_state(waiting) == "IsViewable",
                                 "the window back after Alt+Tab", COME_BACK * 3,
                                 first=lambda: None)
    else:
        again = windowed_e2e.start_photos(d, h, display, folders, server)
        again.name = "photos-again"
        d.check(again.wait_exit() == 0, f"the second start ended with {again.popen.returncode}")
    found = display.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                         f"^{windowed_e2e.FIRST_ALBUM_HINT}$"], seconds=COME_BACK)
    d.check(found.returncode == 0 and found.stdout.split(), f"no sample album offer: "
                                                            f"{found.stderr}")
    offer = hex(int(found.stdout.split()[0]))
    window = windowed_e2e.main_window(d, display, photos)
    wait_offer_in_front(d, display, wm, offer, window, "once the window shows")

    # The window itself clicked (its album tree, away from the offer).
    display.run(["xdotool", "mousemove", "--sync", "--window", window, "60", "200", "click",
                 "1"])
    wait_offer_in_front(d, display, wm, offer, window, "after a click on the window")

    width, height = windowed_e2e.geometry(display, offer)
    display.run(["xdotool", "mousemove", "--sync", "--window", offer,
                 str(width - CANCEL_FROM_CORNER[0]), str(height - CANCEL_FROM_CORNER[1]),
                 "click", "1"])
    windowed_e2e.wait_gone(d, display, windowed_e2e.FIRST_ALBUM_HINT,
                           "the offer gone after a click on Cancel")
    windowed_e2e.focus(d, display, window)

    photos.popen.send_signal(signal.SIGTERM)
    windowed_e2e.check_ended(d, photos, folders, "SIGTERM")
    display.stop()
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_tray_wm(d, h):
    offer_case(d, h, "tray_wm")


def case_hand_over_wm(d, h):
    offer_case(d, h, "hand_over_wm")


def case_tray_bare(d, h):
    offer_case(d, h, "tray_bare")


def case_no_tray_wm(d, h):
    offer_case(d, h, "no_tray_wm")


def case_no_tray_bare(d, h):
    offer_case(d, h, "no_tray_bare")


def main(argv):
    return login_e2e.run_cases(argv, globals(), with_client=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
