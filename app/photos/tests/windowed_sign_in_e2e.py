#!/usr/bin/python3
"""A sign-in the service slows, in the window: on an Xvfb of its own against photos-server (its
sign-in delays up to 6 s, a wait of at most 12 s), as separate processes on loopback:

  windowed_sign_in_e2e.py --server BIN --photos BIN --source DIR CASE

  second_computer  alice signed in on her first computer (the headless program), which the
                   service knows from then on. While a stranger sends a wrong password for her
                   a second, each from a new address, her second computer (its profile
                   remembers her login, the service never gave it a secret) starts in the
                   window: its sign-in dialog (which the status line's words fill) tells
                   that the sign-in waits and counts the seconds, the window redrawn with each
                   count in one line of the dialog's text, and she gets in after about the
                   delay it told.
  typed_1366       her first computer known as above, a new computer (no profile) starts in the
  typed_1920       window on a desktop of 1366 x 768 or 1920 x 1080, without a window manager
  typed_wm_1366    or under openbox; she types her login into its sign-in dialog while the
  typed_wm_1920    stranger guesses. While the sign-in waits, what changes in the dialog with
                   each second it counts lies inside its status text, between the banner and
                   the Email field, whose top border stays drawn; the status strip is drawn,
                   not blank.

Uses windowed_e2e.py's display, program and window helpers and login_e2e.py's profiles.
"""

import os
import re
import sys
import time

import login_e2e
import windowed_e2e

MAX_DELAY = 6  # seconds
NOTICE = "sign-in notice: " + login_e2e.SIGN_IN_WAITS + "  Waited "
ANSWERED = "Login success"


def told(folders):
    """The seconds the status line told, from the program's log, in order."""
    return [int(line[line.index(NOTICE) + len(NOTICE):].split()[0])
            for line in windowed_e2e.log_lines(folders) if NOTICE in line]


def start_remembered(d, h, display, folders, server):
    """The program in the window on `folders`, whose profile remembers the login: no login in
    its configuration, and the login handler's notices logged."""
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    with open(conf, newline="") as f:
        document = f.read()
    document = re.sub(r"<login [^>]*/>\s*", "", document)
    document = document.replace("<logger name='datastore.sync' level='debug3'/>",
                                "<logger name='datastore.sync' level='debug3'/>"
                                "<logger name='photos.loginhandler' level='debug1'/>")
    with open(conf, "w", newline="") as f:
        f.write(document)
    return d.Proc(h, "photos", [h.args.photos, "--conf", conf],
                  env=windowed_e2e.photos_environment(h, folders, display.name))


def shot_of(d, display, window, path):
    import numpy as np
    return np.asarray(windowed_e2e.screenshot(d, display, window, path)).astype(int)


def signed_in_first(d, h):
    """The service with short sign-in delays, and alice's first computer, signed in once and
    closed: (the service, its Photos)."""
    server = login_e2e.start_server(h, "server", source=login_e2e.fast_source(h, MAX_DELAY))
    first = login_e2e.Photos(d, h, "first")
    proc = first.start(server.port)
    login_e2e.answer_request(d, proc, "alice")
    proc.wait_out("post 0x8002 0 0")
    login_e2e.quit_photos(d, proc)
    return server, first


