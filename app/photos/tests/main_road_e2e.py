#!/usr/bin/python3
"""The program's main job end to end against photos-server, as separate processes on loopback:

  main_road_e2e.py --server BIN --client BIN --photos BIN --source DIR --build DIR CASE

  main_road   photos (alice) imports a generated folder with one album per sub-folder; its status
              lines go from "Creating thumbnails" through "Preparing website" to "Syncing photos
              to desktop organizer"; the server's files folder holds every downsized copy and
              original byte for byte, and the small copy it made of each; the server's photo
              records show the three members on the server; its tree shows a tile per photo in
              its folder's album. A second computer of alice on fresh folders shows the same
              album tree, receives the photo records and shows the same tiles; db5.3_verify
              passes on the three stores.
  main_job    tools/main_job.sh (the run command without setup and build) exits 0 in a scratch
              folder: its status lines, the originals on the server, the program's profile in
              the scratch XDG_CONFIG_HOME and no autostart entry there, an untouched HOME, no
              process left.
  port_taken  the same script with its port held by another socket ends non-zero in time with
              one line that names the port and VL_MAIN_JOB_PORT, and none of the logs an
              earlier run left in its scratch folder.
  commands    the import commands' answers with the service gone after start-up: a file dropped
              without an album lands in a new album named after its folder; what cannot be
              imported is refused; "quit" asks while the upload is pending, and no keeps the
              program running.
  upload_speed
              an import of camera-sized pictures (one album per sub-folder) with every
              connection to the service through a relay that passes what the program sends at
              3,000,000 B/s: each upload speed the status line shows from two seconds after the
              service asked for the first file's bytes until it received the last lies within
              0.5-1.5 times the rate the link measured meanwhile while it carried.

Uses the harnesses of app/server/tests/e2e_driver.py, login_e2e.py and mirror_e2e.py (every wait
has a deadline; no process or port is left behind).
"""

import datetime
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

import login_e2e
import mirror_e2e

# (sub-folder, width, height) of the generated pictures: two need downsizing.
PICTURES = [("Beach", 2000, 1500), ("Beach", 640, 480), ("Mountains", 1200, 1600),
            ("Mountains", 800, 600)]
# Status lines that leave no upload pending.
SETTLED = ("Syncing photos to desktop organizer, download speed ", "Connected")
JOB_SECONDS = 300


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def make_pictures(d, folder):
    """The generated sample folder; returns the paths of its pictures."""
    paths = []
    for i, (sub, width, height) in enumerate(PICTURES):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
        path = os.path.join(folder, sub, f"IMG_{i}.jpg")
        d.photo_jpeg(path, width, height, i + 1)
        paths.append(path)
    return paths


def answer_of(d, proc, command, answers, seconds):
    """Sends `command` and waits for a line matching one of `answers` (regular expressions)."""
    before = len(proc.out().splitlines())
    proc.send(command)
    pattern = re.compile("|".join(f"(?:{a})" for a in answers))

    def found():
        return [line for line in proc.out().splitlines()[before:] if pattern.fullmatch(line)]
    d.wait_until(lambda: found() or not proc.alive(), f"the answer to {command}", seconds + 5)
    lines = found()
    d.check(lines, f"{proc.name} ended before answering {command}")
    return lines[0]


def status_lines(proc):
    return [line[len("status "):] for line in proc.out().splitlines()
            if line.startswith("status ")]


def first_index(lines, prefix, start=0):
    return next((i for i in range(start, len(lines)) if lines[i].startswith(prefix)), None)


def files_under(folder):
    found = []
    for root, _, names in os.walk(folder):
        found += [os.path.join(root, n) for n in names if not n.endswith(".part")]
    return found


def photo_records(records, bucket="/vl/10000/"):
    return {p: r for p, r in records.items()
            if p.startswith(bucket) and r.otype.startswith(b"VlPhoto.")}


