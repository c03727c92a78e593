#!/usr/bin/env python3
"""The single-photo preview pane's geometry and picture, computed from its stated formulas alone.

Usage:
  geometry CASES.json     one line per case (see below)
  draw CASE.json OUT.png  the pane's expected picture below the strip band: background, mat,
                          photo colour, pill and paging buttons, and the mini-pan panel, veils
                          and outline when a side is clipped; texts are not drawn

A case is an object:
  W, H            the pane's client size
  w, h            the photo's displayed size (0 x 0: a photo without a size)
  caption         the caption box's height when the box takes room, else null
  percent         the zoom slider's value set after the fit (100: fitted)
  pan             [dx, dy] pan steps applied after the zoom (optional, a list of steps)
  click           [x, y] a click in the mini-pan thumbnail after the pan (optional)
  resize          [W2, H2] the pane resized after all that (optional)
  colour          [r, g, b] the photo's flat colour (draw only)
  res             the resource folder (draw only: the pill and button PNGs)

The geometry line reads:
  fit F zoom Z slider MIN MAX POS label L% V v rect L T R B pannable P pan X Y
  thumb L T R B visible L T R B clipped lrtb minipan M
with F, Z, X and Y printed with 6 decimals and P, M as 0/1; the slider is the one the pane
sets after its last re-fit (UpdateZoomSlider: with POS its position before a reset to 100).
"""

import json
import math
import sys

import numpy as np

STRIP = 91
MARGIN = 56


