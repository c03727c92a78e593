#!/usr/bin/python3
"""End-to-end checks of photos-server with its shipped configuration and headless clients, as
separate processes on loopback:

  e2e_driver.py --server BIN --client BIN --source DIR CASE

CASE is one of the functions named case_* below. The server runs with app/server/server.xml and
a copy of app/server/server.properties whose port, data folder and users the driver sets; every
client has its own data folder. Every wait has a deadline, and the whole case has one too; a
process that does not end in time is killed and reported. When a case fails, the tail of every
process's log is printed. At the end no process of the case is left and none of its ports is
still bound (checked with ss). The stores are read with db5.3_recover, db5.3_dump and the
record oracles of tests/oracles after their process ended.
"""

import argparse
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

CASE_DEADLINE = 200  # seconds for a whole case; CTest's own timeout is above it
WAIT = 30  # seconds for one awaited event
AGENT = ("velmorant/apps/photos/desktop", 3, 1)
DOMAIN = "velmorant"
USERS = {"alice": ("alice@example.com", "alice-pa55"), "carol": ("carol@example.com", "carol-pa55")}
# The records the first start copies from the user's bucket, in order.
FIRST_RECORDS = ["quota", "00_global_photos_prefs", "0_root_album", "0_accepted_share_cg",
                 "0_pending_share_cg", "0_blocked_share_cg"]


class Failure(Exception):
    pass


class Skipped(Exception):
    """The case cannot run here (it needs what the machine does not offer)."""


# What a skipped case ends with (CTest's SKIP_RETURN_CODE).
SKIPPED = 77
# A copy the service writes beside its destination before renaming it in (".tmp" and six
# characters of mkostemp's, or eight hexadecimal digits): there only for a moment, so no case
# reads it.
TEMPORARY_COPY = re.compile(r"\.tmp(?:[A-Za-z0-9]{6}|[0-9a-f]{8})$")


