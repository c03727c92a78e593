#!/usr/bin/env python3
"""A scripted peer of the protocol channel's handshake, acting as the connecting side (client)
or the accepting side (server) on 127.0.0.1, on top of message_wire.py. Written from the
protocol's description alone, to be driven from CTest against the C++ server and client.

  handshake_peer.py server CONFIG [--port N] [--port-file FILE] [--log FILE]
  handshake_peer.py client PORT SCRIPT [--log FILE]
  handshake_peer.py selfcheck

CONFIG and SCRIPT are JSON, given inline (text starting with "{" or "[") or as a file name.
Every message received is logged as one JSON line (keys sorted, ASCII only) to --log or standard
output: {"event": "recv", "channel", "msgID", "flags", "type", "status", "statusText", "cbFile",
"options", "file", "body"}; the body is a handshake body's model ({"class": "VlAuthResponse",
"authenticated": ..., ...}) or a generic record ({"otype": ..., "fields": {name: {kind:
value}}}). Other events: "listening" (port), "accepted", "sent" (type, msgID), "closed",
"error" (text). A failed expectation ends the run with exit code 1 and an "error" line.

Server CONFIG (every key optional):
  heartbeatInterval 300, hashAlgorithm 2: announced in the hello reply.
  salt: hex of the salt bytes (default: 4 fresh random bytes per hello).
  agents: {name: "M.N"}: configured agent versions; the reply's verdict is computed from them
      (missing agent, unknown name or another major: 0 MANDATORY; configured newer: 1
      OPTIONAL; else 2 OK). Without "agents" every agent is OK.
  verdict, verdictVersion: force the reply capability's update status and version.
  users: [{"username", "domain", "password", "userId", "displayName"}]: the accounts; a user
      with the right digest is authenticated (4), a known user with a wrong digest gets 1, an
      unknown one 0, a hash of the wrong length 3. The eleventh failure on a connection closes
      it without an answer.
  authResults: [n, ...]: results forced on the first auth requests, in order.
  deviceSecret: hex: a success of a request that carries the optional "deviceSecret" field is
      answered with this secret (without the key, as a service that knows none: never).
  channelTypes: [objectType, ...]: creatable channel types (default any); others get status 6.
  createStatus: [{"status", "statusText"}, ...]: forced on the first create requests, in order.
  replies: {type: {"status", "statusText", "flags", "body"}}: the answer to requests of that
      type on created channels (default: the request's own body echoed with status 0, flags 1).
  rules: {type: [rule, ...]}: per request type, consumed one per request, before the
      behaviour above: {"action": "raw", "hex": ...} sends bytes instead of the answer;
      {"action": "close"} closes; {"action": "ignore"} answers nothing; {"action": "reply",
      "status", "statusText", "body"} answers with these.
  connections: 1: connections served before exiting (0: until killed); timeout 60: seconds.

File channels ("VlFileChannel", either side), CONFIG key "files" (server) or the script's file
steps (client). Bodies are VlFileMsg {group_path, group_key, offset, bytes_requested} for requests
and VlFileChanStatus {status, descrip} for replies; a "GetFile" reply with data has flags 3 and
the file bytes as its file part. Every logged message also carries "fileSize" and "fileSha256";
with "fileHexLimit": n (CONFIG or a client step {"op": "fileHexLimit", "limit": n}) a file part
longer than n bytes is logged without its hex.
  Server "files": {
    "gets": {"<group>:<key>" or "*": [action, ...]}   answers to "GetFile", one action per
        request (the last one stays): {"status", "descrip"} without file part unless "path"
        (a file whose first "bytes" bytes, default all, are sent) or "hex" is given; with
        "cbFile": n the header announces n bytes whatever follows; "close": true closes the
        connection after the answer; "ignore": true answers nothing.
    "pushes": {"<group>:<key>" or "*": [action, ...]}  answers to "PushFile": first the
        "gets" of the action, [{"group", "key", "bytes", "offset"}], are sent and their replies
        awaited; then, unless "pull": false, the member itself is pulled with "GetFile" for its
        bytes_requested (the reply's size and sha256 are logged as "pulled"); then the reply
        {"status" (default 0), "descrip"} unless "ignore": true.
    "holdPushes": n   the first "PushFile" requests are answered only once n of them arrived
        (or "holdSeconds", default 5, passed), and "quietSeconds" (default 0.3) later.
  }
  Client steps: {"op": "serveGet", "path" or "hex", "bytes", "status", "descrip", "cbFile",
      "partial": n (send only n bytes of the part, then close, or with "open": true stay
      connected and send nothing more)}: answers the oldest "GetFile" request of the peer not
      yet answered (waiting for one). {"op": "close"} closes at once.

Client SCRIPT: a list of steps, run in order; each request waits for its reply (matched by
message ID; heartbeat requests of the peer are answered meanwhile) unless "wait": false:
  {"op": "hello", "agent": ..., "version": "M.N"}      (no "agent": an empty capability map)
  {"op": "auth", "username", "domain", "password"}    (digest from the last hello reply's salt
      and algorithm; "hash": hex or "algorithm" override it; "deviceSecret": hex, "" for an
      empty one, sends the optional field, which is left out otherwise)
  {"op": "heartbeat"}
  {"op": "createchannel", "channelID", "objectType"}
  {"op": "request", "channel", "type", "body", "flags"}   (any type and body on any channel)
  {"op": "send", header fields "channel", "msgID", "type", "flags", "status", "statusText",
      "options" [[key, hex]], "major", "minor", "cbHeader", "file" (hex), "body"}
  {"op": "raw", "hex": ...}
  {"op": "expect", "type": ...}      (waits for the next message of that type)
  {"op": "expect_close"}             (waits until the peer closes)
  {"op": "sleep", "seconds": ...}
  {"op": "awaitFile", "path": ..., "seconds": 30}   (waits until the file exists; an error after)
Any step may hold "expect": {"path/inside/the/logged/reply": value, ...}, e.g.
{"status": 0, "body/authenticationResult": 4, "body/capabilities/velmorant.agent/update_status":
2}. Bodies in steps are handshake body models ({"class": ...}) or generic records.
"""