def import_and_upload(d, proc, folder):
    answer = answer_of(d, proc, f"import -r - {folder}", ["importing .*", "import refused.*",
                                                          "store not ready"], d.WAIT)
    d.check(answer.startswith("importing /vl/10000/"), f"import: {answer}")
    d.check(answer_of(d, proc, f"waitidle {d.WAIT * 3}", ["idle", "not idle"], d.WAIT * 3) ==
            "idle", "the import did not end")
    d.check(answer_of(d, proc, f"waituploads {d.WAIT * 3}", ["uploads done", "uploads pending"],
                      d.WAIT * 3) == "uploads done", "the uploads did not end")


def check_status_road(d, proc, count):
    lines = status_lines(proc)
    creating = first_index(lines, "Creating thumbnails (")
    d.check(creating is not None, "no 'Creating thumbnails' status:\n" + "\n".join(lines))
    d.check(re.fullmatch(r"Creating thumbnails \((\d+) remaining\)", lines[creating]),
            f"status line {lines[creating]}")
    most = max(int(m.group(1)) for m in (re.fullmatch(r"Creating thumbnails \((\d+) remaining\)",
                                                      line) for line in lines) if m)
    d.check(1 <= most <= count, f"{most} thumbnails remaining for {count} pictures")
    preparing = first_index(lines, "Preparing website (", creating)
    d.check(preparing is not None, "no 'Preparing website' after the thumbnails:\n" +
            "\n".join(lines))
    d.check(lines[-1].startswith(SETTLED[0]),
            "the last status line is not the settled one:\n" + "\n".join(lines))


def tree_albums(d, proc):
    """The album tree's lines below the fixed roots, without their status texts and icons:
    (depth, name, kind)."""
    albums = []
    for line in mirror_e2e.tree(d, proc):
        parts = line.split(" | ")
        depth = (len(line) - len(line.lstrip(" "))) // 2
        if len(parts) >= 3 and depth >= 1:
            albums.append((depth, parts[0].strip(), parts[1]))
    return albums


def tree_tiles(lines):
    """Each album line's name with its tile count and the photo paths of the tile lines one step
    below it: {name: (count, [path, ...])}."""
    tiles = {}
    owner = None
    for line in lines:
        depth = (len(line) - len(line.lstrip(" "))) // 2
        if mirror_e2e.is_tile(line):
            if owner is not None and depth == owner[1] + 1:
                tiles[owner[0]][1].append(line.strip()[len("tile "):])
            continue
        parts = line.split(" | ")
        count = re.fullmatch(r"photos (\d+)", parts[-1])
        owner = (parts[0].strip(), depth) if len(parts) >= 3 and count else None
        if owner is not None:
            tiles[owner[0]] = (int(count.group(1)), [])
    return tiles


