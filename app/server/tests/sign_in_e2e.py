#!/usr/bin/python3
"""No stranger keeps alice out: photos-server against peers speaking the wire protocol
(tests/oracles/handshake_peer.py), alice's program among them, from loopback addresses of their
own (127.x.y.z). Most cases run the service with shorter sign-in delays (a copy of the shipped
configuration: delays up to FAST_MAX_DELAY, a wait of at most FAST_MAX_WAIT).

  sign_in_e2e.py --server BIN --client BIN --source DIR CASE

  fresh_addresses  a stranger sends one wrong password for alice a second, each from a new
            address: her program, with the secret the service gave it at an earlier sign-in,
            signs her in within a delay from yet another address; a new computer without one
            is answered within the wait's bound ("Too many sign-in attempts", or signed in
            when the strangers' attempts fell behind on a slow host); once the guessing
            stopped she signs in without it within the bound, and the guesses checked kept to
            one a delay.
  own_address  20 connections guess alice's password from the address her program signed in
            from: her program with its secret signs in at once, each of three times; without
            it, the sign-in is told at once.
  spread_bound  25 addresses guess alice's password on 18 connections each, with the shipped
            delays: her program signs in at once with its secret four times meanwhile, and the
            guesses checked stay within what the delays allow (her sign-ins give the strangers
            no fresh delays): 3,000 would take more than a minute.
  closing   under an open-file limit of 1,024, 300 addresses each send three sign-ins for alice,
            whose sign-ins are slowed, and close: the service's open handles go back to what it
            held before within a few seconds, and carol signs in at once.
  device_rules  a secret opens a lane for its own account only: carol's name with alice's
            secret, or a made-up secret, waits as a stranger does; wrong passwords with the
            secret fail and slow its lane as they would anyone; the secrets live through a
            restart (kept hashed: a file of mode 0600 per account in a folder of mode 0700, the
            SHA-256 of the secret in it and never the secret); past the bound of three per
            account the one used longest ago is revoked and opens no lane.
  refused_devices  alice's account may hold two connections, both at work: 20 devices signing
            in meanwhile are refused in words and given no secret, and the secrets of her two
            known devices stay (still their lanes).
  changed_password  alice's password changed in the service's properties: at the next start
            the old one is refused, the new one taken, and her device's old secret revoked.
  old_peers  a program that knows no secret (the request without the field) signs in and is
            answered without one; the headless client, which asks for one, signs in, syncs, and
            keeps the one it was given for its next connection.
  lines     a sign-in repeated 3,000 times on one connection, 20 connections guessing from one
            address and 2,000 sign-ins with a hash of the wrong length or for a domain the
            service has no accounts of add at most a few kilobytes to the service's log.
"""

import concurrent.futures
import hashlib
import os
import socket
import stat
import subprocess
import sys
import threading
import time

import e2e_driver as d
from rights_e2e import checks_allowed

# The throttle's settings of the cases' configuration copy (seconds).
FAST_MAX_DELAY = 4
FAST_MAX_WAIT = 8
TOO_MANY = "Too many sign-in attempts"


def fast_conf(h, **attributes):
    values = {"max_delay_ms": str(FAST_MAX_DELAY * 1000),
              "max_wait_seconds": str(FAST_MAX_WAIT)}
    values.update(attributes)
    return d.conf_with_attributes(h, "sign_in.xml", "sign_in", **values)


class Attempt:
    """One sign-in's answer: its result, the seconds it took, the status text and the secret
    the answer carried (None: no field)."""

    def __init__(self, result, seconds, text, secret):
        self.result, self.seconds, self.text, self.secret = result, seconds, text, secret

    def __repr__(self):
        secret = "none" if self.secret is None else f"{len(self.secret)} bytes"
        return (f"(result {self.result} in {self.seconds:.2f} s, {self.text!r}, "
                f"secret {secret})")


def said_hello(h, port, source):
    """A new connection from the address `source` that said hello: its client."""
    hp, _, _, _ = d.wire_modules(h.args.source)
    sock = socket.create_connection(("127.0.0.1", port), timeout=d.WAIT,
                                    source_address=(source, 0))
    log = d.NullLog()
    client = hp.Client(hp.Connection(sock, log, d.WAIT), log)
    client.run_step({"op": "hello", "agent": d.AGENT[0], "version": f"{d.AGENT[1]}.{d.AGENT[2]}"})
    return client


