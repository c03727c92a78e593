#!/usr/bin/python3
"""A service that answers nothing, and a link that goes mute, against the program, as separate
processes on loopback:

  quiet_service_e2e.py --server BIN --photos BIN --source DIR CASE

The program's limit: a service that has answered nothing for 60 seconds (its hello, or anything
on a connection it answered before) is told as "cannot reach <host>:<port>: no answer within 60
seconds" in place of "Offline" on the status line; a connection given up that way is replaced
by a new one. Each case allows that limit, its 5-second check and the driver's wait.

  before_sign_in   photos imported while the service was down, then a start against a
                   listener that takes the connection and never answers: the status line
                   tells, uploads still pending ("... no answer within 60 seconds.  Some photos
                   not synced (...)"), where it said "Offline.  Some photos not synced".
  after_sign_in    signed in, then the service stops (SIGSTOP) and photos are imported: from
                   "Preparing website (...)" the status line comes to tell that the service
                   does not answer; once it goes on (SIGCONT) the uploads finish.
  frozen_uploads   the program reaches photos-server through tests/oracles/tcp_relay.py, paced
                   at 250 kB/s; mid-upload every connection through it goes mute without
                   closing, while new connections pass: the status line tells that the service
                   does not answer (never that it answers too slowly), the program connects
                   again and the uploads are done within 180 s of the freeze; the service holds
                   every original byte for byte.
  slowed_uploads   the same, but mid-upload every connection through the relay passes a byte
                   every 0.2 s each way (bytes still move, far too slowly): the status line
                   tells "cannot reach 127.0.0.1:<port>: the service answers too slowly", never
                   that it does not answer, and the uploads end as above.
  slowed_link      the same, but every connection made through the relay after the stall is
                   as slow from its start: a new connection's set-up runs out with its hello
                   still in the link, and is told "the service answers too slowly" as the
                   first, never that the service does not answer.
  dropping_link    (by hand: about ten minutes) a 3 MB original goes up through a relay at
                   20 kB/s each way (its copies first), which then passes nothing at all,
                   either way, for 40 s of every minute: the program keeps its connection
                   through each drop-out, as the service keeps its push, and the service holds
                   the original byte for byte within 10 minutes; the status line never says the
                   service does not answer.
  window_before_sign_in
                   the windowed program on a fresh profile against a listener that never
                   answers: its sign-in dialog, loading, changes its text within the limit (the
                   dialog's own connectivity check comes only after two minutes) and stays the
                   loading sign-in dialog; its close square ends the program with 0.
  window_after_sign_in
                   the windowed program signed in, the service stopped (SIGSTOP): the status
                   strip's icon goes from connected to not connected within the limit; Ctrl+W
                   ends the program whole once the service goes on.

Uses the harnesses of app/server/tests/e2e_driver.py, login_e2e.py and windowed_e2e.py (every
wait has a deadline; no process or port is left behind).
"""

import contextlib
import os
import signal
import sys
import time

import login_e2e
import main_road_e2e
import mirror_e2e
import windowed_e2e

LIMIT = 60 + 5  # the program's limit and its check
UPLOADS_AFTER_FREEZE = 180
PACE = 250_000  # bytes a second towards the service
FREEZE_AFTER = 600_000  # bytes of the uploads forwarded before the freeze
CASE_SECONDS = 400


NO_ANSWER = "no answer within 60 seconds"
SLOW = "the service answers too slowly"


def silent_problem(port):
    return f"cannot reach 127.0.0.1:{port}: {NO_ANSWER}"


def relay_module(h):
    folder = os.path.join(h.real_source, "tests/oracles")
    if folder not in sys.path:
        sys.path.insert(0, folder)
    import tcp_relay
    return tcp_relay


def make_pictures(folder, count, size):
    """`count` JPEGs of noise (large for their size, and quick to make on a loaded machine)."""
    from PIL import Image
    os.makedirs(folder)
    paths = []
    for i in range(count):
        path = os.path.join(folder, f"IMG_{i}.jpg")
        Image.frombytes("RGB", size, os.urandom(size[0] * size[1] * 3)).save(path, quality=90)
        paths.append(path)
    return paths


def start_import(d, proc, folder):
    answer = main_road_e2e.answer_of(d, proc, f"import - {folder}",
                                     ["importing .*", "import refused.*", "store not ready"],
                                     d.WAIT)
    d.check(answer.startswith("importing /vl/10000/"), f"import: {answer}")


