#!/usr/bin/env python3
"""Independent codec of the two variable-length codes, built on struct.

Usage: vl_length_codes.py record|count
Reads lines "<value> <hex bytes>" on stdin (the bytes a C++ encoder wrote)
and writes, per line, "<decoded value> <our hex encoding>".

record length code: 0..252 one byte; 0xFF + u16; 0xFE + u32; 0xFD + u64.
stream count code:  0..253 one byte; 0xFE + u16; 0xFF + u32.
"""
import struct
import sys

RECORD = {0xFF: ">H", 0xFE: ">I", 0xFD: ">Q"}
COUNT = {0xFE: ">H", 0xFF: ">I"}


def encode_record(v):
    if v <= 252:
        return struct.pack(">B", v)
    if v <= 0xFFFF:
        return b"\xff" + struct.pack(">H", v)
    if v <= 0xFFFFFFFF:
        return b"\xfe" + struct.pack(">I", v)
    return b"\xfd" + struct.pack(">Q", v)


def encode_count(v):
    if v <= 253:
        return struct.pack(">B", v)
    if v <= 0xFFFF:
        return b"\xfe" + struct.pack(">H", v)
    return b"\xff" + struct.pack(">I", v)


def decode(data, markers):
    fmt = markers.get(data[0])
    if fmt is None:
        value, used = data[0], 1
    else:
        value, used = struct.unpack_from(fmt, data, 1)[0], 1 + struct.calcsize(fmt)
    if used != len(data):
        raise ValueError(f"{data.hex()}: {len(data) - used} bytes left over")
    return value


def main():
    kind = sys.argv[1]
    markers, encode = (RECORD, encode_record) if kind == "record" else (COUNT, encode_count)
    for line in sys.stdin:
        value, hexbytes = line.split()
        decoded = decode(bytes.fromhex(hexbytes), markers)
        print(decoded, encode(int(value)).hex())


main()
