#!/usr/bin/env python3
"""The volume relay's scripted peers, on top of handshake_peer.py, message_wire.py and
relay_bodies.py (written from the protocol's description, not from the C++ code):

  relay_peer.py server CONFIG [--port-file FILE] [--log FILE]
      The serving side: the handshake server of handshake_peer.py (its CONFIG keys hold) that
      also plays "VlVolumeRelayServer" channels. After creating one it sends "DevSchema" with
      "schema" (default 20) and answers the relay requests by the scripts below. With
      "askCreate": TYPE it asks the connecting side, once the peer authenticated, to create a
      channel of TYPE on its own connection (the answer is logged like every message).
  relay_peer.py proxy TARGET_PORT [--port-file FILE] [--log FILE] [--silence-in-file]
      A logging relay: accepts connections on a free port and joins each to 127.0.0.1:TARGET_PORT,
      passing every byte on unchanged; every whole message it passes is logged as a "pass" line
      with "from" ("client" or "server") and the message fields of handshake_peer.py. With
      --silence-in-file the network drops under the first connection half-way through the
      first file part (of 64 KiB or more) a client sends: what came before is passed, nothing
      after, either way; the server's side of that connection stays open, and the client's side
      is reset. The moment is logged as a "silenced" line; later connections pass.
  relay_peer.py check LOG
      Checks the relay messages a proxy logged: after every opening of a relay channel the
      first message the server sends on it is "DevSchema" with schema_vers 20; every reply has
      the type and message ID of a request; an ExecuteQuery is answered by "QueryResult"
      replies that end with exactly one of type 3; a CloseQuery's "id" is the message ID of an
      OpenQuery; query requests carry first 0 and max -1. Prints "ok" and the counts, or the
      first violation (exit 1).

CONFIG "relay": {request type: [action, ...]}: one action is consumed per request of that type
(the default when none is left is given below). Actions:
  {"reply": {"status": n, "rec": hex or null}}   a VlDatastoreMsg reply (single-record requests;
      "rec" is the hex of a whole serialised record)
  {"results": [result, ...]}   "QueryResult" replies to the request's message ID, in order; a
      result is {"type": n, "rec": hex or null, "chid": n, "path": text, "more": bool}
  {"ignore": true}             no answer
  any action may also hold "close": true: the connection is closed after the answers, and
  "toClosed": [result, ...]: (CloseQuery only) results sent to the id the CloseQuery names.
Defaults: GetObject, RemoveObject, IncrCounter status 1 without record; SaveObject status 0 with
the saved record; ExecuteQuery and OpenQuery one result of type 3; CloseQuery nothing.
"""

import argparse
import os
import socket
import struct
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import handshake_peer as hp  # noqa: E402
import message_wire as mw  # noqa: E402
import record_format as rf  # noqa: E402
import relay_bodies as rb  # noqa: E402

RELAY_TYPE = "VlVolumeRelayServer"


def field(rec, name):
    for f in rec.fields:
        if f.name == name.encode():
            return f.value
    return None


def result_record(desc):
    rec = bytes.fromhex(desc["rec"]) if desc.get("rec") else None
    ds = rf.Value(8, rec) if rec else rb.NULL
    return rb.record("VlRemoteQueryResult", DsObjRec=ds, type=rb.sint(desc.get("type", 1)),
                     moreComing=rb.boolean(desc.get("more", False)), changes=rb.NULL,
                     path=rb.path(desc.get("path", "")), chid=rb.sint(desc.get("chid", 0)))


