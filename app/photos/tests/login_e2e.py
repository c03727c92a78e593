#!/usr/bin/python3
"""The desktop program's login against photos-server, as separate processes on loopback:

  login_e2e.py --server BIN --photos BIN --source DIR CASE

The program runs headless with folders of its own and the compiled-in configuration's content,
its service port pointed at the server; the test answers its credential requests with the
headless host's "login" command. The remembered login is read back from the profile with an
independent AES-GCM. Uses the photos-server harness of app/server/tests/e2e_driver.py (every wait
has a deadline; no process or port is left behind).
"""

import argparse
import hashlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import traceback

SECTION = "Settings"
USER_ENTRY = "RememberedUser"
PASSWORD_ENTRY = "RememberedSecret"
DEVICE_ENTRY = "DeviceSecret"


def xdg_open_stub(h):
    """A folder holding an "xdg-open" that appends its arguments to a file; (folder, file)."""
    stubs = os.path.join(h.dir, "bin")
    os.makedirs(stubs, exist_ok=True)
    opened = os.path.join(h.dir, "opened")
    with open(os.path.join(stubs, "xdg-open"), "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{opened}'\n")
    os.chmod(os.path.join(stubs, "xdg-open"), 0o755)
    return stubs, opened


def opened_calls(opened):
    """What the xdg-open stub was given, a line per argument, whole lines only: the shell makes
    the file before it writes the line."""
    try:
        with open(opened) as f:
            text = f.read()
    except FileNotFoundError:
        return []
    return text[:text.rfind("\n") + 1].splitlines()


def load_driver(source):
    sys.path.insert(0, os.path.join(source, "app/server/tests"))
    import e2e_driver
    return e2e_driver


