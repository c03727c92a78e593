#!/usr/bin/python3
"""The desktop program's device import, update and print cart commands, as separate processes
on loopback:

  services_e2e.py --server BIN --client BIN --photos BIN --source DIR CASE

  device_import  a camera card (the device tests' fixture) named to the program as the camera
                 library's "Directory Browse" camera: "devices" lists it; "deviceimport" leaves
                 byte-identical copies of its pictures in the destination folder (cmp) and a
                 new album named after the camera, whose photos the server's store holds
  scanner_import SANE's test backend as the only scanner: "devices" lists it; "deviceimport"
                 leaves one scan, a JPEG of the size scanimage gets, stored as the original of
                 one photo in a new album named after the scanner
  update         the installer, signed by a test CA the copy of the program ships as its
                 anchors, is downloaded below a cache folder with a blank in its path, checked
                 and started (its $0 is its path); the program ends with 0, "LOGGING ENDS" last
  auto_proxy     automatic proxy settings with a proxy auto-config script, served on loopback,
                 that names squid for the service: the program signs in and uploads a photo
                 through squid, whose access log shows the CONNECT to photos-server
  cart           product list, two photos added and the signed cart page opened, every web
                 request through squid with Basic authentication

The program signs in as alice against photos-server. The web site is web_test_host.py; the
opener is a stub "xdg-open" first on PATH. Uses the harnesses of app/server/tests/e2e_driver.py,
login_e2e.py and mirror_e2e.py (every wait has a deadline; no process or port is left behind).
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import urllib.request

import login_e2e
import mirror_e2e

HERE = os.path.dirname(os.path.abspath(__file__))
CAMERA = "Directory Browse"
# The scanner of SANE's test backend.
SCANNER = "test:0"
# The extensions a picture format handles; device import passes everything else over.
PICTURE_EXTENSIONS = {"jpg", "jpeg", "jp2", "jp2000", "bmp"}
SIGNER = "Velmorant, Inc."


def run(d, argv, **kwargs):
    return subprocess.run(argv, check=True, timeout=d.WAIT, capture_output=True, **kwargs)


def start_program(d, h, name, folders, web_port=None, env=None, update_path=None):
    """photos-server's client: the compiled-in document against the server with alice's login,
    the web host as admin_hostname, the web services' loggers at level 8."""
    conf = os.path.join(h.dir, name + ".xml")
    d.photos_configuration(h, h.server.port, conf)
    with open(conf, newline="") as f:
        document = f.read()
    if web_port is not None:
        document = document.replace('admin_hostname="127.0.0.1"',
                                    f'admin_hostname="localhost:{web_port}"')
    if update_path is not None:
        document = re.sub(r'update_path="[^"]*"', f'update_path="{update_path}"', document)
    sync_logger = "<logger name='datastore.sync' level='debug3'/>"
    d.check(sync_logger in document, "the configuration has no sync logger to add to")
    document = document.replace(
        sync_logger,
        sync_logger +
        "<logger name='photos.autoupdater' level='debug2'/>"
        "<logger name='photos.carttask' level='debug2'/>")
    with open(conf, "w", newline="") as f:
        f.write(document)
    proc = d.start_photos(h, name, folders, conf, env)
    proc.wait_out("post 0x8017 0 0")
    mirror_e2e.wait_ready(d, proc)
    return proc


def answer_lines(d, proc, command, prefixes, what):
    """Sends `command` and waits for the first line after it that starts with one of
    `prefixes`; answers every line after the command up to and including that one, but for the
    status line's changes, which come on their own meanwhile."""
    before = len(proc.out().splitlines())
    proc.send(command)

    def found():
        lines = proc.out().splitlines()[before:]
        return next((i for i, line in enumerate(lines) if line.startswith(prefixes)), None)

    d.wait_until(lambda: found() is not None or not proc.alive(), what)
    at = found()
    d.check(at is not None, f"{proc.name} ended before {what}")
    return [line for line in proc.out().splitlines()[before:before + at + 1]
            if not line.startswith("status ")]


