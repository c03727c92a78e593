#!/usr/bin/python3
"""What photos-server does with what clients upload, end to end on loopback:

  server_work_e2e.py --server BIN --client BIN --photos BIN --source DIR CASE

  variants     photos (alice) imports five ImageMagick pictures; the server makes each photo's
               "jpg400x400" file (identify: 400 on the longer side, quality 85; PSNR against
               ImageMagick's own "-resize 400x400" of the source at least 30 dB) and records it
               on the server in the photo's record. A second computer of alice on fresh folders
               then lists every photo with its tile, draws the album (no tile left on the
               "loading" picture, each tile within 30 dB of ImageMagick's copy reduced to the
               tile) and holds no "orig" file.
  variants_kill  twenty pictures uploading while the server makes copies: the server is killed
               (SIGKILL) once it has made some, started again on the same folder, and every photo
               ends with exactly one "jpg400x400" file and member; db5.3_verify passes on the
               server's store.
  copies_quota  alice, whose file quota is exactly what her originals take, imports a picture of
               each size and aspect the program's copies come in (larger than the large copy's
               frame, the frame itself, smaller, portrait, square, panoramas both ways): every
               original and every "jpg1600x1200" ends on the server, none refused for her quota.
  corrupt      a photo whose uploaded "jpg1600x1200" is no picture gets no small copy and one
               error line; the server goes on and makes the next photo's copy.
  data_folder  the shipped server.properties (only its port changed, as tests never take the
               shipped one) starts as a normal user with XDG_DATA_HOME (and, in a second run,
               only HOME) pointing into the case's folder: the data folder is created there,
               mode 0700, and holds the store.

Uses the harnesses of app/server/tests/e2e_driver.py, login_e2e.py and main_road_e2e.py (every
wait has a deadline; no process or port is left behind).
"""

import glob
import os
import re
import signal
import stat
import subprocess
import sys
import time

import numpy
from PIL import Image

import draw_e2e
import login_e2e
import main_road_e2e
import mirror_e2e

SMALL = "jpg400x400"
# 4:3 pictures, so that every tile's picture sits where draw_e2e's grid says.
PICTURES = [(2000, 1500), (1600, 1200), (1200, 900), (800, 600), (640, 480)]
MIN_PSNR = 30.0


