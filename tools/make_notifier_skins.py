#!/usr/bin/python3
"""Draws the taskbar notifiers' skins, the program's bitmaps 471 (new share request), 472 (new
photos), 755 (unread comments) and 837 (new photos in a group album).

Each skin is the notifier's whole window: its size is the notifier's size, and the main frame
lays the notifier out from it (title 6,10 to w-22,26; text 60,28 to w-15,h-2; close square
w-19,11 to w-3,27). So the skin leaves those places plain for the text the window draws over
it, puts a close square where the click closes it, and its own picture in the column left of
the text. The pictures are drawn here, four times over and scaled down, so that their edges are
smooth; nothing is taken from elsewhere.

Usage: tools/make_notifier_skins.py [resource folder]   (default: app/photos/res)
(run with /usr/bin/python3, which has Pillow)
"""

import os
import sys

from PIL import Image, ImageDraw

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

WIDTH, HEIGHT = 240, 100
# The title band ends with a rule just below the title rectangle, above the text's.
BAND = 27
CLOSE = (WIDTH - 19, 11, WIDTH - 3, 27)
# Where each skin's picture sits: the column left of the text, under the band.
PICTURE = (8, 40, 52, 88)
SCALE = 4

BORDER = (86, 110, 150)
BAND_TOP, BAND_BOTTOM = (238, 244, 251), (205, 221, 240)
BODY_TOP, BODY_BOTTOM = (255, 255, 255), (222, 233, 246)
RULE = (160, 182, 212)