def tdiv(a, b):
    """Integer division truncating toward zero, as C++ divides."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def trunc(x):
    return int(math.trunc(float(x)))


def fit_keep_aspect(box_w, box_h, w, h):
    """(width, height, scale) fitting w x h into the box; (0, 0, 0) without a size."""
    if w <= 0 or h <= 0:
        return 0, 0, 0.0
    sw = box_w / w
    sh = box_h / h
    if sh > sw:
        return box_w, trunc(h * sw), sw
    return trunc(w * sh), box_h, sh


class Pane:
    def __init__(self, case):
        self.W, self.H = case["W"], case["H"]
        self.w, self.h = case["w"], case["h"]
        self.caption = case.get("caption")
        self.zoom = 1.0
        self.fit = 1.0
        self.pan_x = 0.0
        self.pan_y = 0.0
        self.slider = (0, 0, 0)

    def budget(self):
        area = self.H - 115
        return area if self.caption is None else area - self.caption - 8

    def compute_fit(self):
        if self.w <= 0 or self.h <= 0:
            return 1.0
        box_w = max(1, self.W - MARGIN)
        box_h = max(1, self.budget() - MARGIN)
        return min(box_w / self.w, box_h / self.h)

    def update_zoom_slider(self):
        old = self.fit
        self.fit = min(self.compute_fit(), 1.0)
        if self.zoom != 1.0:
            self.zoom = self.zoom * old / self.fit
        top = 401.0 / self.fit
        self.slider = (100, trunc(top), trunc(100 + (top - 100) * self.zoom * self.fit * 0.25))

    def reset_zoom(self):
        self.pan_x = self.pan_y = 0.0
        self.zoom = 1.0
        self.update_zoom_slider()
        self.slider = (self.slider[0], self.slider[1], 100)

    def displayed(self):
        return trunc(self.w * self.fit * self.zoom), trunc(self.h * self.fit * self.zoom)

    def set_zoom(self, percent):
        z = percent / 100
        if z == 1.0:
            self.reset_zoom()
            return
        previous = self.zoom
        self.zoom = z
        dw, dh = self.displayed()
        if dw > self.W or dh > self.H:
            self.pan_x *= z / previous
            self.pan_y *= z / previous
        else:
            self.pan_x = self.pan_y = 0.0

    def pan_by(self, dx, dy):
        self.pan_x += dx
        self.pan_y += dy
        dw, dh = self.displayed()
        self.pan_x = min(max(self.pan_x, -dw * 0.5), dw * 0.5)
        self.pan_y = min(max(self.pan_y, -dh * 0.5), dh * 0.5)

    def refit(self):
        if self.zoom == 1.0:
            self.reset_zoom()
        else:
            self.update_zoom_slider()

    def vertical_space(self):
        b = self.budget()
        if self.zoom >= 1.2:
            return self.H - STRIP
        slide = np.float32(np.float32(self.zoom - 1.0) * np.float32(5.0))
        return trunc(np.float32(b) + np.float32(self.H - STRIP - b) * slide)

    def layout(self):
        W, H = self.W, self.H
        V = self.vertical_space()
        dw, dh = self.displayed()
        pannable = dw > W or dh > H - STRIP
        left0 = tdiv(W - dw, 2) + self.pan_x
        top0 = tdiv(V - dh, 2) + self.pan_y
        rect = (trunc(left0), trunc(top0 + STRIP), trunc(left0 + dw), trunc(top0 + dh + STRIP))
        tw, th, _ = fit_keep_aspect(100, 100, self.w, self.h)
        thumb = (W - tw - 14, H - th - 18, W - 14, H - 18)
        panel = (W - tw - 28, H - th - 38, W, H)
        close = (W - 14, H - th - 35, W - 4, H - th - 25)
        TL, TT, TR, TB = thumb
        vl, vt, vr, vb = thumb
        left, top = rect[0], rect[1]
        clipped = ""
        if dw > 0 and dh > 0:
            if left < 0:
                vl = min(TL - tdiv(left * tw, dw), TR)
                clipped += "l"
            if left + dw > W:
                vr = max(TR - tdiv(tw * (left + dw - W), dw), vl)
                clipped += "r"
            if top < STRIP:
                vt = min(TT + tdiv(th * (STRIP - top), dh), TB)
                clipped += "t"
            if top + dh > V + STRIP:
                vb = max(TB - tdiv(th * (top + dh - V - STRIP), dh), vt)
                clipped += "b"
        return {
            "V": V, "dw": dw, "dh": dh, "rect": rect, "pannable": pannable, "thumb": thumb,
            "panel": panel, "close": close, "visible": (vl, vt, vr, vb),
            "clipped": clipped or "-", "minipan": bool(clipped),
        }

    def center_on_minipan(self, x, y):
        TL, TT, TR, TB = self.layout()["thumb"]
        if TR - TL <= 0 or TB - TT <= 0:
            return
        x = min(max(x, TL), TR)
        y = min(max(y, TT), TB)
        dw, dh = self.displayed()
        self.pan_x = dw * (tdiv(TR - TL, 2) + TL - x) / (TR - TL)
        self.pan_y = dh * (tdiv(TB - TT, 2) + TT - y) / (TB - TT)


def run_case(case):
    pane = Pane(case)
    pane.reset_zoom()
    if case.get("percent", 100) != 100:
        pane.set_zoom(case["percent"])
    for dx, dy in case.get("pan", []):
        pane.pan_by(dx, dy)
    if case.get("click"):
        pane.center_on_minipan(*case["click"])
    if case.get("resize"):
        pane.W, pane.H = case["resize"]
        pane.refit()
    return pane


def geometry_line(pane):
    g = pane.layout()
    label = trunc(pane.fit * pane.zoom * 100)
    nums = lambda t: " ".join(str(v) for v in t)
    return (f"fit {pane.fit:.6f} zoom {pane.zoom:.6f} slider {nums(pane.slider)} "
            f"label {label}% V {g['V']} rect {nums(g['rect'])} pannable {int(g['pannable'])} "
            f"pan {pane.pan_x:.6f} {pane.pan_y:.6f} thumb {nums(g['thumb'])} "
            f"visible {nums(g['visible'])} clipped {g['clipped']} minipan {int(g['minipan'])}")


def cmd_geometry(path):
    with open(path) as f:
        cases = json.load(f)
    for case in cases:
        print(geometry_line(run_case(case)))


def blend(image, box, colour, alpha):
    """Constant-alpha blend of a flat colour over the box (exclusive right and bottom)."""
    l, t, r, b = box
    l, t = max(l, 0), max(t, 0)
    r, b = min(r, image.shape[1]), min(b, image.shape[0])
    if r <= l or b <= t:
        return
    d = image[t:b, l:r].astype(np.int32)
    s = np.array(colour, dtype=np.int32)
    image[t:b, l:r] = ((s * alpha + d * (255 - alpha) + 127) // 255).astype(np.uint8)


def fill(image, box, colour):
    l, t, r, b = box
    l, t = max(l, 0), max(t, 0)
    r, b = min(r, image.shape[1]), min(b, image.shape[0])
    if r > l and b > t:
        image[t:b, l:r] = colour


def outline(image, box, colour):
    l, t, r, b = box
    fill(image, (l, t, r, t + 1), colour)
    fill(image, (l, b - 1, r, b), colour)
    fill(image, (l, t, l + 1, b), colour)
    fill(image, (r - 1, t, r, b), colour)


def paste(image, png, x, y):
    from PIL import Image
    src = Image.open(png).convert("RGBA")
    base = Image.fromarray(image)
    layer = Image.new("RGBA", base.size, (0, 0, 0, 0))
    layer.paste(src, (x, y))
    out = Image.alpha_composite(base.convert("RGBA"), layer).convert("RGB")
    image[:, :] = np.asarray(out)


def cmd_draw(case_path, out_path):
    from PIL import Image
    with open(case_path) as f:
        case = json.load(f)
    pane = run_case(case)
    g = pane.layout()
    W, H = pane.W, pane.H
    image = np.zeros((H, W, 3), dtype=np.uint8)
    fill(image, (0, STRIP, W, H), (234, 239, 242))
    left, top, right, bottom = g["rect"]
    V = g["V"]
    if g["dw"] > 0 and g["dh"] > 0:
        # The mat: a drop shadow, then a white box with a grey outline 10 pixels around.
        mw = min(W - left, right - left + 1)
        mh = bottom - top + 1
        box = (left - 10, top - 10, left + mw + 10, top + mh + 10)
        for off, colour in ((3, (229, 229, 229)), (2, (208, 208, 208)), (1, (182, 182, 182))):
            fill(image, (box[0] + off, box[1] + off, box[2] + off, box[3] + off), colour)
        fill(image, box, (255, 255, 255))
        outline(image, box, (204, 204, 204))
        clip = (max(left, 0), max(top, STRIP), min(right, W), min(bottom, V + STRIP))
        fill(image, clip, tuple(case["colour"]))
    res = case["res"]
    mid = tdiv(W, 2)
    paste(image, f"{res}/preview_pill.png", mid - 24, H - 26)
    paste(image, f"{res}/preview_prev_normal.png", mid - 23, H - 24)
    paste(image, f"{res}/preview_next_normal.png", mid + 3, H - 24)
    if g["minipan"]:
        blend(image, g["panel"], (55, 55, 55), 150)
        fill(image, g["thumb"], tuple(case["colour"]))
        TL, TT, TR, TB = g["thumb"]
        vl, vt, vr, vb = g["visible"]
        c = g["clipped"]
        veil = lambda box: blend(image, box, (205, 205, 205), 100)
        if "l" in c:
            veil((TL, TT, vl, TB))
        if "r" in c:
            veil((vr, TT, TR, TB))
        if "t" in c:
            veil((vl, TT, vr, vt))
        if "b" in c:
            veil((vl, vb, vr, TB))
        outline(image, (vl, vt, vr, vb), (238, 238, 238))
        paste(image, f"{res}/preview_close.png", W - 14, g["close"][1])
    Image.fromarray(image).save(out_path)


def main():
    commands = {"geometry": cmd_geometry, "draw": cmd_draw}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        print(__doc__)
        sys.exit(2)
    commands[sys.argv[1]](*sys.argv[2:])


if __name__ == "__main__":
    main()