import argparse
import hashlib
import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import message_wire as mw  # noqa: E402

MAX_FAILURES = 10


class PeerError(Exception):
    pass


class PeerClosed(Exception):
    """This side closed the connection on purpose (a scripted close)."""


class Log:
    """One JSON line per event, flushed at once so a test can poll the file."""

    def __init__(self, path):
        self.out = open(path, "a", encoding="ascii") if path else sys.stdout
        self.lock = threading.Lock()

    def write(self, event, **fields):
        fields["event"] = event
        line = json.dumps(fields, sort_keys=True, ensure_ascii=True, separators=(",", ":"))
        with self.lock:
            self.out.write(line + "\n")
            self.out.flush()


def load_json(text):
    text = text.strip()
    if text[:1] in "[{":
        return json.loads(text)
    with open(text, encoding="utf-8") as f:
        return json.load(f)


FILE_HEX_LIMIT = [None]


def frame_json(frame):
    h = frame.header
    limit = FILE_HEX_LIMIT[0]
    file_hex = frame.file.hex() if limit is None or len(frame.file) <= limit else ""
    return {"channel": h.channelID, "msgID": h.msgID, "flags": h.flags, "type": h.type,
            "status": h.status, "statusText": h.statusText, "cbFile": h.cbFile,
            "options": [[k, v.hex()] for k, v in h.options], "file": file_hex,
            "fileSize": len(frame.file), "fileSha256": hashlib.sha256(frame.file).hexdigest(),
            "version": f"{h.major}.{h.minor}", "body": mw.body_to_json(frame.record)}


# ---------------------------------------------------------------- file channel

FILE_CHANNEL = "VlFileChannel"


def file_msg(group, key, offset, count):
    return mw.record_from_json({"otype": "VlFileMsg", "fields": {
        "group_path": {"path": group}, "group_key": {"string": key},
        "offset": {"uint": offset}, "bytes_requested": {"uint": count}}})


