#!/usr/bin/env python3
"""Independent reader and writer of the record byte format.

Written from the format's description alone, not from the C++ code, so that the two can check
each other. Used from CTest in four ways:

  record_format.py selftest
      Checks fixed byte sequences (empty record, length codes, integer widths).
  record_format.py check DIR
      Every DIR/*.rec was written by the C++ serialiser; DIR/*.txt holds what the C++ side put in
      it. Each record is decoded and compared with its expectation, and re-encoded canonically to
      the exact same bytes.
  record_format.py generate DIR COUNT SEED
      Writes COUNT records in unusual but valid encodings (wide length codes, shared value
      blocks, spare TOC slots, gaps and scattered block order, minor version 7) as DIR/*.rec with
      their decoded dump as DIR/*.txt.
  record_format.py mutate DIR COUNT SEED
      Writes COUNT damaged records with the outcome this reader predicts (an error line, or the
      dump) as DIR/*.txt.
  record_format.py tree FILE
      Prints the tree dump of the serialised record in FILE.
  record_format.py embedded FILE
      Prints the tree dump of the bare block tree in FILE (a record kept in a binary value: no
      header, root record block at offset 0, offsets counted from the first byte).
  record_format.py version MAJOR MINOR REVISION BUILD DATE
      Prints, in hex, the canonical serialised record of type "VlVersion" holding the uint
      fields major, minor, revision, build and buildDate.

Dump text (one line each, the contract with the C++ test):
  type <hex of the type text, or ->
  field <hex name> <flags> <mv> <mn> <cv> <cn> <kind> <payload>
Payload by kind: 0 "null"; 1 signed decimal; 2 unsigned decimal ("novalue" for a bad width);
3 "0"/"1"; 4 "<seconds>.<micros>"; 5 hex of the text; 6 "record"; 7 and 8 hex of the block's
data. A value read that fails gives "error <exception type> <message>". A record that fails to
parse dumps as the single line "error <exception type> <message>".
"""

import os
import random
import struct
import sys

TAG = b"VELMORANT\x00"
MAJOR, MINOR = 5, 0
HEADER_SIZE = 20
MAX_DEPTH = 30
U32_MAX = 0xFFFFFFFF

T_RECORD, T_TOC, T_FIELD, T_REVISION = 1, 2, 3, 4
T_NULL, T_INT, T_UINT, T_BOOL, T_TIME, T_STRING, T_PATH, T_BINARY = range(17, 25)
KIND_OF_TYPE = {T_NULL: 0, T_INT: 1, T_UINT: 2, T_BOOL: 3, T_TIME: 4, T_STRING: 5, T_PATH: 7,
                T_BINARY: 8, T_RECORD: 6}
TYPE_OF_KIND = {k: t for t, k in KIND_OF_TYPE.items()}

REC_EXC = "VlRecordException"
BUF_EXC = "VlContigBufException"
VER_EXC = "VlIncompatiableVersionException"
PAST_END = "offset is passed the end of buffer"


class FormatError(Exception):
    def __init__(self, exc_type, message):
        super().__init__(f"{exc_type} {message}")
        self.exc_type = exc_type
        self.message = message


def rec_error(text):
    return FormatError(REC_EXC, "invalid record: " + text)


# ---------------------------------------------------------------- length code

def varlen_size(v):
    if v < 253:
        return 1
    if v <= 0xFFFF:
        return 3
    if v <= U32_MAX:
        return 5
    return 9


def encode_varlen(v, width=None):
    """Encodes v; width forces a (possibly wider than needed) form: 1, 3, 5 or 9 bytes."""
    if width is None:
        width = varlen_size(v)
    assert width >= varlen_size(v)
    if width == 1:
        return bytes([v])
    if width == 3:
        return b"\xff" + struct.pack(">H", v)
    if width == 5:
        return b"\xfe" + struct.pack(">I", v)
    return b"\xfd" + struct.pack(">Q", v)


class Reader:
    """Bounds-checked big-endian reads; `limit` is the end of the readable range."""

    def __init__(self, data):
        self.data = bytes(data)
        self.size = len(self.data)

    def need(self, off, n, limit=None):
        end = self.size if limit is None else limit
        if off >= self.size or off + n > end:
            raise FormatError(BUF_EXC, PAST_END)

    def u8(self, off):
        self.need(off, 1)
        return self.data[off]

    def u32(self, off):
        self.need(off, 4)
        return struct.unpack_from(">I", self.data, off)[0]

    def varlen(self, off):
        first = self.u8(off)
        width = {255: 2, 254: 4, 253: 8}.get(first)
        if width is None:
            return first, off + 1
        self.need(off + 1, width)
        return int.from_bytes(self.data[off + 1:off + 1 + width], "big"), off + 1 + width


