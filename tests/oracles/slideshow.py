#!/usr/bin/env python3
"""The full-screen slideshow's expected picture, drawn from its stated geometry alone.

Usage:
  draw CASE.json OUT.png

A case is an object:
  W, H        the screen's size
  w, h        the shown photo's size; it is fitted into the screen keeping its aspect (small
              photos enlarged) and centred
  colour      [r, g, b] the photo's flat colour
  alpha       the bar's constant alpha (0: no bar; 218: with its outline)
  disabled    indexes of the bar's buttons drawn in their disabled look
  res         the resource folder: slideshow.rc.txt names the pictures of the ids

Texts (the caption, "Delay:" and the delay) are not drawn; the caller masks them.
"""

import json
import sys

import numpy as np
from PIL import Image

BAR_W, BAR_H = 427, 40
FILL = (67, 67, 67)
OUTLINE = (102, 102, 102)
SEPARATORS = (46, 152, 270)
# index: x from the bar's left edge, then the ids of the normal, hover, pressed, disabled looks
BUTTONS = [
    (7, (248, 249, 250, 0)),
    (53, (251, 252, 253, 254)),
    (84, (255, 256, 257, 0)),
    (84, (280, 281, 282, 0)),
    (115, (258, 259, 260, 261)),
    (160, (262, 263, 264, 428)),
    (197, (265, 266, 267, 427)),
    (233, (268, 269, 271, 270)),
    (389, (272, 273, 274, 275)),
    (277, (276, 277, 278, 279)),
]
PLAY, PAUSE, CAPTIONS = 2, 3, 7


def bitmap_files(res):
    files = {}
    with open(f"{res}/slideshow.rc.txt", encoding="utf-8") as rc:
        for line in rc:
            parts = line.split()
            if len(parts) == 3 and parts[0] == "bitmap":
                files[int(parts[1])] = f"{res}/{parts[2]}"
    return files


def blend(image, box, colour, alpha):
    l, t, r, b = box
    d = image[t:b, l:r].astype(np.int32)
    s = np.array(colour, dtype=np.int32)
    image[t:b, l:r] = ((s * alpha + d * (255 - alpha) + 127) // 255).astype(np.uint8)


def paste(image, path, x, y):
    pic = np.array(Image.open(path).convert("RGB"))
    h, w = pic.shape[:2]
    H, W = image.shape[:2]
    h, w = min(h, H - y), min(w, W - x)
    image[y:y + h, x:x + w] = pic[:h, :w]


def fitted(W, H, w, h):
    sw, sh = W / w, H / h
    if sh > sw:
        return W, int(h * sw)
    return int(w * sh), H


def draw(case):
    W, H = case["W"], case["H"]
    image = np.zeros((H, W, 3), dtype=np.uint8)
    fw, fh = fitted(W, H, case["w"], case["h"])
    left, top = (W - fw) // 2, (H - fh) // 2
    image[top:top + fh, left:left + fw] = case["colour"]
    alpha = case["alpha"]
    if alpha > 0:
        L, T = (W - BAR_W) // 2, H - 48
        blend(image, (L, T, L + BAR_W, T + BAR_H), FILL, alpha)
        if alpha == 218:
            image[T, L:L + BAR_W] = OUTLINE
            image[T + BAR_H - 1, L:L + BAR_W] = OUTLINE
            image[T:T + BAR_H, L] = OUTLINE
            image[T:T + BAR_H, L + BAR_W - 1] = OUTLINE
        files = bitmap_files(case["res"])
        for x in SEPARATORS:
            paste(image, files[283], L + x, T + 2)
        disabled = set(case.get("disabled", []))
        for index, (x, ids) in enumerate(BUTTONS):
            if index == PLAY:
                continue  # hidden while playing
            if index in disabled and ids[3]:
                picture = ids[3]
            elif index == CAPTIONS:
                picture = ids[2]  # a checked toggle shows its pressed look
            else:
                picture = ids[0]
            paste(image, files[picture], L + x, T + 5)
    return image


def main():
    if len(sys.argv) != 4 or sys.argv[1] != "draw":
        sys.exit(__doc__)
    with open(sys.argv[2], encoding="utf-8") as f:
        case = json.load(f)
    Image.fromarray(draw(case)).save(sys.argv[3])


if __name__ == "__main__":
    main()
