#!/usr/bin/env python3
"""Independent codec of the message protocol: the stream encoding of counts and strings, message
headers with options, an incremental frame reader, and the bodies of the protocol channel's
handshake (with their capability maps and byte sequences), on top of the record reader and
writer of record_format.py.

Written from the protocol's description alone, not from the C++ code, so that the two can check
each other. As a module it serves handshake_peer.py; as a program it is driven from CTest:

  message_wire.py selftest
      Checks fixed byte sequences (the 102-byte heartbeat, count codes, long texts, options,
      the digest) and the frame reader over input cut at every byte.
  message_wire.py hello AGENT MAJOR MINOR MSGID
      Prints, in hex, a "vl.hello" request on channel 0 for the agent at that version.
  message_wire.py random COUNT SEED
      Prints COUNT random messages (non-ASCII and 254-byte texts, zero units, negative IDs,
      options, file parts), each as a line "message <hex>" and its expected "dump" lines.
  message_wire.py decode
      Reads hex of a stream of messages on stdin and prints the dump lines of each.
  message_wire.py rewrite
      Reads hex of a stream of messages whose bodies are handshake bodies, loads each body into
      this codec's own model (strictly: a missing or mistyped field is an error), writes the
      model out again as a new message with the same header values and prints the new stream
      in hex. Each body's model is also printed on standard error.

Dump lines of one message (the contract with the C++ tests):
  header <major> <minor> <cbHeader> <cbRecord> <cbFile> <channelID> <msgID> <sequence> <flags>
         <type> <status> <statusText> <optCount>     (one line; texts as hex of their bytes, "-"
                                                      for an empty one; IDs and status signed)
  record lines of record_format.dump (or "record none" when m_cbRecord is 0)
  file <hex of the file part, or ->
"""

import hashlib
import json
import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import record_format as rf  # noqa: E402

MAJOR, MINOR = 5, 0
FIXED_HEADER = 32
LEAD = 12
FLAG_REPLY, FLAG_FILE = 1, 2
MAX_RECORD = 64 << 20

AGENT_KEY = "velmorant.agent"
MANDATORY, OPTIONAL, OK = 0, 1, 2
HASH_NONE, HASH_MD5 = 1, 2


class WireError(Exception):
    """Input a reader must refuse; `kind` names the error class of the protocol."""

    def __init__(self, kind, message):
        super().__init__(f"{kind}: {message}")
        self.kind = kind
        self.message = message


class ExchangeError(WireError):
    def __init__(self, key, status):
        super().__init__("VlRecordException", f"exchange of {key} failed with status {status}")


# ---------------------------------------------------------------- stream encoding

def encode_count(n):
    if n <= 253:
        return bytes([n])
    if n <= 0xFFFF:
        return b"\xfe" + struct.pack(">H", n)
    return b"\xff" + struct.pack(">I", n)


def utf16_units(text):
    """The UTF-16 code units of a text; a character above U+FFFF gives its surrogate pair."""
    units = []
    for ch in text:
        cp = ord(ch)
        if cp > 0xFFFF:
            cp -= 0x10000
            units += [0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF)]
        else:
            units.append(cp)
    return units


def text_bytes(text):
    """The stored form: each UTF-16 unit encoded to UTF-8 on its own (a surrogate pair becomes
    two three-byte sequences)."""
    return b"".join(chr(u).encode("utf-8", "surrogatepass") for u in utf16_units(text))


def encode_string(text):
    data = text_bytes(text)
    return encode_count(len(data)) + data


def decode_text(data):
    """Decodes a string's bytes with the stream's lead-byte classes into a text of UTF-16
    units (lone surrogates kept as such)."""
    units = []
    i, n = 0, len(data)
    while i < n:
        b0 = data[i]
        if b0 < 0x80:
            units.append(b0)
            i += 1
        elif b0 & 0x20 == 0:
            if i + 2 > n:
                break
            units.append(((b0 & 0x1F) << 6) | (data[i + 1] & 0x3F))
            i += 2
        elif b0 & 0x10 == 0:
            if i + 3 > n:
                break
            units.append(((b0 & 0x0F) << 12) | ((data[i + 1] & 0x3F) << 6) | (data[i + 2] & 0x3F))
            i += 3
        else:
            if i + 4 > n:
                break
            if b0 & 0x08 == 0:
                cp = (((b0 & 0x07) << 18) | ((data[i + 1] & 0x3F) << 12) |
                      ((data[i + 2] & 0x3F) << 6) | (data[i + 3] & 0x3F))
                # A character beyond the BMP is kept whole, as its surrogate pair.
                if 0x10000 <= cp <= 0x10FFFF:
                    units += [0xD800 + ((cp - 0x10000) >> 10), 0xDC00 + ((cp - 0x10000) & 0x3FF)]
                else:
                    units.append(cp & 0xFFFF)
            i += 4
    return "".join(chr(u) for u in units)