class Block:
    """Decoded frame of one block. `ok` is false when its slots or count overrun its length."""

    def __init__(self, rd, off):
        self.off = off
        length, pos = rd.varlen(off)
        self.length = length
        self.end = pos + length
        self.ok = False
        self.type = None
        self.nsub = 0
        self.slots = []
        self.data_start = self.end
        if self.end > rd.size or length < 1:
            return
        self.type = rd.data[pos]
        pos += 1
        first = rd.data[pos] if pos < self.end else None
        if first is None:
            return
        width = {255: 3, 254: 5, 253: 9}.get(first, 1)
        if pos + width > self.end:
            return
        nsub, pos = rd.varlen(pos)
        if nsub > (self.end - pos) // 4:
            return
        self.nsub = nsub
        self.slots = [struct.unpack_from(">I", rd.data, pos + 4 * i)[0] for i in range(nsub)]
        self.data_start = pos + 4 * nsub
        self.ok = True

    @property
    def data(self):
        return self.data_start, self.end


def block_text(rd, off):
    """The NUL-terminated text in a block's data; the NUL must lie inside the block."""
    blk = Block(rd, off)
    if blk.end > rd.size or not blk.ok:
        raise FormatError(BUF_EXC, PAST_END)
    nul = rd.data.find(b"\x00", blk.data_start, blk.end)
    if nul < 0:
        raise FormatError(BUF_EXC, PAST_END)
    return rd.data[blk.data_start:nul]


# ---------------------------------------------------------------- reading

def load_type(rd, root):
    blk = Block(rd, root)
    if blk.end > rd.size:
        raise FormatError(BUF_EXC, PAST_END)
    if not blk.ok or blk.nsub < 2 or blk.slots[1] == 0:
        return None
    return block_text(rd, blk.slots[1])


class Validator:
    def __init__(self, rd):
        self.rd = rd
        self.seen = set()

    def validate(self, off, depth):
        rd = self.rd
        if off >= rd.size:
            raise rec_error("bad block offset")
        length, pos = rd.varlen(off)
        if pos + length > U32_MAX:
            raise rec_error("bad block size")
        if pos + length > rd.size:
            raise rec_error("bad block offset or size")
        blk = Block(rd, off)
        if not blk.ok:
            raise rec_error("bad block size")
        if depth > MAX_DEPTH:
            raise rec_error("block depth is too deep")
        if blk.nsub > 0:
            if off in self.seen:
                raise rec_error("block is referenced twice")
            self.seen.add(off)
        for child in blk.slots:
            if child:
                self.validate(child, depth + 1)
        check = {T_RECORD: self.check_record, T_TOC: self.check_toc,
                 T_FIELD: self.check_field, T_REVISION: self.check_revision}.get(blk.type)
        if check:
            check(blk)
        elif T_NULL <= blk.type <= T_BINARY and blk.nsub > 0:
            raise rec_error("value block has subblocks")

    def require_no_toc(self, off):
        """A TOC belongs in a record's first slot only, never as a name, type or value."""
        if off and Block(self.rd, off).type == T_TOC:
            raise rec_error("toc block outside a record")

    def check_record(self, blk):
        if blk.nsub < 2:
            raise rec_error("bad record subblock count")
        if blk.slots[0] == 0:
            raise rec_error("record has no toc block")
        if Block(self.rd, blk.slots[0]).type != T_TOC:
            raise rec_error("toc block is not the correct type")
        self.require_no_toc(blk.slots[1])
        if blk.slots[1]:
            try:
                block_text(self.rd, blk.slots[1])
            except FormatError:
                raise rec_error("bad type block")

    def check_toc(self, blk):
        start, end = blk.data
        if end - start < 4:
            raise rec_error("bad toc block size")
        used = self.rd.u32(start)
        if used > blk.nsub:
            raise rec_error("bad toc used field count")
        previous = None
        for i, slot in enumerate(blk.slots):
            if i >= used:
                if slot:
                    raise rec_error("unused toc field is non-zero")
                continue
            if slot == 0:
                raise rec_error("used toc field is zero")
            fld = Block(self.rd, slot)
            if fld.type != T_FIELD:
                raise rec_error("field block is not the correct type")
            name = block_text(self.rd, fld.slots[0])
            if previous is not None and not name > previous:
                raise rec_error("fields are out of order")
            previous = name

    def check_field(self, blk):
        if blk.nsub < 3:
            raise rec_error("bad field subblock count")
        start, end = blk.data
        if end - start < 1:
            raise rec_error("bad field block size")
        if blk.slots[0] == 0:
            raise rec_error("field has no name block")
        if blk.slots[1] == 0:
            raise rec_error("field has no data block")
        if blk.slots[2] and Block(self.rd, blk.slots[2]).type != T_REVISION:
            raise rec_error("revision block is not the correct type")
        self.require_no_toc(blk.slots[0])
        self.require_no_toc(blk.slots[1])
        try:
            block_text(self.rd, blk.slots[0])
        except FormatError:
            raise rec_error("bad field name")

    def check_revision(self, blk):
        if blk.nsub > 0:
            raise rec_error("revision block has subblocks")
        start, end = blk.data
        if end - start < 4:
            raise rec_error("bad revision block size")
        read_revision(self.rd, blk)