def file_status(status, descrip=""):
    return mw.record_from_json({"otype": "VlFileChanStatus", "fields": {
        "status": {"uint": status}, "descrip": {"string": descrip}}})


def file_request_fields(frame):
    """(group, key, offset, bytes_requested) of a VlFileMsg body."""
    fields = mw.body_to_json(frame.record).get("fields", {})

    def value(name, default):
        entry = fields.get(name)
        return next(iter(entry.values())) if entry else default
    return (value("group_path", ""), value("group_key", ""), value("offset", 0),
            value("bytes_requested", 0))


def file_bytes(action):
    if "path" in action:
        with open(action["path"], "rb") as f:
            data = f.read()
    else:
        data = bytes.fromhex(action.get("hex", ""))
    if "bytes" in action:
        data = data[:action["bytes"]]
    return data


def send_file_reply(conn, channel, msg_id, action):
    """A "GetFile" reply by `action`; False when the connection was closed."""
    status = action.get("status", 0)
    body = rf_serialize(file_status(status, action.get("descrip", "")))
    if "path" in action or "hex" in action:
        data = file_bytes(action)
        header = mw.Header(channelID=channel, msgID=msg_id, type="GetFile",
                           flags=mw.FLAG_REPLY | mw.FLAG_FILE)
        frame = mw.Frame(header, body, data)
        encoded = frame.encode()
        if "cbFile" in action or "partial" in action:
            header.cbFile = action.get("cbFile", len(data))
            head = header.encode()
            payload = data[:action["partial"]] if "partial" in action else data
            encoded = head + body + payload
        conn.send(encoded, {"type": "GetFile", "msgID": msg_id, "channel": channel,
                            "flags": header.flags, "status": 0, "fileStatus": status,
                            "fileSize": len(data)})
    else:
        conn.send_message(channel, msg_id, "GetFile", body, mw.FLAG_REPLY)
    if action.get("close") or ("partial" in action and not action.get("open")):
        conn.close()
        return False
    return True


def rf_serialize(record):
    return mw.rf.serialize(record)


def check_expect(expect, logged):
    for path, want in (expect or {}).items():
        value = logged
        for part in path.split("/"):
            if not isinstance(value, dict) or part not in value:
                raise PeerError(f"expected {path} = {want!r}: {part!r} missing in {logged!r}")
            value = value[part]
        if value != want:
            raise PeerError(f"expected {path} = {want!r}, got {value!r}")


class Connection:
    """A socket with the frame reader: send bytes, receive whole frames (logged)."""

    def __init__(self, sock, log, timeout):
        self.sock = sock
        self.log = log
        self.reader = mw.FrameReader()
        self.timeout = timeout
        self.closed = False
        sock.settimeout(timeout)

    def send(self, data, what=None):
        self.sock.sendall(data)
        if what is not None:
            self.log.write("sent", **what)

    def send_message(self, channel, msg_id, msg_type, record, flags=0, status=0, status_text=""):
        self.send(mw.message(channel, msg_id, msg_type, record, flags, status, status_text),
                  {"type": msg_type, "msgID": msg_id, "channel": channel, "flags": flags,
                   "status": status})

    def receive(self):
        """The next frame, logged; None when the peer closed. Raises on a malformed stream."""
        while True:
            frame = self.reader.next()
            if frame is not None:
                logged = frame_json(frame)
                self.log.write("recv", **logged)
                return frame, logged
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                raise PeerError(f"nothing received for {self.timeout} seconds")
            except ConnectionError:
                data = b""
            if not data:
                if not self.closed:
                    self.closed = True
                    self.log.write("closed", pending=len(self.reader.buf))
                return None, None
            self.reader.feed(data)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


# ---------------------------------------------------------------- server

class ServerState:
    """What the whole server shares between connections: the queues of forced answers."""

    def __init__(self, config):
        self.config = config
        self.lock = threading.Lock()
        self.auth_results = list(config.get("authResults", []))
        self.create_status = list(config.get("createStatus", []))
        self.rules = {t: list(r) for t, r in config.get("rules", {}).items()}

    def pop(self, queue):
        with self.lock:
            return queue.pop(0) if queue else None

    def rule(self, msg_type):
        with self.lock:
            queue = self.rules.get(msg_type)
            return queue.pop(0) if queue else None


