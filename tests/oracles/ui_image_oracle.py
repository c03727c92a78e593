#!/usr/bin/env python3
"""Outside checks of the UI layer's drawing, bitmaps and texts: ImageMagick, Pillow and numpy
compute what the layer must produce.

Raw files hold a little-endian uint32 width and height, then the pixels as 4 bytes each
(blue, green, red, fourth byte), rows top-down.

Usage (each check prints "ok" and exits 0, or prints what differs and exits 1):
  sources DIR                       ImageMagick's 7 x 5 random noise (fixed seed) and 1 x 25
                                    red-to-blue gradient as DIR/noise.png and DIR/gradient.png
  sample IN.png (OURS.png W H)...   each OURS equals `convert IN -sample WxH!`
                                    (`compare -metric AE` gives 0)
  mask BG.raw MASK.raw SRC.raw OUT.raw X Y
                                    OUT = (BG & MASK) | SRC at (X, Y), every byte
  transparent SRC.png OUT.raw X Y   OUT = blue with SRC's non-white pixels at (X, Y), and no
                                    white pixel left in SRC's rectangle
  alpha-const BG.raw OUT.raw X Y W H R G B ALPHA
                                    (s·ALPHA + d·(255 − ALPHA) + 127) // 255 in the rectangle
                                    within 1, every other pixel unchanged
  alpha-pixel BG.raw SRC.raw OUT.raw X Y
                                    premultiplied SRC at (X, Y): s + d·(255 − a)/255 within 1
  bmp (FILE.bmp OURS.raw)...        Pillow's decoding of each FILE equals its OURS' colours
  png (FILE.png OURS.raw)...        Pillow's decoding of each FILE equals its OURS (and the
                                    alpha when the file has any)
  composite BG.raw STRIP.png LEFT WIDTH X Y OUT.raw
                                    OUT = Pillow alpha_composite over BG, at (X, Y), of the tile
                                    of STRIP from column LEFT, WIDTH wide; within 1
  size FILE...                      prints `identify -format '%w %h'` of each FILE, one a line
  colours FILE                      prints Pillow's distinct colours of FILE as "R,G,B" in
                                    ascending order, separated by blanks
  pixels FILE (X Y)...              prints Pillow's colour at each (X, Y) as "R,G,B", one a line
  stretched SHOT.png SRC.png X Y W H
                                    SHOT's rectangle (X, Y, W, H) equals Pillow's nearest
                                    resize of SRC to W x H, and no pixel of the one-pixel ring
                                    around it has one of SRC's colours
  skin-frame SHOT.png RC H ICON_W ICON_H [BUTTON.png]
                                    SHOT is a skinned window with caption height H: its frame
                                    is built from the bitmaps 32913, 32918, 32914, 32912, 32917,
                                    32915, 32911, 32916 of the resource file RC, each
                                    `convert -sample`d to its rectangle and pasted in that
                                    order, and SHOT's pixels outside the client area
                                    (2, H)-(W - 3, H - 3), the icon (4, (H - ICON_H) / 2) and the
                                    close button square (W - 4 - s, 6) of side s (15, 20, 25 by
                                    H) equal it; with BUTTON, the square equals Pillow's
                                    alpha_composite of BUTTON over the frame, within 1
  about-frame SHOT.png RC (X Y W H)...
                                    SHOT's 8-pixel border is the about box's frame: edges 411,
                                    410, 412, 413 of RC `convert -sample`d to the left, top,
                                    right and bottom strips, then the top-left 10 x 10 of the
                                    corners 415, 416, 417, 414 pasted bottom-left, top-left,
                                    bottom-right, top-right, in that order; the rectangles
                                    (child windows over the frame) are not compared
  window-glyph FILE L T R B         reads the glyph drawn in FILE's box (L, T)-(R, B): its dark
                                    pixels (grey below 64) make window outlines, each found by
                                    its top edge two rows thick and at least 4 wide. Prints
                                    "maximise" for one such window, "restore" for two of equal
                                    width where the upper one lies to the right of the lower
                                    and overlaps it, else "other:" and the tops found
"""
import glob
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image


def read_raw(path):
    with open(path, "rb") as f:
        data = f.read()
    w, h = struct.unpack("<II", data[:8])
    return np.frombuffer(data[8:], dtype=np.uint8).reshape(h, w, 4).copy()


def bgr_to_rgb(raw):
    return raw[:, :, 2::-1]


def difference(expected, actual, label, tolerance=0):
    """None when the arrays agree within the tolerance, else a description of the first miss."""
    if expected.shape != actual.shape:
        return f"{label}: shapes differ: expected {expected.shape}, got {actual.shape}"
    diff = np.abs(expected.astype(int) - actual.astype(int))
    if diff.max(initial=0) <= tolerance:
        return None
    y, x = np.argwhere(diff > tolerance)[0][:2]
    return (f"{label}: pixel ({x}, {y}) expected {expected[y, x].tolist()}, "
            f"got {actual[y, x].tolist()}")


