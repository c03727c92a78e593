#!/usr/bin/env python3
"""A scripted HTTP proxy on 127.0.0.1 for the tests of the connecting side's proxy tunnel:
each accepted connection runs a list of steps (read a request, send bytes, wait, close, or
tunnel to a server behind it). Written from the HTTP CONNECT method's description alone.

  proxy_peer.py CONFIG --dir DIR

CONFIG is JSON, inline or a file name: {"connections": [[step, ...], ...], "timeout": 30}.
The n-th accepted connection (from 0) runs connections[n], the last list again once they run
out. DIR receives "port" (the listening port, written once listening) and "log": one JSON line
per event (keys sorted, ASCII only), flushed at once: "listening" (port), "accepted" (conn),
"request" (conn, text: the request up to its blank line, latin-1), "silent" (conn, value: no
byte was waiting), "frame" (conn, type), "tunnel" (conn, port), "closed" (conn), "error".

Steps:
  {"op": "request"}                   read one request (up to CR LF CR LF) and log it
  {"op": "send", "text": ..., "helloReply": {...}}
                                      send the text (latin-1), then, when "helloReply" is there,
                                      the reply to a first "vl.hello" (message ID 1) that the
                                      protocol's server would send: {"salt": hex, "interval": n,
                                      "agent": name, "version": "M.N"}; all in one segment
  {"op": "wait", "file": NAME}        wait until DIR/NAME exists (the test's go-ahead)
  {"op": "silent"}                    log whether nothing has arrived from the client
  {"op": "frame"}                     read one protocol message and log its type
  {"op": "tunnel", "port": N}         connect to 127.0.0.1:N and relay both ways until a side
                                      closes
  {"op": "hold"}                      wait until the client closes
  {"op": "close"}                     close the connection
A connection closes when its steps are done.
"""

import json
import os
import select
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import message_wire as mw  # noqa: E402


class Log:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="ascii")

    def write(self, event, **fields):
        fields["event"] = event
        with self.lock:
            self.file.write(json.dumps(fields, sort_keys=True) + "\n")
            self.file.flush()


def hello_reply(hello):
    capability = mw.Capability(mw.AGENT_KEY, hello.get("agent", "velmorant/apps/photos/desktop"),
                               mw.Version.from_model(hello.get("version", "3.0")), mw.OK)
    body = mw.HelloResponse(hello.get("interval", 300), mw.HASH_MD5,
                            bytes.fromhex(hello.get("salt", "aabbccdd")),
                            {mw.AGENT_KEY: capability})
    return mw.message(0, 1, "vl.hello", body.record(), mw.FLAG_REPLY)


class ProxyConnection:
    def __init__(self, sock, index, directory, log, timeout):
        self.sock = sock
        self.index = index
        self.directory = directory
        self.log = log
        self.timeout = timeout
        self.pending = b""
        sock.settimeout(timeout)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def read_more(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError
        self.pending += data

    def request(self):
        while b"\r\n\r\n" not in self.pending:
            self.read_more()
        end = self.pending.index(b"\r\n\r\n") + 4
        text, self.pending = self.pending[:end], self.pending[end:]
        self.log.write("request", conn=self.index, text=text.decode("latin-1"))

    def frame(self):
        reader = mw.FrameReader()
        reader.feed(self.pending)
        self.pending = b""
        while True:
            frame = reader.next()
            if frame is not None:
                # A client that sends two messages at once may have them arrive in one read;
                # what follows this frame is the next step's.
                self.pending = bytes(reader.buf)
                self.log.write("frame", conn=self.index, type=frame.header.type)
                return
            self.read_more()
            reader.feed(self.pending)
            self.pending = b""

    def silent(self):
        readable, _, _ = select.select([self.sock], [], [], 0)
        self.log.write("silent", conn=self.index, value=not readable and not self.pending)

    def wait(self, name):
        path = os.path.join(self.directory, name)
        deadline = time.monotonic() + self.timeout
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise TimeoutError(f"no {name}")
            time.sleep(0.01)

    def tunnel(self, port):
        backend = socket.create_connection(("127.0.0.1", port), timeout=self.timeout)
        self.log.write("tunnel", conn=self.index, port=port)
        try:
            if self.pending:
                backend.sendall(self.pending)
                self.pending = b""
            peers = {self.sock: backend, backend: self.sock}
            while True:
                readable, _, _ = select.select(list(peers), [], [], self.timeout)
                if not readable:
                    return
                for source in readable:
                    data = source.recv(65536)
                    if not data:
                        return
                    peers[source].sendall(data)
        finally:
            backend.close()

    def hold(self):
        while True:
            self.read_more()

    def run(self, steps):
        for step in steps:
            op = step["op"]
            if op == "request":
                self.request()
            elif op == "send":
                data = step.get("text", "").encode("latin-1")
                if "helloReply" in step:
                    data += hello_reply(step["helloReply"])
                self.sock.sendall(data)
            elif op == "wait":
                self.wait(step["file"])
            elif op == "silent":
                self.silent()
            elif op == "frame":
                self.frame()
            elif op == "tunnel":
                self.tunnel(step["port"])
            elif op == "hold":
                self.hold()
            elif op == "close":
                return
            else:
                raise ValueError(f"unknown step {op}")


def serve(config, directory):
    log = Log(os.path.join(directory, "log"))
    timeout = config.get("timeout", 30)
    scripts = config.get("connections", [[]])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    port = listener.getsockname()[1]
    with open(os.path.join(directory, "port.tmp"), "w") as f:
        f.write(f"{port}\n")
    os.replace(os.path.join(directory, "port.tmp"), os.path.join(directory, "port"))
    log.write("listening", port=port)

    def handle(sock, index):
        conn = ProxyConnection(sock, index, directory, log, timeout)
        try:
            conn.run(scripts[min(index, len(scripts) - 1)])
        except EOFError:
            pass
        except (OSError, ValueError, TimeoutError, mw.WireError) as e:
            log.write("error", conn=index, text=str(e))
        finally:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()
            log.write("closed", conn=index)

    index = 0
    while True:
        sock, _ = listener.accept()
        log.write("accepted", conn=index)
        threading.Thread(target=handle, args=(sock, index), daemon=True).start()
        index += 1


def main(argv):
    if len(argv) != 4 or argv[2] != "--dir":
        print(__doc__, file=sys.stderr)
        return 2
    text = argv[1]
    config = json.loads(text if text.lstrip().startswith("{") else open(text).read())
    serve(config, argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