# ---------------------------------------------------------------- device import


def card_pictures(d, card):
    """{destination name: fixture file} of the pictures the camera client lists for the card
    as the Directory Browse camera, named as device import names them: the file name up to its
    last ".", "_" for an empty, "." or ".." name."""
    listing = run(d, ["gphoto2", "--camera", CAMERA, "--port", f"disk:{card}", "--list-files"],
                  text=True).stdout
    pictures, folder = {}, None
    for line in listing.splitlines():
        heading = re.match(r"There (?:are \d+ files|is \d+ file|is no file) in folder '(.*)'\.",
                           line)
        if heading:
            folder = heading.group(1)
            continue
        entry = re.match(r"#\d+\s+(\S+)", line)
        if not entry:
            continue
        name, dot, extension = entry.group(1).rpartition(".")
        if not dot or extension.lower() not in PICTURE_EXTENSIONS:
            continue
        if name in ("", ".", ".."):
            name = "_"
        pictures[f"{name}.{extension}"] = os.path.join(card, folder.lstrip("/"), entry.group(1))
    return pictures


def case_device_import(d, h):
    card = os.path.join(h.dir, "media", "CARD")
    run(d, [sys.executable, os.path.join(h.real_source, "lib/platform/os/tests/device_fixture.py"),
            "card", card])
    pictures = card_pictures(d, card)
    d.check(len(pictures) >= 4, f"the camera client lists {sorted(pictures)}")

    h.server = login_e2e.start_server(h, "server")
    folders = os.path.join(h.dir, "photos")
    # An empty SANE configuration: no scanner backend probes the machine's ports.
    no_scanners = os.path.join(h.dir, "no-scanners")
    os.makedirs(no_scanners)
    photos = start_program(d, h, "photos", folders,
                           env={"VL_PHOTOS_CAMERAS": f"{CAMERA}@disk:{card}",
                                "SANE_CONFIG_DIR": no_scanners})
    listed = answer_lines(d, photos, "devices", ("end of devices",), "the device list")
    d.check(f"device {CAMERA}" in listed, f"the device list: {listed}")
    missing = answer_lines(d, photos, f"deviceimport {h.dir}/none No Such Camera",
                           ("device ",), "the answer for an unknown device")
    d.check(missing[-1] == "device not found No Such Camera", f"an unknown device: {missing}")

    destination = os.path.join(h.dir, "imported")
    answer = answer_lines(d, photos, f"deviceimport {destination} {CAMERA}",
                          ("device import ended", "device import failed", "device not found"),
                          "the end of the device import")
    started = [line for line in answer if line.startswith("device import started ")]
    d.check(len(started) == 1 and answer[-1] == f"device import ended 0 {len(pictures)}",
            f"the device import answered {answer}")
    album = started[0][len("device import started "):]

    # Exactly the pictures, each a byte-identical copy.
    d.check(sorted(os.listdir(destination)) == sorted(pictures),
            f"the destination holds {sorted(os.listdir(destination))}")
    for name, original in pictures.items():
        same = subprocess.run(["cmp", original, os.path.join(destination, name)],
                              capture_output=True, timeout=d.WAIT)
        d.check(same.returncode == 0, f"{name} differs from {original}: {same.stdout}")

    tree = mirror_e2e.tree(d, photos)
    d.check(CAMERA in mirror_e2e.names_at_depth(tree, 1),
            f"no album {CAMERA} under the root:\n" + "\n".join(tree))

    # Another computer of alice receives the album with every photo, from the server only.
    other = h.start_client("other", h.server.port, "alice")
    other.wait_out("ready ")
    d.ask(other, "sync", "sync started")
    received = d.ask(other, f"showalbum {album.rsplit('/', 1)[1]} {len(pictures)} 0 0 {d.WAIT}",
                     "", d.WAIT + 5)
    d.check(received.startswith(f"album {album} "), f"the other computer's album: {received}")
    other.send("exit")
    d.check(other.wait_exit() == 0, f"the other computer ended with {other.popen.returncode}")
    login_e2e.quit_photos(d, photos)
    d.check(h.server.stop() == 0, "server did not stop cleanly")

    served = d.store_records(h.real_source, os.path.join(h.server.data, "store"))
    stored = set()
    d.check(album in served and served[album].otype.startswith(b"VlAlbum."),
            f"the server's store holds no album at {album}")
    for path, record in served.items():
        vm = d.field(record, "vm")
        if vm is not None and record.otype.startswith(b"VlPhoto.") and any(
                f.name == f"{album}$files".encode() for f in vm.value.fields):
            stored.add(path)
    d.check(len(stored) == len(pictures),
            f"the server's store holds {len(stored)} photos of {album}, not {len(pictures)}")