class Cursor:
    """Reads the stream encoding from a bytes object; running past the end is a WireError."""

    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            self.pos = len(self.data)
            raise WireError("VlIoException", "Incomplete Read")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def i32(self):
        return struct.unpack(">i", self.take(4))[0]

    def count(self):
        first = self.u8()
        if first == 0xFF:
            return self.u32()
        if first == 0xFE:
            return self.u16()
        return first

    def string(self):
        return decode_text(self.take(self.count()))

    def left(self):
        return len(self.data) - self.pos


# ---------------------------------------------------------------- header and message

class Header:
    def __init__(self, **fields):
        self.major = MAJOR
        self.minor = MINOR
        self.cbHeader = 0
        self.cbRecord = 0
        self.cbFile = 0
        self.channelID = -1
        self.msgID = 0
        self.sequence = 1
        self.flags = 0
        self.type = "MSG_TYPE_UNINITIALIZED"
        self.status = 0
        self.statusText = "ERR_DESC_UNINITIALIZED"
        self.options = []  # (key text, data bytes)
        for name, value in fields.items():
            if not hasattr(self, name):
                raise TypeError(name)
            setattr(self, name, value)

    def rest_bytes(self):
        out = struct.pack(">iiHI", self.channelID, self.msgID, self.sequence, self.flags)
        out += encode_string(self.type)
        out += struct.pack(">i", self.status)
        out += encode_string(self.statusText)
        out += struct.pack(">H", len(self.options))
        for key, data in self.options:
            out += encode_string(key) + struct.pack(">I", len(data)) + data
        return out

    def encode(self, cb_header=None):
        """The header bytes; m_cbHeader counts every byte, options included, unless forced."""
        rest = self.rest_bytes()
        self.cbHeader = LEAD + len(rest) if cb_header is None else cb_header
        return (bytes([self.major, self.minor]) +
                struct.pack(">HII", self.cbHeader, self.cbRecord, self.cbFile) + rest)

    def dump_line(self):
        def text(t):
            return text_bytes(t).hex() or "-"
        return (f"header {self.major} {self.minor} {self.cbHeader} {self.cbRecord} {self.cbFile} "
                f"{self.channelID} {self.msgID} {self.sequence} {self.flags} {text(self.type)} "
                f"{self.status} {text(self.statusText)} {len(self.options)}")

    def debug_dump(self):
        """The header dump of the debug lines."""
        fields = [("m_version", f"{self.major}.{self.minor}"), ("m_channelID", self.channelID),
                  ("m_msgID", self.msgID), ("m_cbHeader", self.cbHeader),
                  ("m_cbRecord", self.cbRecord), ("m_cbFile", self.cbFile),
                  ("m_iSequence", self.sequence), ("m_flags", self.flags),
                  ("m_strType", self.type), ("m_iStatus", self.status),
                  ("m_strStatus", self.statusText), ("m_iOptCount", len(self.options))]
        return (" [otype='VlMessageHeader.VlMessage'" +
                "".join(f" {name}='{value}'" for name, value in fields) + "]")


class Frame:
    """One message: header, the body record's bytes (b"" when m_cbRecord is 0), file bytes."""

    def __init__(self, header, record=b"", file=b""):
        self.header = header
        self.record = record
        self.file = file

    def encode(self, cb_header=None):
        h = self.header
        h.cbRecord = len(self.record)
        if h.flags & FLAG_FILE:
            h.cbFile = len(self.file)
        return h.encode(cb_header) + self.record + (self.file if h.flags & FLAG_FILE else b"")

    def dump(self):
        lines = [self.header.dump_line()]
        if self.record:
            lines.append(rf.dump_bytes(self.record).rstrip("\n"))
        else:
            lines.append("record none")
        lines.append("file " + (self.file.hex() or "-"))
        return "\n".join(lines) + "\n"