class RelayConnection(hp.ServerConnection):
    def create_channel(self, frame):
        super().create_channel(frame)
        request = mw.load_body(frame.record)
        if self.channels.get(request.channelID) == RELAY_TYPE:
            schema = rb.record("VlSchemaMsg", schema_vers=rb.uint(self.config.get("schema", 20)))
            self.conn.send_message(request.channelID, -1, "DevSchema", rf.serialize(schema))

    def auth(self, frame):
        result = super().auth(frame)
        ask = self.config.get("askCreate")
        if self.authenticated and ask:
            body = mw.CreateChanRequest(7, ask).record()
            self.conn.send_message(0, -100, "vl.createchannel", body)
        return result

    def channel_request(self, frame):
        h = frame.header
        if self.channels.get(h.channelID) != RELAY_TYPE:
            return super().channel_request(frame)
        action = self.state.rule("relay:" + h.type)
        if action is None:
            action = self.default_action(h.type)
        if action.get("ignore"):
            pass
        elif "results" in action:
            for desc in action["results"]:
                self.send_result(h.channelID, h.msgID, desc)
        elif "reply" in action or h.type in ("GetObject", "RemoveObject", "IncrCounter",
                                             "SaveObject"):
            reply = action.get("reply", {})
            rec = bytes.fromhex(reply["rec"]) if reply.get("rec") else None
            if h.type == "SaveObject" and "rec" not in reply:
                saved = field(rf.decode(frame.record), "DsObjRec")
                rec = saved.payload if saved is not None and saved.kind == 8 else None
            body = rb.datastore_msg(rf.Value(8, rec) if rec else rb.NULL,
                                    status=reply.get("status", 0))
            self.conn.send_message(h.channelID, h.msgID, h.type, rf.serialize(body),
                                   mw.FLAG_REPLY)
        if h.type == "CloseQuery" and action.get("toClosed"):
            closed_id = field(rf.decode(frame.record), "id").payload
            for desc in action["toClosed"]:
                self.send_result(h.channelID, closed_id, desc)
        if action.get("close"):
            self.conn.close()

    def default_action(self, msg_type):
        if msg_type in ("GetObject", "RemoveObject", "IncrCounter"):
            return {"reply": {"status": 1}}
        if msg_type in ("ExecuteQuery", "OpenQuery"):
            return {"results": [{"type": 3}]}
        return {}

    def send_result(self, channel, msg_id, desc):
        self.conn.send_message(channel, msg_id, "QueryResult", rf.serialize(result_record(desc)),
                               mw.FLAG_REPLY)


class RelayState(hp.ServerState):
    def __init__(self, config):
        super().__init__(config)
        for msg_type, actions in config.get("relay", {}).items():
            self.rules["relay:" + msg_type] = list(actions)


def serve(config, port_file, log):
    hp.ServerState = RelayState
    hp.ServerConnection = RelayConnection
    return hp.serve(config, 0, port_file, log)


# A file part shorter than this is not cut (a cut must land inside a transfer).
SILENCE_MIN_FILE = 64 << 10


