#!/usr/bin/python3
"""The album pane's share-name fitting, and its cover area as it is drawn.

Usage:
  properties_host.py fit JSON_FILE
      JSON: {"pending": w, "ellipsis": w, "cases": [{"name": str, "pending": bool,
      "prefix": [w0, w1, ..., wn]}]} where prefix[k] is the width of the first k characters as
      the window layer measures them (prefix[n] the whole name). Prints one fitted name a line:
      the name when it fits 174 pixels (less the " (Pending)" width when pending), else the
      longest prefix of at least 4 characters, found by bisection, that fits with "..." after
      it (names of 5 characters or fewer are cut to 4).
  properties_host.py cover OUT_PNG WIDTH HEIGHT H FRAME_PNG FILL
      Draws the pane's background RGB(234,239,242), the cover frame picture at (10, H+90) and
      FILL ("r,g,b" for a flat photo, or a PNG path for the empty-album picture) filling
      (28, H+99)-(138, H+209).
"""
import json
import sys


def fit(name, pending, prefix, pending_w, ellipsis_w):
    width = 174 - (pending_w if pending else 0)
    if prefix[len(name)] <= width:
        return name
    room = width - ellipsis_w
    lo, hi = 4, len(name)
    if hi > 5:
        while lo + 1 < hi:
            mid = (lo + hi) // 2
            if prefix[mid] > room:
                hi = mid
            else:
                lo = mid
    return name[:lo] + '...'


def main():
    if sys.argv[1] == 'fit':
        with open(sys.argv[2], encoding='utf-8') as f:
            data = json.load(f)
        out = [fit(c['name'], c['pending'], c['prefix'], data['pending'], data['ellipsis'])
               for c in data['cases']]
        sys.stdout.write('\n'.join(out))
        return
    if sys.argv[1] == 'cover':
        from PIL import Image
        out, w, h, top, frame, fill = sys.argv[2:8]
        w, h, top = int(w), int(h), int(top)
        img = Image.new('RGB', (w, h), (234, 239, 242))
        img.paste(Image.open(frame).convert('RGB'), (10, top + 90))
        box = (28, top + 99, 138, top + 209)
        if ',' in fill:
            colour = tuple(int(v) for v in fill.split(','))
            img.paste(Image.new('RGB', (110, 110), colour), box[:2])
        else:
            img.paste(Image.open(fill).convert('RGB').crop((0, 0, 110, 110)), box[:2])
        img.save(out)
        return
    sys.exit('unknown mode')


if __name__ == '__main__':
    main()
