#!/usr/bin/python3
"""What a right-hand pane without content looks like, drawn with Pillow from the pane's rules.

usage: right_pane_base.py SNAPSHOT CLOSE_X OUT

Draws, at the snapshot's size: the background RGB(234,239,242); the header rectangle
(4, 9)-(184, 59) (right and bottom excluded) filled RGB(248,248,248) inside a white one-pixel
border. The title text's box (the header shrunk by 5 on each side) and the close button's
12 x 12 box at (CLOSE_X, 4), which the button kit draws, are copied from the snapshot, so a
comparison covers everything but those two.
"""
import sys

from PIL import Image, ImageDraw

BACKGROUND = (234, 239, 242)
HEADER = (248, 248, 248)
WHITE = (255, 255, 255)


def main():
    snapshot = Image.open(sys.argv[1]).convert('RGB')
    close_x = int(sys.argv[2])
    out = Image.new('RGB', snapshot.size, BACKGROUND)
    draw = ImageDraw.Draw(out)
    draw.rectangle([3, 8, 184, 59], outline=WHITE)
    draw.rectangle([4, 9, 183, 58], fill=HEADER)
    close_box = (close_x, 4, close_x + 12, 16)
    out.paste(snapshot.crop(close_box), close_box[:2])
    text_box = (9, 14, 179, 54)
    out.paste(snapshot.crop(text_box), text_box[:2])
    out.save(sys.argv[3])


if __name__ == '__main__':
    main()