def message(channel, msg_id, msg_type, body_record, flags=0, status=0, status_text="",
            options=(), file=b""):
    """The bytes of a message whose body is a record_format.Record (or serialised bytes)."""
    record = body_record if isinstance(body_record, bytes) else rf.serialize(body_record)
    header = Header(channelID=channel, msgID=msg_id, type=msg_type, flags=flags, status=status,
                    statusText=status_text, options=list(options))
    return Frame(header, record, file).encode()


class FrameReader:
    """The incremental reader: feed bytes as they arrive, take complete frames. Each step waits
    until all its bytes are there; the header's rest is parsed within m_cbHeader exactly.
    The file part (flag 2) is collected too, as a connection would."""

    def __init__(self, max_record=MAX_RECORD):
        self.buf = bytearray()
        self.max_record = max_record
        self.header = None
        self.stage = 0  # 0 version, 1 sizes, 2 rest, 3 record, 4 file

    def feed(self, data):
        self.buf += data

    def _take(self, n):
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    def next(self):
        """A complete Frame, or None while bytes are missing. Raises WireError."""
        if self.stage == 0:
            if len(self.buf) < 2:
                return None
            self.header = Header()
            self.header.major, self.header.minor = self._take(2)
            self.stage = 1
            if self.header.major != MAJOR:
                raise WireError("VlMessageException",
                                f"2 (Received message header version {self.header.major}."
                                f"{self.header.minor} is incompatible with required version "
                                f"{MAJOR}.{MINOR})")
        h = self.header
        if self.stage == 1:
            if len(self.buf) < 10:
                return None
            h.cbHeader, h.cbRecord, h.cbFile = struct.unpack(">HII", self._take(10))
            self.stage = 2
            if h.cbHeader < FIXED_HEADER:
                raise WireError("VlIoException", f"header size {h.cbHeader} below {FIXED_HEADER}")
            if h.cbRecord > self.max_record:
                raise WireError("VlIoException", f"record size {h.cbRecord} above the limit")
        if self.stage == 2:
            if len(self.buf) < h.cbHeader - LEAD:
                return None
            cur = Cursor(self._take(h.cbHeader - LEAD))
            h.channelID, h.msgID = cur.i32(), cur.i32()
            h.sequence, h.flags = cur.u16(), cur.u32()
            h.type = cur.string()
            h.status = cur.i32()
            h.statusText = cur.string()
            h.options = []
            for _ in range(cur.u16()):
                key = cur.string()
                h.options.append((key, cur.take(cur.u32())))
            if cur.left():
                raise WireError("VlIoException", f"{cur.left()} header bytes after the fields")
            self.stage = 3
        if self.stage == 3:
            if len(self.buf) < h.cbRecord:
                return None
            self.record = self._take(h.cbRecord)
            if self.record and (len(self.record) < 4 or
                                struct.unpack_from(">I", self.record)[0] != h.cbRecord):
                raise WireError("VlIoException", "record length differs from m_cbRecord")
            self.stage = 4
        file_size = h.cbFile if h.flags & FLAG_FILE else 0
        if len(self.buf) < file_size:
            return None
        frame = Frame(h, self.record, self._take(file_size))
        self.stage = 0
        self.header = None
        return frame

    def frames(self):
        out = []
        while True:
            frame = self.next()
            if frame is None:
                return out
            out.append(frame)


# ---------------------------------------------------------------- record helpers

def uint(v):
    return rf.Value(2, v & 0xFFFFFFFF)


def string(text):
    return rf.Value(5, text_bytes(text))


def field_name(key):
    return text_bytes(key)


def find(rec, key):
    name = field_name(key)
    for f in rec.fields:
        if f.name == name:
            return f.value
    return None


def need(rec, key, kind):
    """The value of a strict field: status 2 when absent, 1 when of another kind."""
    value = find(rec, key)
    if value is None:
        raise ExchangeError(key, 2)
    actual = 6 if isinstance(value, rf.Record) else value.kind
    if actual != kind:
        raise ExchangeError(key, 1)
    return value


def get_uint(rec, key):
    return need(rec, key, 2).payload & 0xFFFFFFFF


def get_int32(rec, key):
    """A signed member kept in a uint field as its 32-bit pattern."""
    v = get_uint(rec, key)
    return v - (1 << 32) if v >= 1 << 31 else v