class ServerConnection:
    def __init__(self, conn, state, peer):
        self.conn = conn
        self.state = state
        self.config = state.config
        self.peer = peer
        self.salt = None
        self.algorithm = self.config.get("hashAlgorithm", mw.HASH_MD5)
        self.authenticated = False
        self.identity = (-1, "")
        self.failures = 0
        self.channels = {0: "protocol"}
        self.replies = []
        self.backlog = []
        self.held = False
        self.file_ids = 0

    def run(self):
        try:
            self.serve_frames()
        except PeerClosed:
            return

    def serve_frames(self):
        while True:
            frame, logged = self.next_frame()
            if frame is None:
                return
            h = frame.header
            if h.flags & mw.FLAG_REPLY:
                self.channel_reply(frame)
                continue
            rule = self.state.rule(h.type)
            if rule is not None and self.apply_rule(rule, frame):
                if rule.get("action") == "close":
                    return
                continue
            if h.channelID == 0:
                if not self.protocol_request(frame):
                    return
            elif h.channelID in self.channels:
                self.channel_request(frame)

    def apply_rule(self, rule, frame):
        """True when the rule took the request; "reply" rules answer here too."""
        action = rule.get("action", "reply")
        h = frame.header
        if action == "raw":
            self.conn.send(bytes.fromhex(rule["hex"]), {"type": "raw", "msgID": h.msgID})
        elif action == "close":
            self.conn.close()
        elif action == "reply":
            self.conn.send_message(h.channelID, h.msgID, h.type, mw.body_from_json(
                rule.get("body")), rule.get("flags", mw.FLAG_REPLY), rule.get("status", 0),
                rule.get("statusText", ""))
        return True

    def reply(self, frame, record, status=0, status_text=""):
        h = frame.header
        self.conn.send_message(h.channelID, h.msgID, h.type, record, mw.FLAG_REPLY, status,
                               status_text)

    def protocol_request(self, frame):
        handler = {"vl.hello": self.hello, "vl.auth": self.auth,
                   "vl.heartbeat": lambda f: self.reply(f, mw.EmptyMessage().record()) or True,
                   "vl.createchannel": self.create_channel}.get(frame.header.type)
        if handler is None:
            return True
        try:
            return handler(frame) is not False
        except mw.WireError:
            self.reply(frame, mw.EmptyMessage().record(), 3, "Could not parse message body")
            return True

    def verdict(self, agent):
        if agent is None:
            return mw.MANDATORY, None
        agents = self.config.get("agents")
        if agents is None:
            return mw.OK, agent.version
        if agent.name not in agents:
            return mw.MANDATORY, None
        configured = mw.Version.from_model(agents[agent.name])
        if configured.parts[0] != agent.version.parts[0]:
            return mw.MANDATORY, configured
        if configured.newer_than(agent.version):
            return mw.OPTIONAL, configured
        return mw.OK, configured

    def hello(self, frame):
        request = mw.load_body(frame.record)
        agent = request.capabilities.get(mw.AGENT_KEY)
        status, version = self.verdict(agent)
        status = self.config.get("verdict", status)
        if "verdictVersion" in self.config:
            version = mw.Version.from_model(self.config["verdictVersion"])
        cap = mw.Capability(mw.AGENT_KEY, agent.name if agent else "", version or mw.Version(),
                            status)
        salt = self.config.get("salt")
        self.salt = bytes.fromhex(salt) if salt is not None else os.urandom(4)
        response = mw.HelloResponse(self.config.get("heartbeatInterval", 300), self.algorithm,
                                    self.salt, {mw.AGENT_KEY: cap})
        self.reply(frame, response.record())

    def check_password(self, request):
        if len(request.hash) != mw.digest_length(self.algorithm):
            return 3  # the hash length does not fit the algorithm
        for user in self.config.get("users", []):
            if (user.get("username") == request.username and
                    user.get("domain", request.domain) == request.domain):
                want = mw.digest(self.algorithm, self.salt or b"", user.get("password", ""))
                if want != request.hash:
                    return 1
                self.identity = (user.get("userId", 1), user.get("displayName", ""))
                return 4
        return 0

    def auth(self, frame):
        request = mw.load_body(frame.record)
        result = self.state.pop(self.state.auth_results)
        if result is None:
            result = self.check_password(request)
        elif result == 4:
            self.identity = (1, request.username)
        if result == 4:
            self.authenticated = True
        else:
            self.failures += 1
            if self.failures > MAX_FAILURES:
                self.conn.close()
                return False
        user_id, name = self.identity if self.authenticated else (-1, "")
        secret = self.config.get("deviceSecret")
        given = (bytes.fromhex(secret) if secret is not None and result == 4 and
                 request.deviceSecret is not None else None)
        self.reply(frame, mw.AuthResponse(self.authenticated, result, user_id, name,
                                          given).record())

    def create_channel(self, frame):
        request = mw.load_body(frame.record)
        forced = self.state.pop(self.state.create_status)
        n, object_type = request.channelID, request.objectType
        types = self.config.get("channelTypes")
        if forced is not None:
            status, text = forced.get("status", 0), forced.get("statusText", "")
        elif n in (-1, 0):
            status, text = 4, "bad id"
        elif n in self.channels:
            status, text = 5, "id in use"
        elif types is not None and object_type not in types:
            status, text = 6, "bad object type"
        else:
            status, text = 0, ""
        if status == 0:
            self.channels[n] = object_type
        self.reply(frame, mw.EmptyMessage().record(), status, text)

    def channel_reply(self, frame):
        """A reply to a request of this side; the file channel keeps those it waits for."""
        if "files" in self.config:
            self.replies.append(frame)

    def next_frame(self):
        """The next frame: one put back first, else from the connection."""
        if self.backlog:
            return self.backlog.pop(0), None
        return self.conn.receive()

    def await_reply(self, msg_id):
        """Receives until the reply to `msg_id`; requests met meanwhile wait in the backlog."""
        while True:
            for frame in self.replies:
                if frame.header.msgID == msg_id:
                    self.replies.remove(frame)
                    return frame
            frame, _ = self.conn.receive()
            if frame is None:
                raise PeerError("the peer closed the connection")
            if frame.header.flags & mw.FLAG_REPLY:
                self.replies.append(frame)
            else:
                self.backlog.append(frame)

    def file_action(self, table, group, key):
        rules = self.config.get("files", {}).get(table, {})
        queue = rules.get(f"{group}:{key}", rules.get("*"))
        if not queue:
            return {}
        with self.state.lock:
            return queue.pop(0) if len(queue) > 1 else queue[0]

    def new_request_id(self):
        self.file_ids -= 1
        return self.file_ids

    def file_request(self, frame):
        h = frame.header
        group, key, offset, count = file_request_fields(frame)
        if h.type == "GetFile":
            action = self.file_action("gets", group, key)
            if action.get("ignore"):
                return
            if not send_file_reply(self.conn, h.channelID, h.msgID, action):
                raise PeerClosed()
            return
        if h.type != "PushFile":
            return self.reply(frame, file_status(3, "unknown request"))
        files = self.config.get("files", {})
        hold = files.get("holdPushes", 0)
        if hold and not self.held:
            self.held = True
            self.hold_pushes(frame, hold, files)
            return
        self.serve_push(frame)

    def hold_pushes(self, first, count, files):
        pending = [first]
        deadline = time.monotonic() + files.get("holdSeconds", 5)
        quiet = files.get("quietSeconds", 0.3)
        while True:
            now = time.monotonic()
            if len(pending) >= count:
                deadline = min(deadline, now + quiet) if len(pending) == count else now
                count = len(pending) + 1  # only watch for more from here
            if now >= deadline:
                break
            self.conn.sock.settimeout(max(0.01, deadline - now))
            try:
                frame, _ = self.conn.receive()
            except PeerError:
                frame = False
            finally:
                self.conn.sock.settimeout(self.conn.timeout)
            if frame is None:
                raise PeerClosed()
            if frame is False:
                continue
            if frame.header.flags & mw.FLAG_REPLY:
                self.replies.append(frame)
            elif frame.header.type == "PushFile":
                pending.append(frame)
            else:
                self.backlog.append(frame)
        for frame in pending:
            self.serve_push(frame)

    def serve_push(self, frame):
        h = frame.header
        group, key, offset, count = file_request_fields(frame)
        action = self.file_action("pushes", group, key)
        for get in action.get("gets", []):
            msg_id = self.new_request_id()
            self.conn.send_message(h.channelID, msg_id, "GetFile", file_msg(
                get.get("group", group), get.get("key", key), get.get("offset", 0),
                get.get("bytes", count)))
            self.await_reply(msg_id)
        if action.get("pull", True):
            msg_id = self.new_request_id()
            self.conn.send_message(h.channelID, msg_id, "GetFile",
                                   file_msg(group, key, 0, count))
            reply = self.await_reply(msg_id)
            self.conn.log.write("pulled", member=f"{group}:{key}", size=len(reply.file),
                                sha256=hashlib.sha256(reply.file).hexdigest())
        if not action.get("ignore"):
            self.conn.send_message(h.channelID, h.msgID, "PushFile", file_status(
                action.get("status", 0), action.get("descrip", "")), mw.FLAG_REPLY)

    def channel_request(self, frame):
        if self.channels.get(frame.header.channelID) == FILE_CHANNEL and (
                "files" in self.config):
            return self.file_request(frame)
        answer = self.config.get("replies", {}).get(frame.header.type)
        if answer is None:
            self.reply(frame, frame.record or mw.EmptyMessage().record())
            return
        h = frame.header
        self.conn.send_message(h.channelID, h.msgID, h.type, mw.body_from_json(answer.get("body")),
                               answer.get("flags", mw.FLAG_REPLY), answer.get("status", 0),
                               answer.get("statusText", ""))


