#!/usr/bin/env python3
"""Outside readings of BMP files, for the BMP format's tests.

  imaging_bmp.py header FILE    the headers unpacked with struct, one "name=value" a line, then
                                "length=" the file's length and "palette=" grey (256 entries
                                i, i, i, 0 after the headers), other, or none (offset 54)
  imaging_bmp.py top-row FILE   Pillow's reading: "mode=", "size=WxH", and "top=" the top row
                                in hexadecimal, as grey bytes (mode L or P) or as R, G, B
"""
import struct
import sys

from PIL import Image

FIELDS = ("magic file_size reserved1 reserved2 offset header_size width height planes "
          "bit_count compression image_size x_ppm y_ppm colours_used colours_important").split()


def header(path):
    data = open(path, "rb").read()
    values = struct.unpack_from("<2sIHHIIiiHHIIiiII", data, 0)
    for name, value in zip(FIELDS, values):
        print("%s=%s" % (name, value.decode("latin-1") if isinstance(value, bytes) else value))
    print("length=%d" % len(data))
    offset = values[4]
    if offset == 54:
        print("palette=none")
    else:
        grey = b"".join(bytes((i, i, i, 0)) for i in range(256))
        print("palette=%s" % ("grey" if data[54:54 + 1024] == grey else "other"))


def top_row(path):
    image = Image.open(path)
    image.load()
    print("mode=%s" % image.mode)
    print("size=%dx%d" % image.size)
    converted = image.convert("L" if image.mode in ("L", "P") else "RGB")
    width = image.size[0]
    row = converted.crop((0, 0, width, 1)).tobytes()
    print("top=%s" % row.hex())


def main():
    command, path = sys.argv[1], sys.argv[2]
    if command == "header":
        header(path)
    elif command == "top-row":
        top_row(path)
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