def get_string(rec, key):
    return decode_text(need(rec, key, 5).payload)


def get_bool(rec, key):
    return bool(need(rec, key, 3).payload)


def list_index(i):
    return b"%010d" % i


# ---------------------------------------------------------------- handshake bodies

class Version:
    NAMES = ("major", "minor", "revision", "build", "buildDate")

    def __init__(self, major=0, minor=0, revision=0, build=0, build_date=0):
        self.parts = [major, minor, revision, build, build_date]

    def record(self):
        return rf.Record([rf.Field(n.encode(), uint(v)) for n, v in zip(self.NAMES, self.parts)],
                         b"VlVersion")

    @classmethod
    def load(cls, rec):
        return cls(*[get_uint(rec, n) for n in cls.NAMES])

    def model(self):
        return dict(zip(self.NAMES, self.parts))

    @classmethod
    def from_model(cls, m):
        if isinstance(m, str):
            return cls(*[int(p) for p in m.split(".")])
        return cls(*[m.get(n, 0) for n in cls.NAMES])

    def newer_than(self, other):
        return self.parts[:4] > other.parts[:4]

    def __str__(self):
        return f"{self.parts[0]}.{self.parts[1]}"


class Capability:
    def __init__(self, key="", name="", version=None, update_status=MANDATORY):
        self.key = key
        self.name = name
        self.version = version or Version()
        self.update_status = update_status

    def record(self):
        return rf.Record([rf.Field(b"key", string(self.key)), rf.Field(b"name", string(self.name)),
                          rf.Field(b"version", self.version.record()),
                          rf.Field(b"update_status", uint(self.update_status))], b"VlCapability")

    @classmethod
    def load(cls, rec):
        return cls(get_string(rec, "key"), get_string(rec, "name"),
                   Version.load(need(rec, "version", 6)), get_uint(rec, "update_status") & 0xFF)

    def model(self):
        return {"key": self.key, "name": self.name, "version": self.version.model(),
                "update_status": self.update_status}

    @classmethod
    def from_model(cls, m):
        return cls(m.get("key", AGENT_KEY), m.get("name", ""), Version.from_model(
            m.get("version", "0.0")), m.get("update_status", MANDATORY))


def capability_map_record(caps):
    """A sub-record without a type: one field per entry, holding the capability's record."""
    return rf.Record([rf.Field(field_name(k), c.record()) for k, c in caps.items()])


def load_capability_map(rec, key):
    value = find(rec, key)
    if value is None:
        raise ExchangeError(key, 2)
    if not isinstance(value, rf.Record):
        raise ExchangeError(key, 1)
    caps = {}
    for f in value.fields:
        if isinstance(f.value, rf.Value) and f.value.kind == 0:
            continue  # a removed entry
        if not isinstance(f.value, rf.Record):
            raise ExchangeError(key, 1)
        try:
            caps[decode_text(f.name)] = Capability.load(f.value)
        except ExchangeError:
            raise ExchangeError(key, 1)
    return caps


def byte_sequence_record(data):
    fields = [rf.Field(list_index(i), uint(b)) for i, b in enumerate(data)]
    fields.append(rf.Field(list_index(len(data)), rf.Value(0)))
    return rf.Record(fields)


def load_optional_byte_sequence(rec, key):
    """An optional byte sequence: None when the field is absent or holds no record."""
    value = find(rec, key)
    if not isinstance(value, rf.Record):
        return None
    return load_byte_sequence(rec, key)


def load_byte_sequence(rec, key):
    value = find(rec, key)
    if value is None:
        raise ExchangeError(key, 2)
    if not isinstance(value, rf.Record):
        raise ExchangeError(key, 1)
    by_name = {f.name: f.value for f in value.fields}
    out = bytearray()
    while True:
        v = by_name.get(list_index(len(out)))
        if not isinstance(v, rf.Value) or v.kind != 2:
            return bytes(out)
        out.append(v.payload & 0xFF)


class Body:
    """A handshake body: its class name, the record form and a JSON-able model."""
    name = "VlObject"

    def model(self):
        return {"class": self.name}


class EmptyMessage(Body):
    name = "VlEmptyMessage"

    def record(self):
        return rf.Record([], self.name.encode())

    @classmethod
    def load(cls, rec):
        return cls()

    @classmethod
    def from_model(cls, m):
        return cls()


