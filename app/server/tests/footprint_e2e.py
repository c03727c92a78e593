#!/usr/bin/python3
"""What photos-server leaves behind for itself is bounded by what it stores, seen from peers
speaking the wire protocol (tests/oracles/handshake_peer.py) against the shipped configuration:

  footprint_e2e.py --server BIN --client BIN --source DIR CASE

  connect_loop  for 30 s peers connect and close without pause (at once, after a hello, after
            a message larger than a peer may send before sign-in, after bytes that are no
            message from a new address each time) while an address holding all the
            connections it may before signing in keeps connecting, each new one ending its
            oldest: the service's log grows by less than LOOP_LOG_MB, the first giving way is
            told once and lines a period count the others.
  reset_loop  for 20 s peers from one address connect and reset at once (SO_LINGER 0), most of
            them before the service opened their connection: the service's log grows by less
            than LOOP_LOG_MB, the resets are told once and counted in a line a period, and
            alice is answered afterwards.
  store_files  30 saves of one 4 MB record leave the store's files within STORE_FILES_MB; the
            service killed (SIGKILL) in the middle of more such saves starts again on its store,
            which db5.3_verify finds sound and which holds the last record acknowledged.
  memory_back  16 connections of carol (her requests in flight bounded high enough to take them
            all) each send 24 MB of a 32 MB record: the service's resident size rises by more
            than half of that while it holds them, and once they closed comes back to within
            RETURNED_MB of where it began.
  invalid_id  saves at ids the store cannot take are refused with status 3 at once, each with a
            line or two of log, and never tried again.

Uses the harness of e2e_driver.py beside it (every wait has a deadline; no process or port is
left behind).
"""

import collections
import os
import struct
import re
import socket
import subprocess
import sys
import threading
import time

import e2e_driver as d
from bounds_e2e import record, resident_mb, sanitized, signed_in_socket

ALICE_ID = 10000
# The shipped bound on connections of one address not yet signed in (server.xml).
NOT_SIGNED_IN_PER_ADDRESS = 32
# What the 30 s loop may add to the service's log.
LOOP_LOG_MB = 4
# What the store's folder may hold after 30 saves of one 4 MB record: the record, a log file
# of Berkeley DB's default size and what a checkpoint keeps.
RECORD_MB = 4
STORE_FILES_MB = 40
# The flood: as many connections of carol as she may hold each send 3/4 of a record of
# FLOOD_RECORD_MB, then close.
FLOOD_CONNECTIONS = 16
FLOOD_RECORD_MB = 32
# How far above its start the service's resident size may stay after the flood, and how soon it
# comes back there: the service looks at what its arenas hold free every 5 s and gives it back
# once 32 MB more than before are resident beyond what is in use (less may stay after a trim).
RETURNED_MB = 40
RETURN_SECONDS = 20


def folder_mb(folder):
    total = 0
    for root, _, files in os.walk(folder):
        for name in files:
            try:
                total += os.path.getsize(os.path.join(root, name))
            except FileNotFoundError:
                pass  # a log file removed meanwhile
    return total / (1 << 20)


def log_mb(server):
    return os.path.getsize(server.err_path) / (1 << 20)


# ---------------------------------------------------------------- cases


def connect_and_close(port, source, first, stop, counts, hold=0):
    """Connects from `source`, sends `first` and closes at once, again and again until `stop`
    is set. A source ending in ".*" takes a new address of that network each time. With `hold`,
    the last `hold` connections stay open (what the service ended of them meanwhile included)."""
    n = 0
    held = collections.deque()
    while not stop.is_set():
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        n += 1
        try:
            sock.bind((source.replace("*", f"{n // 250 % 250}.{n % 250 + 1}"), 0))
            sock.connect(("127.0.0.1", port))
            if first:
                sock.sendall(first)
            counts[source] = counts.get(source, 0) + 1
        except OSError:
            pass
        held.append(sock)
        while len(held) > hold:
            held.popleft().close()
    for sock in held:
        sock.close()


