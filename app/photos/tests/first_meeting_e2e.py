#!/usr/bin/python3
"""What a person meets on a first try, with the real binaries as separate processes:

  first_meeting_e2e.py --server BIN --client BIN --photos BIN --source DIR CASE

Each case runs as a new user would: a fresh HOME, no XDG_* variables (TMPDIR points into the
case's folder, so that the program's fall-back runtime folder is its own), the program's own
command line. Uses the photos-server harness of app/server/tests/e2e_driver.py (every wait has a
deadline; no process or port is left behind) through login_e2e.run_cases.
"""

import glob
import os
import random
import re
import socket
import subprocess
import sys
import time

import login_e2e
import main_road_e2e
import mirror_e2e

USAGE = "Usage: photos [OPTION]..."
SECOND_START = "Photos is already running; it has been asked to show its window."


class Person:
    """A user account as the program sees it: a home folder and a temporary folder."""

    def __init__(self, h, name):
        self.root = os.path.join(h.dir, name)
        self.home = os.path.join(self.root, "home")
        self.tmp = os.path.join(self.root, "tmp")
        for folder in (self.home, self.tmp):
            os.makedirs(folder, mode=0o700)
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "TMPDIR": self.tmp,
                    "VL_PHOTOS_HOST": "headless"}

    def stamp(self):
        """A file whose time later writes are compared with (find -newer)."""
        path = os.path.join(self.root, f"stamp{time.monotonic_ns()}")
        open(path, "w").close()
        # Coarse file-system clocks: what is written next is strictly newer.
        time.sleep(0.05)
        return path

    def written_since(self, stamp):
        found = subprocess.run(["find", self.home, self.tmp, "-newer", stamp],
                               capture_output=True, text=True, check=True).stdout.split()
        # The folders themselves are listed when something in them changed.
        return [p for p in found if p not in (self.home, self.tmp)]


def run(h, person, args, seconds=20):
    return subprocess.run([h.args.photos] + args, env=person.env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=seconds)


def build_version(h):
    """The version the build sets in app/photos/CMakeLists.txt, as "major.minor.revision"."""
    with open(os.path.join(h.args.source, "app/photos/CMakeLists.txt")) as f:
        return re.search(r"set\(PHOTOS_VERSION ([0-9.]+)\)", f.read()).group(1)


def case_command_line(d, h):
    """--help, --version and refused command lines end at once, write nothing into the user's
    folders, and name the command "photos"; a second start says so and ends with 0."""
    person = Person(h, "person")
    stamp = person.stamp()
    cases = [  # arguments, exit status, text expected on stdout, text expected on stderr
        (["--help"], 0, USAGE, None),
        (["--version"], 0, f"Velmorant Photos {build_version(h)}.", None),
        (["--bogus"], 2, None, "photos: Invalid option -- bogus\n" + USAGE),
        (["extra-arg"], 2, None, "photos: Invalid argument -- extra-arg\n" + USAGE),
        (["--conf"], 2, None, "photos: Option requires an argument -- conf\n" + USAGE),
        (["--view", "import", "stray"], 2, None, "photos: Invalid argument -- stray\n"),
    ]
    for args, status, out, err in cases:
        done = run(h, person, args)
        d.check(done.returncode == status,
                f"photos {args} ended with {done.returncode}, not {status}: {done.stderr}")
        if out is not None:
            d.check(out in done.stdout, f"photos {args}: {out!r} not in {done.stdout!r}")
        if err is not None:
            d.check(err in done.stderr, f"photos {args}: {err!r} not in {done.stderr!r}")
            d.check(done.stdout == "", f"photos {args} wrote on stdout: {done.stdout!r}")
    written = person.written_since(stamp)
    d.check(not written, f"the command line's answers wrote {written}")

    # A second start while the first runs (the first without store or service, logging on
    # standard error).
    conf = os.path.join(person.root, "bare.xml")
    with open(conf, "w") as f:
        f.write("<vl_conf><event_loop num_threads='1'/><task_manager num_threads='1'/>"
                "<log_manager level='info'><appender type='stderr'/></log_manager></vl_conf>")
    first = d.Proc(h, "first", [h.args.photos, "--conf", conf, "--no-validation"], stdin=True,
                   env=person.env)
    first.wait_log("stop doInit")
    stamp = person.stamp()
    second = run(h, person, [])
    d.check(second.returncode == 0, f"the second start ended with {second.returncode}")
    d.check(SECOND_START in second.stdout, f"the second start said {second.stdout!r}")
    first.wait_out("instance 0x82A1")
    written = person.written_since(stamp)
    d.check(not written, f"the second start wrote {written}")
    first.send("quit")
    d.check(first.wait_exit() == 0, f"quit ended photos with {first.popen.returncode}")


def server_with(h, d, name, lines, user=None):
    """photos-server with the shipped configuration and a properties file of `lines`, run to its
    end (it is expected not to start); `user` runs it as that user (setpriv)."""
    props = os.path.join(h.dir, name + ".properties")
    with open(os.path.join(h.args.source, "app/server/server.properties")) as f:
        shipped = f.read()
    with open(props, "w") as f:
        f.write(shipped + "".join(line + "\n" for line in lines))
    os.chmod(props, 0o644)
    argv = [h.args.server, "--conf", os.path.join(h.args.source, "app/server/server.xml"),
            "--props", props]
    if user is not None:
        argv = ["setpriv", f"--reuid={user}", "--regid=nogroup", "--clear-groups"] + argv
    return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=20)