def read_revision(rd, blk):
    pos, end = blk.data
    values = []
    for _ in range(4):
        if pos >= end:
            raise rec_error("bad revision block size")
        width = {255: 3, 254: 5, 253: 9}.get(rd.data[pos], 1)
        if pos + width > end:
            raise rec_error("bad revision block size")
        value, pos = rd.varlen(pos)
        values.append(value & U32_MAX)
    return tuple(values)


def parse(data):
    """Checks and decodes serialised bytes; returns (Reader, root offset, type text or None)."""
    rd = Reader(data)
    if rd.size < HEADER_SIZE:
        raise rec_error("bad size")
    if rd.u32(0) < HEADER_SIZE:
        raise rec_error("bad size")
    if rd.data[4:14] != TAG:
        raise rec_error("bad tag")
    major, minor = rd.data[14], rd.data[15]
    if major != MAJOR:
        raise FormatError(VER_EXC, f"Incompatible version {major}.{minor} for type record "
                                   f"(requires compatibility with {MAJOR}.{MINOR}")
    root = rd.u32(16)
    otype = load_type(rd, root)
    Validator(rd).validate(root, 1)
    if Block(rd, root).type != T_RECORD:
        raise rec_error("root is not a record block")
    return rd, root, otype


def field_blocks(rd, record_off):
    toc = Block(rd, Block(rd, record_off).slots[0])
    used = rd.u32(toc.data_start)
    return [Block(rd, toc.slots[i]) for i in range(used)]


def value_payload(rd, blk):
    """Payload text of one value block, reading only inside the block."""
    kind = KIND_OF_TYPE.get(blk.type, 8)
    start, end = blk.data
    raw = rd.data[start:end]
    if kind == 0:
        return "null"
    if kind in (1, 2):
        if len(raw) not in (0, 1, 2, 4, 8):
            return "novalue"
        v = int.from_bytes(raw, "big") if raw else 0
        if kind == 1 and v >= 1 << 63:
            v -= 1 << 64
        return str(v)
    if kind == 3:
        if not raw:
            raise FormatError(BUF_EXC, PAST_END)
        return "1" if raw[0] else "0"
    if kind == 4:
        if len(raw) < 12:
            raise FormatError(BUF_EXC, PAST_END)
        secs, micros = struct.unpack_from(">qI", raw)
        return f"{secs}.{micros}"
    if kind == 5:
        nul = raw.find(b"\x00")
        if nul < 0:
            raise FormatError(BUF_EXC, PAST_END)
        return raw[:nul].hex()
    if kind == 6:
        return "record"
    return raw.hex()


def dump_parsed(rd, root, otype):
    lines = ["type " + (otype.hex() if otype else "-")]
    for fld in field_blocks(rd, root):
        name = block_text(rd, fld.slots[0])
        rev = (0, 0, 0, 0)
        if fld.slots[2]:
            rev = read_revision(rd, Block(rd, fld.slots[2]))
        value = Block(rd, fld.slots[1])
        kind = KIND_OF_TYPE.get(value.type, 8)
        try:
            payload = value_payload(rd, value)
        except FormatError as e:
            payload = f"error {e.exc_type} {e.message}"
        flags = rd.data[fld.data_start]
        lines.append(f"field {name.hex()} {flags} {' '.join(map(str, rev))} {kind} {payload}")
    return "\n".join(lines) + "\n"


