#!/usr/bin/python3
"""What one peer can make photos-server hold is bounded from its first byte, seen from peers
speaking the wire protocol (tests/oracles/handshake_peer.py) against the shipped configuration
(with a shorter stall time where a case waits for a peer that stopped reading to be ended):

  bounds_e2e.py --server BIN --client BIN --source DIR CASE

  connections  3,000 connections from 127.0.0.2 (the service listens on 127.0.0.1), half of them
            idle, half trickling a byte twice a second, none saying hello: alice still signs in
            and saves within ALICE_SECONDS, and the address's oldest giving way is logged.
  places    40 addresses (127.0.0.2-41) want 32 connections each that never say hello, each
            reopened as soon as the service ends it: 1,280 against 1,024 places. alice signs in
            and saves within ALICE_SECONDS five times over 20 s while the service holds more than 1,024
            handles, and the oldest of the busiest address giving way is logged.
  vanished  16 connections of alice signed in and then silent (a device gone without a word):
            her 17th sign-in is answered within ALICE_SECONDS, the quietest of the 16 is ended in words,
            and the 17th is served.
  working_places  16 connections of alice each get and save a record every 2 s while two more
            of hers sign in, three times each: every new sign-in is refused in words ("signed
            in on too many devices") after waiting at most a few seconds for one to be idle,
            and none of the 16 working connections is ended or misses an answer.
  anonymous_places  with every sign-in passed through (anonymous peers), 40 anonymous sign-ins
            from 127.0.0.2 each hold no place of those not signed in: the 33rd and later are
            answered too, and a connection of the address that has not signed in yet is
            served.
  file_limit  the service may open FILE_LIMIT files; alice's and carol's connections signed in
            until it can accept no more, and one more peer waiting in its backlog: for 3 s the
            service spends little processor time and writes little log (the pause of its
            acceptor told once), and once two connections closed, the waiting peer is answered.
  streams   two connections of carol (signed in) and two that never sign in stream 91-byte
            messages to a channel that does not exist without pause: each of alice's requests
            meanwhile is answered within ALICE_SECONDS.
  half_sent  20 connections each send 60 MB of a record that claims 64 MB, before any hello:
            the service's resident size rises by less than HALF_SENT_MB, and alice signs in.
  unread_heartbeats  two connections that never sign in send heartbeats for 7 s and never read
            the answers: both are ended (one line each names the address), the resident size
            rises by less than UNREAD_MB, and alice is answered as before.
  unread_live_queries  carol's two connections with a 4 kB receive buffer each open 500 live
            queries on her bucket and never read; her saves of 15,000-character records there
            (from a third connection that reads) each reach all 1,000 of them: both are ended
            once they took nothing for the stall time (the line names carol), the resident size
            stays within LIVE_QUERIES_MB over 400 saves, and every save is answered.
  unread_queries  carol asks for 500 one-shot queries over 100 records of 30,000 characters on
            one connection that never reads: the resident size rises by less than
            UNREAD_QUERIES_MB; read afterwards, each query was answered whole or refused in words
            past the connection's queries in flight (unless the output bound ended the
            connection, in a line that names carol); alice is answered as before.
  channels  8 connections of carol ask for 50,000 channels each: 32 per connection are made, the
            others refused in words, the resident size rises by less than CHANNELS_MB, and a new
            connection of hers still makes its channels.

Uses the harness of e2e_driver.py beside it (every wait has a deadline; no process or port is
left behind).
"""

import os
import resource
import selectors
import socket
import struct
import sys
import threading
import time

import e2e_driver as d

ALICE_ID, CAROL_ID = 10000, 10001
# What each case may add to the service's resident size.
HALF_SENT_MB = 64
UNREAD_MB = 64
LIVE_QUERIES_MB = 300
UNREAD_QUERIES_MB = 128
CHANNELS_MB = 64
# The shipped bounds (server.xml).
CHANNELS_PER_CONNECTION = 32
ONE_SHOT_PER_CONNECTION = 16
# The stall time of the cases that wait for a peer that stopped reading to be ended, in their
# own copy of the configuration: the shipped one is as long as a quiet peer is given.
STALL_SECONDS = 20
NOT_SIGNED_IN_TOTAL = 1024
# How long alice may wait for her sign-in and save, or for one answer, beside the other peers.
# Shut out, she waits out the 60 s sign-in deadline or a peer's stall time; a loaded
# machine running the whole suite has taken 2.4 s to serve her in turn.
ALICE_SECONDS = 10


# ---------------------------------------------------------------- helpers


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")) // 1024


def sanitized(pid):
    """The address sanitizer keeps freed memory in quarantine: its resident size says nothing."""
    with open(f"/proc/{pid}/maps") as f:
        return "libasan" in f.read()