def sha256_file(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def case_scanner_import(d, h):
    # SANE's test backend alone, as one colour scanner; the camera library finds no camera.
    sane = os.path.join(h.dir, "sane")
    os.makedirs(sane)
    with open(os.path.join(sane, "dll.conf"), "w") as f:
        f.write("test\n")
    with open(os.path.join(sane, "test.conf"), "w") as f:
        f.write('number_of_devices 1\nmode Color\nresolution 50.0\ntest-picture "Color pattern"\n')
    scan_env = dict(os.environ, SANE_CONFIG_DIR=sane)
    reference = os.path.join(h.dir, "reference.pnm")
    with open(reference, "wb") as f:
        subprocess.run(["scanimage", "-d", SCANNER, "--format=pnm"], stdout=f, env=scan_env,
                       check=True, timeout=d.WAIT)
    size = run(d, ["identify", "-format", "%w %h", reference]).stdout.decode()

    h.server = login_e2e.start_server(h, "server")
    folders = os.path.join(h.dir, "photos")
    photos = start_program(d, h, "photos", folders, env={"SANE_CONFIG_DIR": sane})
    listed = answer_lines(d, photos, "devices", ("end of devices",), "the device list")
    d.check(f"device {SCANNER}" in listed, f"the device list: {listed}")

    destination = os.path.join(h.dir, "scanned")
    answer = answer_lines(d, photos, f"deviceimport {destination} {SCANNER}",
                          ("device import ended", "device import failed", "device not found"),
                          "the end of the scanner import")
    started = [line for line in answer if line.startswith("device import started ")]
    d.check(len(started) == 1 and answer[-1] == "device import ended 0 1",
            f"the scanner import answered {answer}")
    d.check(os.listdir(destination) == ["Scan.jpg"],
            f"the destination holds {os.listdir(destination)}")
    scan = os.path.join(destination, "Scan.jpg")
    described = run(d, ["identify", "-format", "%m %w %h", scan]).stdout.decode()
    d.check(described == f"JPEG {size}", f"the scan is {described}, scanimage's {size}")

    # The scan is stored as one photo whose original, uploaded to the server, is that JPEG.
    files = os.path.join(h.server.data, "files")
    wanted = sha256_file(scan)

    def originals():
        found = []
        for root, _, names in os.walk(files):
            found += [os.path.join(root, n) for n in names if n.endswith(".orig.jpg")]
        return found
    d.wait_until(lambda: len(originals()) == 1 and sha256_file(originals()[0]) == wanted,
                 "the scan's original on the server")
    described = run(d, ["identify", "-format", "%m %w %h", originals()[0]]).stdout.decode()
    d.check(described == f"JPEG {size}", f"the stored original is {described}")
    tree = mirror_e2e.tree(d, photos)
    d.check(SCANNER in mirror_e2e.names_at_depth(tree, 1),
            f"no album {SCANNER} under the root:\n" + "\n".join(tree))
    # Both copies are up before the program is told to quit, so it has nothing to ask.
    d.check(answer_lines(d, photos, f"waituploads {d.WAIT}", ("uploads ",),
                         "the uploads")[-1] == "uploads done", "the uploads did not end")
    login_e2e.quit_photos(d, photos)
    d.check(h.server.stop() == 0, "server did not stop cleanly")


# ---------------------------------------------------------------- web host, PKI, squid


class WebHost:
    """web_test_host.py in a folder of its own."""

    def __init__(self, d, h, config):
        self.folder = os.path.join(h.dir, "web")
        os.makedirs(self.folder)
        with open(os.path.join(self.folder, "config.json"), "w") as f:
            json.dump(config, f)
        self.proc = d.Proc(h, "web", [sys.executable, os.path.join(HERE, "web_test_host.py"),
                                      self.folder])
        port = os.path.join(self.folder, "port")
        d.wait_until(lambda: os.path.exists(port) or not self.proc.alive(), "the web host's port")
        with open(port) as f:
            self.port = int(f.read())
        h.ports.add(self.port)

    def file(self, name):
        return os.path.join(self.folder, name)

    def requests(self, route_end=""):
        if not os.path.exists(self.file("requests.jsonl")):
            return []
        with open(self.file("requests.jsonl"), encoding="utf-8") as f:
            entries = [json.loads(line) for line in f]
        return [e for e in entries if e["route"].endswith(route_end)]


def make_pki(d, folder):
    """A test CA and a code-signing certificate of SIGNER issued by it."""
    os.makedirs(folder)

    def path(name):
        return os.path.join(folder, name)
    run(d, ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-nodes", "-days", "5", "-keyout", path("ca.key"), "-out", path("ca.pem"), "-subj",
            "/CN=Test Root", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
            "keyUsage=keyCertSign"])
    with open(path("ext.cnf"), "w") as f:
        f.write("keyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n")
    run(d, ["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-nodes", "-keyout", path("signer.key"), "-out", path("signer.csr"), "-subj",
            f"/CN={SIGNER}"])
    run(d, ["openssl", "x509", "-req", "-days", "5", "-in", path("signer.csr"), "-CA",
            path("ca.pem"), "-CAkey", path("ca.key"), "-CAcreateserial", "-extfile",
            path("ext.cnf"), "-out", path("signer.pem")])
    return path


