#!/usr/bin/python3
"""What a request costs is what it makes photos-server do: a small request on a large record
costs its user what the service reads or rewrites for it, and one user's store work takes turns
with everyone else's. Seen from peers speaking the wire protocol (tests/oracles/handshake_peer.py)
against the shipped configuration:

  request_cost_e2e.py --server BIN --client BIN --source DIR CASE

  file_lookups  carol's photo carries a caption of 60 MB; one connection of hers pipelines
            "GetFile" of a member the photo does not have for 20 s, reading the refusals: the
            service's resident size stays within LOOKUPS_MB (her request bounds and a record or
            two being read) and alice signs in, saves and reads back within ALICE_SECONDS.
  push_lookups  the same with "PushFile".
  spread_lookups  the caption is 1 MB and 16 connections of carol pipeline the requests, half
            "GetFile" and half "PushFile": the same bounds hold.
  large_record_saves  carol's record holds 60 MB; one connection of hers pipelines saves of
            1 kB to another field of it for 10 s: alice is answered within REWRITE_SECONDS
            (a save that rewrites the record holds the store for the whole rewrite, so alice
            may wait for one), and the large field is kept. Run by hand, not in the suite: on
            two loaded cores running the suite one rewrite alone comes near REWRITE_SECONDS.
  save_behind_rewrite  carol sends a 1 kB save to her 60 MB record; alice's small save, sent
            0.2 s later, waits for its rewrite; alice's next read, on a store that is free again,
            is answered within FREE_READ_SECONDS, or a third of her save's wait on a host slow
            enough to stretch that wait: what alice waited for was carol's work, not hers, and
            her turn is not held for it.
  live_notices  carol keeps 40 live queries of her bucket open on one connection, reading what
            comes, and saves a record of 60 MB: every query is told of it, and the service's
            resident size rises by less than NOTICES_MB meanwhile (a notice's copy of the record
            is made for one query at a time, the others catching up as the peer takes them).
  spread_live_notices  the same with carol's 40 live queries spread over 10 connections of 4
            relay channels each, one query a channel: the same bound holds (a notice's copy is
            made for one of her queries at a time, whichever channel it is on).
  refused_log  16 connections of carol send refused "GetFile" and "PushFile" requests without
            pause for 20 s: the service's log grows by less than REFUSED_LOG_MB, and the refusals
            are told in a line that names carol.
  peer_lines  floods of requests the service refuses, each for LINES_SECONDS: a stranger's 16
            connections asking for channels before signing in; 16 of carol's asking for channel
            ids in use, for channels of a type there is none of, saving without a record, saving
            at an id the store never takes, incrementing a counter, sending requests of a type
            there is none of (which get no answer), pushing the original of a photo whose push
            runs (the service's pull of it never answered), pushing an original of a kind her
            quotas give no room; one of hers asking "GetFile" of a different 256 kB key each
            time. Each flood adds less than LINES_MB and LINES lines to the log,
            and every save without a record or at such an id is answered with status 3.

Uses the harness of e2e_driver.py and the helpers of bounds_e2e.py and flow_e2e.py beside it.
"""

import os
import socket
import struct
import sys
import threading
import time

import bounds_e2e as b
import e2e_driver as d
import flow_e2e as f
import rights_e2e as r

CAROL_ID = b.CAROL_ID
# carol's request bounds (64 MB of her requests' bytes) and the records read for her now: a
# lookup of a 60 MB caption holds it read and parsed.
LOOKUPS_MB = 256
# alice's sign-in, channels, save and read-back each, while carol's work runs. On an idle
# machine she is answered in well under a second; a loaded machine running the whole suite
# takes longer to serve her in turn, so the case allows half as much again.
ALICE_SECONDS = 5.0
# alice's wait while one rewrite of carol's 60 MB record holds the store.
REWRITE_SECONDS = 2.0
# Long enough for several rewrites; the 60 MB record's save and read-back take the rest.
REWRITE_FLOOD_SECONDS = 10
REFUSED_LOG_MB = 3
# alice's read once carol's rewrite ended: a read of a small record on a free store.
FREE_READ_SECONDS = 0.5
SECONDS = 20
# One flood of peer_lines: its kind of refusal is told in a line or two, with the connections'
# own lines (a count told as a period ends, a sign-in) beside them.
LINES_SECONDS = 3
LINES_MB = 0.25
LINES = 20
# A save of a record of NOTICE_RECORD_BYTES heard by LIVE_QUERIES live queries of its saver: the
# service holds the record, its save's reply and a notice or two on the way out, not a copy per
# query (about 450 MB over its start with one query or forty; forty took 1,000 MB when each
# notice was copied at once).
LIVE_QUERIES = 40
# spread_live_notices: LIVE_QUERIES over this many connections of this many relay channels
# each (a user keeps at most 16 connections; the saver's is one of them).
SPREAD_CONNECTIONS = 10
SPREAD_CHANNELS = 4
NOTICE_RECORD_BYTES = 60 << 20
NOTICES_MB = 640


