#!/usr/bin/python3
"""The main edit pane drawn with Pillow from its layout and the program's own button pictures.

usage: edit_pane.py SNAPSHOT OUT --top T [--open] [--companions 7,1] [--manual-companion]
                    [--sliders 20,20,20,0,0] [--header-right 184] [--close-x 190] [--bar-left X]

T is the bottom of the pane's header strip. Drawn at the snapshot's size, content not scrolled:
- the background RGB(234,239,242) and the header strip (4, 9)-(HEADER_RIGHT, 59) in
  RGB(248,248,248) inside a white one-pixel border;
- the eight edit buttons at x 10..151, 29 high, the first from T + 12, each next 5 below the
  previous, and the undo companions listed by --companions at x 154..183 beside theirs;
- the first separator 5 below the last edit button; Show Manual (Hide Manual with --open) from
  11 to 40 below the last edit button, its companion beside it with --manual-companion; the
  second separator 5 below it when closed;
- with --open, five rows from there: a label 13 high (copied from the snapshot: the text is the
  font's) and 6 below it a slider 13 high at x 40..158, its channel picture with the thumb at
  x 40 + trunc(109 x position / 40); the next row 5 below the slider; the second separator 10
  below the last slider;
- each separator a white line from x 11 to 192 with a line of RGB(220,227,231) below it;
- Apply at x 20..92 and Reset All at x 100..172, 19 high, 10 below the second separator.

Each button is its normal picture (white is transparent) inside the button kit's one-pixel
black frame of a default button. The header text's box (the strip shrunk by 5) and the close
button's 12 x 12 box at (CLOSE_X, 4), which the pane base and the kit draw, are copied from the
snapshot, as are the slider labels and, with --bar-left, the scroll bar from that x on; a
comparison covers everything else.
"""
import argparse
import os
import re

from PIL import Image, ImageDraw

BACKGROUND = (234, 239, 242)
HEADER = (248, 248, 248)
WHITE = (255, 255, 255)
SHADE = (220, 227, 231)
FRAME = (0, 0, 0)

RES = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'app', 'photos', 'res')

# Normal pictures by resource id.
EDIT_PICTURES = [489, 492, 496, 500, 504, 507, 32889, 510]
COMPANION = 519
SHOW_MANUAL = 513
HIDE_MANUAL = 516
RESET_ALL = 616
APPLY = 638
CHANNEL = 590
THUMB = 591

SLIDER_LEFT, SLIDER_RIGHT, ROW = 40, 158, 13


def bitmap_files():
    files = {}
    for name in os.listdir(RES):
        if not name.endswith('.rc.txt'):
            continue
        with open(os.path.join(RES, name), encoding='utf-8') as rc:
            for line in rc:
                m = re.match(r'\s*bitmap\s+(\d+)\s+(\S+)', line)
                if m:
                    files[int(m.group(1))] = os.path.join(RES, m.group(2))
    return files


class Painter:
    def __init__(self, size):
        self.image = Image.new('RGB', size, BACKGROUND)
        self.draw = ImageDraw.Draw(self.image)
        self.files = bitmap_files()

    def picture(self, bitmap_id):
        return Image.open(self.files[bitmap_id]).convert('RGB')

    def blit(self, bitmap_id, x, y, transparent=True):
        picture = self.picture(bitmap_id)
        if transparent:
            mask = Image.new('L', picture.size)
            mask.putdata([0 if v == WHITE else 255 for v in picture.getdata()])
            self.image.paste(picture, (x, y), mask)
        else:
            self.image.paste(picture, (x, y))

    def button(self, bitmap_id, left, top, right, bottom):
        picture = self.picture(bitmap_id)
        self.blit(bitmap_id, left + (right - left - picture.width) // 2,
                  top + (bottom - top - picture.height) // 2)
        self.draw.rectangle([left, top, right - 1, bottom - 1], outline=FRAME)

    def separator(self, y):
        self.draw.line([11, y, 192, y], fill=WHITE)
        self.draw.line([11, y + 1, 192, y + 1], fill=SHADE)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('snapshot')
    parser.add_argument('out')
    parser.add_argument('--top', type=int, required=True)
    parser.add_argument('--open', action='store_true')
    parser.add_argument('--companions', default='')
    parser.add_argument('--manual-companion', action='store_true')
    parser.add_argument('--sliders', default='20,20,20,0,0')
    parser.add_argument('--header-right', type=int, default=184)
    parser.add_argument('--close-x', type=int, default=190)
    parser.add_argument('--bar-left', type=int)
    args = parser.parse_args()

    snapshot = Image.open(args.snapshot).convert('RGB')
    p = Painter(snapshot.size)
    right = args.header_right
    copied = [(9, 14, right - 5, 54), (args.close_x, 4, args.close_x + 12, 16)]
    if args.bar_left is not None:
        copied.append((args.bar_left, 0) + snapshot.size)

    p.draw.rectangle([3, 8, right, 59], outline=WHITE)
    p.draw.rectangle([4, 9, right - 1, 58], fill=HEADER)

    companions = {int(i) for i in args.companions.split(',') if i}
    y = args.top + 12
    for i, bitmap_id in enumerate(EDIT_PICTURES):
        p.button(bitmap_id, 10, y, 151, y + 29)
        if i in companions:
            p.button(COMPANION, 154, y, 183, y + 29)
        y += 29 + 5
    last_bottom = y - 5
    p.separator(last_bottom + 5)
    manual_top, manual_bottom = last_bottom + 11, last_bottom + 40
    p.button(HIDE_MANUAL if args.open else SHOW_MANUAL, 10, manual_top, 151, manual_bottom)
    if args.manual_companion:
        p.button(COMPANION, 154, manual_top, 183, manual_bottom)
    second = manual_bottom + 5

    if args.open:
        positions = [int(v) for v in args.sliders.split(',')]
        row = second
        for position in positions:
            copied.append((SLIDER_LEFT, row, SLIDER_RIGHT, row + ROW))
            top = row + ROW + 6
            p.blit(CHANNEL, SLIDER_LEFT, top, transparent=False)
            thumb = p.picture(THUMB)
            travel = SLIDER_RIGHT - SLIDER_LEFT - thumb.width
            p.blit(THUMB, SLIDER_LEFT + travel * position // 40, top, transparent=False)
            row = top + ROW + 5
        second = row - 5 + 10
    p.separator(second)
    p.button(APPLY, 20, second + 10, 92, second + 29)
    p.button(RESET_ALL, 100, second + 10, 172, second + 29)

    for box in copied:
        p.image.paste(snapshot.crop(box), box[:2])
    p.image.save(args.out)


if __name__ == '__main__':
    main()