def dump_bytes(data):
    try:
        return dump_parsed(*parse(data))
    except FormatError as e:
        return f"error {e.exc_type} {e.message}\n"


def parse_embedded(data):
    """Checks a bare block tree whose root record block is at offset 0."""
    rd = Reader(data)
    if rd.size == 0:
        raise rec_error("bad block offset")
    otype = load_type(rd, 0)
    Validator(rd).validate(0, 1)
    if Block(rd, 0).type != T_RECORD:
        raise rec_error("root is not a record block")
    return rd, 0, otype


def dump_tree(rd, root, otype, indent=""):
    """The line dump with each sub-record's own lines after its field, indented two blanks."""
    lines = [indent + line for line in dump_parsed(rd, root, otype).splitlines()]
    for fld in field_blocks(rd, root):
        value = Block(rd, fld.slots[1])
        if value.type == T_RECORD:
            sub_type = block_text(rd, value.slots[1]) if value.slots[1] else None
            lines.append(dump_tree(rd, fld.slots[1], sub_type, indent + "  ").rstrip("\n"))
    return "\n".join(lines) + "\n"


def tree_text(data, embedded):
    try:
        return dump_tree(*(parse_embedded(data) if embedded else parse(data)))
    except FormatError as e:
        return f"error {e.exc_type} {e.message}\n"


# ---------------------------------------------------------------- model

class Value:
    """A scalar: kind and payload (int, bool, (secs, micros), bytes)."""

    def __init__(self, kind, payload=None):
        self.kind = kind
        self.payload = payload

    def data(self):
        k, p = self.kind, self.payload
        if k == 0:
            return b""
        if k in (1, 2):
            bits = p & ((1 << 64) - 1)
            if bits == 0:
                return b""
            width = 1 if bits <= 0xFF else 2 if bits <= 0xFFFF else 4 if bits <= U32_MAX else 8
            return bits.to_bytes(width, "big")
        if k == 3:
            return b"\x01" if p else b"\x00"
        if k == 4:
            return struct.pack(">qI", *p)
        if k in (5, 7):
            return p + b"\x00"
        return p

    def dump(self):
        k, p = self.kind, self.payload
        if k == 0:
            return "null"
        if k in (1, 2):
            return str(p)
        if k == 3:
            return "1" if p else "0"
        if k == 4:
            return f"{p[0]}.{p[1]}"
        if k == 7:
            return self.data().hex()
        return p.hex()


class Field:
    def __init__(self, name, value, flags=0, rev=(0, 0, 0, 0)):
        self.name, self.value, self.flags, self.rev = name, value, flags, tuple(rev)


class Record:
    def __init__(self, fields=(), otype=None):
        self.fields = sorted(fields, key=lambda f: f.name)
        self.otype = otype

    def dump(self):
        lines = ["type " + (self.otype.hex() if self.otype else "-")]
        for f in self.fields:
            if isinstance(f.value, Record):
                kind, payload = 6, "record"
            else:
                kind, payload = f.value.kind, f.value.dump()
            lines.append(f"field {f.name.hex()} {f.flags} {' '.join(map(str, f.rev))} "
                         f"{kind} {payload}")
        return "\n".join(lines) + "\n"


# ---------------------------------------------------------------- writing

class Node:
    """One block to lay out: type, child nodes per slot (None = empty), data bytes."""

    def __init__(self, btype, children, data, nsub=None):
        self.type = btype
        self.children = list(children)
        if nsub is not None:
            self.children += [None] * (nsub - len(self.children))
        self.data = data
        self.len_width = None
        self.nsub_width = None
        self.offset = None

    def body_size(self):
        nsub = len(self.children)
        return 1 + (self.nsub_width or varlen_size(nsub)) + 4 * nsub + len(self.data)

    def total_size(self):
        body = self.body_size()
        return (self.len_width or varlen_size(body)) + body

    def encode(self):
        nsub = len(self.children)
        out = encode_varlen(self.body_size(), self.len_width)
        out += bytes([self.type]) + encode_varlen(nsub, self.nsub_width)
        for c in self.children:
            out += struct.pack(">I", c.offset if c is not None else 0)
        return out + self.data


