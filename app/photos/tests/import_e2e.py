#!/usr/bin/python3
"""An import of the desktop program cut short, against photos-server, as separate processes on
loopback:

  import_e2e.py --server BIN --client BIN --photos BIN --source DIR CASE

  killed  photos imports a generated folder and is killed (SIGKILL) part way; the next start
          says, in its status line and in its answer to "notstored", how many files of the cut
          import were not stored: with the photos the restart shows, that is the whole folder.
          Nothing is imported again on its own, and the list of the cut import goes.

Uses the harnesses of app/server/tests/e2e_driver.py and login_e2e.py (every wait has a
deadline; no process or port is left behind).
"""

import glob
import os
import re
import shutil
import subprocess
import sys

import login_e2e
import main_road_e2e
import mirror_e2e

COUNT = 120
NOT_STORED = re.compile(r"status .*\.  (\d+) photos? not stored \(import interrupted\)")


def remaining_counts(proc):
    """The counts of the import's status lines, in order."""
    return [int(m.group(1)) for m in
            re.finditer(r"^status (?:Creating thumbnails|Offline\.  Importing photos) \((\d+) "
                         r"remaining\)$", proc.out(), re.M)]


def case_killed(d, h):
    server = login_e2e.start_server(h, "server")
    folders = os.path.join(h.dir, "photos")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    data = os.path.join(folders, "data", "Velmorant Photos")
    pictures = os.path.join(h.dir, "pictures", "Cut")
    os.makedirs(pictures)
    seed = os.path.join(h.dir, "seed.jpg")
    subprocess.run(["convert", "-size", "1600x1200", "plasma:fractal", seed], check=True,
                   timeout=d.WAIT)
    for i in range(COUNT):
        shutil.copy(seed, os.path.join(pictures, f"p{i:03}.jpg"))

    first = d.start_photos(h, "photos1", folders, conf)
    first.wait_out("post 0x8017 0 0")
    mirror_e2e.wait_ready(d, first)
    answer = main_road_e2e.answer_of(d, first, f"import - {pictures}",
                                     ["importing .*", "import refused.*", "store not ready"],
                                     d.WAIT)
    d.check(answer.startswith("importing /vl/10000/"), f"import: {answer}")
    # Killed once every file is queued, some are stored and many are still to come.
    d.wait_until(lambda: (lambda counts: counts and max(counts) == COUNT and
                          counts[-1] <= COUNT - 10)(remaining_counts(first)) or not first.alive(),
                 "part of the import stored", d.WAIT * 3)
    d.check(first.alive(), f"photos1 ended with {first.popen.returncode}")
    first.kill()
    d.check(glob.glob(os.path.join(data, "import_*.journal")),
            "the cut import left no list of its files")

    second = d.start_photos(h, "photos2", folders, conf)
    second.wait_out("post 0x8017 0 0")
    mirror_e2e.wait_ready(d, second)
    # Told before the start is ready (each file counted in turn; the last line has them all).
    d.check(NOT_STORED.search(second.out()), "no status line tells the files not stored")
    told = int(NOT_STORED.findall(second.out())[-1])
    answer = main_road_e2e.answer_of(d, second, "notstored", [r"not stored .*"], d.WAIT)
    d.check(answer == f"not stored {told} ({told} import interrupted)", f"notstored: {answer}")
    tiles = [line for line in mirror_e2e.tree(d, second) if mirror_e2e.is_tile(line)]
    d.check(told > 0 and tiles, f"{len(tiles)} stored and {told} not: not cut part way")
    d.check(len(tiles) + told == COUNT,
            f"{len(tiles)} photos stored and {told} told as not stored, of {COUNT}")
    d.check(not remaining_counts(second), "the restart imported on its own")
    d.check(not glob.glob(os.path.join(data, "import_*.journal")), "the list of the cut import "
            "is still there")
    # The stored photos upload; then nothing is pending and quitting asks nothing.
    d.check(main_road_e2e.answer_of(d, second, f"waituploads {d.WAIT * 3}",
                                    ["uploads done", "uploads pending"], d.WAIT * 3) ==
            "uploads done", "the uploads did not end")
    login_e2e.quit_photos(d, second)
    d.check(server.stop() == 0, "server did not stop cleanly")


def main(argv):
    return login_e2e.run_cases(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