def program_copy(h, anchors):
    """The program installed in a folder of its own, with its branding and `anchors` as the
    trust anchors it ships ("update-anchors.pem" beside it)."""
    folder = os.path.join(h.dir, "installed")
    os.makedirs(folder)
    program = os.path.join(folder, "photos")
    shutil.copy2(h.args.photos, program)
    shutil.copytree(os.path.join(os.path.dirname(h.args.photos), "branding"),
                    os.path.join(folder, "branding"))
    shutil.copy(anchors, os.path.join(folder, "update-anchors.pem"))
    return program


class Squid:
    """Debian's squid on a free loopback port, one Basic account (open to loopback without
    `user`), `extra` added to its configuration; like the HTTP proxy tests' fixture
    (lib/framework/tests/test_squid_util.h)."""

    def __init__(self, d, h, user=None, password=None, extra=""):
        self.folder = os.path.join(h.dir, "squid")
        os.makedirs(self.folder)
        access = "http_access allow localhost\n"
        if user is not None:
            hashed = run(d, ["openssl", "passwd", "-apr1", password], text=True).stdout.strip()
            with open(self.file("passwd"), "w") as f:
                f.write(f"{user}:{hashed}\n")
            access = (f"auth_param basic program /usr/lib/squid/basic_ncsa_auth "
                      f"{self.folder}/passwd\n"
                      "auth_param basic realm testrealm\nauth_param basic children 2\n"
                      "acl authed proxy_auth REQUIRED\nhttp_access allow authed\n")
        for attempt in range(5):
            self.port = d.free_port()
            with open(self.file("squid.conf"), "w") as f:
                f.write(f"http_port 127.0.0.1:{self.port}\n"
                        f"pid_filename {self.folder}/squid.pid\n"
                        f"access_log stdio:{self.folder}/access.log\n"
                        f"cache_log {self.folder}/cache.log\n"
                        "cache deny all\nshutdown_lifetime 1 seconds\n" + access +
                        "http_access deny all\n" + extra)
            if os.geteuid() == 0:
                # Squid switches to the account "proxy", which must write its logs here and
                # pass through the case's folder to get here.
                run(d, ["chown", "-R", "proxy", self.folder])
                os.chmod(h.dir, 0o711)
            self.proc = d.Proc(h, f"squid{attempt}",
                               ["/usr/sbin/squid", "-N", "-f", self.file("squid.conf")])
            listening = f"local=127.0.0.1:{self.port}"
            d.wait_until(lambda: listening in self.log("cache.log") or not self.proc.alive(),
                         "squid listening")
            if listening in self.log("cache.log"):
                h.ports.add(self.port)
                return
        raise d.Failure("squid did not start on a free port")

    def file(self, name):
        return os.path.join(self.folder, name)

    def log(self, name):
        if not os.path.exists(self.file(name)):
            return ""
        with open(self.file(name), errors="replace") as f:
            return f.read()


