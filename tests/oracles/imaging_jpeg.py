#!/usr/bin/env python3
"""Pillow's handling of JPEG files, as outside references for the JPEG format's tests.

  imaging_jpeg.py cmyk IN OUT   IN (any picture Pillow reads) converted to CMYK and saved as the
                                JPEG OUT (Pillow writes an Adobe marker and inverted values)
  imaging_jpeg.py rgb IN OUT    the JPEG IN as Pillow reads it, converted to RGB, saved as the
                                Netpbm file OUT
  imaging_jpeg.py signature IN  the edit-signature block in front of IN, unpacked with struct:
                                "header=" the two u32 at 0, "text=" the UTF-16LE text from 8 to
                                the first, "next=" the hex of the two bytes after the block;
                                "check=" "ok" when the stream's first segment is an APP15 of 14
                                bytes naming "VLCHECK" whose big-endian u32 is zlib's CRC-32 of
                                every byte after the segment, "differs" when it is not, "none"
                                without such a segment
"""
import struct
import sys
import zlib

from PIL import Image


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "cmyk":
        Image.open(args[0]).convert("CMYK").save(args[1], quality=95)
    elif command == "rgb":
        Image.open(args[0]).convert("RGB").save(args[1])
    elif command == "signature":
        data = open(args[0], "rb").read()
        length, version = struct.unpack("<II", data[:8])
        print("header=%d,%d" % (length, version))
        print("text=%s" % data[8:length].decode("utf-16-le"))
        print("next=%s" % data[length:length + 2].hex())
        stream = data[length:]
        if stream[2:14] != b"\xff\xef\x00\x0eVLCHECK\x00":
            print("check=none")
        else:
            crc, = struct.unpack(">I", stream[14:18])
            print("check=%s" % ("ok" if crc == zlib.crc32(stream[18:]) else "differs"))
    elif command == "mode":
        image = Image.open(args[0])
        print("mode=%s" % image.mode)
        print("size=%dx%d" % image.size)
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