def case_main_road(d, h):
    server = login_e2e.start_server(h, "server")
    sources = make_pictures(d, os.path.join(h.dir, "pictures", "Trip"))
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    folders = os.path.join(h.dir, "first")
    first = d.start_photos(h, "first", folders, conf)
    first.wait_out("post 0x8017 0 0")
    mirror_e2e.wait_ready(d, first)
    import_and_upload(d, first, os.path.join(h.dir, "pictures", "Trip"))
    check_status_road(d, first, len(sources))
    albums = tree_albums(d, first)
    for name in ("Trip", "Beach", "Mountains"):
        d.check(any(a[1] == name for a in albums), f"no album {name}: {albums}")
    depth = {a[1]: a[0] for a in albums}
    d.check(depth["Beach"] == depth["Mountains"] == depth["Trip"] + 1,
            f"the sub-folders' albums are not inside Trip: {albums}")
    first_tiles = tree_tiles(mirror_e2e.tree(d, first))
    login_e2e.quit_photos(d, first)

    # The second computer: fresh folders, the same user.
    second = d.start_photos(h, "second", os.path.join(h.dir, "second"), conf)
    second.wait_out("post 0x8017 0 0")
    mirror_e2e.wait_ready(d, second)
    data = os.path.join(folders, "data", "Velmorant Photos")
    kept = d.store_records(h.real_source, os.path.join(data, "vl_070227.vol"))
    photos = photo_records(kept)
    d.check(len(photos) == len(sources), f"{len(photos)} photo records for {len(sources)} files")
    second_data = os.path.join(h.dir, "second", "data", "Velmorant Photos")
    log_path = os.path.join(second_data, "photos.log")
    for path in photos:
        came_down = re.compile(f"{mirror_e2e.SYNCED} \\S+ at path {re.escape(path)} ")
        d.wait_until(lambda: came_down.search(mirror_e2e.log_text(log_path)),
                     f"{path} synced to the second computer")
    d.wait_until(lambda: sorted(tree_albums(d, second)) == sorted(albums),
                 "the first computer's album tree on the second")
    # The first computer shows a tile per imported photo, each in its folder's album; so does
    # the second, once the server's small copies have reached it.
    shown = []
    for name in ("Trip", "Beach", "Mountains"):
        count, paths = first_tiles.get(name, (-1, []))
        wanted = sum(1 for sub, _, _ in PICTURES if sub == name)
        d.check(count == len(paths) == wanted,
                f"{name} on the first computer: {count} photos, tiles {paths}, {wanted} files")
        shown += paths
    d.check(sorted(shown) == sorted(photos),
            f"the first computer's tiles {shown} are not the photo records {sorted(photos)}")
    def counts(tiles):
        return {name: (tiles.get(name, (-1, []))[0], sorted(tiles.get(name, (-1, []))[1]))
                for name in ("Trip", "Beach", "Mountains")}
    d.wait_until(lambda: counts(tree_tiles(mirror_e2e.tree(d, second))) == counts(first_tiles),
                 "the first computer's tiles on the second")
    login_e2e.quit_photos(d, second)

    for env in (os.path.join(data, "vl_070227.vol"), os.path.join(data, "vl_tn_070227.vol"),
                os.path.join(second_data, "vl_070227.vol")):
        verify = subprocess.run(["db5.3_verify", "-h", env, "default_db.bdb"],
                                capture_output=True, text=True, timeout=d.WAIT)
        d.check(verify.returncode == 0, f"db5.3_verify on {env}: {verify.stderr}")
    d.check(server.stop() == 0, "server did not stop cleanly")
    served = d.store_records(h.real_source, os.path.join(server.data, "store"))
    received = d.store_records(h.real_source, os.path.join(second_data, "vl_070227.vol"))
    d.check(sorted(photo_records(received)) == sorted(photos),
            "the second computer's photo records differ from the first's")
    for path in photos:
        d.check(path in served, f"the server has no record {path}")
        for key in ("jpg1600x1200", "orig", "jpg400x400"):
            info = d.member(served[path], key)
            d.check(info is not None and d.value(info, "PresentOnServer"),
                    f"{path} {key} not PresentOnServer on the server")

    # Every original and every downsized copy, byte for byte.
    copies = [p for p in files_under(os.path.join(data, "files"))]
    d.check(len(copies) == len(sources), f"the client's files folder holds {copies}")
    wanted = sorted([sha256_of(p) for p in sources] + [sha256_of(p) for p in copies])
    served_files = files_under(os.path.join(server.data, "files"))
    small = [p for p in served_files if ".jpg400x400." in p]
    d.check(len(small) == len(sources), f"the server made the small copies {small}")
    on_server = sorted(sha256_of(p) for p in served_files if p not in small)
    d.check(on_server == wanted, "the server's files differ from the sources and the copies")
    print("status lines of the first computer:\n  " + "\n  ".join(status_lines(first)))
    print(f"albums: {albums}; {len(photos)} photos; {len(on_server)} files on the server")
    print(f"tiles on the first computer: {first_tiles}")