def case_server_speaks(d, h):
    """photos-server's own --help and --version; a configuration whose values are not given
    (no --props), a data folder it cannot make, a port that is taken and a properties line that
    is no property are each named in one line."""
    helped = subprocess.run([h.args.server, "--help"], capture_output=True, text=True, timeout=20)
    d.check(helped.returncode == 0 and helped.stdout.startswith("Usage: photos-server "),
            f"--help: {helped.returncode} {helped.stdout!r}")
    for foreign in ("--launch-reason", "--view"):
        d.check(foreign not in helped.stdout, f"--help offers {foreign}: {helped.stdout}")
    version = subprocess.run([h.args.server, "--version"], capture_output=True, text=True,
                             timeout=20)
    d.check(version.returncode == 0 and version.stdout.startswith("photos-server 15.15.15."),
            f"--version: {version.returncode} {version.stdout!r}")
    refused = subprocess.run([h.args.server, "--view", "x"], capture_output=True, text=True,
                             timeout=20)
    d.check(refused.returncode == 2 and "photos-server: Invalid option -- view" in refused.stderr,
            f"--view: {refused.returncode} {refused.stderr!r}")
    # The shipped configuration without the properties that give its values: one line naming
    # the first of them and the option that gives them, nothing of the service's log.
    conf = os.path.join(h.args.source, "app/server/server.xml")
    data_home = os.path.join(h.dir, "no-props-data")
    no_props = subprocess.run([h.args.server, "--conf", conf], capture_output=True, text=True,
                              timeout=20, stdin=subprocess.DEVNULL,
                              env={"PATH": "/usr/bin:/bin", "XDG_DATA_HOME": data_home})
    said = no_props.stderr.splitlines()
    d.check(no_props.returncode == 1 and no_props.stdout == "" and len(said) == 1 and
            said[0].startswith(f"photos-server: {conf} uses ${{listen_port}}, ") and
            "--props" in said[0],
            f"without --props: {no_props.returncode} {no_props.stdout!r} {no_props.stderr!r}")
    d.check(not os.path.exists(data_home), "a start without --props made a data folder")

    # The case's folder is private; an unprivileged user must reach the properties file.
    os.chmod(h.dir, 0o711)
    port = d.free_port()
    with open(os.path.join(h.args.source, "app/server/server.properties")) as f:
        bad_line = len(f.read().splitlines()) + 5  # the fifth line added below
    cases = [  # name, properties, user, the line expected on stderr
        ("root_folder", [f"listen_port={port}", "data_folder=/root/photos-server-e2e/data"],
         "nobody", "photos-server: cannot create /root/photos-server-e2e/data: Permission denied"),
        ("malformed", [f"listen_port={port}", f"data_folder={h.dir}/data", "# a comment", "",
                       "listen_port 45000"], None,
         f"malformed.properties:{bad_line}: not a property (name=value): listen_port 45000"),
    ]
    for name, lines, user, expected in cases:
        done = server_with(h, d, name, lines, user)
        d.check(done.returncode == 1, f"{name}: photos-server ended with {done.returncode}")
        d.check(expected in done.stderr, f"{name}: {expected!r} not in:\n{done.stderr[-2000:]}")
    d.check(not os.path.exists("/root/photos-server-e2e"), "a folder was made in /root")

    # The port taken by another program.
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        done = server_with(h, d, "port", [f"listen_port={port}", f"data_folder={h.dir}/data"])
    expected = f"photos-server: 127.0.0.1:{port} is in use"
    d.check(done.returncode == 1, f"port in use: photos-server ended with {done.returncode}")
    d.check(expected in done.stderr, f"{expected!r} not in:\n{done.stderr[-2000:]}")


def sent_words(source):
    """The first words of the string literals in the other headless tests and the main job's
    script: every command they send is among them (and many words that are no command)."""
    scripts = glob.glob(os.path.join(source, "app/photos/tests/*_e2e.py"))
    scripts.append(os.path.join(source, "tools/main_job.sh"))
    words = set()
    for script in scripts:
        if os.path.basename(script) == "first_meeting_e2e.py":
            continue
        with open(script) as f:
            words.update(re.findall(r"""(?:^|[^\w])f?["']([a-z]+)(?=[ "'{])""", f.read(),
                                    re.MULTILINE))
    return words


