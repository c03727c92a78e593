#!/usr/bin/python3
"""photos-server lives through connections reset in the middle of uploads while its small-copy
maker works, seen from alice's peer speaking the wire protocol (tests/oracles/handshake_peer.py):

  resets_e2e.py --server BIN --client BIN --source DIR CASE

  uploads   alice's peer stores 200 photos whose files are not yet on the server; then 200
            connections of hers, four at a time, each push one photo's "jpg1600x1200" (a real
            1600x1200 JPEG, which the server's maker turns into its small copy) and its
            original, and reset the connection at one of five moments: right after the copy's
            file was sent, right after the original's PushFile, half-way through the original's
            file, right after its last byte, or after the server's answer. The server is still
            up, logs no termination or sanitizer report, answers a new login, takes the uploads
            that the resets cut short (each PushFile answered 0, every member then present on
            the server, whole), has made the small copy of every photo, and a headless client's
            own photos upload and are marked present.

Uses the harness of e2e_driver.py beside it (every wait has a deadline; no process or port is
left behind).
"""

import concurrent.futures
import hashlib
import os
import random
import socket
import struct
import sys
import time

import e2e_driver as d

ALICE_ID = 10000
PHOTOS = 200
WORKERS = 4
# Where each connection is reset, by photo number: after the copy's whole file, after the
# original's PushFile, half-way through the original's file, after its last byte, after the
# server's answer.
MOMENTS = ["copy", "asked", "pulling", "pulled", "answered"]
COPY, ORIG = "jpg1600x1200", "orig"
ORIG_BYTES = 256 << 10
SMALL = "jpg400x400"


class Peer(d.Wire):
    """alice on a connection of her own with a file channel (and a relay channel when asked),
    logging nothing (hundreds of short connections)."""

    def __init__(self, h, port, relay=False):
        self.hp, self.mw, self.rf, self.rb = d.wire_modules(h.args.source)
        self.log = d.NullLog()
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=d.WAIT)
        self.conn = self.hp.Connection(self.sock, self.log, d.WAIT)
        self.client = self.hp.Client(self.conn, self.log)
        self.user = "alice"
        self.step({"op": "hello", "agent": d.AGENT[0], "version": f"{d.AGENT[1]}.{d.AGENT[2]}"})
        self.step({"op": "auth", "username": d.USERS["alice"][0], "domain": d.DOMAIN,
                   "password": d.USERS["alice"][1], "expect": {"body/authenticationResult": 4}})
        if relay:
            self.open_channels()
        else:
            self.step({"op": "createchannel", "channelID": self.FILES,
                       "objectType": "VlFileChannel", "expect": {"status": 0}})

    def ask_push(self, group, key, size):
        """Sends a PushFile; returns its message ID."""
        msg_id = self.client.new_id()
        self.conn.send_message(self.FILES, msg_id, "PushFile",
                               self.rb.file_msg(group, key, 0, size))
        return msg_id

    def send_pulled(self, path, part=1.0):
        """Answers the server's GetFile of the member with the file's bytes (only the first
        `part` of them, the connection then left as it is)."""
        if not self.client.pending_gets:
            self.client.wait_for(lambda f: f.header.type == "GetFile" and
                                 not f.header.flags & self.mw.FLAG_REPLY)
        request = self.client.pending_gets.pop(0)
        _, _, offset, count = self.hp.file_request_fields(request)
        with open(path, "rb") as f:
            data = f.read()
        d.check((offset, count) == (0, len(data)),
                f"the server asked for {count} bytes at {offset} of {len(data)}")
        header = self.mw.Header(channelID=self.FILES, msgID=request.header.msgID, type="GetFile",
                                flags=self.mw.FLAG_REPLY | self.mw.FLAG_FILE)
        encoded = self.mw.Frame(header, self.rf.serialize(self.hp.file_status(0)), data).encode()
        self.sock.sendall(encoded[:len(encoded) - len(data) + int(len(data) * part)])

    def push_status(self, msg_id):
        """The status of the answer to the PushFile `msg_id`."""
        _, reply = self.client.wait_for(lambda f: f.header.msgID == msg_id and
                                        f.header.flags & self.mw.FLAG_REPLY)
        return reply["body"]["fields"]["status"]["uint"]

    def push(self, group, key, path):
        """A whole push of the member; its answer's status."""
        msg_id = self.ask_push(group, key, os.path.getsize(path))
        self.send_pulled(path)
        return self.push_status(msg_id)

    def reset(self):
        """Closes with a reset (lingering for 0 s), as a killed program's socket goes."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()



def photo_record(rb, path, copy, orig):
    """alice's photo at `path`: its copy and original on her computer, not yet on the server."""
    members = {COPY: rb.file_info(os.path.getsize(copy), present=False),
               ORIG: rb.file_info(os.path.getsize(orig), present=False)}
    record = rb.file_group(path, members, otype="VlPhoto.VlImg.VlFileGroup.VlDatastoreObject")
    image = {"VariantRoot": rb.text(""), "Caption": rb.text(""), "Rotation": rb.sint(0),
             "SourceWidth": rb.sint(1600), "SourceHeight": rb.sint(1200),
             "SourceFileSize": rb.uint(os.path.getsize(orig)), "masterEditHash": rb.text(""),
             "iceEditHash": rb.text("NONE")}
    record.fields += [rb.rf.Field(name.encode(), value) for name, value in image.items()]
    # In name order, as the format wants them.
    record.fields.sort(key=lambda f: f.name)
    return record