def check_growth(server, before, bound, what):
    grown = resident_mb(server.popen.pid) - before
    print(f"{what}: resident size {grown} MB over {before} MB")
    d.check(sanitized(server.popen.pid) or grown < bound,
            f"{what} took the server {grown} MB higher (bound {bound} MB)")


def watch_growth(server, before, bound, what, seconds, until=lambda: False):
    """Watches the resident size for `seconds` (or until `until()` holds) and fails as soon as
    it rose by `bound` MB: a service without the bound is stopped before it takes the host."""
    end = time.monotonic() + seconds
    while time.monotonic() < end and not until():
        grown = resident_mb(server.popen.pid) - before
        d.check(sanitized(server.popen.pid) or grown < bound,
                f"{what} took the server {grown} MB higher (bound {bound} MB)")
        time.sleep(0.1)


def record(rb, path, **fields):
    values = {"dn": rb.text(""), "ch": rb.sint(0), "d": rb.boolean(False), "f": rb.uint(12)}
    values.update(fields)
    rec = rb.record("VlDatastoreObject", p=rb.path(path), **values)
    rec.fields.sort(key=lambda f: f.name)
    return rec


def raw_frame(mw, channel, msg_id, msg_type):
    """One message with an empty body, as the wire format lays it out."""
    return mw.message(channel, msg_id, msg_type, mw.EmptyMessage().record())


def stream(sock, data, stop):
    """Sends `data` again and again until `stop` is set or the peer closes."""
    try:
        while not stop.is_set():
            sock.sendall(data)
    except OSError:
        pass


class HeaderReader:
    """Reads whole messages from a socket and keeps only their headers: (msgID, type, status,
    status text) each; fast enough for the hundreds of thousands of answers some cases count.
    Starts with what `wire`'s own reader had buffered."""

    def __init__(self, wire):
        self.mw = wire.mw
        self.sock = wire.conn.sock
        self.buf = bytearray(wire.conn.reader.buf)

    def next(self):
        """The next header, or None once the service ended the stream."""
        message = self.next_with_record()
        return None if message is None else message[:4]

    def next_with_record(self):
        """The next header and the message's record bytes, or None at the end."""
        while True:
            if len(self.buf) >= 26:
                cb_header, cb_record, cb_file = struct.unpack_from(">HII", self.buf, 2)
                flags = struct.unpack_from(">I", self.buf, 22)[0]
                total = cb_header + cb_record + (cb_file if flags & self.mw.FLAG_FILE else 0)
                if len(self.buf) >= total:
                    c = self.mw.Cursor(self.buf[12:cb_header])
                    c.i32()
                    msg_id = c.i32()
                    c.u16()
                    c.u32()
                    msg_type, status, text = c.string(), c.i32(), c.string()
                    body = bytes(self.buf[cb_header:cb_header + cb_record])
                    del self.buf[:total]
                    return msg_id, msg_type, status, text, body
            try:
                data = self.receive()
            except ConnectionResetError:
                data = b""
            if not data:
                return None
            self.buf += data

    def receive(self):
        """The next bytes of the socket; empty (or None) at the end."""
        return self.sock.recv(1 << 20)


def raise_open_files():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


def start_with_stall(h, seconds=STALL_SECONDS):
    """photos-server with the shipped configuration but a stall time of `seconds`."""
    conf = d.conf_with_attributes(h, "stall.xml", "connection_limits",
                                  output_stall_seconds=seconds)
    return h.start_server(os.path.join(h.dir, "server"), conf=conf)


