#!/usr/bin/env python3
"""Outside check of a taskbar notifier on the screen: Pillow and numpy read the skin bitmap the
program's resource file names and the picture of the shown notifier.

Usage (prints "ok" and exits 0, or prints what differs and exits 1):
  notifier SHOT.png RC ID   SHOT (the notifier's window, taken whole) is exactly as large as
                            bitmap ID of the resource file RC; outside its title rectangle
                            (6, 10)-(w - 22, 26) and its text rectangle (60, 28)-(w - 15, h - 2)
                            every pixel is the skin's; the text rectangle holds at least 20
                            pixels of the text colour RGB(20, 111, 173) (each channel within 24:
                            the glyphs' cores, whose edges blend with the skin) and the title
                            rectangle at least 20 near-black ones (each channel below 64)
"""
import os
import sys

import numpy as np
from PIL import Image

TEXT_COLOUR = (20, 111, 173)
TEXT_TOLERANCE = 24
DARK = 64
LEAST_INKED = 20


def rc_bitmap(rc, number):
    folder = os.path.dirname(rc)
    with open(rc, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if len(words) == 3 and words[0] == "bitmap" and int(words[1]) == number:
                return os.path.join(folder, words[2])
    return None


def cmd_notifier(shot, rc, number):
    path = rc_bitmap(rc, int(number))
    if path is None:
        print(f"{rc} names no bitmap {number}")
        return 1
    skin = np.asarray(Image.open(path).convert("RGB")).astype(int)
    screen = np.asarray(Image.open(shot).convert("RGB")).astype(int)
    h, w = skin.shape[:2]
    if screen.shape[:2] != (h, w):
        print(f"the notifier is {screen.shape[1]} x {screen.shape[0]}, its skin {w} x {h}")
        return 1
    title = (6, 10, w - 22, 26)
    text = (60, 28, w - 15, h - 2)
    outside = np.ones((h, w), bool)
    for left, top, right, bottom in (title, text):
        outside[top:bottom, left:right] = False
    differing = np.argwhere(np.any(screen != skin, axis=2) & outside)
    failures = []
    if len(differing):
        y, x = differing[0]
        failures.append(f"{len(differing)} pixels outside the texts differ from the skin, the "
                        f"first at ({x}, {y}): {tuple(screen[y, x])} for {tuple(skin[y, x])}")

    def region(box):
        left, top, right, bottom = box
        return screen[top:bottom, left:right]

    inked = int(np.sum(np.all(np.abs(region(text) - TEXT_COLOUR) <= TEXT_TOLERANCE, axis=2)))
    if inked < LEAST_INKED:
        failures.append(f"the text rectangle has {inked} pixels of the text colour")
    dark = int(np.sum(np.all(region(title) < DARK, axis=2)))
    if dark < LEAST_INKED:
        failures.append(f"the title rectangle has {dark} near-black pixels")
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print("ok")
    return 0


def main(argv):
    if len(argv) == 5 and argv[1] == "notifier":
        return cmd_notifier(*argv[2:])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
