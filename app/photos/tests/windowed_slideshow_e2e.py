#!/usr/bin/python3
"""The full-screen slideshow of the windowed program on an X server of its own, against
photos-server:

  windowed_slideshow_e2e.py --server BIN --photos BIN --source DIR slideshow

  slideshow  a headless run imports a folder of three 800 x 400 flat-colour JPEGs into one
             album ("import -r", "waitidle", "waituploads", "quit"); the program then starts
             windowed on the same folders under openbox. "key ctrl+1" maps a window that
             xwininfo places at 0,0, 1280 x 800, with _NET_WM_STATE_FULLSCREEN (xprop);
             "import -window root" matches the slideshow oracle (tests/oracles/slideshow.py) in
             the photo's and the bar's regions ("compare -metric AE -fuzz 2%" gives 0, the delay
             text masked); "key Right" shows another photo's colour; "key Escape" unmaps the show
             while the main window stays mapped and the program runs on.

The photos' colours are those Pillow decodes from the JPEGs; the album's order is the import's,
so the first photo is recognised by its colour. Uses windowed_e2e.py's display and program
helpers.
"""

import json
import os
import re
import subprocess
import sys

from PIL import Image

import login_e2e
import windowed_e2e

COLOURS = [(200, 40, 90), (30, 150, 60), (40, 70, 210)]
SCREEN = (1280, 800)
# The fitted photo (800 x 400 into 1280 x 800) and the control bar, exclusive right and bottom.
PHOTO = (0, 80, 1280, 720)
BAR = (426, 752, 853, 792)
# The delay texts in the bar's last 160 pixels: the layer's text, not the oracle's.
DELAY_TEXT = (693, 758, 851, 787)
TOLERANCE = 6


def make_pictures(folder):
    os.makedirs(folder)
    for n, (r, g, b) in enumerate(COLOURS):
        subprocess.run(["convert", "-size", "800x400", f"xc:rgb({r},{g},{b})", "-quality", "95",
                        os.path.join(folder, f"IMG_{n}.jpg")], check=True)


def decoded_colours(folder):
    return [Image.open(os.path.join(folder, f"IMG_{n}.jpg")).convert("RGB").getpixel((400, 200))
            for n in range(len(COLOURS))]


def near(pixel, colour):
    return all(abs(p - c) <= TOLERANCE for p, c in zip(pixel[:3], colour))