class HelloRequest(Body):
    name = "VlHelloRequest"

    def __init__(self, capabilities=None):
        self.capabilities = capabilities if capabilities is not None else {}

    def record(self):
        return rf.Record([rf.Field(b"capabilities", capability_map_record(self.capabilities))],
                         self.name.encode())

    @classmethod
    def load(cls, rec):
        return cls(load_capability_map(rec, "capabilities"))

    def model(self):
        return {"class": self.name,
                "capabilities": {k: c.model() for k, c in self.capabilities.items()}}

    @classmethod
    def from_model(cls, m):
        return cls({k: Capability.from_model(c) for k, c in m.get("capabilities", {}).items()})


class HelloResponse(Body):
    name = "VlHelloResponse"

    def __init__(self, interval=300, algorithm=HASH_MD5, salt=b"", capabilities=None):
        self.heartbeatInterval = interval
        self.hashAlgorithm = algorithm
        self.salt = bytes(salt)
        self.capabilities = capabilities if capabilities is not None else {}

    def record(self):
        return rf.Record([rf.Field(b"heartbeatInterval", uint(self.heartbeatInterval)),
                          rf.Field(b"hashAlgorithm", uint(self.hashAlgorithm)),
                          rf.Field(b"salt", byte_sequence_record(self.salt)),
                          rf.Field(b"capabilities", capability_map_record(self.capabilities))],
                         self.name.encode())

    @classmethod
    def load(cls, rec):
        return cls(get_int32(rec, "heartbeatInterval"), get_int32(rec, "hashAlgorithm"),
                   load_byte_sequence(rec, "salt"), load_capability_map(rec, "capabilities"))

    def model(self):
        return {"class": self.name, "heartbeatInterval": self.heartbeatInterval,
                "hashAlgorithm": self.hashAlgorithm, "salt": self.salt.hex(),
                "capabilities": {k: c.model() for k, c in self.capabilities.items()}}

    @classmethod
    def from_model(cls, m):
        return cls(m.get("heartbeatInterval", 300), m.get("hashAlgorithm", HASH_MD5),
                   bytes.fromhex(m.get("salt", "")),
                   {k: Capability.from_model(c) for k, c in m.get("capabilities", {}).items()})


class AuthenticationRequest(Body):
    """"deviceSecret" is optional: None leaves the field out (a peer that keeps no secret),
    b"" sends it empty (a peer that has none yet)."""
    name = "VlAuthenticationRequest"

    def __init__(self, username="", domain="", hash_bytes=b"", device_secret=None):
        self.username = username
        self.domain = domain
        self.hash = bytes(hash_bytes)
        self.deviceSecret = None if device_secret is None else bytes(device_secret)

    def record(self):
        fields = [rf.Field(b"username", string(self.username)),
                  rf.Field(b"domain", string(self.domain)),
                  rf.Field(b"hash", byte_sequence_record(self.hash))]
        if self.deviceSecret is not None:
            fields.append(rf.Field(b"deviceSecret", byte_sequence_record(self.deviceSecret)))
        return rf.Record(fields, self.name.encode())

    @classmethod
    def load(cls, rec):
        return cls(get_string(rec, "username"), get_string(rec, "domain"),
                   load_byte_sequence(rec, "hash"), load_optional_byte_sequence(rec,
                                                                              "deviceSecret"))

    def model(self):
        m = {"class": self.name, "username": self.username, "domain": self.domain,
             "hash": self.hash.hex()}
        if self.deviceSecret is not None:
            m["deviceSecret"] = self.deviceSecret.hex()
        return m

    @classmethod
    def from_model(cls, m):
        secret = m.get("deviceSecret")
        return cls(m.get("username", ""), m.get("domain", ""), bytes.fromhex(m.get("hash", "")),
                   None if secret is None else bytes.fromhex(secret))