def sign_in(client, user, password, secret=None):
    """One "vl.auth" on `client`'s connection, carrying `secret` (b"": the field, empty; None:
    no field)."""
    step = {"op": "auth", "username": user, "domain": d.DOMAIN, "password": password}
    if secret is not None:
        step["deviceSecret"] = secret.hex()
    started = time.monotonic()
    _, logged = client.run_step(step)
    given = logged["body"].get("deviceSecret")
    return Attempt(logged["body"]["authenticationResult"], time.monotonic() - started,
                   logged["statusText"], None if given is None else bytes.fromhex(given))


def signed_in(h, port, source, user, password, secret=None):
    """A sign-in on a connection of its own from `source`, closed after the answer."""
    client = said_hello(h, port, source)
    try:
        return sign_in(client, user, password, secret)
    finally:
        client.conn.close()


def her_program(h, port, source="127.0.0.2"):
    """alice's program signs in once, asking for a secret: the secret it was given (None when
    the service gave none) and the answer."""
    alice, password = d.USERS["alice"]
    first = signed_in(h, port, source, alice, password, b"")
    return first.secret, first


class FreshGuesser:
    """One wrong password for `user` every `interval` seconds, each on a connection of its own
    from an address never used before (127.1.x.y), answered or not: stop() closes those still
    waiting (the stranger goes away)."""

    def __init__(self, h, port, user, interval=1.0):
        self.h, self.port, self.user, self.interval = h, port, user, interval
        self.answers = []  # Attempt of every guess answered
        self.lock = threading.Lock()
        self.open = set()
        self.stopping = threading.Event()
        self.threads = []
        self.started = time.monotonic()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def guess(self, n):
        try:
            client = said_hello(self.h, self.port, f"127.1.{n // 250}.{n % 250 + 1}")
        except OSError:
            return
        with self.lock:
            if self.stopping.is_set():
                client.conn.close()
                return
            self.open.add(client)
        try:
            answer = sign_in(client, self.user, f"wrong{n}")
            with self.lock:
                self.answers.append(answer)
        except Exception:  # closed by stop()
            pass
        finally:
            with self.lock:
                self.open.discard(client)
            client.conn.close()

    def run(self):
        n = 0
        while not self.stopping.wait(max(0.0, self.started + n * self.interval -
                                         time.monotonic())):
            thread = threading.Thread(target=self.guess, args=(n,), daemon=True)
            thread.start()
            self.threads.append(thread)
            n += 1

    def stop(self):
        self.stopping.set()
        self.thread.join()
        with self.lock:
            for client in self.open:
                client.conn.close()
        for thread in self.threads:
            thread.join(d.WAIT)
        return time.monotonic() - self.started

    def checked(self):
        with self.lock:
            return sum(1 for answer in self.answers if answer.result == 1)


class AddressGuessers:
    """`count` connections from `source` sending wrong passwords for `user` in a loop, each
    answer awaited (a refusal unchecked: 0.2 s before the next); a connection the service
    ended after its failures is opened again."""

    def __init__(self, h, port, source, user, count):
        self.h, self.port, self.source, self.user = h, port, source, user
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.answers = []
        self.clients = set()
        self.threads = [threading.Thread(target=self.run, args=(n,), daemon=True)
                        for n in range(count)]
        for thread in self.threads:
            thread.start()

    def run(self, n):
        client, tries = None, 0
        while not self.stopping.is_set():
            try:
                if client is None:
                    client = said_hello(self.h, self.port, self.source)
                    with self.lock:
                        self.clients.add(client)
                answer = sign_in(client, self.user, f"wrong{n}_{tries}")
            except Exception:
                if client is not None:
                    with self.lock:
                        self.clients.discard(client)
                    client.conn.close()
                client = None
                self.stopping.wait(0.2)  # no spinning: the machine runs other cases too
                continue
            tries += 1
            with self.lock:
                self.answers.append(answer)
            if answer.result == 5:
                self.stopping.wait(0.2)
        if client is not None:
            client.conn.close()

    def stop(self):
        self.stopping.set()
        with self.lock:
            for client in self.clients:
                client.conn.close()
        for thread in self.threads:
            thread.join(d.WAIT)

    def checked(self):
        with self.lock:
            return sum(1 for answer in self.answers if answer.result == 1)