def case_commands(d, h):
    server = login_e2e.start_server(h, "server")
    folder = os.path.join(h.dir, "pictures", "Trip")
    os.makedirs(folder)
    picture = os.path.join(folder, "IMG_1.jpg")
    d.photo_jpeg(picture, 640, 480, 1)
    text = os.path.join(folder, "notes.txt")
    with open(text, "w") as f:
        f.write("not a picture")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    proc = d.start_photos(h, "photos", os.path.join(h.dir, "photos"), conf)
    proc.wait_out("post 0x8017 0 0")
    mirror_e2e.wait_ready(d, proc)
    # Without the service every upload stays pending.
    d.check(server.stop() == 0, "server did not stop cleanly")

    answers = ["dropped .*", "import refused.*", "importing .*", "unknown command.*"]
    for command, answer in (
            (f"drop - {text}", f"import refused not importable {text}"),
            (f"import - {os.path.join(h.dir, 'missing')}",
             f"import refused no folder {os.path.join(h.dir, 'missing')}"),
            (f"import /vl/10000/nothing {folder}", "import refused no album /vl/10000/nothing"),
            (f"drop - {picture}", f"dropped {picture}")):
        got = answer_of(d, proc, command, answers, d.WAIT)
        d.check(got == answer, f"{command}: {got}")
    d.check(answer_of(d, proc, f"waitidle {d.WAIT}", ["idle", "not idle"], d.WAIT) == "idle",
            "the drop did not end")
    albums = tree_albums(d, proc)
    d.check([a for a in albums if a[1] == "Trip"] == [(1, "Trip", "kind 3")],
            f"no album Trip under the root: {albums}")
    d.check(answer_of(d, proc, "waituploads 1", ["uploads done", "uploads pending"], 1) ==
            "uploads pending", "an upload without the service is not pending")
    d.check(answer_of(d, proc, "cancel", ["import cancelled"], d.WAIT) == "import cancelled",
            "cancel")

    question = ("question Photos: Web-optimized copies of some photos are still uploading. "
                "Quit anyway?")
    asked = len(login_e2e.lines_of(proc, question))
    d.check(answer_of(d, proc, "quit", [re.escape(question)], d.WAIT) == question,
            "quit did not ask")
    proc.send("no")
    proc.wait_out("not quitting")
    d.check(proc.alive(), "no ended the program")
    d.check(answer_of(d, proc, "quit", [re.escape(question)], d.WAIT) == question,
            "the second quit did not ask")
    d.check(len(login_e2e.lines_of(proc, question)) == asked + 2, "asked more than once a quit")
    proc.send("yes")
    d.check(proc.wait_exit() == 0, f"the program ended with {proc.popen.returncode}")


def run_job(d, h, name, env_extra, seconds):
    """tools/main_job.sh in a scratch folder of the case: (status, output)."""
    env = dict(os.environ)
    env.update({"VL_BUILD_DIR": h.args.build, "VL_MAIN_JOB_DIR": os.path.join(h.dir, name),
                "VL_MAIN_JOB_SECONDS": str(seconds)})
    env.update(env_extra)
    out_path = os.path.join(h.dir, name + ".log")
    with open(out_path, "wb") as out:
        job = subprocess.Popen(["bash", os.path.join(h.real_source, "tools/main_job.sh")],
                               stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                               env=env)
        try:
            status = job.wait(timeout=seconds + 30)
        except subprocess.TimeoutExpired:
            # Its own trap ends what it started.
            job.terminate()
            job.wait(timeout=60)
            raise d.Failure(f"the main job did not end within {seconds + 30} s")
    with open(out_path, errors="replace") as f:
        return status, f.read()


def started_pids(output):
    return [int(p) for p in re.findall(r"^main job: (?:photos-server|photos) pid (\d+)$",
                                       output, re.M)]


def check_nothing_left(d, pids):
    left = []
    for pid in pids:
        try:
            os.kill(pid, 0)
            left.append(pid)
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    d.check(not left, f"processes left behind: {left}")


