#!/usr/bin/python3
"""The owner-drawn menus of the windowed program on an X server of its own, against
photos-server:

  windowed_menus_e2e.py --server BIN --photos BIN --source DIR menus

  menus  a headless run signs in and makes an album; then the program starts windowed under
         openbox with web_test_host.py as its web site and a stub "xdg-open" first on PATH that
         records its arguments. "key alt+f" maps a pop-up window of the program that xwininfo
         shows as "Override Redirect State: yes"; in "import -window root" the pop-up's rows
         are white (no compositor: the translucency does not show) or, for the row the keyboard
         highlights, RGB(150,150,150), apart from the four etched separator lines of the File
         menu in the 3D shadow colour, and outside the texts they match
         tests/oracles/menu_pixels.py's drawing of the File items (alpha 255). "key Escape"
         closes it;
         "key ctrl+l" makes the stub record the web albums' address, whose "p" is the MD5 of
         the first 63 characters of its "s" (a token the web host handed out) followed by the
         password (printf and openssl dgst -md5);
         "key alt+f", "key x" end the program with exit 0 and "LOGGING ENDS" last in its log.

  tree_delete
         under openbox and trayer, a headless run imports the folder "Trip" of two flat-colour
         JPEGs; windowed, a click on Trip's row of the album tree and one on a tile of Trip in
         the grid select that photo. A right click on Trip's row opens the album's menu (an
         override-redirect pop-up); Up, Up, Up and Return choose its Delete: the dialog that
         opens is the album question, titled "Delete Album" (not "Delete Photos"), and Return
         (Yes) deletes the album: the server's store (copied and decoded) soon holds no live
         album named Trip.

Uses windowed_e2e.py's display and program helpers.
"""

import json
import os
import re
import subprocess
import sys
import time

from PIL import Image

import login_e2e
import main_road_e2e
import mirror_e2e
import services_e2e
import windowed_e2e

SHADOW = (172, 168, 153)
WHITE = (255, 255, 255)
# The row the keyboard opened the menu on.
HOT_ROW = (150, 150, 150)
FILE_SEPARATORS = 4
# The pop-up window's frame, drawn by the layer around the items, is at most this thick.
BORDER = 4


def near(pixel, colour, tolerance=6):
    return all(abs(p - c) <= tolerance for p, c in zip(pixel[:3], colour))


def override_redirect_popup(display, photos):
    """A mapped window of the program that the window manager does not manage, or None."""
    own = display.run(["xdotool", "search", "--onlyvisible", "--pid",
                       str(photos.popen.pid)]).stdout.split()
    for w in own:
        info = display.run(["xwininfo", "-id", w]).stdout
        if "Override Redirect State: yes" in info and "Map State: IsViewable" in info:
            place = (int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1)),
                     int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1)))
            width, height = windowed_e2e.geometry(display, hex(int(w)))
            return hex(int(w)), place, (width, height)
    return None


def separator_rows(shot_path, place, size):
    """Rows of the pop-up whose left column shows an etched line, and whether every other row
    of that column is white or the highlighted row's grey."""
    shot = Image.open(shot_path).convert("RGB")
    # Inside the pop-up window's own raised border.
    x = place[0] + BORDER + 3
    lines = []
    others_white = True
    for y in range(place[1] + BORDER, place[1] + size[1] - BORDER):
        pixel = shot.getpixel((x, y))
        if near(pixel, SHADOW):
            lines.append(y - place[1])
        elif not near(pixel, WHITE) and not near(pixel, HOT_ROW):
            others_white = False
    return lines, others_white


def file_menu_rows(source):
    """The File pop-up's items in order, True for a separator, from menu bar 208's template."""
    rows = []
    inside = False
    with open(os.path.join(source, "app/photos/res/main_frame.rc.txt"), encoding="utf-8") as f:
        lines = [line.strip() for line in f]
    start = lines.index("menu 208")
    for line in lines[start + 1:]:
        if line == 'popup "&File"':
            inside = True
        elif inside and line == "end":
            return rows
        elif inside:
            rows.append(line == "separator")
    return rows


