#!/usr/bin/env python3
"""Independent decoder of the store's Berkeley DB databases, as db5.3_dump prints them.

Written from the key layouts alone, not from the C++ code. Reads the output of
`db5.3_dump -p ...` (the printable format) from FILE and prints one line per header entry and
per key/data pair:

  bdb_dump.py primary FILE
      record <key path hex> <ch or -> <p hex or -> <type hex or -> <data hex>
      The key is the record's path in UTF-8 followed by one 00 byte; the data is a serialised
      record, decoded with record_format.py ("ch" signed integer, "p" path, the record type).
  bdb_dump.py changeid FILE
      chid <change id> <key hex> <primary key path hex>
      The key is the change id, 8 bytes big-endian two's complement.
  bdb_dump.py object_type FILE
      otype <bucket> <type text hex> <path hex> <key hex> <primary key path hex>
      The key is the bucket as a big-endian u64, the dotted type text with its UTF-16 units in
      reverse order, 00, the path, 00. The type text is printed restored to its order.

Header entries print as "header <name> <value>". A key that does not follow its layout prints
"badkey <hex>". Texts are printed as the hex of their UTF-8 bytes.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import record_format  # noqa: E402


def unprint(line):
    """Bytes of one data line of the printable format: backslash escapes two hex digits."""
    out = bytearray()
    i = 0
    while i < len(line):
        c = line[i]
        if c == "\\":
            if line[i + 1] == "\\":
                out.append(0x5C)
                i += 2
            else:
                out.append(int(line[i + 1:i + 3], 16))
                i += 3
        else:
            out += c.encode("latin-1")
            i += 1
    return bytes(out)


def read_dump(path):
    with open(path, encoding="latin-1") as f:
        lines = f.read().split("\n")
    header = []
    items = []
    in_header = True
    for line in lines:
        if in_header:
            if line == "HEADER=END":
                in_header = False
            elif "=" in line:
                name, value = line.split("=", 1)
                header.append((name, value))
            continue
        if line == "DATA=END":
            break
        if line.startswith(" "):
            items.append(unprint(line[1:]))
    if len(items) % 2:
        raise SystemExit("odd number of data lines")
    return header, list(zip(items[0::2], items[1::2]))


def text_hex(raw):
    return raw.hex() if raw else "-"


def path_of_primary_key(key):
    """The path bytes of a primary key, or None when it breaks the layout."""
    if not key.endswith(b"\x00") or b"\x00" in key[:-1]:
        return None
    return key[:-1]


def utf16_reversed(raw):
    """The UTF-16 units of a stored UTF-8 text (each unit encoded alone), reversed."""
    text = raw.decode("utf-8", "surrogatepass")
    return text[::-1].encode("utf-8", "surrogatepass")


def decode_primary(key, data):
    path = path_of_primary_key(key)
    if path is None:
        return f"badkey {key.hex()}"
    ch, p, otype = "-", "-", "-"
    rec = record_format.decode(data)
    for field in rec.fields:
        if field.name == b"ch" and not isinstance(field.value, record_format.Record):
            ch = str(field.value.payload)
        elif field.name == b"p" and not isinstance(field.value, record_format.Record):
            p = text_hex(field.value.payload)
    if rec.otype:
        otype = rec.otype.hex()
    return f"record {text_hex(path)} {ch} {p} {otype} {data.hex()}"


def decode_changeid(key, data):
    primary = path_of_primary_key(data)
    if len(key) != 8 or primary is None:
        return f"badkey {key.hex()}"
    ch = int.from_bytes(key, "big", signed=True)
    return f"chid {ch} {key.hex()} {text_hex(primary)}"


def decode_object_type(key, data):
    primary = path_of_primary_key(data)
    parts = key[8:].split(b"\x00")
    # bucket, then exactly two terminated texts
    if len(key) < 8 or len(parts) != 3 or parts[2] != b"" or primary is None:
        return f"badkey {key.hex()}"
    bucket = int.from_bytes(key[:8], "big")
    otype = utf16_reversed(parts[0])
    return f"otype {bucket} {text_hex(otype)} {text_hex(parts[1])} {key.hex()} {text_hex(primary)}"


DECODERS = {"primary": decode_primary, "changeid": decode_changeid,
            "object_type": decode_object_type}


def main(argv):
    if len(argv) != 3 or argv[1] not in DECODERS:
        print(__doc__, file=sys.stderr)
        return 2
    header, pairs = read_dump(argv[2])
    out = [f"header {name} {value}" for name, value in header]
    out += [DECODERS[argv[1]](key, data) for key, data in pairs]
    sys.stdout.write("".join(line + "\n" for line in out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