class Notices:
    """Reads what the service sends a connection of live queries, counting the notices
    heard."""

    def __init__(self, wire):
        self.wire = wire
        wire.conn.sock.settimeout(None)
        self.notices = 0
        self.thread = threading.Thread(target=self.read, args=(b.HeaderReader(wire),),
                                       daemon=True)
        self.thread.start()

    def read(self, reader):
        while True:
            try:
                message = reader.next()
            except OSError:
                return  # closed by the case
            if message is None:
                return
            if message[1] == "QueryResult":
                self.notices += 1

    def close(self):
        self.wire.conn.sock.shutdown(socket.SHUT_RDWR)
        self.wire.conn.sock.close()
        self.thread.join(d.WAIT)


class Peak:
    """The service's highest resident size, watched until stopped."""

    def __init__(self, server):
        self.pid = server.popen.pid
        self.peak = b.resident_mb(self.pid)
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while not self.stopped.wait(0.05):
            try:
                self.peak = max(self.peak, b.resident_mb(self.pid))
            except OSError:
                return  # the service ended: the case fails on what it waited for

    def stop(self):
        self.stopped.set()
        self.thread.join()
        return max(self.peak, b.resident_mb(self.pid))


class AliceRounds(f.AliceWatch):
    """alice's rounds as flow_e2e.py watches them, held to `seconds`."""

    def __init__(self, h, server, every, seconds=ALICE_SECONDS):
        self.seconds = seconds
        super().__init__(h, server, every)

    def finish(self, what):
        self.stopped.set()
        self.join()
        print(f"{what}: alice answered {self.rounds} times, longest {self.longest:.2f} s")
        d.check(self.failure is None, f"{what}: {self.failure}")
        d.check(self.rounds > 0, f"{what}: alice was never answered")
        d.check(self.longest < self.seconds,
                f"{what}: alice waited {self.longest:.1f} s for an answer")


def photo(rb, path, caption_bytes):
    """A file group with one member "orig" and a caption of `caption_bytes` characters."""
    group = rb.file_group(path, {"orig": rb.file_info(1000, present=False)})
    for field in group.fields:
        if field.name == b"dn":
            field.value = rb.text("c" * caption_bytes)
    return r.ordered(group)


def save_photo(h, server, path, caption_bytes):
    carol = d.Wire(h, server.port, "carol", "carol", timeout=120).open_channels()
    d.check(carol.save(photo(carol.rb, path, caption_bytes), 0) == 0, "carol's photo")
    carol.close()


class Flood:
    """Connections of carol that each send `frame(n, wire)` without pause and read every answer,
    until stopped; `answers` counts the answers per connection."""

    def __init__(self, h, server, count, frame):
        self.wires = [b.signed_in_socket(h, server.port, "carol", f"flood{n}")
                      for n in range(count)]
        self.answers = [0] * count
        self.stop = threading.Event()
        self.threads = []
        for n, wire in enumerate(self.wires):
            wire.open_channels()
            self.threads.append(threading.Thread(target=self.read, args=(n, b.HeaderReader(wire)),
                                                 daemon=True))
            self.threads.append(threading.Thread(target=self.send, args=(wire, frame(n, wire)),
                                                 daemon=True))
        for thread in self.threads:
            thread.start()

    def read(self, n, reader):
        while True:
            message = reader.next()
            if message is None:
                return
            self.answers[n] += 1

    def send(self, wire, frame):
        # 16 requests at a time, each under a message ID of its own.
        batch = bytearray()
        for n in range(16):
            one = bytearray(frame)
            struct.pack_into(">i", one, 16, 1000 + n)
            batch += one
        try:
            while not self.stop.is_set():
                wire.conn.sock.sendall(batch)
        except OSError:
            pass  # closed below

    def close(self):
        self.stop.set()
        f.close_all(self.wires, self.threads)
        # One user's own connections share her turns; all of them together must get through.
        print(f"answers per connection: {self.answers}")
        d.check(sum(self.answers) > 0, f"answers per connection: {self.answers}")