def case_main_job(d, h):
    home = os.path.join(h.dir, "home")
    os.makedirs(home)
    # A free port of its own: a person's own photos-server on the shipped port, or another copy
    # of the suite, cannot fail the case. A port another program took between the choice and the
    # job's own check is refused at once; the job then runs again on another one.
    for _ in range(5):
        status, output = run_job(d, h, "job", {"HOME": home,
                                               "VL_MAIN_JOB_PORT": str(d.free_port())},
                                 JOB_SECONDS)
        if not re.search(r"^main job failed: port \d+ is taken", output, re.M):
            break
        shutil.rmtree(os.path.join(h.dir, "job"), ignore_errors=True)
    pids = started_pids(output)
    print(output)
    d.check(len(pids) == 2, f"the job printed the pids {pids}")
    check_nothing_left(d, pids)
    d.check(status == 0, f"the main job ended with {status}")
    lines = output.splitlines()
    statuses = [line[len("status: "):] for line in lines if line.startswith("status: ")]
    d.check(any(s.startswith("Creating thumbnails (") for s in statuses),
            "no 'Creating thumbnails' status")
    d.check(statuses and statuses[-1].startswith(SETTLED),
            f"the last status line leaves uploads pending: {statuses[-1:]}")
    scratch = os.path.join(h.dir, "job")
    samples = files_under(os.path.join(scratch, "sample"))
    d.check(len(samples) >= 4 and all(p.endswith(".jpg") for p in samples),
            f"the sample pictures: {samples}")
    # The originals and the downsized copies; the server's own small copies may still be in
    # the making when the job ends.
    on_server = [sha256_of(p) for p in files_under(os.path.join(scratch, "server", "files"))
                 if ".jpg400x400." not in p]
    for sample in samples:
        d.check(on_server.count(sha256_of(sample)) == 1, f"{sample} is not once on the server")
    d.check(len(on_server) == 2 * len(samples),
            f"{len(on_server)} files on the server for {len(samples)} pictures")
    config = os.path.join(scratch, "xdg", "config")
    d.check(os.path.exists(os.path.join(config, "Velmorant", "Photos", "profile.ini")),
            "no profile in the scratch XDG_CONFIG_HOME")
    # A run at the terminal leaves nothing that starts the program at the next log-in.
    autostart = os.path.join(config, "autostart")
    entries = os.listdir(autostart) if os.path.isdir(autostart) else []
    d.check(entries == [], f"the headless run wrote an autostart entry: {entries}")
    d.check(os.listdir(home) == [], f"HOME was written: {os.listdir(home)}")


def case_port_taken(d, h):
    # An earlier run's scratch folder with its logs: they belong to that run and are not told.
    scratch = os.path.join(h.dir, "job")
    os.makedirs(scratch)
    for name in ("photos-server.log", "photos.out", "photos.err"):
        with open(os.path.join(scratch, name), "w") as f:
            f.write("".join(f"an earlier run's line {i}\n" for i in range(30)))
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        port = holder.getsockname()[1]
        status, output = run_job(d, h, "job", {"VL_MAIN_JOB_PORT": str(port)}, 60)
    check_nothing_left(d, started_pids(output))
    d.check(status != 0, "the main job succeeded on a taken port")
    # One line: the port, and the setting that moves the job to another.
    lines = output.splitlines()
    d.check(len(lines) == 1 and str(port) in lines[0] and "VL_MAIN_JOB_PORT" in lines[0],
            f"the refusal is not one line naming port {port} and VL_MAIN_JOB_PORT:\n{output}")


# ---------------------------------------------------------------- paced uploads

# The link's pace for what the program sends, in bytes a second.
PACE = 3_000_000
# The sample folder: camera-sized JPEGs of noise, which compress little, so that their originals
# and downsized copies take several seconds at the pace.
SAMPLE_FOLDERS = ("Beach", "Mountains")
SAMPLE_SIZES = ("3072x2304", "2304x3072", "3072x2304", "2592x1944")