def item_rects(kinds, place, size, lines):
    """Screen rectangles of the pop-up's items: rows of one height for items and another for
    separators, stacked inside a frame of even thickness, chosen so that each separator's
    etched line (rows of the pop-up in `lines`) sits one pixel above its row's middle and the
    rows fill the pop-up. None when no such layout exists."""
    texts = kinds.count(False)
    for frame in range(BORDER + 1):
        inner = size[1] - 2 * frame
        for text_height in range(8, 60):
            separator_height = (inner - texts * text_height) / max(1, kinds.count(True))
            if separator_height != int(separator_height) or separator_height < 2:
                continue
            separator_height = int(separator_height)
            rects, etched, top = [], [], frame
            for separator in kinds:
                height = separator_height if separator else text_height
                rects.append([place[0] + frame, place[1] + top, place[0] + size[0] - frame,
                              place[1] + top + height])
                if separator:
                    etched.append(top + height // 2 - 1)
                top += height
            if etched == lines:
                return rects
    return None


def compare_with_oracle(d, h, background, ours, kinds, rects):
    """The pop-up's rows in `ours` against menu_pixels.py's drawing of them, texts masked: a
    text row keeps its first 8 columns, left of its label (shortcuts end at the row's right
    edge). Answers the number
    of differing pixels (ImageMagick's compare, 2% fuzz)."""
    shot = Image.open(ours).convert("RGB")
    items, masks = [], []
    for separator, rect in zip(kinds, rects):
        # The row the keyboard opened the menu on, if any, shows in its left column.
        selected = not separator and near(shot.getpixel((rect[0] + 2, rect[1] + 2)), HOT_ROW)
        items.append({"rect": rect, "separator": separator, "selected": selected,
                      "checked": False})
        if not separator:
            masks.append([rect[0] + 8, rect[1], rect[2], rect[3]])
    d.check(sum(item["selected"] for item in items) <= 1, f"more than one hot row: {items}")
    folder = os.path.join(h.dir, "oracle")
    os.makedirs(folder, exist_ok=True)
    case = {"background": background, "ours": ours, "alpha": 255, "items": items,
            "titles": [], "masks": masks,
            "expected": os.path.join(folder, "expected.png"),
            "masked": os.path.join(folder, "masked.png")}
    with open(os.path.join(folder, "case.json"), "w") as f:
        json.dump(case, f)
    oracle = os.path.join(h.real_source, "tests/oracles/menu_pixels.py")
    subprocess.run([sys.executable, oracle, "draw", os.path.join(folder, "case.json")],
                   check=True, timeout=d.WAIT * 2)
    compared = subprocess.run(["compare", "-metric", "AE", "-fuzz", "2%", case["masked"],
                               case["expected"], "null:"], capture_output=True, text=True,
                              timeout=d.WAIT * 2)
    return compared.stderr.strip()


def prepare_headlessly(d, h, folders, conf, env):
    """Signs in once through a headless `photos` on `folders` and makes an album, so that the
    windowed program starts on a store of its own and offers no sample album."""
    headless = d.start_photos(h, "headless", folders, conf, env)
    headless.wait_out("post 0x8017 0 0")
    mirror_e2e.wait_ready(d, headless)
    created = main_road_e2e.answer_of(d, headless, "mkalbum - Trip",
                                      ["created .*", "album not created.*"], d.WAIT)
    d.check(created.startswith("created /vl/10000/"), f"mkalbum: {created}")
    d.check(main_road_e2e.answer_of(d, headless, f"waitidle {d.WAIT * 3}",
                                    ["idle", "not idle"], d.WAIT * 3) == "idle",
            "the headless host did not settle")
    headless.send("quit")
    d.check(headless.wait_exit() == 0, f"the headless host ended with "
                                       f"{headless.popen.returncode}")


def sign(d, token, password):
    """The link signature as a shell computes it: MD5 of the token's first 63 characters
    followed by the password, upper case."""
    out = subprocess.run(["bash", "-c", 'printf \'%s%s\' "${s:0:63}" "$pw" | openssl dgst -md5'],
                         env={"PATH": "/usr/bin:/bin", "s": token, "pw": password},
                         capture_output=True, text=True, check=True, timeout=d.WAIT).stdout
    return out.split()[-1].upper()


def case_menus(d, h):
    fonts, server, folders, conf = windowed_e2e.case_setup(d, h)
    user, password = d.USERS["alice"]
    stubs, opened = login_e2e.xdg_open_stub(h)

    # The web site hands out real auto-login tokens.
    web = services_e2e.WebHost(d, h, {"users": {user: password}})
    with open(conf, newline="") as f:
        document = f.read()
    d.check('admin_hostname="127.0.0.1"' in document, "the configuration names no web host")
    with open(conf, "w", newline="") as f:
        f.write(document.replace('admin_hostname="127.0.0.1"',
                                 f'admin_hostname="localhost:{web.port}"'))
    prepare_headlessly(d, h, folders, conf, fonts)

    display = windowed_e2e.Display(d, h)
    display.start_openbox()
    env = windowed_e2e.photos_environment(h, folders, display.name)
    env.update(fonts)
    env["PATH"] = f"{stubs}:/usr/bin:/bin"
    photos = d.Proc(h, "photos", [h.args.photos, "--conf", conf], env=env)
    window = windowed_e2e.main_window(d, display, photos)
    windowed_e2e.focus(d, display, window)
    # The pointer away from where the pop-up opens, so no row is highlighted.
    display.run(["xdotool", "mousemove", "--sync", "900", "600"])
    background = os.path.join(h.dir, "background.png")
    display.run(["import", "-window", "root", background])

    display.run(["xdotool", "key", "alt+f"])
    found = {}

    def popup_mapped():
        found["popup"] = override_redirect_popup(display, photos)
        return found["popup"] is not None

    d.wait_until(popup_mapped, "an override-redirect pop-up of the program", d.WAIT)
    popup, place, size = found["popup"]
    shot_path = os.path.join(h.dir, "screen.png")
    seen = {}

    def drawn():
        display.run(["import", "-window", "root", shot_path])
        seen["rows"] = separator_rows(shot_path, place, size)
        return len(seen["rows"][0]) == FILE_SEPARATORS and seen["rows"][1]

    d.wait_until(drawn, "the File pop-up's white rows and four separators", d.WAIT)
    print(f"pop-up {popup} at {place} {size}, separators at rows {seen['rows'][0]}")
    kinds = file_menu_rows(d.SOURCE)
    rects = item_rects(kinds, place, size, seen["rows"][0])
    d.check(rects is not None, f"no layout of the File items {kinds} fits the pop-up {size} "
                               f"with separators at {seen['rows'][0]}")
    differing = compare_with_oracle(d, h, background, shot_path, kinds, rects)
    d.check(differing == "0", f"{differing} pixels of the File pop-up differ from the oracle's "
                              f"(see {h.dir}/oracle)")

    display.run(["xdotool", "key", "Escape"])
    display.run(["xdotool", "key", "Escape"])
    d.wait_until(lambda: display.map_state(popup) != "IsViewable", "the pop-up closed", d.WAIT)

    # Go to Web Albums acts once the store is ready: the key is pressed again until it does.
    last = [0.0]

    def address_opened():
        if login_e2e.opened_calls(opened):
            return True
        if time.monotonic() - last[0] > 5:
            windowed_e2e.focus(d, display, window)
            display.run(["xdotool", "key", "ctrl+l"])
            last[0] = time.monotonic()
        return False

    d.wait_until(address_opened, "the web albums' address handed to xdg-open", d.WAIT * 3)
    address = login_e2e.opened_calls(opened)[0]
    match = re.search(r"[?&]u=([^&]*)&p=([0-9A-F]{32})&s=(\w+)$", address)
    d.check(match is not None and match.group(1) == user, f"the address {address}")
    token = match.group(3)
    issued = [r["token"] for r in web.requests("/account/access/auto-login") if "token" in r]
    d.check(token in issued, f"the address's token {token} was not handed out: {issued}")
    d.check(match.group(2) == sign(d, token, password), f"the address's signature: {address}")

    windowed_e2e.focus(d, display, window)
    display.run(["xdotool", "key", "alt+f"])
    d.wait_until(popup_mapped, "the File pop-up again", d.WAIT)
    display.run(["xdotool", "key", "x"])
    windowed_e2e.check_ended(d, photos, folders, "E&xit")
    display.stop()
    d.check(server.stop() == 0, "server did not stop cleanly")
    web.proc.stop()


TRIP_COLOURS = [(200, 40, 40), (40, 160, 60)]
DELETE_DIALOGS = ("Delete Album", "Delete Photos")  # strings 160 and 152


def case_tree_delete(d, h):
    import numpy as np
    import windowed_props_e2e
    fonts, server, folders, conf = windowed_e2e.case_setup(d, h)
    trip = os.path.join(h.dir, "pictures", "Trip")
    os.makedirs(trip)
    for i, (r, g, b) in enumerate(TRIP_COLOURS):
        subprocess.run(["convert", "-size", "300x200", f"xc:rgb({r},{g},{b})", "-quality", "95",
                        os.path.join(trip, f"IMG_{i}.jpg")], check=True)
    windowed_e2e.import_headlessly(d, h, folders, conf, trip, fonts)
    d.check("Trip" in [windowed_props_e2e.windowed_edit_e2e.text_of(d.value(r, "dn"))
                       for r in windowed_props_e2e.store_albums(d, h, server, "before").values()],
            "the server holds no album Trip")

    display = windowed_e2e.Display(d, h)
    display.start_openbox()
    display.start_trayer()
    photos = windowed_e2e.start_photos(d, h, display, folders, server)
    window = windowed_e2e.main_window(d, display, photos)
    display.run(["xdotool", "windowsize", "--sync", window, "1000", "700"])
    shot_path = os.path.join(h.dir, "grid.png")

    def click(x, y, button="1"):
        display.run(["xdotool", "mousemove", "--sync", "--window", window, str(x), str(y),
                     "click", button])

    # Trip's row: the second row of the tree, below the root album's.
    row = (windowed_e2e.TREE_LEFT + 80, windowed_e2e.TREE_TOP + 20 + 10)
    click(*row)
    tile = {}

    def tile_shown():
        display.run(["import", "-window", window, shot_path])
        if not os.path.exists(shot_path):
            return False
        pixels = np.asarray(Image.open(shot_path).convert("RGB"), dtype=int)
        # Right of the navigation column.
        ys, xs = np.nonzero(np.all(np.abs(pixels[:, 250:] - TRIP_COLOURS[0]) <= 8, axis=2))
        if len(ys) < 100:
            return False
        tile["at"] = (int(xs.min() + xs.max()) // 2 + 250, int(ys.min() + ys.max()) // 2)
        return True

    d.wait_until(tile_shown, "a tile of Trip in the grid", d.WAIT * 2)
    click(*tile["at"])
    time.sleep(1)

    click(*row, button="3")
    found = {}

    def popup_mapped():
        found["popup"] = override_redirect_popup(display, photos)
        return found["popup"] is not None

    d.wait_until(popup_mapped, "the album's menu", d.WAIT)
    # From the bottom: Show Album Properties, Rename, Delete.
    display.run(["xdotool", "key", "--delay", "100", "Up", "Up", "Up", "Return"])
    titles = {}

    def asked():
        for title in DELETE_DIALOGS:
            shown = display.run(["xdotool", "search", "--onlyvisible", "--name",
                                 f"^{title}$"]).stdout.split()
            if shown:
                titles[title] = hex(int(shown[0]))
        return bool(titles)

    d.wait_until(asked, "the delete question", d.WAIT)
    d.check(list(titles) == ["Delete Album"], f"Delete on Trip's row asked {list(titles)}")
    dialog = titles["Delete Album"]
    display.run(["xdotool", "windowactivate", "--sync", dialog])
    display.run(["xdotool", "key", "Return"])
    windowed_e2e.wait_gone(d, display, "Delete Album", "the end of the album question")

    names = []

    def deleted():
        albums = windowed_props_e2e.store_albums(d, h, server, f"after{len(names)}")
        names[:] = [windowed_props_e2e.windowed_edit_e2e.text_of(d.value(r, "dn"))
                    for r in albums.values()]
        return bool(albums) and "Trip" not in names
    d.wait_until(deleted, "no album Trip in the server's store", d.WAIT * 3,
                 seen=lambda: f"the server's album names: {names}")
    print(f"the server's albums after the delete: {names}")
    windowed_e2e.close_with_ctrl_w(d, display, window, photos, folders, server)


def main(argv):
    return login_e2e.run_cases(argv, globals(), with_client=False)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
