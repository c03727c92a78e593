#!/usr/bin/python3
"""Redraws the program's labelled button pictures and the empty-album picture.

The labels are set by the shaper itself (Pango through PangoCairo, from python3-gi-cairo) in the
face and size the windows use for their own text ("Verdana" 8 points, which is DejaVu Sans at 11
pixels), with the drawing options of the UI layer (grey antialiasing, slight hinting, hint
metrics off), and placed where the layer's DrawText puts a single vertically centred line. So a label in a picture
looks like the text the program draws beside it, and the tests can compare the two pixel for
pixel.

Each button keeps its size, colours and rounded corners: the frame is rebuilt from the old
picture's corner, edge and fill colours, and only the label is new.

Usage: tools/make_label_pictures.py [resource folder]   (default: app/photos/res)
(run with /usr/bin/python3, which has Pillow and the Pango bindings)
"""

import os
import subprocess
import sys

from PIL import Image

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
FONTS_CONF = os.path.join(ROOT, "lib", "platform", "ui", "tests", "fonts.conf")

# The face of the labels and its metrics as the layer measures them: tmHeight 13, ascent 10.
LABEL_FONT = "DejaVu Sans 11px"
LABEL_HEIGHT = 13
# Left-aligned labels start this far into their button.
LABEL_LEFT = 6

# Picture stem, label, alignment ("left" or "center"). Every state picture of the stem
# (normal, hover, pressed, disabled) that exists is redrawn.
BUTTONS = [
    ("content_actions", "Actions", "center"),
    ("content_back", "Back", "center"),
    ("content_cancel_import", "Cancel import", "center"),
    ("content_clear_all", "Clear all", "center"),
    ("content_comments", "Comments", "center"),
    ("content_edit", "Edit", "center"),
    ("content_import", "Import", "center"),
    ("content_new_comment", "Next New Comment", "center"),
    ("content_properties", "Properties", "center"),
    ("content_select_all", "Select all", "center"),
    ("content_share", "Share", "center"),
    ("content_share_requests", "New Share Request!", "center"),
    ("content_slideshow", "Slideshow", "center"),
    ("pane_post", "Post", "center"),
    ("share", "Share", "center"),
    ("edit_apply", "Apply", "left"),
    ("edit_auto_color", "Auto Color", "left"),
    ("edit_auto_contrast", "Auto Contrast", "left"),
    ("edit_auto_light", "Auto Lightness", "left"),
    ("edit_crop", "Crop", "left"),
    ("edit_gray", "Black & White", "left"),
    ("edit_hide_manual", "Hide Manual", "left"),
    ("edit_red_eye", "Red Eye", "left"),
    ("edit_reset_all", "Reset All", "left"),
    ("edit_sharpen", "Sharpen", "left"),
    ("edit_show_manual", "Show Manual", "left"),
    ("edit_straighten", "Straighten", "left"),
]
STATES = ["normal", "hover", "pressed", "disabled"]

# The empty-album picture: its sentence centred in light grey on white, at the size that keeps
# a margin on both sides of the 600-pixel picture.
EMPTY_ALBUM = ("thumb_empty_album.png", 600, 66, "Drag Photos or Folders Here to Import",
               "DejaVu Sans Bold 26px", (200, 200, 200), (255, 255, 255))
EMPTY_ALBUM_LINE = 30  # ascent + descent of that face at that size


def hex_colour(rgb):
    return "#%02x%02x%02x" % rgb


def shaper(pinned):
    """Pango and PangoCairo, imported once fontconfig sees the wanted fonts: pinned, only the
    fonts the windows' tests pin (the files the program draws with), so the labels do not depend
    on what else the machine has; otherwise the system's, for a face such as DejaVu Sans Bold
    that only the system's configuration offers. Fontconfig reads its configuration once, so a
    process renders with one of the two."""
    if pinned:
        os.environ["FONTCONFIG_FILE"] = FONTS_CONF
    else:
        os.environ.pop("FONTCONFIG_FILE", None)
    import gi
    gi.require_version("Pango", "1.0")
    gi.require_version("PangoCairo", "1.0")
    from gi.repository import Pango, PangoCairo
    return Pango, PangoCairo