def wait_status(d, proc, prefix, seconds, since=None):
    """Waits for a status line that begins with `prefix`, printed after the first `since`
    lines of the output."""
    skip = since or 0

    def found():
        lines = proc.out().splitlines()[skip:]
        return any(line.startswith("status " + prefix) for line in lines)

    d.wait_until(lambda: found() or not proc.alive(), f"a status line '{prefix}...'", seconds,
                 seen=lambda: main_road_e2e.status_lines(proc)[-1:])
    d.check(found(), f"{proc.name} ended before the status line '{prefix}...'")


@contextlib.contextmanager
def stopped(server):
    """The service frozen (SIGSTOP) inside the block, going on again after it."""
    os.kill(server.popen.pid, signal.SIGSTOP)
    try:
        yield time.monotonic()
    finally:
        os.kill(server.popen.pid, signal.SIGCONT)


def case_before_sign_in(d, h):
    server = login_e2e.start_server(h, "server")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    folders = os.path.join(h.dir, "photos")
    first = d.start_photos(h, "first", folders, conf)
    folder = os.path.join(h.dir, "pictures", "Garden")
    make_pictures(folder, 2, (640, 480))
    mirror_e2e.wait_ready(d, first)
    d.check(server.stop() == 0, "server did not stop cleanly")
    start_import(d, first, folder)
    d.check(main_road_e2e.answer_of(d, first, f"waitidle {d.WAIT}", ["idle", "not idle"],
                                    d.WAIT) == "idle", "the import did not end")
    login_e2e.quit_photos(d, first)

    silent = relay_module(h).Silent()
    try:
        d.photos_configuration(h, silent.port, conf)
        second = d.start_photos(h, "second", folders, conf)
        wait_status(d, second, "Offline.  Some photos not synced (", d.WAIT)
        wait_status(d, second, silent_problem(silent.port) + ".  Some photos not synced (",
                    LIMIT + d.WAIT)
        login_e2e.quit_photos(d, second)
    finally:
        silent.close()


def case_after_sign_in(d, h):
    server = login_e2e.start_server(h, "server")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    folder = os.path.join(h.dir, "pictures", "Garden")
    make_pictures(folder, 2, (640, 480))
    photos = d.start_photos(h, "photos", os.path.join(h.dir, "photos"), conf)
    mirror_e2e.wait_ready(d, photos)
    # Signed in and synced, as the person knows it.
    wait_status(d, photos, main_road_e2e.SETTLED[0], d.WAIT)
    with stopped(server) as since:
        before = len(photos.out().splitlines())
        start_import(d, photos, folder)
        # What the person saw for as long as the service hung.
        wait_status(d, photos, "Preparing website (", d.WAIT, before)
        wait_status(d, photos, silent_problem(server.port) + ".  Some photos not synced (",
                    LIMIT + d.WAIT - (time.monotonic() - since), before)
    d.check(main_road_e2e.answer_of(d, photos, f"waituploads {d.WAIT * 3}",
                                    ["uploads done", "uploads pending"], d.WAIT * 3) ==
            "uploads done", "the uploads did not end once the service went on")
    login_e2e.quit_photos(d, photos)
    d.check(server.stop() == 0, "server did not stop cleanly")


