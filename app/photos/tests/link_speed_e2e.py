#!/usr/bin/python3
"""The upload speed the status line shows against what a slow link moved, with the program's
connections to photos-server through tests/oracles/tcp_relay.py, as separate processes on
loopback:

  link_speed_e2e.py --server BIN --client BIN --photos BIN --source DIR CASE

  upload_speeds  a program imports a short album (one photo) and then a longer one through a
                 relay that passes what it sends at 100,000 B/s, another through one at 300,000
                 and a third through one at 3,000,000, each link moving in bursts of half a
                 second's worth: every upload speed the status line shows
                 from two seconds after the relay began to carry until it is done lies within
                 0.6-1.3 times what the relay passed over the same time (the last five seconds,
                 or since it last stood still for four), by the line's time or a burst before,
                 and each import has such figures.

Uses the harnesses of app/server/tests/e2e_driver.py, login_e2e.py and main_road_e2e.py (every
wait has a deadline; no process or port is left behind).
"""

import os
import sys
import threading
import time

import login_e2e
import main_road_e2e
import mirror_e2e
import quiet_service_e2e

# What a figure tells: what moved over the last five seconds at most, and only since the link
# last stood still for four.
WINDOW = 5.0
IDLE = 4.0
# Figures are compared from this long after the link began to carry. The relay counts a burst
# (half a second's worth) when it takes it, the program when its next check finds it
# acknowledged: over the first second one burst more or less is half the figure either way.
SETTLED = 2.0
# The relay's bursts, in seconds. A status line is written a moment after the program measured
# what it shows: a burst the relay passed in that moment is not yet in the figure.
BURST = 0.5
# Each pace with its albums: (photos, size) of the short import, then of the longer one. Each
# short import still carries for a few seconds, so that it has settled figures.
PACES = ((100_000, ((1, (800, 600)), (2, (640, 480)))),
         (300_000, ((1, (1600, 1200)), (2, (1024, 768)))),
         (3_000_000, ((1, (4000, 3000)), (3, (3072, 2304)))))


class TimedRelay:
    """A paced tcp_relay.Relay that moves what the program sends in bursts (half a second's
    worth at a time) and notes when each burst it passed towards the service left. Its sockets
    keep small buffers: what waits for the link waits in the program's socket, as on a slow
    link, not in a relay that has taken it already."""

    def __init__(self, h, port, rate):
        relay = quiet_service_e2e.relay_module(h).Relay(port, rate=rate, buffer=16384,
                                                         burst=BURST)
        self.relay, self.port = relay, relay.port
        self.lock = threading.Lock()
        self.passed = []  # (time, bytes)
        counted = relay.count

        def count(n):
            counted(n)
            with self.lock:
                self.passed.append((time.time(), n))
        relay.count = count

    def began(self, at):
        """When the relay last began to carry before `at`, after standing still for IDLE."""
        with self.lock:
            times = [t for t, _ in self.passed if t <= at]
        began = None
        for before, after in zip([None] + times, times):
            if before is None or after - before >= IDLE:
                began = after
        return began

    def wait_still(self, d):
        """Until the relay has carried nothing for longer than IDLE: what comes next is a new
        transfer for the program and for the relay alike."""
        def still():
            with self.lock:
                last = self.passed[-1][0] if self.passed else 0.0
            return time.time() - last > IDLE + 1
        d.wait_until(still, "the link standing still")

    def moved(self, at):
        """Bytes a second the relay passed over the WINDOW before `at`, or since it began."""
        since = max(at - WINDOW, self.began(at) - 0.001)
        with self.lock:
            total = sum(n for t, n in self.passed if since < t <= at)
        return total / (at - since)

    def close(self):
        self.relay.close()


def upload_through(d, h, server, rate, albums):
    """A program on folders of its own imports each (photos, size) of `albums` in turn through a
    relay paced at `rate`; for each import the figures it showed from SETTLED seconds after the
    relay began to carry, against what the relay passed by then and a burst before:
    [[(seconds in, shown, moved, moved a burst before)]]."""
    name = f"photos{rate}"
    relay = TimedRelay(h, server.port, rate)
    conf = os.path.join(h.dir, f"{name}.xml")
    main_road_e2e.configure_status_log(d, h, relay.port, conf)
    folders = os.path.join(h.dir, name)
    log_path = os.path.join(folders, "data", "Velmorant Photos", "photos.log")
    spans = []
    try:
        proc = d.start_photos(h, name, folders, conf)
        proc.wait_out("post 0x8017 0 0")
        mirror_e2e.wait_ready(d, proc)
        for i, (count, size) in enumerate(albums):
            pictures = os.path.join(h.dir, f"{name}-pictures", f"Album{i}")
            quiet_service_e2e.make_pictures(pictures, count, size)
            relay.wait_still(d)
            began = time.time()
            main_road_e2e.import_and_upload(d, proc, pictures)
            spans.append((began, time.time()))
        login_e2e.quit_photos(d, proc)
    finally:
        relay.close()
    compared = []
    for began, ended in spans:
        compared.append([(round(at - began, 1), round(shown), round(relay.moved(at)),
                          round(relay.moved(at - BURST)))
                         for at, shown in main_road_e2e.shown_speeds(log_path, began, ended)
                         if at - relay.began(at) >= SETTLED])
    return compared


def case_upload_speeds(d, h):
    server = login_e2e.start_server(h, "server")
    wrong = []
    for rate, albums in PACES:
        imports = upload_through(d, h, server, rate, albums)
        for (count, _), figures in zip(albums, imports):
            print(f"{rate} B/s, {count} photos (seconds in, shown, moved, a burst before): "
                  f"{figures}")
            d.check(figures, f"no upload speed shown at {rate} B/s for {count} photos")
            wrong += [(rate, count, figure) for figure in figures
                      if not 0.6 * min(figure[2:]) <= figure[1] <= 1.3 * max(figure[2:])]
    d.check(not wrong, f"speeds outside 0.6-1.3 times what moved (pace, photos, figure): {wrong}")
    d.check(server.stop() == 0, "server did not stop cleanly")


def main(argv):
    return login_e2e.run_cases(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
