#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_message into a folder (default: corpus/ beside this file):

  make_corpus.py [FOLDER]

Each input is one byte choosing how the rest arrives (0: at once, n: n bytes at a time), then
the bytes a peer sends after the handshake: whole messages as tests/oracles/message_wire.py
writes them (handshake, relay and file channel bodies, file parts, header options, random frames
of the oracle) and damaged ones (another version, short header sizes, a record length that
differs from the header's, a file part cut short). Inputs are named by their sha1, as libFuzzer
names what it keeps.
"""

import hashlib
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../../../tests/oracles"))
import message_wire as mw  # noqa: E402
import record_format as rf  # noqa: E402
import relay_bodies as rb  # noqa: E402

AGENT = "velmorant/apps/photos/desktop"


def streams():
    hello = mw.hello_request(AGENT, 3, 1, 1)
    auth = mw.message(0, 2, "vl.auth", mw.AuthenticationRequest(
        "alice@example.com", "velmorant", bytes(16)).record())
    relay = mw.message(0, 3, "vl.createchannel", mw.CreateChanRequest(5, "VlVolumeRelayServer")
                       .record())
    files = mw.message(0, 4, "vl.createchannel", mw.CreateChanRequest(6, "VlFileChannel").record())
    heartbeat = mw.message(0, 5, "vl.heartbeat", mw.EmptyMessage().record())
    group = rb.file_group("/vl/10000/g", {
        "orig": rb.file_info(1000, local_path="/etc/passwd", have_local=True),
        "jpg1600x1200": rb.file_info(20, local_path="files/../../x", have_local=True,
                                     local_flags=0)})
    save = mw.message(5, 1, "SaveObject", rb.datastore_msg(rf.Value(8, rf.serialize(group)),
                                                           flags=8))
    save_embedded = mw.message(5, 2, "SaveObject",
                               rb.datastore_msg(rf.Value(8, rb.embedded(group))))
    get = mw.message(5, 3, "GetObject", rb.path_msg("/vl/10000/g"))
    remove = mw.message(5, 4, "RemoveObject", rb.path_msg("/vl/10000/g", flags=8))
    counter = mw.message(5, 5, "IncrCounter", rf.serialize(rb.SAMPLES["counter"]()))
    queries = [mw.message(5, 6 + i, kind, rb.query_msg(p, query_id=6 + i))
               for i, (kind, p) in enumerate([("ExecuteQuery", "/"), ("ExecuteQuery", "/vl"),
                                              ("OpenQuery", "/vl/10000"),
                                              ("CloseQuery", "/vl/10000")])]
    close = mw.message(5, 10, "CloseQuery", rb.query("/vl/10000", 8))
    getfile = mw.message(6, 1, "GetFile", rb.file_msg("/vl/10000/g", "orig", 0, 1000))
    pushfile = mw.message(6, 2, "PushFile", rb.file_msg("/vl/10000/g", "orig", 0, 1000))
    file_reply = mw.Frame(mw.Header(channelID=6, msgID=-1, type="GetFile",
                                    flags=mw.FLAG_REPLY | mw.FLAG_FILE, statusText=""),
                          rf.serialize(rf.Record([rf.Field(b"status", rb.uint(0)),
                                                  rf.Field(b"descrip", rb.text(""))],
                                                 b"VlFileChanStatus")),
                          bytes(range(256)) * 4).encode()
    result = mw.message(5, 7, "QueryResult", rf.serialize(rb.SAMPLES["revoked"]()),
                        flags=mw.FLAG_REPLY)
    channel_close = mw.message(5, 11, "vl.proto.close", mw.EmptyMessage().record())
    options = mw.message(0, 6, "vl.heartbeat", mw.EmptyMessage().record(),
                         options=[("key", b"\x01\x02\x03"), ("", b"")])

    session = hello + auth + relay + files
    yield session
    for one in (hello, auth, relay, files, heartbeat, save, save_embedded, get, remove, counter,
                close, getfile, pushfile, file_reply, result, channel_close, options, *queries):
        yield one
        yield session + one
    yield session + save + getfile + file_reply + b"".join(queries) + channel_close
    yield file_reply + file_reply[:500]
    # Damaged: another major version, a header size below the fixed part, a record length that
    # differs from the header's, a file part announced longer than what follows.
    yield bytes([4]) + hello[1:]
    yield hello[:2] + b"\x00\x10" + hello[4:]
    yield hello[:4] + (int.from_bytes(hello[4:8], "big") - 1).to_bytes(4, "big") + hello[8:]
    yield file_reply[:8] + (5000).to_bytes(4, "big") + file_reply[12:]
    rng = random.Random(72)
    for _ in range(40):
        yield b"".join(mw.random_frame(rng).encode() for _ in range(rng.choice([1, 1, 2, 3])))


def write_inputs(folder, inputs):
    """Writes every input into `folder`, named by its sha1."""
    os.makedirs(folder, exist_ok=True)
    count = 0
    for data in inputs:
        with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
            f.write(data)
        count += 1
    print(f"{count} inputs in {folder}")


def inputs():
    for index, stream in enumerate(streams()):
        for step in ((0, 1) if index % 3 == 0 else (0,)) + ((7,) if index % 5 == 0 else ()):
            yield bytes([step]) + stream


def main(argv):
    write_inputs(argv[1] if len(argv) > 1 else os.path.join(HERE, "corpus"), inputs())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