def finish(failures):
    failures = [f for f in failures if f]
    print("; ".join(failures) if failures else "ok")
    return 1 if failures else 0


def magick(*args):
    subprocess.run(["convert", *args], check=True)


def cmd_sources(folder):
    magick("-seed", "38", "-size", "7x5", "xc:", "+noise", "Random", "-depth", "8",
           os.path.join(folder, "noise.png"))
    magick("-size", "1x25", "gradient:red-blue", "-depth", "8",
           os.path.join(folder, "gradient.png"))
    return 0


def cmd_sample(source, *targets):
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        ref = os.path.join(tmp, "ref.png")
        for i in range(0, len(targets), 3):
            ours, w, h = targets[i:i + 3]
            magick(source, "-sample", f"{w}x{h}!", ref)
            result = subprocess.run(["compare", "-metric", "AE", ours, ref, "null:"],
                                    capture_output=True, text=True)
            count = result.stderr.strip()
            if count != "0":
                failures.append(f"sample {w}x{h}: {count} pixels differ")
    return finish(failures)


def cmd_mask(bg, mask, src, out, x, y):
    expected = read_raw(bg)
    s = read_raw(src)
    x, y = int(x), int(y)
    h, w = s.shape[:2]
    expected[y:y + h, x:x + w] = (expected[y:y + h, x:x + w] & read_raw(mask)) | s
    return finish([difference(expected, read_raw(out), "mask blit")])


def cmd_transparent(src, out, x, y):
    actual = bgr_to_rgb(read_raw(out))
    x, y = int(x), int(y)
    tile = Image.open(src).convert("RGB")
    expected = Image.new("RGB", (actual.shape[1], actual.shape[0]), (0, 0, 255))
    for j in range(tile.height):
        for i in range(tile.width):
            p = tile.getpixel((i, j))
            if p != (255, 255, 255):
                expected.putpixel((x + i, y + j), p)
    inside = actual[y:y + tile.height, x:x + tile.width]
    white_left = np.any(np.all(inside == 255, axis=2))
    return finish(["transparent blit: a white pixel is left in the target" if white_left else None,
                   difference(np.asarray(expected), actual, "transparent blit")])


def cmd_alpha_const(bg, out, x, y, w, h, r, g, b, alpha):
    x, y, w, h, alpha = int(x), int(y), int(w), int(h), int(alpha)
    expected = read_raw(bg).astype(int)[:, :, :3]
    colour = np.array([int(b), int(g), int(r)])
    d = expected[y:y + h, x:x + w]
    expected[y:y + h, x:x + w] = (colour * alpha + d * (255 - alpha) + 127) // 255
    actual = read_raw(out)[:, :, :3]
    outside = np.ones(actual.shape[:2], dtype=bool)
    outside[y:y + h, x:x + w] = False
    changed = np.any(expected[outside] != actual[outside])
    return finish(["constant alpha: a pixel outside the rectangle changed" if changed else None,
                   difference(expected, actual, "constant alpha", tolerance=1)])


def cmd_alpha_pixel(bg, src, out, x, y):
    x, y = int(x), int(y)
    expected = read_raw(bg).astype(float)[:, :, :3]
    s = read_raw(src).astype(float)
    h, w = s.shape[:2]
    d = expected[y:y + h, x:x + w]
    expected[y:y + h, x:x + w] = s[:, :, :3] + d * (255 - s[:, :, 3:4]) / 255
    return finish([difference(np.round(expected), read_raw(out)[:, :, :3], "per-pixel alpha",
                              tolerance=1)])


def bmp_difference(path, ours):
    expected = np.asarray(Image.open(path).convert("RGB"))
    return difference(expected, bgr_to_rgb(read_raw(ours)), path)


def png_difference(path, ours):
    image = Image.open(path)
    actual = read_raw(ours)
    if image.mode.startswith("I"):  # 16-bit grey: the high byte of each sample
        grey = (np.asarray(image).astype(np.uint32) >> 8).astype(np.uint8)
        return difference(np.dstack([grey, grey, grey]), bgr_to_rgb(actual), path)
    if image.mode in ("RGBA", "LA") or "transparency" in image.info:
        rgba = np.dstack([bgr_to_rgb(actual), actual[:, :, 3]])
        return difference(np.asarray(image.convert("RGBA")), rgba, path)
    return difference(np.asarray(image.convert("RGB")), bgr_to_rgb(actual), path)