def serve(config, port, port_file, log):
    state = ServerState(config)
    if "fileHexLimit" in config:
        FILE_HEX_LIMIT[0] = config["fileHexLimit"]
    timeout = config.get("timeout", 60)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    listener.settimeout(timeout)
    chosen = listener.getsockname()[1]
    if port_file:
        with open(port_file + ".tmp", "w") as f:
            f.write(f"{chosen}\n")
        os.replace(port_file + ".tmp", port_file)
    log.write("listening", port=chosen)
    wanted = config.get("connections", 1)
    threads = []
    failures = []

    def handle(sock, peer):
        conn = Connection(sock, log, timeout)
        try:
            ServerConnection(conn, state, peer).run()
        except (PeerError, mw.WireError, OSError) as e:
            log.write("error", text=str(e))
            failures.append(e)
        finally:
            conn.close()

    served = 0
    while wanted == 0 or served < wanted:
        try:
            sock, peer = listener.accept()
        except socket.timeout:
            log.write("error", text="no connection")
            return 1
        served += 1
        log.write("accepted", peer=f"{peer[0]}:{peer[1]}")
        thread = threading.Thread(target=handle, args=(sock, peer), daemon=True)
        thread.start()
        threads.append(thread)
    for thread in threads:
        thread.join(timeout)
    listener.close()
    return 1 if failures else 0