def shown_colour(shot_path, colours):
    """The index of the photo whose colour the screen's centre shows, or None."""
    if not os.path.exists(shot_path):
        return None
    centre = Image.open(shot_path).convert("RGB").getpixel((SCREEN[0] // 2, SCREEN[1] // 2))
    for n, colour in enumerate(colours):
        if near(centre, colour):
            return n
    return None


def show_window(display, photos, screen=SCREEN):
    """The program's mapped window covering the screen, or None."""
    own = display.run(["xdotool", "search", "--onlyvisible", "--pid",
                       str(photos.popen.pid)]).stdout.split()
    for w in own:
        info = display.run(["xwininfo", "-id", w]).stdout
        place = (re.search(r"Absolute upper-left X:\s+(-?\d+)", info),
                 re.search(r"Absolute upper-left Y:\s+(-?\d+)", info))
        if None in place or "Map State: IsViewable" not in info:
            continue
        if (int(place[0].group(1)), int(place[1].group(1))) == (0, 0) and \
                windowed_e2e.geometry(display, hex(int(w))) == screen:
            return hex(int(w))
    return None


def draw_oracle(d, h, screen, colour):
    """The slideshow oracle's drawing of a screen showing an 800 x 400 photo of `colour`;
    answers its path."""
    case = os.path.join(h.dir, "case.json")
    expected = os.path.join(h.dir, "expected.png")
    with open(case, "w") as f:
        json.dump({"W": screen[0], "H": screen[1], "w": 800, "h": 400, "colour": list(colour),
                   "alpha": 218, "disabled": [], "res": os.path.join(d.SOURCE, "app/photos/res")},
                  f)
    subprocess.run([sys.executable, os.path.join(d.SOURCE, "tests/oracles/slideshow.py"), "draw",
                    case, expected], check=True, timeout=d.WAIT)
    return expected


def region_matches(d, h, shot_path, expected, region, mask):
    """The region (left, top, right, bottom) of the shot against the oracle's drawing, `mask`
    blacked out in both; answers (same, what compare said)."""
    left, top, right, bottom = region
    crops = []
    for name, source in (("ours", shot_path), ("oracle", expected)):
        crop = os.path.join(h.dir, f"{name}_{top}.png")
        subprocess.run(["convert", source, "-alpha", "off", "-fill", "black", "-draw",
                        f"rectangle {mask[0]},{mask[1]} {mask[2] - 1},{mask[3] - 1}", "-crop",
                        f"{right - left}x{bottom - top}+{left}+{top}", "+repage", crop],
                       check=True, timeout=d.WAIT)
        crops.append(crop)
    compared = subprocess.run(["compare", "-metric", "AE", "-fuzz", "2%"] + crops + ["null:"],
                              capture_output=True, text=True, timeout=d.WAIT)
    return compared.stderr.strip().split(" ")[0] == "0", compared.stderr.strip()


def regions_match(d, h, shot_path, colour):
    """The shot against the oracle's drawing with `colour`, in the photo's and the bar's
    regions, the delay text masked in both."""
    expected = draw_oracle(d, h, SCREEN, colour)
    for region in (PHOTO, BAR):
        same, said = region_matches(d, h, shot_path, expected, region, DELAY_TEXT)
        if not same:
            print(f"region {region} differs in {said}")
            return False
    return True


def case_slideshow(d, h):
    fonts, server, folders, conf = windowed_e2e.case_setup(d, h)
    pictures = os.path.join(h.dir, "pictures", "Show")
    make_pictures(pictures)
    colours = decoded_colours(pictures)
    windowed_e2e.import_headlessly(d, h, folders, conf, pictures, fonts)

    display = windowed_e2e.Display(d, h)
    display.start_openbox()
    photos = windowed_e2e.start_photos(d, h, display, folders, server)
    window = windowed_e2e.main_window(d, display, photos)
    windowed_e2e.focus(d, display, window)

    display.run(["xdotool", "key", "ctrl+1"])
    found = {}

    def mapped():
        found["show"] = show_window(display, photos)
        return found["show"] is not None

    d.wait_until(mapped, "a window of the program covering the screen", d.WAIT * 2)
    show = found["show"]
    state = display.run(["xprop", "-id", show, "_NET_WM_STATE"]).stdout
    d.check("_NET_WM_STATE_FULLSCREEN" in state, f"the show's state: {state}")
    windowed_e2e.focus(d, display, show)

    shot_path = os.path.join(h.dir, "screen.png")
    first = {}
    moves = [0]

    def matches_oracle():
        # A move away from the bar shows it fully for three seconds: the shot follows at once.
        moves[0] += 1
        display.run(["xdotool", "mousemove", "--sync", str(100 + 10 * (moves[0] % 2)), "100"])
        display.run(["import", "-window", "root", shot_path])
        n = shown_colour(shot_path, colours)
        if n is None:
            return False
        first["n"] = n
        return regions_match(d, h, shot_path, colours[n])

    d.wait_until(matches_oracle, "the screen matching the slideshow oracle", d.WAIT * 2)
    print(f"show {show} over the screen, first photo {first['n']} after {moves[0]} shot(s)")

    display.run(["xdotool", "key", "Right"])

    def another_photo():
        display.run(["import", "-window", "root", shot_path])
        n = shown_colour(shot_path, colours)
        return n is not None and n != first["n"]

    d.wait_until(another_photo, "another photo's colour after Right", d.WAIT)

    display.run(["xdotool", "key", "Escape"])
    d.wait_until(lambda: display.map_state(show) != "IsViewable", "the show unmapped", d.WAIT)
    d.check(display.map_state(window) == "IsViewable", "the main window is no longer mapped")
    d.check(photos.alive(), f"photos ended with {photos.popen.returncode}")

    windowed_e2e.close_with_ctrl_w(d, display, window, photos, folders, server)


def main(argv):
    return login_e2e.run_cases(argv, globals(), with_client=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