def pairwise(check):
    return lambda *args: finish([check(args[i], args[i + 1]) for i in range(0, len(args), 2)])


def cmd_composite(bg, strip, left, width, x, y, out):
    left, width = int(left), int(width)
    image = Image.open(strip).convert("RGBA")
    tile = image.crop((left, 0, left + width, image.height))
    base = read_raw(bg)
    opaque = np.full(base.shape[:2], 255, np.uint8)
    canvas = Image.fromarray(np.dstack([bgr_to_rgb(base), opaque]), "RGBA")
    layer = Image.new("RGBA", canvas.size, (0, 0, 0, 0))
    layer.paste(tile, (int(x), int(y)))
    expected = np.asarray(Image.alpha_composite(canvas, layer).convert("RGB"))
    return finish([difference(expected, bgr_to_rgb(read_raw(out)), "image list composite",
                              tolerance=1)])


def cmd_size(*paths):
    for path in paths:
        print(subprocess.run(["identify", "-format", "%w %h", path], check=True,
                             capture_output=True, text=True).stdout)
    return 0


def cmd_colours(path):
    image = Image.open(path).convert("RGB")
    colours = image.getcolors(maxcolors=image.width * image.height)
    print(" ".join(f"{r},{g},{b}" for _, (r, g, b) in sorted(colours, key=lambda c: c[1])))
    return 0


def cmd_pixels(path, *coordinates):
    image = Image.open(path).convert("RGB")
    for i in range(0, len(coordinates), 2):
        r, g, b = image.getpixel((int(coordinates[i]), int(coordinates[i + 1])))
        print(f"{r},{g},{b}")
    return 0


def cmd_stretched(shot, src, x, y, w, h):
    x, y, w, h = int(x), int(y), int(w), int(h)
    screen = np.asarray(Image.open(shot).convert("RGB"))
    source = Image.open(src).convert("RGB")
    expected = np.asarray(source.resize((w, h), Image.NEAREST))
    failures = [difference(expected, screen[y:y + h, x:x + w], "stretched rectangle")]
    colours = {tuple(int(v) for v in c) for c in np.asarray(source).reshape(-1, 3)}
    for px in range(x - 1, x + w + 1):
        for py in range(y - 1, y + h + 1):
            inside = x <= px < x + w and y <= py < y + h
            on_screen = 0 <= px < screen.shape[1] and 0 <= py < screen.shape[0]
            if not inside and on_screen and tuple(int(v) for v in screen[py, px]) in colours:
                failures.append(f"({px}, {py}) outside the rectangle has a source colour")
                break
    return finish(failures)


