#!/usr/bin/python3
"""A bound pauses what photos-server produces for a peer until the peer takes it, and pauses
reading from a peer whose requests or output are at their bound, instead of buffering; it ends
only a peer that stopped taking what waits for it. Seen from peers speaking the wire protocol
(tests/oracles/handshake_peer.py) against the shipped configuration:

  flow_e2e.py --server BIN --client BIN --source DIR CASE

  paced_queries  alice's bucket holds 90 MB (3,000 records of 30,000 characters); a live query
            and a one-shot query over it, each read at 1.5 MB/s on a connection of its own,
            deliver every record and their end, and neither connection is ended; a third
            query whose peer stops reading after 2 MB is ended (one line names alice) while the
            service's resident size stays within PACED_MB.
  watched_album  alice's live query over her bucket is read at 2 MB/s while carol saves 50
            records of 200,000 characters into the album alice shared with her, 16 times
            over: alice's connection is never ended, and once carol stops, the query delivers
            the last version of each of carol's records.
  pipelined_saves  four connections of carol pipeline saves of 4 MB records for 60 s, reading
            the answers: the resident size stays within PIPELINED_MB, alice's requests are
            answered within 5 s meanwhile and after the connections close, and no more than a
            few of the saves queued when they closed are carried out afterwards. (The store
            takes one save of 4 MB at a time, which alice's requests wait for: on a busy machine
            a record of 8 MB alone can take longer than that to write.)
  unanswered_pushes  four connections of carol push 4,000 members each and never answer the
            service's pulls: no more than her bound of pushes stay under way, those past it are
            refused in words, the resident size stays within PUSHES_MB while they run and 10 s
            after the connections close, and alice is answered within 5 s throughout.
  unread_replies  16 connections of carol each ask for a record of 60 MB once and never read:
            the resident size stays within UNREAD_REPLIES_MB and alice is answered within 5 s.
  chunked_reply  a connection of carol asks for her record of 4 MB (sent a chunk at a time),
            never reads the answer and sends a heartbeat every 5 s: it is ended at the stall
            time (one line names carol), its heartbeats and what its kernel took into its
            receive buffer notwithstanding.

Uses the harness of e2e_driver.py and the helpers of bounds_e2e.py beside it.
"""

import os
import socket
import struct
import sys
import threading
import time

import bounds_e2e as b
import e2e_driver as d
import rights_e2e as r

ALICE_ID, CAROL_ID = b.ALICE_ID, b.CAROL_ID
# What each case may add to the service's resident size.
PACED_MB = 128
PIPELINED_MB = 256
PUSHES_MB = 160
UNREAD_REPLIES_MB = 300
STALL_SECONDS = b.STALL_SECONDS
QUERY_RESULT = "QueryResult"
TOO_MANY_PUSHES = "too many pushes in flight"
# The shipped bound of one user's pushes under way (server.xml).
PUSHES_PER_USER = 128


# ---------------------------------------------------------------- helpers