def wider(rng, v):
    widths = [w for w in (1, 3, 5, 9) if w >= varlen_size(v)]
    return rng.choice(widths)


class Writer:
    """Turns a Record into block nodes. With rng=None the result is the canonical form the
    serialiser produces; with an rng it takes unusual but valid choices."""

    def __init__(self, rng=None, share_all=False):
        self.rng = rng
        self.shared = {}
        self.share_all = share_all

    def leaf(self, btype, data):
        """Value, name, type and revision blocks; identical ones may be shared."""
        key = (btype, data)
        if self.rng is None or self.share_all or self.rng.random() < 0.5:
            if key in self.shared:
                return self.shared[key]
        node = Node(btype, [], data)
        if self.rng is not None and self.rng.random() < 0.3:
            node.len_width = wider(self.rng, node.body_size())
        self.shared.setdefault(key, node)
        return node

    def revision(self, rev):
        if self.rng is None:
            data = b"".join(encode_varlen(v) for v in rev)
        else:
            data = b"".join(encode_varlen(v, wider(self.rng, v)) for v in rev)
        return self.leaf(T_REVISION, data)

    def record(self, rec):
        fields = []
        for f in rec.fields:
            name = self.leaf(T_STRING, f.name + b"\x00")
            if isinstance(f.value, Record):
                value = self.record(f.value)
            else:
                value = self.leaf(TYPE_OF_KIND[f.value.kind], f.value.data())
            rev = self.revision(f.rev) if any(f.rev) else None
            fields.append(Node(T_FIELD, [name, value, rev], bytes([f.flags])))
        spare = 0 if self.rng is None else self.rng.choice([0, 0, 1, 5, 32])
        toc = Node(T_TOC, fields, struct.pack(">I", len(fields)), nsub=len(fields) + spare)
        otype = self.leaf(T_STRING, rec.otype + b"\x00") if rec.otype else None
        node = Node(T_RECORD, [toc, otype], b"")
        if self.rng is not None:
            for n in (toc, node) + tuple(fields):
                if self.rng.random() < 0.3:
                    n.nsub_width = wider(self.rng, len(n.children))
                if self.rng.random() < 0.3:
                    n.len_width = wider(self.rng, n.body_size())
        return node


def preorder(root):
    order, seen = [], set()

    def walk(n):
        if id(n) in seen:
            return
        seen.add(id(n))
        order.append(n)
        for c in n.children:
            if c is not None:
                walk(c)

    walk(root)
    return order


def layout(root, rng=None, minor=MINOR):
    """Places every block after the header and returns the serialised bytes."""
    order = preorder(root)
    if rng is not None:
        rng.shuffle(order)
    pos = HEADER_SIZE
    gaps = {}
    for n in order:
        gap = rng.choice([0, 0, 0, 1, 3, 7]) if rng is not None else 0
        gaps[id(n)] = gap
        pos += gap
        n.offset = pos
        pos += n.total_size()
    out = bytearray(struct.pack(">I", pos) + TAG + bytes([MAJOR, minor]) +
                    struct.pack(">I", root.offset))
    for n in order:
        out += bytes(rng.randrange(256) for _ in range(gaps[id(n)])) if rng else b""
        assert len(out) == n.offset
        out += n.encode()
    return bytes(out)


def serialize(rec):
    """The canonical serialised form."""
    return layout(Writer().record(rec))


def serialize_unusual(rec, rng):
    return layout(Writer(rng).record(rec), rng, minor=rng.choice([MINOR, 7]))


# ---------------------------------------------------------------- decoding to a model

def decode(data):
    rd, root, otype = parse(data)
    return decode_record(rd, root, otype)


