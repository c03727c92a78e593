#!/usr/bin/python3
"""The desktop program's memory and start time over a large store (not pass/fail).

  bench/photos_memory_bench.py BUILD_DIR PHOTOS [ALBUMS] [--keep FOLDER]
  bench/photos_memory_bench.py BUILD_DIR --measure FOLDER PHOTOS [RUNS] [--conf FILE]

The first form fills a client store and then measures it; the second measures a store an
earlier "--keep" left in FOLDER (a store stays where it was written: its records name the
folder of its files), with the configuration the fill wrote there or with FILE (a copy of it
with a setting changed, say verify="false" to start without the walk of the store).

Filling: photos-server serves one first start of `photos` (alice's login, the volume id, her
first records); then the service is stopped and, offline, `photos` makes ALBUMS albums (default
PHOTOS / 100) and imports into each its share of PHOTOS hard links to one small generated JPEG
(left in place beside the store, as a person's originals are), as a
person's import would: the photo records, their thumbnails and their downsized files.

Measuring: with the service down, `photos` (headless, the shipped log level) is started on the
store under /usr/bin/time -v; the script waits for readiness ("waitready"), then asks "tree"
until every photo has its tile, and quits. It prints the wall time from the start to readiness
and to every tile, and the peak resident memory of the process, per run and their medians.
An empty store (the first start's alone) is measured beside it, for the memory per photo.

Uses the end-to-end driver's harness (app/server/tests/e2e_driver.py): a free loopback port,
folders of its own, nothing left running.
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "app/server/tests"))
sys.path.insert(0, os.path.join(SOURCE, "app/photos/tests"))
import e2e_driver as e2e  # noqa: E402
import login_e2e  # noqa: E402

PICTURE = "320x240"  # the small picture every photo is a copy of
BATCH = 500  # photos per import command: each album's share is imported in pieces this size
LONG = 3600  # seconds for a whole fill or measured start


def configuration(h, port, path):
    """The compiled-in document against `port` with alice's login, at its shipped log level."""
    with open(os.path.join(SOURCE, "app/photos/src/startup/photos_conf.xml"), newline="") as f:
        document = f.read()
    document = document.replace("43771", str(port))
    opening = '<log_manager level="info">'
    user, password = e2e.USERS["alice"]
    document = document.replace(
        opening, f"<login domain='{e2e.DOMAIN}' username='{user}' password='{password}'/>"
        f"\r\n  {opening}")
    with open(path, "w", newline="") as f:
        f.write(document)


def lines_after(proc, before):
    return proc.out().splitlines()[before:]


def answer(proc, command, patterns, seconds=e2e.WAIT):
    """Sends `command` and returns the first later line matching one of `patterns`."""
    before = len(proc.out().splitlines())
    proc.send(command)
    compiled = [re.compile(p) for p in patterns]

    def found():
        return next((line for line in lines_after(proc, before)
                     if any(p.fullmatch(line) for p in compiled)), None)
    e2e.wait_until(lambda: found() is not None or not proc.alive(),
                   f"the answer to '{command}' from {proc.name}", seconds)
    line = found()
    e2e.check(line is not None, f"{proc.name} ended before answering '{command}'")
    return line


def tiles(proc, seconds=LONG):
    """The number of photo tiles in one "tree" answer."""
    before = len(proc.out().splitlines())
    proc.send("tree")
    e2e.wait_until(lambda: "end of tree" in lines_after(proc, before) or not proc.alive(),
                   f"the tree from {proc.name}", seconds)
    lines = lines_after(proc, before)
    e2e.check("end of tree" in lines, f"{proc.name} ended before its tree")
    return sum(1 for line in lines[:lines.index("end of tree")]
               if line.lstrip(" ").startswith("tile /"))


def quit_photos(proc, seconds=600):
    """Quits; with the service down the uploads still to go are left for the next start."""
    before = len(proc.out().splitlines())
    proc.send("quit")
    e2e.wait_until(lambda: not proc.alive() or any(line.startswith("question ")
                                                   for line in lines_after(proc, before)),
                   f"{proc.name} quitting", seconds)
    if proc.alive():
        proc.send("yes")
    e2e.check(proc.wait_exit(seconds) == 0, f"{proc.name} did not quit cleanly")


def first_start(h, folders, conf):
    """One start against photos-server, which gives the store its volume id and alice's
    records; the service is stopped again afterwards."""
    h.args.source = login_e2e.server_source(h)
    server = h.start_server(os.path.join(h.dir, "server"))
    h.args.source = SOURCE
    configuration(h, server.port, conf)
    photos = e2e.start_photos(h, "first", folders, conf)
    photos.wait_out("post 0x8017 0 0", 120)
    e2e.check(answer(photos, "waitready 120", ["ready", "not ready"], 125) == "ready",
              "the first start did not become ready")
    quit_photos(photos)
    e2e.check(server.stop() == 0, "the server did not stop cleanly")