def file_request(kind, group, key):
    def frame(_, wire):
        return wire.mw.message(wire.FILES, wire.client.new_id(), kind,
                               wire.rb.file_msg(group, key, 0, 1000))
    return frame


def lookups(h, caption_bytes, connections, kinds):
    server = h.start_server(os.path.join(h.dir, "server"))
    group = f"/vl/{CAROL_ID}/photo"
    save_photo(h, server, group, caption_bytes)
    time.sleep(1)
    before = b.resident_mb(server.popen.pid)
    what = f"{connections} connection(s) of {'/'.join(kinds)} on a {caption_bytes >> 20} MB caption"
    flood = Flood(h, server, connections,
                  lambda n, wire: file_request(kinds[n % len(kinds)], group, "missing")(n, wire))
    watch = AliceRounds(h, server, every=1.0)
    try:
        b.watch_growth(server, before, LOOKUPS_MB, what, SECONDS)
    finally:
        watch.finish(what)
        flood.close()
    b.check_growth(server, before, LOOKUPS_MB, what)
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_file_lookups(h):
    lookups(h, 60 << 20, 1, ["GetFile"])


def case_push_lookups(h):
    lookups(h, 60 << 20, 1, ["PushFile"])


def case_spread_lookups(h):
    lookups(h, 1 << 20, 16, ["GetFile", "PushFile"])