def case_second_computer(d, h):
    server, first = signed_in_first(d, h)
    second = login_e2e.Photos(d, h, "second", profile_of=first)
    second.forget_device_secret()
    guesser = login_e2e.stranger(d, h, server.port)
    display = None
    try:
        # Her account's delay at its bound (after about 8 s of guessing), strangers' guesses
        # queued: a computer at her address waits one delay, then takes the next turn.
        time.sleep(10)
        display = windowed_e2e.Display(d, h)
        folders = second.root
        photos = start_remembered(d, h, display, folders, server)
        window = windowed_e2e.main_window(d, display, photos)
        # The window while the sign-in waits, as often as it can be taken, until she is in; a
        # screenshot counts when she was not in yet once it was taken.
        shots = []

        def signed_in():
            # Logged before the window hears of it: a screenshot taken without it in the log
            # shows the window still waiting.
            return any(ANSWERED in line for line in windowed_e2e.log_lines(folders))

        started = time.monotonic()
        while not signed_in():
            d.check(photos.alive(), f"photos ended with {photos.popen.returncode}")
            d.check(time.monotonic() - started < 40, "she was not signed in within 40 s")
            shot = shot_of(d, display, window, os.path.join(h.dir, f"waiting{len(shots)}.png"))
            if not signed_in():
                shots.append(shot)
    finally:
        guesser.stop()
    counted = told(folders)
    print(f"the status line told {counted} seconds before she was in")
    d.check(counted and counted[0] == 2 and counted == sorted(counted),
            f"the status line told {counted}")
    d.check(counted[-1] <= 2 * MAX_DELAY + 1, f"the second computer waited {counted[-1]} seconds")
    # The window showed the count going on: between the first and the last screenshot taken
    # while she waited, what changed is one line of text inside the window, above its strip.
    import numpy as np
    d.check(len(shots) >= 2, f"{len(shots)} screenshots while the sign-in waited")
    rows = np.argwhere(np.any(shots[0] != shots[-1], axis=(1, 2)))
    height = shots[0].shape[0]
    d.check(rows.size > 0, "the window did not change while the sign-in waited")
    d.check(rows.max() < height - windowed_e2e.STRIP_HEIGHT and rows.max() - rows.min() < 20,
            f"the rows that changed while she waited: {rows.min()}-{rows.max()} of {height}")
    windowed_e2e.dismiss_first_album_hint(d, display)
    windowed_e2e.close_with_ctrl_w(d, display, window, photos, folders, server)
    kept = second.device_secret()
    d.check(kept is not None and kept != first.device_secret(),
            f"the second computer keeps {kept}")


def template_rect(h, control):
    """Where `control` of the sign-in dialog's template (212) lies in its client area, in
    pixels: the dialog units of its resource mapped with the dialog font's base units (6 x 13)
    as MulDiv rounds them (left, top, right, bottom)."""
    with open(os.path.join(h.real_source, "app/photos/res/account.rc.txt")) as f:
        text = f.read()
    dialog = text[text.index("dialog 212 "):]
    dialog = dialog[:dialog.index("\nend")]
    found = re.search(rf"control {control} \w+ \"[^\"]*\" (\d+) (\d+) (\d+) (\d+)", dialog)
    x, y, cx, cy = (int(v) for v in found.groups())

    def mul_div(a, b, c):
        return (2 * a * b + c) // (2 * c)

    return mul_div(x, 6, 4), mul_div(y, 13, 8), mul_div(x + cx, 6, 4), mul_div(y + cy, 13, 8)