def draw_text(picture, text, font, colour, left, top, centred_width=None, pinned=True):
    """Draws one line on the picture as the layer's DrawText does: the shaper's context at 96 dpi
    with grey antialiasing, slight hinting and hint metrics off; the line's baseline at `top`
    plus the font's ascent rounded to whole pixels; centred in `centred_width` pixels from `left`
    when given. Answers the line's width (its logical width rounded to whole pixels)."""
    import cairo
    Pango, PangoCairo = shaper(pinned)
    width, height = picture.size
    surface = cairo.ImageSurface(cairo.FORMAT_RGB24, width, height)
    # Cairo's RGB24 pixels are B, G, R, X in memory.
    raw = bytearray()
    for r, g, b in picture.getdata():
        raw += bytes((b, g, r, 255))
    stride = surface.get_stride()
    data = surface.get_data()
    for y in range(height):
        data[y * stride:y * stride + width * 4] = raw[y * width * 4:(y + 1) * width * 4]
    surface.mark_dirty()
    context = cairo.Context(surface)
    options = cairo.FontOptions()
    options.set_antialias(cairo.ANTIALIAS_GRAY)
    options.set_hint_style(cairo.HINT_STYLE_SLIGHT)
    options.set_hint_metrics(cairo.HINT_METRICS_OFF)
    fontmap = PangoCairo.FontMap.new()
    pango_context = fontmap.create_context()
    PangoCairo.context_set_resolution(pango_context, 96.0)
    PangoCairo.context_set_font_options(pango_context, options)
    description = Pango.FontDescription.from_string(font)
    metrics = fontmap.load_font(pango_context, description).get_metrics(None)
    ascent = int(metrics.get_ascent() / Pango.SCALE + 0.5)
    layout = Pango.Layout.new(pango_context)
    layout.set_font_description(description)
    layout.set_single_paragraph_mode(True)
    layout.set_text(text, -1)
    text_width = int(layout.get_extents()[1].width / Pango.SCALE + 0.5)
    x = left if centred_width is None else left + (centred_width - text_width) // 2
    context.set_source_rgb(*(c / 255.0 for c in colour))
    context.move_to(x, top + ascent - layout.get_baseline() / Pango.SCALE)
    PangoCairo.show_layout(context, layout)
    surface.flush()
    data = surface.get_data()
    pixels = []
    for y in range(height):
        row = data[y * stride:y * stride + width * 4]
        pixels += [(row[i + 2], row[i + 1], row[i]) for i in range(0, width * 4, 4)]
    picture.putdata(pixels)
    return text_width


def button_colours(picture):
    """Edge and fill colours of a button picture (no label reaches its top two rows)."""
    width = picture.width
    return picture.getpixel((width // 2, 0)), picture.getpixel((width // 2, 1))


def label_colour(align, state):
    """White on the blue buttons; dark slate on the edit buttons, grey when disabled."""
    if align == "center":
        return (255, 255, 255)
    return (150, 150, 150) if state == "disabled" else (40, 60, 80)


def button_frame(picture, edge, fill):
    """A button of the picture's size: its 3x3 corner block in all four corners (mirrored),
    edges in the edge colour, the rest filled."""
    width, height = picture.size
    frame = Image.new("RGB", (width, height), fill)
    for x in range(width):
        frame.putpixel((x, 0), edge)
        frame.putpixel((x, height - 1), edge)
    for y in range(height):
        frame.putpixel((0, y), edge)
        frame.putpixel((width - 1, y), edge)
    for dy in range(3):
        for dx in range(3):
            colour = picture.getpixel((dx, dy))
            for x, y in ((dx, dy), (width - 1 - dx, dy), (dx, height - 1 - dy),
                         (width - 1 - dx, height - 1 - dy)):
                frame.putpixel((x, y), colour)
    return frame


def redraw_button(path, label, align, state):
    original = Image.open(path)
    # A picture with see-through corners keeps them: the layer blends by the alpha channel.
    alpha = original.convert("RGBA").getchannel("A") if "A" in original.getbands() else None
    old = original.convert("RGB")
    width, height = old.size
    edge, fill = button_colours(old)
    picture = button_frame(old, edge, fill)
    # Where the layer's DrawText puts a single vertically centred line.
    top = (height - LABEL_HEIGHT) // 2
    if align == "left":
        text_width = draw_text(picture, label, LABEL_FONT, label_colour(align, state), LABEL_LEFT,
                               top)
        fits = LABEL_LEFT + text_width <= width - 2
    else:
        text_width = draw_text(picture, label, LABEL_FONT, label_colour(align, state), 0, top,
                               centred_width=width)
        fits = text_width <= width - 4
    if not fits:
        sys.exit("%s: \"%s\" does not fit a %d-pixel button" % (path, label, width))
    # The label stays inside the button's edge.
    frame = button_frame(old, edge, fill)
    for x in range(width):
        for y in (0, height - 1):
            picture.putpixel((x, y), frame.getpixel((x, y)))
    for y in range(height):
        for x in (0, width - 1):
            picture.putpixel((x, y), frame.getpixel((x, y)))
    if alpha is not None:
        picture.putalpha(alpha)
    picture.save(path, optimize=True)


def redraw_empty_album(folder):
    name, width, height, sentence, font, ink, paper = EMPTY_ALBUM
    picture = Image.new("RGB", (width, height), paper)
    text_width = draw_text(picture, sentence, font, ink, 0, (height - EMPTY_ALBUM_LINE) // 2,
                           centred_width=width, pinned=False)
    if text_width > width - 16:
        sys.exit("the empty-album sentence is %d pixels wide" % text_width)
    picture.save(os.path.join(folder, name), optimize=True)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "app", "photos", "res")
    if len(sys.argv) > 2 and sys.argv[2] == "--empty-album":
        redraw_empty_album(folder)
        return
    for stem, label, align in BUTTONS:
        found = False
        for state in STATES:
            path = os.path.join(folder, "%s_%s.png" % (stem, state))
            if os.path.exists(path):
                redraw_button(path, label, align, state)
                found = True
        if not found:
            sys.exit("no pictures for %s" % stem)
    # The empty-album picture takes the system's fonts: a process of its own.
    subprocess.run([sys.executable, os.path.abspath(__file__), folder, "--empty-album"],
                   check=True)


if __name__ == "__main__":
    main()