def case_connect_loop(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    mw = d.wire_modules(h.args.source)[1]
    # 127.0.0.2 holds every connection it may before signing in: each of its next ones ends its
    # oldest.
    held = []
    for _ in range(NOT_SIGNED_IN_PER_ADDRESS):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind(("127.0.0.2", 0))
        sock.connect(("127.0.0.1", server.port))
        held.append(sock)
    time.sleep(1)  # accepted meanwhile
    before = log_mb(server)
    # Each address connects and closes in its own way: at once, after a hello, after a
    # message larger than a peer may send before sign-in; 127.0.0.2 ends its oldest each time.
    loops = {"127.0.0.3": b"",
             "127.0.0.4": mw.hello_request(d.AGENT[0], d.AGENT[1], d.AGENT[2], 1),
             "127.0.0.5": mw.Header(channelID=0, msgID=1, type="vl.hello",
                                    cbRecord=1 << 20).encode(),
             "127.1.*": b"GARBAGE!" * 8,
             "127.0.0.2": b""}
    stop, counts = threading.Event(), {}
    # 127.0.0.2 keeps its connections open, so that each new one finds its places full.
    threads = [threading.Thread(target=connect_and_close,
                                args=(server.port, source, first, stop, counts,
                                      NOT_SIGNED_IN_PER_ADDRESS if source == "127.0.0.2" else 0),
                                daemon=True)
               for source, first in loops.items() for _ in range(2)]
    for thread in threads:
        thread.start()
    try:
        time.sleep(30)
    finally:
        stop.set()
        for thread in threads:
            thread.join()
    time.sleep(1)
    grown = log_mb(server) - before
    print(f"30 s of connections ({counts}): the log grew by {grown:.2f} MB")
    d.check(all(counts.get(source, 0) > 1000 for source in loops),
            f"the loops made too few connections to tell: {counts}")
    d.check(grown < LOOP_LOG_MB, f"the log grew by {grown:.1f} MB in 30 s")
    log = server.log()
    d.check(log.count("Connections of 127.0.0.2 not signed in reached") == 1,
            "the first giving way of 127.0.0.2 is not told once")
    # Those after the first are told in lines that count them, once per period.
    # (Its connections ended for what they sent, a reset now and then, have lines of their own.)
    counted = [line for line in log.splitlines()
               if "more connections of 127.0.0.2 not signed in" in line]
    print("\n".join(counted))
    ended = sum(int(line.split("Ended ", 1)[1].split()[0]) for line in counted)
    d.check(len(counted) <= 4 and ended > 1000, f"the connections counted: {counted}")
    for sock in held:
        sock.close()
    alice = d.Wire(h, server.port, "alice", "alice", timeout=5).open_channels()
    d.check(alice.save(record(alice.rb, f"/vl/{ALICE_ID}/after"), 0) == 0, "alice's save")
    alice.close()
    d.check(server.stop() == 0, "server did not stop cleanly")


def reset_and_close(port, source, stop, counts):
    """Connects from `source` and resets the connection at once (SO_LINGER 0), again and again
    until `stop` is set."""
    linger = struct.pack("ii", 1, 0)
    while not stop.is_set():
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger)
        try:
            sock.bind((source, 0))
            sock.connect(("127.0.0.1", port))
            counts[source] = counts.get(source, 0) + 1
        except OSError:
            pass
        sock.close()