def make_sample(d, folder):
    """The sample folder, its pictures made side by side."""
    makers = []
    for sub in SAMPLE_FOLDERS:
        os.makedirs(os.path.join(folder, sub))
        for size in SAMPLE_SIZES:
            i = len(makers) + 1
            makers.append(subprocess.Popen(
                ["convert", "-size", size, "-seed", str(i), "xc:gray", "+noise", "Random",
                 "-quality", "85", os.path.join(folder, sub, f"IMG_{i}.jpg")],
                stdin=subprocess.DEVNULL))
    for maker in makers:
        try:
            status = maker.wait(timeout=d.WAIT * 3)
        except subprocess.TimeoutExpired:
            for other in makers:
                other.kill()
                other.wait()
            raise
        d.check(status == 0, f"convert ended with {status}")


class PacedRelay:
    """Carries each of the program's connections to photos-server over one link that passes what
    the program sends at PACE bytes a second (all connections together, as one uplink does), and
    the service's answers unpaced. Its sockets keep small buffers, so that what the program has
    written waits in the program's socket, not in the relay. It notes when each chunk it passed
    up left: measured_rate() is the link's own rate while it carried bytes. Stop it with
    stop()."""

    BUFFER = 16 * 1024

    def __init__(self, d, h, server_port):
        self.d = d
        self.server_port = server_port
        self.sockets = []
        self.lock = threading.Lock()
        self.free_at = 0.0  # when the link has passed everything given to it so far
        self.passed = []  # (time the chunk left, bytes)
        s = socket.socket()
        # Accepted sockets inherit the small receive buffer.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.BUFFER)
        s.bind(("127.0.0.1", 0))
        s.listen(8)
        h.ports.add(s.getsockname()[1])
        self.sockets.append(s)
        self.listener = s
        self.port = s.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                program, _ = self.listener.accept()
                service = socket.create_connection(("127.0.0.1", self.server_port), self.d.WAIT)
            except OSError:
                return  # stopped
            service.settimeout(None)
            self.sockets += [program, service]
            threading.Thread(target=self.pump, args=(program, service, True), daemon=True).start()
            threading.Thread(target=self.pump, args=(service, program, False),
                             daemon=True).start()

    def pace(self, size):
        """Waits until the link has passed `size` more bytes after what it was given before."""
        with self.lock:
            now = time.time()
            self.free_at = max(self.free_at, now) + size / PACE
            until = self.free_at
        time.sleep(max(0.0, until - time.time()))
        with self.lock:
            self.passed.append((until, size))

    def pump(self, source, sink, paced):
        try:
            while True:
                data = source.recv(self.BUFFER if not paced else 8192)
                if not data:
                    sink.shutdown(socket.SHUT_WR)
                    return
                if paced:
                    self.pace(len(data))
                sink.sendall(data)
        except OSError:
            # One end went: so does the other.
            for s in (source, sink):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def measured_rate(self, since, until):
        """Bytes a second the link passed up between two times, over the time it was
        carrying (pauses of more than 0.2 s between chunks left out)."""
        with self.lock:
            chunks = [(t, n) for t, n in self.passed if since <= t <= until]
        if len(chunks) < 2:
            return 0.0
        busy = 0.0
        for (before, _), (after, size) in zip(chunks, chunks[1:]):
            busy += after - before if after - before <= 0.2 else size / PACE
        return sum(n for _, n in chunks[1:]) / busy if busy > 0 else 0.0

    def stop(self):
        # A shutdown wakes a thread blocked in accept or recv on the socket.
        for s in self.sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


LOG_TIME = re.compile(r"\[(\w{3} \w{3} +\d+ \d\d:\d\d:\d\d \d{4}):(\d{3})\] (.*)")


def timed_lines(text):
    """(seconds, rest) of each line of a log written with the logger's default times."""
    lines = []
    for line in text.splitlines():
        match = LOG_TIME.fullmatch(line)
        if match:
            at = datetime.datetime.strptime(match.group(1), "%a %b %d %H:%M:%S %Y")
            lines.append((at.timestamp() + int(match.group(2)) / 1000, match.group(3)))
    return lines