def rc_bitmaps(rc):
    """The bitmap lines of a resource file as {id: path}."""
    folder = os.path.dirname(rc)
    bitmaps = {}
    with open(rc, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if len(words) == 3 and words[0] == "bitmap":
                bitmaps[int(words[1])] = os.path.join(folder, words[2])
    return bitmaps


def folder_bitmaps(folder):
    """The bitmap lines of every resource file of a folder as {id: path}."""
    bitmaps = {}
    for rc in sorted(glob.glob(os.path.join(folder, "*.rc.txt"))):
        bitmaps.update(rc_bitmaps(rc))
    return bitmaps


def skin_frame(width, height, h, bitmaps):
    """The skin's frame of a width x height window, as RGB rows."""
    places = [  # id, x, y, w, h in the order they are drawn
        (32913, 2, 0, width - 5, h), (32918, 2, height - 3, width - 5, 3),
        (32914, 0, h, 2, height - 3 - h), (32912, 0, 0, 2, h), (32917, 0, height - 3, 2, 3),
        (32915, width - 3, h, 3, height - 3 - h), (32911, width - 3, 0, 3, h),
        (32916, width - 3, height - 5, 3, 5)]
    frame = np.zeros((height, width, 3), np.uint8)
    with tempfile.TemporaryDirectory() as tmp:
        for number, x, y, w, hh in places:
            sampled = os.path.join(tmp, f"{number}.png")
            magick(bitmaps[number], "-sample", f"{w}x{hh}!", sampled)
            tile = np.asarray(Image.open(sampled).convert("RGB"))
            frame[y:y + hh, x:x + w] = tile[:max(0, height - y), :max(0, width - x)]
    return frame


def cmd_skin_frame(shot, rc, h, icon_w, icon_h, button=None):
    h, icon_w, icon_h = int(h), int(icon_w), int(icon_h)
    screen = np.asarray(Image.open(shot).convert("RGB"))
    height, width = screen.shape[:2]
    frame = skin_frame(width, height, h, rc_bitmaps(rc))
    side = 15 if h <= 27 else 20 if h <= 32 else 25
    bx, by = width - 4 - side, 6
    compared = np.ones((height, width), bool)
    compared[h:height - 3, 2:width - 3] = False
    iy = (h - icon_h) // 2
    compared[max(0, iy):iy + icon_h, 4:4 + icon_w] = False
    compared[by:by + side, bx:bx + side] = False
    failures = []
    wrong = np.argwhere(np.any(frame != screen, axis=2) & compared)
    if len(wrong):
        y, x = wrong[0]
        failures.append(f"frame: {len(wrong)} pixels differ, first ({x}, {y}) expected "
                        f"{frame[y, x].tolist()}, got {screen[y, x].tolist()}")
    if button:
        under = Image.fromarray(frame[by:by + side, bx:bx + side]).convert("RGBA")
        expected = np.asarray(Image.alpha_composite(under, Image.open(button).convert("RGBA"))
                              .convert("RGB"))
        failures.append(difference(expected, screen[by:by + side, bx:bx + side],
                                   "close button", tolerance=1))
    return finish(failures)


def cmd_about_frame(shot, rc, *children):
    screen = np.asarray(Image.open(shot).convert("RGB"))
    height, width = screen.shape[:2]
    bitmaps = rc_bitmaps(rc)
    frame = np.zeros((height, width, 3), np.uint8)
    edges = [(411, 0, 0, 8, height), (410, 0, 0, width, 8), (412, width - 8, 0, 8, height),
             (413, 0, height - 8, width, 8)]
    corners = [(415, 0, height - 10), (416, 0, 0), (417, width - 10, height - 10),
               (414, width - 10, 0)]
    with tempfile.TemporaryDirectory() as tmp:
        for number, x, y, w, h in edges:
            sampled = os.path.join(tmp, f"{number}.png")
            magick(bitmaps[number], "-sample", f"{w}x{h}!", sampled)
            frame[y:y + h, x:x + w] = np.asarray(Image.open(sampled).convert("RGB"))
    for number, x, y in corners:
        corner = np.asarray(Image.open(bitmaps[number]).convert("RGB"))
        frame[y:y + 10, x:x + 10] = corner[:10, :10]
    compared = np.ones((height, width), bool)
    compared[8:height - 8, 8:width - 8] = False
    for x0 in (0, width - 10):
        for y0 in (0, height - 10):
            compared[y0:y0 + 10, x0:x0 + 10] = True
    for i in range(0, len(children), 4):
        x, y, w, h = (int(v) for v in children[i:i + 4])
        compared[y:y + h, x:x + w] = False
    wrong = np.argwhere(np.any(frame != screen, axis=2) & compared)
    if len(wrong):
        y, x = wrong[0]
        return finish([f"about frame: {len(wrong)} pixels differ, first ({x}, {y}) expected "
                       f"{frame[y, x].tolist()}, got {screen[y, x].tolist()}"])
    return finish([])


def cmd_window_glyph(path, left, top, right, bottom):
    box = np.asarray(Image.open(path).convert("L"))[int(top):int(bottom), int(left):int(right)]
    dark = box < 64
    tops = []  # (row, first column, last column) of each two-row-thick run
    for y in range(dark.shape[0] - 1):
        x = 0
        while x < dark.shape[1]:
            if not dark[y, x]:
                x += 1
                continue
            end = x
            while end + 1 < dark.shape[1] and dark[y, end + 1]:
                end += 1
            above = y > 0 and dark[y - 1, x:end + 1].all()
            if end - x + 1 >= 4 and dark[y + 1, x:end + 1].all() and not above:
                tops.append((y, x, end))
            x = end + 1
    if len(tops) == 1:
        print("maximise")
    elif (len(tops) == 2 and tops[0][0] < tops[1][0]
          and tops[0][2] - tops[0][1] == tops[1][2] - tops[1][1]
          and tops[1][1] < tops[0][1] <= tops[1][2]):
        print("restore")
    else:
        print("other: " + " ".join(f"{x0}-{x1}@{y}" for y, x0, x1 in tops))
    return 0


COMMANDS = {
    "sources": cmd_sources,
    "sample": cmd_sample,
    "mask": cmd_mask,
    "transparent": cmd_transparent,
    "alpha-const": cmd_alpha_const,
    "alpha-pixel": cmd_alpha_pixel,
    "bmp": pairwise(bmp_difference),
    "png": pairwise(png_difference),
    "composite": cmd_composite,
    "size": cmd_size,
    "colours": cmd_colours,
    "pixels": cmd_pixels,
    "stretched": cmd_stretched,
    "skin-frame": cmd_skin_frame,
    "about-frame": cmd_about_frame,
    "window-glyph": cmd_window_glyph,
}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
        print(__doc__)
        sys.exit(2)
    sys.exit(COMMANDS[sys.argv[1]](*sys.argv[2:]))
