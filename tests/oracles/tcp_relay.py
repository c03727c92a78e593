#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that stands for the link between a program and its service: it
forwards every connection it accepts to a target port, optionally paced, and can make the
connections open at one moment go mute without closing them, as a link that lost its route
(a change of network, a suspend, a router that forgot the connection) does, while connections
made later pass.

  tcp_relay.py TARGET_PORT --port-file FILE [--rate BYTES_PER_SECOND] [--buffer BYTES]
               [--burst SECONDS] [--trickle SECONDS] [--answer-rate BYTES_PER_SECOND]
               [--slow-after BYTES --slow SECONDS [--slow-new]] [--freeze-after BYTES]
               [--drop-out PERIOD PAUSE]

As a program it relays until killed, writing its port to FILE once it listens. From Python:

  relay = Relay(target_port, rate=None, buffer=None, burst=None, trickle=None,
                answer_rate=None)
  relay.port            the port it listens on
  relay.freeze()        every connection open now stops reading and writing, its sockets kept
  relay.slow(seconds, later=False)
                        every connection open now passes one byte every `seconds` each way
                        (a link that still moves, far too slowly), while connections made later
                        pass as before; with `later`, they are as slow from their start
  relay.drop_out(period, pause)
                        from now on, every `period` seconds, the link passes nothing at all,
                        either way and on every connection, for `pause` seconds (a link that
                        drops out and comes back); drop_out(None, None) ends it
  relay.accepted()      connections accepted so far
  relay.forwarded()     bytes forwarded towards the target so far
  relay.returned()      bytes passed back from the target so far
  relay.close()         closes the listener and every socket

  silent = Silent()     a listener that takes every connection and never says a word (a
                        service that hangs while its machine still accepts connections)
  silent.port, silent.close()