# ---------------------------------------------------------------- client

class Client:
    def __init__(self, conn, log):
        self.conn = conn
        self.log = log
        self.next_id = 1
        self.salt = b""
        self.algorithm = mw.HASH_MD5
        self.pending_gets = []

    def new_id(self):
        msg_id = self.next_id
        self.next_id += 1
        return msg_id

    def wait_for(self, match):
        """Receives until `match(frame)`; answers the peer's heartbeat requests meanwhile."""
        while True:
            frame, logged = self.conn.receive()
            if frame is None:
                raise PeerError("the peer closed the connection")
            h = frame.header
            if h.type == "GetFile" and not h.flags & mw.FLAG_REPLY:
                self.pending_gets.append(frame)
            if match(frame):
                return frame, logged
            if h.channelID == 0 and h.type == "vl.heartbeat" and not h.flags & mw.FLAG_REPLY:
                self.conn.send_message(0, h.msgID, h.type, mw.EmptyMessage().record(),
                                       mw.FLAG_REPLY)

    def request(self, step, channel, msg_type, record, flags=0):
        msg_id = step.get("msgID", self.new_id())
        self.conn.send_message(channel, msg_id, msg_type, record, flags)
        if not step.get("wait", True):
            return None
        return self.wait_for(lambda f: f.header.msgID == msg_id and
                             f.header.flags & mw.FLAG_REPLY)

    def hello(self, step):
        caps = {}
        if "agent" in step:
            caps[mw.AGENT_KEY] = mw.Capability(mw.AGENT_KEY, step["agent"], mw.Version.from_model(
                step.get("version", "0.0")), mw.MANDATORY)
        reply = self.request(step, 0, "vl.hello", mw.HelloRequest(caps).record())
        if reply is not None and reply[0].header.status == 0:
            body = mw.load_body(reply[0].record)
            self.salt, self.algorithm = body.salt, body.hashAlgorithm
        return reply

    def auth(self, step):
        algorithm = step.get("algorithm", self.algorithm)
        if "hash" in step:
            hash_bytes = bytes.fromhex(step["hash"])
        else:
            hash_bytes = mw.digest(algorithm, self.salt[:4], step.get("password", "")) or b""
        secret = step.get("deviceSecret")
        request = mw.AuthenticationRequest(step.get("username", ""), step.get("domain", ""),
                                           hash_bytes,
                                           None if secret is None else bytes.fromhex(secret))
        return self.request(step, 0, "vl.auth", request.record())

    def send(self, step):
        h = mw.Header(channelID=step.get("channel", 0), msgID=step.get("msgID", self.new_id()),
                      type=step.get("type", "vl.heartbeat"), flags=step.get("flags", 0),
                      status=step.get("status", 0), statusText=step.get("statusText", ""),
                      options=[(k, bytes.fromhex(v)) for k, v in step.get("options", [])],
                      major=step.get("major", mw.MAJOR), minor=step.get("minor", mw.MINOR))
        frame = mw.Frame(h, mw.rf.serialize(mw.body_from_json(step.get("body"))),
                         bytes.fromhex(step.get("file", "")))
        self.conn.send(frame.encode(step.get("cbHeader")), {"type": h.type, "msgID": h.msgID})
        if step.get("wait", False):
            return self.wait_for(lambda f: f.header.msgID == h.msgID and
                                 f.header.flags & mw.FLAG_REPLY)
        return None

    def run_step(self, step):
        op = step["op"]
        if op == "hello":
            return self.hello(step)
        if op == "auth":
            return self.auth(step)
        if op == "heartbeat":
            return self.request(step, 0, "vl.heartbeat", mw.EmptyMessage().record())
        if op == "createchannel":
            body = mw.CreateChanRequest(step.get("channelID", 1), step.get("objectType", ""))
            return self.request(step, 0, "vl.createchannel", body.record())
        if op == "request":
            return self.request(step, step.get("channel", 1), step["type"],
                                mw.body_from_json(step.get("body")), step.get("flags", 0))
        if op == "send":
            return self.send(step)
        if op == "raw":
            self.conn.send(bytes.fromhex(step["hex"]), {"type": "raw", "msgID": 0})
            return None
        if op == "expect":
            return self.wait_for(lambda f: f.header.type == step["type"])
        if op == "expect_close":
            while True:
                frame, _ = self.conn.receive()
                if frame is None:
                    return None
        if op == "sleep":
            time.sleep(step.get("seconds", 0.1))
            return None
        if op == "awaitFile":
            end = time.monotonic() + step.get("seconds", 30)
            while not os.path.exists(step["path"]):
                if time.monotonic() > end:
                    raise PeerError(f"no file {step['path']}")
                time.sleep(0.02)
            return None
        if op == "serveGet":
            if not self.pending_gets:
                self.wait_for(lambda f: f.header.type == "GetFile" and
                              not f.header.flags & mw.FLAG_REPLY)
            request = self.pending_gets.pop(0)
            send_file_reply(self.conn, request.header.channelID, request.header.msgID, step)
            return None
        if op == "fileHexLimit":
            FILE_HEX_LIMIT[0] = step.get("limit")
            return None
        if op == "close":
            self.conn.close()
            return None
        raise PeerError(f"unknown step {op!r}")