def case_headless_guides(d, h):
    """The headless host guides: "help" lists every command the parser takes (every command the
    other tests send is listed; every other word is refused), quoted arguments, albums by their
    display name, the import's report of each file it skipped, blank names refused, events with
    words and contacts without an unsigned -1."""
    server = login_e2e.start_server(h, "server")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    photos = d.start_photos(h, "photos", os.path.join(h.dir, "photos"), conf)
    mirror_e2e.wait_ready(d, photos)
    d.check("post 0x8017 0 0 store ready" in photos.out().splitlines(),
            "0x8017 without its words:\n" + photos.out())

    helped = mirror_e2e.listing(d, photos, "help", "end of help", ("post ", "status "))
    listed = {line.split()[1] for line in helped if line.startswith("command ")}
    sent = sent_words(h.args.source)
    known = {"tree", "import", "waitidle", "mkalbum", "login", "quit", "contacts", "drawalbum"}
    d.check(known <= sent, f"the other tests' commands were not found: {known - sent}")
    d.check(known <= listed, f"help does not list {known - listed}:\n" + "\n".join(helped))
    # Every word the other tests send that help does not list is no command: refused, not run.
    others = sorted(sent - listed)
    before = len(photos.out().splitlines())
    for word in others:
        photos.send(word)
    end = "unknown command " + others[-1]
    d.wait_until(lambda: any(line.startswith(end) for line in photos.out().splitlines()[before:])
                 or not photos.alive(), "the answers to the words help does not list")
    answers = [line for line in photos.out().splitlines()[before:]
               if not line.startswith(("post ", "status "))]
    refused = {line.split()[2] for line in answers if line.startswith("unknown command ")}
    d.check(refused == set(others), f"taken though help does not list them: "
            f"{sorted(set(others) - refused)}")

    # A folder with a blank in its name, given quoted, holding two pictures and four files that
    # are none the import can store.
    folder = os.path.join(h.dir, "Summer Trip")
    os.makedirs(folder)
    for i in (1, 2):
        d.photo_jpeg(os.path.join(folder, f"good{i}.jpg"), 64, 48, i)
    open(os.path.join(folder, "empty.jpg"), "w").close()
    with open(os.path.join(folder, "notes.jpg"), "w") as f:
        f.write("a shopping list, not a picture\n")
    subprocess.run(["convert", "-size", "8x8", "xc:red", os.path.join(folder, "red.png")],
                   check=True, timeout=d.WAIT)
    os.symlink(os.path.join(h.dir, "no-such-file.jpg"), os.path.join(folder, "gone.jpg"))
    expected = [f"skipped {folder}/{name}: {why}" for name, why in (
        ("empty.jpg", "damaged"), ("gone.jpg", "unreadable"), ("notes.jpg", "not a picture"),
        ("red.png", "not a picture it imports"))]
    if os.geteuid() != 0:  # root reads any file
        locked = os.path.join(folder, "locked.jpg")
        d.photo_jpeg(locked, 64, 48, 3)
        os.chmod(locked, 0)
        expected.insert(2, f"skipped {locked}: unreadable")
    answer = main_road_e2e.answer_of(d, photos, f'import - "{folder}"',
                                     ["importing .*", "import refused.*"], d.WAIT)
    d.check(answer.startswith("importing /"), f"import: {answer}")
    album = answer.split(" ", 1)[1]
    report = mirror_e2e.listing(d, photos, f"waitidle {d.WAIT * 3}", "idle", ("post ", "status "))
    d.check(report == expected + [f"import ended: 2 stored, {len(expected)} skipped"],
            "the import's report:\n" + "\n".join(report))
    # The status line's count of what was not stored is the report's.
    counted = main_road_e2e.answer_of(d, photos, "notstored", ["not stored .*"], d.WAIT)
    d.check(counted.startswith(f"not stored {len(expected)} ("),
            f"not stored against {len(expected)} skipped: {counted}")

    # The album by its display name while only one album has it, then refused once two do.
    shown = mirror_e2e.listing(d, photos, 'photos "Summer Trip"', "end of photos",
                               ("post ", "status "))
    d.check(len(shown) == 2 and all(line.startswith("photo /") for line in shown),
            f"the album by its name: {shown}")
    photo = shown[0].split()[1]
    d.check(main_road_e2e.answer_of(d, photos, f'mkalbum - "Summer Trip"', ["created .*"],
                                    d.WAIT) != f"created {album}", "no second album")
    ambiguous = main_road_e2e.answer_of(d, photos, 'photos "Summer Trip"',
                                        ["album name .*", "photo .*", "end of photos"], d.WAIT)
    d.check(ambiguous.startswith("album name Summer Trip is not unique"),
            f"a shared name: {ambiguous}")

    # Blank names and comments are refused as the windows refuse them; nothing is made.
    for command, refusal in (('mkalbum - "   "', "album not created: the name is blank"),
                             (f'comment {album} {photo} "  "',
                              "comment not posted: the text is blank")):
        d.check(main_road_e2e.answer_of(d, photos, command, [".*not (created|posted).*"],
                                        d.WAIT) == refusal, f"{command} was not refused")
    d.check(mirror_e2e.listing(d, photos, f"comments {album}", "end of comments",
                               ("post ", "status ")) == [], "a blank comment was posted")

    # A contact the service does not know yet: its display name, and no user id.
    photos.send("addcontact carol@example.test")
    listed = []

    def carol_listed():
        listed[:] = mirror_e2e.listing(d, photos, "contacts", "end of contacts",
                                       ("post ", "status "))
        return any("carol@example.test" in line for line in listed)
    d.wait_until(carol_listed, "carol among the contacts")
    d.check("accepted carol@example.test | carol@example.test | user unknown" in listed,
            f"the contact's line: {listed}")
    login_e2e.quit_photos(d, photos)
    server.stop()


NOBODY = 65534