def case_large_record_saves(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    path = f"/vl/{CAROL_ID}/large"
    carol = d.Wire(h, server.port, "carol", "carol", timeout=120).open_channels()
    rb = carol.rb
    d.check(carol.save(b.record(rb, path, dn=rb.text("l" * (60 << 20)), small=rb.text("")), 0)
            == 0, "carol's record of 60 MB")
    carol.close()
    time.sleep(1)

    def frame(_, wire):
        # Only the small field: the large one stays as it lies, and each save rewrites it.
        saved = b.record(wire.rb, path, small=wire.rb.text("s" * 1000))
        saved.fields = [field for field in saved.fields if field.name != b"dn"]
        return f.save_frame(wire, wire.client.new_id(), saved)
    flood = Flood(h, server, 1, frame)
    watch = AliceRounds(h, server, every=1.0, seconds=REWRITE_SECONDS)
    try:
        time.sleep(REWRITE_FLOOD_SECONDS)
    finally:
        watch.finish("1 kB saves to a record of 60 MB")
        flood.close()
    carol = d.Wire(h, server.port, "carol", "carol", timeout=120).open_channels()
    status, stored = carol.get_object(path)
    d.check(status == 0 and len(d.value(stored, "dn")) == 60 << 20,
            f"carol's record after the saves: {status}")
    carol.close()
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_save_behind_rewrite(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    path = f"/vl/{CAROL_ID}/large"
    carol = b.signed_in_socket(h, server.port, "carol", "carol")
    carol.open_channels()
    rb = carol.rb
    # Each save's reply carries the whole record back: read by its header and status alone.
    reader = b.HeaderReader(carol)
    large = b.record(rb, path, dn=rb.text("l" * (60 << 20)), small=rb.text(""))
    started = time.monotonic()
    carol.conn.sock.sendall(f.save_frame(carol, carol.client.new_id(), large))
    d.check(f.expect_saved(carol, reader, None) == 1, "carol's record of 60 MB")
    # A turn held after that save (once held for as long as the save took, at most 10 s) is over
    # before carol's rewrite starts, so that alice's save surely waits for the rewrite.
    free = time.monotonic() + min(time.monotonic() - started, 10) + 1
    alice = d.Wire(h, server.port, "alice", "alice", timeout=120).open_channels()
    mine = f"/vl/{b.ALICE_ID}/note"
    d.check(alice.save(b.record(alice.rb, mine), 0) == 0, "alice's record")
    time.sleep(max(free - time.monotonic(), 0))

    # Only the small field: the large one stays as it lies, and the save rewrites it.
    saved = b.record(rb, path, small=rb.text("s" * 1000))
    saved.fields = [field for field in saved.fields if field.name != b"dn"]
    replies = []
    read = threading.Thread(target=lambda: replies.append(f.expect_saved(carol, reader, None)),
                            daemon=True)
    read.start()
    carol.conn.sock.sendall(f.save_frame(carol, carol.client.new_id(), saved))
    time.sleep(0.2)
    started = time.monotonic()
    d.check(alice.save(b.record(alice.rb, mine, small=rb.text("a")), 0) == 0, "alice's save")
    waited = time.monotonic() - started
    started = time.monotonic()
    status, _ = alice.get_object(mine)
    answered = time.monotonic() - started
    print(f"alice's save waited {waited:.2f} s behind carol's rewrite; her next read took "
          f"{answered:.3f} s")
    d.check(status == 0, f"alice's read answered {status}")
    d.check(answered < max(FREE_READ_SECONDS, waited / 3),
            f"alice's read on a free store took {answered:.2f} s after her save waited "
            f"{waited:.2f} s behind carol's")
    read.join(120)
    d.check(replies == [1], "carol's 1 kB save was not answered")
    alice.close()
    carol.close()
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_refused_log(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    group = f"/vl/{CAROL_ID}/photo"
    save_photo(h, server, group, 0)
    before = os.path.getsize(server.err_path) / (1 << 20)
    kinds = ["GetFile", "PushFile"]
    flood = Flood(h, server, 16,
                  lambda n, wire: file_request(kinds[n % 2], group, "missing")(n, wire))
    time.sleep(SECONDS)
    flood.close()
    grown = os.path.getsize(server.err_path) / (1 << 20) - before
    print(f"refused file requests for {SECONDS} s: the log grew by {grown:.2f} MB")
    d.check(grown < REFUSED_LOG_MB, f"refused file requests grew the log by {grown:.1f} MB")
    d.check(f"UserId:{CAROL_ID}" in server.log(), "no line names carol's refused requests")
    d.check(server.stop() == 0, "server did not stop cleanly")


def stranger_socket(h, port):
    """A peer that said hello and never signs in."""
    wire = d.Wire.__new__(d.Wire)
    wire.hp, wire.mw, wire.rf, wire.rb = d.wire_modules(h.args.source)
    wire.log = d.NullLog()
    wire.conn = wire.hp.Connection(socket.create_connection(("127.0.0.1", port), timeout=d.WAIT),
                                   wire.log, d.WAIT)
    wire.client = wire.hp.Client(wire.conn, wire.log)
    wire.user = "stranger"
    wire.step({"op": "hello", "agent": d.AGENT[0], "version": f"{d.AGENT[1]}.{d.AGENT[2]}"})
    return wire


def create_channel(channel, kind):
    def frame(_, wire):
        return wire.mw.message(0, wire.client.new_id(), "vl.createchannel",
                               wire.mw.CreateChanRequest(channel, kind).record())
    return frame


def save_without_record(_, wire):
    return wire.mw.message(wire.RELAY, wire.client.new_id(), "SaveObject",
                           wire.rb.datastore_msg(wire.rb.NULL))


def counter_increment(_, wire):
    """An increment of a serial counter, which only the service itself may make."""
    return wire.mw.message(wire.RELAY, wire.client.new_id(), "IncrCounter", wire.rb.path_msg(
        f"/vl/{CAROL_ID}/c", otype="VlCounterMsg.VlPathMsg", init_val=wire.rb.uint(0),
        incr_amnt=wire.rb.uint(1)))


class LineFlood:
    """`wires` each sending `frames(n, wire)` (an iterable of frames, the message ID at bytes
    16-19 replaced by the sender's own) without pause until stopped, and reading every answer:
    `answers` holds (type, status, body) of the first few answers and `count` all of them."""

    def __init__(self, wires, frames):
        self.wires = wires
        self.answers, self.count = [], 0
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.threads = []
        for n, wire in enumerate(wires):
            self.threads.append(threading.Thread(target=self.read, args=(b.HeaderReader(wire),),
                                                 daemon=True))
            self.threads.append(threading.Thread(target=self.send, args=(wire, frames(n, wire)),
                                                 daemon=True))
        for thread in self.threads:
            thread.start()

    def read(self, reader):
        while True:
            message = reader.next_with_record()
            if message is None:
                return
            with self.lock:
                self.count += 1
                if len(self.answers) < 16:
                    self.answers.append((message[1], message[2], message[4]))

    def send(self, wire, frames):
        msg_id = 1000
        try:
            for frame in frames:
                one = bytearray(frame)
                msg_id += 1
                struct.pack_into(">i", one, 16, msg_id)
                wire.conn.sock.sendall(one)
                if self.stop.is_set():
                    return
        except OSError:
            pass  # closed below

    def close(self):
        self.stop.set()
        f.close_all(self.wires, self.threads)


def repeated(frame):
    def frames(n, wire):
        one = frame(n, wire)
        while True:
            yield one
    return frames


def distinct_keys(group, key_bytes):
    """"GetFile" of `group` naming a different key of `key_bytes` characters each time."""
    def frames(_, wire):
        marker = "K00000000"
        one = bytearray(wire.mw.message(wire.FILES, 1, "GetFile", wire.rb.file_msg(
            group, marker + "k" * (key_bytes - len(marker)), 0, 1000)))
        for encoding in ("utf-8", "utf-16-be", "utf-16-le"):
            at = one.find(marker.encode(encoding))
            if at >= 0:
                break
        d.check(at >= 0, "the key's place in the GetFile request")
        n = 0
        while True:
            n += 1
            one[at:at + len(marker.encode(encoding))] = f"K{n:08d}".encode(encoding)
            yield bytes(one)
    return frames


def case_peer_lines(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    group = f"/vl/{CAROL_ID}/photo"
    save_photo(h, server, group, 0)
    # An original no quota of carol's has room for: every push of it is refused for the quota.
    unpaid = f"/vl/{CAROL_ID}/unpaid"
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    d.check(carol.save(r.ordered(carol.rb.file_group(unpaid, {"orig": carol.rb.file_info(
        1000, extension=".png", present=False)})), 0) == 0, "carol's photo of a .png original")
    carol.close()

    def carols(count):
        return [b.signed_in_socket(h, server.port, "carol", f"lines{n}").open_channels()
                for n in range(count)]

    floods = [
        ("channel requests before sign-in",
         lambda: [stranger_socket(h, server.port) for _ in range(16)],
         repeated(create_channel(d.Wire.RELAY, "VlVolumeRelayServer"))),
        ("channel ids in use", lambda: carols(16),
         repeated(create_channel(d.Wire.RELAY, "VlVolumeRelayServer"))),
        ("channels of no such type", lambda: carols(16),
         repeated(create_channel(50, "VlNoSuchChannel"))),
        ("saves without a record", lambda: carols(16), repeated(save_without_record)),
        ("saves at an id the store never takes", lambda: carols(16),
         repeated(lambda _, wire: f.save_frame(wire, 1, b.record(wire.rb, f"/vl/{CAROL_ID}/a/b")))),
        ("counter increments", lambda: carols(16), repeated(counter_increment)),
        ("requests of no such type", lambda: carols(16), repeated(
            lambda _, wire: wire.mw.message(wire.RELAY, 1, "NoSuchRequest",
                                            wire.rb.path_msg(f"/vl/{CAROL_ID}/a")))),
        ("pushes of a file being received", lambda: carols(4),
         repeated(file_request("PushFile", group, "orig"))),
        ("pushes past the quota", lambda: carols(4),
         repeated(file_request("PushFile", unpaid, "orig"))),
        ("GetFile of distinct 256 kB keys", lambda: carols(1), distinct_keys(group, 256 << 10)),
    ]
    failures = []  # every flood is run and told, whichever failed
    for what, connect, frames in floods:
        wires = connect()
        time.sleep(0.5)  # the connections' own lines are written
        start = os.path.getsize(server.err_path)
        flood = LineFlood(wires, frames)
        try:
            time.sleep(LINES_SECONDS)
        finally:
            flood.stop.set()
            with open(server.err_path, "rb") as log:
                log.seek(start)
                added = log.read()
            flood.close()
        grown = len(added) / (1 << 20)
        lines = added.count(b"\n")
        print(f"{what}: {flood.count} answers in {LINES_SECONDS} s, the log grew by "
              f"{grown:.3f} MB in {lines} lines")
        if flood.count == 0 and what != "requests of no such type":
            failures.append(f"{what}: nothing was answered")
        if grown >= LINES_MB or lines >= LINES:
            failures.append(f"{what}: the log grew by {grown:.2f} MB in {lines} lines:\n"
                            + added[:2000].decode(errors="replace"))
        if what.startswith("saves"):
            refused = [(kind, status, d.value(wires[0].rf.decode(body), "status") if body else None)
                       for kind, status, body in flood.answers]
            if not refused or any(answer != ("SaveObject", 0, 3) for answer in refused):
                failures.append(f"{what}: answered {refused}")
    d.check(not failures, "\n".join(failures))
    d.check(server.stop() == 0, "server did not stop cleanly")


def live_notices(h, connections, channels):
    """carol's LIVE_QUERIES live queries over `connections` connections of `channels` relay
    channels each, as even as they go, hear her 60 MB save within NOTICES_MB."""
    server = h.start_server(os.path.join(h.dir, "server"))
    bucket = f"/vl/{CAROL_ID}"
    heard = []
    for n in range(connections):
        watcher = b.signed_in_socket(h, server.port, "carol", f"watcher{n}")
        watcher.open_channels()
        # The relay channel of open_channels, then ids after the file channel's.
        ids = [watcher.RELAY] + [watcher.FILES + k for k in range(1, channels)]
        for channel in ids[1:]:
            watcher.step({"op": "createchannel", "channelID": channel,
                          "objectType": "VlVolumeRelayServer", "expect": {"status": 0}})
        for k, channel in enumerate(ids):
            place = n * channels + k
            count = LIVE_QUERIES // (connections * channels) + (
                1 if place < LIVE_QUERIES % (connections * channels) else 0)
            b.open_live_queries(watcher, bucket, count, channel)
        heard.append(Notices(watcher))

    def told():
        return sum(notices.notices for notices in heard)

    carol = d.Wire(h, server.port, "carol", "carol", timeout=120).open_channels()
    rb = carol.rb
    where = f"{LIVE_QUERIES} live queries on {connections * channels} channel(s)"
    # A small save heard by every query: they are all open.
    d.check(carol.save(b.record(rb, f"{bucket}/small"), 0) == 0, "carol's small save")
    d.wait_until(lambda: told() >= LIVE_QUERIES, f"{where} told of a small save", seen=told)
    time.sleep(1)
    before = b.resident_mb(server.popen.pid)
    peak = Peak(server)
    big = rb.text("n" * NOTICE_RECORD_BYTES)
    d.check(carol.save(b.record(rb, f"{bucket}/large", dn=big), 0) == 0, "carol's 60 MB save")
    d.wait_until(lambda: told() >= 2 * LIVE_QUERIES, f"{where} told of the save", d.WAIT * 4,
                 seen=told)
    grown = peak.stop() - before
    print(f"a 60 MB save told to {where}: peak {grown} MB over {before} MB")
    d.check(b.sanitized(server.popen.pid) or grown < NOTICES_MB,
            f"a 60 MB save told to {where} took the service {grown} MB higher")
    carol.close()
    for notices in heard:
        notices.close()
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_live_notices(h):
    live_notices(h, 1, 1)


def case_spread_live_notices(h):
    live_notices(h, SPREAD_CONNECTIONS, SPREAD_CHANNELS)


def main(argv):
    return d.main(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