# ---------------------------------------------------------------- update


def case_update(d, h):
    web = WebHost(d, h, {})
    pki = make_pki(d, os.path.join(h.dir, "pki"))
    marker = os.path.join(h.dir, "marker")
    # A stub installer that reports its own path, padded to some blocks of download. The marker
    # appears whole (renamed into place): the test reads it as soon as it is there.
    script = (f"#!/bin/sh\nprintf '%s' \"$0\" > '{marker}.part' && mv '{marker}.part' '{marker}'"
              f"\nexit 0\n" + "#" * 100_000 + "\n")
    with open(web.file("installer"), "w") as f:
        f.write(script)
    run(d, ["openssl", "cms", "-sign", "-binary", "-outform", "DER", "-in", web.file("installer"),
            "-signer", pki("signer.pem"), "-inkey", pki("signer.key"), "-out",
            web.file("installer.p7s")])

    h.server = login_e2e.start_server(h, "server")
    folders = os.path.join(h.dir, "photos")
    cache = os.path.join(folders, "cache with blank")
    saved = h.args.photos
    h.args.photos = program_copy(h, pki("ca.pem"))
    try:
        photos = start_program(d, h, "photos", folders, env={"XDG_CACHE_HOME": cache},
                               update_path=f"http://127.0.0.1:{web.port}/installer")
    finally:
        h.args.photos = saved
    photos.send("update")
    d.check(photos.wait_exit() == 0, f"the program ended with {photos.popen.returncode}")

    d.wait_until(lambda: os.path.exists(marker), "the installer's marker")
    # The installer runs on in the program's process group for a moment after its marker.
    d.wait_until(photos.group_gone, "the end of the installer")
    with open(marker) as f:
        started = f.read()
    installer = re.fullmatch(re.escape(cache) + r"/Velmorant Photos/update-\w{6}/PhotosSetup\.exe",
                             started)
    d.check(installer is not None, f"the installer ran as {started!r}")
    same = subprocess.run(["cmp", started, web.file("installer")], capture_output=True,
                          timeout=d.WAIT)
    d.check(same.returncode == 0, "the downloaded installer differs from the served one")

    # The numbers of each post, without the words after them.
    out = [" ".join(line.split()[:4]) if line.startswith("post ") else line
           for line in photos.out().splitlines()]
    # 25 blocks of at most 4098 bytes: progress after the 1st and the 21st, and at the end.
    d.check(out.count("post 0x8043 0 0") == 1 and out.count("post 0x8044 0 0") == 3 and
            not any(line.startswith("post 0x804A") for line in out),
            "the update's posts:\n" + "\n".join(out[-30:]))
    log = mirror_e2e.log_text(os.path.join(folders, "data", "Velmorant Photos", "photos.log"))
    d.check(f"The signing name is {SIGNER}" in log, "the signer's name was not logged")
    d.check("Autoupdater: All steps succeeded. Exiting..." in log, "the update did not succeed")
    last = log.rstrip("\n").splitlines()[-1]
    d.check("LOGGING ENDS" in last, f"the log's last line is {last!r}")
    d.check(h.server.stop() == 0, "server did not stop cleanly")
    web.proc.stop()