def case_unreadable_imports(d, h):
    """What an import cannot read is told and makes nothing: a folder of mode 000, a sub-folder
    of mode 000 below a walked folder and a dropped file of mode 000 each get a "skipped ...:
    unreadable" line in the report, no album is made for them, and "notstored" counts what the
    report skipped. The program runs as user nobody (setpriv), for whom mode 000 means what it
    says: these tests run as root, who reads everything."""
    server = login_e2e.start_server(h, "server")
    os.chmod(h.dir, 0o711)  # nobody passes through to its own folders
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    os.chmod(conf, 0o644)
    own = os.path.join(h.dir, "nobody")
    folders = os.path.join(own, "photos")
    pictures = os.path.join(own, "pictures")
    for folder in (own, folders, pictures):
        os.makedirs(folder, exist_ok=True)
        os.chown(folder, NOBODY, NOBODY)
    locked = os.path.join(pictures, "Locked")
    outer = os.path.join(pictures, "Outer")
    inner = os.path.join(outer, "Inner")
    for folder in (locked, outer, inner):
        os.makedirs(folder)
    d.photo_jpeg(os.path.join(locked, "a.jpg"), 64, 48, 1)
    d.photo_jpeg(os.path.join(outer, "b.jpg"), 64, 48, 2)
    d.photo_jpeg(os.path.join(inner, "c.jpg"), 64, 48, 3)
    dropped = os.path.join(pictures, "dropped.jpg")
    d.photo_jpeg(dropped, 64, 48, 4)
    for path in (locked, inner, dropped):
        os.chmod(path, 0)

    env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(folders, "home"),
           "XDG_RUNTIME_DIR": os.path.join(folders, "run"),
           "XDG_DATA_HOME": os.path.join(folders, "data"),
           "XDG_CONFIG_HOME": os.path.join(folders, "config"),
           "XDG_CACHE_HOME": os.path.join(folders, "cache"), "VL_PHOTOS_HOST": "headless"}
    for folder in ("home", "run"):
        os.makedirs(os.path.join(folders, folder), mode=0o700)
        os.chown(os.path.join(folders, folder), NOBODY, NOBODY)
    photos = d.Proc(h, "photos", ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}",
                                  "--clear-groups", h.args.photos, "--conf", conf],
                    stdin=True, env=env)
    mirror_e2e.wait_ready(d, photos)

    def albums():
        return sorted(mirror_e2e.names_at_depth(mirror_e2e.tree(d, photos), 1))
    before = albums()
    for command, report in (
            (f"import - {locked}",
             [f"skipped {locked}: unreadable", "import ended: 0 stored, 1 skipped"]),
            (f"drop - {dropped}",
             [f"skipped {dropped}: unreadable", "import ended: 0 stored, 1 skipped"]),
            (f"import -r - {outer}",
             [f"skipped {inner}: unreadable", "import ended: 1 stored, 1 skipped"])):
        # The report may come before the wait is sent: the lines from the command on.
        start = len(photos.out().splitlines())
        photos.send(command)
        mirror_e2e.listing(d, photos, f"waitidle {d.WAIT * 3}", "idle")
        lines = photos.out().splitlines()[start:]
        got = [line for line in lines[:lines.index("idle")]
               if not line.startswith(("post ", "status ", "importing "))]
        d.check(got == report, f"{command}: the report:\n" + "\n".join(got))
        skipped = sum(1 for line in report if line.startswith("skipped "))
        counted = main_road_e2e.answer_of(d, photos, "notstored", ["not stored .*"], d.WAIT)
        d.check(counted == f"not stored {skipped} ({skipped} could not be read)",
                f"{command}: {counted}")
    d.check(albums() == sorted(before + ["Outer"]),
            f"albums before {before}, after {albums()}: only the walked folder's")
    login_e2e.quit_photos(d, photos)
    server.stop()


def case_offline_start(d, h):
    """A first start while the service is not running: status lines from the start, the last
    naming the service's address and why it cannot be reached; a login typed at once is kept and
    given when the program asks, once the service has come up."""
    port = d.free_port()
    photos = login_e2e.Photos(d, h, "alice")
    proc = photos.start(port)
    name, password = d.USERS["alice"]
    proc.send(f"login {name} {password}")
    proc.wait_out("login kept until the program asks for it")
    proc.wait_out(f"status cannot reach 127.0.0.1:{port}: Connection refused")
    d.check(proc.out().splitlines()[0] == "status Offline",
            "the first line is not the status line:\n" + proc.out())
    d.check(not login_e2e.lines_of(proc, "post 0x8001 "), "asked for a login without a service")

    h.args.source = h.server_source
    try:
        server = h.start_server(os.path.join(h.dir, "server"), port=port)
    finally:
        h.args.source = h.real_source
    # The channels' back-off decides when the program tries again; then it asks, and the kept
    # login answers.
    proc.wait_out("post 0x8002 0 0", d.WAIT * 3)
    lines = proc.out().splitlines()
    asked = [i for i, line in enumerate(lines) if line.startswith("post 0x8001 ")]
    d.check(len(asked) == 1 and lines[asked[0] + 1:asked[0] + 2] == ["login supplied"],
            "the kept login was not given when the program asked:\n" + proc.out())
    d.check(server.log().count(f"Login succeeded: {name}@") >= 1, "no login at the service")
    login_e2e.quit_photos(d, proc)
    server.stop()


def case_silent_service(d, h):
    """A listener that takes the connection and never answers is reported as unreachable once
    the hello's time-out (60 seconds) has passed."""
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(16)
        port = silent.getsockname()[1]
        proc = login_e2e.Photos(d, h, "alice").start(port)
        proc.wait_out("status Offline")
        proc.wait_out(f"status cannot reach 127.0.0.1:{port}: no answer within 60 seconds",
                      60 + d.WAIT * 3)
        login_e2e.quit_photos(d, proc)