def decode_record(rd, off, otype):
    fields = []
    for fld in field_blocks(rd, off):
        name = block_text(rd, fld.slots[0])
        rev = read_revision(rd, Block(rd, fld.slots[2])) if fld.slots[2] else (0, 0, 0, 0)
        vblk = Block(rd, fld.slots[1])
        if vblk.type == T_RECORD:
            sub = Block(rd, fld.slots[1])
            sub_type = block_text(rd, sub.slots[1]) if sub.slots[1] else None
            value = decode_record(rd, fld.slots[1], sub_type)
        else:
            kind = KIND_OF_TYPE.get(vblk.type, 8)
            start, end = vblk.data
            raw = rd.data[start:end]
            if kind in (1, 2):
                v = int.from_bytes(raw, "big") if raw else 0
                if kind == 1 and v >= 1 << 63:
                    v -= 1 << 64
                value = Value(kind, v)
            elif kind == 3:
                value = Value(3, raw[0] != 0)
            elif kind == 4:
                value = Value(4, struct.unpack_from(">qI", raw))
            elif kind in (5, 7):
                value = Value(kind, raw[:raw.index(b"\x00")])
            else:
                value = Value(kind, raw if kind == 8 else None)
        fields.append(Field(name, value, rd.data[fld.data_start], rev))
    return Record(fields, otype)


# ---------------------------------------------------------------- random records

NAME_PIECES = ["a", "b", "name", "z", "\u00e9t\u00e9", "\u65e5\u672c", "x.y", "A", "~", "\U0001F600",
               "0000000005", "vm", "path"]


def random_name(rng):
    return "".join(rng.choice(NAME_PIECES) for _ in range(rng.randint(1, 3))).encode()


def random_value(rng, depth):
    kind = rng.choice([0, 1, 2, 3, 4, 5, 7, 8] + ([6] if depth < 3 else []))
    if kind == 6:
        return random_record(rng, depth + 1, max_fields=4)
    if kind == 1:
        return Value(1, rng.choice([0, 1, 255, 256, 65535, 65536, -1, -(1 << 63), (1 << 63) - 1,
                                    rng.randint(-(1 << 63), (1 << 63) - 1)]))
    if kind == 2:
        return Value(2, rng.choice([0, 252, 253, 65536, U32_MAX, 1 << 32, (1 << 64) - 1,
                                    rng.randrange(1 << 64)]))
    if kind == 3:
        return Value(3, rng.random() < 0.5)
    if kind == 4:
        return Value(4, (rng.randint(-(1 << 40), 1 << 40), rng.randrange(1000000)))
    if kind in (5, 7):
        text = rng.choice(["", "a", "same", "\u00e9t\u00e9", "/vl/1/2", "x" * 300,
                           "\ud83d\ude00"]).encode("utf-8", "surrogatepass")
        return Value(kind, text)
    if kind == 8:
        return Value(8, bytes(rng.randrange(256) for _ in range(rng.choice([0, 3, 260]))))
    return Value(0)


def random_record(rng, depth=0, max_fields=12):
    names = {random_name(rng) for _ in range(rng.randint(0, max_fields))}
    fields = []
    for name in names:
        flags = rng.choice([0, 1, 4, 5, 8, 13])
        rev = rng.choice([(0, 0, 0, 0), (1, 2, 3, 4), (7, 9, 0, 9), (300, 70000, U32_MAX, 0)])
        fields.append(Field(name, random_value(rng, depth), flags, rev))
    otype = rng.choice([None, b"vl.record", b"vl.photo.album", b"same"])
    return Record(fields, otype)


def mutate(data, rng):
    b = bytearray(data)
    for _ in range(rng.randint(1, 3)):
        op = rng.randrange(5)
        if op == 0 and b:
            b[rng.randrange(len(b))] ^= 1 << rng.randrange(8)
        elif op == 1 and b:
            b[rng.randrange(len(b))] = rng.choice([0, 1, 2, 3, 4, 22, 30, 252, 253, 254, 255])
        elif op == 2:
            del b[rng.randrange(len(b) + 1):]
        elif op == 3 and len(b) > 24:
            pos = rng.randrange(20, len(b) - 3)
            b[pos:pos + 4] = struct.pack(">I", rng.randrange(len(b) + 8))
        elif op == 4:
            pos = rng.randrange(len(b) + 1)
            b[pos:pos] = bytes([rng.randrange(256)])
    return bytes(b)


# ---------------------------------------------------------------- commands

def expect_equal(what, got, want):
    if got != want:
        raise AssertionError(f"{what}: got {got!r}, want {want!r}")