class AuthResponse(Body):
    """"deviceSecret" is optional: a service that gives one answers a success with it."""
    name = "VlAuthResponse"

    def __init__(self, authenticated=False, result=0, user_id=-1, display_name="",
                 device_secret=None):
        self.authenticated = authenticated
        self.authenticationResult = result
        self.userId = user_id
        self.displayName = display_name
        self.deviceSecret = None if device_secret is None else bytes(device_secret)

    def record(self):
        fields = [rf.Field(b"authenticated", rf.Value(3, self.authenticated)),
                  rf.Field(b"authenticationResult", uint(self.authenticationResult)),
                  rf.Field(b"userId", uint(self.userId)),
                  rf.Field(b"displayName", string(self.displayName))]
        if self.deviceSecret is not None:
            fields.append(rf.Field(b"deviceSecret", byte_sequence_record(self.deviceSecret)))
        return rf.Record(fields, self.name.encode())

    @classmethod
    def load(cls, rec):
        return cls(get_bool(rec, "authenticated"), get_int32(rec, "authenticationResult"),
                   get_int32(rec, "userId"), get_string(rec, "displayName"),
                   load_optional_byte_sequence(rec, "deviceSecret"))

    def model(self):
        m = {"class": self.name, "authenticated": self.authenticated,
             "authenticationResult": self.authenticationResult, "userId": self.userId,
             "displayName": self.displayName}
        if self.deviceSecret is not None:
            m["deviceSecret"] = self.deviceSecret.hex()
        return m

    @classmethod
    def from_model(cls, m):
        secret = m.get("deviceSecret")
        return cls(m.get("authenticated", False), m.get("authenticationResult", 0),
                   m.get("userId", -1), m.get("displayName", ""),
                   None if secret is None else bytes.fromhex(secret))


class CreateChanRequest(Body):
    name = "VlCreateChanRequest"

    def __init__(self, channel_id=0, object_type=""):
        self.channelID = channel_id
        self.objectType = object_type

    def record(self):
        return rf.Record([rf.Field(b"channelID", uint(self.channelID)),
                          rf.Field(b"objectType", string(self.objectType))], self.name.encode())

    @classmethod
    def load(cls, rec):
        return cls(get_int32(rec, "channelID"), get_string(rec, "objectType"))

    def model(self):
        return {"class": self.name, "channelID": self.channelID, "objectType": self.objectType}

    @classmethod
    def from_model(cls, m):
        return cls(m.get("channelID", 0), m.get("objectType", ""))


BODIES = {c.name: c for c in (EmptyMessage, HelloRequest, HelloResponse, AuthenticationRequest,
                              AuthResponse, CreateChanRequest)}


def load_body(record_bytes):
    """The handshake body a serialised record holds, by its type; raises WireError."""
    try:
        rec = rf.decode(record_bytes)
    except rf.FormatError as e:
        raise WireError(e.exc_type, e.message)
    cls = BODIES.get((rec.otype or b"").decode("utf-8", "replace"))
    if cls is None:
        raise WireError("VlRecordException", f"not a handshake body: {rec.otype!r}")
    return cls.load(rec)


# ---------------------------------------------------------------- generic records as JSON

KIND_NAMES = {0: "null", 1: "int", 2: "uint", 3: "bool", 4: "time", 5: "string", 7: "path",
              8: "binary"}
KINDS = {v: k for k, v in KIND_NAMES.items()}


def record_to_json(rec):
    """A record as {"otype": text or null, "fields": {name: {kind: value}}}."""
    fields = {}
    for f in rec.fields:
        if isinstance(f.value, rf.Record):
            fields[decode_text(f.name)] = {"record": record_to_json(f.value)}
            continue
        kind, p = f.value.kind, f.value.payload
        if kind in (5, 7):
            p = decode_text(p)
        elif kind == 8:
            p = p.hex()
        elif kind == 3:
            p = bool(p)
        elif kind == 4:
            p = list(p)
        fields[decode_text(f.name)] = {KIND_NAMES[kind]: p}
    return {"otype": decode_text(rec.otype) if rec.otype else None, "fields": fields}


def record_from_json(desc):
    fields = []
    for name, value in desc.get("fields", {}).items():
        (kind_name, p), = value.items()
        if kind_name == "record":
            fields.append(rf.Field(field_name(name), record_from_json(p)))
            continue
        kind = KINDS[kind_name]
        if kind in (5, 7):
            p = text_bytes(p)
        elif kind == 8:
            p = bytes.fromhex(p)
        elif kind == 4:
            p = tuple(p)
        elif kind == 2:
            p &= (1 << 64) - 1
        fields.append(rf.Field(field_name(name), rf.Value(kind, p)))
    otype = desc.get("otype")
    return rf.Record(fields, text_bytes(otype) if otype else None)


