#!/usr/bin/python3
"""The "Album shared with you" notifier on the screen, against photos-server, as separate
processes on loopback:

  windowed_notifier_e2e.py --server BIN --photos BIN --source DIR CASE

  share    carol's windowed program under openbox with trayer (1366 x 768), signed in on fresh
           folders, its sample album offer closed and "Show Notifications" as it ships (on);
           alice's headless program imports "Summer" and shares it with carol. Within 5 s of
           the service carrying the share out, carol's program shows a viewable window of at
           least 100 x 50 that is not its main window. Once it has slid out, inside the work
           area, it is exactly as large as skin bitmap 472 of the program's resources and shows
           the skin with the title and the text drawn over it (tests/oracles/notifier_oracle.py
           on its part of `import -window root`).

Uses the harnesses of windowed_e2e.py, share_e2e.py and server_work_e2e.py (every wait has a
deadline; no process or port is left behind).
"""

import os
import re
import subprocess
import sys
import time

import login_e2e
import server_work_e2e
import share_e2e
import windowed_e2e

NOTICE_WITHIN = 5  # seconds from the share carried out to the notifier on the screen
SHARED_PHOTOS_SKIN = "472"  # the notifier of photos shared with the user


def start_carol(d, h, display, server):
    """carol's windowed program on fresh folders, signed in with her login."""
    conf = os.path.join(h.dir, "carol.xml")
    d.photos_configuration(h, server.port, conf)
    with open(conf) as f:
        text = f.read()
    for alice, carol in zip(d.USERS["alice"], d.USERS["carol"]):
        text = text.replace(alice, carol)
    with open(conf, "w") as f:
        f.write(text)
    folders = os.path.join(h.dir, "carol")
    return folders, d.Proc(h, "carol", [h.args.photos, "--conf", conf],
                           env=windowed_e2e.photos_environment(h, folders, display.name))


def placement(display, window):
    info = display.run(["xwininfo", "-id", window]).stdout
    found = [re.search(rf"{name}: +(-?\d+)", info) for name in
             ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")]
    viewable = "Map State: IsViewable" in info
    return tuple(int(m.group(1)) for m in found) if all(found) and viewable else None


def shown_notices(display, photos, main):
    """The viewable windows of the program other than its main window, at least 100 x 50, as
    {window: (left, top, width, height)}."""
    found = {}
    for w in display.run(["xdotool", "search", "--onlyvisible", "--pid",
                          str(photos.popen.pid)]).stdout.split():
        window = hex(int(w))
        place = placement(display, window) if window != main else None
        if place is not None and place[2] >= 100 and place[3] >= 50:
            found[window] = place
    return found


def work_area(display):
    root = display.run(["xprop", "-root", "_NET_WORKAREA"]).stdout
    found = re.search(r"= (\d+), (\d+), (\d+), (\d+)", root)
    x, y, w, h = (int(v) for v in found.groups())
    return x, y, x + w, y + h


def case_share(d, h):
    d.SOURCE = h.real_source
    server = login_e2e.start_server(h, "server")
    display = windowed_e2e.Display(d, h, size=(1366, 768))
    display.start_trayer()
    display.start_openbox()
    folders, carol = start_carol(d, h, display, server)
    main = windowed_e2e.main_window(d, display, carol)
    windowed_e2e.dismiss_first_album_hint(d, display)
    # The pointer away from where the notifier comes (over it, it shows underlined).
    display.run(["xdotool", "mousemove", "0", "0"])

    alice = server_work_e2e.start_user(d, h, server, "alice", "alice")
    album = share_e2e.import_summer(d, h, alice)
    share_e2e.request(d, alice, "share", album, share_e2e.CAROL)
    d.wait_until(lambda: share_e2e.carried_out(server, " done") == 1, "the share carried out",
                 seen=lambda: server.log()[-2000:])
    carried = time.monotonic()
    seen = {}

    def notice_shown():
        seen["windows"] = shown_notices(display, carol, main)
        return bool(seen["windows"]) or not carol.alive()

    d.wait_until(notice_shown, "notifier of at least 100 x 50 on the screen",
                 round(max(0.5, NOTICE_WITHIN - (time.monotonic() - carried)), 1),
                 seen=lambda: seen)
    d.check(carol.alive(), f"carol's program ended with {carol.popen.returncode}")
    d.check(len(seen["windows"]) == 1, f"notice windows {seen['windows']}")
    notifier = next(iter(seen["windows"]))
    print(f"the notifier {notifier} showed {time.monotonic() - carried:.2f} s after the share")

    # Slid out: inside the work area, as large as its skin, the skin under its texts.
    left, top, right, bottom = work_area(display)
    shot = os.path.join(h.dir, "notifier.png")
    oracle = os.path.join(h.real_source, "tests/oracles/notifier_oracle.py")
    rc = os.path.join(h.real_source, "app/photos/res/tray.rc.txt")
    said = {}

    def drawn():
        place = placement(display, notifier)
        said["place"] = place
        if place is None:
            return False
        x, y, w, hh = place
        if x < left or y < top or x + w > right or y + hh > bottom:
            said["text"] = f"outside the work area {(left, top, right, bottom)}"
            return False
        taken = display.run(["import", "-window", "root", "-crop", f"{w}x{hh}+{x}+{y}",
                             "+repage", shot])
        if taken.returncode != 0:
            said["text"] = taken.stderr
            return False
        result = subprocess.run([sys.executable, oracle, "notifier", shot, rc,
                                 SHARED_PHOTOS_SKIN], capture_output=True, text=True,
                                timeout=d.WAIT)
        said["text"] = result.stdout + result.stderr
        return result.returncode == 0

    d.wait_until(drawn, "notifier slid out whole with its skin, title and text",
                 seen=lambda: said)

    login_e2e.quit_photos(d, alice)
    windowed_e2e.close_with_ctrl_w(d, display, main, carol, folders, server)


def main(argv):
    return login_e2e.run_cases(argv, globals(), with_client=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