def speed_in_bytes(text):
    """The bytes a second of a status line's speed text ("384 KB/s", "1.5 MB/s")."""
    number, unit = text.split()
    return float(number) * (1024 * 1024 if unit == "MB/s" else 1024)


def shown_speeds(log_path, since, until):
    """(time, bytes a second) of each upload speed the status line showed between two times, from
    the program's log at `log_path`."""
    return [(t, speed_in_bytes(m.group(1)))
            for t, rest in timed_lines(mirror_e2e.log_text(log_path))
            for m in [re.search(r"Status message: .*upload speed (\S+ [KM]B/s)\)\]$", rest)]
            if m and since <= t <= until]


def configure_status_log(d, h, port, conf):
    """The program's configuration for the service at `port`, written to `conf`, with every
    status line in its log (timed)."""
    d.photos_configuration(h, port, conf)
    with open(conf, newline="") as f:
        document = f.read()
    sync_logger = "<logger name='datastore.sync' level='debug3'/>"
    d.check(sync_logger in document, "the configuration has no sync logger to add to")
    with open(conf, "w", newline="") as f:
        f.write(document.replace(sync_logger,
                                 sync_logger + "<logger name='photos.status' level='debug2'/>"))


def upload_paced(d, h, port):
    """The program against the service at `port` imports the sample folder and uploads it; the
    path of its log, whose status lines are timed."""
    conf = os.path.join(h.dir, "photos.xml")
    configure_status_log(d, h, port, conf)
    folders = os.path.join(h.dir, "photos")
    log_path = os.path.join(folders, "data", "Velmorant Photos", "photos.log")
    sample = os.path.join(h.dir, "sample", "Holidays")
    make_sample(d, sample)
    photos = d.start_photos(h, "photos", folders, conf)
    photos.wait_out("post 0x8017 0 0")
    mirror_e2e.wait_ready(d, photos)
    import_and_upload(d, photos, sample)
    login_e2e.quit_photos(d, photos)
    return log_path


def case_upload_speed(d, h):
    """The uploads through a link paced at 3,000,000 B/s: every upload speed the status line
    shows from two seconds after the service asked for the first file's bytes until it received
    the last file lies within 0.5-1.5 times the rate the link passed meanwhile while it carried."""
    server = login_e2e.start_server(h, "server")
    relay = PacedRelay(d, h, server.port)
    try:
        log_path = upload_paced(d, h, relay.port)
    finally:
        relay.stop()
    d.check(server.stop() == 0, "server did not stop cleanly")

    # The uploads: from the service's first request for a file's bytes to its last file received
    # (the link carried the sign-in and the records before).
    received = timed_lines(server.log())
    asked = [t for t, rest in received if re.search(r"Requesting \d+ bytes of file ", rest)]
    done = [t for t, rest in received if "Completed uploading file " in rest]
    d.check(asked and done, f"the service logged {len(asked)} files asked for, {len(done)} received")
    began, ended = min(asked), max(done)
    d.check(ended - began >= 6, f"the uploads lasted {ended - began:.1f} s: not paced")
    rate = relay.measured_rate(began, ended)
    shown = [(t - began, bps) for t, bps in shown_speeds(log_path, began + 2, ended)]
    print(f"the link passed {rate:.0f} B/s for {ended - began:.1f} s; the status line showed "
          f"(seconds in, B/s): {[(round(at, 1), round(bps)) for at, bps in shown]}")
    d.check(len(shown) >= 3, f"too few upload speeds shown while uploading: {shown}")
    wrong = [(round(at, 1), round(bps)) for at, bps in shown if not 0.5 * rate <= bps <= 1.5 * rate]
    d.check(not wrong, f"upload speeds outside 0.5-1.5 times {rate:.0f} B/s: {wrong}")


def main(argv):
    return login_e2e.run_cases(
        argv, globals(), extra_arguments=("--build",),
        deadline=lambda args, d: JOB_SECONDS + 90 if args.case == "main_job" else d.CASE_DEADLINE)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
