#!/usr/bin/python3
"""Sync throughput through photos-server (not pass/fail): 1,000 records saved on one headless
client of alice, timed until the last of them is on her second client, beside a Python
ping-pong over loopback of the same number of round trips on each of the two hops (client to
server, server to client), with frames of FRAME bytes each way. Prints both rates and their
ratio.

  bench/e2e_sync_bench.py BUILD_DIR [COUNT]
  bench/e2e_sync_bench.py BUILD_DIR files

The second form times file pushes instead: 1 x 100 MB, then 100 x 1 MB (originals of file
groups, with 1 KB copies), from the client's save until every file is whole in the server's
file folder, beside a raw copy of the same bytes between two Python sockets on loopback.

Uses the end-to-end driver's harness (app/server/tests/e2e_driver.py): the shipped server
configuration on a free loopback port, a data folder per process, nothing left running.
"""

import os
import socket
import sys
import threading
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "app/server/tests"))
import e2e_driver as e2e  # noqa: E402

FRAME = 512  # about a record's SaveObject request or query result with its header


def ping_pong(round_trips, size):
    """Round trips per second of `size`-byte frames between two Python sockets on loopback."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    payload = b"x" * size

    def echo():
        conn, _ = listener.accept()
        with conn:
            for _ in range(round_trips):
                got = 0
                while got < size:
                    got += len(conn.recv(size - got))
                conn.sendall(payload)

    thread = threading.Thread(target=echo)
    thread.start()
    with socket.create_connection(listener.getsockname()) as client:
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        start = time.monotonic()
        for _ in range(round_trips):
            client.sendall(payload)
            got = 0
            while got < size:
                got += len(client.recv(size - got))
        elapsed = time.monotonic() - start
    thread.join()
    listener.close()
    return round_trips / elapsed


def raw_copy(total, chunk=1 << 20):
    """Bytes per second of a plain loopback copy between two Python sockets."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    block = b"x" * chunk

    def sink():
        conn, _ = listener.accept()
        with conn:
            got = 0
            while got < total:
                got += len(conn.recv(1 << 20))
            conn.sendall(b"k")

    thread = threading.Thread(target=sink)
    thread.start()
    with socket.create_connection(listener.getsockname()) as client:
        start = time.monotonic()
        sent = 0
        while sent < total:
            piece = block[:min(chunk, total - sent)]
            client.sendall(piece)
            sent += len(piece)
        client.recv(1)
        elapsed = time.monotonic() - start
    thread.join()
    listener.close()
    return total / elapsed


def push_files(h, a, data, label, count, size):
    sources = []
    for i in range(count):
        orig = os.path.join(h.dir, f"{label}{i}.jpg")
        jpg = os.path.join(h.dir, f"{label}{i}_1600.jpg")
        with open(orig, "wb") as f:
            f.write(os.urandom(size))
        with open(jpg, "wb") as f:
            f.write(os.urandom(1024))
        sources.append((orig, jpg))
    before = len([p for p in e2e.server_files(data) if not p.endswith(".part")])
    start = time.monotonic()
    for i, (orig, jpg) in enumerate(sources):
        a.send(f"addgroup {label}{i} {orig} {jpg}")
    e2e.wait_until(lambda: len([p for p in e2e.server_files(data) if not p.endswith(".part")])
                   >= before + 2 * count, f"the {label} files on the server", 600)
    return time.monotonic() - start


def files(h):
    data = os.path.join(h.dir, "server")
    server = h.start_server(data)
    a = h.start_client("clientA", server.port, "alice")
    a.wait_out("ready ")
    e2e.ask(a, "sync", "sync started")
    for label, count, size in (("big", 1, 100 << 20), ("small", 100, 1 << 20)):
        elapsed = push_files(h, a, data, label, count, size)
        total = count * (size + 1024)
        ours = total / elapsed
        base = raw_copy(total)
        print(f"files: {count} x {size >> 20} MB pushed in {elapsed:.2f} s: "
              f"{ours / 1e6:.1f} MB/s; raw loopback copy {base / 1e6:.0f} MB/s; "
              f"ratio {ours / base:.3f}")
    a.send("exit")
    a.wait_exit()
    server.stop()


def main(argv):
    build = argv[1]
    mode_files = len(argv) > 2 and argv[2] == "files"
    count = int(argv[2]) if len(argv) > 2 and not mode_files else 1000
    args = type("Args", (), {"server": os.path.join(build, "app/server/photos-server"),
                             "client": os.path.join(build, "app/server/photos-headless-client"),
                             "source": SOURCE})
    h = e2e.Harness(args)
    failed = True
    try:
        if mode_files:
            files(h)
            failed = False
            return 0
        server = h.start_server(os.path.join(h.dir, "server"))
        a = h.start_client("clientA", server.port, "alice")
        a.wait_out("ready ")
        b = h.start_client("clientB", server.port, "alice")
        b.wait_out("ready ")
        for client in (a, b):
            e2e.ask(client, "sync", "sync started")
        e2e.ask(a, "save warm up", "saved ")
        e2e.ask(b, f"wait warm up {e2e.WAIT}", "record ", e2e.WAIT + 5)

        start = time.monotonic()
        for i in range(count):
            a.send(f"save rec{i} text{i}")
        last = count - 1
        e2e.ask(b, f"wait rec{last} text{last} 300", "record ", 310)
        elapsed = time.monotonic() - start
        missing = [i for i in range(count)
                   if not e2e.ask(b, f"get rec{i}", "").startswith("record")]
        if missing:
            print(f"{len(missing)} records not yet on B when the last arrived; "
                  "the figure is too high")
        ours = count / elapsed
        base = ping_pong(2 * count, FRAME) / 2
        print(f"sync: {count} records A -> server -> B in {elapsed:.2f} s: {ours:.0f} records/s")
        print(f"python ping-pong, 2 hops x {count} round trips of {FRAME}-byte frames: "
              f"{base:.0f} records/s")
        print(f"ratio (ours / ping-pong): {ours / base:.3f}")
        for client in (a, b):
            client.send("exit")
            client.wait_exit()
        server.stop()
        failed = False
    finally:
        h.finish(failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