def run_client(port, script, log, timeout=30):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    conn = Connection(sock, log, timeout)
    client = Client(conn, log)
    try:
        for index, step in enumerate(script):
            result = client.run_step(step)
            if "expect" in step:
                if result is None:
                    raise PeerError(f"step {index} ({step['op']}) has no reply to check")
                check_expect(step["expect"], result[1])
        log.write("done", steps=len(script))
        return 0
    except (PeerError, mw.WireError, OSError) as e:
        log.write("error", text=str(e))
        print(f"error: {e}", file=sys.stderr)
        return 1
    finally:
        conn.close()


# ---------------------------------------------------------------- selfcheck

def selfcheck():
    """Client and server of this file against each other, in one process."""
    config = {"heartbeatInterval": 45, "hashAlgorithm": 2, "salt": "0a0b0c0d",
              "agents": {"velmorant/apps/photos/desktop": "3.1"},
              "users": [{"username": "ann@example.net", "domain": "d", "password": "p\u00e9",
                         "userId": 10007, "displayName": "Ann"}],
              "channelTypes": ["VlNameResolverChannel"]}
    script = [
        {"op": "hello", "agent": "velmorant/apps/photos/desktop", "version": "3.0",
         "expect": {"body/heartbeatInterval": 45, "body/salt": "0a0b0c0d",
                    "body/capabilities/velmorant.agent/update_status": 1}},
        {"op": "auth", "username": "ann@example.net", "domain": "d", "password": "wrong",
         "expect": {"body/authenticated": False, "body/authenticationResult": 1,
                    "body/userId": -1}},
        {"op": "auth", "username": "ann@example.net", "domain": "d", "password": "p\u00e9",
         "expect": {"body/authenticated": True, "body/authenticationResult": 4,
                    "body/userId": 10007, "body/displayName": "Ann"}},
        {"op": "heartbeat", "expect": {"type": "vl.heartbeat", "flags": 1}},
        {"op": "createchannel", "channelID": 0, "objectType": "VlNameResolverChannel",
         "expect": {"status": 4, "statusText": "bad id"}},
        {"op": "createchannel", "channelID": 1, "objectType": "Nothing",
         "expect": {"status": 6, "statusText": "bad object type"}},
        {"op": "createchannel", "channelID": 1, "objectType": "VlNameResolverChannel",
         "expect": {"status": 0}},
        {"op": "request", "channel": 1, "type": "NameResolver",
         "body": {"otype": "VlNameResolverMsg", "fields": {"id": {"uint": 4294967295}}},
         "expect": {"channel": 1, "body/fields/id/uint": 4294967295}},
    ]
    log = Log(None)
    ready = threading.Event()
    port_box = []

    class PortLog(Log):
        def write(self, event, **fields):
            if event == "listening":
                port_box.append(fields["port"])
                ready.set()
            super().write(event, **fields)

    server_log = PortLog(None)
    result = []
    server = threading.Thread(target=lambda: result.append(serve(config, 0, None, server_log)))
    server.start()
    ready.wait(10)
    client_status = run_client(port_box[0], script, log)
    server.join(30)
    ok = client_status == 0 and result == [0]
    print(f"selfcheck: {1 if ok else 0} passed, {0 if ok else 1} failed")
    return 0 if ok else 1


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mode", choices=["server", "client", "selfcheck"])
    parser.add_argument("args", nargs="*")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    options = parser.parse_args(argv[1:])
    log = Log(options.log)
    if options.mode == "selfcheck":
        return selfcheck()
    if options.mode == "server" and len(options.args) == 1:
        return serve(load_json(options.args[0]), options.port, options.port_file, log)
    if options.mode == "client" and len(options.args) == 2:
        return run_client(int(options.args[0]), load_json(options.args[1]), log)
    parser.print_usage(sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
