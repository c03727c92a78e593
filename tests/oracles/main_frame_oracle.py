#!/usr/bin/env python3
"""Outside check of the main frame's own non-client area: Pillow (with ImageMagick's -sample for
the stretched pieces) rebuilds the caption, border and status strip from the program's PNGs and
ImageMagick compares the result with a screenshot of the window.

Usage (prints "ok" and exits 0, or prints what differs and exits 1):
  chrome SHOT.png RES BRANDING CH MH ACTIVE MAXIMISED [options]
      SHOT is the whole window. RES is the program's resource folder (every *.rc.txt is read for
      its bitmap lines), BRANDING the branding folder (bitmap 209, the caption icon, is its
      209.png). CH and MH are the caption and menu-bar heights, ACTIVE and MAXIMISED 0 or 1.
      Drawn in this order, W x H the window's size:
        caption fill (235 active, 298 inactive) sampled to (1, 1, W - 2, CH); status fill (236,
        299) sampled to (1, H - 28, W - 2, 27); at x = 1 and x = W - 5 the border's top piece
        (238, 302) at y = CH + 1, its middle (237, 301) sampled from y = CH + 56 to H - 89 and
        its bottom piece (239, 303) at y = H - 89; the lines (end point left out, as a pen
        draws them) RGB(137,137,137) around the window, RGB(147,147,147) around (5, CH + 1) -
        (W - 6, H - 29), RGB(142,142,142) from (5, CH + MH) to (W - 6, CH + MH) and
        RGB(152,152,152) one row below; the caption icon at (14, (CH - icon height + 2) / 2);
        the status items of the options; the size grip (223) at (W - 16, H - 16) unless
        maximised; the caption buttons of side s (15 for CH <= 27, 25 for CH > 32, else 20) in
        their normal images: close (385, 214, 394 by s) at (W - 4 - s, 6), maximise (391, 220,
        400) or, maximised, restore (424, 418, 421) CH - 5 further left, minimise (388, 217,
        397) CH - 5 left of that. Pictures with alpha are composited with Pillow.
      Not compared: the client area (6, CH + MH + 2) - (W - 6, H - 29), the menu band (6, CH + 2)
      - (W - 6, CH + MH) and every --skip rectangle (the texts).
      Options, each may repeat:
        --skip X0 Y0 X1 Y1        a rectangle left out of the comparison (right, bottom open)
        --meter X Y RATIO         the usage meter (210) at (X, Y), its bar 3 pixels inside,
                                  int(RATIO x 64) wide, RATIO clamped to 1, from 316 below 0.9,
                                  else 315
        --status-icon X Y ONLINE  the status icon (310 online, 311 not) at (X, Y)
        --cancel X Y IMAGE        the cancel-import button at (X, Y), image 0 pressed (654),
                                  1 up (655), 2 hover (656), 3 disabled (825)
        --expected FILE           also writes the rebuilt picture to FILE
      The comparison is `compare -metric AE -fuzz 1%` over the compared pixels.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

from ui_image_oracle import folder_bitmaps


class Canvas:
    def __init__(self, width, height, bitmaps, tmp):
        self.image = Image.new("RGBA", (width, height), (0, 0, 0, 255))
        self.bitmaps = bitmaps
        self.tmp = tmp

    def open(self, number):
        return Image.open(self.bitmaps[number]).convert("RGBA")

    def sampled(self, number, x, y, w, h):
        if w <= 0 or h <= 0:
            return
        out = os.path.join(self.tmp, f"{number}_{w}x{h}.png")
        subprocess.run(["convert", self.bitmaps[number], "-sample", f"{w}x{h}!", out], check=True)
        self.image.paste(Image.open(out).convert("RGBA"), (x, y))

    def copied(self, number, x, y):
        self.image.paste(self.open(number).convert("RGB").convert("RGBA"), (x, y))

    def composited(self, picture, x, y):
        # Straight alpha over what is there, as the image lists draw.
        self.image.alpha_composite(picture, (x, y))

    def hline(self, x0, x1, y, colour):
        # A pen's line from (x0, y) to (x1, y) leaves out its end point.
        step = 1 if x1 >= x0 else -1
        for x in range(x0, x1, step):
            self.image.putpixel((x, y), colour + (255,))

    def vline(self, x, y0, y1, colour):
        step = 1 if y1 >= y0 else -1
        for y in range(y0, y1, step):
            self.image.putpixel((x, y), colour + (255,))

    def ring(self, x0, y0, x1, y1, colour):
        self.hline(x0, x1, y0, colour)
        self.vline(x1, y0, y1, colour)
        self.hline(x1, x0, y1, colour)
        self.vline(x0, y1, y0, colour)


def button_side(ch):
    if ch <= 27:
        return 15
    return 25 if ch > 32 else 20


def cmd_chrome(shot, res, branding, ch, mh, active, maximised, *options):
    ch, mh, active, maximised = int(ch), int(mh), active == "1", maximised == "1"
    screen = Image.open(shot).convert("RGB")
    width, height = screen.size
    bitmaps = folder_bitmaps(res)
    bitmaps[209] = os.path.join(branding, "209.png")
    skips, meters, icons, cancels, expected_file = [], [], [], [], None
    i = 0
    while i < len(options):
        name = options[i]
        if name == "--skip":
            skips.append(tuple(int(v) for v in options[i + 1:i + 5]))
            i += 5
        elif name == "--meter":
            meters.append((int(options[i + 1]), int(options[i + 2]), float(options[i + 3])))
            i += 4
        elif name == "--status-icon":
            icons.append(tuple(int(v) for v in options[i + 1:i + 4]))
            i += 4
        elif name == "--cancel":
            cancels.append(tuple(int(v) for v in options[i + 1:i + 4]))
            i += 4
        elif name == "--expected":
            expected_file = options[i + 1]
            i += 2
        else:
            print(f"unknown option {name}")
            return 2

    fills = (235, 236, 237, 238, 239) if active else (298, 299, 301, 302, 303)
    w, h = width, height
    with tempfile.TemporaryDirectory() as tmp:
        c = Canvas(w, h, bitmaps, tmp)
        c.sampled(fills[0], 1, 1, w - 2, ch)
        c.sampled(fills[1], 1, h - 28, w - 2, 27)
        for x in (1, w - 5):
            c.copied(fills[3], x, ch + 1)
            c.sampled(fills[2], x, ch + 56, 4, (h - 89) - (ch + 56))
            c.copied(fills[4], x, h - 89)
        c.ring(0, 0, w - 1, h - 1, (137, 137, 137))
        c.ring(5, ch + 1, w - 6, h - 29, (147, 147, 147))
        c.hline(5, w - 6, ch + mh, (142, 142, 142))
        c.hline(5, w - 6, ch + mh + 1, (152, 152, 152))
        icon = c.open(209)
        c.composited(icon, 14, (ch - icon.size[1] + 2) // 2)
        for x, y, ratio in meters:
            c.copied(210, x, y)
            ratio = min(1.0, ratio)
            fill = 316 if ratio < 0.9 else 315
            c.sampled(fill, x + 3, y + 3, int(ratio * 64), Image.open(bitmaps[fill]).size[1])
        for x, y, online in icons:
            c.composited(c.open(310 if online else 311), x, y)
        if not maximised:
            c.composited(c.open(223), w - 16, h - 16)
        s = button_side(ch)
        close_id, maximise_id, restore_id, minimise_id = {
            15: (385, 391, 424, 388), 20: (214, 220, 418, 217), 25: (394, 400, 421, 397)}[s]
        close_x = w - 4 - s
        c.composited(c.open(minimise_id), close_x - 2 * (ch - 5), 6)
        c.composited(c.open(close_id), close_x, 6)
        for x, y, image in cancels:
            c.composited(c.open((654, 655, 656, 825)[image]), x, y)
        c.composited(c.open(restore_id if maximised else maximise_id), close_x - (ch - 5), 6)

        expected = np.asarray(c.image.convert("RGB")).copy()
        actual = np.asarray(screen)
        # What is not compared is taken from the screenshot.
        keep = np.zeros((h, w), bool)
        keep[ch + mh + 2:h - 29, 6:w - 6] = True
        keep[ch + 2:ch + mh, 6:w - 6] = True
        for x0, y0, x1, y1 in skips:
            keep[max(0, y0):max(0, y1), max(0, x0):max(0, x1)] = True
        expected[keep] = actual[keep]
        rebuilt = os.path.join(tmp, "expected.png")
        Image.fromarray(expected).save(rebuilt)
        if expected_file:
            Image.fromarray(expected).save(expected_file)
        result = subprocess.run(["compare", "-metric", "AE", "-fuzz", "1%", shot, rebuilt,
                                 "null:"], capture_output=True, text=True)
        count = result.stderr.strip()
        if count == "0":
            print("ok")
            return 0
        wrong = np.argwhere(np.any(np.abs(expected.astype(int) - actual.astype(int)) > 2, axis=2))
        first = ""
        if len(wrong):
            y, x = wrong[0]
            first = (f", first ({x}, {y}) expected {expected[y, x].tolist()}, "
                     f"got {actual[y, x].tolist()}")
        print(f"chrome: {count} pixels differ{first}")
        return 1


COMMANDS = {"chrome": cmd_chrome}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
        print(__doc__)
        sys.exit(2)
    sys.exit(COMMANDS[sys.argv[1]](*sys.argv[2:]))
