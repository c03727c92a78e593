"""Makes the media of the device-import tests.

card <root>:    DCIM/100TEST and DCIM/101TEST/sub with JPEGs, some carrying an EXIF thumbnail
                written by exiftool, a BMP, a text file and an item named "..jpg".
hostile <root>: names holding newlines, "..jpg", a link loop, a preview that announces more bytes
                than it holds.
thumb <file> <extra>: a JPEG whose EXIF thumbnail's length field is `extra` bytes too large.
"""
import io
import os
import struct
import subprocess
import sys

from PIL import Image


def jpeg(path, size, colour):
    Image.new("RGB", size, colour).save(path, format="JPEG", quality=90)


def with_exif_thumbnail(path, thumbnail_size, colour):
    """Gives `path` an EXIF thumbnail through exiftool, a writer we did not write."""
    thumbnail = path + ".thumb.jpg"
    image = Image.new("RGB", thumbnail_size, colour)
    # A gradient, so rows and columns cannot be swapped unnoticed.
    for x in range(thumbnail_size[0]):
        for y in range(thumbnail_size[1]):
            image.putpixel((x, y), (colour[0], (x * 9) % 256, (y * 13) % 256))
    image.save(thumbnail, format="JPEG", quality=95)
    subprocess.run(["exiftool", "-q", "-overwrite_original", "-ThumbnailImage<=" + thumbnail, path],
                   check=True)
    os.remove(thumbnail)


def card(root):
    a = os.path.join(root, "DCIM", "100TEST")
    b = os.path.join(root, "DCIM", "101TEST")
    os.makedirs(a)
    os.makedirs(os.path.join(b, "sub"))
    jpeg(os.path.join(a, "IMG_0001.JPG"), (64, 48), (200, 30, 40))
    with_exif_thumbnail(os.path.join(a, "IMG_0001.JPG"), (20, 10), (250, 0, 0))
    jpeg(os.path.join(a, "IMG_0002.jpg"), (40, 30), (20, 130, 240))
    with open(os.path.join(a, "notes.txt"), "w") as f:
        f.write("not a picture\n")
    Image.new("RGB", (16, 12), (99, 99, 99)).save(os.path.join(b, "pic.bmp"), format="BMP")
    jpeg(os.path.join(b, "..jpg"), (16, 12), (9, 9, 199))
    jpeg(os.path.join(b, "sub", "deep.jpeg"), (32, 24), (20, 230, 40))
    with_exif_thumbnail(os.path.join(b, "sub", "deep.jpeg"), (13, 7), (10, 0, 0))
    jpeg(os.path.join(b, "sub", "IMG_0003.JPG"), (24, 24), (1, 2, 3))


def exif_with_thumbnail(thumbnail, extra):
    """An APP1 "Exif" segment: IFD0 empty, IFD1 pointing at `thumbnail` with its length
    declared `extra` bytes larger than it is."""
    ifd1 = 8 + 2 + 4
    data = ifd1 + 2 + 3 * 12 + 4
    tiff = b"II*\x00" + struct.pack("<I", 8)
    tiff += struct.pack("<HI", 0, ifd1)
    tiff += struct.pack("<H", 3)
    tiff += struct.pack("<HHII", 259, 3, 1, 6)
    tiff += struct.pack("<HHII", 513, 4, 1, data)
    tiff += struct.pack("<HHII", 514, 4, 1, len(thumbnail) + extra)
    tiff += struct.pack("<I", 0)
    tiff += thumbnail
    body = b"Exif\x00\x00" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def thumb(path, extra):
    small = io.BytesIO()
    Image.new("RGB", (8, 8), (0, 255, 0)).save(small, format="JPEG")
    picture = io.BytesIO()
    Image.new("RGB", (32, 32), (0, 0, 255)).save(picture, format="JPEG")
    data = picture.getvalue()
    with open(path, "wb") as f:
        f.write(data[:2] + exif_with_thumbnail(small.getvalue(), extra) + data[2:])


def hostile(root):
    dcim = os.path.join(root, "DCIM")
    os.makedirs(os.path.join(dcim, "fold\ner"))
    jpeg(os.path.join(dcim, "..jpg"), (8, 8), (1, 1, 1))
    jpeg(os.path.join(dcim, "line\nbreak.jpg"), (8, 8), (2, 2, 2))
    jpeg(os.path.join(dcim, "fold\ner", "a.jpg"), (8, 8), (3, 3, 3))
    thumb(os.path.join(dcim, "liar.jpg"), 4000)
    os.symlink("..", os.path.join(dcim, "loop"))
    os.symlink(".", os.path.join(dcim, "fold\ner", "self"))


if __name__ == "__main__":
    if sys.argv[1] == "thumb":
        thumb(sys.argv[2], int(sys.argv[3]))
    else:
        {"card": card, "hostile": hostile}[sys.argv[1]](sys.argv[2])