class PacedReader(b.HeaderReader):
    """Reads the messages of one connection at `rate` bytes a second, as a link of that speed:
    the socket's receive buffer is small, so that TCP holds the service back. `stop_after`
    bytes (None: never) ends the reading, the socket kept open."""

    def __init__(self, wire, rate, stop_after=None):
        super().__init__(wire)
        self.rate, self.stop_after = rate, stop_after
        self.taken = 0
        self.started = time.monotonic()

    def receive(self):
        if self.stop_after is not None and self.taken >= self.stop_after:
            return None
        due = self.started + self.taken / self.rate
        time.sleep(max(0.0, due - time.monotonic()))
        data = self.sock.recv(max(4096, self.rate // 20))
        self.taken += len(data)
        return data


def paced_socket(h, port, user, name, receive_buffer=65536):
    """A signed-in peer with both channels whose socket keeps a small receive buffer."""
    wire = b.signed_in_socket(h, port, user, name, receive_buffer=receive_buffer)
    wire.open_channels()
    wire.conn.sock.settimeout(d.WAIT)
    return wire


def send_query(wire, msg_type, path, mask=None):
    """ExecuteQuery or OpenQuery over `path` for every type, not waited for; its message ID.
    An OpenQuery carries `mask` (default: live, with its first run and removals)."""
    rb, msg_id = wire.rb, wire.client.new_id()
    if msg_type == "OpenQuery":
        body = rb.record("VlQueryMsg", query=rb.query(path, msg_id, notify_mask=mask or 3,
                                                      specs=[rb.test_spec()]),
                         authtok=rb.token(), first=rb.sint(-1), max=rb.sint(-1))
    else:
        body = rb.query_msg(path, query_id=msg_id, specs=[rb.test_spec()])
    wire.client.request({"msgID": msg_id, "wait": False}, wire.RELAY, msg_type, body)
    return msg_id


def result_of(wire, body):
    """A QueryResult body: (its kind, the path of its record or None, the record)."""
    result = wire.rf.decode(body)
    kind = d.value(result, "type")
    data = d.value(result, "DsObjRec")
    record = wire.rf.decode(data) if isinstance(data, bytes) and data else None
    path = d.value(record, "p").decode() if record is not None else None
    return kind, path, record


class QueryReader(threading.Thread):
    """Reads the results of the query `msg_id` through `reader` until their end (kind 3) or,
    with `watch`, for as long as the connection lasts: `paths` every record path delivered,
    `latest` the last "dn" seen of each, `complete` once the end came, `ended` once the
    service ended the stream."""

    def __init__(self, wire, reader, msg_id, watch=False):
        super().__init__(daemon=True)
        self.wire, self.reader, self.msg_id, self.watch = wire, reader, msg_id, watch
        self.paths, self.latest = [], {}
        self.complete = self.ended = False
        self.error = None
        self.start()

    def run(self):
        try:
            while True:
                message = self.reader.next_with_record()
                if message is None:
                    self.ended = self.reader.stop_after is None or \
                        self.reader.taken < self.reader.stop_after
                    return
                msg_id, msg_type, _, _, body = message
                if msg_id != self.msg_id or msg_type != QUERY_RESULT:
                    continue
                kind, path, record = result_of(self.wire, body)
                if kind == 3:
                    self.complete = True
                    if not self.watch:
                        return
                elif path is not None:
                    self.paths.append(path)
                    self.latest[path] = d.value(record, "dn")
        except OSError as e:
            self.ended = not isinstance(e, socket.timeout)
            self.error = e


def ending_lines(server, user_id):
    return [line for line in server.log().splitlines()
            if f"Ending connection of UserId:{user_id} at 127.0.0.1:" in line]


def pipeline(wire, frames, window, on_reply=None):
    """Sends `frames` (bytes of whole requests) keeping at most `window` unanswered, reading
    the replies on the way; `on_reply(msg_id, type, status text, body)` sees each reply. The
    store status of every reply must be 0."""
    reader = b.HeaderReader(wire)
    waiting = 0
    for frame in frames:
        while waiting >= window:
            waiting -= expect_saved(wire, reader, on_reply)
        wire.conn.sock.sendall(frame)
        waiting += 1
    while waiting:
        waiting -= expect_saved(wire, reader, on_reply)


def expect_saved(wire, reader, on_reply):
    message = reader.next_with_record()
    d.check(message is not None, f"{wire.user}'s connection ended")
    msg_id, msg_type, _, text, body = message
    if msg_type != "SaveObject":
        return 0
    status = d.value(wire.rf.decode(body), "status")
    d.check(status == 0, f"{wire.user}'s save {msg_id} answered {status} {text}")
    if on_reply:
        on_reply(msg_id, msg_type, text, body)
    return 1


def close_all(wires, threads):
    """Ends the connections of `wires` and waits for `threads`, which read or write them: the
    sockets are shut down first, so that a thread blocked on one returns instead of failing on a
    closed handle."""
    for wire in wires:
        try:
            wire.conn.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    for thread in threads:
        thread.join()
    for wire in wires:
        wire.conn.sock.close()


def save_frame(wire, msg_id, record):
    body = wire.rb.datastore_msg(wire.rf.Value(8, wire.rf.serialize(record)))
    return wire.mw.message(wire.RELAY, msg_id, "SaveObject", body)


class AliceWatch(threading.Thread):
    """alice signs in, saves and reads back every `every` seconds until stopped; `longest` is
    the longest she waited for one answer, `failure` what went wrong."""

    def __init__(self, h, server, every=2.0):
        super().__init__(daemon=True)
        self.h, self.server, self.every = h, server, every
        self.longest, self.rounds, self.failure = 0.0, 0, None
        self.stopped = threading.Event()
        self.start()

    def run(self):
        while not self.stopped.wait(self.every):
            try:
                self.longest = max(self.longest, b.alice_answers(self.h, self.server, 10))
                self.rounds += 1
            except (d.Failure, OSError) as e:
                self.failure = f"alice's round {self.rounds + 1}: {e}"
                return

    def finish(self, what):
        self.stopped.set()
        self.join()
        print(f"{what}: alice answered {self.rounds} times, longest {self.longest:.2f} s")
        d.check(self.failure is None, f"{what}: {self.failure}")
        # Held behind others' work she waits 20 s or more; a loaded machine running the whole
        # suite takes a few seconds to answer her in turn.
        d.check(self.longest < 5, f"{what}: alice waited {self.longest:.1f} s for an answer")


# ---------------------------------------------------------------- cases


def case_paced_queries(h):
    server = b.start_with_stall(h)
    bucket, count, width = f"/vl/{ALICE_ID}", 3000, 30000
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    text = alice.rb.text("q" * width)
    pipeline(alice, (save_frame(alice, alice.client.new_id(),
                                b.record(alice.rb, f"{bucket}/big{i}", dn=text))
                     for i in range(count)), window=16)
    alice.close()
    wanted = {f"{bucket}/big{i}" for i in range(count)}
    before = b.resident_mb(server.popen.pid)

    rate = 1500 * 1000
    live = paced_socket(h, server.port, "alice", "live")
    live_reader = QueryReader(live, PacedReader(live, rate), send_query(live, "OpenQuery", bucket),
                              watch=True)
    once = paced_socket(h, server.port, "alice", "once")
    once_reader = QueryReader(once, PacedReader(once, rate),
                              send_query(once, "ExecuteQuery", bucket))
    stops = paced_socket(h, server.port, "alice", "stops", receive_buffer=4096)
    stopped = QueryReader(stops, PacedReader(stops, rate, stop_after=2 << 20),
                          send_query(stops, "ExecuteQuery", bucket))
    b.watch_growth(server, before, PACED_MB, "queries read at 1.5 MB/s", 150,
                   lambda: live_reader.complete and not once_reader.is_alive() or
                   live_reader.ended or once_reader.ended)
    print(f"live query: {len(live_reader.paths)} records, complete {live_reader.complete}; "
          f"one-shot: {len(once_reader.paths)} records, complete {once_reader.complete}")
    for name, reader in (("live", live_reader), ("one-shot", once_reader)):
        d.check(not reader.ended, f"alice's {name} query read at 1.5 MB/s was ended "
                                  f"after {len(reader.paths)} records: {reader.error}")
        d.check(reader.complete and wanted <= set(reader.paths),
                f"alice's {name} query delivered {len(wanted & set(reader.paths))} of "
                f"{count} records")
    d.check(b.ended(stops.conn.sock, STALL_SECONDS + d.WAIT),
            "the query whose peer stopped reading was kept")
    b.check_growth(server, before, PACED_MB, "queries read at 1.5 MB/s")
    lines = ending_lines(server, ALICE_ID)
    d.check(len(lines) == 1, f"{len(lines)} lines end alice's connections: {lines[:3]}")
    for wire in (live, once, stops):
        wire.conn.sock.close()
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_watched_album(h):
    server = r.start_server_with_dave(h)
    alice, shared = r.alice_sharing(h, server)
    alice.close()
    watcher = paced_socket(h, server.port, "alice", "watcher")
    watch = QueryReader(watcher, PacedReader(watcher, 2000 * 1000),
                        send_query(watcher, "OpenQuery", f"/vl/{ALICE_ID}"), watch=True)
    d.wait_until(lambda: watch.complete or watch.ended, "alice's first run")
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    rb = carol.rb
    mine = f"/vl/{ALICE_ID}/{carol.program_id()}_"
    comments = r.memberships(rb, (shared, "comments"))
    paths = [f"{mine}w{i}" for i in range(50)]
    rounds = 16

    def version(n):
        return f"{n:06d}" + "w" * 200000
    started = time.monotonic()
    pipeline(carol, (save_frame(carol, carol.client.new_id(),
                                r.base(rb, "VlDatastoreObject", path, vm=comments,
                                       dn=rb.text(version(n))))
                     for n in range(rounds) for path in paths), window=8)
    print(f"carol saved {rounds * len(paths)} records in {time.monotonic() - started:.1f} s")
    last = version(rounds - 1).encode()
    d.wait_until(lambda: watch.ended or all(watch.latest.get(p) == last for p in paths),
                 "alice's query caught up with carol's saves", seconds=120)
    d.check(not watch.ended, f"alice's live query read at 2 MB/s was ended: {watch.error}")
    d.check(not ending_lines(server, ALICE_ID), "a connection of alice was ended")
    carol.close()
    watcher.conn.sock.close()
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_pipelined_saves(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    bucket = f"/vl/{CAROL_ID}"
    before = b.resident_mb(server.popen.pid)
    watch = AliceWatch(h, server)
    wires = [b.signed_in_socket(h, server.port, "carol", f"flood{n}") for n in range(4)]
    for wire in wires:
        wire.open_channels()
    stop = threading.Event()
    acked = [0] * len(wires)

    def read(n, reader):
        while True:
            message = reader.next()
            if message is None:
                return
            if message[1] == "SaveObject":
                acked[n] = max(acked[n], message[0])

    def flood(n, wire):
        rb = wire.rb
        # One record per connection, saved again and again: "S<sequence>" then 4 MB.
        frame = bytearray(save_frame(wire, 1, b.record(rb, f"{bucket}/flood{n}", dn=rb.text(
            "S00000000" + "f" * (4 << 20)))))
        at = frame.index(b"S00000000") + 1
        seq = 0
        try:
            while not stop.is_set():
                seq += 1
                struct.pack_into(">i", frame, 16, seq)
                frame[at:at + 8] = b"%08d" % seq
                wire.conn.sock.sendall(frame)
        except OSError:
            pass  # closed below
    threads = [threading.Thread(target=read, args=(n, b.HeaderReader(wire)), daemon=True)
               for n, wire in enumerate(wires)]
    threads += [threading.Thread(target=flood, args=(n, wire), daemon=True)
                for n, wire in enumerate(wires)]
    for thread in threads:
        thread.start()
    try:
        b.watch_growth(server, before, PIPELINED_MB, "pipelined 4 MB saves", 60)
    finally:
        stop.set()
        close_all(wires, threads)
    watch.finish("pipelined 4 MB saves")
    print(f"saves answered per connection: {acked}")
    d.check(min(acked) > 0, f"saves answered per connection: {acked}")
    after = AliceWatch(h, server, every=1.0)
    time.sleep(10)
    after.finish("after the pipelining connections closed")
    # What was queued when the connections closed is dropped: the stored record of each is at
    # most a few saves past the last one answered.
    carol = d.Wire(h, server.port, "carol", "carol", timeout=60).open_channels()
    for n in range(len(wires)):
        status, stored = carol.get_object(f"{bucket}/flood{n}")
        d.check(status == 0, f"carol's flood{n}: {status}")
        seq = int(d.value(stored, "dn")[1:9])
        print(f"flood{n}: last answered {acked[n]}, stored {seq}")
        d.check(seq <= acked[n] + 8,
                f"flood{n} was saved {seq - acked[n]} times after the last answer")
    carol.close()
    b.check_growth(server, before, PIPELINED_MB, "pipelined 4 MB saves")
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_unanswered_pushes(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    bucket, per_group, groups, pushers = f"/vl/{CAROL_ID}", 400, 10, 4
    keys = per_group * groups  # pushes per connection
    carol = d.Wire(h, server.port, "carol", "carol").open_channels()
    rb = carol.rb
    members = {f"k{i}": rb.file_info(1000, present=False) for i in range(per_group)}
    for g in range(groups * pushers):
        d.check(carol.save(r.ordered(rb.file_group(f"{bucket}/pushed{g}", members)), 0) == 0,
                f"carol's group {g}")
    carol.close()
    before = b.resident_mb(server.popen.pid)
    watch = AliceWatch(h, server)
    answers = [set() for _ in range(pushers)]
    wires, readers = [], []

    def read(wire, seen):
        reader = b.HeaderReader(wire)
        while True:
            message = reader.next()
            if message is None:
                return
            if message[1] == "PushFile":
                seen.add(message[0])
    for n in range(pushers):
        wire = b.signed_in_socket(h, server.port, "carol", f"pusher{n}")
        wire.open_channels()
        wires.append(wire)
        frames = bytearray()
        for g in range(groups * n, groups * (n + 1)):
            for i in range(per_group):
                frames += wire.mw.message(wire.FILES, wire.client.new_id(), "PushFile",
                                          rb.file_msg(f"{bucket}/pushed{g}", f"k{i}", 0, 1000))
        reading = threading.Thread(target=read, args=(wire, answers[n]), daemon=True)
        reading.start()
        readers.append(reading)
        wire.conn.sock.sendall(frames)
    # Every push is answered but those under way, whose pulls the peers never answer.
    in_flight = PUSHES_PER_USER
    b.watch_growth(server, before, PUSHES_MB, "16,000 pushes never pulled", 60,
                   lambda: sum(keys - len(seen) for seen in answers) <= in_flight)
    unanswered = [keys - len(seen) for seen in answers]
    print(f"pushes under way per connection before the close: {unanswered}")
    d.check(TOO_MANY_PUSHES in server.log(), "no refusal of pushes past the bound was logged")
    d.check(sum(unanswered) <= in_flight, f"pushes under way per connection: {unanswered}")
    close_all(wires, readers)
    b.watch_growth(server, before, PUSHES_MB, "16,000 pushes never pulled, closed", 10)
    watch.finish("16,000 pushes never pulled")
    b.check_growth(server, before, PUSHES_MB, "16,000 pushes never pulled, closed")
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_unread_replies(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    path = f"/vl/{CAROL_ID}/huge"
    carol = d.Wire(h, server.port, "carol", "carol", timeout=120).open_channels()
    rb = carol.rb
    d.check(carol.save(b.record(rb, path, dn=rb.text("h" * (60 << 20))), 0) == 0,
            "carol's record of 60 MB")
    carol.close()
    time.sleep(1)
    before = b.resident_mb(server.popen.pid)
    socks = []
    for n in range(16):
        wire = b.signed_in_socket(h, server.port, "carol", f"unread{n}", receive_buffer=4096)
        wire.open_channels()
        wire.conn.sock.sendall(wire.mw.message(wire.RELAY, wire.client.new_id(), "GetObject",
                                               rb.path_msg(path)))
        socks.append(wire.conn.sock)
    watch = AliceWatch(h, server)
    try:
        b.watch_growth(server, before, UNREAD_REPLIES_MB, "16 unread replies of 60 MB", 20)
    finally:
        watch.finish("16 unread replies of 60 MB")
    b.check_growth(server, before, UNREAD_REPLIES_MB, "16 unread replies of 60 MB")
    for sock in socks:
        sock.close()
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_chunked_reply(h):
    server = b.start_with_stall(h)
    path = f"/vl/{CAROL_ID}/chunked"
    carol = d.Wire(h, server.port, "carol", "carol", timeout=60).open_channels()
    rb = carol.rb
    d.check(carol.save(b.record(rb, path, dn=rb.text("c" * (4 << 20))), 0) == 0,
            "carol's record of 4 MB")
    carol.close()
    wire = b.signed_in_socket(h, server.port, "carol", "unread", receive_buffer=4096)
    wire.open_channels()
    sock = wire.conn.sock
    sock.sendall(wire.mw.message(wire.RELAY, wire.client.new_id(), "GetObject",
                                 rb.path_msg(path)))
    # A peer that stopped reading, but whose program still beats: the answer is never taken.
    started, beats = time.monotonic(), 0
    # Ended at the stall time, not a stall time later: what the peer's kernel took into its
    # receive buffer meanwhile is no reading.
    while not ending_lines(server, CAROL_ID) and \
            time.monotonic() - started < STALL_SECONDS + 10:
        if time.monotonic() - started >= 5 * beats:
            beats += 1
            try:
                sock.sendall(b.raw_frame(wire.mw, 0, 1000 + beats, "vl.heartbeat"))
            except OSError:
                break
        time.sleep(0.2)
    took = time.monotonic() - started
    print(f"the peer that read none of a chunked answer: {beats} heartbeats, "
          f"{len(ending_lines(server, CAROL_ID))} ending lines after {took:.1f} s")
    d.check(len(ending_lines(server, CAROL_ID)) == 1,
            f"carol's connection that read nothing was kept {took:.0f} s past its stall time")
    d.check(b.ended(sock), "the connection ended in the log is still open")
    sock.close()
    d.check(server.stop() == 0, "server did not stop cleanly")


def main(argv):
    return d.main(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