def blend(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def gradient(draw, top, bottom, first, last):
    for y in range(top, bottom):
        t = (y - top) / max(1, bottom - top - 1)
        draw.line([(0, y), (WIDTH - 1, y)], fill=blend(first, last, t))


def frame(draw):
    draw.rectangle([0, 0, WIDTH - 1, HEIGHT - 1], outline=BORDER)
    draw.line([(1, 1), (WIDTH - 2, 1)], fill=(255, 255, 255))
    draw.line([(1, 1), (1, HEIGHT - 2)], fill=(255, 255, 255))
    draw.line([(1, BAND), (WIDTH - 2, BAND)], fill=RULE)


def close_square(image):
    left, top, right, bottom = CLOSE
    big = Image.new("RGBA", ((right - left) * SCALE, (bottom - top) * SCALE), (0, 0, 0, 0))
    d = ImageDraw.Draw(big)
    size = big.size[0]
    d.rounded_rectangle([0, 0, size - 1, size - 1], radius=3 * SCALE, fill=(250, 252, 255),
                        outline=(122, 140, 172), width=SCALE)
    inset = 5 * SCALE
    for a, b in (((inset, inset), (size - inset, size - inset)),
                 ((inset, size - inset), (size - inset, inset))):
        d.line([a, b], fill=(84, 96, 120), width=2 * SCALE)
    small = big.resize((right - left, bottom - top), Image.LANCZOS)
    image.paste(small, (left, top), small)


def photo(image, d, box, sky, hill):
    """A photo print: white border round a sky with a sun and a hill."""
    x0, y0, x1, y1 = box
    d.rectangle(box, fill=(255, 255, 255), outline=(120, 130, 150), width=SCALE)
    inner = (x0 + 3 * SCALE, y0 + 3 * SCALE, x1 - 3 * SCALE, y1 - 3 * SCALE)
    w, h = inner[2] - inner[0], inner[3] - inner[1]
    scene = Image.new("RGB", (w, h), sky)
    s = ImageDraw.Draw(scene)
    s.ellipse([-w // 4, h // 2, w * 3 // 4, h * 3 // 2], fill=hill)
    s.ellipse([w * 2 // 3, h // 8, w * 7 // 8, h * 3 // 8], fill=(250, 210, 80))
    image.paste(scene, (inner[0], inner[1]))


def prints(image, d, w, h):
    photo(image, d, (2 * SCALE, 10 * SCALE, 30 * SCALE, 34 * SCALE), (150, 190, 230), (90, 160, 90))
    photo(image, d, (13 * SCALE, 3 * SCALE, w - 2 * SCALE, 28 * SCALE), (120, 175, 225),
          (70, 145, 80))


def envelope(image, d, w, h):
    box = (3 * SCALE, 10 * SCALE, w - 3 * SCALE, h - 10 * SCALE)
    d.rectangle(box, fill=(255, 252, 240), outline=(150, 120, 70), width=SCALE)
    x0, y0, x1, y1 = box
    middle = ((x0 + x1) // 2, (y0 + y1) // 2 + 2 * SCALE)
    d.line([(x0, y0), middle, (x1, y0)], fill=(150, 120, 70), width=SCALE)
    d.ellipse([middle[0] - 5 * SCALE, middle[1] + 2 * SCALE, middle[0] + 5 * SCALE,
               middle[1] + 12 * SCALE], fill=(200, 60, 50))


def bubble(image, d, w, h):
    box = (3 * SCALE, 8 * SCALE, w - 3 * SCALE, h - 14 * SCALE)
    d.rounded_rectangle(box, radius=8 * SCALE, fill=(255, 255, 255), outline=(70, 120, 180),
                        width=SCALE)
    x0, _, _, y1 = box
    d.polygon([(x0 + 9 * SCALE, y1 - SCALE), (x0 + 6 * SCALE, y1 + 8 * SCALE),
               (x0 + 17 * SCALE, y1 - SCALE)], fill=(255, 255, 255), outline=(70, 120, 180))
    d.line([(x0 + 9 * SCALE, y1 - SCALE), (x0 + 17 * SCALE, y1 - SCALE)], fill=(255, 255, 255),
           width=SCALE)
    cy = (box[1] + box[3]) // 2
    for i in range(3):
        cx = w // 2 + (i - 1) * 9 * SCALE
        d.ellipse([cx - 2 * SCALE, cy - 2 * SCALE, cx + 2 * SCALE, cy + 2 * SCALE],
                  fill=(70, 120, 180))


def group_prints(image, d, w, h):
    prints(image, d, w, h)
    # Two people in front of the prints: the album is a group's.
    for x, colour in ((12, (60, 110, 170)), (26, (190, 90, 60))):
        cx = x * SCALE
        d.ellipse([cx - 4 * SCALE, 30 * SCALE, cx + 4 * SCALE, 38 * SCALE], fill=colour,
                  outline=(255, 255, 255), width=SCALE)
        d.pieslice([cx - 7 * SCALE, 38 * SCALE, cx + 7 * SCALE, 54 * SCALE], 180, 360,
                   fill=colour, outline=(255, 255, 255), width=SCALE)


SKINS = [
    (471, "notifier_share_request.png", envelope),
    (472, "notifier_new_photos.png", prints),
    (755, "notifier_comments.png", bubble),
    (837, "notifier_group_photos.png", group_prints),
]


def skin(picture):
    image = Image.new("RGB", (WIDTH, HEIGHT))
    draw = ImageDraw.Draw(image)
    gradient(draw, 0, BAND, BAND_TOP, BAND_BOTTOM)
    gradient(draw, BAND, HEIGHT, BODY_TOP, BODY_BOTTOM)
    frame(draw)
    close_square(image)
    left, top, right, bottom = PICTURE
    big = Image.new("RGBA", ((right - left) * SCALE, (bottom - top) * SCALE), (0, 0, 0, 0))
    picture(big, ImageDraw.Draw(big), big.size[0], big.size[1])
    small = big.resize((right - left, bottom - top), Image.LANCZOS)
    image.paste(small, (left, top), small)
    return image


def main(argv):
    folder = argv[1] if len(argv) > 1 else os.path.join(ROOT, "app", "photos", "res")
    for _, name, picture in SKINS:
        skin(picture).save(os.path.join(folder, name), optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
