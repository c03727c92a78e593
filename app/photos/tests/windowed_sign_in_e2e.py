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


def case_second_computer(d, h):
    server = login_e2e.start_server(h, "server", source=login_e2e.fast_source(h, MAX_DELAY))
    first = login_e2e.Photos(d, h, "first")
    proc = first.start(server.port)
    login_e2e.answer_request(d, proc, "alice")
    proc.wait_out("post 0x8002 0 0")
    login_e2e.quit_photos(d, proc)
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


def main(argv):
    return login_e2e.run_cases(argv, globals(), with_client=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
