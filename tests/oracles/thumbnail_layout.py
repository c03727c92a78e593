#!/usr/bin/python3
"""The thumbnail grid's geometry, written from its stated formulas alone.

Reads one JSON case from the file named first (else stdin) and writes the answer as JSON on stdout.

Case:
  {"size": 158, "clientWidth": 760, "clientHeight": 500, "scrollY": 0,
   "albums": [[[400, 300], [300, 400]], [], ...]}    # each photo's displayed width, height
  optional: "pageFrom": [album index, photo index], "pageStep": signed pixels
            "zoom": [slider maximum, slider position]

Answer (lines, see as_lines; --json for the structure below):
  {"sizeClass": c, "columns": n,
   "albums": [{"top", "height", "columns", "columnWidth", "rowHeights", "tiles": [[x, y]...]}],
   "contentHeight": h,                       # after the last album's stretch
   "drawn": [[a, i]...], "prefetched": [[a, i]...],  # paint pass at scrollY
   "page": [a, i] or null,
   "zoomIn": p, "zoomOut": p}
"""

import json
import math
import struct
import sys


def f32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def size_class(size):
    x = f32(f32(size - 75) / f32(325.0))
    for limit, cls in ((0.75, 6), (0.5, 5), (0.375, 4), (0.25, 3), (0.2, 2), (0.0, 1)):
        if x > limit:
            return cls
    return 0


def fitted(photo, size):
    w, h = photo
    if w <= 0 or h <= 0:
        return 0, 0
    scale = size / max(w, h)
    return int(math.floor(w * scale + 0.5)), int(math.floor(h * scale + 0.5))


def cdiv(a, b):
    """Integer division truncating towards zero, as the program's arithmetic does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def layout(case):
    size = case["size"]
    c = size_class(size)
    available = case["clientWidth"] - 20
    cell = size + 2 * c + 12
    columns = cdiv(available, cell)
    out = []
    y = 0
    for photos in case["albums"]:
        n = columns if columns != 0 else 1
        width = cdiv(available, n)
        if len(photos) < columns:
            width = cdiv(cell, n) + cell
        row_top = y + (32 if photos else 22)
        rows = []
        tiles = []
        for start in range(0, len(photos), n):
            row = photos[start:start + n]
            sizes = [fitted(p, size) for p in row]
            tallest = max(h for _, h in sizes)
            height = tallest + 2 * c + 12
            for k, (w, h) in enumerate(sizes):
                x = cdiv(width - w, 2) + width * k + 10
                tiles.append([x, row_top + cdiv(height - h, 2)])
            rows.append(height)
            row_top += height
        end = row_top + 30 if photos else row_top
        out.append({"top": y, "height": end - y, "columns": n, "columnWidth": width,
                    "rowHeights": rows, "tiles": tiles})
        y = end
    return c, columns, out


def content_height(albums, photos_of, client_height):
    if not albums:
        return client_height
    last = albums[-1]
    if photos_of[-1]:
        bottom = last["tiles"][-1][1] + last["rowHeights"][-1]
        if bottom < client_height:
            last["rowHeights"][-1] += client_height - bottom
            last["height"] += client_height - bottom
            bottom = client_height
    else:
        bottom = last["top"] + last["height"]
        if bottom < client_height:
            last["height"] += client_height - bottom
    return max(bottom, client_height)


def paint_plan(albums, size, c, scroll_y, client_height):
    drawn, prefetched = [], []
    top, h = scroll_y, client_height
    for a, album in enumerate(albums):
        if album["top"] + album["height"] < top - h:
            continue
        if album["top"] > top + 2 * h:
            break
        for i, (_, ty) in enumerate(album["tiles"]):
            b = ty + size + 2 * c + 12
            if top - h <= b < top:
                prefetched.append([a, i])
            elif b < top - h:
                continue
            elif ty > top + 2 * h:
                break
            elif ty > top + h:
                prefetched.append([a, i])
            else:
                drawn.append([a, i])
    return drawn, prefetched


def page_target(albums, start, step):
    a0, i0 = start
    album = albums[a0]
    s = sum(al["height"] for al in albums[:a0])
    s += sum(album["rowHeights"][: i0 // album["columns"]])
    s += step
    acc = 0
    for a, album in enumerate(albums):
        if s > acc + album["height"]:
            acc += album["height"]
            continue
        row_top = acc
        for j, rh in enumerate(album["rowHeights"]):
            if s <= row_top + rh:
                return [a, j * album["columns"]]
            row_top += rh
        acc += album["height"]
    return None


def zoom_step(maximum, position, step):
    levels = [0, 0.1, 0.33, 0.5, 0.67, 1, 2, 3, 4]
    k = maximum / 4.01
    level = 8
    for i in range(8):
        if math.floor(levels[i] * k) <= position and position + 1 < levels[i + 1] * k:
            level = i
            break
    level = min(8, max(0, level + step))
    return min(maximum, max(75, int(levels[level] * k)))


def main():
    files = [a for a in sys.argv[1:] if not a.startswith("--")]
    if files:
        with open(files[0]) as source:
            case = json.load(source)
    else:
        case = json.load(sys.stdin)
    c, columns, albums = layout(case)
    height = content_height(albums, case["albums"], case["clientHeight"])
    drawn, prefetched = paint_plan(albums, case["size"], c, case.get("scrollY", 0),
                                   case["clientHeight"])
    answer = {"sizeClass": c, "columns": columns, "albums": albums, "contentHeight": height,
              "drawn": drawn, "prefetched": prefetched, "page": None}
    if "pageFrom" in case:
        answer["page"] = page_target(albums, case["pageFrom"], case["pageStep"])
    if "zoom" in case:
        maximum, position = case["zoom"]
        answer["zoomIn"] = zoom_step(maximum, position, 1)
        answer["zoomOut"] = zoom_step(maximum, position, -1)
    if "--json" in sys.argv:
        json.dump(answer, sys.stdout)
        return
    sys.stdout.write(as_lines(answer))


def as_lines(answer):
    """The answer as lines a test can compare with its own as text."""
    lines = ["class %d" % answer["sizeClass"], "columns %d" % answer["columns"]]
    for album in answer["albums"]:
        lines.append("album %d %d %d %d rows %s" % (
            album["top"], album["height"], album["columns"], album["columnWidth"],
            " ".join(str(h) for h in album["rowHeights"])))
        lines.extend("tile %d %d" % (x, y) for x, y in album["tiles"])
    lines.append("content %d" % answer["contentHeight"])
    lines.append("drawn " + " ".join("%d:%d" % (a, i) for a, i in answer["drawn"]))
    lines.append("prefetched " + " ".join("%d:%d" % (a, i) for a, i in answer["prefetched"]))
    page = answer["page"]
    lines.append("page " + ("none" if page is None else "%d:%d" % tuple(page)))
    if "zoomIn" in answer:
        lines.append("zoom %d %d" % (answer["zoomIn"], answer["zoomOut"]))
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    main()