def stalled_uploads(d, h, stall, told, not_told, back=None, linger=None):
    """Uploads through a relay whose connections `stall(relay)` stops mid-upload: the status
    line tells `told` of the relay's port, never `not_told`, and once it told (and `linger(relay,
    photos)` returned, when given), `back(relay)` (when given) gives the connections their pace
    again; the uploads end."""
    server = login_e2e.start_server(h, "server")
    relay = relay_module(h).Relay(server.port, rate=PACE, buffer=65536)
    try:
        conf = os.path.join(h.dir, "photos.xml")
        d.photos_configuration(h, relay.port, conf)
        folder = os.path.join(h.dir, "pictures", "Trip")
        sources = make_pictures(folder, 4, (1000, 750))
        photos = d.start_photos(h, "photos", os.path.join(h.dir, "photos"), conf)
        mirror_e2e.wait_ready(d, photos)
        before = relay.forwarded()
        start_import(d, photos, folder)
        d.wait_until(lambda: relay.forwarded() - before >= FREEZE_AFTER or not photos.alive(),
                     "the uploads under way through the relay", d.WAIT * 2)
        since = len(photos.out().splitlines())
        stall(relay)
        stalled_at = time.monotonic()
        connections = relay.accepted()
        d.check(main_road_e2e.answer_of(d, photos, "waituploads 1",
                                        ["uploads done", "uploads pending"], 1) ==
                "uploads pending", "the uploads were done before the stall")
        wait_status(d, photos, f"cannot reach 127.0.0.1:{relay.port}: {told}", LIMIT + d.WAIT,
                    since)
        if linger:
            linger(relay, photos)
        if back:
            back(relay)
        answer = main_road_e2e.answer_of(d, photos, f"waituploads {UPLOADS_AFTER_FREEZE}",
                                         ["uploads done", "uploads pending"],
                                         UPLOADS_AFTER_FREEZE)
        took = time.monotonic() - stalled_at
        d.check(answer == "uploads done" and took <= UPLOADS_AFTER_FREEZE + 5,
                f"uploads after the stall: {answer} after {took:.0f} s")
        d.check(relay.accepted() > connections, "no new connection after the stall")
        problems = [line[len("status "):].split(".  ")[0] for line in
                    photos.out().splitlines()[since:] if line.startswith("status cannot reach")]
        print(f"told after the stall: {sorted(set(problems))}")
        d.check(f"cannot reach 127.0.0.1:{relay.port}: {told}" in problems,
                f"the status line never told '{told}': {sorted(set(problems))}")
        d.check(not any(not_told in problem for problem in problems),
                f"the status line told '{not_told}': {sorted(set(problems))}")
        login_e2e.quit_photos(d, photos)
        d.check(server.stop() == 0, "server did not stop cleanly")
        held = {main_road_e2e.sha256_of(p)
                for p in main_road_e2e.files_under(os.path.join(server.data, "files"))}
        missing = [p for p in sources if main_road_e2e.sha256_of(p) not in held]
        d.check(not missing, f"originals the service does not hold whole: {missing}")
        print(f"uploads done {took:.0f} s after the stall; {relay.accepted()} connections")
    finally:
        relay.close()


def case_frozen_uploads(d, h):
    stalled_uploads(d, h, lambda relay: relay.freeze(), NO_ANSWER, SLOW)


def case_slowed_uploads(d, h):
    # The link comes back once it was told: the connections given up still hold bytes that the
    # service's receive waits for at a byte every 0.2 s.
    def back(relay):
        relay.slow(None)
        relay.rate = None

    stalled_uploads(d, h, lambda relay: relay.slow(0.2), SLOW, "no answer", back)


def case_slowed_link(d, h):
    def back(relay):
        relay.slow(None)
        relay.rate = None

    def next_set_up(relay, photos):
        # The connection after the one given up is set up on the slow link: its set-up runs out
        # (the program logs it) before the link comes back.
        folders = os.path.join(h.dir, "photos")
        ran_out = "while setting up; closing"
        d.wait_until(lambda: any(ran_out in line for line in windowed_e2e.log_lines(folders)) or
                     not photos.alive(), "a set-up on the slow link run out", LIMIT + d.WAIT)

    stalled_uploads(d, h, lambda relay: relay.slow(0.2, later=True), SLOW, "no answer", back,
                    next_set_up)


# The link of dropping_link: its pace between drop-outs, and each minute's drop-out.
DROP_PACE = 20_000
DROP_PERIOD, DROP_PAUSE = 60, 40
DROP_DEADLINE = 600


def case_dropping_link(d, h):
    server = login_e2e.start_server(h, "server")
    relay = relay_module(h).Relay(server.port, rate=DROP_PACE, answer_rate=DROP_PACE,
                                  buffer=65536)
    try:
        conf = os.path.join(h.dir, "photos.xml")
        d.photos_configuration(h, relay.port, conf)
        folder = os.path.join(h.dir, "pictures", "Trip")
        sources = make_pictures(folder, 1, (2200, 1500))
        original = main_road_e2e.sha256_of(sources[0])
        print(f"original of {os.path.getsize(sources[0])} B")
        photos = d.start_photos(h, "photos", os.path.join(h.dir, "photos"), conf)
        mirror_e2e.wait_ready(d, photos)
        start_import(d, photos, folder)
        # The photo's copies go up first, on the steady link; then the original, as it drops out.
        since = len(photos.out().splitlines())
        wait_status(d, photos, "Web site ready.  Uploading full-resolution originals", d.WAIT * 10,
                    since)
        since = len(photos.out().splitlines())
        relay.drop_out(DROP_PERIOD, DROP_PAUSE)
        started = time.monotonic()

        def held():
            return original in {main_road_e2e.sha256_of(p) for p in
                                main_road_e2e.files_under(os.path.join(server.data, "files"))}
        d.wait_until(lambda: held() or not photos.alive(), "the original on the service",
                     DROP_DEADLINE)
        took = time.monotonic() - started
        problems = sorted({line[len("status "):].split(".  ")[0] for line in
                           photos.out().splitlines()[since:]
                           if line.startswith("status cannot reach")})
        print(f"the original up after {took:.0f} s; told {problems}; "
              f"{relay.accepted()} connections")
        d.check(held(), f"the original is not on the service after {took:.0f} s")
        d.check(not any(NO_ANSWER in problem for problem in problems),
                f"the status line told {problems}")
        relay.drop_out(None, None)
        login_e2e.quit_photos(d, photos)
        d.check(server.stop() == 0, "server did not stop cleanly")
    finally:
        relay.close()


