#!/usr/bin/env python3
"""Outside reading of JP2 files (the JPEG 2000 file format), for the JPEG 2000 format's tests.

  imaging_jp2.py boxes FILE   the top-level boxes unpacked with struct, one "name=value" a line:
                              "boxes=" their types in order, "covered=yes" when their lengths add
                              up to the file's, "signature=ok" for the 12-byte signature box, the
                              "ftyp" brand, minor version and compatibility list, the "ihdr" and
                              "colr" fields inside "jp2h", and "jp2c_bytes=" the length of the
                              codestream with its first and last marker
"""
import struct
import sys

SIGNATURE = bytes.fromhex("0000000c6a5020200d0a870a")


def boxes(data, start, end):
    """(type, payload start, payload end) of each box between start and end."""
    found = []
    at = start
    while at < end:
        length, kind = struct.unpack_from(">I4s", data, at)
        header = 8
        if length == 1:
            length = struct.unpack_from(">Q", data, at + 8)[0]
            header = 16
        elif length == 0:
            length = end - at
        found.append((kind.decode("latin-1"), at + header, at + length))
        at += length
    return found, at


def describe(path):
    data = open(path, "rb").read()
    top, end = boxes(data, 0, len(data))
    print("boxes=%s" % ",".join(kind for kind, _, _ in top))
    print("covered=%s" % ("yes" if end == len(data) else "no"))
    print("signature=%s" % ("ok" if data[:12] == SIGNATURE else "bad"))
    for kind, begin, stop in top:
        if kind == "ftyp":
            brand, minor = struct.unpack_from(">4sI", data, begin)
            compat = [data[i:i + 4].decode("latin-1") for i in range(begin + 8, stop, 4)]
            print("ftyp_brand=%s" % brand.decode("latin-1"))
            print("ftyp_minor=%d" % minor)
            print("ftyp_compatible=%s" % ",".join(compat))
        elif kind == "jp2h":
            inner, _ = boxes(data, begin, stop)
            print("jp2h_boxes=%s" % ",".join(k for k, _, _ in inner))
            for sub, b, s in inner:
                if sub == "ihdr":
                    height, width, nc, bpc, c, unk, ipr = struct.unpack_from(">IIHBBBB", data, b)
                    print("ihdr_height=%d" % height)
                    print("ihdr_width=%d" % width)
                    print("ihdr_components=%d" % nc)
                    print("ihdr_bits=%d%s" % ((bpc & 0x7F) + 1, "s" if bpc & 0x80 else "u"))
                    print("ihdr_compression=%d" % c)
                elif sub == "colr":
                    method, precedence, approx = struct.unpack_from(">BbB", data, b)
                    print("colr_method=%d" % method)
                    if method == 1:
                        print("colr_enumcs=%d" % struct.unpack_from(">I", data, b + 3)[0])
        elif kind == "jp2c":
            print("jp2c_bytes=%d" % (stop - begin))
            print("jp2c_first=%s" % data[begin:begin + 2].hex())
            print("jp2c_last=%s" % data[stop - 2:stop].hex())


def main():
    command, path = sys.argv[1], sys.argv[2]
    if command == "boxes":
        describe(path)
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