def case_damaged_thumbnails(d, h):
    """A thumbnail store damaged while the program was closed is set aside (kept) at the next
    start, a line says where it went, and a new store takes its place: the program comes up with
    its photos and draws the album with its thumbnails made again from the photos' files."""
    server = login_e2e.start_server(h, "server")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    folders = os.path.join(h.dir, "photos")
    folder = os.path.join(h.dir, "Garden")
    os.makedirs(folder)
    for i in (1, 2):
        d.photo_jpeg(os.path.join(folder, f"IMG_{i}.jpg"), 320, 240, i)
    data = os.path.join(folders, "data", "Velmorant Photos")
    store = os.path.join(data, "vl_tn_070227.vol")
    for start in (1, 2):
        proc = d.start_photos(h, f"photos{start}", folders, conf)
        mirror_e2e.wait_ready(d, proc)
        if start == 1:
            import_garden(d, proc, folder)
        picture = os.path.join(h.dir, f"drawn{start}.png")
        draw_garden(d, proc, picture)
        if start == 2:
            # The thumbnails are made again from the photos' files: the album comes back as it
            # was drawn before the damage (within the thumbnails' JPEG noise).
            differing = redrawn_alike(d, h, proc, picture)
            d.check(differing == "0",
                    f"the album's thumbnails after the new store: {differing} pixels differ")
        login_e2e.quit_photos(d, proc)
        if start == 1:
            os.truncate(os.path.join(store, "default_db.bdb"), 0)
    aside = store + ".damaged"
    d.check(os.path.getsize(os.path.join(aside, "default_db.bdb")) == 0,
            f"the damaged thumbnail store was not kept aside: {os.listdir(data)}")
    moved = [line for line in proc.log().splitlines() if line.startswith("photos: the thumbnail")]
    d.check(moved == [f"photos: the thumbnail store in {store} cannot be opened; it was moved to "
                      f"{aside} and a new one takes its place."],
            f"the line on the thumbnail store: {moved}")
    verified = subprocess.run(["db5.3_verify", "-h", store, "default_db.bdb"],
                              capture_output=True, text=True, timeout=d.WAIT)
    d.check(verified.returncode == 0, f"the new thumbnail store: {verified.stderr}")
    server.stop()


def dumped_items(d, env):
    """The page size of the store's main file in the environment `env`, and its records as
    (key, value) pairs of bytes, through db5.3_dump."""
    dumped = subprocess.run(["db5.3_dump", "-h", env, "default_db.bdb"], capture_output=True,
                            text=True, check=True, timeout=d.WAIT).stdout
    lines = dumped.splitlines()
    page_size = int(next(line for line in lines if line.startswith("db_pagesize="))[12:])
    items = [bytes.fromhex(line.strip()) for line in
             lines[lines.index("HEADER=END") + 1:lines.index("DATA=END")]]
    return page_size, list(zip(items[0::2], items[1::2]))


def damage_thumbnail_record(d, env):
    """Garbage over the second page of the largest thumbnail record in the thumbnail store's
    file (found through db5.3_dump), as a torn write leaves it: the record spans pages, and the
    page that continues it has foreign bytes and a log sequence number past the log's end (its
    links, which Berkeley DB follows without checking, are kept). Returns the record's key."""
    path = os.path.join(env, "default_db.bdb")
    page_size, items = dumped_items(d, env)
    key, value = max(items, key=lambda item: len(item[1]))
    d.check(len(value) > 2 * page_size, f"no thumbnail record spans pages ({len(value)} bytes)")
    with open(path, "r+b") as f:
        content = f.read()
        at = content.find(value[:64])
        d.check(at >= 0 and content.find(value[:64], at + 1) < 0,
                "the record's first bytes are not once in the file")
        page = at // page_size + 1
        garbage = bytes(random.Random(7).randrange(256) for _ in range(page_size))
        f.seek(page * page_size)
        f.write(garbage[:8])  # the page's log sequence number
        f.seek(page * page_size + 26)  # past the links and the length
        f.write(garbage[26:])
    return key


def case_damaged_thumbnail_record(d, h):
    """One thumbnail record damaged across a page while the program was closed, so that Berkeley
    DB can neither remove nor replace it: at the next start the album still draws whole (the tile
    made again from the photo's file, not left loading); the store is set aside (one line says
    where) for a new one in which the record is made again, and which verifies clean."""
    server = login_e2e.start_server(h, "server")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    folders = os.path.join(h.dir, "photos")
    folder = os.path.join(h.dir, "Garden")
    os.makedirs(folder)
    for i in (1, 2):
        d.photo_jpeg(os.path.join(folder, f"IMG_{i}.jpg"), 1600, 1200, i)
    env = os.path.join(folders, "data", "Velmorant Photos", "vl_tn_070227.vol")
    for start in (1, 2):
        proc = d.start_photos(h, f"photos{start}", folders, conf)
        mirror_e2e.wait_ready(d, proc)
        if start == 1:
            import_garden(d, proc, folder)
        picture = os.path.join(h.dir, f"drawn{start}.png")
        draw_garden(d, proc, picture)
        if start == 2:
            # The tiles load in the background: drawn again until they show (or the deadline).
            differing = redrawn_alike(d, h, proc, picture)
            d.check(differing == "0", f"the album after the damage: {differing} pixels differ")
            told = [line for line in proc.log().splitlines()
                    if line.startswith("photos: the thumbnail store")]
            d.check(len(told) == 1 and "is damaged" in told[0] and ".damaged " in told[0],
                    f"the line on the thumbnail store: {told}")
        login_e2e.quit_photos(d, proc)
        if start == 1:
            key = damage_thumbnail_record(d, env)
    verified = subprocess.run(["db5.3_verify", "-h", env, "default_db.bdb"],
                              capture_output=True, text=True, timeout=d.WAIT)
    d.check(verified.returncode == 0, f"the thumbnail store after the start: {verified.stderr}")
    dumped = subprocess.run(["db5.3_dump", "-h", env, "default_db.bdb"], capture_output=True,
                            text=True, timeout=d.WAIT)
    d.check(dumped.returncode == 0 and key.hex() in dumped.stdout,
            f"the damaged record was not made again: {dumped.stderr}")
    server.stop()