def picture_box(index):
    """draw_e2e's picture box of a 4:3 photo, in the drawing command's rows of four."""
    columns = (draw_e2e.SURFACE_WIDTH - draw_e2e.GAP) // draw_e2e.CELL
    left, top, right, bottom = draw_e2e.picture_box(index % columns)
    down = (index // columns) * draw_e2e.CELL
    return left, top + down, right, bottom + down


def psnr(a, b):
    mse = numpy.mean((numpy.asarray(a, dtype=float) - numpy.asarray(b, dtype=float)) ** 2)
    return float("inf") if mse == 0 else 10 * numpy.log10(255.0 ** 2 / mse)


def small_files(server):
    return sorted(glob.glob(os.path.join(server.data, "files", "**", f"*.{SMALL}.jpg"),
                            recursive=True))


def reference_copy(d, h, source):
    """ImageMagick's own 400-pixel copy of `source`, as an RGB array."""
    out = os.path.join(h.dir, os.path.basename(source) + ".ref.png")
    subprocess.run(["convert", source, "-resize", "400x400", out], check=True, timeout=d.WAIT)
    return Image.open(out).convert("RGB")


def start_user(d, h, server, name, user, env_extra=None, prefix=None):
    """The desktop program of `user` on fresh folders (h.dir/name), ready; `prefix` comes before
    its command (a tracer)."""
    conf = os.path.join(h.dir, f"{name}.xml")
    d.photos_configuration(h, server.port, conf)
    if user != "alice":
        with open(conf) as f:
            text = f.read()
        for alice, other in zip(d.USERS["alice"], d.USERS[user]):
            text = text.replace(alice, other)
        with open(conf, "w") as f:
            f.write(text)
    proc = d.start_photos(h, name, os.path.join(h.dir, name), conf, env_extra, prefix)
    proc.wait_out("post 0x8017 0 0")
    mirror_e2e.wait_ready(d, proc)
    return proc


def make_pictures(d, h, sizes, name):
    """ImageMagick pictures of `sizes` in h.dir/pictures/`name`: (the folder, their paths)."""
    folder = os.path.join(h.dir, "pictures", name)
    os.makedirs(folder)
    sources = []
    for i, (width, height) in enumerate(sizes):
        path = os.path.join(folder, f"IMG_{i:02}.jpg")
        d.photo_jpeg(path, width, height, i + 1)
        sources.append(path)
    return folder, sources


def import_pictures(d, h, proc, sizes, name, made=None):
    folder, sources = made or make_pictures(d, h, sizes, name)
    answer = main_road_e2e.answer_of(d, proc, f"import - {folder}",
                                     ["importing .*", "import refused.*"], d.WAIT)
    d.check(answer.startswith("importing /vl/10000/"), f"import: {answer}")
    return answer[len("importing "):], sources


def wait_uploads(d, proc):
    for command, done in ((f"waitidle {d.WAIT * 3}", "idle"),
                          (f"waituploads {d.WAIT * 3}", "uploads done")):
        got = main_road_e2e.answer_of(d, proc, command, ["idle", "not idle", "uploads done",
                                                         "uploads pending"], d.WAIT * 3)
        d.check(got == done, f"{command}: {got}")


def source_of_photo(d, records, sources):
    """{photo path: source file} by the import path the photo records."""
    found = {}
    for path, record in main_road_e2e.photo_records(records).items():
        imported = record_text(d, record, "import_path")
        match = [s for s in sources if imported.endswith(os.path.basename(s))]
        found[path] = match[0] if len(match) == 1 else None
    return found


def record_text(d, record, name):
    value = d.value(record, name)
    return value.decode("utf-8", errors="replace") if isinstance(value, bytes) else str(value)


def check_small_members(d, records, photos):
    for path in photos:
        info = d.member(records[path], SMALL)
        d.check(info is not None and d.value(info, "PresentOnServer"),
                f"{path} has no {SMALL} on the server in its record")


def case_variants(d, h):
    server = login_e2e.start_server(h, "server")
    first = start_user(d, h, server, "first", "alice")
    album, sources = import_pictures(d, h, first, PICTURES, "Trip")
    wait_uploads(d, first)
    login_e2e.quit_photos(d, first)
    d.wait_until(lambda: len(small_files(server)) == len(sources),
                 f"{len(sources)} {SMALL} files on the server")

    # The second computer: fresh folders, the same user; the photos listed once the server's
    # small copies reached it.
    fonts = {"FONTCONFIG_FILE": os.path.join(h.real_source, "lib/platform/ui/tests/fonts.conf")}
    folders = os.path.join(h.dir, "second")
    second = start_user(d, h, server, "second", "alice", fonts)
    d.wait_until(lambda: main_road_e2e.tree_tiles(mirror_e2e.tree(d, second)).get("Trip", (0,))[0]
                 == len(sources), f"{len(sources)} tiles of Trip on the second computer")
    count, tiles = main_road_e2e.tree_tiles(mirror_e2e.tree(d, second))["Trip"]
    d.check(count == len(tiles) == len(sources), f"Trip on the second computer: {count} {tiles}")

    # The mirror precaches the received photos' "jpg1600x1200" files; drawing waits for that
    # to end, so that every tile's request meets a settled file cache.
    copies = os.path.join(folders, "data", "Velmorant Photos", "files")
    d.wait_until(lambda: len([p for p in main_road_e2e.files_under(copies)
                              if ".jpg1600x1200." in p]) == len(sources),
                 "the second computer's precached copies")
    loading = numpy.asarray(Image.open(os.path.join(h.real_source, "app/photos/res/loading.png"))
                            .convert("RGB"), dtype=int)
    picture_file = os.path.join(h.dir, "second.png")
    deadline = time.monotonic() + d.WAIT
    while True:
        answer = main_road_e2e.answer_of(d, second, f"drawalbum {album} {draw_e2e.SIZE} "
                                         f"{picture_file}", ["drew .*", "not drawn .*",
                                                             "no album .*"], d.WAIT)
        d.check(answer == f"drew {album} {len(sources)}", f"drawalbum: {answer}")
        pixels = numpy.asarray(Image.open(picture_file).convert("RGB"), dtype=int)
        waiting = []
        for i in range(len(sources)):
            left, top, _, _ = picture_box(i)
            block = pixels[top + 5:top + 5 + loading.shape[0],
                           left + 5:left + 5 + loading.shape[1]]
            if numpy.array_equal(block, loading):
                waiting.append(i)
        if not waiting or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    d.check(not waiting, f"tiles {waiting} still show the placeholder")
    login_e2e.quit_photos(d, second)
    downloaded = main_road_e2e.files_under(os.path.join(folders, "data", "Velmorant Photos",
                                                        "files"))
    # The store mirror precaches the "jpg1600x1200" copies of received photos while its cache
    # has room; the originals stay on the server.
    d.check(not [p for p in downloaded if ".orig." in p],
            f"the second computer downloaded {downloaded}")
    d.check(server.stop() == 0, "server did not stop cleanly")

    # The server's files and records.
    served = d.store_records(h.real_source, os.path.join(server.data, "store"))
    photos = main_road_e2e.photo_records(served)
    d.check(len(photos) == len(sources), f"{len(photos)} photos on the server")
    check_small_members(d, served, photos)
    by_name = {os.path.basename(p).split(".")[0]: p for p in small_files(server)}
    figures = []
    unmatched = list(range(len(sources)))
    for path, source in source_of_photo(d, served, sources).items():
        d.check(source is not None, f"no source for {path}")
        small = by_name[path.rsplit("/", 1)[1]]
        size = subprocess.run(["identify", "-format", "%w %h %Q", small], capture_output=True,
                              text=True, timeout=d.WAIT, check=True).stdout.split()
        width, height, quality = (int(v) for v in size)
        reference = reference_copy(d, h, source)
        d.check(max(width, height) == 400 and (width, height) == reference.size,
                f"{small} is {width} x {height}, ImageMagick's copy {reference.size}")
        d.check(quality == 85, f"{small} has the JPEG quality {quality}")
        made = psnr(Image.open(small).convert("RGB"), reference)
        # The tile that shows this photo: the best match among the drawn picture areas, each
        # area against the reference reduced to it.
        scores = []
        for i in unmatched:
            left, top, right, bottom = picture_box(i)
            want = reference.resize((right - left, bottom - top), Image.Resampling.BOX)
            scores.append((psnr(pixels[top:bottom, left:right][3:-3, 3:-3],
                                numpy.asarray(want)[3:-3, 3:-3]), i))
        drawn, tile = max(scores)
        unmatched.remove(tile)
        figures.append((os.path.basename(source), width, height, round(made, 1),
                        round(drawn, 1)))
        d.check(made >= MIN_PSNR, f"{small}: PSNR {made:.1f} dB against ImageMagick")
        d.check(drawn >= MIN_PSNR, f"the tile of {path}: PSNR {drawn:.1f} dB")
    print("source, small copy size, PSNR of the file and of the tile (dB):")
    for figure in figures:
        print("  ", figure)


def case_variants_kill(d, h):
    server = login_e2e.start_server(h, "server")
    first = start_user(d, h, server, "first", "alice")
    # Landscape, portrait and two pictures already below 400 pixels (never enlarged).
    sizes = [(1600 - 40 * i, 1200 - 20 * i) if i % 2 else (900 - 20 * i, 1200 - 10 * i)
             for i in range(18)] + [(300, 200), (240, 320)]
    _, sources = import_pictures(d, h, first, sizes, "Many")
    # The import makes its own copies and thumbnails first: on a loaded machine that takes a
    # while before the first upload.
    d.wait_until(lambda: len(small_files(server)) >= 2, "the server's first small copies",
                 d.WAIT * 3)
    made_before = len(small_files(server))
    os.killpg(server.popen.pid, signal.SIGKILL)
    server.popen.wait(timeout=d.WAIT)
    again = h.start_server(server.data, port=server.port)
    wait_uploads(d, first)
    login_e2e.quit_photos(d, first)
    uploaded = glob.glob(os.path.join(server.data, "files", "**", "*.jpg1600x1200.jpg"),
                         recursive=True)
    d.check(len(uploaded) == len(sources), f"only {len(uploaded)} photos reached the server")
    d.wait_until(lambda: len(small_files(again)) == len(uploaded),
                 f"{len(uploaded)} {SMALL} files after the restart", d.WAIT * 2)

    def recorded():
        return again.log().count("made the small copy of ")
    time.sleep(1)
    d.check(again.stop() == 0, "the restarted server did not stop cleanly")
    # store_records runs db5.3_recover and db5.3_verify first.
    served = d.store_records(h.real_source, os.path.join(server.data, "store"))
    photos = main_road_e2e.photo_records(served)
    d.check(len(photos) == len(uploaded), f"{len(photos)} photos on the server")
    check_small_members(d, served, photos)
    names = [os.path.basename(p).split(".")[0] for p in small_files(again)]
    d.check(sorted(names) == sorted(p.rsplit("/", 1)[1] for p in photos),
            f"the small copies {names} are not one per photo")
    by_name = {os.path.basename(p).split(".")[0]: p for p in small_files(again)}
    for path, source in source_of_photo(d, served, sources).items():
        small = by_name[path.rsplit("/", 1)[1]]
        d.check(source is not None, f"no source for {path}")
        got, want = (subprocess.run(command, capture_output=True, text=True, timeout=d.WAIT,
                                    check=True).stdout
                     for command in (["identify", "-format", "%w %h", small],
                                     ["convert", source, "-resize", "400x400>", "-format",
                                      "%w %h", "info:"]))
        d.check(got == want, f"{small} is {got}, ImageMagick shrinks {source} to {want}")
    print(f"{len(photos)} photos of {len(sources)} pictures; {made_before} small copies before "
          f"the kill, {recorded()} recorded after the restart")


def case_copies_quota(d, h):
    sizes = [(2400, 1800), (1600, 1200), (800, 600), (1200, 1600), (1500, 1500), (3200, 1000),
             (700, 2100)]
    made = make_pictures(d, h, sizes, "Sizes")
    quota = sum(os.path.getsize(p) for p in made[1])
    server = login_e2e.start_server(h, "server", props={"alice_file_quota": str(quota)})
    first = start_user(d, h, server, "first", "alice")
    import_pictures(d, h, first, sizes, "Sizes", made)
    wait_uploads(d, first)
    login_e2e.quit_photos(d, first)
    d.check(server.stop() == 0, "server did not stop cleanly")
    served = d.store_records(h.real_source, os.path.join(server.data, "store"))
    photos = main_road_e2e.photo_records(served)
    d.check(len(photos) == len(sizes), f"{len(photos)} photos on the server")
    for path in photos:
        for key in ("orig", "jpg1600x1200"):
            info = d.member(served[path], key)
            d.check(info is not None and d.value(info, "PresentOnServer"),
                    f"{path} {key} not on the server")
    copies = glob.glob(os.path.join(server.data, "files", "**", "*.jpg1600x1200.jpg"),
                       recursive=True)
    d.check(len(copies) == len(sizes), f"the large copies on the server: {copies}")
    print(f"originals {quota} bytes, large copies "
          f"{sum(os.path.getsize(p) for p in copies)} bytes")


def case_corrupt(d, h):
    server = login_e2e.start_server(h, "server")
    client = h.start_client("client", server.port, "alice")
    client.wait_out("ready ")
    d.ask(client, "sync", "sync started")
    orig = os.path.join(h.dir, "orig.jpg")
    d.photo_jpeg(orig, 640, 480, 1)
    broken = os.path.join(h.dir, "broken.jpg")
    with open(broken, "wb") as f:
        f.write(b"\xff\xd8\xff\xe0" + os.urandom(20_000))
    for name, copy in (("broken", broken), ("good", orig)):
        d.check(d.ask(client, f"addgroup {name} {orig} {copy}", "").startswith("saved "),
                f"{name} not saved")
    # The good photo's copy is made after the broken one was tried: the server lived on.
    def broken_logged():
        return [line for line in server.log().splitlines() if "[error] [photos.server.variants]"
                in line and "broken.jpg1600x1200" in line]
    d.wait_until(lambda: len(small_files(server)) == 1 and broken_logged(),
                 "the good photo's copy and the broken one's error line")
    client.send("exit")
    d.check(client.wait_exit() == 0, f"the client ended with {client.popen.returncode}")
    d.check(server.stop() == 0, "server did not stop cleanly")
    served = d.store_records(h.real_source, os.path.join(server.data, "store"))
    d.check(d.member(served["/vl/10000/broken"], SMALL) is None, "the broken photo has a copy")
    d.check(d.member(served["/vl/10000/good"], SMALL) is not None, "the good photo has none")
    d.check(os.path.basename(small_files(server)[0]).startswith("good."),
            f"the copy made: {small_files(server)}")


def case_data_folder(d, h):
    shipped = os.path.join(h.real_source, "app/server/server.properties")
    with open(shipped) as f:
        text = f.read()
    d.check("/var/lib" not in re.search(r"^data_folder=(.*)$", text, re.M).group(1),
            "the shipped data folder is not the user's")
    # The service runs as a normal user (nobody), who must reach the case's folder.
    os.chmod(h.dir, 0o711)
    for name, env_extra, folder in (
            ("xdg", {"XDG_DATA_HOME": os.path.join(h.dir, "xdg", "share")},
             os.path.join(h.dir, "xdg", "share", "photos-server")),
            ("home", {"HOME": os.path.join(h.dir, "home")},
             os.path.join(h.dir, "home", ".local", "share", "photos-server"))):
        port = d.free_port()
        props = os.path.join(h.dir, f"{name}.properties")
        with open(props, "w") as f:
            # A later line replaces an earlier value: only the port differs from the shipped file.
            f.write(text + f"\nlisten_port={port}\n")
        env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(h.dir, "nohome")}
        env.update(env_extra)
        # As in a real home, the user's folders above the service's exist before it starts.
        os.makedirs(os.path.dirname(os.path.dirname(folder)), exist_ok=True)
        os.chown(os.path.dirname(os.path.dirname(folder)), nobody_uid(), -1)
        server = d.Proc(h, f"server_{name}",
                        ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                         h.args.server, "--conf",
                         os.path.join(h.real_source, "app/server/server.xml"), "--props", props],
                        env=env)
        listening = f"Listening on  127.0.0.1:{port}"
        d.wait_until(lambda: listening in server.log() or not server.alive(), "server start")
        d.check(listening in server.log(), f"{server.name} ended with {server.popen.returncode}")
        h.ports.add(port)
        mode = stat.S_IMODE(os.stat(folder).st_mode)
        d.check(mode == 0o700, f"{folder} has mode {oct(mode)}")
        d.check(os.stat(folder).st_uid == nobody_uid(), f"{folder} is not the user's")
        d.check(os.path.isdir(os.path.join(folder, "store")), f"no store in {folder}")
        d.check(server.stop() == 0, f"{server.name} did not stop cleanly")
        print(f"{name}: {folder} mode {oct(mode)}")


def nobody_uid():
    import pwd
    return pwd.getpwnam("nobody").pw_uid


def main(argv):
    return login_e2e.run_cases(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