def body_from_json(desc):
    """A record from a body description: a handshake body's model ({"class": ...}) or a generic record."""
    if desc is None:
        return EmptyMessage().record()
    if "class" in desc:
        return BODIES[desc["class"]].from_model(desc).record()
    return record_from_json(desc)


def body_to_json(record_bytes):
    """The model of a received body: a handshake body's model, else the generic record."""
    if not record_bytes:
        return None
    try:
        return load_body(record_bytes).model()
    except WireError:
        pass
    try:
        return record_to_json(rf.decode(record_bytes))
    except rf.FormatError as e:
        return {"error": f"{e.exc_type} {e.message}"}


# ---------------------------------------------------------------- password digest

CP1252_UNDEFINED = {0x81, 0x8D, 0x8F, 0x90, 0x9D}


def ansi(text):
    """Windows-1252 bytes, '?' for what it cannot hold (a character beyond the BMP gives one)."""
    out = bytearray()
    for ch in text:
        if ord(ch) in CP1252_UNDEFINED:
            out.append(ord(ch))
        else:
            out += ch.encode("cp1252", "replace")
    return bytes(out)


def digest(algorithm, salt, password):
    """The authentication hash; None for an unknown algorithm."""
    if algorithm == HASH_NONE:
        return b"0\x00"
    if algorithm == HASH_MD5:
        return hashlib.md5(bytes(salt) + ansi(password)).digest()
    return None


def digest_length(algorithm):
    return {HASH_NONE: 2, HASH_MD5: 16}.get(algorithm, 0)


# ---------------------------------------------------------------- commands

def hello_request(agent, major, minor, msg_id):
    cap = Capability(AGENT_KEY, agent, Version(major, minor), MANDATORY)
    return message(0, msg_id, "vl.hello", HelloRequest({AGENT_KEY: cap}).record())


TEXTS = ["", "vl.heartbeat", "GetFile", "x" * 254, "y" * 255, "\u00e9t\u00e9 \u65e5\u672c",
         "\U0001F600", "a\x00b", "\u00e9" * 127, "z" * 300]


def random_record(rng):
    return rf.random_record(rng, max_fields=6)


def random_frame(rng):
    flags = rng.choice([0, FLAG_REPLY, FLAG_FILE, FLAG_REPLY | FLAG_FILE])
    options = [(rng.choice(TEXTS[:8]), os.urandom(rng.choice([0, 3, 40])))
               for _ in range(rng.choice([0, 0, 1, 2]))]
    header = Header(channelID=rng.choice([0, 1, -1, -2, 2147483647, -2147483648]),
                    msgID=rng.choice([1, 3, -1, -3, 666, -2147483648]),
                    flags=flags, type=rng.choice(TEXTS), status=rng.choice([0, 3, 7, -1]),
                    statusText=rng.choice(TEXTS), options=options,
                    minor=rng.choice([0, 0, 7]))
    record = rf.serialize(random_record(rng)) if rng.random() < 0.9 else b""
    file = bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 100]))) \
        if flags & FLAG_FILE else b""
    return Frame(header, record, file)


def expect_equal(what, got, want):
    if got != want:
        raise AssertionError(f"{what}: got {got!r}, want {want!r}")