def damage(path, how):
    """Damages a file as a failing disk or an interrupted copy would."""
    size = os.path.getsize(path)
    if how == "login":
        damage_login_record(path)
    elif how == "zero":
        os.truncate(path, 0)
    elif how == "half":
        subprocess.run(["truncate", "-s", "/2", path], check=True)  # half the size
    else:
        # Bytes inverted: `count` of them, at a fixed seed's offsets in [start, size).
        count, start = (200, size // 10) if how == "flip200" else (5, 0)
        rng = random.Random(95)
        with open(path, "r+b") as f:
            for offset in sorted(rng.randrange(start, size) for _ in range(count)):
                f.seek(offset)
                byte = f.read(1)[0]
                f.seek(offset)
                f.write(bytes([byte ^ 0xFF]))


def damage_login_record(path):
    """Inverts the middle half of the saved login's record where it lies in the store's file,
    found through db5.3_dump: the store opens, and the first record a start reads is damaged.
    (Bytes inverted at random offsets hit whichever records the file's layout puts there.)"""
    dumped = subprocess.run(["db5.3_dump", "-h", os.path.dirname(path), os.path.basename(path)],
                            capture_output=True, text=True, check=True, timeout=60).stdout
    lines = dumped.splitlines()
    items = [bytes.fromhex(line.strip()) for line in
             lines[lines.index("HEADER=END") + 1:lines.index("DATA=END")]]
    records = dict(zip(items[0::2], items[1::2]))
    key = next(k for k in records if b"login_info" in k or "login_info".encode("utf-16-le") in k)
    value = records[key]
    with open(path, "r+b") as f:
        content = f.read()
        at = content.find(value)
        check_found = at >= 0 and content.find(value, at + 1) < 0
        if not check_found:
            raise AssertionError("the saved login's record is not once in the file as dumped")
        begin, end = at + len(value) // 4, at + 3 * len(value) // 4
        f.seek(begin)
        f.write(bytes(b ^ 0xFF for b in content[begin:end]))


# What a yes to "Clear local database?" costs, as the box says it under the question.
STORE_SET_ASIDE = ("Yes keeps your picture files and everything already on the service, which "
                   "Photos fetches again; it sets this computer's database aside in {} (as files "
                   "ending in .old), and the photos and changes not yet uploaded leave Photos "
                   "with it.")


def case_damaged_store(d, h):
    """A local store damaged while the program was closed (its saved login's record among the
    damages): each start either recovers and comes up, or says in one line which store cannot
    be opened and offers the reset ("Clear local database?"). Answered no, it ends with status
    1 and the reset is there at a start with the keys held; answered yes, the store is set
    aside (kept, never deleted), the program starts again by itself, runs a command typed with
    the yes, and fetches the albums from the service. The question says on its next line what
    a yes keeps, what it sets aside, and in which folder."""
    server = login_e2e.start_server(h, "server")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    question = "question Photos: Clear local database?"
    album = None
    for how, answer in (("zero", "yes"), ("half", "no"), ("flip200", "no"), ("flip5", "yes"),
                        ("login", "yes")):
        folders = os.path.join(h.dir, how)
        first = d.start_photos(h, how + "1", folders, conf)
        mirror_e2e.wait_ready(d, first)
        if album is None:
            album = make_album_on_server(d, h, server, first, "Trip")
        wait_for_album(d, first, "Trip", f"{how}: the album in the first tree")
        login_e2e.quit_photos(d, first)
        data = os.path.join(folders, "data", "Velmorant Photos")
        env = os.path.join(data, "vl_070227.vol")
        damage(os.path.join(env, "default_db.bdb"), how)
        damaged_size = os.path.getsize(os.path.join(env, "default_db.bdb"))

        again = d.start_photos(h, how + "2", folders, conf)
        d.wait_until(lambda: "post 0x8002 1 0" in again.out() or question in again.out() or
                     not again.alive(), f"{how}: the second start coming up or asking")
        if "post 0x8002 1 0" in again.out():
            d.check(how != "login", "login: a start over the damaged saved login came up")
            login_e2e.quit_photos(d, again)
            continue
        d.check(question in again.out(), f"{how}: the reset was not offered: {again.out()}")
        lines = [line for line in again.log().splitlines() if not line.startswith("[")]
        d.check(len(lines) == 1 and env in lines[0] and "Clear local database?" in lines[0],
                f"{how}: not one line naming {env} and the cure: {lines}")
        # The record's bytes changed under a page checksum: the check of the store's files
        # finds its page before anything reads the record (a store without checksums, made by
        # an earlier version, opens and finds the record unreadable).
        d.check(how != "login" or "its saved login cannot be read" in lines[0] or
                "DB_VERIFY_BAD" in lines[0],
                f"login: the line does not say what is damaged: {lines}")
        # The question says what a yes costs, and where the store goes, on its next line.
        out = again.out().splitlines()
        cost = out[out.index(question) + 1:][:1]
        d.check(cost == [STORE_SET_ASIDE.format(data)],
                f"{how}: under the question {cost}, not what a yes keeps and sets aside")
        if answer == "no":
            again.send(answer)
            status = again.wait_exit()
            d.check(status == 1, f"{how}: the damaged start ended with {status}")
            # The cure the line names: the reset with the keys held, then the albums.
            cured = d.start_photos(h, how + "3", folders, conf, {"VL_PHOTOS_KEYS": "ctrl,shift"})
            cured.wait_out(question)
            cured.send("yes")
        else:
            # A command typed with the answer, while the program starts again, is run by the
            # new start.
            again.send(f"{answer}\nwaitready {d.WAIT * 3}")
            cured = again
            again.wait_log("photos: the local store was moved to ")
            again.wait_out("post 0x8002 1 0")
            def waited():
                return [line for line in again.out().splitlines()
                        if line in ("ready", "not ready")]
            d.wait_until(lambda: waited() or not again.alive(),
                         f"{how}: the answer to the waitready typed with the yes")
            d.check(waited() == ["ready"], f"{how}: the typed waitready: {waited()}")
            moved = [line for line in again.log().splitlines()
                     if line.startswith("photos: the local store was moved to ")]
            d.check(len(moved) == 1 and data in moved[0], f"{how}: where it went: {moved}")
        mirror_e2e.wait_ready(d, cured)
        wait_for_album(d, cured, "Trip", f"{how}: the album back after the reset")
        login_e2e.quit_photos(d, cured)
        kept = [n for n in os.listdir(data) if n.endswith(".old") and
                os.path.getsize(os.path.join(data, n, "default_db.bdb")) == damaged_size]
        d.check(len(kept) == 1, f"{how}: the damaged store was not kept aside: {os.listdir(data)}")
    server.stop()


def damage_page_of(d, env, marker, how):
    """Damages the store's file where the record holding `marker` lies, as a failing disk does:
    "page" writes foreign bytes over each page that holds the record's first bytes (after the
    page's header and the record's first 40 bytes, so that Berkeley DB, which reads a page's
    header without checking it, does not crash); "cut" ends the file just before that page."""
    path = os.path.join(env, "default_db.bdb")
    dumped = subprocess.run(["db5.3_dump", "-h", env, "default_db.bdb"], capture_output=True,
                            text=True, check=True, timeout=d.WAIT).stdout
    page_size = int(next(line for line in dumped.splitlines()
                         if line.startswith("db_pagesize="))[12:])
    with open(path, "r+b") as f:
        content = f.read()
        # Every page that holds it: a page freed by an earlier save of the record may too.
        starts = sorted({m.start() // page_size * page_size
                         for m in re.finditer(re.escape(marker), content)})
        d.check(starts and starts[0] >= page_size,
                f"{marker!r} is not in the store's file past its first page")
        if how == "cut":
            f.truncate(starts[0])
            return
        for start in starts:
            # The page's header and the record's own (its size and table of fields) stay: the
            # record opens, and its fields' bytes are foreign.
            kept = 26 + 40
            f.seek(start + kept)
            f.write(random.Random(124).randbytes(page_size - kept))


def case_damaged_page(d, h):
    """The local store damaged while the program was closed (foreign bytes over a page of a
    record, or the file cut short): the next start either gets ready without what cannot be
    read or asks "Clear local database?", within 30 s, never a silent wait; either way the
    albums come from the service (answered yes, all of them)."""
    server = login_e2e.start_server(h, "server")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    question = "question Photos: Clear local database?"
    for how in ("page", "cut"):
        folders = os.path.join(h.dir, how)
        first = d.start_photos(h, how + "1", folders, conf)
        mirror_e2e.wait_ready(d, first)
        make_album_on_server(d, h, server, first, "Trip " + how)
        # Albums enough that the store spans pages beyond the first few.
        for i in range(40):
            main_road_e2e.answer_of(d, first, f"mkalbum - Album {how} {i:02d} " + "x" * 60,
                                    ["created .*", "album not created.*"], d.WAIT)
        login_e2e.quit_photos(d, first)
        env = os.path.join(folders, "data", "Velmorant Photos", "vl_070227.vol")
        damage_page_of(d, env, f"Album {how} 20 ".encode(), how)

        again = d.start_photos(h, how + "2", folders, conf)
        started = time.monotonic()
        again.send("waitready 30")
        d.wait_until(lambda: "ready" in again.out().splitlines() or question in again.out() or
                     not again.alive(), f"{how}: the start ready or asking", 30)
        took = time.monotonic() - started
        d.check(took < 30, f"{how}: {took:.1f} s to get ready or ask")
        if question in again.out():
            again.send("yes")
            again.wait_log("photos: the local store was moved to ")
            mirror_e2e.wait_ready(d, again)
        wait_for_album(d, again, "Trip " + how, f"{how}: the album from the service")
        login_e2e.quit_photos(d, again)
    server.stop()


def fill_disk(path):
    """Fills the file system of `path` with the file `path` until it takes no more bytes."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    try:
        for size in (1 << 16, 1):  # then what is left below one block, a byte at a time
            try:
                while os.write(fd, bytes(size)) > 0:
                    pass
            except OSError:
                pass
    finally:
        os.close(fd)


def case_full_disk(d, h):
    """A data disk that fills up (a small tmpfs as the data home) while the program runs: a new
    album, an import and a contact are refused with the cause in words ("No space left on
    device") in their answers and in a message of its own; once there is room again an album is made. A
    start on the full disk with a store that is whole is told as a full disk and ends with 1,
    never asking "Clear local database?"; with room again the store opens with its albums."""
    if os.geteuid() != 0:
        raise d.Skipped("mounting a small file system needs root")
    server = login_e2e.start_server(h, "server")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    folders = os.path.join(h.dir, "full")
    data_home = os.path.join(folders, "data")
    os.makedirs(data_home)
    pictures = os.path.join(h.dir, "Beach")
    os.makedirs(pictures)
    for i in (1, 2):
        d.photo_jpeg(os.path.join(pictures, f"IMG_{i}.jpg"), 320, 240, i)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m,mode=0700", "tmpfs", data_home],
                   check=True, timeout=d.WAIT)
    fill = os.path.join(data_home, "fill")
    data = os.path.join(data_home, "Velmorant Photos")
    env = os.path.join(data, "vl_070227.vol")
    try:
        first = d.start_photos(h, "full1", folders, conf)
        mirror_e2e.wait_ready(d, first)
        fill_disk(fill)
        full = ": No space left on device"
        answers = ["created .*", "album not created.*"]
        # A name longer than a page: the store's log may still end inside a page that the file
        # system has given it, and a small album would fit in what is left of that page.
        blocked = "Blocked " + "b" * 4096
        answer = main_road_e2e.answer_of(d, first, f"mkalbum - {blocked}", answers, d.WAIT)
        d.check(answer == "album not created" + full, f"mkalbum on a full disk: {answer}")
        # Told once in a while, naming the store that failed first: the thumbnails' store may
        # be opening in the background when the disk fills.
        cannot_save = f"message Photos: Photos cannot save your changes in {data}/"
        disk_told = re.compile(re.escape(cannot_save) + r"vl_(tn_)?070227\.vol"
                               + re.escape(full + ". "))
        d.wait_until(lambda: any(disk_told.match(line) for line in first.out().splitlines()),
                     "the message of a full disk", seen=lambda: first.out()[-2000:])
        answer = main_road_e2e.answer_of(d, first, f"import - {pictures}",
                                         ["importing .*", "import refused.*"], d.WAIT)
        d.check(answer == "import refused no album -" + full, f"import on a full disk: {answer}")
        answer = main_road_e2e.answer_of(d, first, "addcontact bob@example.com",
                                         ["contact .*"], d.WAIT)
        d.check(answer == "contact not added" + full, f"addcontact on a full disk: {answer}")
        os.remove(fill)
        answer = main_road_e2e.answer_of(d, first, "mkalbum - After", answers, d.WAIT)
        d.check(answer.startswith("created /"), f"mkalbum with room again: {answer}")
        login_e2e.quit_photos(d, first)

        fill_disk(fill)
        again = d.start_photos(h, "full2", folders, conf)
        status = again.wait_exit()
        d.check(status == 1, f"the start on a full disk ended with {status}")
        d.check("question" not in again.out(), f"the start on a full disk asked: {again.out()}")
        told = (f"There is no space left on the disk that holds {env}. Free some space on it, "
                "then start Photos again.")
        d.check(f"photos: {told}" in again.log().splitlines(),
                f"the start on a full disk said: {again.log()[-2000:]}")
        d.check(f"message Photos: {told}" in again.out().splitlines(),
                f"the start on a full disk showed: {again.out()}")
        os.remove(fill)
        third = d.start_photos(h, "full3", folders, conf)
        mirror_e2e.wait_ready(d, third)
        wait_for_album(d, third, "After", "the album made before the disk filled again")
        login_e2e.quit_photos(d, third)
    finally:
        subprocess.run(["umount", "-l", data_home], timeout=d.WAIT)
    server.stop()


def wait_for_album(d, proc, name, what):
    """Until the album is in the tree: a store that is ready may still be fetching albums."""
    d.wait_until(lambda: name in mirror_e2e.names_at_depth(mirror_e2e.tree(d, proc), 1), what)


def make_album_on_server(d, h, server, proc, name):
    """An album made in the program and seen on the server by another computer of the user."""
    before = len(proc.out().splitlines())
    proc.send(f"mkalbum - {name}")
    d.wait_until(lambda: any(line.startswith("created ")
                             for line in proc.out().splitlines()[before:]) or not proc.alive(),
                 "the answer to mkalbum")
    created = next(line for line in proc.out().splitlines()[before:]
                   if line.startswith("created "))
    leaf = created.rsplit("/", 1)[1]
    other = h.start_client("other", server.port, "alice")
    other.wait_out("ready ")
    d.ask(other, "sync", "sync started")
    d.check(not d.ask(other, f"synced {leaf} {d.WAIT}", "", d.WAIT + 5).startswith("timeout"),
            "the album did not reach the server")
    other.send("exit")
    d.check(other.wait_exit() == 0, f"the other computer ended with {other.popen.returncode}")
    return leaf


def import_garden(d, proc, folder):
    """Imports the folder of two pictures as the album Garden and waits until both are stored."""
    answer = main_road_e2e.answer_of(d, proc, f"import - {folder}",
                                     ["importing .*", "import refused.*"], d.WAIT)
    d.check(answer.startswith("importing /"), f"import: {answer}")
    report = mirror_e2e.listing(d, proc, f"waitidle {d.WAIT * 3}", "idle", ("post ", "status "))
    d.check(report == ["import ended: 2 stored, 0 skipped"], f"the import: {report}")


def draw_garden(d, proc, picture):
    answer = main_road_e2e.answer_of(d, proc, f"drawalbum Garden 64 {picture}",
                                     ["drew .*", "no album .*", "not drawn .*"], d.WAIT)
    d.check(answer.startswith("drew /") and answer.endswith(" 2"), f"drawalbum: {answer}")


def redrawn_alike(d, h, proc, picture):
    """Draws Garden into `picture` until it matches the first start's drawing (within the
    thumbnails' JPEG noise) or the deadline passes: the tiles load in the background. Returns
    ImageMagick's count of differing pixels, "0" when alike."""
    deadline = time.monotonic() + d.WAIT
    differing = None
    while differing != "0" and time.monotonic() < deadline:
        main_road_e2e.answer_of(d, proc, f"drawalbum Garden 64 {picture}",
                                ["drew .*", "no album .*", "not drawn .*"], d.WAIT)
        differing = subprocess.run(
            ["compare", "-metric", "AE", "-fuzz", "10%", os.path.join(h.dir, "drawn1.png"),
             picture, "null:"], capture_output=True, text=True, timeout=d.WAIT).stderr.strip()
        if differing != "0":
            time.sleep(0.5)
    return differing


def main(argv):
    return login_e2e.run_cases(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
