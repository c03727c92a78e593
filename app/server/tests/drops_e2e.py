#!/usr/bin/python3
"""A dropped connection holds no photo: photos-server and two headless clients of alice, the
network under one client's connection dropping in the middle of an upload:

  drops_e2e.py --server BIN --client BIN --source DIR CASE

  upload    client A goes through the relay of tests/oracles (relay_peer.py proxy
            --silence-in-file), client B straight to the server. A adds a photo (a real
            1600x1200 JPEG as its "jpg1600x1200" and an 8 MB original); half-way through the
            first file A sends, the network drops: the server hears nothing more on that
            connection, which stays open, and A's side is reset. A's next connection offers the
            photo's files again. Within 60 s of the drop the server holds both files, whole, and
            the photo's 400-px copy it makes, and B lists the photo with its original and that
            copy on the server.

Uses the harness of e2e_driver.py beside it (every wait has a deadline; no process or port is
left behind).
"""

import os
import sys
import time

import e2e_driver as d

ALICE_ID = 10000
# The whole road from the drop to the copy on B, as a user waits for it.
DEADLINE = 60
COPY, ORIG, SMALL = "jpg1600x1200", "orig", "jpg400x400"


def start_dropping_relay(h, target):
    """The relay between A and the server that drops the first connection in a file part."""
    port_file = os.path.join(h.dir, "relay.port")
    oracles_dir = os.path.join(h.args.source, "tests/oracles")
    relay = d.Proc(h, "relay", [
        sys.executable, "-c",
        f"import sys; sys.path.insert(0, {oracles_dir!r}); import handshake_peer as hp; "
        "import relay_peer as rp; hp.FILE_HEX_LIMIT[0] = 0; sys.exit(rp.main(sys.argv))",
        "proxy", str(target), "--port-file", port_file, "--log",
        os.path.join(h.dir, "relay.jsonl"), "--silence-in-file"])
    d.wait_until(lambda: os.path.exists(port_file) or not relay.alive(), "relay port")
    with open(port_file) as f:
        relay.port = int(f.read())
    h.ports.add(relay.port)
    return relay


def relay_log(h):
    path = os.path.join(h.dir, "relay.jsonl")
    if not os.path.exists(path):
        return ""
    with open(path) as f:
        return f.read()


def case_upload(h):
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    relay = start_dropping_relay(h, server.port)
    a = h.start_client("clientA", relay.port, "alice")
    a.wait_out("ready 10001")
    b = h.start_client("clientB", server.port, "alice")
    b.wait_out("ready 10002")
    for client in (a, b):
        d.ask(client, "sync", "sync started")
    jpg = os.path.join(h.dir, "large.jpg")
    d.photo_jpeg(jpg, 1600, 1200, 7)
    d.check(os.path.getsize(jpg) >= 64 << 10, f"the 1600x1200 JPEG has {os.path.getsize(jpg)} "
                                              "bytes, too few to be cut in the middle")
    orig = os.path.join(h.dir, "orig.jpg")
    with open(orig, "wb") as f:
        f.write(os.urandom(8 << 20))
    d.check(d.ask(a, f"addgroup ph0 {orig} {jpg}", "").startswith(f"saved /vl/{ALICE_ID}/ph0"),
            "ph0 not saved on A")

    d.wait_until(lambda: '"event":"silenced"' in relay_log(h), "the drop during A's upload", 60)
    dropped = time.monotonic()

    def left():
        return max(1, int(DEADLINE - (time.monotonic() - dropped)))

    folder = os.path.join(data, "files", "vl", str(ALICE_ID))
    wanted = {f"ph0.{COPY}.jpg": d.sha256(jpg), f"ph0.{ORIG}.jpg": d.sha256(orig)}

    def on_server():
        return {name: d.sha256(os.path.join(folder, name)) for name in wanted
                if os.path.exists(os.path.join(folder, name))}
    d.wait_until(lambda: on_server() == wanted, "A's two files whole on the server", left(),
                 seen=lambda: f"{sorted(on_server())} of {sorted(wanted)} whole")
    for key in (ORIG, COPY, SMALL):
        answer = d.ask(b, f"member ph0 {key} {left()}", "", left() + 5)
        d.check(answer.startswith(f"member /vl/{ALICE_ID}/ph0 {key} "),
                f"B does not list ph0's {key} on the server within {DEADLINE} s of the drop: "
                f"{answer}")
    elapsed = time.monotonic() - dropped
    print(f"the photo and its 400-px copy listed on B {elapsed:.1f} s after the drop")
    small = os.path.join(folder, f"ph0.{SMALL}.jpg")
    d.check(os.path.exists(small), "the server holds no 400-px copy of ph0")
    # The member the dropped connection was sending was given up once quiet for the quiet limit:
    # taken over by A's next connection, or failed by the server's sweep before it came.
    log = server.log()
    d.check("took over the receive of /vl/10000/ph0:" in log or
            ("pull of /vl/10000/ph0:" in log and "quiet for the quiet limit" in log),
            "the server logged no quiet receive given up")
    d.end_all(server, a, b)
    relay.kill()


def main(argv):
    return d.main(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