def reset_during_upload(h, port, number, path, copy, orig):
    """One connection: the photo's copy pushed, then its original, reset at the photo's
    moment."""
    moment = MOMENTS[number % len(MOMENTS)]
    peer = Peer(h, port)
    msg_id = peer.ask_push(path, COPY, os.path.getsize(copy))
    peer.send_pulled(copy)
    if moment == "copy":
        peer.reset()
        return
    d.check(peer.push_status(msg_id) == 0, f"the copy of {path} was refused")
    msg_id = peer.ask_push(path, ORIG, os.path.getsize(orig))
    if moment != "asked":
        peer.send_pulled(orig, 0.5 if moment == "pulling" else 1.0)
    if moment == "answered":
        d.check(peer.push_status(msg_id) == 0, f"the original of {path} was refused")
    peer.reset()


def member_states(peer, path):
    """{key: (present on the server, size)} of the stored photo's members."""
    status, record = peer.get_object(path)
    d.check(status == 0 and record is not None, f"GetObject {path}: {status}")
    return {key: (d.value(d.member(record, key), "PresentOnServer"),
                  d.value(d.member(record, key), "cb_total")) for key in (COPY, ORIG)}


def photo_jpeg(path, seed):
    """A 1600x1200 JPEG of smooth random colours (Pillow)."""
    from PIL import Image
    rng = random.Random(seed)
    coarse = Image.frombytes("RGB", (16, 12), bytes(rng.randrange(256) for _ in range(576)))
    coarse.resize((1600, 1200), Image.BICUBIC).save(path, "JPEG", quality=85)


def in_parallel(work, items):
    """Runs `work` on every item, WORKERS at a time; the failures, as texts."""
    failures = []

    def run(item):
        try:
            work(item)
        except Exception as e:  # noqa: BLE001 - every failure is reported by the caller
            failures.append(f"{item}: {e}")
    with concurrent.futures.ThreadPoolExecutor(max_workers=WORKERS) as pool:
        list(pool.map(run, items))
    return failures


def case_uploads(h):
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    copies = []
    for i in range(4):
        copy = os.path.join(h.dir, f"copy{i}.jpg")
        photo_jpeg(copy, i)
        copies.append(copy)
    orig = os.path.join(h.dir, "orig.jpg")
    with open(orig, "wb") as f:
        f.write(os.urandom(ORIG_BYTES))
    photos = [(f"/vl/{ALICE_ID}/reset{i}", copies[i % len(copies)]) for i in range(PHOTOS)]
    alice = d.Wire(h, server.port, "alice", "alice").open_channels()
    for path, copy in photos:
        d.check(alice.save(photo_record(alice.rb, path, copy, orig), 0) == 0, f"{path} not saved")

    started = time.monotonic()
    failures = in_parallel(lambda number: reset_during_upload(h, server.port, number,
                                                              *photos[number], orig),
                           range(PHOTOS))
    print(f"{PHOTOS} connections reset in {time.monotonic() - started:.1f} s")
    d.check(server.alive(), f"the server died (status {server.popen.returncode})")
    d.check(not failures, f"{len(failures)} connections failed, first: {failures[:3]}")
    alice.close()

    # New logins are answered, and the uploads the resets cut short are taken.
    cut = []  # (path, key) of each

    def push_again(share):
        peer = Peer(h, server.port, relay=True)
        for path, copy in photos[share::WORKERS]:
            for key, source in ((COPY, copy), (ORIG, orig)):
                if not member_states(peer, path)[key][0]:
                    cut.append((path, key))
                    d.check(peer.push(path, key, source) == 0, f"{key} of {path} refused")
            states = member_states(peer, path)
            d.check(states == {COPY: (True, os.path.getsize(copy)), ORIG: (True, ORIG_BYTES)},
                    f"{path}'s members: {states}")
        peer.close()
    failures = in_parallel(push_again, range(WORKERS))
    print(f"{len(cut)} uploads cut short")
    d.check(not failures, f"the uploads cut short: {failures}")

    # Each photo's files on the server hold the bytes sent, whole.
    landed = {os.path.basename(p): sha256(p) for p in d.server_files(data)
              if p.endswith((f".{COPY}.jpg", f".{ORIG}.jpg"))}
    wanted = {f"{os.path.basename(path)}.{key}.jpg": sha256(source)
              for path, copy in photos for key, source in ((COPY, copy), (ORIG, orig))}
    d.check(landed == wanted, f"{len(set(landed.items()) ^ set(wanted.items()))} files on the "
                              "server are not the ones sent")

    def small_copies():
        return [p for p in d.server_files(data) if p.endswith(f".{SMALL}.jpg")]
    d.wait_until(lambda: len(small_copies()) == PHOTOS, "the small copy of every photo", 120,
                 seen=lambda: f"{len(small_copies())} made")

    # A real client's uploads still finish.
    client = h.start_client("client", server.port, "alice", level="info")
    client.wait_out("ready ")
    d.ask(client, "sync", "sync started")
    for i in range(3):
        d.check(d.ask(client, f"addgroup after{i} {orig} {copies[i]}", "").startswith("saved "),
                f"after{i} not saved")
    for i in range(3):
        for key in (COPY, ORIG):
            answer = d.ask(client, f"member after{i} {key} 60", "", 65)
            d.check(answer.startswith(f"member /vl/{ALICE_ID}/after{i} {key} "),
                    f"after{i}'s {key}: {answer}")
    d.end_all(server, client)
    for report in ("terminate called", "AddressSanitizer", "ThreadSanitizer", "runtime error:"):
        d.check(report not in server.log(), f"the server logged '{report}'")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main(argv):
    return d.main(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