`rate` paces the bytes towards the target (the program's uploads); `buffer` sets the receive
and send buffers of the relay's sockets, so that the program's own socket, not the relay's,
holds what waits (as on a slow link, where the sender's buffer fills). With `burst`, the paced
direction moves in bursts: what `burst` seconds at the rate carry, taken and passed at once,
then nothing until the next burst is due (a link that passes bytes once in a while, at the
same rate on average). With `trickle`, what the target answers passes one byte every `trickle`
seconds (a link so slow that a service's answer takes minutes, while bytes never stop moving).
`answer_rate` paces what the target answers (the program's downloads) as `rate` paces the other
direction; both may be changed while the relay runs. With `slow_after`, a connection slows as
relay.slow(`slow`) slows it once that many bytes of the target's came back on it (a link that
gets far too slow in the middle of a transfer), and with `slow_new` every connection made after
that is slow from its start; with `freeze_after`, it goes mute as relay.freeze() makes it once
that many came back.
"""

import argparse
import os
import select
import socket
import sys
import threading
import time


class Link:
    """One relayed connection: a pump thread for each direction."""

    def __init__(self, relay, client, server):
        self.relay, self.client, self.server = relay, client, server
        self.frozen = False
        self.slowed = relay.slow_later
        self.returned = 0
        self.closed = False
        for source, target, paced in ((client, server, True), (server, client, False)):
            threading.Thread(target=self.pump, args=(source, target, paced), daemon=True).start()

    def pump(self, source, target, paced):
        while not self.closed:
            # Read at each step: a case may change the pace of the links open.
            rate = self.relay.rate if paced else self.relay.answer_rate
            burst = self.relay.burst if rate and paced else None
            chunk = int(rate * burst) if burst else max(1024, rate // 20) if rate else 65536
            trickle = self.relay.trickle if not paced else None
            if trickle:
                chunk = 1
            if self.frozen or self.relay.dropped:
                # Mute both ways: nothing read, nothing written, nothing closed.
                time.sleep(0.05)
                continue
            slowed = self.slowed
            try:
                ready, _, _ = select.select([source], [], [], 0.1)
                if not ready or self.frozen or self.relay.dropped:
                    continue
                data = source.recv(1 if slowed else chunk)
            except OSError:
                break
            if not data:
                try:
                    target.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                break
            started = time.monotonic()
            if burst:
                # Counted as taken: a burst that trickles in has been moving all along.
                self.relay.count(len(data))
                data += self.gather(source, chunk - len(data))
            try:
                target.sendall(data)
            except OSError:
                break
            if paced and not burst:
                self.relay.count(len(data))
            if not paced:
                self.relay.count_returned(len(data))
                self.returned += len(data)
                if self.relay.slow_after is not None and self.returned >= self.relay.slow_after:
                    self.slowed = self.slowed or self.relay.slow_seconds
                    if self.relay.slow_new:
                        self.relay.slow_later = self.relay.slow_seconds
                if (self.relay.freeze_after is not None and
                        self.returned >= self.relay.freeze_after):
                    self.frozen = True
            if slowed:
                time.sleep(slowed)
                continue
            if rate:
                time.sleep(max(0.0, len(data) / rate - (time.monotonic() - started)))
            if trickle:
                time.sleep(trickle)

    def gather(self, source, wanted):
        """Up to `wanted` more bytes, as long as they keep coming, each counted as taken."""
        taken = b""
        while len(taken) < wanted:
            try:
                ready, _, _ = select.select([source], [], [], 0.01)
                more = source.recv(wanted - len(taken)) if ready else b""
            except OSError:
                more = b""
            if not more:
                break
            self.relay.count(len(more))
            taken += more
        return taken

    def close(self):
        self.closed = True
        for s in (self.client, self.server):
            try:
                s.close()
            except OSError:
                pass


class Relay:
    def __init__(self, target_port, rate=None, buffer=None, burst=None, trickle=None,
                 answer_rate=None, slow_after=None, slow=None, freeze_after=None,
                 slow_new=False):
        self.target_port, self.rate, self.buffer, self.burst = target_port, rate, buffer, burst
        self.trickle, self.answer_rate = trickle, answer_rate
        self.slow_after, self.slow_seconds, self.freeze_after = slow_after, slow, freeze_after
        self.slow_new, self.slow_later = slow_new, None
        self.dropped = False
        self.drops = 0  # bumped by each drop_out(), which ends the earlier one's thread
        self.lock = threading.Lock()
        self.links = []
        self.bytes = 0
        self.returned_bytes = 0
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.size(self.listener)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def size(self, s):
        if self.buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.buffer)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, self.buffer)

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.socket()
            self.size(server)
            try:
                server.connect(("127.0.0.1", self.target_port))
            except OSError:
                client.close()
                server.close()
                continue
            with self.lock:
                self.links.append(Link(self, client, server))

    def count(self, n):
        with self.lock:
            self.bytes += n

    def count_returned(self, n):
        with self.lock:
            self.returned_bytes += n

    def freeze(self):
        with self.lock:
            for link in self.links:
                link.frozen = True

    def slow(self, seconds, later=False):
        with self.lock:
            for link in self.links:
                link.slowed = seconds
            if later or seconds is None:
                self.slow_later = seconds

    def drop_out(self, period, pause):
        with self.lock:
            self.drops += 1
            drops = self.drops
            self.dropped = False
        if period is None:
            return

        def run():
            started = time.monotonic()
            while True:
                within = (time.monotonic() - started) % period
                with self.lock:
                    if self.drops != drops:
                        return
                    self.dropped = within >= period - pause
                time.sleep(0.05)
        threading.Thread(target=run, daemon=True).start()

    def accepted(self):
        with self.lock:
            return len(self.links)

    def forwarded(self):
        with self.lock:
            return self.bytes

    def returned(self):
        with self.lock:
            return self.returned_bytes

    def close(self):
        try:
            self.listener.close()
        except OSError:
            pass
        with self.lock:
            for link in self.links:
                link.close()


class Silent:
    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.accepted = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.accepted.append(connection)

    def close(self):
        try:
            self.listener.close()
        except OSError:
            pass
        with self.lock:
            for connection in self.accepted:
                connection.close()


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("target", type=int)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--rate", type=int)
    parser.add_argument("--buffer", type=int)
    parser.add_argument("--burst", type=float)
    parser.add_argument("--trickle", type=float)
    parser.add_argument("--answer-rate", type=int)
    parser.add_argument("--slow-after", type=int)
    parser.add_argument("--slow", type=float)
    parser.add_argument("--slow-new", action="store_true")
    parser.add_argument("--drop-out", type=float, nargs=2)
    parser.add_argument("--freeze-after", type=int)
    args = parser.parse_args(argv[1:])
    relay = Relay(args.target, args.rate, args.buffer, args.burst, args.trickle,
                  args.answer_rate, args.slow_after, args.slow, args.freeze_after,
                  args.slow_new)
    if args.drop_out:
        relay.drop_out(*args.drop_out)
    part = args.port_file + ".part"
    with open(part, "w") as f:
        f.write(str(relay.port))
    os.rename(part, args.port_file)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