def proxy(target, port_file, log, silence_in_file=False):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    chosen = listener.getsockname()[1]
    with open(port_file + ".tmp", "w") as f:
        f.write(f"{chosen}\n")
    os.replace(port_file + ".tmp", port_file)
    log.write("listening", port=chosen)
    armed = [silence_in_file]
    armed_lock = threading.Lock()
    held = []  # the server sides of silenced connections: open, nothing passed again

    def disarm():
        """True for the one connection that is silenced."""
        with armed_lock:
            was, armed[0] = armed[0], False
            return was

    def cut_here(reader):
        """Whether the client's bytes so far end half-way through a large file part."""
        h = reader.header
        return (reader.stage == 4 and h is not None and h.cbFile >= SILENCE_MIN_FILE and
                len(reader.buf) >= h.cbFile // 2)

    def pump(src, dst, side, state):
        reader = mw.FrameReader()
        try:
            while not state["silent"]:
                data = src.recv(65536)
                if not data or state["silent"]:
                    break
                # Logged before forwarding, so that a request is always in the log before
                # the peer can answer it (the other direction's thread logs the answer).
                reader.feed(data)
                while True:
                    frame = reader.next()
                    if frame is None:
                        break
                    log.write("pass", **{"from": side}, **hp.frame_json(frame))
                dst.sendall(data)
                if side == "client" and cut_here(reader) and disarm():
                    state["silent"] = True
                    held.append(dst)
                    log.write("silenced", fileBytes=reader.header.cbFile,
                              passed=len(reader.buf))
                    src.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    src.close()
        except OSError:
            pass
        finally:
            if not state["silent"]:
                for s in (src, dst):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass

    while True:
        client, _ = listener.accept()
        server = socket.create_connection(("127.0.0.1", target))
        log.write("accepted")
        state = {"silent": False}
        for args in ((client, server, "client"), (server, client, "server")):
            threading.Thread(target=pump, args=args + (state,), daemon=True).start()


def fields_of(body):
    return (body or {}).get("fields", {})


def value_of(fields, name):
    (kind, v), = fields[name].items()
    return v


def check(log_path):
    import json
    lines = [json.loads(line) for line in open(log_path, encoding="ascii")]
    passed = [e for e in lines if e.get("event") == "pass"]
    relay_channels = set()
    requests = {}     # (channel, msgID) -> type
    opened_first = {}  # channel -> whether the next server message must be DevSchema
    exec_results = {}  # msgID -> result types
    counts = {"replies": 0, "requests": 0, "closes": 0, "executes": 0}
    errors = []
    for e in passed:
        ch, mid, mtype, body = e["channel"], e["msgID"], e["type"], e["body"]
        if ch == 0:
            if mtype == "vl.createchannel" and not e["flags"] & 1 and e["from"] == "client":
                cfields = (body or {})
                if cfields.get("objectType") == RELAY_TYPE or RELAY_TYPE in json.dumps(body):
                    relay_channels.add(cfields.get("channelID", None))
                    opened_first[cfields.get("channelID")] = True
            continue
        if e["from"] == "server" and opened_first.get(ch):
            opened_first[ch] = False
            if mtype != "DevSchema" or value_of(fields_of(body), "schema_vers") != 20:
                errors.append(f"first server message on channel {ch} is {mtype}")
        if e["from"] == "client" and not e["flags"] & 1:
            requests[(ch, mid)] = mtype
            counts["requests"] += 1
            if mtype in ("ExecuteQuery", "OpenQuery"):
                f = fields_of(body)
                if value_of(f, "first") != 0 or value_of(f, "max") != -1:
                    errors.append(f"{mtype} {mid} first/max {value_of(f, 'first')}/"
                                  f"{value_of(f, 'max')}")
                if mtype == "ExecuteQuery":
                    exec_results[mid] = []
                    counts["executes"] += 1
            if mtype == "CloseQuery":
                counts["closes"] += 1
                qid = value_of(fields_of(body), "id")
                if requests.get((ch, qid)) != "OpenQuery":
                    errors.append(f"CloseQuery names {qid}, not an OpenQuery")
        if e["from"] == "server" and e["flags"] & 1:
            counts["replies"] += 1
            want = requests.get((ch, mid))
            expected = "QueryResult" if want in ("ExecuteQuery", "OpenQuery") else want
            if want is None or mtype != expected:
                errors.append(f"reply {mtype} {mid} answers {want}")
            if mid in exec_results and mtype == "QueryResult":
                exec_results[mid].append(value_of(fields_of(body), "type"))
    for mid, types in exec_results.items():
        if not types or types[-1] != 3 or types.count(3) != 1:
            errors.append(f"ExecuteQuery {mid} results {types}")
    if errors:
        print("\n".join(errors))
        return 1
    print("ok " + " ".join(f"{k}={v}" for k, v in sorted(counts.items())))
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "check":
        return check(argv[2])
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["server", "proxy"])
    parser.add_argument("arg")
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    parser.add_argument("--silence-in-file", action="store_true")
    args = parser.parse_args(argv[1:])
    log = hp.Log(args.log)
    if args.mode == "server":
        return serve(hp.load_json(args.arg), args.port_file, log)
    return proxy(int(args.arg), args.port_file, log, args.silence_in_file)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