def dialog_picture(d, display, window, corner, size, path):
    """The sign-in dialog's inside (its skin's bands left out) in a screenshot of `window`."""
    shot = windowed_e2e.screenshot(d, display, window, path)
    x0, y0 = corner
    return shot.crop((x0 + 3, y0 + windowed_e2e.SKIN_CAPTION, x0 + size[0] - 3,
                      y0 + size[1] - 3)).tobytes()


def case_window_before_sign_in(d, h):
    d.SOURCE = h.real_source
    silent = relay_module(h).Silent()
    display = windowed_e2e.Display(d, h)
    try:
        folders = os.path.join(h.dir, "photos")
        conf = os.path.join(h.dir, "photos.xml")
        d.photos_configuration(h, silent.port, conf)
        photos = d.Proc(h, "photos", [h.args.photos, "--conf", conf],
                        env=windowed_e2e.photos_environment(h, folders, display.name))
        started = time.monotonic()
        window = windowed_e2e.signed_out_window(d, display, photos)
        shot = os.path.join(h.dir, "dialog.png")
        corner = windowed_e2e.wait_skin(d, h, display, window, shot, "close_small_normal.png",
                                        "loading")
        size = windowed_e2e.sign_in_size(h)
        loading = dialog_picture(d, display, window, corner, size, shot)
        # Well before the dialog's own check, two minutes into loading.
        d.wait_until(lambda: dialog_picture(d, display, window, corner, size, shot) != loading,
                     "the sign-in dialog telling why it still loads",
                     min(LIMIT + d.WAIT, 110) - (time.monotonic() - started))
        d.check(windowed_e2e.wait_skin(d, h, display, window, shot, "close_small_normal.png",
                                       "after the news") == corner, "the sign-in dialog moved")
        x0, y0 = corner
        side = windowed_e2e.CLOSE_SIDE
        display.run(["xdotool", "mousemove", "--sync", "--window", window,
                     str(x0 + size[0] - 4 - side + side // 2), str(y0 + 6 + side // 2), "click",
                     "1"])
        windowed_e2e.check_ended_signed_out(d, photos, folders, "the close square")
    finally:
        display.stop()
        silent.close()


def case_window_after_sign_in(d, h):
    _, server, folders, _ = windowed_e2e.case_setup(d, h)
    display = windowed_e2e.Display(d, h)
    photos = windowed_e2e.start_photos(d, h, display, folders, server)
    window = windowed_e2e.main_window(d, display, photos)
    windowed_e2e.dismiss_first_album_hint(d, display)
    shown = {"icon": None}

    def icon_is(name):
        shown["icon"] = windowed_e2e.status_icon(d, h, display, window)
        return shown["icon"] == name

    d.wait_until(lambda: icon_is("connected"), "the connected icon", d.WAIT,
                 seen=lambda: shown["icon"])
    with stopped(server) as since:
        d.wait_until(lambda: icon_is("not connected"), "the not-connected icon once the service "
                     "stopped answering", LIMIT + d.WAIT - (time.monotonic() - since),
                     seen=lambda: shown["icon"])
    windowed_e2e.close_with_ctrl_w(d, display, window, photos, folders, server)


def main(argv):
    # The cases wait out the limit, and the stalled uploads up to 180 s after their stall; the
    # dropping link its upload.
    return login_e2e.run_cases(argv, globals(), with_client=False,
                               deadline=lambda args, d: (DROP_DEADLINE + CASE_SECONDS
                                                         if args.case == "dropping_link"
                                                         else CASE_SECONDS))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