def told_too_many(attempt):
    return attempt.result == 5 and TOO_MANY in attempt.text


# ---------------------------------------------------------------- cases


def case_fresh_addresses(h):
    server = h.start_server(os.path.join(h.dir, "server"), conf=fast_conf(h))
    alice, password = d.USERS["alice"]
    secret, first = her_program(h, server.port)
    guesser = FreshGuesser(h, server.port, alice)
    # Her account's delay grows to its bound in the first 9 s; from then on the strangers'
    # attempts queue for her account's turns faster than they are taken.
    time.sleep(14)
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        new_computer = pool.submit(signed_in, h, server.port, "127.0.9.2", alice, password, b"")
        travelling = []
        for n in range(3):
            travelling.append(signed_in(h, server.port, f"127.0.9.{10 + n}", alice, password,
                                        secret))
            time.sleep(1)
        new_computer = new_computer.result()
    guessing = guesser.stop()
    checked = guesser.checked()
    after = signed_in(h, server.port, "127.0.9.3", alice, password)
    print(f"her program's first sign-in {first}; with its secret from new addresses "
          f"{travelling}; a new computer {new_computer}; {checked} of {len(guesser.answers)} "
          f"guesses checked in {guessing:.1f} s; after the guessing {after}")
    d.check(first.result == 4 and secret is not None and len(secret) == 32,
            f"her program's first sign-in was given no secret: {first}")
    for attempt in travelling:
        d.check(attempt.result == 4 and attempt.seconds < FAST_MAX_DELAY,
                f"her program's sign-in with its secret: {attempt}")
    # Told within the wait that there are too many attempts; on a host slow enough that the
    # strangers' attempts fall behind, her turn may come first and she is signed in instead.
    d.check((told_too_many(new_computer) or new_computer.result == 4) and
            new_computer.seconds < FAST_MAX_WAIT + 2,
            f"a new computer's sign-in while strangers guess: {new_computer}")
    d.check(after.result == 4 and after.seconds < FAST_MAX_WAIT + 1,
            f"her sign-in once the guessing stopped: {after}")
    allowed = checks_allowed(guessing, most=FAST_MAX_DELAY) + 1
    d.check(checked <= allowed, f"{checked} guesses checked in {guessing:.1f} s (at most "
            f"{allowed})")
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_own_address(h):
    server = h.start_server(os.path.join(h.dir, "server"), conf=fast_conf(h))
    alice, password = d.USERS["alice"]
    secret, first = her_program(h, server.port, "127.0.0.1")
    guessers = AddressGuessers(h, server.port, "127.0.0.1", alice, 20)
    time.sleep(3)
    hers = []
    for _ in range(3):
        hers.append(signed_in(h, server.port, "127.0.0.1", alice, password, secret))
        time.sleep(1)
    without = signed_in(h, server.port, "127.0.0.1", alice, password, b"")
    guessers.stop()
    print(f"her program's first sign-in {first}; with its secret {hers}; without {without}; "
          f"{guessers.checked()} of {len(guessers.answers)} guesses checked")
    d.check(first.result == 4 and secret is not None, f"no secret given: {first}")
    for attempt in hers:
        d.check(attempt.result == 4 and attempt.seconds < 1.5,
                f"her program's sign-in with its secret beside 20 guessers: {attempt}")
    d.check(told_too_many(without) and without.seconds < FAST_MAX_WAIT + 2,
            f"a sign-in without the secret beside 20 guessers: {without}")
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_spread_bound(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    alice, password = d.USERS["alice"]
    secret, first = her_program(h, server.port)
    started = time.monotonic()
    guessers = [AddressGuessers(h, server.port, f"127.0.0.{100 + i}", alice, 18)
                for i in range(25)]
    hers = []
    for _ in range(4):
        time.sleep(4)
        hers.append(signed_in(h, server.port, "127.0.0.2", alice, password, secret))
    for guesser in guessers:
        guesser.stop()
    elapsed = time.monotonic() - started
    checked = sum(guesser.checked() for guesser in guessers)
    answered = sum(len(guesser.answers) for guesser in guessers)
    print(f"{checked} of {answered} guesses checked in {elapsed:.1f} s (3,000 would take "
          f"{3000 * elapsed / max(checked, 1) / 60:.0f} minutes); her sign-ins {hers}")
    d.check(first.result == 4 and secret is not None, f"no secret given: {first}")
    for attempt in hers:
        d.check(attempt.result == 4 and attempt.seconds < 1.5,
                f"her program's sign-in with its secret: {attempt}")
    # Her sign-ins in her device's lane give the strangers no fresh delay: one account's checks
    # as the delays allow, whoever signs in meanwhile (the first check at the free failures'
    # end has no delay yet; one more for the time the guessers took to stop).
    allowed = checks_allowed(elapsed) + 2
    d.check(checked <= allowed, f"{checked} guesses checked in {elapsed:.1f} s (at most "
            f"{allowed})")
    d.check(3000 * elapsed / max(checked, 1) >= 60, "3,000 guesses would take under a minute")
    d.check(server.stop() == 0, "server did not stop cleanly")


def open_handles(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def send_and_close(h, port, source, user, count):
    """`count` connections from `source` that each say hello, send one sign-in for `user` and
    close at once."""
    for n in range(count):
        client = said_hello(h, port, source)
        client.run_step({"op": "auth", "username": user, "domain": d.DOMAIN,
                         "password": f"gone{n}", "wait": False})
        client.conn.close()


def case_closing(h):
    server = h.start_server(os.path.join(h.dir, "server"),
                            prefix=["prlimit", "--nofile=1024:1024"])
    alice = d.USERS["alice"][0]
    # Each sign-in of alice waits a second from now on, and her account's turns (one a
    # second) are far fewer than the sign-ins below.
    slowed(h, server.port, alice)
    time.sleep(1)
    before = open_handles(server.popen.pid)
    with concurrent.futures.ThreadPoolExecutor(12) as pool:
        list(pool.map(lambda i: send_and_close(h, server.port, f"127.2.{i // 250}.{i % 250 + 1}",
                                               alice, 3), range(300)))
    sent = time.monotonic()
    held = [open_handles(server.popen.pid)]
    while time.monotonic() - sent < 3:
        time.sleep(0.5)
        held.append(open_handles(server.popen.pid))
    carol = signed_in(h, server.port, "127.0.0.4", *d.USERS["carol"])
    print(f"open handles before {before}, after the 900 sign-ins that closed {held}; carol's "
          f"sign-in {carol}")
    d.check(held[-1] <= before + 16, f"the service holds {held[-1]} handles (before {before})")
    d.check(carol.result == 4 and carol.seconds < 1.5, f"carol's sign-in: {carol}")
    d.check(server.stop() == 0, "server did not stop cleanly")


def slowed(h, port, user, source="127.0.0.3", count=6):
    """`count` wrong passwords for `user` from `source`, each answered: past three free ones,
    from six on, each sign-in of `user` without a lane waits a second or more."""
    client = said_hello(h, port, source)
    for n in range(count):
        sign_in(client, user, f"wrong{n}")
    client.conn.close()


def case_device_rules(h):
    conf = fast_conf(h, devices_per_account="3")
    data = os.path.join(h.dir, "server")
    server = h.start_server(data, conf=conf)
    alice, password = d.USERS["alice"]
    carol, carols = d.USERS["carol"]
    secret, first = her_program(h, server.port)
    d.check(first.result == 4 and secret is not None and len(secret) == 32,
            f"her program's first sign-in was given no secret: {first}")
    slowed(h, server.port, alice)
    slowed(h, server.port, carol, "127.0.0.5")
    # Her own secret opens her lane, from anywhere; carol's name with it, or a made-up one for
    # alice, waits as any stranger does.
    hers = signed_in(h, server.port, "127.0.0.6", alice, password, secret)
    d.check(hers.result == 4 and hers.seconds < 0.5 and hers.secret == secret,
            f"her sign-in with her secret: {hers}")
    others = {"carol with alice's secret": signed_in(h, server.port, "127.0.0.7", carol, carols,
                                                     secret),
              "a made-up secret": signed_in(h, server.port, "127.0.0.8", alice, password,
                                            os.urandom(32))}
    for what, attempt in others.items():
        d.check(attempt.result == 4 and attempt.seconds >= 0.9 and attempt.secret != secret,
                f"{what}: {attempt}")
    # Wrong passwords with her secret fail, and the lane slows them as it slows anyone's: the
    # three free ones at once, then a delay doubling each time.
    stolen = said_hello(h, server.port, "127.0.0.9")
    wrong = [sign_in(stolen, alice, f"stolen{n}", secret) for n in range(7)]
    stolen.conn.close()
    print(f"wrong passwords with her secret: {wrong}")
    d.check(all(attempt.result == 1 for attempt in wrong), f"wrong passwords: {wrong}")
    d.check(sum(attempt.seconds for attempt in wrong[4:]) >= 0.25 + 0.5 + 1 - 0.2,
            f"the wrong passwords with her secret were not slowed: {wrong}")
    d.check(signed_in(h, server.port, "127.0.0.6", alice, password, secret).result == 4,
            "her sign-in after the wrong ones")
    d.check(server.stop() == 0, "server did not stop cleanly")

    # Kept hashed across a restart.
    folder = os.path.join(data, "devices")
    files = os.listdir(folder)
    name = hashlib.sha256(alice.encode()).hexdigest()
    d.check(name in files, f"no file for alice among {files}")
    d.check(stat.S_IMODE(os.stat(folder).st_mode) == 0o700, "the folder's mode")
    for entry in files:
        d.check(stat.S_IMODE(os.stat(os.path.join(folder, entry)).st_mode) == 0o600,
                f"the mode of {entry}")
    with open(os.path.join(folder, name)) as f:
        text = f.read()
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-r"], input=secret,
                            capture_output=True, check=True).stdout.split()[0].decode()
    d.check(digest in text and secret.hex() not in text, f"alice's file holds {text!r}")
    server = h.start_server(data, conf=conf)
    slowed(h, server.port, alice)
    again = signed_in(h, server.port, "127.0.0.6", alice, password, secret)
    d.check(again.result == 4 and again.seconds < 0.5, f"her secret after a restart: {again}")
    # Three new computers: the secret used longest ago is revoked.
    newer = [her_program(h, server.port, f"127.0.1.{n}")[0] for n in range(1, 4)]
    slowed(h, server.port, alice, count=3)  # their sign-ins forgave all but the free three
    latest = signed_in(h, server.port, "127.0.0.6", alice, password, newer[-1])
    revoked = signed_in(h, server.port, "127.0.0.6", alice, password, secret)
    print(f"after a restart {again}; a revoked secret {revoked}; the latest {latest}")
    d.check(revoked.result == 4 and revoked.seconds >= 0.9 and
            revoked.secret not in newer + [secret], f"a revoked secret: {revoked}")
    d.check(latest.result == 4 and latest.seconds < 0.5, f"the latest secret: {latest}")
    d.check(server.stop() == 0, "server did not stop cleanly")


def digest_of(secret):
    return subprocess.run(["openssl", "dgst", "-sha256", "-r"], input=secret,
                          capture_output=True, check=True).stdout.split()[0].decode()


def kept_digests(data, account):
    """The digests the service keeps of `account`'s devices' secrets (its file's first fields)."""
    name = hashlib.sha256(account.encode()).hexdigest()
    try:
        with open(os.path.join(data, "devices", name)) as f:
            return [line.split()[0] for line in f.read().splitlines()]
    except FileNotFoundError:
        return []


def case_refused_devices(h):
    conf = d.conf_with_attributes(h, "devices.xml", "connection_limits", connections_per_user="2")
    data = os.path.join(h.dir, "server")
    server = h.start_server(data, conf=conf)
    alice, password = d.USERS["alice"]
    known = [her_program(h, server.port, f"127.0.0.{n}")[0] for n in (2, 3)]
    import bounds_e2e
    working = [bounds_e2e.Working(h, server.port, "alice", f"worker{i}") for i in range(2)]
    for worker in working:
        worker.start()
    try:
        with concurrent.futures.ThreadPoolExecutor(20) as pool:
            refused = list(pool.map(lambda n: signed_in(h, server.port, f"127.0.2.{n}", alice,
                                                        password, b""), range(20)))
    finally:
        for worker in working:
            worker.finish()
    print(f"20 devices past the bound: {refused[:2]} ...")
    d.check(all(a.result == 5 and "too many devices" in a.text and a.secret is None
                for a in refused), f"the devices past the bound: {refused}")
    held = kept_digests(data, alice)
    d.check(all(digest_of(secret) in held for secret in known) and len(held) <= 4,
            f"the known devices' secrets after 20 refused devices: {held}")
    # Still known: each signs in in its own lane, keeping its secret.
    for n, secret in enumerate(known):
        again = signed_in(h, server.port, f"127.0.0.{n + 2}", alice, password, secret)
        d.check(again.result == 4 and again.secret == secret, f"a known device again: {again}")
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_changed_password(h):
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    alice, password = d.USERS["alice"]
    secret, first = her_program(h, server.port)
    d.check(first.result == 4 and secret is not None, f"her program's first sign-in: {first}")
    d.check(server.stop() == 0, "server did not stop cleanly")
    # The service's properties give alice another password: from its next start on.
    server = h.start_server(data, props={"alice_password": "alice-new-pa55"})
    old = signed_in(h, server.port, "127.0.0.2", alice, password, secret)
    new = signed_in(h, server.port, "127.0.0.2", alice, "alice-new-pa55", secret)
    print(f"the old password {old}; the new one with the old secret {new}")
    d.check(old.result == 1, f"the old password after the change: {old}")
    d.check(new.result == 4 and new.secret is not None and new.secret != secret,
            f"the new password with the old secret: {new}")
    d.check(digest_of(secret) not in kept_digests(data, alice), "the old secret is still kept")
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_old_peers(h):
    server = h.start_server(os.path.join(h.dir, "server"))
    alice, password = d.USERS["alice"]
    old = signed_in(h, server.port, "127.0.0.2", alice, password)
    d.check(old.result == 4 and old.secret is None, f"a program that knows no secret: {old}")
    client = h.start_client("new", server.port, "alice")
    client.wait_out("ready ")
    d.ask(client, "sync", "sync started")
    d.check(d.ask(client, "save kept_secret from-new", "saved ").startswith("saved "),
            "the new program's save")
    d.check(not d.ask(client, f"synced kept_secret {d.WAIT}", "", d.WAIT + 5).startswith(
        "timeout"), "the new program's save did not reach the server")
    client.send("exit")
    d.check(client.wait_exit() == 0, f"the new program ended with {client.popen.returncode}")
    log = client.log()
    d.check("Login success" in log, "the new program did not sign in")
    # Its later connections brought the secret the first one was given: one file, one secret.
    folder = os.path.join(server.data, "devices")
    with open(os.path.join(folder, hashlib.sha256(alice.encode()).hexdigest())) as f:
        kept = f.read().splitlines()
    d.check(len(kept) == 1, f"the service keeps {len(kept)} secrets for alice: {kept}")
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_lines(h):
    server = h.start_server(os.path.join(h.dir, "server"), conf=fast_conf(h))
    alice, password = d.USERS["alice"]
    carol, carols = d.USERS["carol"]
    # Whatever the start wrote first.
    time.sleep(1)
    before = os.path.getsize(server.err_path)
    repeated = said_hello(h, server.port, "127.0.0.2")
    answers = [sign_in(repeated, carol, carols).result for _ in range(3000)]
    repeated.conn.close()
    guessers = AddressGuessers(h, server.port, "127.0.0.3", alice, 20)
    # Ten a connection (the eleventh failure ends it): a hash of the wrong length, and a
    # domain the service has no accounts of.
    for n in range(200):
        faulty = said_hello(h, server.port, "127.0.0.4")
        for _ in range(10):
            faulty.run_step({"op": "auth", "username": f"someone{n}@nowhere",
                             "domain": d.DOMAIN if n % 2 else f"nowhere{n}", "password": "x",
                             **({"hash": "00"} if n % 2 else {})})
        faulty.conn.close()
    time.sleep(3)
    guessers.stop()
    grown = os.path.getsize(server.err_path) - before
    print(f"{len(answers)} sign-ins on one connection, {len(guessers.answers)} guesses and "
          f"2,000 sign-ins that could not be checked: the log grew by {grown} bytes")
    d.check(answers == [4] * 3000, f"the repeated sign-ins were answered {set(answers)}")
    d.check(grown <= 8192, f"the log grew by {grown} bytes")
    d.check(server.stop() == 0, "server did not stop cleanly")


def main(argv):
    return d.main(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
