#!/usr/bin/python3
"""A sign-in the service slows, in the window: on an Xvfb of its own against photos-server (its
sign-in delays up to 4 s, a wait of at most 8 s), as separate processes on loopback:

  windowed_sign_in_e2e.py --server BIN --photos BIN --source DIR CASE

  second_computer  alice signed in on her first computer (the headless program), which the
                   service knows from then on. While a stranger sends a wrong password for her
                   a second, each from a new address, her second computer (its profile
                   remembers her login, the service never gave it a secret) starts in the
                   window: its status line tells that the sign-in waits and counts the
                   seconds (the strip redrawn with each), and she gets in after about the
                   delay it told.

Uses windowed_e2e.py's display, program and window helpers and login_e2e.py's profiles.
"""

import os
import re
import sys
import time

import login_e2e
import windowed_e2e

NOTICE = "sign-in notice: " + login_e2e.SIGN_IN_WAITS + "  Waited "
SIGNED_IN = "stop CMainFrame::OnFinishStartup"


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


def strip_of(d, display, window, path):
    import numpy as np
    shot = windowed_e2e.screenshot(d, display, window, path)
    return np.asarray(shot)[-windowed_e2e.STRIP_HEIGHT:]


def case_second_computer(d, h):
    server = login_e2e.start_server(h, "server", source=login_e2e.fast_source(h))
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
        time.sleep(14)  # her account's delay at its bound, strangers' guesses queued
        display = windowed_e2e.Display(d, h)
        folders = second.root
        photos = start_remembered(d, h, display, folders, server)
        window = windowed_e2e.main_window(d, display, photos)
        # The strip while the sign-in waits, once a second, until she is in.
        strips = []
        while not any(SIGNED_IN in line for line in windowed_e2e.log_lines(folders)):
            d.check(photos.alive(), f"photos ended with {photos.popen.returncode}")
            d.check(len(strips) < 40, "she was not signed in within 40 s")
            strips.append((told(folders), strip_of(d, display, window,
                                                   os.path.join(h.dir, "strip.png"))))
            time.sleep(1)
    finally:
        guesser.stop()
    counted = told(folders)
    print(f"the status line told {counted} seconds before she was in")
    d.check(counted and counted[0] == 2 and counted == sorted(counted),
            f"the status line told {counted}")
    d.check(counted[-1] <= 2 * 4 + 1, f"the second computer waited {counted[-1]} seconds")
    # The strip showed each count it told: its pixels changed with the seconds.
    import numpy as np
    shown = {tuple(seconds)[-1]: strip for seconds, strip in strips if seconds}
    d.check(len(shown) >= 2, f"screenshots while the sign-in waited: {sorted(shown)}")
    first_count, last_count = min(shown), max(shown)
    d.check(not np.array_equal(shown[first_count], shown[last_count]),
            f"the strip did not change from {first_count} to {last_count} seconds")
    windowed_e2e.dismiss_first_album_hint(d, display)
    windowed_e2e.close_with_ctrl_w(d, display, window, photos, folders, server)
    kept = second.device_secret()
    d.check(kept is not None and kept != first.device_secret(),
            f"the second computer keeps {kept}")


def main(argv):
    return login_e2e.run_cases(argv, globals(), with_client=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
