"""Outside checks of the skinned scroll bars: numpy and Pillow compute what the bars must be.

Raw files hold a little-endian uint32 width and height, then the pixels as 4 bytes each
(blue, green, red, alpha), rows top-down.

Usage (each check prints "ok" and exits 0, or prints what differs and exits 1):
  premultiply IN.raw OUT.raw
        OUT's blue, green and red are IN's c * a // 255, alpha unchanged
  vbar RESDIR OURS.png HEIGHT THUMB_TOP THUMB_LENGTH FIRST SECOND
        OURS is the vertical bar HEIGHT pixels high drawn from RESDIR's scroll_v_*.png: the
        track stretched between the two 25-pixel arrows, the arrows copied (FIRST and SECOND
        name their pictures: normal, pressed or hot), the thumb's caps alpha-composited at its
        ends and its middle stretched between them; every channel within 1
"""
import struct
import sys

import numpy as np
from PIL import Image


def read_raw(path):
    with open(path, "rb") as f:
        data = f.read()
    width, height = struct.unpack("<II", data[:8])
    return np.frombuffer(data[8:], dtype=np.uint8).reshape(height, width, 4)


def premultiply(source, ours):
    a = read_raw(source).astype(np.int64)
    b = read_raw(ours).astype(np.int64)
    want = a.copy()
    for c in range(3):
        want[:, :, c] = a[:, :, c] * a[:, :, 3] // 255
    if want.shape != b.shape or not np.array_equal(want, b):
        diff = np.argwhere(want != b)
        print("differs at", diff[:5].tolist())
        return 1
    print("ok")
    return 0


def arrow_name(which, state):
    suffix = {"normal": "", "pressed": "_pressed", "hot": "_hot"}[state]
    return f"scroll_v_{which}_arrow{suffix}.png"


def vbar(resdir, ours, height, top, length, first, second):
    load = lambda name: Image.open(f"{resdir}/{name}")
    track = load("scroll_v_track.png").convert("RGBA")
    up = load(arrow_name("first", first)).convert("RGBA")
    down = load(arrow_name("second", second)).convert("RGBA")
    start = load("scroll_v_thumb_start.png").convert("RGBA")
    end = load("scroll_v_thumb_end.png").convert("RGBA")
    middle = load("scroll_v_thumb_middle.png").convert("RGBA")
    width = track.width
    bar = Image.new("RGBA", (width, height), (255, 255, 255, 255))
    track_top, track_bottom = up.height, height - down.height
    bar.paste(track.resize((width, track_bottom - track_top), Image.NEAREST), (0, track_top))
    bar.paste(up, (0, 0))
    bar.paste(down, (0, height - down.height))
    bar.alpha_composite(start, (0, top))
    bar.alpha_composite(end, (0, top + length - end.height))
    inner = length - start.height - end.height
    if inner > 0:
        bar.paste(middle.resize((width, inner), Image.NEAREST), (0, top + start.height))
    want = np.asarray(bar.convert("RGB"), dtype=np.int64)
    got = np.asarray(Image.open(ours).convert("RGB"), dtype=np.int64)
    if want.shape != got.shape:
        print("size", got.shape, "wanted", want.shape)
        return 1
    bad = np.argwhere(np.abs(want - got).max(axis=2) > 1)
    if len(bad):
        y, x = bad[0]
        print(f"differs at ({x}, {y}): {got[y, x].tolist()} wanted {want[y, x].tolist()}")
        return 1
    print("ok")
    return 0


def main(argv):
    if len(argv) >= 3 and argv[0] == "premultiply":
        return premultiply(argv[1], argv[2])
    if len(argv) == 8 and argv[0] == "vbar":
        return vbar(argv[1], argv[2], int(argv[3]), int(argv[4]), int(argv[5]), argv[6], argv[7])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