# ---------------------------------------------------------------- cart


def case_auto_proxy(d, h):
    h.server = login_e2e.start_server(h, "server")
    squid = Squid(d, h)
    # A proxy auto-config script, served on loopback, that sends the service through squid.
    pac = os.path.join(h.dir, "pac")
    os.makedirs(pac)
    with open(os.path.join(pac, "proxy.pac"), "w") as f:
        f.write("function FindProxyForURL(url, host) {\n"
                f'  if (host == "127.0.0.1") return "PROXY 127.0.0.1:{squid.port}";\n'
                '  return "DIRECT";\n}\n')
    pac_port = d.free_port()
    pac_server = d.Proc(h, "pac", [sys.executable, "-m", "http.server", str(pac_port),
                                   "--bind", "127.0.0.1", "--directory", pac])
    h.ports.add(pac_port)
    pac_url = f"http://127.0.0.1:{pac_port}/proxy.pac"

    def served():
        try:
            with urllib.request.urlopen(pac_url, timeout=2) as answer:
                return answer.status == 200
        except OSError:
            return False
    d.wait_until(served, "the script's web server")

    # Automatic proxy settings in the profile; libproxy finds the script through the
    # environment.
    folders = os.path.join(h.dir, "photos")
    profile = os.path.join(folders, "config", "Velmorant", "Photos", "profile.ini")
    os.makedirs(os.path.dirname(profile), mode=0o700)
    with open(profile, "w", encoding="utf-8") as f:
        f.write("[Settings]\ni:ProxyMode=2\n")
    photos = start_program(d, h, "photos", folders, env={"http_proxy": "pac+" + pac_url})
    log_path = os.path.join(folders, "data", "Velmorant Photos", "photos.log")
    d.check(f"Configuring with proxy 127.0.0.1:{squid.port}" in mirror_e2e.log_text(log_path),
            "the program did not take squid as its proxy")

    picture = os.path.join(h.dir, "pictures", "IMG_1.jpg")
    os.makedirs(os.path.dirname(picture))
    d.photo_jpeg(picture, 640, 480, 1)
    d.check(answer_lines(d, photos, f"drop - {picture}", ("dropped", "import refused"),
                         "the drop")[-1] == f"dropped {picture}", "the drop was refused")
    d.check(answer_lines(d, photos, f"waituploads {d.WAIT}", ("uploads ",),
                         "the upload")[-1] == "uploads done", "the upload did not end")
    login_e2e.quit_photos(d, photos)

    # Squid writes a tunnel's line when the tunnel closes.
    connect = f"CONNECT 127.0.0.1:{h.server.port} "
    d.wait_until(lambda: connect in squid.log("access.log"), "the CONNECT in squid's access log")
    d.check(h.server.stop() == 0, "server did not stop cleanly")
    squid.proc.stop()
    pac_server.stop()


def md5_upper(d, data):
    """The link signature's digest, by openssl."""
    out = run(d, ["openssl", "dgst", "-md5", "-r"], input=data).stdout
    return out.split()[0].decode().upper()