def case_reset_loop(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    time.sleep(1)
    before = log_mb(server)
    stop, counts = threading.Event(), {}
    threads = [threading.Thread(target=reset_and_close,
                                args=(server.port, "127.0.0.3", stop, counts), daemon=True)
               for _ in range(4)]
    for thread in threads:
        thread.start()
    try:
        time.sleep(20)
    finally:
        stop.set()
        for thread in threads:
            thread.join()
    time.sleep(1)
    grown = log_mb(server) - before
    print(f"20 s of connections reset at once ({counts}): the log grew by {grown:.2f} MB")
    d.check(counts.get("127.0.0.3", 0) > 10000, f"the loop made too few connections: {counts}")
    d.check(grown < LOOP_LOG_MB, f"the log grew by {grown:.1f} MB in 20 s")
    log = server.log()
    d.check(log.count("A connection of 127.0.0.3 was reset by its peer before it was opened") == 1,
            "the first reset of 127.0.0.3 is not told once")
    counted = [line for line in log.splitlines()
               if "more connections of 127.0.0.3 reset by their peers" in line]
    print("\n".join(counted))
    d.check(1 <= len(counted) <= 4, f"the resets counted: {counted}")
    alice = d.Wire(h, server.port, "alice", "alice", timeout=5).open_channels()
    d.check(alice.save(record(alice.rb, f"/vl/{ALICE_ID}/after"), 0) == 0, "alice's save")
    alice.close()
    d.check(server.stop() == 0, "server did not stop cleanly")


def letter(n):
    """The letter the text of big record `n` is made of, as the record format stores it."""
    return bytes([ord("a") + n % 26])


def big_record(rb, path, n):
    """A record of about RECORD_MB at `path`, its text made of letter(n)."""
    return record(rb, path, dn=rb.text(letter(n).decode() * (RECORD_MB << 20)))


def verify_store(data):
    """db5.3_verify on the closed store, after the recovery any open would run."""
    env = os.path.join(data, "store")
    subprocess.run(["db5.3_recover", "-h", env], check=True, timeout=d.WAIT)
    result = subprocess.run(["db5.3_verify", "-h", env, "default_db.bdb"], capture_output=True,
                            text=True, timeout=d.WAIT)
    d.check(result.returncode == 0, f"db5.3_verify: {result.stderr.strip()}")


def case_store_files(h):
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    store = os.path.join(data, "store")
    before = folder_mb(store)
    # Peers that keep no log of their messages (each reply carries the 4 MB record).
    alice = signed_in_socket(h, server.port, "alice", "alice").open_channels()
    path = f"/vl/{ALICE_ID}/big"
    for n in range(30):
        d.check(alice.save(big_record(alice.rb, path, n), 0) == 0, f"save {n}")
    held = folder_mb(store)
    print(f"30 saves of one {RECORD_MB} MB record: the store holds {held:.1f} MB "
          f"(from {before:.1f} MB): {sorted(os.listdir(store))}")
    d.check(held < STORE_FILES_MB, f"the store holds {held:.0f} MB for one {RECORD_MB} MB record")

    # Killed in the middle of more saves: the store opens again, sound, with the last save
    # acknowledged.
    acknowledged = []
    stop = threading.Event()

    def save_on():
        n = 30
        try:
            while not stop.is_set():
                if alice.save(big_record(alice.rb, path, n), 0) == 0:
                    acknowledged.append(n)
                n += 1
        except (d.Failure, OSError):
            pass  # the service was killed
    saver = threading.Thread(target=save_on, daemon=True)
    saver.start()
    d.wait_until(lambda: len(acknowledged) >= 3, "three more saves")
    server.kill()
    stop.set()
    saver.join()
    server = h.start_server(data, port=server.port)
    again = signed_in_socket(h, server.port, "alice", "again").open_channels()
    status, stored = again.get_object(path)
    d.check(status == 0, f"the record after the restart: status {status}")
    # The last save acknowledged, or the one under way when the service was killed.
    last = acknowledged[-1]
    first = d.value(stored, "dn")[:1]
    d.check(first in (letter(last), letter(last + 1)),
            f"the record after the restart starts with {first!r}, the last acknowledged with "
            f"{letter(last)!r}")
    again.close()
    d.check(server.stop() == 0, "server did not stop cleanly")
    held = folder_mb(store)
    print(f"after the kill, the restart and a close: the store holds {held:.1f} MB")
    d.check(held < STORE_FILES_MB, f"the store holds {held:.0f} MB after the restart")
    verify_store(data)


class PeakWatch(threading.Thread):
    """Samples the resident size of process `pid` every 50 ms until stopped; `peak` is the
    highest seen."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak = pid, resident_mb(pid)
        self.stopped = threading.Event()
        self.start()

    def run(self):
        while not self.stopped.wait(0.05):
            self.peak = max(self.peak, resident_mb(self.pid))

    def stop(self):
        self.stopped.set()
        self.join()


def case_memory_back(h):
    # One user's requests in flight may claim all the records at once, each with its message's
    # header: every half-sent record is buffered side by side, and no connection waits for
    # room. What the service's memory return does is logged.
    claims = FLOOD_CONNECTIONS * ((FLOOD_RECORD_MB + 1) << 20)
    conf = d.conf_with_attributes(h, "flood.xml", "connection_limits",
                                  request_bytes_per_user=claims)
    with open(conf) as f:
        document = f.read()
    document, found = re.subn(r"(<log_manager [^>]*>)",
                              r"\g<1><logger name='framework.memory' level='debug1'/>", document)
    d.check(found == 1, "the configuration has no log_manager")
    with open(conf, "w") as f:
        f.write(document)
    server = h.start_server(os.path.join(h.dir, "server"), conf=conf)
    mw = d.wire_modules(h.args.source)[1]
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    d.check(alice.save(record(alice.rb, f"/vl/{ALICE_ID}/before"), 0) == 0, "alice's save")
    if sanitized(server.popen.pid):
        alice.close()
        d.check(server.stop() == 0, "server did not stop cleanly")
        raise d.Skipped("the address sanitizer keeps freed memory: nothing to measure")
    time.sleep(1)
    before = resident_mb(server.popen.pid)
    watch = PeakWatch(server.popen.pid)
    # Each of carol's connections sends 3/4 of a save of FLOOD_RECORD_MB, then waits to close.
    header = mw.Header(channelID=5, msgID=99, type="SaveObject",
                       cbRecord=FLOOD_RECORD_MB << 20).encode()
    chunk = os.urandom(1 << 20)
    socks = [signed_in_socket(h, server.port, "carol", f"carol{i}").conn.sock
             for i in range(FLOOD_CONNECTIONS)]

    def half_send(sock):
        try:
            sock.sendall(header)
            for _ in range(FLOOD_RECORD_MB * 3 // 4):
                sock.sendall(chunk)
        except OSError:
            pass  # ended by the service meanwhile
    senders = [threading.Thread(target=half_send, args=(sock,), daemon=True) for sock in socks]
    for sender in senders:
        sender.start()
    for sender in senders:
        sender.join()
    flood = FLOOD_CONNECTIONS * FLOOD_RECORD_MB * 3 // 4
    try:
        # The service holds the records side by side: it rose by far more than it may keep (at
        # least twice RETURNED_MB), and more than one record at a time would take.
        risen = max(2 * RETURNED_MB, flood // 2)
        d.wait_until(lambda: watch.peak - before > risen,
                     f"the resident size {risen} MB above its start while {flood} MB are held",
                     d.WAIT, lambda: f"at most {watch.peak} MB from {before} MB")
    finally:
        for sock in socks:
            sock.close()
        watch.stop()

    def memory():
        """The resident size, what the service's memory return did, and where most is resident
        (kB, mapping)."""
        given = [line for line in server.log().splitlines() if "[framework.memory]" in line]
        maps, name = [], None
        with open(f"/proc/{server.popen.pid}/smaps") as f:
            for line in f:
                if re.match(r"[0-9a-f]+-[0-9a-f]+ ", line):
                    name = line.strip()
                elif line.startswith("Rss:"):
                    maps.append((int(line.split()[1]), name))
        return (f"{resident_mb(server.popen.pid)} MB from {before} MB; {given}; "
                f"most resident: {sorted(maps, reverse=True)[:3]}")
    d.wait_until(lambda: resident_mb(server.popen.pid) - before < RETURNED_MB,
                 f"the resident size back within {RETURNED_MB} MB of its start", RETURN_SECONDS,
                 memory)
    print(f"{FLOOD_CONNECTIONS} half-sent {FLOOD_RECORD_MB} MB records: resident {before} MB, "
          f"at most {watch.peak} MB while held, {resident_mb(server.popen.pid)} MB after the close")
    d.check(alice.save(record(alice.rb, f"/vl/{ALICE_ID}/after"), 0) == 0, "alice's save after")
    alice.close()
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_invalid_id(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    # Ids with a part the store never takes, as a save and as a sync upload (flags 8).
    for path, flags in ((f"/vl/{ALICE_ID}/a/b/c", 0), (f"/vl/{ALICE_ID}/Bad id", 0),
                        (f"/vl/{ALICE_ID}/x.y", 8)):
        before = len(server.log().splitlines())
        status = alice.save(record(alice.rb, path), flags)
        d.check(status == 3, f"the save at {path} answered {status}")
        time.sleep(0.2)
        lines = server.log().splitlines()[before:]
        print(f"save at {path}: status {status}, {len(lines)} lines")
        d.check(not any("re-executing" in line or "aborting after" in line for line in lines),
                f"the save at {path} was tried again: {lines[:4]}")
        d.check(len(lines) <= 3, f"the save at {path} wrote {len(lines)} lines: {lines[:4]}")
    status, _ = alice.get_object(f"/vl/{ALICE_ID}/a/b/c")
    d.check(status == 1, f"the refused record was stored: status {status}")
    d.check(alice.save(record(alice.rb, f"/vl/{ALICE_ID}/fine"), 0) == 0, "alice's next save")
    alice.close()
    d.check(server.stop() == 0, "server did not stop cleanly")


def main(argv):
    return d.main(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