def unread_socket(port, receive_buffer=4096):
    """A connection to the service whose kernel takes little of what comes back."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.settimeout(d.WAIT)
    sock.connect(("127.0.0.1", port))
    return sock


def ended(sock, seconds=d.WAIT):
    """Whether the service ends the stream within `seconds` (what it sent is read first)."""
    sock.settimeout(seconds)
    try:
        while sock.recv(1 << 20):
            pass
        return True
    except ConnectionResetError:
        return True
    except OSError:
        return False


def signed_in_socket(h, port, user, name, receive_buffer=None):
    """A peer of `user` signed in on a socket that may keep a small receive buffer."""
    wire = d.Wire.__new__(d.Wire)
    wire.hp, wire.mw, wire.rf, wire.rb = d.wire_modules(h.args.source)
    wire.log = d.NullLog()
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.settimeout(d.WAIT)
    sock.connect(("127.0.0.1", port))
    wire.conn = wire.hp.Connection(sock, wire.log, d.WAIT)
    wire.client = wire.hp.Client(wire.conn, wire.log)
    wire.user = user
    wire.step({"op": "hello", "agent": d.AGENT[0], "version": f"{d.AGENT[1]}.{d.AGENT[2]}"})
    wire.step({"op": "auth", "username": d.USERS[user][0], "domain": d.DOMAIN,
               "password": d.USERS[user][1], "expect": {"body/authenticationResult": 4}})
    return wire


def alice_answers(h, server, seconds=ALICE_SECONDS):
    """alice signs in, opens her channels, saves and reads back, each answered within
    `seconds`: the longest any of the four took to be answered."""
    steps = []

    def timed(step):
        started = time.monotonic()
        result = step()
        steps.append(time.monotonic() - started)
        return result
    alice = timed(lambda: d.Wire(h, server.port, "alice", f"alice{time.monotonic_ns()}",
                                 timeout=seconds))
    timed(alice.open_channels)
    path = f"/vl/{ALICE_ID}/after"
    d.check(timed(lambda: alice.save(record(alice.rb, path), 0)) == 0,
            "alice's save after the peers")
    status, _ = timed(lambda: alice.get_object(path))
    d.check(status == 0, f"alice's GetObject after the peers: {status}")
    alice.close()
    return max(steps)


# ---------------------------------------------------------------- cases


def case_connections(h):
    raise_open_files()
    server = h.start_server(os.path.join(h.dir, "server"))
    held = []
    for _ in range(3000):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind(("127.0.0.2", 0))
        sock.settimeout(d.WAIT)
        sock.connect(("127.0.0.1", server.port))
        held.append(sock)
    stop = threading.Event()

    def trickle():
        while not stop.wait(0.5):
            for sock in held[::2]:
                try:
                    sock.send(b"\x05", socket.MSG_DONTWAIT)
                except OSError:
                    pass
    trickler = threading.Thread(target=trickle, daemon=True)
    trickler.start()
    try:
        started = time.monotonic()
        alice = d.Wire(h, server.port, "alice", "alice", timeout=ALICE_SECONDS).open_channels()
        status = alice.save(record(alice.rb, f"/vl/{ALICE_ID}/while_held"), 0)
        took = time.monotonic() - started
        print(f"alice signed in and saved in {took:.3f} s beside 3,000 connections")
        d.check(status == 0, f"alice's save answered {status}")
        d.check(took < ALICE_SECONDS, f"alice took {took:.1f} s to sign in and save")
        alice.close()
    finally:
        stop.set()
        trickler.join()
        for sock in held:
            sock.close()
    d.check("Connections of 127.0.0.2 not signed in reached 32" in server.log(),
            "no line of 127.0.0.2's places in the server's log")
    d.check(server.stop() == 0, "server did not stop cleanly")


def handles_of(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


class Holders:
    """`per_address` connections from each of `addresses` that never say hello, each reopened as
    soon as the service ends it, on a thread of their own until stopped."""

    def __init__(self, port, addresses, per_address):
        self.port = port
        self.selector = selectors.DefaultSelector()
        self.reopened = 0
        self.stop = threading.Event()
        for address in addresses:
            for _ in range(per_address):
                self.open(address)
        self.thread = threading.Thread(target=self.hold, daemon=True)
        self.thread.start()

    def open(self, address):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind((address, 0))
        sock.settimeout(d.WAIT)
        sock.connect(("127.0.0.1", self.port))
        sock.setblocking(False)
        self.selector.register(sock, selectors.EVENT_READ, address)

    def hold(self):
        while not self.stop.is_set():
            for key, _ in self.selector.select(0.1):
                try:
                    if key.fileobj.recv(1 << 16):
                        continue  # the words it was ended with; the end follows
                except BlockingIOError:
                    continue
                except OSError:
                    pass
                self.selector.unregister(key.fileobj)
                key.fileobj.close()
                try:
                    self.open(key.data)
                    self.reopened += 1
                except OSError:
                    pass  # the address is tried again with the next one ended

    def close(self):
        self.stop.set()
        self.thread.join()
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        self.selector.close()


def case_places(h):
    # The service keeps half the handles it may open for connections that sign in: its places
    # for those not signed in are fewer than the shipped 1,024 under a limit of 2,048.
    if raise_open_files() < 2 * NOT_SIGNED_IN_TOTAL:
        raise d.Skipped(f"the service may not open {2 * NOT_SIGNED_IN_TOTAL} files, so it has "
                        f"fewer than {NOT_SIGNED_IN_TOTAL} places for peers not signed in")
    server = h.start_server(os.path.join(h.dir, "server"))
    holders = Holders(server.port, [f"127.0.0.{i}" for i in range(2, 42)], 32)
    try:
        most, filled = 0, time.monotonic()
        for i, at in enumerate((2, 5, 10, 15, 20)):
            time.sleep(max(0.0, filled + at - time.monotonic()))
            started = time.monotonic()
            alice = d.Wire(h, server.port, "alice", f"alice{i}", timeout=ALICE_SECONDS).open_channels()
            status = alice.save(record(alice.rb, f"/vl/{ALICE_ID}/while_full{i}"), 0)
            took = time.monotonic() - started
            most = max(most, handles_of(server.popen.pid))
            alice.close()
            print(f"alice signed in and saved in {took:.3f} s beside 1,280 connections "
                  f"({holders.reopened} reopened so far)")
            d.check(status == 0, f"alice's save answered {status}")
            d.check(took < ALICE_SECONDS, f"alice took {took:.1f} s to sign in and save")
    finally:
        holders.close()
    print(f"the service held up to {most} handles")
    d.check(most > NOT_SIGNED_IN_TOTAL, f"the service held only {most} handles")
    d.check(holders.reopened > 0, "no connection gave way")
    d.check(f"Connections not signed in reached {NOT_SIGNED_IN_TOTAL}" in server.log(),
            "no line of the full places in the server's log")
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_vanished(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    # Signed in, then saying nothing and reading nothing.
    silent = [signed_in_socket(h, server.port, "alice", f"alice{i}") for i in range(16)]
    time.sleep(1)
    started = time.monotonic()
    newest = signed_in_socket(h, server.port, "alice", "alice16")
    took = time.monotonic() - started
    print(f"alice's 17th sign-in answered in {took:.3f} s")
    d.check(took < ALICE_SECONDS, f"alice's 17th sign-in took {took:.1f} s")
    newest.open_channels()
    d.check(newest.save(record(newest.rb, f"/vl/{ALICE_ID}/from_the_17th"), 0) == 0,
            "the 17th connection's save")
    # The quietest of the 16 (the first: each signed in after it) was ended in words.
    reader = HeaderReader(silent[0])
    words = []
    while (header := reader.next()) is not None:
        words.append(header)
    d.check(("vl_proto_error" in [w[1] for w in words]) and
            any("gave way" in w[3] for w in words),
            f"the quietest connection ended with {words[-2:]}")
    for wire in silent:
        wire.close()
    newest.close()
    d.check(server.stop() == 0, "server did not stop cleanly")


class Working(threading.Thread):
    """A connection of `user` at work: a get and a save of its own record every `every` seconds
    until stopped; `failure` says what went wrong (an answer missing, the connection ended)."""

    def __init__(self, h, port, user, name, every=2.0):
        super().__init__(daemon=True)
        self.wire = d.Wire(h, port, user, name, timeout=ALICE_SECONDS).open_channels()
        self.path = f"/vl/{ALICE_ID}/{name}"
        self.every, self.rounds, self.failure = every, 0, None
        self.stopped = threading.Event()

    def run(self):
        try:
            d.check(self.wire.save(record(self.wire.rb, self.path), 0) == 0, "first save")
            while not self.stopped.wait(self.every):
                status, _ = self.wire.get_object(self.path)
                d.check(status == 0, f"get answered {status}")
                d.check(self.wire.save(record(self.wire.rb, self.path,
                                              dn=self.wire.rb.text(f"{self.rounds}")), 0) == 0,
                        "save")
                self.rounds += 1
        except Exception as e:  # a failed check, the socket's end, the peer's own errors
            self.failure = f"round {self.rounds + 1}: {e}"

    def finish(self):
        self.stopped.set()
        self.join()
        self.wire.close()


def sign_in_answer(h, port, user):
    """A new connection of `user` says hello and signs in: (the auth reply's authenticated
    flag, its status text, the seconds it took to be answered)."""
    hp, mw, _, _ = d.wire_modules(h.args.source)
    sock = socket.create_connection(("127.0.0.1", port), timeout=d.WAIT)
    client = hp.Client(hp.Connection(sock, d.NullLog(), d.WAIT), d.NullLog())
    try:
        client.run_step({"op": "hello", "agent": d.AGENT[0],
                         "version": f"{d.AGENT[1]}.{d.AGENT[2]}"})
        started = time.monotonic()
        frame, answer = client.run_step({"op": "auth", "username": d.USERS[user][0],
                                         "domain": d.DOMAIN, "password": d.USERS[user][1]})
        return (answer["body"]["authenticated"], frame.header.statusText,
                time.monotonic() - started)
    finally:
        sock.close()


def case_working_places(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    working = [Working(h, server.port, "alice", f"worker{i}") for i in range(16)]
    for worker in working:
        worker.start()
    answers = []
    try:
        time.sleep(3)

        def newcomer(n):
            for attempt in range(3):
                answers.append(sign_in_answer(h, server.port, "alice"))
                time.sleep(2)
        newcomers = [threading.Thread(target=newcomer, args=(n,), daemon=True) for n in range(2)]
        for thread in newcomers:
            thread.start()
        for thread in newcomers:
            thread.join()
    finally:
        for worker in working:
            worker.finish()
    for authenticated, text, took in answers:
        print(f"a 17th sign-in: authenticated {authenticated} after {took:.2f} s: {text!r}")
    rounds = [worker.rounds for worker in working]
    print(f"rounds of the 16 working connections: {rounds}")
    d.check(not [w.failure for w in working if w.failure],
            f"working connections failed: {[w.failure for w in working if w.failure][:3]}")
    d.check(len(answers) == 6 and not any(a[0] for a in answers),
            f"the new sign-ins were taken: {answers}")
    d.check(all("signed in on too many devices" in a[1].lower() for a in answers),
            f"the new sign-ins were not told why: {answers}")
    d.check(max(a[2] for a in answers) < ALICE_SECONDS, f"the new sign-ins waited: {answers}")
    d.check(min(rounds) >= 5, f"the working connections made too few rounds: {rounds}")
    d.check("of them gives way to each new one" not in server.log(),
            "a working connection gave way")
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_anonymous_places(h):
    with open(os.path.join(h.args.source, "app/server/server.xml")) as f:
        conf = f.read().replace('passthrough="false"', 'passthrough="true"')
    anonymous = os.path.join(h.dir, "anonymous.xml")
    with open(anonymous, "w") as f:
        f.write(conf)
    server = h.start_server(os.path.join(h.dir, "server"), conf=anonymous)
    hp, mw, _, _ = d.wire_modules(h.args.source)

    def from_127_0_0_2(steps, what):
        """A new connection of 127.0.0.2 that runs `steps`: its client and the last step's
        answer."""
        sock = socket.create_connection(("127.0.0.1", server.port), timeout=d.WAIT,
                                        source_address=("127.0.0.2", 0))
        client = hp.Client(hp.Connection(sock, d.NullLog(), d.WAIT), d.NullLog())
        hello = {"op": "hello", "agent": d.AGENT[0], "version": f"{d.AGENT[1]}.{d.AGENT[2]}"}
        try:
            answers = [client.run_step(step) for step in [hello] + steps]
        except (hp.PeerError, mw.WireError, OSError) as e:
            raise d.Failure(f"{what} from 127.0.0.2: {e}")
        return client, answers[-1][1]

    sign_in = {"op": "auth", "username": "anyone", "domain": d.DOMAIN, "password": "any"}
    held = []
    for i in range(40):
        client, answer = from_127_0_0_2([sign_in], f"anonymous sign-in {i + 1}")
        d.check(answer["body"]["authenticated"], f"anonymous sign-in {i + 1}: {answer['body']}")
        held.append(client)
    held.append(from_127_0_0_2([], "a connection not signed in")[0])
    for client in held:
        client.conn.close()
    d.check(server.stop() == 0, "server did not stop cleanly")


FILE_LIMIT = 36


def cpu_seconds(pid):
    """The processor time `pid` has used so far (user and system), in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def case_file_limit(h):
    server = h.start_server(os.path.join(h.dir, "server"),
                            prefix=["prlimit", f"--nofile={FILE_LIMIT}:{FILE_LIMIT}", "--"])
    hp, mw, _, _ = d.wire_modules(h.args.source)
    held = []
    # Signed in until the service takes no more: a connection it cannot accept waits in its
    # backlog, its hello unanswered.
    waiting = None
    for i in range(32):
        user = "alice" if i < 16 else "carol"
        sock = socket.create_connection(("127.0.0.1", server.port), timeout=5)
        client = hp.Client(hp.Connection(sock, d.NullLog(), 5), d.NullLog())
        try:
            client.run_step({"op": "hello", "agent": d.AGENT[0],
                             "version": f"{d.AGENT[1]}.{d.AGENT[2]}"})
        except (OSError, hp.PeerError, mw.WireError):
            waiting = sock
            break
        client.run_step({"op": "auth", "username": d.USERS[user][0], "domain": d.DOMAIN,
                         "password": d.USERS[user][1]})
        held.append(sock)
    d.check(waiting is not None, f"the service accepted all {len(held)} connections")
    print(f"the service took {handles_of(server.popen.pid)} handles, {len(held)} connections "
          "signed in")
    log_before, cpu_before = len(server.log()), cpu_seconds(server.popen.pid)
    time.sleep(3)
    spent = cpu_seconds(server.popen.pid) - cpu_before
    written = len(server.log()) - log_before
    print(f"at its file limit for 3 s the service spent {spent:.2f} s of processor time and "
          f"wrote {written} bytes of log")
    d.check(spent < 1, f"the service spent {spent:.2f} s of processor time in 3 s")
    d.check(written < 64 * 1024, f"the service wrote {written} bytes of log in 3 s")
    d.check(server.log().count("Accepting paused") == 1,
            "the acceptor's pause is not told once")
    for sock in held[:2]:
        sock.close()
    # The peer that waited is accepted once handles came back, and answered.
    client = hp.Client(hp.Connection(waiting, d.NullLog(), d.WAIT), d.NullLog())
    waiting.settimeout(d.WAIT)
    started = time.monotonic()
    client.run_step({"op": "hello", "agent": d.AGENT[0], "version": f"{d.AGENT[1]}.{d.AGENT[2]}"})
    print(f"the waiting peer was answered {time.monotonic() - started:.2f} s after the close")
    for sock in held[2:] + [waiting]:
        sock.close()
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_streams(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    alice = d.Wire(h, server.port, "alice", "alice", timeout=ALICE_SECONDS).open_channels()
    path = f"/vl/{ALICE_ID}/answered"
    d.check(alice.save(record(alice.rb, path), 0) == 0, "alice's first save")
    mw = alice.mw
    burst = b"".join(raw_frame(mw, 77, i + 1, "x") for i in range(2000))
    d.check(len(burst) == 2000 * 91, f"the streamed messages are {len(burst) / 2000} bytes")
    socks = [signed_in_socket(h, server.port, "carol", f"carol{i}").conn.sock for i in range(2)]
    socks += [unread_socket(server.port) for _ in range(2)]
    stop = threading.Event()
    streamers = [threading.Thread(target=stream, args=(sock, burst, stop), daemon=True) for sock in socks]
    for streamer in streamers:
        streamer.start()
    try:
        time.sleep(0.5)
        longest = 0.0
        for _ in range(10):
            started = time.monotonic()
            status, _ = alice.get_object(path)
            longest = max(longest, time.monotonic() - started)
            d.check(status == 0, f"alice's GetObject answered {status}")
        print(f"alice's longest answer beside four streaming peers: {longest:.3f} s")
        d.check(longest < ALICE_SECONDS, f"alice waited {longest:.1f} s for an answer")
    finally:
        stop.set()
        for sock in socks:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass  # already ended by the service
        for streamer in streamers:
            streamer.join()
        for sock in socks:
            sock.close()
    alice.close()
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_half_sent(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    hp, mw, rf, rb = d.wire_modules(h.args.source)
    header = mw.Header(channelID=0, msgID=1, type="vl.hello", cbRecord=64 << 20).encode()
    piece = bytes(1 << 20)
    before = resident_mb(server.popen.pid)

    def half_send():
        sock = socket.create_connection(("127.0.0.1", server.port), timeout=d.WAIT)
        try:
            sock.sendall(header)
            for _ in range(60):
                sock.sendall(piece)
        except OSError:
            pass  # refused meanwhile
        finally:
            sock.close()
    senders = [threading.Thread(target=half_send, daemon=True) for _ in range(20)]
    for sender in senders:
        sender.start()
    watch_growth(server, before, HALF_SENT_MB, "20 half-sent records of 64 MB", d.WAIT,
                 lambda: not any(sender.is_alive() for sender in senders))
    time.sleep(1)
    check_growth(server, before, HALF_SENT_MB, "20 half-sent records of 64 MB")
    alice_answers(h, server)
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_unread_heartbeats(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    hp, mw, rf, rb = d.wire_modules(h.args.source)
    burst = b"".join(raw_frame(mw, 0, i + 1, "vl.heartbeat") for i in range(2000))
    before = resident_mb(server.popen.pid)
    socks = [unread_socket(server.port) for _ in range(2)]
    stop = threading.Event()
    streamers = [threading.Thread(target=stream, args=(sock, burst, stop), daemon=True) for sock in socks]
    for streamer in streamers:
        streamer.start()
    try:
        watch_growth(server, before, UNREAD_MB, "heartbeats never read", 7)
    finally:
        stop.set()
    for sock in socks:
        d.check(ended(sock), "a peer that never read its heartbeats' answers was kept")
    for streamer in streamers:
        streamer.join()
    for sock in socks:
        sock.close()
    check_growth(server, before, UNREAD_MB, "heartbeats never read")
    lines = [line for line in server.log().splitlines()
             if "Ending connection of 127.0.0.1:" in line]
    d.check(len(lines) == 2, f"{len(lines)} lines end the two connections: {lines[:3]}")
    alice_answers(h, server)
    d.check(server.stop() == 0, "server did not stop cleanly")


def open_live_queries(wire, path, count, channel=None):
    """`count` live queries over `path` told of every save (no first run), on the relay channel
    `channel` (the wire's own by default); not waited for."""
    rb = wire.rb
    for _ in range(count):
        msg_id = wire.client.new_id()
        body = rb.record("VlQueryMsg", query=rb.query(path, msg_id, notify_mask=0x80,
                                                      specs=[rb.test_spec()]),
                         authtok=rb.token(), first=rb.sint(-1), max=rb.sint(-1))
        wire.client.request({"msgID": msg_id, "wait": False},
                            wire.RELAY if channel is None else channel, "OpenQuery", body)


def case_unread_live_queries(h):
    server = start_with_stall(h)
    bucket = f"/vl/{CAROL_ID}"
    readers = []
    for i in range(2):
        wire = signed_in_socket(h, server.port, "carol", f"carol{i}", receive_buffer=4096)
        wire.open_channels()
        open_live_queries(wire, bucket, 500)
        readers.append(wire)
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    rb = carol.rb
    time.sleep(1)
    before = resident_mb(server.popen.pid)
    text = rb.text("x" * 15000)
    peak = before
    for i in range(400):
        d.check(carol.save(record(rb, f"{bucket}/long{i}", dn=text), 0) == 0,
                f"carol's save {i} was not answered 0")
        peak = max(peak, resident_mb(server.popen.pid))
        d.check(sanitized(server.popen.pid) or peak - before < LIVE_QUERIES_MB,
                f"after {i + 1} saves the server is {peak - before} MB higher")
    print(f"400 saves told to 1,000 unread queries: peak {peak - before} MB over {before} MB")
    # Ended once they took nothing of what waits for them for the stall time; read only then
    # (a peer that reads is served, and what it missed comes).
    ending = f"Ending connection of UserId:{CAROL_ID} at 127.0.0.1:"

    def lines():
        return [line for line in server.log().splitlines() if ending in line]
    d.wait_until(lambda: len(lines()) >= 2, "the ends of carol's two connections",
                 STALL_SECONDS + d.WAIT)
    for wire in readers:
        d.check(ended(wire.conn.sock), "a connection that never read its queries was kept")
        wire.conn.sock.close()
    d.check(len(lines()) == 2, f"{len(lines())} lines end carol's two connections: {lines()[:3]}")
    carol.close()
    alice_answers(h, server)
    d.check(server.stop() == 0, "server did not stop cleanly")


def check_answers(server, wire, before, asked, ended):
    """The one-shot queries asked and never read: the refusal past the bound, the service's
    growth meanwhile, then each query read answered whole or refused in words (all of them,
    unless the service ended the connection at its output bound)."""
    refusal = ("query ended with status 2: A connection may have at most "
               f"{ONE_SHOT_PER_CONNECTION} one-shot queries in flight.")
    watch_growth(server, before, UNREAD_QUERIES_MB, "500 one-shot queries never read", d.WAIT,
                 lambda: refusal.split(": ", 1)[1] in server.log())
    # The queries admitted run meanwhile; their results wait for the peer.
    watch_growth(server, before, UNREAD_QUERIES_MB, "500 one-shot queries never read", 3)
    check_growth(server, before, UNREAD_QUERIES_MB, "500 one-shot queries never read")

    # Read now: each query is answered whole (its 100 records, then the end) or refused in
    # words, unless the service ended the connection at its output bound.
    reader, results, ends = HeaderReader(wire), {}, {}
    while len(ends) < len(asked):
        message = reader.next_with_record()
        if message is None:
            break
        msg_id, msg_type, status, status_text, body = message
        if msg_type == "QueryResult" and msg_id in asked:
            results[msg_id] = results.get(msg_id, 0) + 1
            if d.value(wire.rf.decode(body), "type") == 3:  # the end of the results
                ends[msg_id] = status_text
    # A whole answer: every record of the bucket (the 100 and the user's own), then the end.
    whole = [m for m, t in ends.items() if t == "" and results[m] > 100]
    refused = [m for m, t in ends.items() if t == refusal and results[m] == 1]
    print(f"{len(whole)} queries answered whole, {len(refused)} refused")
    d.check(len(whole) + len(refused) == len(ends), f"other ends: {set(ends.values())}")
    d.check(refusal.split(": ", 1)[1] in server.log(), "no refusal in the server's log")
    # When the admitted queries' results outgrew the output bound, the connection was ended and
    # what waited for it dropped; otherwise every query was answered.
    if ended not in server.log():
        d.check(len(ends) == len(asked), f"{len(asked) - len(ends)} queries were never answered")
        d.check(len(whole) >= ONE_SHOT_PER_CONNECTION and refused,
                f"{len(whole)} queries answered whole, {len(refused)} refused")


def case_unread_queries(h):
    server = start_with_stall(h)
    bucket = f"/vl/{CAROL_ID}"
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    rb = carol.rb
    text = rb.text("y" * 30000)
    for i in range(100):
        d.check(carol.save(record(rb, f"{bucket}/wide{i}", dn=text), 0) == 0,
                f"carol's record {i}")
    carol.close()
    before = resident_mb(server.popen.pid)
    wire = signed_in_socket(h, server.port, "carol", "unread", receive_buffer=4096)
    wire.open_channels()
    asked = set()
    cut = False
    ended = f"Ending connection of UserId:{CAROL_ID} at 127.0.0.1:"
    for _ in range(500):
        msg_id = wire.client.new_id()
        try:
            wire.client.request({"msgID": msg_id, "wait": False}, wire.RELAY, "ExecuteQuery",
                                rb.query_msg(bucket, query_id=msg_id, specs=[rb.test_spec()]))
        except (ConnectionResetError, BrokenPipeError):
            # The admitted queries' results passed the output bound while the requests were
            # still going out (a fast service, a slow peer): the service ended the connection.
            d.wait_until(lambda: ended in server.log(), "the connection ended at its bound")
            cut = True
            break
        asked.add(msg_id)
    if cut:
        check_growth(server, before, UNREAD_QUERIES_MB, "500 one-shot queries never read")
    else:
        check_answers(server, wire, before, asked, ended)
    wire.conn.sock.close()
    alice_answers(h, server)
    d.check(server.stop() == 0, "server did not stop cleanly")


def ask_channels(wire, count):
    """Asks for `count` relay channels, in rounds of 5,000 so that neither side's buffers fill:
    the first CHANNELS_PER_CONNECTION with ids 100, 101, ..., the others all with id 99 (free
    while they are refused); the (status, text) of each answer, in order. Stops at the first
    round that is not answered as the bound wants."""
    mw, answers = wire.mw, []
    reader = HeaderReader(wire)
    refused = (6, "too many channels on this connection")

    def request(msg_id, channel):
        return mw.message(0, msg_id, "vl.createchannel",
                          mw.CreateChanRequest(channel, "VlVolumeRelayServer").record())
    # Past the bound every request is this one but for its message ID (bytes 16-19).
    later = bytearray(request(0, 99))
    for start in range(0, count, 5000):
        frames, ids = bytearray(), []
        for n in range(start, min(start + 5000, count)):
            msg_id = wire.client.new_id()
            if n < CHANNELS_PER_CONNECTION:
                frames += request(msg_id, 100 + n)
            else:
                struct.pack_into(">i", later, 16, msg_id)
                frames += later
            ids.append(msg_id)
        wire.conn.sock.sendall(frames)
        got = {}
        while len(got) < len(ids):
            header = reader.next()
            d.check(header is not None, f"{wire.user}'s connection ended")
            msg_id, msg_type, status, text = header
            if msg_type == "vl.createchannel":
                got[msg_id] = (status, text)
        answers += [got[i] for i in ids]
        wanted = [(0, "")] * min(len(answers), CHANNELS_PER_CONNECTION)
        if answers[:CHANNELS_PER_CONNECTION] != wanted or \
                set(answers[CHANNELS_PER_CONNECTION:]) - {refused}:
            break
    return answers


def case_channels(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    before = resident_mb(server.popen.pid)
    wires = [signed_in_socket(h, server.port, "carol", f"carol{i}") for i in range(8)]
    refused = (6, "too many channels on this connection")
    failures = []

    def ask(wire):
        try:
            answers = ask_channels(wire, 50000)
            if answers[:CHANNELS_PER_CONNECTION] != [(0, "")] * CHANNELS_PER_CONNECTION or \
                    len(answers) != 50000 or set(answers[CHANNELS_PER_CONNECTION:]) != {refused}:
                failures.append(f"{wire.user}'s answers: {sorted(set(answers))[:4]}, "
                                f"{answers.count((0, ''))} made of {len(answers)}")
        except d.Failure as e:
            failures.append(str(e))
    askers = [threading.Thread(target=ask, args=(wire,), daemon=True) for wire in wires]
    started = time.monotonic()
    for asker in askers:
        asker.start()
    for asker in askers:
        asker.join()
    print(f"8 x 50,000 channel requests answered in {time.monotonic() - started:.1f} s")
    d.check(not failures, f"{failures[:2]}")
    check_growth(server, before, CHANNELS_MB, "8 x 50,000 channel requests")
    for wire in wires:
        wire.close()
    again = d.Wire(h, server.port, "carol", "again").open_channels()
    again.close()
    d.check(server.stop() == 0, "server did not stop cleanly")


def main(argv):
    return d.main(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