def case_cart(d, h):
    user, password = d.USERS["alice"]
    web = WebHost(d, h, {"users": {user: password}, "products": "A,4x6,0.29\nB,5x7,0.99\n"})
    squid = Squid(d, h, "carol-proxy", "pr0xy pass")
    stubs, opened = login_e2e.xdg_open_stub(h)

    h.server = login_e2e.start_server(h, "server")
    folders = os.path.join(h.dir, "photos")
    # The web site is "localhost", reached through squid; the service at 127.0.0.1 is not.
    photos = start_program(d, h, "photos", folders, web_port=web.port, env={
        "PATH": f"{stubs}:/usr/bin:/bin", "no_proxy": "127.0.0.1",
        "http_proxy": f"http://carol-proxy:pr0xy%20pass@127.0.0.1:{squid.port}"})

    products = answer_lines(d, photos, "cartproducts", ("product B", "cart "), "the products")
    d.check("post 0x80A4 1 0 cart products" in products and products[-2:] == ["product A 4x6", "product B 5x7"],
            f"the product list: {products}")

    created = answer_lines(d, photos, "mkalbum - Prints", ("created ", "album not created"),
                           "the album")[-1]
    d.check(created.startswith("created /vl/10000/"), f"mkalbum: {created}")
    album = created[len("created "):]
    refused = answer_lines(d, photos, f"cartadd B 10001 {album} /vl/10000/p1", ("cart ",),
                           "the quantity's refusal")[-1]
    d.check(refused == "cart refused: Please enter a quantity that is greater than 0 and less "
            "than 10,001.", f"quantity 10001: {refused}")
    added = answer_lines(d, photos, f"cartadd B 2 {album} /vl/10000/p1 /vl/10000/p2",
                         ("cart ", "post 0x80A0 0"), "the photos added")
    d.check(added[-2:] == ["post 0x80A0 1 0 cart items added",
                           "cart 2 items have been added successfully to your online cart."],
            f"adding to the cart: {added}")
    prints = web.requests("/addprints")
    d.check(len(prints) == 2 and all(r["p_ok"] and r["fresh_token"] for r in prints),
            f"the addprints requests: {prints}")
    leaf = album.rsplit("/", 1)[1]
    d.check([(r["query"]["album"], r["query"]["photo"], r["query"]["product"],
              r["query"]["quantity"], r["route"]) for r in prints] ==
            [(leaf, p, "B", "2", "/photos/user/Alice/addprints") for p in ("p1", "p2")],
            f"the addprints requests: {prints}")

    photos.send("cartcheckout")
    d.wait_until(lambda: login_e2e.opened_calls(opened), "the opened cart page")
    page = login_e2e.opened_calls(opened)
    d.check(len(page) == 1, f"the opener was given {page}")
    match = re.fullmatch(f"http://localhost:{web.port}/redirect/desktop/1.0/user/Alice/"
                         r"shoppingcart\?u=(.*)&p=([0-9A-F]{32})&s=(\w+)", page[0])
    d.check(match is not None and match.group(1) == user, f"the cart page {page[0]}")
    token = match.group(3)
    d.check(match.group(2) == md5_upper(d, (token[:63] + password).encode("cp1252")),
            f"the cart page's signature of {token}")
    login_e2e.quit_photos(d, photos)
    d.check(h.server.stop() == 0, "server did not stop cleanly")
    web.proc.stop()

    # Every request went through squid as an absolute address, under the proxy's user name.
    d.wait_until(lambda: squid.log("access.log").count("\n") >= 7, "squid's access log")
    gets = [line.split() for line in squid.log("access.log").splitlines()]
    base = f"http://localhost:{web.port}/"
    d.check(len(gets) == 7 and all(g[5] == "GET" and g[6].startswith(base) and
                                   g[7] == "carol-proxy" for g in gets),
            "squid's access log:\n" + squid.log("access.log"))
    routes = [g[6][len(base) - 1:].split("?")[0] for g in gets]
    d.check(routes.count("/account/access/auto-login") == 4 and
            routes.count("/photos/user/Alice/getprintproducts") == 1 and
            routes.count("/photos/user/Alice/addprints") == 2, f"squid's requests: {routes}")
    squid.proc.stop()


def main(argv):
    return login_e2e.run_cases(argv, globals())


if __name__ == "__main__":
    sys.exit(main(sys.argv))