class CaseTimeout(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Failure(text)


def wait_until(predicate, what, seconds=WAIT, seen=None):
    """Polls `predicate` until it holds; a failure names `what` and, given `seen`, what that
    callable reports of the last state."""
    end = time.monotonic() + seconds
    while True:
        if predicate():
            return
        if time.monotonic() > end:
            detail = f" (seen: {seen()})" if seen is not None else ""
            raise Failure(f"no {what} within {seconds} s{detail}")
        time.sleep(0.05)


def free_port():
    """A port free now, for a program started next to listen on. It is drawn from below the
    system's range of ephemeral ports: a port from that range (what binding port 0 gives) may
    become the local end of another program's outgoing connection before ours listens, which a
    loaded machine running many cases at once does."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            ephemeral_low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        ephemeral_low = 32768
    low = max(1024, ephemeral_low - 12000)
    if ephemeral_low - low >= 1000:
        for _ in range(200):
            port = random.randrange(low, ephemeral_low)
            with socket.socket() as s:
                try:
                    s.bind(("127.0.0.1", port))
                except OSError:
                    continue
                return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening_sockets():
    """The local addresses of every listening TCP socket, as "address:port" texts."""
    out = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True, timeout=WAIT,
                         check=True).stdout
    return [line.split()[3] for line in out.splitlines() if len(line.split()) > 3]


def bound_to_port(port):
    return [a for a in listening_sockets() if a.rsplit(":", 1)[1] == str(port)]


class Proc:
    """One program of the case, in its own process group, its output in files."""

    def __init__(self, harness, name, argv, stdin=False, env=None):
        self.name = name
        self.out_path = os.path.join(harness.dir, name + ".out")
        self.err_path = os.path.join(harness.dir, name + ".err")
        with open(self.out_path, "ab") as out, open(self.err_path, "ab") as err:
            self.popen = subprocess.Popen(argv, stdout=out, stderr=err,
                                          stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                          start_new_session=True, env=env)
        harness.procs.append(self)

    def log(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def out(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def alive(self):
        return self.popen.poll() is None

    def wait_log(self, text, seconds=WAIT):
        wait_until(lambda: text in self.log() or not self.alive(), f"'{text}' from {self.name}",
                   seconds)
        check(text in self.log(), f"{self.name} ended (status {self.popen.returncode}) before "
                                  f"'{text}'")

    def wait_out(self, text, seconds=WAIT):
        wait_until(lambda: text in self.out() or not self.alive(), f"'{text}' from {self.name}",
                   seconds)
        check(text in self.out(), f"{self.name} ended (status {self.popen.returncode}) before "
                                  f"printing '{text}'")

    def send(self, line):
        self.popen.stdin.write((line + "\n").encode())
        self.popen.stdin.flush()

    def wait_exit(self, seconds=WAIT):
        try:
            return self.popen.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.kill()
            raise Failure(f"{self.name} did not end within {seconds} s (killed)")

    def stop(self, sig=signal.SIGTERM, seconds=WAIT):
        self.popen.send_signal(sig)
        return self.wait_exit(seconds)

    def kill(self):
        """SIGKILL to the whole process group, then reaps the process."""
        try:
            os.killpg(self.popen.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            self.popen.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            pass
        if self.popen.stdin:
            try:
                self.popen.stdin.close()
            except OSError:
                pass

    def group_gone(self):
        try:
            os.killpg(self.popen.pid, 0)
            return False
        except ProcessLookupError:
            return True
        except PermissionError:
            return False


def pinned(cpu):
    """The command prefix that runs a program on processor `cpu` (none for None)."""
    return [] if cpu is None else ["taskset", "-c", str(cpu)]


class Harness:
    def __init__(self, args):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="photos_e2e_")
        self.procs = []
        self.ports = set()

    # ---------------------------------------------------------------- programs

    def start_server(self, data, port=None, props=None, cpu=None, conf=None, prefix=None):
        """photos-server with the shipped configuration (or the file `conf`) on a free port (or
        `port`); a start that fails because the port was taken meanwhile is retried on another
        one. With `cpu` it runs pinned to that processor (the benchmarks)."""
        os.makedirs(data, exist_ok=True)
        for attempt in range(5):
            chosen = port or free_port()
            values = {"listen_port": str(chosen), "data_folder": data}
            values.update(props or {})
            props_path = os.path.join(self.dir, f"server{len(self.procs)}.properties")
            with open(os.path.join(self.args.source, "app/server/server.properties")) as f:
                lines = [line.rstrip("\n") for line in f]
            with open(props_path, "w") as f:
                for line in lines:
                    name = line.split("=", 1)[0]
                    f.write(f"{name}={values.pop(name)}\n" if name in values else line + "\n")
                for name, value in values.items():
                    f.write(f"{name}={value}\n")
            server = Proc(self, f"server{len(self.procs)}",
                          (prefix or []) + pinned(cpu) + [self.args.server, "--conf",
                           conf or os.path.join(self.args.source, "app/server/server.xml"),
                           "--props",
                           props_path])
            listening = f"Listening on  127.0.0.1:{chosen}"
            wait_until(lambda: listening in server.log() or not server.alive(), "server start")
            if listening in server.log():
                self.ports.add(chosen)
                server.port = chosen
                server.data = data
                return server
            if port is None and "network" in server.log() and server.popen.returncode != 0:
                continue
            raise Failure(f"{server.name} ended with {server.popen.returncode} before listening")
        raise Failure("no free port for the server after 5 attempts")

    def start_client(self, name, port, user, password=None, data=None, level="debug2",
                     cpu=None, loggers=None, prefix=None):
        """The headless client for `user` with its own data folder, against the server's port,
        logging at `level` to standard error (the loggers named in `loggers` at their own
        levels); pinned to processor `cpu` when given."""
        username, good_password = USERS[user]
        data = data or os.path.join(self.dir, name)
        os.makedirs(data, exist_ok=True)
        conf = os.path.join(data, "client.xml")
        with open(conf, "w") as f:
            f.write(
                "<vl_conf><task_manager num_threads='4'/><event_loop num_threads='2'/>"
                f"<log_manager level='{level}'>"
                + "".join(f"<logger name='{logger}' level='{at}'/>"
                          for logger, at in (loggers or {}).items())
                + "<appender type='stderr'/></log_manager>"
                f"<agent name='{AGENT[0]}' majorVersion='{AGENT[1]}' minorVersion='{AGENT[2]}'/>"
                f"<login domain='{DOMAIN}' username='{username}' "
                f"password='{password or good_password}'/>"
                "<volume_manager><local_volume mount_point='/' id='0'><database "
                f"type='BerkeleyDb' path='{data}/store'/></local_volume>"
                f"<bootstrap_server host='127.0.0.1' port='{port}'/></volume_manager>"
                f"<sync_manager><sync_server hostname='127.0.0.1' port='{port}'/></sync_manager>"
                f"<file_manager><path>{data}/files</path></file_manager>"
                "<quota_manager enabled='true'/><file_cache enabled='true'/></vl_conf>")
        client = Proc(self, name, (prefix or []) + pinned(cpu) + [self.args.client, "--conf", conf],
                      stdin=True)
        client.data = data
        return client

    # ---------------------------------------------------------------- ending

    def finish(self, failed):
        for proc in self.procs:
            if proc.alive():
                if not failed:
                    print(f"left running at the end: {proc.name} (killed)")
                    failed = True
            proc.kill()
        if failed:
            for proc in self.procs:
                for path in (proc.err_path, proc.out_path):
                    with open(path, errors="replace") as f:
                        tail = f.read().splitlines()[-40:]
                    print(f"----- tail of {os.path.basename(path)} "
                          f"(status {proc.popen.returncode})")
                    print("\n".join(tail))
        # Nothing of the case may outlive it: no process of its groups, no bound port.
        left = [p.name for p in self.procs if not p.group_gone()]
        bound = [a for port in self.ports for a in bound_to_port(port)]
        if left or bound:
            print(f"left behind: processes {left}, listening {bound}")
            failed = True
        if not failed:
            shutil.rmtree(self.dir, ignore_errors=True)
        else:
            print(f"kept the case's folder {self.dir}")
        return failed


def conf_with_loggers(h, levels):
    """A copy of the shipped configuration whose loggers named in `levels` log at their level
    there (the others as shipped)."""
    with open(os.path.join(h.args.source, "app/server/server.xml")) as f:
        conf = f.read()
    loggers = "".join(f'<logger name="{name}" level="{level}"/>' for name, level in levels.items())
    conf, found = re.subn(r"(<log_manager [^>]*>)", rf"\g<1>{loggers}", conf)
    check(found == 1, "the shipped configuration has no log_manager")
    path = os.path.join(h.dir, "server_loggers.xml")
    with open(path, "w") as f:
        f.write(conf)
    return path


def conf_with_attributes(h, name, element, **attributes):
    """A copy of the shipped configuration, written to `name` in the case's folder, whose
    `element` has the `attributes` given (each one the shipped element has) at their values."""
    with open(os.path.join(h.args.source, "app/server/server.xml")) as f:
        conf = f.read()
    for attribute, value in attributes.items():
        conf, found = re.subn(rf'(<{element}\s[^>]*\b{attribute}=")[^"]*"', rf'\g<1>{value}"',
                              conf)
        check(found == 1, f"the shipped {element} has no {attribute}")
    path = os.path.join(h.dir, name)
    with open(path, "w") as f:
        f.write(conf)
    return path


# ---------------------------------------------------------------- stores


def oracles(source):
    sys.path.insert(0, os.path.join(source, "tests/oracles"))
    import bdb_dump
    import record_format
    return bdb_dump, record_format


def store_records(source, env):
    """Every record of a closed store, recovered first: {path text: decoded record}."""
    bdb_dump, record_format = oracles(source)
    subprocess.run(["db5.3_recover", "-h", env], check=True, timeout=WAIT)
    subprocess.run(["db5.3_verify", "-h", env, "default_db.bdb"], check=True, timeout=WAIT,
                   capture_output=True)
    dump = os.path.join(env, "..", "dump.txt")
    subprocess.run(["db5.3_dump", "-p", "-h", env, "-s", "default_db.bdb", "-f", dump,
                    "default_db.bdb"], check=True, timeout=WAIT)
    _, pairs = bdb_dump.read_dump(dump)
    return {key.rstrip(b"\0").decode(): record_format.decode(data) for key, data in pairs}


def rewrite_store_records(source, env, changes):
    """Changes records of a closed store in place, as a store of another version holds them:
    `changes` maps a path to a function that changes its decoded record. db5.3_load puts each
    record back over the old one (the change ids and types it is indexed by stay)."""
    bdb_dump, record_format = oracles(source)
    subprocess.run(["db5.3_recover", "-h", env], check=True, timeout=WAIT)
    dump = os.path.join(env, "..", "dump.txt")
    subprocess.run(["db5.3_dump", "-p", "-h", env, "-s", "default_db.bdb", "-f", dump,
                    "default_db.bdb"], check=True, timeout=WAIT)
    header, pairs = bdb_dump.read_dump(dump)
    lines = [f"{name}={'bytevalue' if name == 'format' else value}" for name, value in header]
    lines.append("HEADER=END")
    for key, data in pairs:
        change = changes.get(key.rstrip(b"\0").decode())
        if change is not None:
            record = record_format.decode(data)
            change(record)
            lines += [" " + key.hex(), " " + record_format.serialize(record).hex()]
    lines.append("DATA=END")
    check(len(lines) == len(header) + 2 + 2 * len(changes), "a record to change is not stored")
    edits = os.path.join(env, "..", "edits.txt")
    with open(edits, "w") as f:
        f.write("\n".join(lines) + "\n")
    subprocess.run(["db5.3_load", "-h", env, "-c", "database=default_db.bdb", "-f", edits,
                    "default_db.bdb"], check=True, timeout=WAIT, capture_output=True)


def field(record, name):
    for f in record.fields:
        if f.name == name.encode():
            return f
    return None


def value(record, name):
    f = field(record, name)
    return None if f is None else f.value.payload


def synced_value(value):
    """A value as the stores share it: a sub-record by its fields, without their modified
    revisions (each store's own)."""
    if hasattr(value, "fields"):
        return tuple((f.name, f.flags, f.rev[2:], synced_value(f.value)) for f in value.fields
                     if not f.flags & 1)
    return (value.kind, value.payload)


def synced_fields(record):
    """The fields a store shares with the others: not local (flag 1), not "tc" nor "fs", with
    their current revision and value."""
    return {f.name: (synced_value(f.value), f.rev[2:])
            for f in record.fields if not f.flags & 1 and f.name not in (b"tc", b"fs")}


# ---------------------------------------------------------------- cases


def case_server(h):
    """The shipped configuration on a fresh data folder: loopback only, the store, the users,
    a clean stop, and a second start that keeps everything and creates nobody twice."""
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    bound = bound_to_port(server.port)
    check(bound == [f"127.0.0.1:{server.port}"], f"port {server.port} bound as {bound}")
    server.wait_log("Created user username=carol@example.com")
    check(server.stop() == 0, f"server ended with {server.popen.returncode} on SIGTERM")
    check("Stopping app..." in server.log(), "no 'Stopping app...' on SIGTERM")

    first = store_records(h.args.source, os.path.join(data, "store"))
    info = first.get("/vl/1/volinfo")
    check(info is not None, "no volume information in the server's store")
    check((value(info, "vid"), value(info, "schema")) == (1, 20),
          f"volume information vid {value(info, 'vid')} schema {value(info, 'schema')}")
    users = {value(r, "userid"): r for r in first.values()
             if r.otype and r.otype.startswith(b"VlUser.")}
    check(sorted(users) == [10000, 10001], f"user ids {sorted(users)}")
    for uid in users:
        for name in FIRST_RECORDS + ["acl_anon", "acl_public"]:
            check(f"/vl/{uid}/{name}" in first, f"user {uid} has no {name}")

    again = h.start_server(data, port=server.port)
    again.wait_log("serving")
    check(again.stop() == 0, "second start did not stop cleanly")
    check("Created user" not in again.log(), "a user was created again on the second start")
    second = store_records(h.args.source, os.path.join(data, "store"))
    check(sorted(second) == sorted(first), "the second start changed the set of records: "
          f"{sorted(set(first) ^ set(second))}")
    for path, record in first.items():
        if path == "/vl/1/volinfo":  # the store's own bookkeeping (the change id it saved)
            check((value(second[path], "vid"), value(second[path], "schema")) == (1, 20),
                  "the volume information changed")
            continue
        check(synced_fields(second[path]) == synced_fields(record), f"{path} changed")


def case_first_start(h):
    """Client stores of alice against a fresh server: the volume id, the first records with the
    server's change ids, a wrong password, and a second start without a volume id request."""
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    a = h.start_client("clientA", server.port, "alice")
    a.wait_out("ready 10001")
    # Local saves and removals print one line each once committed.
    for line in ["save kept first text", "save kept second", "save gone x", "remove gone",
                 "get kept", "get gone", "wait kept second 5"]:
        a.send(line)
    a.wait_out("record /vl/10000/kept", seconds=WAIT)
    a.wait_out("absent /vl/10000/gone")
    a.send("exit")
    check(a.wait_exit() == 0, f"client A ended with {a.popen.returncode}")
    lines = a.out().splitlines()
    check([line.split()[0] for line in lines[1:7]] ==
          ["saved", "saved", "saved", "removed", "record", "absent"], f"client A said {lines}")

    wrong = h.start_client("wrong", server.port, "alice", password="not-her-password")
    wrong.wait_log("login status: 1")
    check("ready" not in wrong.out(), "a client with a wrong password finished its first start")
    # Still in its first start, where stop signals are not taken.
    wrong.kill()

    server.wait_log("provisioning volume ID 10001")
    requests = server.log().count("provisioning volume ID")
    a2 = h.start_client("clientA2", server.port, "alice", data=a.data)
    a2.wait_out("ready 10001")
    a2.send("exit")
    check(a2.wait_exit() == 0, "the second start of client A failed")
    check(server.log().count("provisioning volume ID") == requests,
          "the second start of client A asked for a volume id")
    check(server.stop() == 0, "server did not stop cleanly")

    served = store_records(h.args.source, os.path.join(data, "store"))
    kept = store_records(h.args.source, os.path.join(a.data, "store"))
    check(value(kept["/vl/10000/kept"], "text") == b"second", "the saved record's text")
    check("/vl/10000/gone" not in kept or value(kept["/vl/10000/gone"], "d"),
          "the removed record is still in the store")
    for name in FIRST_RECORDS:
        path = f"/vl/10000/{name}"
        check(path in kept, f"client A has no {path}")
        check(value(kept[path], "ch") == value(served[path], "ch"),
              f"{path}: ch {value(kept[path], 'ch')} on A, {value(served[path], 'ch')} served")
        mine, theirs = synced_fields(kept[path]), synced_fields(served[path])
        for name_, kept_value in theirs.items():
            check(mine.get(name_) == kept_value, f"{path} field {name_}: {mine.get(name_)} on A, "
                                                 f"{kept_value} served")
    not_committed = store_records(h.args.source, os.path.join(wrong.data, "store")) \
        if os.path.isdir(os.path.join(wrong.data, "store")) else {}
    check(not any(p.endswith("/volinfo") for p in not_committed),
          "the client with a wrong password committed its volume information")
    check(not any(p.startswith("/vl/10000/") for p in not_committed),
          "the client with a wrong password copied alice's records")


def ask(client, command, answer_prefix, seconds=WAIT):
    """Sends `command` and returns the client's next line starting with `answer_prefix`."""
    before = len(client.out().splitlines())
    client.send(command)

    def answered():
        return any(line.startswith(answer_prefix) for line in client.out().splitlines()[before:])
    wait_until(lambda: answered() or not client.alive(), f"answer to '{command}' from "
               f"{client.name}", seconds)
    lines = [line for line in client.out().splitlines()[before:]
             if line.startswith(answer_prefix)]
    check(lines, f"{client.name} ended before answering '{command}'")
    return lines[0]


def make_sources(h, count, orig_size, jpg_size):
    """`count` pairs of files of random bytes named as JPEG originals and their copies."""
    pairs = []
    for i in range(count):
        orig = os.path.join(h.dir, f"source{i}.jpg")
        jpg = os.path.join(h.dir, f"source{i}_1600.jpg")
        for path, size in ((orig, orig_size + i * 1000), (jpg, jpg_size + i)):
            with open(path, "wb") as f:
                f.write(os.urandom(size))
        pairs.append((orig, jpg))
    return pairs


def sha256(path):
    out = subprocess.run(["sha256sum", path], capture_output=True, text=True, check=True,
                         timeout=WAIT).stdout
    return out.split()[0]


def bucket_records(records, bucket):
    return {p: r for p, r in records.items()
            if p.startswith(f"/vl/{bucket}/") and value(r, "f") != 12}


def start_pair(h, port, a_port=None):
    """Clients A and B of alice, ready and syncing; A may go through another port (a relay)."""
    a = h.start_client("clientA", a_port or port, "alice")
    a.wait_out("ready 10001")
    b = h.start_client("clientB", port, "alice")
    b.wait_out("ready 10002")
    for client in (a, b):
        ask(client, "sync", "sync started")
    return a, b


def end_all(server, *clients):
    """Each client exits with 0, then the server stops cleanly."""
    for client in clients:
        client.send("exit")
        check(client.wait_exit() == 0, f"{client.name} ended with {client.popen.returncode}")
    check(server.stop() == 0, "server did not stop cleanly")


def wait_for_server_files(data, sources, what, seconds):
    """Until the server's file folder holds exactly the sources' bytes, no partial file counted."""
    wanted = sorted(sha256(p) for pair in sources for p in pair)

    def finished():
        files = [p for p in server_files(data) if not p.endswith(".part")]
        return len(files) == 6 and sorted(sha256(p) for p in files) == wanted
    wait_until(finished, what, seconds)


def fetch_every_member(b, sources):
    """B asks for both members of every group; each arrives whole."""
    for i, (orig, jpg) in enumerate(sources):
        wait_until(lambda: ask(b, f"get grp{i}", "").startswith("record"), f"grp{i} on B")
        for key, source in (("jpg1600x1200", jpg), ("orig", orig)):
            answer = ask(b, f"getfile grp{i} {key} {WAIT}", "", WAIT + 5)
            check(answer.startswith(f"file /vl/10000/grp{i} {key} "), f"{key} of grp{i}: {answer}")
            check(sha256(answer.split(" ", 3)[3]) == sha256(source),
                  f"{key} of grp{i} arrived changed on B")


def case_records(h):
    """Records made on one client of alice reach her other client through the server, and the
    three stores end alike."""
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    a, b = start_pair(h, server.port)
    count = 20
    for i in range(count):
        check(ask(a, f"save rec{i} text{i}", "saved ").startswith(f"saved /vl/10000/rec{i}"),
              f"rec{i} not saved on A")
    for i in range(count):
        check(ask(b, f"wait rec{i} text{i} {WAIT}", "record ", WAIT + 5)
              .endswith(f" text{i}"), f"rec{i} did not reach B")
    # File groups as the import makes them; their records travel like any other.
    sources = make_sources(h, 3, 100_000, 20_000)
    for i, (orig, jpg) in enumerate(sources):
        check(ask(a, f"addgroup grp{i} {orig} {jpg}", "").startswith(f"saved /vl/10000/grp{i}"),
              f"grp{i} not saved on A")
    for i in range(len(sources)):
        wait_until(lambda: ask(b, f"get grp{i}", "").startswith("record"), f"grp{i} on B")
    # A change on B reaches A; a removal on A reaches B.
    ask(b, "save rec3 changed-on-B", "saved ")
    check(ask(a, f"wait rec3 changed-on-B {WAIT}", "record ", WAIT + 5).endswith("changed-on-B"),
          "B's change did not reach A")
    ask(a, "remove rec7", "removed ")
    wait_until(lambda: ask(b, "get rec7", "").startswith("absent"), "removal of rec7 on B")
    for client in (a, b):
        for i in (i for i in range(count) if i != 7):
            check(not ask(client, f"synced rec{i} {WAIT}", "", WAIT + 5).startswith("timeout"),
                  f"rec{i} not in step on {client.name}")
        # The service marks each pushed member present in a change of its own; the stores are
        # compared once that change has come back to both clients.
        for i in range(len(sources)):
            for key in ("jpg1600x1200", "orig"):
                check(ask(client, f"member grp{i} {key} {WAIT}", "", WAIT + 5).startswith(
                    "member "), f"{key} of grp{i} not present on {client.name}")
        status = ask(client, "status", "status ")
        check(status.startswith("status connected 1"), f"{client.name}: {status}")
    # The last changes have their server change ids; give the downloaders the same chance.
    ask(a, f"wait rec3 changed-on-B {WAIT}", "record ")
    end_all(server, a, b)

    served = store_records(h.args.source, os.path.join(data, "store"))
    stores = {c.name: store_records(h.args.source, os.path.join(c.data, "store")) for c in (a, b)}
    on_server = bucket_records(served, 10000)
    for name, records in stores.items():
        mine = bucket_records(records, 10000)
        live = {p for p, r in on_server.items() if not value(r, "d")}
        check(live <= set(mine), f"{name} lacks {sorted(live - set(mine))}")
        for path in live:
            ours, theirs = synced_fields(mine[path]), synced_fields(on_server[path])
            check(ours == theirs, f"{path} differs between {name} and the server: " + str(
                {k: (ours.get(k), theirs.get(k)) for k in set(ours) | set(theirs)
                 if ours.get(k) != theirs.get(k)}))
        for path, record in mine.items():
            if value(record, "d") is False or value(record, "d") == 0:
                check(path in live, f"{path} on {name} is not on the server")
        highest = max(value(r, "ch") for r in on_server.values())
        chids = [value(r, "chid_rec") for r in records.values()
                 if r.otype and r.otype.startswith(b"VlChidRecord")]
        check(chids == [highest], f"{name} sync_chid {chids}, the server's highest ch {highest}")
    check("/vl/10000/rec7" not in {p for p, r in on_server.items() if not value(r, "d")},
          "the removed record is still live on the server")


def start_relay(h, target):
    """The logging relay of tests/oracles (without the pushed files' bytes in its log) between a
    client and the server; its port."""
    port_file = os.path.join(h.dir, "relay.port")
    oracles_dir = os.path.join(h.args.source, "tests/oracles")
    relay = Proc(h, "relay", [
        sys.executable, "-c",
        f"import sys; sys.path.insert(0, {oracles_dir!r}); import handshake_peer as hp; "
        "import relay_peer as rp; hp.FILE_HEX_LIMIT[0] = 0; sys.exit(rp.main(sys.argv))",
        "proxy", str(target), "--port-file", port_file, "--log",
        os.path.join(h.dir, "relay.jsonl")])
    wait_until(lambda: os.path.exists(port_file) or not relay.alive(), "relay port")
    with open(port_file) as f:
        relay.port = int(f.read())
    h.ports.add(relay.port)
    return relay


def relay_lines(h):
    import json
    with open(os.path.join(h.dir, "relay.jsonl")) as f:
        return [json.loads(line) for line in f if line.strip()]


def server_files(data):
    """{path: name} of the files in the server's file folder, pushes still arriving (".part")
    included; not the copies the store writes beside a file and renames in at once."""
    found = {}
    for root, _, names in os.walk(os.path.join(data, "files")):
        for name in names:
            if not TEMPORARY_COPY.search(name):
                found[os.path.join(root, name)] = name
    return found


def member(record, key):
    maps = field(record, "global_map")
    return None if maps is None else next(
        (f.value for f in maps.value.fields if f.name == key.encode()), None)


def case_files(h):
    """Files pushed from A reach the server (jpg1600x1200 before orig, never more than two
    pushes at once) and B fetches them on request, every byte intact."""
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    relay = start_relay(h, server.port)
    a, b = start_pair(h, server.port, a_port=relay.port)
    sources = make_sources(h, 3, 3 << 20, 200_000)
    # Spread 3 to 5 MB.
    for i, (orig, _) in enumerate(sources):
        with open(orig, "ab") as f:
            f.write(os.urandom(i << 20))
    for i, (orig, jpg) in enumerate(sources):
        check(ask(a, f"addgroup grp{i} {orig} {jpg}", "").startswith(f"saved /vl/10000/grp{i}"),
              f"grp{i} not saved on A")
    wait_for_server_files(data, sources, "the six files on the server", 90)

    # B asks for every member; each arrives whole.
    fetch_every_member(b, sources)

    end_all(server, a, b)
    relay.kill()

    # The pushes as the relay saw them.
    outstanding, most, first_push = set(), 0, {}
    for line in relay_lines(h):
        if line.get("event") != "pass" or line.get("type") != "PushFile":
            continue
        if line["from"] == "client" and not line["flags"] & 1:
            outstanding.add((line["channel"], line["msgID"]))
            most = max(most, len(outstanding))
            fields = line["body"]["fields"]
            group, key = fields["group_path"]["path"], fields["group_key"]["string"]
            first_push.setdefault((group, key), len(first_push))
        elif line["from"] == "server":
            outstanding.discard((line["channel"], line["msgID"]))
    check(0 < most <= 2, f"{most} PushFile outstanding at once")
    for i in range(len(sources)):
        group = f"/vl/10000/grp{i}"
        check((group, "jpg1600x1200") in first_push and (group, "orig") in first_push,
              f"{group} pushed {sorted(k for g, k in first_push if g == group)}")
        check(first_push[(group, "jpg1600x1200")] < first_push[(group, "orig")],
              f"{group}: orig pushed before jpg1600x1200")

    served = store_records(h.args.source, os.path.join(data, "store"))
    kept = store_records(h.args.source, os.path.join(a.data, "store"))
    for i in range(len(sources)):
        for key in ("jpg1600x1200", "orig"):
            for where, records in (("server", served), ("A", kept)):
                info = member(records[f"/vl/10000/grp{i}"], key)
                check(info is not None and value(info, "PresentOnServer"),
                      f"grp{i} {key} not PresentOnServer on {where}")


# The calls a durable file name needs, and the sends and standard-output writes that say a file
# is there, as strace shows them with each descriptor's path.
STRACE_CALLS = "fsync,fdatasync,rename,renameat,renameat2,sendto,sendmsg,write,writev"


def traced(h, name):
    """The command prefix that runs a program under strace, its trace in h.dir/<name>.strace."""
    return ["strace", "-f", "-yy", "-qq", "-s", "512", "-e", "signal=none", "-e",
            "trace=" + STRACE_CALLS, "-o", os.path.join(h.dir, name + ".strace")]


def covered_renames(trace_path, files_folder, says_present):
    """Walks a trace in order. For each event that says a file is there (says_present(line)),
    the number of received files renamed into `files_folder` so far whose folder was synced after
    the rename and before that event; also the number of renames. A reply is justified only
    when every reply so far has a covered rename of its own."""
    rename = re.compile(r'rename(?:at2?)?\(.*"([^"]+)\.part", .*"([^"]+)"')
    # A sync that another thread interrupts in the trace ends on a "resumed" line of its own.
    sync_call = re.compile(r"^(\d+) +f(?:data)?sync\(\d+<([^>]+)>")
    sync_resumed = re.compile(r"^(\d+) +<\.\.\. f(?:data)?sync resumed>")
    files_folder = os.path.normpath(files_folder)
    pending, covered, renames, replies, started = [], 0, 0, [], {}
    with open(trace_path, errors="replace") as f:
        for line in f:
            m = rename.search(line)
            if m and os.path.normpath(m.group(2)).startswith(files_folder):
                pending.append(os.path.dirname(os.path.normpath(m.group(2))))
                renames += 1
                continue
            folder = None
            m = sync_call.search(line)
            if m and "<unfinished" in line:
                started[m.group(1)] = m.group(2)
            elif m and re.search(r"=\s*0\s*$", line):
                folder = m.group(2)
            m = sync_resumed.search(line)
            if m and re.search(r"=\s*0\s*$", line):
                folder = started.pop(m.group(1), None)
            if folder is not None:
                folder = os.path.normpath(folder)
                covered += sum(1 for p in pending if p == folder)
                pending = [p for p in pending if p != folder]
                continue
            if says_present(line):
                replies.append(covered)
    return renames, replies


def case_durable_names(h):
    """A received file's new name is synced to the disk before anything says the file is there:
    on the server, every "PushFile" reply of a 3-photo push follows a sync of the folder its file
    was renamed into (one sync may cover several files that landed together); on the client,
    every download it reports follows the same. Seen with strace."""
    data = os.path.join(h.dir, "server")
    server = h.start_server(data, prefix=traced(h, "server"))
    a = h.start_client("clientA", server.port, "alice")
    a.wait_out("ready 10001")
    ask(a, "sync", "sync started")
    sources = make_sources(h, 3, 300_000, 50_000)
    for i, (orig, jpg) in enumerate(sources):
        check(ask(a, f"addgroup grp{i} {orig} {jpg}", "").startswith(f"saved /vl/10000/grp{i}"),
              f"grp{i} not saved on A")
    wait_for_server_files(data, sources, "the six files on the server", 120)
    b = h.start_client("clientB", server.port, "alice", prefix=traced(h, "clientB"))
    b.wait_out("ready 10002")
    ask(b, "sync", "sync started")
    fetch_every_member(b, sources)
    for client in (a, b):
        client.send("exit")
        check(client.wait_exit() == 0, f"{client.name} ended with {client.popen.returncode}")
    # The server and its tracer both take the stop; the server's own end is its group's.
    os.killpg(server.popen.pid, signal.SIGTERM)
    server.wait_exit()
    wait_until(server.group_gone, "the traced server's end")

    def push_reply(line):
        return (line.find("sendmsg(") >= 0 or line.find("sendto(") >= 0 or
                line.find("writev(") >= 0 or line.find("write(") >= 0) and \
            "<TCP" in line and "PushFile" in line

    renames, replies = covered_renames(os.path.join(h.dir, "server.strace"),
                                       os.path.join(data, "files"), push_reply)
    check(renames == 6, f"{renames} received files renamed on the server")
    check(len(replies) >= 6, f"{len(replies)} PushFile replies seen")
    for k, covered in enumerate(replies, 1):
        check(covered >= min(k, renames), f"PushFile reply {k} sent with {covered} names synced")

    def reported(line):
        return line.startswith(tuple("0123456789")) and "write(1<" in line and '"file /vl/' in line

    renames, answers = covered_renames(os.path.join(h.dir, "clientB.strace"),
                                       os.path.join(b.data, "files"), reported)
    check(renames == 6, f"{renames} downloaded files renamed on B")
    check(len(answers) == 6, f"{len(answers)} downloads reported on B")
    for k, covered in enumerate(answers, 1):
        check(covered >= k, f"download {k} reported with {covered} names synced")


def case_folder_in_use(h):
    """A second photos-server on a data folder in use (on another port) ends with 1 and a line
    that names the folder's store; the first one goes on serving."""
    data = os.path.join(h.dir, "server")
    first = h.start_server(data)
    props = os.path.join(h.dir, "second.properties")
    with open(os.path.join(h.args.source, "app/server/server.properties")) as f:
        lines = [line.rstrip("\n") for line in f]
    with open(props, "w") as f:
        for line in lines:
            name = line.split("=", 1)[0]
            values = {"listen_port": str(free_port()), "data_folder": data}
            f.write(f"{name}={values[name]}\n" if name in values else line + "\n")
    second = Proc(h, "second", [h.args.server, "--conf",
                                os.path.join(h.args.source, "app/server/server.xml"),
                                "--props", props])
    check(second.wait_exit() == 1, f"the second server ended with {second.popen.returncode}")
    wanted = f"photos-server: the store in {os.path.join(data, 'store')} is in use by another process"
    check(wanted in second.log(), f"no line naming the store in:\n{second.log()[-2000:]}")
    check(first.alive(), "the first server ended")
    check(first.stop() == 0, "the first server did not stop cleanly")


def case_photo(h):
    """A photo with EXIF data and three edits made on A arrives on B with the same master edit
    hash, which B computes again from the edits; the local fields never reach the server."""
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    a, b = start_pair(h, server.port)
    (orig, jpg), = make_sources(h, 1, 100_000, 20_000)
    saved = ask(a, f"addphoto ph0 {orig} {jpg}", "").split()
    check(saved[:2] == ["saved", "/vl/10000/ph0"], f"ph0 not saved on A: {saved}")
    made = saved[3]
    check(len(made) == 32 and made == made.upper(), f"A's master edit hash {made}")
    # On A the photo reads back as it was made.
    check(ask(a, "photo ph0", "").split()[2:] == [made, made, "3", "Nikon", "1/125"],
          "ph0 reads back changed on A")
    wait_until(lambda: ask(b, "photo ph0", "").startswith("photo"), "ph0 on B")
    arrived = ask(b, "photo ph0", "photo ").split()
    check(arrived[2:] == [made, made, "3", "Nikon", "1/125"],
          f"ph0 on B: {arrived[2:]}, made on A with hash {made}")
    check(not ask(a, f"synced ph0 {WAIT}", "", WAIT + 5).startswith("timeout"),
          "ph0 not in step on A")
    end_all(server, a, b)

    served = store_records(h.args.source, os.path.join(data, "store"))["/vl/10000/ph0"]
    kept = store_records(h.args.source, os.path.join(a.data, "store"))["/vl/10000/ph0"]
    check(served.otype.startswith(b"VlPhoto"), f"the server holds ph0 as {served.otype}")
    check(value(served, "masterEditHash") == made.encode(),
          f"masterEditHash {value(served, 'masterEditHash')} on the server")
    for name in ("localEditHash", "ImportInProgress"):
        check(field(kept, name) is not None, f"A's own record lacks {name}")
        check(field(served, name) is None, f"{name} reached the server")
    for name in ["Exif", "editCrop", "editSharpen", "editManualBrightness"]:
        check(field(served, name) is not None and hasattr(field(served, name).value, "fields"),
              f"the server's ph0 lacks the sub-record {name}")


def case_quota(h):
    """Two photos whose originals have the same size S, alice's quota 2S - 1: one original
    reaches the server, the other's push is refused with "Quota exceeded" and stays where it
    is, and the server counts S of permanent JPEG originals."""
    size = 100_000
    data = os.path.join(h.dir, "server")
    server = h.start_server(data, props={"alice_file_quota": str(2 * size - 1)})
    a = h.start_client("clientA", server.port, "alice")
    a.wait_out("ready 10001")
    ask(a, "sync", "sync started")
    sources = []
    for i in range(2):
        orig, jpg = os.path.join(h.dir, f"quota{i}.jpg"), os.path.join(h.dir, f"quota{i}_1600.jpg")
        for path, length in ((orig, size), (jpg, 2_000 + i)):
            with open(path, "wb") as f:
                f.write(os.urandom(length))
        sources.append((orig, jpg, sha256(orig)))
        check(ask(a, f"addgroup q{i} {orig} {jpg}", "").startswith(f"saved /vl/10000/q{i}"),
              f"q{i} not saved on A")
    origs = {digest for _, _, digest in sources}

    def settled():
        finished = [sha256(p) for p in server_files(data) if not p.endswith(".part")]
        return len([d for d in finished if d in origs]) >= 1 and \
            "Quota exceeded" in a.log()
    wait_until(settled, "one original on the server and one refusal", 60)
    a.send("exit")
    check(a.wait_exit() == 0, f"client A ended with {a.popen.returncode}")
    check(server.stop() == 0, "server did not stop cleanly")

    finished = [sha256(p) for p in server_files(data) if not p.endswith(".part")]
    check(len([d for d in finished if d in origs]) == 1,
          f"{len([d for d in finished if d in origs])} originals on the server")
    check(server.log().count("Quota exceeded for resource perm_orig_jpg_photo_storage") >= 1,
          "the server logged no refusal for perm_orig_jpg_photo_storage")
    for orig, _, digest in sources:
        check(os.path.exists(orig) and sha256(orig) == digest, f"{orig} changed or went away")
    quota = store_records(h.args.source, os.path.join(data, "store"))["/vl/10000/quota"]
    usage = field(quota, "usageMap")
    check(usage is not None, "the server's quota record has no usage")
    used = next((f.value.payload for f in usage.value.fields
                 if f.name == b"perm_orig_jpg_photo_storage"), None)
    check(used == size, f"perm_orig_jpg_photo_storage usage {used} on the server, not {size}")


def album_lines(client, command):
    """The answer of showalbum: its "album" line and the "albumcomment" lines after it."""
    first = ask(client, command, "")
    check(first.startswith("album "), f"{client.name} answered '{command}' with {first}")
    lines = client.out().splitlines()
    at = len(lines) - 1 - lines[::-1].index(first)
    comments = []
    for line in lines[at + 1:]:
        if not line.startswith("albumcomment "):
            break
        comments.append(line)
    return first, comments


def case_album(h):
    """An album made on A (two photos in a chosen order, a cover, one comment) arrives on B with
    the same member ranks, cover and comment; the server carries out the permission changes
    made on A, which B then shows with no request pending."""
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    a, b = start_pair(h, server.port)
    for i, (orig, jpg) in enumerate(make_sources(h, 2, 20_000, 5_000)):
        check(ask(a, f"addgroup p{i} {orig} {jpg}", "").startswith(f"saved /vl/10000/p{i}"),
              f"p{i} not saved on A")
    # Against the order of the names, the cover not the first photo.
    check(ask(a, "makealbum alb p0 p1 p0", "").startswith("album /vl/10000/alb"),
          "the album was not made on A")
    text = "Lovely light <b>here</b>"
    check(ask(a, f"comment alb p1 {text}", "").startswith("commented /vl/10000/"),
          "the comment was not saved on A")
    made, made_comments = album_lines(a, "showalbum alb 2 1 0 5")
    words = made.split()
    check(words[2:10] == ["cover", "/vl/10000/p0", "public", "0", "comments", "1", "pending",
                          "0"], f"A's album: {made}")
    files = words[11].split(",")
    check([f.split(":")[0] for f in files] == ["/vl/10000/p1", "/vl/10000/p0"],
          f"A's album order: {files}")
    check(len(made_comments) == 1 and made_comments[0].split(" ", 3)[2:] ==
          ["/vl/10000/p1", "Lovely light  b here /b "], f"A's comments: {made_comments}")
    # Two changes, the second folding in the first: one pending request holds both.
    check(ask(a, "setperm alb public 1", "") == "perms /vl/10000/alb public 1 comments 1",
          "making the album public on A")
    check(ask(a, "setperm alb comments 0", "") == "perms /vl/10000/alb public 1 comments 0",
          "turning comments off on A")

    arrived, arrived_comments = album_lines(b, f"showalbum alb 2 1 0 {WAIT}")
    check(arrived.split()[:4] + arrived.split()[10:] == words[:4] + words[10:],
          f"the album on B: {arrived}, made on A: {made}")
    check(arrived_comments == made_comments, f"comments on B {arrived_comments}, on A "
                                             f"{made_comments}")
    # Until the server has carried the requests out and B has them, B may show a step
    # between; then the album's own sets hold both changes and nothing is pending.
    final = ["public", "1", "comments", "0", "pending", "0"]
    for client, name in ((b, "B"), (a, "A")):
        # A too: its store is read below, and it learns of the carried-out requests by sync.
        wait_until(lambda: album_lines(client, "showalbum alb 2 1 0 5")[0].split()[4:10] == final,
                   f"the permission changes on {name}")

    end_all(server, a, b)

    # The three stores as the record reader sees them: the ranks A gave, the cover, the
    # comment, the changed sets, and every request carried out.
    ranks = {path: int(rank) for path, rank in (f.split(":") for f in files)}
    for where, data_dir in (("server", data), ("A", a.data), ("B", b.data)):
        records = store_records(h.args.source, os.path.join(data_dir, "store"))
        for path, rank in ranks.items():
            vm = field(records[path], "vm")
            membership = None if vm is None else next(
                (f.value for f in vm.value.fields if f.name == b"/vl/10000/alb$files"), None)
            check(membership is not None and value(membership, "rank") == rank,
                  f"{path} on {where}: membership {membership}, rank {rank} on A")
        check(value(records["/vl/10000/alb"], "CoverPhotoPath") == b"/vl/10000/p0",
              f"cover {value(records['/vl/10000/alb'], 'CoverPhotoPath')} on {where}")
        comments = [value(r, "comment") for r in records.values()
                    if r.otype and r.otype.startswith(b"VlComment.") and not value(r, "d")]
        check(comments == [b"Lovely light  b here /b "], f"comments on {where}: {comments}")
        requests = {p: value(r, "status_code") for p, r in records.items() if r.otype and
                    r.otype.startswith(b"VlPermSetUpdateRequest") and not value(r, "d")}
        check(requests and set(requests.values()) == {2}, f"requests on {where}: {requests}")
        sets = field(records["/vl/10000/alb"], "permset_map").value
        masks = {f.name: {m.name: m.value.payload for m in field(f.value, "map").value.fields}
                 for f in sets.fields if hasattr(f.value, "fields")}
        check(masks.get(b"public", {}).get(b"files") == 1 and
              masks.get(b"default_perms", {}).get(b"comments") == 0,
              f"the album's sets on {where}: {masks}")
    # The server's public access list of alice's bucket grants what the public set holds.
    records = store_records(h.args.source, os.path.join(data, "store"))
    public = [r for p, r in records.items() if p.startswith("/vl/10000/") and "public" in p and
              r.otype.startswith(b"VlAcl")]
    check(len(public) == 1, "no public access list in alice's bucket")
    elems = {f.name: value(f.value, "mask") for f in field(public[0], "elems").value.fields
             if hasattr(f.value, "fields")}
    check(elems.get(b"/vl/10000/alb$files") == 1, f"the public access list: {elems}")


def case_kill_clients(h):
    """Clients killed with SIGKILL mid-sync lose nothing they acknowledged: A while it uploads
    records and pushes a 50 MB file, B while it downloads a file it asked for; both start
    again on their data folders (A without asking for a volume id) and B asks again."""
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    a, b = start_pair(h, server.port)
    sources = make_sources(h, 3, 100_000, 50_000)
    with open(sources[0][0], "ab") as f:  # the 50 MB original
        f.write(os.urandom(50 << 20))
    count = 200
    for i, (orig, jpg) in enumerate(sources):
        a.send(f"addgroup grp{i} {orig} {jpg}")
    for i in range(count):
        a.send(f"save rec{i} text{i}")
    # Killed while its pushes and record uploads run.
    wait_until(lambda: any(p.endswith(".part") for p in server_files(data)) or
               not a.alive(), "A's push on the server", 60)

    def acknowledged_records():
        return [line.split()[1].rsplit("/", 1)[1] for line in a.out().splitlines()
                if line.startswith("saved /vl/10000/rec")]

    # On a loaded machine the push can start before the first record is acknowledged.
    wait_until(lambda: acknowledged_records() or not a.alive(), "A's first record", 60)
    a.kill()
    acknowledged = acknowledged_records()
    check(acknowledged, "A acknowledged no record before it was killed")
    requests = server.log().count("provisioning volume ID")
    a = h.start_client("clientA2", server.port, "alice", data=a.data)
    a.wait_out("ready 10001")
    ask(a, "sync", "sync started")
    check(server.log().count("provisioning volume ID") == requests,
          "A asked for a volume id again after the kill")
    wait_for_server_files(data, sources, "the six files on the server after A's restart", 120)

    # B is killed while the 50 MB original comes down, then asks again.
    wait_until(lambda: ask(b, "get grp0", "").startswith("record"), "grp0 on B")
    b.send(f"getfile grp0 orig {WAIT}")
    big = os.path.getsize(sources[0][0])

    def downloading():
        for root, _, names in os.walk(os.path.join(b.data, "files")):
            for name in names:
                path = os.path.join(root, name)
                try:
                    if (1 << 20) < os.path.getsize(path) < big:  # only the original is this big
                        return True
                except OSError:
                    pass
        return "file /vl/10000/grp0" in b.out() or not b.alive()
    wait_until(downloading, "B's download", WAIT)
    b.kill()
    # Loopback may be faster than the watch; say which case this run exercised.
    print("B killed " + ("after" if "file /vl/10000/grp0" in b.out() else "during") +
          " its download")
    b = h.start_client("clientB2", server.port, "alice", data=b.data)
    b.wait_out("ready 10002")
    ask(b, "sync", "sync started")
    fetch_every_member(b, sources)

    for name in acknowledged:
        text = "text" + name[3:]
        check(ask(b, f"wait {name} {text} {WAIT}", "", WAIT + 5).endswith(text),
              f"{name} did not reach B")
        check(not ask(a, f"synced {name} {WAIT}", "", WAIT + 5).startswith("timeout"),
              f"{name} not in step on A")
    end_all(server, a, b)
    check(not any(p.endswith(".part") for p in server_files(data)), "a .part file remains")

    # Recovered and verified; every acknowledged record once, alike in the three stores.
    served = store_records(h.args.source, os.path.join(data, "store"))
    for client in (a, b):
        records = store_records(h.args.source, os.path.join(client.data, "store"))
        for name in acknowledged:
            path = f"/vl/10000/{name}"
            check(path in records and path in served, f"{path} missing on {client.name}")
            check(synced_fields(records[path]) == synced_fields(served[path]),
                  f"{path} differs between {client.name} and the server")
    check(len({value(served[f"/vl/10000/{n}"], "ch") for n in acknowledged}) == len(acknowledged),
          "two acknowledged records share a change id on the server")


def case_kill_server(h):
    """The server killed with SIGKILL in the middle of a 50 MB push, while records sync too, and
    started again on the same port and folder: A reconnects and pushes the file again, and
    nothing acknowledged is lost."""
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    a, b = start_pair(h, server.port)
    sources = make_sources(h, 3, 100_000, 50_000)
    with open(sources[0][0], "ab") as f:  # the 50 MB original
        f.write(os.urandom(50 << 20))
    count = 200
    for i in range(count):
        a.send(f"save rec{i} text{i}")
    for i, (orig, jpg) in enumerate(sources):
        a.send(f"addgroup grp{i} {orig} {jpg}")
    big = os.path.getsize(sources[0][0])

    def pushing_big():
        return any(os.path.getsize(p) < big and os.path.getsize(p) > 0 and p.endswith(".part")
                   for p in server_files(data) if os.path.exists(p)) or \
            any(os.path.getsize(p) == big for p in server_files(data) if os.path.exists(p))
    wait_until(pushing_big, "the 50 MB push on the server", 60)
    server.kill()
    # Right after the kill every final file name holds a whole source.
    source_hashes = {sha256(p) for pair in sources for p in pair}
    parts = [p for p in server_files(data) if p.endswith(".part")]
    print(f"killed the server with {len(parts)} partial file(s) in its folder")
    for path in server_files(data):
        if not path.endswith(".part"):
            check(sha256(path) in source_hashes, f"{path} is not whole after the kill")
    a.wait_log("Channel closed.  Restarting in 5 seconds")
    server = h.start_server(data, port=server.port)
    wait_until(lambda: a.out().count("saved ") == count + len(sources) or not a.alive(),
               "A's saves", WAIT)
    wait_for_server_files(data, sources, "the six files on the server after its restart", 120)
    check(not any(p.endswith(".part") for p in server_files(data)), "a .part file remains")
    for i in range(count):
        check(ask(b, f"wait rec{i} text{i} {WAIT}", "", WAIT + 5).endswith(f"text{i}"),
              f"rec{i} did not reach B after the server's restart")
        check(not ask(a, f"synced rec{i} {WAIT}", "", WAIT + 5).startswith("timeout"),
              f"rec{i} not in step on A")
    fetch_every_member(b, sources)
    end_all(server, a, b)
    served = store_records(h.args.source, os.path.join(data, "store"))
    for client in (a, b):
        records = store_records(h.args.source, os.path.join(client.data, "store"))
        for i in range(count):
            path = f"/vl/10000/rec{i}"
            check(path in records and path in served, f"{path} missing on {client.name}")
            check(synced_fields(records[path]) == synced_fields(served[path]),
                  f"{path} differs between {client.name} and the server")


def case_deadline(h):
    """The driver itself: a wait that never ends fails by its deadline; the failure report
    holds the tail of every process's log; nothing is left running."""
    import contextlib
    import io
    inner = Harness(h.args)
    server = inner.start_server(os.path.join(inner.dir, "server"))
    client = inner.start_client("stuck", server.port, "alice", password="wrong")
    started = time.monotonic()
    try:
        client.wait_out("ready", seconds=2)
        raise Failure("a client with a wrong password got ready")
    except Failure as e:
        check("within 2 s" in str(e), f"unexpected failure: {e}")
    check(time.monotonic() - started < 10, "the deadline did not hold")
    report = io.StringIO()
    with contextlib.redirect_stdout(report):
        inner.finish(True)
    text = report.getvalue()
    # The service's last line, whatever it logged last (a loaded machine orders its start-up
    # lines and the stuck client's attempts differently).
    last = [line for line in server.log().splitlines() if line.strip()][-1]
    for wanted in ("tail of server0.err", last, "tail of stuck.err", "tail of stuck.out"):
        check(wanted in text, f"the failure report lacks '{wanted}'")
    check("left behind" not in text, text[-2000:])
    check(not server.alive() and not client.alive(), "processes left after the report")
    shutil.rmtree(inner.dir, ignore_errors=True)


def peer(h, port, script, name):
    """handshake_peer.py as a client running `script`; its exit status and its log lines."""
    log = os.path.join(h.dir, name + ".jsonl")
    result = subprocess.run(
        [sys.executable, os.path.join(h.args.source, "tests/oracles/handshake_peer.py"), "client",
         str(port), json_text(script), "--log", log], capture_output=True, text=True,
        timeout=WAIT)
    with open(log) as f:
        return result, f.read()


def json_text(value):
    import json
    return json.dumps(value)


def case_isolation(h):
    """A channel asked for before authenticating is refused; carol reads nothing of alice."""
    server = h.start_server(os.path.join(h.dir, "server"))
    hello = {"op": "hello", "agent": AGENT[0], "version": f"{AGENT[1]}.{AGENT[2]}"}

    def auth(user):
        return {"op": "auth", "username": USERS[user][0], "domain": DOMAIN,
                "password": USERS[user][1], "expect": {"body/authenticationResult": 4}}

    # Refused with 6 before the login; the same channel ID is free once logged in, so the
    # refused request created nothing.
    result, log = peer(h, server.port, [
        hello,
        {"op": "createchannel", "channelID": 5, "objectType": "VlVolumeRelayServer",
         "expect": {"status": 6, "statusText": "not authenticated"}},
        auth("alice"),
        {"op": "createchannel", "channelID": 5, "objectType": "VlVolumeRelayServer",
         "expect": {"status": 0}},
    ], "before_auth")
    check(result.returncode == 0, f"peer before authenticating: {result.stderr}\n{log}")

    # carol asks for alice's records and files on her own login.
    result, log = peer(h, server.port, [
        hello, auth("carol"),
        {"op": "createchannel", "channelID": 5, "objectType": "VlVolumeRelayServer",
         "expect": {"status": 0}},
        {"op": "request", "channel": 5, "type": "GetObject",
         "body": {"otype": "VlPathMsg", "fields": {
             "path": {"path": "/vl/10000/0_root_album"}, "flags": {"uint": 0},
             "authtok": {"record": {"otype": "VlAuthToken", "fields": {
                 "domain": {"string": DOMAIN}, "displayName": {"string": "Carol"},
                 "userId": {"uint": 10001}, "roles": {"uint": 1},
                 "IPAddress": {"string": "127.0.0.1"}, "agentName": {"string": AGENT[0]}}}}}},
         "expect": {"body/fields/status/uint": 2, "body/fields/DsObjRec/null": None}},
        {"op": "createchannel", "channelID": 6, "objectType": "VlFileChannel",
         "expect": {"status": 0}},
        {"op": "request", "channel": 6, "type": "GetFile",
         "body": {"otype": "VlFileMsg",
                  "fields": {"group_path": {"path": "/vl/10000/0_root_album"},
                             "group_key": {"string": "orig"}, "offset": {"uint": 0},
                             "bytes_requested": {"uint": 1000}}},
         "expect": {"body/fields/status/uint": 2, "body/fields/descrip/string": "access denied"}},
    ], "carol")
    check(result.returncode == 0, f"carol's peer: {result.stderr}\n{log}")

    carol = h.start_client("carol", server.port, "carol")
    carol.wait_out("ready ")
    carol.send("exit")
    check(carol.wait_exit() == 0, "carol's client did not end cleanly")
    check(server.stop() == 0, "server did not stop cleanly")
    records = store_records(h.args.source, os.path.join(carol.data, "store"))
    check(any(p.startswith("/vl/10001/") for p in records), "carol's store lacks her bucket")
    check(not any(p.startswith("/vl/10000/") for p in records), "alice's bucket in carol's store")


def photos_configuration(h, port, path):
    """The desktop program's compiled-in document against the server's port, with alice's login,
    the start-up thread's timing lines and every record the sync stores shown."""
    with open(os.path.join(h.args.source, "app/photos/src/startup/photos_conf.xml"),
              newline="") as f:
        document = f.read()
    check("43771" in document, "the compiled-in document names no service port")
    document = document.replace("43771", str(port))
    opening = '<log_manager level="info">'
    check(opening in document, "the compiled-in document has no log_manager element")
    document = document.replace(
        opening,
        f"<login domain='{DOMAIN}' username='{USERS['alice'][0]}' password='{USERS['alice'][1]}'/>"
        f"\r\n  {opening}\r\n    <logger name='perf.photos.PhotosCpp' level='debug1'/>"
        "\r\n    <logger name='datastore.sync' level='debug3'/>")
    with open(path, "w", newline="") as f:
        f.write(document)


def start_photos(h, name, folders, conf, env_extra=None, prefix=None):
    """The desktop program, headless, with XDG folders of its own and no display; `env_extra`
    adds to or replaces its environment; `prefix` comes before the command (a tracer)."""
    env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(folders, "home"),
           "XDG_RUNTIME_DIR": os.path.join(folders, "run"),
           "XDG_DATA_HOME": os.path.join(folders, "data"),
           "XDG_CONFIG_HOME": os.path.join(folders, "config"),
           "XDG_CACHE_HOME": os.path.join(folders, "cache"), "VL_PHOTOS_HOST": "headless"}
    env.update(env_extra or {})
    for folder in ("home", "run"):
        os.makedirs(os.path.join(folders, folder), mode=0o700, exist_ok=True)
    return Proc(h, name, (prefix or []) + [h.args.photos, "--conf", conf], stdin=True, env=env)


def in_order(lines, texts):
    """The index of the first line holding each text, each after the previous one; None for a
    text missing or out of order."""
    found, start = [], 0
    for text in texts:
        index = next((i for i in range(start, len(lines)) if f"[{text}]" in lines[i]), None)
        if index is None:
            return None
        found.append(index)
        start = index + 1
    return found


def case_photos_first_start(h):
    """The desktop program's first start against the server with a login in its configuration:
    a volume id, the start-up lines in photos.log, one 0x8002, quit with 0, a sound store; a
    second start asks for no volume id."""
    check(h.args.photos, "--photos names no program")
    server = h.start_server(os.path.join(h.dir, "server"))
    folders = os.path.join(h.dir, "photos")
    conf = os.path.join(h.dir, "photos.xml")
    photos_configuration(h, server.port, conf)
    data = os.path.join(folders, "data", "Velmorant Photos")
    log_path = os.path.join(data, "photos.log")

    def log_lines():
        if not os.path.exists(log_path):
            return []
        with open(log_path, errors="replace") as f:
            return f.read().splitlines()

    first = start_photos(h, "photos1", folders, conf)
    wait_until(lambda: any("[stop doInit]" in line for line in log_lines()) or not first.alive(),
               "'stop doInit' in photos.log")
    first.wait_out("post 0x8002 1 0")
    server.wait_log("provisioning volume ID 10001")
    first.send("quit")
    check(first.wait_exit() == 0, f"quit ended photos with {first.popen.returncode}")
    check(first.out().count("post 0x8002") == 1, f"0x8002 not posted once: {first.out()}")

    lines = log_lines()
    check(lines and "[LOGGING STARTS]" in lines[0], f"photos.log begins {lines[:1]}")
    check(in_order(lines, ["Start initManagers", "Stop initManagers"]) is not None,
          "photos.log lacks 'Start initManagers' and 'Stop initManagers' in order")
    steps = ["start doInit",
             "start VlSyncManager::requireManualStart", "stop VlSyncManager::requireManualStart",
             "start VlLifecycleManager::initialize", "stop VlLifecycleManager::initialize",
             "start VlLifecycleManager::start", "stop VlLifecycleManager::start",
             "post WM_USER_FINISH_STARTUP", "stop doInit"]
    check(in_order(lines, steps) is not None, "the start-up thread's lines are missing or out "
          "of order:\n" + "\n".join(line for line in lines if "PhotosCpp" in line))
    # Sync waits for the albums: the lifecycle's start did not begin a run.
    check(any("ignored because manual start was requested" in line for line in lines),
          "the sync manager was not asked for a manual start")
    check("[LOGGING ENDS]" in lines[-1], f"photos.log ends {lines[-1:]}")

    env = os.path.join(data, "vl_070227.vol")
    verify = subprocess.run(["db5.3_verify", "-h", env, "default_db.bdb"], capture_output=True,
                            text=True, timeout=WAIT)
    check(verify.returncode == 0, f"db5.3_verify on the closed store: {verify.stderr}")
    records = store_records(h.args.source, env)
    check(value(records["/vl/1/volinfo"], "vid") == 10001,
          f"the store's volume id {value(records['/vl/1/volinfo'], 'vid')}")
    check(any(p.startswith("/vl/10000/") for p in records), "alice's records were not copied")

    requests = server.log().count("provisioning volume ID")
    again = start_photos(h, "photos2", folders, conf)
    again.wait_out("post 0x8002 1 0")
    again.send("quit")
    check(again.wait_exit() == 0, f"the second start ended with {again.popen.returncode}")
    check(server.log().count("provisioning volume ID") == requests,
          "the second start asked for a volume id")
    check(server.stop() == 0, "server did not stop cleanly")


# ---------------------------------------------------------------- hostile peers


def wire_modules(source):
    """The wire oracles of tests/oracles: handshake_peer, message_wire, record_format and
    relay_bodies."""
    sys.path.insert(0, os.path.join(source, "tests/oracles"))
    import handshake_peer
    import message_wire
    import record_format
    import relay_bodies
    return handshake_peer, message_wire, record_format, relay_bodies


class Wire:
    """A peer written from the protocol's description (tests/oracles/handshake_peer.py), logged
    in as `user` on a connection of its own; its messages go to <case folder>/<name>.jsonl."""

    RELAY, FILES = 5, 6

    def __init__(self, h, port, user, name, timeout=WAIT):
        self.hp, self.mw, self.rf, self.rb = wire_modules(h.args.source)
        self.log = self.hp.Log(os.path.join(h.dir, name + ".jsonl"))
        sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.conn = self.hp.Connection(sock, self.log, timeout)
        self.client = self.hp.Client(self.conn, self.log)
        self.user = user
        self.step({"op": "hello", "agent": AGENT[0], "version": f"{AGENT[1]}.{AGENT[2]}"})
        self.step({"op": "auth", "username": USERS[user][0], "domain": DOMAIN,
                   "password": USERS[user][1], "expect": {"body/authenticationResult": 4}})

    def step(self, step):
        try:
            result = self.client.run_step(step)
            if "expect" in step:
                self.hp.check_expect(step["expect"], result[1])
        except (self.hp.PeerError, self.mw.WireError) as e:
            raise Failure(f"{self.user}'s {step['op']}: {e}")
        return result

    def open_channels(self):
        """A relay channel (5) and a file channel (6)."""
        self.step({"op": "createchannel", "channelID": self.RELAY,
                   "objectType": "VlVolumeRelayServer", "expect": {"status": 0}})
        self.step({"op": "createchannel", "channelID": self.FILES, "objectType": "VlFileChannel",
                   "expect": {"status": 0}})
        return self

    def request(self, channel, msg_type, record):
        """Sends a request and returns (frame, logged reply)."""
        return self.wait(lambda: self.client.request({}, channel, msg_type, record), msg_type)

    def wait(self, receive, what):
        """`receive`'s answer; a peer that closes or says nothing within the connection's time-out
        fails the case."""
        try:
            return receive()
        except (self.hp.PeerError, self.mw.WireError) as e:
            raise Failure(f"{self.user}'s {what}: {e}")

    def save(self, record, flags):
        """SaveObject of `record` with the store flags `flags`; the reply's store status."""
        return self.save_reply(record, flags)[0]

    def save_reply(self, record, flags):
        """SaveObject: (store status, the stored record the reply carries, decoded, or None)."""
        body = self.rb.datastore_msg(self.rf.Value(8, self.rf.serialize(record)), flags=flags)
        return self.status_and_record(self.request(self.RELAY, "SaveObject", body)[1])

    def remove(self, path, flags=0):
        """RemoveObject of `path` with the store flags `flags`; the reply's store status."""
        _, reply = self.request(self.RELAY, "RemoveObject", self.rb.path_msg(path, flags=flags))
        return reply["body"]["fields"]["status"]["uint"]

    def get_object(self, path):
        """GetObject: (store status, the record decoded or None)."""
        return self.status_and_record(
            self.request(self.RELAY, "GetObject", self.rb.path_msg(path))[1])

    def status_and_record(self, reply):
        fields = reply["body"]["fields"]
        data = fields.get("DsObjRec", {}).get("binary")
        return fields["status"]["uint"], self.rf.decode(bytes.fromhex(data)) if data else None

    def get_file(self, group, key, count):
        """GetFile: (status of the reply's body, its text, sha256 of the file part or None)."""
        _, reply = self.request(self.FILES, "GetFile", self.rb.file_msg(group, key, 0, count))
        fields = reply["body"]["fields"]
        sent = reply["fileSha256"] if reply["flags"] & self.mw.FLAG_FILE else None
        return fields["status"]["uint"], fields["descrip"]["string"], sent

    def program_id(self, channel=7):
        """A volume id for the peer's program, asked for as a new program does. The ids of its
        records in another user's bucket are "<volume id>_<rest>"."""
        self.step({"op": "createchannel", "channelID": channel,
                   "objectType": "VlVolumeBootstrapChannel", "expect": {"status": 0}})
        _, reply = self.request(channel, "VolBootstrap", self.rb.record("VlBootstrapMsg",
                                                                        id=self.rb.sint(0)))
        given = reply["body"]["fields"]["id"]["int"]
        check(given > 0, f"{self.user}'s program got volume id {given}")
        return given

    def close(self):
        self.conn.close()


def wait_for_server_copies(data, paths, what, seconds=90):
    """Until the server's file folder holds the bytes of every file of `paths`."""
    wanted = sorted(sha256(p) for p in paths)

    def arrived():
        files = [p for p in server_files(data) if not p.endswith(".part")]
        return sorted(sha256(p) for p in files) == wanted
    wait_until(arrived, what, seconds)


def member_field_names(record, key):
    info = member(record, key)
    return set() if info is None else {f.name.decode() for f in info.fields}


def case_hostile_files(h):
    """No file the server can read reaches a peer but a member's own: file groups saved by alice
    and carol whose member names /etc/passwd, a file beside the data folder, <data>/../x, or
    another member's or another user's stored file as its LocalPath (local only, or not) never
    yield those bytes, each refusal logged with the user who asked; the stored records keep no
    LocalPath, HaveLocalCopy or cb_local of a peer, flagged local or not; a normal upload and
    download still work."""
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    beside = os.path.join(h.dir, "beside.txt")
    with open(beside, "wb") as f:
        f.write(b"beside the data folder\n" * 40)
    with open(os.path.join(h.dir, "x"), "wb") as f:
        f.write(b"reached through the data folder's parent\n" * 30)
    a, b = start_pair(h, server.port)
    (orig, jpg), = make_sources(h, 1, 30_000, 5_000)
    check(ask(a, f"addgroup grp0 {orig} {jpg}", "").startswith("saved /vl/10000/grp0"),
          "grp0 not saved on A")
    wait_for_server_copies(data, [orig, jpg], "grp0's files on the server")
    stored_orig = next(p for p in server_files(data) if p.endswith(".orig.jpg"))
    fetch_every_member(b, [(orig, jpg)])

    alice = Wire(h, server.port, "alice", "alice").open_channels()
    rb = alice.rb
    status, grp0 = alice.get_object("/vl/10000/grp0")
    check(status == 0 and grp0 is not None, f"alice's GetObject of grp0: {status}")
    targets = {"passwd": "/etc/passwd", "beside": beside, "up": os.path.join(data, "..", "x"),
               "stored": stored_orig}
    # (name suffix, flags of LocalPath and HaveLocalCopy, store flags of the save: sync upload,
    # local save, sync download with a change id)
    variants = [("u", 1, 0x08, 0), ("l", 1, 0, 0), ("d", 1, 0x10, 7), ("n", 0, 0, 0)]
    refused = []
    for name, target in targets.items():
        size = os.path.getsize(target)
        for suffix, local_flags, flags, ch in variants:
            path = f"/vl/10000/{name}{suffix}"
            record = rb.file_group(path, {"orig": rb.file_info(
                size, local_path=target, have_local=True, local_flags=local_flags)}, ch=ch)
            saved = alice.save(record, flags)
            check(saved == 0, f"alice's save of {path} answered {saved}")
            status, text, sent = alice.get_file(path, "orig", size)
            check(status != 0 and sent is None, f"GetFile {path} ({target}) answered {status} "
                                                f"{text!r} with {sent}")
            refused.append(path)
    # A merge into alice's own group by a local save that names /etc/passwd as its file.
    merge = rb.record(grp0.otype.decode(), p=rb.path("/vl/10000/grp0"), global_map=rb.rf.Record(
        [rb.rf.Field(b"orig", rb.rf.Record([
            rb.rf.Field(b"LocalPath", rb.path("/etc/passwd"), flags=1),
            rb.rf.Field(b"HaveLocalCopy", rb.boolean(True), flags=1)], b"VlFileInfo"))]))
    check(alice.save(merge, 0) == 0, "alice's merge into grp0 was refused")
    status, text, sent = alice.get_file("/vl/10000/grp0", "orig", os.path.getsize(orig))
    check(status == 0 and sent == sha256(orig), f"grp0's own orig after the merge: {status} "
                                                f"{text!r}")

    # carol names alice's stored original in a group of her own, and asks for alice's group.
    carol = Wire(h, server.port, "carol", "carol").open_channels()
    size = os.path.getsize(stored_orig)
    for suffix, local_flags in (("u", 1), ("n", 0)):
        path = f"/vl/10001/steal{suffix}"
        check(carol.save(rb.file_group(path, {"orig": rb.file_info(
            size, local_path=stored_orig, have_local=True, local_flags=local_flags)}), 0x08) == 0,
            f"carol's save of {path}")
        status, text, sent = carol.get_file(path, "orig", size)
        check(status != 0 and sent is None, f"carol's GetFile {path}: {status} {text!r} {sent}")
        refused.append(path)
    status, text, sent = carol.get_file("/vl/10000/grp0", "orig", size)
    check((status, text, sent) == (2, "access denied", None),
          f"carol's GetFile of alice's grp0: {status} {text!r}")
    for wire in (alice, carol):
        wire.close()
    # A refusal of a named file says whose request it was: the first of a period in a line that
    # names one of her refused members, the others counted under her and the kind. The peer's
    # own member fields never reached the store, so the server holds no copy of any of these.
    log = server.log()
    for user in sorted({path.split("/")[2] for path in refused}):
        named = [path for path in refused if path.split("/")[2] == user
                 and f"UserId:{user}, file not available locally: {path}:orig" in log]
        check(named, f"no refusal line of user {user}")

    # The normal download still works after all this.
    fetch_every_member(b, [(orig, jpg)])
    end_all(server, a, b)
    served = store_records(h.args.source, os.path.join(data, "store"))
    for path in refused:
        names = member_field_names(served[path], "orig")
        check(not names & {"LocalPath", "HaveLocalCopy", "cb_local"},
              f"{path} stored the peer's member fields: {sorted(names)}")
    names = member_field_names(served["/vl/10000/grp0"], "orig")
    check("LocalPath" in names, f"grp0 lost the server's own LocalPath: {sorted(names)}")
    own = value(member(served["/vl/10000/grp0"], "orig"), "LocalPath")
    check(own == stored_orig.encode(), f"grp0's LocalPath is {own}, not {stored_orig}")


class NullLog:
    """A peer log that keeps nothing (hundreds of short connections)."""

    def write(self, event, **fields):
        pass


def hang_up(h, port, first, second, timing, abort):
    """One connection: alice logs in, asks for a channel of type `first`, then one of type
    `second`, and closes at once (`timing` says when; `abort` resets instead of closing)."""
    hp, mw, _, rb = wire_modules(h.args.source)
    sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    log = NullLog()
    conn = hp.Connection(sock, log, WAIT)
    client = hp.Client(conn, log)
    try:
        client.run_step({"op": "hello", "agent": AGENT[0], "version": f"{AGENT[1]}.{AGENT[2]}"})
        _, reply = client.run_step({"op": "auth", "username": USERS["alice"][0],
                                    "domain": DOMAIN, "password": USERS["alice"][1]})
        check(reply["body"]["authenticationResult"] == 4, "alice's login failed")
        create = [mw.message(0, 10 + i, "vl.createchannel",
                             mw.CreateChanRequest(5 + i, kind).record())
                  for i, kind in enumerate((first, second))]
        if timing == "together":
            sock.sendall(create[0] + create[1])
        elif timing == "cut":  # closed in the middle of the second request
            sock.sendall(create[0])
            client.wait_for(lambda f: f.header.msgID == 10)
            sock.sendall(create[1][:len(create[1]) // 2])
        elif timing == "answered":  # both answered, then a request on each, then closed
            sock.sendall(create[0] + create[1])
            client.wait_for(lambda f: f.header.msgID == 11)
            sock.sendall(mw.message(5, 1, "ExecuteQuery", rb.query_msg("/vl/10000", query_id=1)) +
                         mw.message(6, 1, "GetFile", rb.file_msg("/vl/10000/grp0", "orig", 0, 10)))
        else:  # "after-first": the first answered, the second sent, closed at once
            sock.sendall(create[0])
            client.wait_for(lambda f: f.header.msgID == 10)
            sock.sendall(create[1])
    finally:
        if abort:  # lingering for 0 s: the close resets the connection
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, (1).to_bytes(4, sys.byteorder) +
                            (0).to_bytes(4, sys.byteorder))
        sock.close()


def case_hangups(h):
    """200 connections of a signed-in peer that asks for two channels (relay and relay, relay
    and file, file and file, file and relay) and hangs up at once, at four moments (right after
    sending both requests, after the first answer, in the middle of the second request, after
    both answers and a request on each), closing or resetting: the server lives through them,
    logs no sanitizer report, and a normal client still syncs."""
    import concurrent.futures
    data = os.path.join(h.dir, "server")
    # A connection's teardown is a debug line.
    server = h.start_server(data, conf=conf_with_loggers(h, {"framework.connection": "debug1"}))
    kinds = ["VlVolumeRelayServer", "VlFileChannel"]
    pairs = [(x, y) for x in kinds for y in kinds]
    timings = ["together", "after-first", "cut", "answered"]
    plans = [(pairs[i % 4], timings[(i // 4) % 4], (i // 16) % 2 == 1) for i in range(200)]
    failures = []

    def run(plan):
        (first, second), timing, abort = plan
        try:
            hang_up(h, server.port, first, second, timing, abort)
        except Exception as e:  # noqa: BLE001 - every failure is reported below
            failures.append(f"{first}+{second} {timing} abort={abort}: {e}")

    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        list(pool.map(run, plans))
    print(f"200 connections hung up in {time.monotonic() - started:.1f} s")
    check(server.alive(), f"the server died (status {server.popen.returncode})")
    check(not failures, f"{len(failures)} connections failed, first: {failures[:3]}")
    # Every connection was taken down; none of their channels is left.
    wait_until(lambda: server.log().count("scheduling teardown") >= 200, "200 teardowns")
    a, b = start_pair(h, server.port)
    check(ask(a, "save after hello", "saved ").startswith("saved /vl/10000/after"),
          "A's save after the hang-ups")
    check(ask(b, f"wait after hello {WAIT}", "record ", WAIT + 5).endswith(" hello"),
          "A's record did not reach B after the hang-ups")
    end_all(server, a, b)
    for report in ("AddressSanitizer", "LeakSanitizer", "runtime error:", "Segmentation"):
        check(report not in server.log(), f"the server logged '{report}'")


def case_queries(h):
    """carol's ExecuteQuery over every record type of "/", "/vl", alice's bucket and her own
    each ends with the end of its results within 5 s: a refusal with the store's status in the
    reply's status text; nothing of alice's reaches her, her own records do."""
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    carol = Wire(h, server.port, "carol", "carol", timeout=5).open_channels()
    every = [carol.rb.test_spec()]
    for index, path in enumerate(["/", "/vl", "/vl/10000", "/vl/10001"]):
        started = time.monotonic()
        frame, reply = carol.request(Wire.RELAY, "ExecuteQuery",
                                     carol.rb.query_msg(path, query_id=index, specs=every))
        records = []
        # Results come first; the end of the results is the one of type 3.
        while reply["body"]["fields"]["type"]["int"] != 3:
            rec = reply["body"]["fields"].get("DsObjRec", {}).get("binary")
            if rec:
                records.append(value(carol.rf.decode(bytes.fromhex(rec)), "p").decode())
            msg_id = frame.header.msgID
            frame, reply = carol.wait(lambda: carol.client.wait_for(
                lambda f: f.header.msgID == msg_id and f.header.flags & carol.mw.FLAG_REPLY),
                f"ExecuteQuery {path}")
        took = time.monotonic() - started
        print(f"ExecuteQuery {path}: {len(records)} records, ended in {took:.2f} s, status "
              f"{reply['status']} '{reply['statusText']}'")
        check(took < 5, f"ExecuteQuery {path} ended after {took:.1f} s")
        check(reply["type"] == "QueryResult" and reply["status"] == 0,
              f"ExecuteQuery {path} ended with {reply['type']} status {reply['status']}")
        check(not [p for p in records if p.startswith("/vl/10000/")],
              f"ExecuteQuery {path} gave carol alice's records")
        if path in ("/", "/vl"):
            check(reply["statusText"].startswith("query ended with status ") and not records,
                  f"ExecuteQuery {path}: status text {reply['statusText']!r}")
        if path == "/vl/10001":
            check("/vl/10001/0_root_album" in records, f"carol's own records: {records}")
    carol.close()
    check(server.stop() == 0, "server did not stop cleanly")


# ---------------------------------------------------------------- main


def photo_jpeg(path, width, height, seed):
    """A real JPEG of `width` x `height` made by ImageMagick (a plasma fractal of `seed`)."""
    subprocess.run(["convert", "-size", f"{width}x{height}", "-seed", str(seed), "plasma:fractal",
                    "-quality", "85", path], check=True, timeout=WAIT)


def case_bitmap_download(h):
    """B, with no local copy, asks the bitmap loader for large bitmaps of groups whose
    jpg1600x1200 only the server holds: the loader downloads it through B's file cache at the
    priority of the request's kind, decodes and scales it, and the file B received is A's,
    byte for byte."""
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    a = h.start_client("clientA", server.port, "alice")
    a.wait_out("ready 10001")
    b = h.start_client("clientB", server.port, "alice")
    b.wait_out("ready 10002")
    for client in (a, b):
        ask(client, "sync", "sync started")
    # kind, requested size, download priority
    requests = [(1, (1000, 750), 2), (2, (800, 600), 2), (3, (1600, 1200), 5),
                (4, (1200, 900), 5)]
    sources = []
    for i in range(len(requests)):
        orig = os.path.join(h.dir, f"orig{i}.jpg")
        with open(orig, "wb") as f:
            f.write(os.urandom(50_000 + i))
        jpg = os.path.join(h.dir, f"large{i}.jpg")
        photo_jpeg(jpg, 1600, 1200, i + 1)
        sources.append((orig, jpg))
        check(ask(a, f"addgroup grp{i} {orig} {jpg}", "").startswith(f"saved /vl/10000/grp{i}"),
              f"grp{i} not saved on A")
    wanted = sorted(sha256(p) for pair in sources for p in pair)

    def uploaded():
        # Without the small copies the server makes of the photos.
        files = [p for p in server_files(data)
                 if not p.endswith(".part") and ".jpg400x400." not in p]
        return sorted(sha256(p) for p in files) == wanted
    wait_until(uploaded, "A's files on the server", 90)

    for i, (kind, (width, height), priority) in enumerate(requests):
        answer = ""

        def loaded():
            # B may not yet hold the group, or only a copy from before the upload finished.
            nonlocal answer
            answer = ask(b, f"loadbitmap grp{i} {width} {height} {kind} {WAIT}", "", WAIT + 5)
            if answer.startswith(("absent", "bitmapfailed")):
                time.sleep(0.5)
                return False
            return True
        wait_until(loaded, f"a bitmap of grp{i} on B", 60)
        print(answer)
        words = answer.split(" ", 7)
        check(words[:7] == ["bitmap", f"/vl/10000/grp{i}", str(width), str(height), "priority",
                            str(priority), "file"], f"kind {kind}: {answer}")
        local = words[7]
        check(local.startswith(b.data), f"grp{i} downloaded outside B's folder: {local}")
        check(sha256(local) == sha256(sources[i][1]), f"grp{i} arrived changed on B")
        # The delivered file ran the waiting load task (on the loader's listener pool).
        check(f"Received file reference {local}" in b.log(), f"grp{i}: no delivery logged")
        # Served from B's cache now: nothing is downloaded again.
        again = ask(b, f"loadbitmap grp{i} {width} {height} {kind} {WAIT}", "", WAIT + 5)
        check(again == f"bitmap /vl/10000/grp{i} {width} {height} priority - file {local}",
              f"grp{i} asked again: {again}")

    for client in (a, b):
        client.send("exit")
        check(client.wait_exit() == 0, f"{client.name} ended with {client.popen.returncode}")
    check(server.stop() == 0, "server did not stop cleanly")


def main(argv, cases=None):
    """Runs the case named on the command line: a case_<name> function of `cases` (a script's
    globals()), or of this driver's own."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--photos", help="the desktop program, for the cases that run it")
    parser.add_argument("case")
    args = parser.parse_args(argv[1:])
    case = (globals() if cases is None else cases).get("case_" + args.case)
    if case is None:
        print(f"unknown case {args.case}")
        return 2

    def on_alarm(signum, frame):
        raise CaseTimeout(f"the case did not end within {CASE_DEADLINE} s")

    signal.signal(signal.SIGALRM, on_alarm)
    signal.signal(signal.SIGTERM, on_alarm)  # CTest's own timeout: clean up all the same
    h = Harness(args)
    failed = skipped = False
    signal.alarm(CASE_DEADLINE)
    try:
        case(h)
    except Skipped as e:
        print(f"skipped: {e}")
        skipped = True
    except (Failure, CaseTimeout, subprocess.SubprocessError, OSError, KeyError) as e:
        print(f"FAILED: {e}")
        traceback.print_exc(file=sys.stdout)
        failed = True
    finally:
        signal.alarm(0)
        failed = h.finish(failed)
    print("FAILED" if failed else "skipped" if skipped else "ok")
    return 1 if failed else SKIPPED if skipped else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