class Photos:
    """One installation of the program: its own home, runtime and configuration folders."""

    def __init__(self, d, h, name, autologin=True, profile_of=None, devices_wait=None):
        self.d, self.h = d, h
        self.root = os.path.join(h.dir, name)
        self.autologin = autologin
        # The seconds it waits before it dials again after "too many devices" (None: its own).
        self.devices_wait = devices_wait
        self.starts = 0
        if profile_of is not None:
            # Another store, the same user profile (with its key file).
            shutil.copytree(os.path.join(profile_of.root, "config"),
                            os.path.join(self.root, "config"))
        for sub in ("run", "data", "config", "cache", "home"):
            os.makedirs(os.path.join(self.root, sub), exist_ok=True)
        os.chmod(os.path.join(self.root, "run"), 0o700)

    def profile(self):
        return os.path.join(self.root, "config", "Velmorant", "Photos", "profile.ini")

    def key_file(self):
        return os.path.join(self.root, "config", "Velmorant", "Photos", "secret.key")

    def start(self, port, extra=()):
        with open(os.path.join(self.h.real_source, "app/photos/src/startup/photos_conf.xml")) as f:
            conf = f.read().replace('"43771"', f'"{port}"')
        conf = conf.replace('<log_manager level="info">', '<log_manager level="debug2">'
                            "<logger name='datastore.sync' level='debug3'/>")
        if not self.autologin:
            conf = conf.replace('do_autologin="true"', 'do_autologin="false"')
        if self.devices_wait is not None:
            conf = conf.replace("</vl_conf>", f'  <too_many_devices wait_seconds="{self.devices_wait}"/>\n'
                                "</vl_conf>")
        self.starts += 1
        path = os.path.join(self.root, f"photos{self.starts}.xml")
        with open(path, "w") as f:
            f.write(conf)
        env = dict(os.environ)
        for var, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_DATA_HOME", "data"),
                         ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                         ("HOME", "home")):
            env[var] = os.path.join(self.root, sub)
        env["VL_PHOTOS_HOST"] = "headless"
        saved = dict(os.environ)
        os.environ.clear()
        os.environ.update(env)
        try:
            proc = self.d.Proc(self.h, f"{os.path.basename(self.root)}{self.starts}",
                               [self.h.args.photos, "--conf", path] + list(extra), stdin=True)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        return proc

    def entries(self):
        """The profile's binary entries of the remembered login, opened: {entry: text}."""
        found = {}
        if not os.path.exists(self.profile()):
            return found
        section = None
        with open(self.profile(), encoding="utf-8") as f:
            for line in f.read().splitlines():
                if line.startswith("["):
                    section = line[1:-1]
                elif section == SECTION and line.startswith("b:"):
                    name, value = line[2:].split("=", 1)
                    if name in (USER_ENTRY, PASSWORD_ENTRY):
                        found[name] = self.open_blob(name, bytes.fromhex(value))
        return found

    def device_secret(self):
        """The secret the service gave this computer, opened: (user name, secret bytes), or
        None when the profile keeps none."""
        if not os.path.exists(self.profile()):
            return None
        with open(self.profile(), encoding="utf-8") as f:
            for line in f.read().splitlines():
                if line.startswith(f"b:{DEVICE_ENTRY}="):
                    user, hex_secret = self.open_blob(
                        DEVICE_ENTRY, bytes.fromhex(line.split("=", 1)[1])).split("\n")
                    return user, bytes.fromhex(hex_secret)
        return None

    def forget_device_secret(self):
        """Takes the device's secret out of the profile (a computer the service never gave
        one)."""
        with open(self.profile(), encoding="utf-8") as f:
            lines = [line for line in f.read().splitlines()
                     if not line.startswith(f"b:{DEVICE_ENTRY}=")]
        with open(self.profile(), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

    def open_blob(self, entry, blob):
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
        with open(self.key_file(), "rb") as f:
            key = f.read()
        assert blob[:4] == b"VLP1"
        plain = AESGCM(key).decrypt(blob[4:16], blob[16:], f"{SECTION}/{entry}".encode())
        assert plain.endswith(b"\0\0")
        return plain[:-2].decode("utf-16-le")

    def remember(self, user, password):
        """Writes the remembered login as the program does, with the profile's own key."""
        import secrets
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
        with open(self.key_file(), "rb") as f:
            key = f.read()
        values = {}
        for entry, text in ((USER_ENTRY, user), (PASSWORD_ENTRY, password)):
            nonce = secrets.token_bytes(12)
            sealed = AESGCM(key).encrypt(nonce, text.encode("utf-16-le") + b"\0\0",
                                         f"{SECTION}/{entry}".encode())
            values[entry] = (b"VLP1" + nonce + sealed).hex()
        with open(self.profile(), encoding="utf-8") as f:
            lines = f.read().splitlines()
        out, section = [], None
        for line in lines:
            if line.startswith("["):
                section = line[1:-1]
            elif section == SECTION and line.startswith("b:"):
                name = line[2:].split("=", 1)[0]
                if name in values:
                    line = f"b:{name}={values[name]}"
            out.append(line)
        with open(self.profile(), "w", encoding="utf-8") as f:
            f.write("\n".join(out) + "\n")

    def profile_hash(self, but_secret=False):
        """The profile's digest, but for its first-run mark (which the first sign-in sets) and,
        `but_secret`, the computer's secret."""
        if not os.path.exists(self.profile()):
            return None
        left_out = (b"i:FirstRun=",) + ((f"b:{DEVICE_ENTRY}=".encode(),) if but_secret else ())
        with open(self.profile(), "rb") as f:
            kept = [line for line in f.read().splitlines() if not line.startswith(left_out)]
        return hashlib.sha256(b"\n".join(kept)).hexdigest()


def lines_of(proc, prefix):
    return [line for line in proc.out().splitlines() if line.startswith(prefix)]


def quit_photos(d, proc):
    """Ends the program; a question about work still running (uploads not yet done on a loaded
    machine) is answered yes."""
    asked = len([line for line in proc.out().splitlines() if line.startswith("question ")])
    proc.send("quit")
    d.wait_until(lambda: not proc.alive() or
                 len([line for line in proc.out().splitlines()
                      if line.startswith("question ")]) > asked,
                 f"{proc.name} to end or ask", d.WAIT)
    if proc.alive():
        try:
            proc.send("yes")
        except BrokenPipeError:
            pass  # it ended meanwhile
    d.check(proc.wait_exit() == 0, f"{proc.name} ended with {proc.popen.returncode}")


def answer_request(d, proc, user):
    proc.wait_out("post 0x8001 ")
    request = lines_of(proc, "post 0x8001 ")[0].split()
    d.check(request[3] == "1" and request[2] != "0", f"credential request {request}")
    name, password = d.USERS[user]
    proc.send(f"login {name} {password}")


def server_source(h):
    """A source folder whose server configuration also knows the agent name the program
    announces (its branding's, which start-up sets in place of the configured one)."""
    folder = os.path.join(h.dir, "source")
    os.makedirs(os.path.join(folder, "app/server"), exist_ok=True)
    for name in ("server.xml", "server.properties"):
        with open(os.path.join(h.real_source, "app/server", name)) as f:
            text = f.read()
        if name == "server.xml":
            text = text.replace(
                "</capabilities>",
                '  <capability key="velmorant.agent" name="VelmorantPhotos" majorVersion="3" '
                'minorVersion="0"/>\n  </capabilities>')
            # A user whose roles are 0: every login is refused as unregistered (result 7).
            text = text.replace(
                "</user_database>",
                '  <user username="dave@example.com" password="dave-pa55" displayname="Dave" '
                'fileQuota="-1" roles="0"/>\n  </user_database>')
        with open(os.path.join(folder, "app/server", name), "w") as f:
            f.write(text)
    return folder


def start_server(h, name, props=None, source=None):
    h.args.source = source or h.server_source
    try:
        return h.start_server(os.path.join(h.dir, name), props=props)
    finally:
        h.args.source = h.real_source


def newer_program_source(h):
    """server_source's folder with the agent at a later major version: the service demands a
    newer program of every start."""
    folder = os.path.join(h.dir, "newer-source")
    shutil.copytree(h.server_source, folder)
    path = os.path.join(folder, "app/server/server.xml")
    with open(path) as f:
        text = f.read()
    # Both names the program may announce (the configuration's and its branding's).
    for name in ("velmorant/apps/photos/desktop", "VelmorantPhotos"):
        old = f'name="{name}" majorVersion="3"'
        assert old in text, old
        text = text.replace(old, f'name="{name}" majorVersion="9"')
    with open(path, "w") as f:
        f.write(text)
    return folder


def case_remembered(d, h):
    server = start_server(h, "server")
    photos = Photos(d, h, "alice")
    first = photos.start(server.port)
    answer_request(d, first, "alice")
    first.wait_out("post 0x8002 0 0")
    quit_photos(d, first)
    d.check(len(lines_of(first, "post 0x8001 ")) == 1, "more than one credential request")
    # Every successful login of a connection posts 0x8002 (wParam 0), the first-start's and
    # the sync connection's; the frame finishes its start-up on the first (the start-up thread
    # posts its own with wParam 1).
    d.check(lines_of(first, "post 0x8002 0 ")[0].split()[:4] == ["post", "0x8002", "0", "0"],
            "no login 0x8002")
    d.check(photos.entries() == {USER_ENTRY: "alice@example.com", PASSWORD_ENTRY: "alice-pa55"},
            f"remembered login in the profile: {photos.entries()}")

    # A later start whose store has no login of its own (a new store, so that its first start
    # connects): the remembered login answers without asking.
    again = Photos(d, h, "alice_again", profile_of=photos)
    second = again.start(server.port)
    second.wait_out("post 0x8002 0 0")
    quit_photos(d, second)
    d.check(not lines_of(second, "post 0x8001 "), "the remembered login was not used")
    d.check(server.stop() == 0, "server did not stop cleanly")

    # The service now knows another password for alice: 0x8005 with text 799, both entries gone,
    # and the user is asked.
    changed = start_server(h, "server2", props={"alice_password": "changed"})
    rejected = Photos(d, h, "alice_rejected", profile_of=photos)
    third = rejected.start(changed.port)
    third.wait_out("post 0x8001 ")
    out = third.out()
    d.check("post 0x8005 " in out and out.index("post 0x8005 ") < out.index("post 0x8001 "),
            "no 0x8005 before the credential request")
    d.check("account The password entered did not match any accounts on record." in out,
            "status text 799 not shown")
    d.check(rejected.entries() == {}, f"entries left after the rejection: {rejected.entries()}")
    quit_photos(d, third)
    d.check(changed.stop() == 0, "server did not stop cleanly")


def case_no_login_loop(d, h):
    server = start_server(h, "server")
    alice = Photos(d, h, "alice")
    first = alice.start(server.port)
    answer_request(d, first, "alice")
    first.wait_out("post 0x8002 0 0")
    quit_photos(d, first)

    # dave's credentials remembered; the service refuses every login of his with result 7.
    dave = Photos(d, h, "dave", profile_of=alice)
    dave.remember("dave@example.com", "dave-pa55")
    refused = dave.start(server.port)
    refused.wait_out("post 0x8001 ")
    out = refused.out()
    d.check("post 0x8006 " in out and out.index("post 0x8006 ") < out.index("post 0x8001 "),
            "no 0x8006 before the credential request")
    d.check("account Your account has been locked. Please contact support." in out,
            "status text 800 not shown")
    quit_photos(d, refused)
    # One refused authentication: the same credentials were not sent again.
    attempts = server.log().count("Login failed: dave@example.com@")
    d.check(attempts == 1, f"{attempts} refused logins of dave")
    d.check(dave.entries() == {USER_ENTRY: "dave@example.com", PASSWORD_ENTRY: "dave-pa55"},
            f"the remembered login after result 7: {dave.entries()}")
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_no_autologin(d, h):
    """With do_autologin off the profile remembers no login, but it keeps the secret the
    service gave the computer (no password): a later start asks for the password again, and
    while a stranger guesses alice's password that sign-in goes at once, in its own lane."""
    server = start_server(h, "server", source=fast_source(h))
    photos = Photos(d, h, "alice", autologin=False)
    first = photos.start(server.port)
    first.wait_out("post 0x8001 ")
    before = photos.profile_hash(but_secret=True)
    answer_request(d, first, "alice")
    first.wait_out("post 0x8002 0 0")
    quit_photos(d, first)
    d.check(photos.profile_hash(but_secret=True) == before,
            "the profile changed with do_autologin off")
    d.check(photos.entries() == {}, "a remembered login was stored with do_autologin off")
    kept = photos.device_secret()
    d.check(kept is not None and kept[0] == d.USERS["alice"][0] and len(kept[1]) == 32,
            f"the profile keeps as the computer's secret {kept}")
    # A later start with a new store asks again, and is known.
    again = Photos(d, h, "alice_again", autologin=False, profile_of=photos)
    guesser = stranger(d, h, server.port)
    try:
        time.sleep(14)  # her account's delay at its bound, strangers' guesses queued
        second = again.start(server.port)
        answer_request(d, second, "alice")
        second.wait_out("post 0x8002 0 0")
    finally:
        guesser.stop()
    out = second.out()
    d.check("post 0x801E" not in out[:out.index("post 0x8002 0 0")],
            "the known computer's sign-in waited:\n" + out)
    quit_photos(d, second)
    d.check(again.device_secret() == kept, "the computer's secret changed")
    d.check(server.stop() == 0, "server did not stop cleanly")


def said_hello(d, h, port, source):
    """A wire peer's connection from the address `source` that said hello: its client."""
    hp, _, _, _ = d.wire_modules(h.real_source)
    sock = socket.create_connection(("127.0.0.1", port), timeout=2 * d.WAIT,
                                    source_address=(source, 0))
    client = hp.Client(hp.Connection(sock, d.NullLog(), 2 * d.WAIT), d.NullLog())
    client.run_step({"op": "hello", "agent": d.AGENT[0], "version": f"{d.AGENT[1]}.{d.AGENT[2]}"})
    return client


def slow_alices_sign_ins(d, h, port):
    """Nine wrong passwords for alice from 127.0.0.3, each answered: from now on the service
    checks each sign-in of hers only after 8 s."""
    client = said_hello(d, h, port, "127.0.0.3")
    for i in range(9):
        client.run_step({"op": "auth", "username": d.USERS["alice"][0], "domain": d.DOMAIN,
                         "password": f"wrong{i}"})
    client.conn.close()


SIGN_IN_WAITS = ("Signing in takes longer than usual: the service is busy, or after wrong "
                 "passwords were entered for this account it checks sign-ins from computers it "
                 "does not know only after a delay.")


def waited_told(out):
    """The seconds the status line told the sign-in waited, in order."""
    prefix = f"status {SIGN_IN_WAITS}  Waited "
    return [int(line[len(prefix):].split()[0]) for line in out.splitlines()
            if line.startswith(prefix)]


def case_slowed_sign_in(d, h):
    """After nine wrong passwords for alice (from another address) her program's sign-in is
    checked only after 8 s: meanwhile the program says that it waits and why (0x801E with text
    3402, and the status line, which counts the seconds), then signs in."""
    server = start_server(h, "server")
    slow_alices_sign_ins(d, h, server.port)
    photos = Photos(d, h, "alice")
    proc = photos.start(server.port)
    answer_request(d, proc, "alice")
    proc.wait_out("post 0x8002 0 0")
    out = proc.out()
    waits = "account " + SIGN_IN_WAITS
    d.check(waits in out and out.index(waits) < out.index("post 0x8002 0 0"),
            "the program did not say that its sign-in waits, and why, before it signed in")
    d.check("post 0x801E handler 3402 sign-in notice" in out, "no notice 0x801E with text 3402")
    told = waited_told(out)
    d.check(told[:1] == [2] and told == sorted(told) and len(told) >= 4,
            f"the status line told the sign-in waited {told} seconds")
    quit_photos(d, proc)
    d.check(server.stop() == 0, "server did not stop cleanly")


def fast_source(h, max_delay=4):
    """server_source's folder with shorter sign-in delays (up to `max_delay` seconds, a wait of
    at most twice that)."""
    return edited_source(h, f"fast-source-{max_delay}",
                         (('max_delay_ms="8000"', f'max_delay_ms="{max_delay * 1000}"'),
                          ('max_wait_seconds="30"', f'max_wait_seconds="{2 * max_delay}"')))


def edited_source(h, name, edits):
    """A copy of server_source in h.dir/`name` whose server.xml has each (old, new) of `edits`
    replaced."""
    folder = os.path.join(h.dir, name)
    shutil.copytree(h.server_source, folder)
    path = os.path.join(folder, "app/server/server.xml")
    with open(path) as f:
        text = f.read()
    for old, new in edits:
        assert old in text, old
        text = text.replace(old, new)
    with open(path, "w") as f:
        f.write(text)
    return folder


def stranger(d, h, port):
    """One wrong password for alice a second, each from a new address, until stopped."""
    sys.path.insert(0, os.path.join(h.real_source, "app/server/tests"))
    import sign_in_e2e
    return sign_in_e2e.FreshGuesser(h, port, d.USERS["alice"][0])


def case_known_computer(d, h):
    """alice's program keeps the secret the service gives it at her sign-in, protected in its
    profile with her name. While a stranger sends a wrong password for her a second, each
    from a new address, its next start signs her in at once (no notice that it waits), and
    her second computer, whose profile remembers her login but holds no secret, signs in
    from the same address after a delay its status line counts, and is given a secret of its
    own."""
    server = start_server(h, "server", source=fast_source(h))
    first = Photos(d, h, "first")
    proc = first.start(server.port)
    answer_request(d, proc, "alice")
    proc.wait_out("post 0x8002 0 0")
    quit_photos(d, proc)
    kept = first.device_secret()
    d.check(kept is not None and kept[0] == d.USERS["alice"][0] and len(kept[1]) == 32,
            f"the profile keeps as the computer's secret {kept}")
    # Her computer again (a new store, so that its start connects, as in case_remembered),
    # and her second computer.
    known = Photos(d, h, "first_again", profile_of=first)
    second = Photos(d, h, "second", profile_of=first)
    second.forget_device_secret()
    guesser = stranger(d, h, server.port)
    try:
        time.sleep(14)  # her account's delay at its bound, strangers' guesses queued
        again = known.start(server.port)
        again.wait_out("post 0x8002 0 0")
        other = second.start(server.port)
        other.wait_out("post 0x8002 0 0", d.WAIT)
    finally:
        guesser.stop()
    out = again.out()
    d.check("post 0x801E" not in out[:out.index("post 0x8002 0 0")],
            "the known computer's sign-in waited:\n" + out)
    out = other.out()
    told = waited_told(out)
    print(f"the second computer's status line told {told} seconds")
    d.check("post 0x801E handler 3402 sign-in notice" in out and told and told[0] == 2 and
            told == sorted(told), f"the second computer's status line told {told}")
    # Checked at its account's next turns, before the strangers: about a delay or two.
    d.check(told[-1] <= 2 * 4 + 1, f"the second computer waited {told[-1]} seconds")
    quit_photos(d, again)
    quit_photos(d, other)
    own = second.device_secret()
    d.check(own is not None and own[1] != kept[1], f"the second computer keeps {own}")
    d.check(known.device_secret() == kept, "the first computer's secret changed")
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_unchecked_sign_in(d, h):
    """A guesser keeps 16 attempts for alice waiting from the program's own address: the
    program's sign-in is refused unchecked, and the program tells the person in those words
    (0x801E with text 3400), not as a wrong password, and does not ask her for it again."""
    server = start_server(h, "server")
    slow_alices_sign_ins(d, h, server.port)
    guessers = []
    for i in range(20):
        client = said_hello(d, h, server.port, "127.0.0.1")
        client.run_step({"op": "auth", "username": d.USERS["alice"][0], "domain": d.DOMAIN,
                         "password": f"guess{i}", "wait": False})
        guessers.append(client)
    d.wait_until(lambda: "the attempts its address may have waiting wait already" in server.log(),
                 "the guesses of 127.0.0.1 to fill its waiting places")
    photos = Photos(d, h, "alice")
    proc = photos.start(server.port)
    answer_request(d, proc, "alice")
    refused = ("account Too many sign-in attempts were made for this account or from this "
               "network, so the service did not check this one. Photos tries again by itself, "
               "within about a minute.")
    proc.wait_out(refused)
    time.sleep(3)
    out = proc.out()
    d.check("post 0x801E handler 3400 sign-in notice" in out, "no notice 0x801E with text 3400")
    d.check("post 0x8005 " not in out and "post 0x8004 " not in out,
            "the unchecked refusal was told as a wrong password")
    d.check(len(lines_of(proc, "post 0x8001 ")) == 1, "the person was asked again")
    quit_photos(d, proc)
    for client in guessers:
        client.conn.close()
    d.check(server.stop() == 0, "server did not stop cleanly")


TOO_MANY_DEVICES = ("This account is signed in on too many devices, so the service keeps this one "
                    "waiting for a free place. Photos tries again by itself in a few minutes.")


def told_times(proc, text, until):
    """Polls `proc`'s output until `until(seen)`: the moments (monotonic) at which a line
    holding `text` appeared, one for each such line."""
    seen = []
    while not until(seen):
        count = proc.out().count(text)
        seen += [time.monotonic()] * (count - len(seen))
        time.sleep(0.2)
    return seen


def case_too_many_devices(d, h):
    """alice is signed in on 16 connections, each at work (a get and a save every 2 s): her
    program's sign-in is not taken, and the program says why in those words (0x801E with text
    3405, and the status line), not as a wrong password, and does not ask her for it again. It
    tries again only after the wait it was configured with (30 s here, a few minutes as
    shipped), and while it waits and tries its words stay those: nothing about wrong passwords.
    Once those connections are gone, its next try signs in."""
    wait = 30
    server = start_server(h, "server")
    h.args.source = h.real_source  # the wire peers' modules
    sys.path.insert(0, os.path.join(h.real_source, "app/server/tests"))
    import bounds_e2e
    working = [bounds_e2e.Working(h, server.port, "alice", f"worker{i}") for i in range(16)]
    for worker in working:
        worker.start()
    try:
        photos = Photos(d, h, "alice", devices_wait=wait)
        proc = photos.start(server.port)
        answer_request(d, proc, "alice")
        notice = "post 0x801E handler 3405 sign-in notice"
        deadline = time.monotonic() + wait + 3 * d.WAIT
        # Until a refusal came a wait after the first (and 3 s more for its companions).
        refusals = told_times(proc, notice, lambda seen: time.monotonic() > deadline or (
            len(seen) >= 2 and seen[-1] - seen[0] >= wait - 1 and
            time.monotonic() - seen[-1] >= 3))
        out = proc.out()
        d.check("account " + TOO_MANY_DEVICES in out, "the sign-in dialog's text did not say it")
        d.check("status " + TOO_MANY_DEVICES in out, "the status line did not say it")
        d.check("post 0x8005 " not in out and "post 0x8004 " not in out,
                "the refusal was told as a wrong password")
        d.check(len(lines_of(proc, "post 0x8001 ")) == 1, "the person was asked again")
        first = out.index(notice)
        d.check(SIGN_IN_WAITS not in out[first:],
                "after the refusal the status line spoke of wrong passwords:\n" + out[first:])
        # A try's refusals come together (one per connection of the program); the next try
        # only after the wait.
        gaps = [b - a for a, b in zip(refusals, refusals[1:])]
        print(f"refusals {len(refusals)}, gaps between them {[round(g, 1) for g in gaps]} s")
        d.check(any(g >= wait - 1 for g in gaps) and
                all(g < 3 or g >= wait - 1 for g in gaps),
                f"the program tried again after {gaps} s, not after {wait} s")
    finally:
        for worker in working:
            worker.finish()
    d.check(not [w.failure for w in working if w.failure],
            f"working connections failed: {[w.failure for w in working if w.failure][:3]}")
    proc.wait_out("post 0x8002 0 0", wait + d.WAIT)
    quit_photos(d, proc)
    d.check(server.stop() == 0, "server did not stop cleanly")


GAVE_WAY = "another took its place"


def devices_source(h, per_user):
    """server_source's folder with a bound of `per_user` connections per user, logging each
    connection that gives way to a newer one."""
    return edited_source(h, f"devices-source-{per_user}",
                         (('connections_per_user="16"', f'connections_per_user="{per_user}"'),
                          ('<log_manager level="info">',
                           '<log_manager level="info"><logger name="framework.connection" '
                           'level="debug1"/>')))


def case_devices_settle(d, h):
    """Each of alice's idle programs holds two connections, and her account fewer than they
    need together (three programs and a bound of four; VL_DEVICES_PROGRAMS=10
    VL_DEVICES_PER_USER=16 runs the real size by hand): the places settle. A program whose
    connection gave way is told it is signed in on too many devices, and when it comes back
    it waits for a free place instead of ending another program's connection: once settled,
    at most two connections end in 45 s, and the programs left out say why in words."""
    count = int(os.environ.get("VL_DEVICES_PROGRAMS", "3"))
    per_user = int(os.environ.get("VL_DEVICES_PER_USER", "4"))
    server = start_server(h, "server", source=devices_source(h, per_user))
    procs = []
    for i in range(count):
        proc = Photos(d, h, f"alice{i}", devices_wait=20).start(server.port)
        answer_request(d, proc, "alice")
        procs.append(proc)
    time.sleep(40)  # the first connections give way, their programs come back once
    before = server.log().count(GAVE_WAY)
    time.sleep(45)
    ended = server.log().count(GAVE_WAY) - before
    notice = "post 0x801E handler 3405 sign-in notice"
    told = [proc for proc in procs if notice in proc.out()]
    print(f"{before} connections gave way while settling, {ended} in the 45 s after; "
          f"{len(told)} of {count} programs told")
    d.check(ended <= 2, f"{ended} connections of alice's idle programs ended in 45 s")
    d.check(before > 0 and told, "no connection gave way, or no program was told")
    for proc in told:
        out = proc.out()
        last = out.rindex(notice)
        d.check(SIGN_IN_WAITS not in out[last:], f"{proc.name} spoke of wrong passwords")
        d.check("status " + TOO_MANY_DEVICES in out, f"{proc.name}'s status line did not say it")
    for proc in procs:
        quit_photos(d, proc)
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_store_id_refused(d, h):
    """alice's programs may be given one store id each 20 s, and another program of hers took
    this period's: a new computer's first start is refused one, and the program says why in a
    message (text 3401 with the service's words) instead of waiting with nothing said; it asks
    again by itself and, given one in the next period, finishes its start."""
    conf = os.path.join(h.server_source, "app/server/server.xml")
    with open(conf) as f:
        text = f.read()
    with open(conf, "w") as f:
        f.write(text.replace('volume_ids="100"', 'volume_ids="1"').replace(
            'volume_ids_seconds="86400"', 'volume_ids_seconds="20"'))
    server = start_server(h, "server")
    # Early in a period (they follow each other from the epoch), the other program's id.
    time.sleep(20 - time.time() % 20 + 0.2)
    other = d.Wire(h, server.port, "alice", "other")
    other.program_id()
    other.close()
    photos = Photos(d, h, "alice")
    proc = photos.start(server.port)
    answer_request(d, proc, "alice")
    told = ("message Photos: Photos cannot finish setting up on this computer yet. The service "
            "says: ")
    proc.wait_out(told)
    line = next(line for line in proc.out().splitlines() if line.startswith(told))
    d.check("given as many volume IDs as the service gives one user in 20 seconds (1)" in line and
            line.endswith("Photos asks again by itself and goes on as soon as the service "
                          "agrees."), f"the message: {line}")
    # Asked again by itself (after 1, 2, 4, 8, 16 s): the next period gives the id.
    proc.wait_out("post 0x8017 ", 60)
    quit_photos(d, proc)
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_autostart(d, h):
    """The headless host writes no autostart entry, neither at a start closed at the sign-in nor
    after a sign-in that succeeds: a person who only tried the program at a terminal gets no
    window at her next log-in (the windowed host's entry is windowed_e2e.py's window case)."""
    server = start_server(h, "server")
    photos = Photos(d, h, "alice")
    autostart = os.path.join(photos.root, "config", "autostart")
    closed = photos.start(server.port)
    closed.wait_out("post 0x8001 ")
    quit_photos(d, closed)

    signed_in = photos.start(server.port)
    answer_request(d, signed_in, "alice")
    # Start-up has finished with the user signed in: the store mirror is ready.
    signed_in.wait_out("post 0x8017 ")
    quit_photos(d, signed_in)
    entries = os.listdir(autostart) if os.path.isdir(autostart) else []
    d.check(entries == [], f"the headless host wrote an autostart entry: {entries}")
    d.check(server.stop() == 0, "server did not stop cleanly")


def case_update_required(d, h):
    """A service that demands a newer program, met through the configuration's login (which
    stands in for the program's own sign-in): the program is told an update is required (0x8009,
    the sign-in dialog's "update required" state in the window) and that the login needs it
    (0x8008), and asks for no credentials."""
    server = start_server(h, "server", source=newer_program_source(h))
    folders = os.path.join(h.dir, "photos")
    conf = os.path.join(h.dir, "photos.xml")
    d.photos_configuration(h, server.port, conf)
    proc = d.start_photos(h, "photos", folders, conf)
    proc.wait_out("post 0x8008 ")
    d.check(lines_of(proc, "post 0x8009 ") == ["post 0x8009 0 0 update required"],
            f"update required: {lines_of(proc, 'post 0x8009 ')}")
    d.check(lines_of(proc, "post 0x8008 ")[0] == "post 0x8008 handler 0 login needs an update",
            f"the login's update: {lines_of(proc, 'post 0x8008 ')}")
    d.check(not lines_of(proc, "post 0x8001 "), "credentials were asked for")
    quit_photos(d, proc)
    d.check(server.stop() == 0, "server did not stop cleanly")


def run_cases(argv, cases, with_client=True, extra_arguments=(), deadline=None):
    """The command line of the program's end-to-end scripts,

      --server BIN [--client BIN] --photos BIN --source DIR [extra arguments] CASE

    runs case_CASE of `cases` (a script's globals) with the driver and its harness, within
    `deadline(args, d)` seconds (the driver's case deadline without one), and leaves no process
    or port behind; 0 when the case passed, d.SKIPPED when it raised d.Skipped (it cannot run
    here)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    if with_client:
        parser.add_argument("--client", required=True)
    parser.add_argument("--photos", required=True)
    parser.add_argument("--source", required=True)
    for name in extra_arguments:
        parser.add_argument(name, required=True)
    parser.add_argument("case")
    args = parser.parse_args(argv[1:])
    d = load_driver(args.source)
    case = cases.get("case_" + args.case)
    if case is None:
        print(f"unknown case {args.case}")
        return 2

    def on_alarm(signum, frame):
        raise d.CaseTimeout("the case did not end within its deadline")

    signal.signal(signal.SIGALRM, on_alarm)
    signal.signal(signal.SIGTERM, on_alarm)
    h = d.Harness(args)
    h.real_source = args.source
    h.server_source = server_source(h)
    failed = skipped = False
    signal.alarm(deadline(args, d) if deadline else d.CASE_DEADLINE)
    try:
        case(d, h)
    except d.Skipped as e:
        print(f"skipped: {e}")
        skipped = True
    except (d.Failure, d.CaseTimeout, subprocess.SubprocessError, OSError, KeyError,
            AssertionError, IndexError, ValueError) as e:
        print(f"FAILED: {e}")
        traceback.print_exc(file=sys.stdout)
        failed = True
    finally:
        signal.alarm(0)
        failed = h.finish(failed)
    print("FAILED" if failed else "skipped" if skipped else "ok")
    return 1 if failed else d.SKIPPED if skipped else 0


def main(argv):
    return run_cases(argv, globals(), with_client=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