def fill(h, folders, conf, count, albums):
    picture = os.path.join(os.path.dirname(folders), "picture.jpg")
    subprocess.run(["convert", "-size", PICTURE, "gradient:navy-orange", "-quality", "85",
                    picture], check=True, timeout=e2e.WAIT)
    photos = e2e.start_photos(h, "fill", folders, conf)
    e2e.check(answer(photos, "waitready 120", ["ready", "not ready"], 125) == "ready",
              "the filling start did not become ready")
    start = time.monotonic()
    done = 0
    for a in range(albums):
        made = answer(photos, f"mkalbum - Album {a}", ["created .*", "album not created"])
        e2e.check(made.startswith("created "), f"album {a}: {made}")
        album = made.split(" ", 1)[1]
        share = count // albums + (1 if a < count % albums else 0)
        for first in range(0, share, BATCH):
            # The originals stay where they were imported from, as a person's do: a start that
            # found them gone would spend itself marking every one absent.
            batch = os.path.join(os.path.dirname(folders), "pictures", f"{a:04}_{first:05}")
            os.makedirs(batch)
            for i in range(first, min(share, first + BATCH)):
                os.link(picture, os.path.join(batch, f"IMG_{a:04}_{i:05}.jpg"))
            got = answer(photos, f"import {album} {batch}",
                         ["importing .*", "import refused.*", "store not ready"])
            e2e.check(got.startswith("importing "), f"import into {album}: {got}")
            e2e.check(answer(photos, f"waitidle {LONG}", ["idle", "not idle"], LONG + 5) ==
                      "idle", "the import did not end")
            done += min(share, first + BATCH) - first
        print(f"filled album {a + 1} of {albums}: {done} photos, "
              f"{time.monotonic() - start:.0f} s", flush=True)
    e2e.check(tiles(photos) == count, "the filled store does not show every photo")
    quit_photos(photos)


def environment(folders, extra):
    """A measured start's environment: the XDG folders under `folders` (the home and run
    folders made), and `extra`."""
    env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(folders, "home"),
           "XDG_RUNTIME_DIR": os.path.join(folders, "run"),
           "XDG_DATA_HOME": os.path.join(folders, "data"),
           "XDG_CONFIG_HOME": os.path.join(folders, "config"),
           "XDG_CACHE_HOME": os.path.join(folders, "cache")}
    env.update(extra)
    for folder in ("home", "run"):
        os.makedirs(os.path.join(folders, folder), mode=0o700, exist_ok=True)
    return env


def measure(h, folders, conf, count, run):
    """One start under /usr/bin/time -v: (seconds to ready, seconds to every tile, peak RSS in
    KB)."""
    report = os.path.join(h.dir, f"time_{run}.txt")
    env = environment(folders, {"VL_PHOTOS_HOST": "headless"})
    start = time.monotonic()
    photos = e2e.Proc(h, f"measure{run}", ["/usr/bin/time", "-v", "-o", report, h.args.photos,
                                           "--conf", conf], stdin=True, env=env)
    e2e.check(answer(photos, f"waitready {LONG}", ["ready", "not ready"], LONG + 5) == "ready",
              "the measured start did not become ready")
    ready = time.monotonic() - start
    while tiles(photos) < count:
        time.sleep(0.2)
    every = time.monotonic() - start
    quit_photos(photos)
    with open(report) as f:
        peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read()).group(1))
    return ready, every, peak


def measure_all(h, folders, conf, count, runs):
    results = [measure(h, folders, conf, count, run) for run in range(runs)]
    for ready, every, peak in results:
        print(f"{count} photos: ready {ready:.2f} s, every tile {every:.2f} s, "
              f"peak resident {peak / 1024:.1f} MB")
    ready, every, peak = (statistics.median(values) for values in zip(*results))
    print(f"{count} photos, median of {runs}: ready {ready:.2f} s, every tile {every:.2f} s, "
          f"peak resident {peak / 1024:.1f} MB", flush=True)
    return peak


def main(argv):
    build = argv[1]
    args = type("Args", (), {"server": os.path.join(build, "app/server/photos-server"),
                             "client": os.path.join(build, "app/server/photos-headless-client"),
                             "photos": os.path.join(build, "app/photos/photos"),
                             "source": SOURCE})
    h = e2e.Harness(args)
    h.real_source = SOURCE
    failed = True
    try:
        if argv[2] == "--measure":
            rest = argv[3:]
            conf = None
            if "--conf" in rest:
                conf = rest[rest.index("--conf") + 1]
                rest = rest[:rest.index("--conf")]
            kept, count = rest[0], int(rest[1])
            runs = int(rest[2]) if len(rest) > 2 else 3
            measure_all(h, os.path.join(kept, "photos"), conf or os.path.join(kept, "photos.xml"),
                        count, runs)
            failed = False
            return 0
        count = int(argv[2])
        rest = argv[3:]
        keep = None
        if "--keep" in rest:
            keep = rest[rest.index("--keep") + 1]
            rest = rest[:rest.index("--keep")]
        albums = int(rest[0]) if rest else max(1, count // 100)
        # The store records where its files lie: a kept store is written where it stays.
        base = keep or h.dir
        os.makedirs(base, exist_ok=True)
        folders = os.path.join(base, "photos")
        conf = os.path.join(base, "photos.xml")
        first_start(h, folders, conf)
        empty = measure_all(h, folders, conf, 0, 1)
        fill(h, folders, conf, count, albums)
        peak = measure_all(h, folders, conf, count, 3)
        print(f"above the empty store: {(peak - empty) / count:.2f} KB per photo")
        if keep:
            print(f"kept the store in {keep}")
        failed = False
    finally:
        h.finish(failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