def selftest():
    empty = serialize(Record())
    expect_equal("empty record", empty.hex(" "),
                 "00 00 00 26 56 45 4c 4d 4f 52 41 4e 54 00 05 00 00 00 00 14 0a 01 02 00 00 00 "
                 "1f 00 00 00 00 06 02 00 00 00 00 00")
    for v, want in [(252, "fc"), (253, "ff00fd"), (65535, "ffffff"), (65536, "fe00010000"),
                    (1 << 32, "fd0000000100000000")]:
        expect_equal(f"varlen {v}", encode_varlen(v).hex(), want)
        expect_equal(f"varlen {v} back", Reader(encode_varlen(v)).varlen(0)[0], v)
    for v, want in [(0, ""), (255, "ff"), (256, "0100"), (65536, "00010000"),
                    (-1, "ff" * 8)]:
        expect_equal(f"int {v}", Value(1, v).data().hex(), want)
    shared = Record([Field(b"a", Value(5, b"x")), Field(b"b", Value(5, b"x"))])
    enc = serialize(shared)
    rd, root, _ = parse(enc)
    f1, f2 = field_blocks(rd, root)
    expect_equal("shared value slot", f1.slots[1], f2.slots[1])
    rng = random.Random(1)
    for _ in range(300):
        rec = random_record(rng)
        want = rec.dump()
        expect_equal("canonical round trip", dump_bytes(serialize(rec)), want)
        unusual = serialize_unusual(rec, rng)
        expect_equal("unusual round trip", dump_bytes(unusual), want)
        expect_equal("canonical again", serialize(decode(unusual)), serialize(rec))
    print("selftest: 1 passed, 0 failed")


def read_pairs(directory):
    for name in sorted(os.listdir(directory)):
        if name.endswith(".rec"):
            stem = os.path.join(directory, name[:-4])
            with open(stem + ".rec", "rb") as f:
                data = f.read()
            with open(stem + ".txt", "r", encoding="ascii") as f:
                text = f.read()
            yield stem, data, text


def expand_wide(text):
    """Expectation lines may hold `u16:<hex units>` for text set from UTF-16: each unit is
    encoded on its own, so a surrogate pair becomes two three-byte sequences."""
    out = []
    for word in text.split(" "):
        if word.startswith("u16:"):
            units = bytes.fromhex(word[4:])
            chars = "".join(chr(int.from_bytes(units[i:i + 2], "big"))
                            for i in range(0, len(units), 2))
            word = chars.encode("utf-8", "surrogatepass").hex()
        out.append(word)
    return " ".join(out)


def check(directory):
    passed = failed = 0
    for stem, data, text in read_pairs(directory):
        want = "\n".join(expand_wide(line) for line in text.split("\n"))
        try:
            got = dump_bytes(data)
            expect_equal(stem + " dump", got, want)
            expect_equal(stem + " canonical bytes", serialize(decode(data)).hex(), data.hex())
            expect_equal(stem + " length field", struct.unpack_from(">I", data)[0], len(data))
            passed += 1
        except AssertionError as e:
            print("FAIL", e)
            failed += 1
    print(f"check: {passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


def generate(directory, count, seed, damage):
    os.makedirs(directory, exist_ok=True)
    rng = random.Random(seed)
    for i in range(count):
        rec = random_record(rng)
        data = serialize_unusual(rec, rng)
        if damage:
            data = mutate(data, rng)
            text = dump_bytes(data)
        else:
            text = rec.dump()
            expect_equal("own reading", dump_bytes(data), text)
        with open(os.path.join(directory, f"{i:05d}.rec"), "wb") as f:
            f.write(data)
        with open(os.path.join(directory, f"{i:05d}.txt"), "w", encoding="ascii") as f:
            f.write(text)
    return 0


def main(argv):
    if len(argv) >= 2 and argv[1] == "selftest":
        selftest()
        return 0
    if len(argv) == 3 and argv[1] == "check":
        return check(argv[2])
    if len(argv) == 3 and argv[1] in ("tree", "embedded"):
        with open(argv[2], "rb") as f:
            sys.stdout.write(tree_text(f.read(), argv[1] == "embedded"))
        return 0
    if len(argv) == 7 and argv[1] == "version":
        names = [b"major", b"minor", b"revision", b"build", b"buildDate"]
        fields = [Field(n, Value(2, int(v))) for n, v in zip(names, argv[2:])]
        print(serialize(Record(fields, b"VlVersion")).hex())
        return 0
    if len(argv) == 5 and argv[1] in ("generate", "mutate"):
        return generate(argv[2], int(argv[3]), int(argv[4]), argv[1] == "mutate")
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