def selftest():
    heartbeat = message(0, 3, "vl.heartbeat", EmptyMessage().record())
    expect_equal("heartbeat", heartbeat.hex(" "),
                 "05 00 00 2e 00 00 00 38 00 00 00 00 00 00 00 00 00 00 00 03 00 01 00 00 00 00 "
                 "0c 76 6c 2e 68 65 61 72 74 62 65 61 74 00 00 00 00 00 00 00 00 00 00 38 56 45 "
                 "4c 4d 4f 52 41 4e 54 00 05 00 00 00 00 14 0a 01 02 00 00 00 1f 00 00 00 26 06 "
                 "02 00 00 00 00 00 11 16 00 56 6c 45 6d 70 74 79 4d 65 73 73 61 67 65 00")
    frame = FrameReader()
    frame.feed(heartbeat)
    expect_equal("heartbeat dump", frame.next().header.debug_dump(),
                 " [otype='VlMessageHeader.VlMessage' m_version='5.0' m_channelID='0' "
                 "m_msgID='3' m_cbHeader='46' m_cbRecord='56' m_cbFile='0' m_iSequence='1' "
                 "m_flags='0' m_strType='vl.heartbeat' m_iStatus='0' m_strStatus='' "
                 "m_iOptCount='0']")
    for n, want in [(253, "fd"), (254, "fe00fe"), (65535, "feffff"), (65536, "ff00010000")]:
        expect_equal(f"count {n}", encode_count(n).hex(), want)
        expect_equal(f"count {n} back", Cursor(encode_count(n)).count(), n)
    expect_equal("two-byte text", Cursor(b"\x02\xc3\xa9").string(), "\u00e9")
    expect_equal("cut sequence", Cursor(b"\x01\xc3").string(), "")
    expect_equal("pair", text_bytes("\U0001F600").hex(), "eda0bdedb880")
    long_type = Header(type="T" * 254, statusText="")
    expect_equal("254-byte type", long_type.encode()[26:29].hex(), "fe00fe")
    expect_equal("254-byte header size", long_type.cbHeader, 290)
    # Bodies round trip through their records; the byte sequence ends with a null field.
    rec = byte_sequence_record(b"\x01\x02\x03\x04")
    expect_equal("salt fields", [f.name for f in rec.fields],
                 [b"0000000000", b"0000000001", b"0000000002", b"0000000003", b"0000000004"])
    expect_equal("empty sequence", [(f.name, f.value.kind) for f in byte_sequence_record(b"").fields],
                 [(b"0000000000", 0)])
    expect_equal("digest", digest(HASH_MD5, b"\x01\x02\x03\x04", "secret").hex(),
                 hashlib.md5(b"\x01\x02\x03\x04secret").hexdigest())
    expect_equal("ansi", ansi("\u00e9\u20ac\u03a9"), b"\xe9\x80?")
    rng = random.Random(5)
    for _ in range(200):
        f = random_frame(rng)
        data = f.encode()
        want = f.dump()
        reader = FrameReader()
        cut = rng.randrange(len(data) + 1)
        reader.feed(data[:cut])
        first = reader.frames()
        reader.feed(data[cut:] + data)
        got = first + reader.frames()
        expect_equal("frames", len(got), 2)
        expect_equal("frame dump", got[0].dump(), want)
    for cls, body in [(HelloResponse, HelloResponse(300, 2, b"\x00\xff\x10\x20", {
            AGENT_KEY: Capability(AGENT_KEY, "a", Version(3, 1), OPTIONAL)})),
            (AuthResponse, AuthResponse(False, 3, -1, "")),
            (AuthenticationRequest, AuthenticationRequest("u\u00e9", "d", b"\x01" * 16)),
            (CreateChanRequest, CreateChanRequest(-2, "VlNameResolverChannel"))]:
        expect_equal(cls.name, load_body(rf.serialize(body.record())).model(), body.model())
    print("selftest: 1 passed, 0 failed")


def read_hex_stdin():
    return bytes.fromhex("".join(sys.stdin.read().split()))


def decode_stream(data):
    reader = FrameReader()
    reader.feed(data)
    frames = reader.frames()
    if reader.buf or reader.stage:
        raise WireError("VlIoException", f"{len(reader.buf)} bytes left after the last message")
    return frames


def rewrite(data):
    out = b""
    for frame in decode_stream(data):
        body = load_body(frame.record)
        print(json.dumps(body.model(), sort_keys=True), file=sys.stderr)
        h = frame.header
        again = Header(channelID=h.channelID, msgID=h.msgID, flags=h.flags, type=h.type,
                       status=h.status, statusText=h.statusText)
        out += Frame(again, rf.serialize(body.record()), frame.file).encode()
    print(out.hex())


def main(argv):
    if argv[1:] == ["selftest"]:
        selftest()
        return 0
    if len(argv) == 6 and argv[1] == "hello":
        print(hello_request(argv[2], int(argv[3]), int(argv[4]), int(argv[5])).hex())
        return 0
    if len(argv) == 4 and argv[1] == "random":
        rng = random.Random(int(argv[3]))
        for _ in range(int(argv[2])):
            frame = random_frame(rng)
            print("message " + frame.encode().hex())
            sys.stdout.write(frame.dump())
        return 0
    if argv[1:] == ["decode"]:
        for frame in decode_stream(read_hex_stdin()):
            sys.stdout.write(frame.dump())
        return 0
    if argv[1:] == ["rewrite"]:
        rewrite(read_hex_stdin())
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except WireError as e:
        print(f"error {e}", file=sys.stderr)
        sys.exit(1)