def typed_case(d, h, size, wm):
    server, first = signed_in_first(d, h)
    guesser = login_e2e.stranger(d, h, server.port)
    folders = os.path.join(h.dir, "photos")
    # (shot, the seconds the log told when it was taken) while she waits.
    shots = []
    try:
        # Her account's delay at its bound, as for the second computer.
        time.sleep(10)
        display = windowed_e2e.Display(d, h, size=size)
        if wm:
            display.start_openbox()
        # Her login is in no profile yet: the program asks for it.
        photos = start_remembered(d, h, display, folders, server)
        window = windowed_e2e.signed_out_window(d, display, photos)
        x0, y0 = windowed_e2e.wait_skin(d, h, display, window, os.path.join(h.dir, "dialog.png"),
                                        "close_small_normal.png", "at rest")
        d.wait_until(lambda: any(windowed_e2e.SIGN_IN_ASKED in line
                                 for line in windowed_e2e.log_lines(folders)),
                     "the sign-in dialog's question")
        display.run(["xdotool", "mousemove", "--sync", "--window", window, str(x0 + 1),
                     str(y0 + windowed_e2e.SKIN_CAPTION + 20), "click", "1"])
        d.wait_until(lambda: display.run(["xdotool", "getwindowfocus"]).stdout.strip() ==
                     str(int(window, 16)), "the keyboard on the sign-in dialog")
        email, password = d.USERS["alice"]
        windowed_e2e.type_text(display, email)
        display.run(["xdotool", "key", "Tab"])
        windowed_e2e.type_text(display, password)
        display.run(["xdotool", "key", "Return"])

        def signed_in():
            return any(ANSWERED in line for line in windowed_e2e.log_lines(folders))

        started = time.monotonic()
        strip_icon = None
        while not signed_in():
            d.check(photos.alive(), f"photos ended with {photos.popen.returncode}")
            d.check(time.monotonic() - started < 40, "she was not signed in within 40 s")
            counted = told(folders)
            shot = shot_of(d, display, window, os.path.join(h.dir, f"waiting{len(shots)}.png"))
            if counted and not signed_in():
                shots.append((shot, counted[-1]))
                if strip_icon is None:
                    strip_icon = windowed_e2e.status_icon(d, h, display, window) or ""
    finally:
        guesser.stop()
    import numpy as np
    counts = sorted({count for _, count in shots})
    print(f"{len(shots)} screenshots while the dialog counted {counts}")
    d.check(len(counts) >= 2, f"screenshots while the log told {counts} seconds")
    # The dialog's client area in the screenshots, and its parts in it.
    left, top = x0 + 2, y0 + windowed_e2e.SKIN_CAPTION
    width, height = windowed_e2e.sign_in_size(h)
    inside = [shot[top:y0 + height - 3, left:x0 + width - 3] for shot, _ in shots]
    banner_bottom = template_rect(h, 1275)[3]
    box_left, _, box_right, _ = template_rect(h, 32833)
    email = template_rect(h, 1030)
    # What changed in the dialog while it counted is the count: inside the status text's
    # columns, under the banner and above the Email field.
    changed = np.argwhere(np.any(np.any(inside[0] != np.stack(inside[1:]), axis=0), axis=2))
    d.check(changed.size > 0, "nothing in the sign-in dialog changed while the sign-in waited")
    (row_min, column_min), (row_max, column_max) = changed.min(axis=0), changed.max(axis=0)
    d.check(banner_bottom <= row_min and row_max < email[1] and
            box_left <= column_min and column_max < box_right,
            f"what changed in the dialog while it counted, ({column_min}, {row_min})-"
            f"({column_max}, {row_max}), is not inside the status text "
            f"({box_left}, {banner_bottom})-({box_right}, {email[1]})")
    # Text, dark on the dialog's white, not a shade of something else.
    rows = slice(row_min, row_max + 1)
    columns = slice(column_min, column_max + 1)
    d.check(all(np.any(np.all(part[rows, columns] < 100, axis=2)) for part in inside),
            "no dark text where the dialog's count changed")
    # The Email field's top border is whole, drawn as its bottom one, in every screenshot.
    for part in inside:
        top_row = part[email[1], email[0] + 1:email[2] - 1]
        bottom_row = part[email[3] - 1, email[0] + 1:email[2] - 1]
        d.check(np.array_equal(top_row, bottom_row) and np.all(top_row < 200),
                f"the Email field's top border at y {email[1]} is not drawn as its bottom one")
    # The status strip under the dialog speaks before the first sign-in: it says why the
    # program is not connected (its words are the dialog's; a narrow window cuts their end).
    d.check(strip_icon == "not connected",
            f"the status strip showed {strip_icon or 'no'} status icon while the sign-in waited")
    windowed_e2e.dismiss_first_album_hint(d, display)
    windowed_e2e.close_with_ctrl_w(d, display, window, photos, folders, server)


def case_typed_1366(d, h):
    typed_case(d, h, (1366, 768), wm=False)


def case_typed_1920(d, h):
    typed_case(d, h, (1920, 1080), wm=False)


def case_typed_wm_1366(d, h):
    typed_case(d, h, (1366, 768), wm=True)


def case_typed_wm_1920(d, h):
    typed_case(d, h, (1920, 1080), wm=True)

def main(argv):
    return login_e2e.run_cases(argv, globals(), with_client=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
