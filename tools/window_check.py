#!/usr/bin/python3
"""Follows the README's window command as a newcomer would, on an Xvfb of its own:

  window_check.py [--build DIR] [--run-command]

With a fresh home folder (no XDG variables but a runtime folder of its own, so every folder of
both programs lies under it) it starts tools/window.sh (with --run-command the whole run
command, `bash tools/run.sh --window`, which also installs and builds) on a free port of its own
(VL_PHOTOS_PORT), signs in as the README's user in the sign-in dialog, and waits for the
program's main window to show, signed in, within 60 s. Then Ctrl+W quits the program; the
command must end with 0 and leave no process of the service behind.

Then the next log-in: the program starts as its autostart entry says (the configuration it names
must be there), with no service, and the command runs again. Its photos hands over to that
copy; the service it started must stay up until the copy reaches it over TCP, and stop once the
copy has ended (SIGTERM), the command ending with 0. Exits 0 when all of that held, 1 with the
reason otherwise.

Both runs write to the service's log, which then holds the lines of both.

Before all that, the command on a port held by a program that never answers, and by one that is
no photos-server, must end with 1 naming the port and what holds it; and with a photos-server
already listening on its port, the command must say that it uses that one (its pid), start no
other, and leave it running."""

import argparse
import glob
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "app", "server", "tests"))
from e2e_driver import free_port  # noqa: E402

SIGNED_IN_WITHIN = 60
TITLE = "Photos"
MINIMUM_WIDTH = 845
SAMPLE_ALBUM_HINT = "Create a Sample Album"
SIGN_IN_ASKED = "The sign-in dialog asks for the email and password"


class Failure(Exception):
    pass


def readme_user():
    """The user and password the README tells a newcomer to sign in with."""
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    found = re.search(r"Sign in as `([^`]+)` with the password `([^`]+)`", text)
    if not found:
        raise Failure("the README names no user to sign in with")
    return found.group(1), found.group(2)


def wait_until(what, predicate, deadline):
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    raise Failure(f"timed out waiting for {what}")


class Display:
    def __init__(self, folder):
        read_end, write_end = os.pipe()
        self.log = open(os.path.join(folder, "xvfb.log"), "wb")
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0",
             "1366x768x24"], stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
            pass_fds=(write_end,), start_new_session=True)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        while b"\n" not in number and time.monotonic() < deadline:
            chunk = os.read(read_end, 32)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip().isdigit():
            raise Failure(f"Xvfb named no display ({number!r})")
        self.name = ":" + number.strip().decode()

    def run(self, *argv):
        return subprocess.run(list(argv), env={"PATH": "/usr/bin:/bin", "DISPLAY": self.name},
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=30).stdout

    def visible(self, *search):
        return self.run("xdotool", "search", "--onlyvisible", *search).split()

    def width(self, window):
        found = re.search(r"Width: (\d+)", self.run("xwininfo", "-id", window))
        return int(found.group(1)) if found else 0

    def stop(self):
        self.server.terminate()
        self.server.wait(timeout=30)
        self.log.close()


def photos_child(command):
    """The photos process the command started, once it runs."""
    found = subprocess.run(["pgrep", "-s", str(command.pid), "-x", "photos"],
                           capture_output=True, text=True).stdout.split()
    return int(found[0]) if found else None


def command_output(folder):
    with open(os.path.join(folder, "command.log"), errors="replace") as f:
        return f.read()


def started_services(folder):
    """The pids of the photos-servers the command's runs say they started, in order."""
    found = re.findall(r"photos-server \(pid (\d+)\)", command_output(folder))
    return [int(pid) for pid in found]


def started_service(folder):
    """The pid of the photos-server the command's last run says it started, or None."""
    found = started_services(folder)
    return found[-1] if found else None


def stop_started_services(folder):
    """Stops what the command started in a session of its own and left running (a failure)."""
    for pid in started_services(folder):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"photos-server" in f.read():
                    os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def check_ended(command, folder):
    """The command ended with 0, leaving no process of its own and no service behind."""
    status = command.wait(timeout=60)
    if status != 0:
        raise Failure(f"the command ended with {status}")
    left = subprocess.run(["pgrep", "-s", str(command.pid)], capture_output=True,
                          text=True).stdout.split()
    server = started_service(folder)
    if server is None:
        raise Failure("the command started no photos-server")
    if os.path.exists(f"/proc/{server}"):
        left.append(str(server))
    if left:
        raise Failure(f"processes of the command left behind: {left}")


def autostart_command(home):
    """The command line of the autostart entry the first start wrote."""
    entry = os.path.join(home, ".config/autostart/velmorant-photos.desktop")
    if not os.path.exists(entry):
        raise Failure("the first start wrote no autostart entry")
    with open(entry) as f:
        found = re.search(r"^Exec=(.*)$", f.read(), re.M)
    if not found:
        raise Failure("the autostart entry has no Exec line")
    words = shlex.split(found.group(1))
    if "--conf" in words and not os.path.exists(words[words.index("--conf") + 1]):
        raise Failure(f"the autostart entry names a configuration that is gone: {words}")
    return words


def holds_lock(pid, path):
    """Whether process `pid` holds the flock of the file at `path` (as /proc/locks lists it;
    trying the lock could take it from under a program that is about to)."""
    try:
        inode = str(os.stat(path).st_ino)
        with open("/proc/locks") as f:
            lines = f.read().splitlines()
    except OSError:
        return False
    for line in lines:
        fields = line.split()
        if ("->" not in fields and len(fields) > 5 and fields[1] == "FLOCK"
                and fields[4] == str(pid) and fields[5].split(":")[-1] == inode):
            return True
    return False


def connected(pid, port):
    """Whether process `pid` holds an established TCP connection to 127.0.0.1:`port`."""
    shown = subprocess.run(["ss", "-tnpH", "state", "established", f"dport = :{port}"],
                           capture_output=True, text=True).stdout
    return f"pid={pid}," in shown


def next_login(folder, env, argv, out):
    """The copy the autostart entry starts at the next log-in, with no service running, then the
    command again: it hands over to that copy and keeps the service up for it."""
    home = env["HOME"]
    copy = subprocess.Popen(autostart_command(home), env=env, stdin=subprocess.DEVNULL,
                            stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
    command = None
    try:
        locks = os.path.join(env["XDG_RUNTIME_DIR"], "*", "instance.lock")

        def started():
            if copy.poll() is not None:
                raise Failure(f"the copy started at log-in ended with {copy.returncode}")
            return any(holds_lock(copy.pid, lock) for lock in glob.glob(locks))

        wait_until("the copy started at log-in to take its instance lock", started,
                   time.monotonic() + 30)
        command = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        # The command's photos hands over and ends, the command says so; the copy retries the
        # service with its back-off (2, 4, 8, ... s).
        port = env["VL_PHOTOS_PORT"]
        wait_until("the copy started at log-in to reach the service the command started",
                   lambda: command.poll() is not None or (
                       "photos was already running" in command_output(folder)
                       and connected(copy.pid, port)),
                   time.monotonic() + 90)
        if command.poll() is not None:
            raise Failure(f"the command ended with {command.returncode} while the copy it "
                          f"handed over to runs")
        if started_service(folder) is None:
            raise Failure("the command started no photos-server for the copy")
        copy.terminate()
        if copy.wait(timeout=60) != 0:
            raise Failure(f"the copy started at log-in ended with {copy.returncode}")
        check_ended(command, folder)
        print("window check: with a copy running, the command kept the service up for it "
              "until it ended")
    finally:
        for process in (copy, command):
            if process is not None and process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        stop_started_services(folder)


class Listener:
    """A loopback listener that takes every connection and, for `reply`, answers the first bytes
    with it and closes; without one it never says a word."""

    def __init__(self, reply=None):
        self.reply = reply
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(8)
        self.port = self.socket.getsockname()[1]
        self.taken = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            self.taken.append(connection)
            if self.reply is not None:
                connection.recv(64)
                connection.sendall(self.reply)
                connection.close()

    def close(self):
        self.socket.close()
        for connection in self.taken:
            connection.close()


def held_port(folder, build):
    """The command on a port a program holds that never answers, then on one held by a program
    that answers but is no photos-server: each time it ends with 1, naming the port and what
    holds it, and starts neither the service nor the program."""
    home = os.path.join(folder, "held-home")
    os.makedirs(home, mode=0o700)
    for reply, what in ((None, "does not answer"),
                        (b"HTTP/1.0 400 Bad Request\r\n\r\n", "is not photos-server")):
        listener = Listener(reply)
        try:
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
                   "DISPLAY": ":65000", "VL_PHOTOS_PORT": str(listener.port)}
            if build:
                env["VL_BUILD_DIR"] = build
            ran = subprocess.run(["bash", os.path.join(ROOT, "tools/window.sh")], env=env,
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 timeout=60)
        finally:
            listener.close()
        said = ran.stdout + ran.stderr
        if ran.returncode != 1 or \
                f"window: port {listener.port} is held by a program that {what}" not in said:
            raise Failure(f"with port {listener.port} held by a program that {what}, the command "
                          f"ended with {ran.returncode}: {said}")
        if "photos-server (pid" in said or "cannot open display" in said:
            raise Failure(f"the command went on with its port held: {said}")
    print("window check: a port held by a program that does not answer, or is no photos-server, "
          "is named")


def running_service(folder, build):
    """The command with a photos-server already listening on its port: it says that it uses that
    one (naming its pid), starts no other, and leaves it running when it ends (here at once:
    its photos finds no display)."""
    build = build or os.path.join(ROOT, "build")
    port = free_port()
    data = os.path.join(folder, "running-service")
    os.makedirs(data, mode=0o700)
    props = os.path.join(data, "server.properties")
    with open(os.path.join(ROOT, "app/server/server.properties")) as f:
        lines = f.read().splitlines()
    with open(props, "w") as f:
        for line in lines:
            if line.startswith("listen_port="):
                line = f"listen_port={port}"
            elif line.startswith("data_folder="):
                line = f"data_folder={data}"
            f.write(line + "\n")
    log = os.path.join(data, "server.log")
    with open(log, "wb") as out:
        server = subprocess.Popen([os.path.join(build, "app/server/photos-server"), "--conf",
                                   os.path.join(ROOT, "app/server/server.xml"), "--props", props],
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                  start_new_session=True)
    try:
        def listening():
            with open(log, errors="replace") as f:
                return f"Listening on  127.0.0.1:{port}" in f.read() or server.poll() is not None
        wait_until("the photos-server started by hand", listening, time.monotonic() + 60)
        if server.poll() is not None:
            raise Failure(f"the photos-server started by hand ended with {server.returncode}")
        home = os.path.join(folder, "running-home")
        os.makedirs(home, mode=0o700)
        # Its photos takes its one-copy lock before it finds no display: in a runtime folder of
        # the check's own, not in the machine's temporary folder, where it would stay.
        runtime = os.path.join(folder, "running-run")
        os.makedirs(runtime, mode=0o700)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
               "XDG_RUNTIME_DIR": runtime, "DISPLAY": ":65000", "VL_PHOTOS_PORT": str(port),
               "VL_BUILD_DIR": build}
        ran = subprocess.run(["bash", os.path.join(ROOT, "tools/window.sh")], env=env,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=120)
        said = ran.stdout + ran.stderr
        using = (f"window: using the photos-server already on 127.0.0.1:{port} "
                 f"(pid {server.pid}); it stays up when photos ends")
        if using not in said.splitlines():
            raise Failure(f"with a photos-server on port {port}, the command did not say it "
                          f"uses it: {said}")
        if "photos-server (pid" in said:
            raise Failure(f"the command started another photos-server: {said}")
        if server.poll() is not None:
            raise Failure(f"the photos-server started by hand ended with the command "
                          f"({server.returncode})")
    finally:
        if server.poll() is None:
            server.terminate()
        server.wait(timeout=60)
    print("window check: a photos-server already running is named and used, and stays up")


def check(folder, build, run_command):
    user, password = readme_user()
    home = os.path.join(folder, "home")
    os.makedirs(home, mode=0o700)
    runtime = os.path.join(folder, "run")
    os.makedirs(runtime, mode=0o700)
    display = Display(folder)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
           "XDG_RUNTIME_DIR": runtime, "DISPLAY": display.name,
           "VL_PHOTOS_PORT": str(free_port())}
    if build:
        env["VL_BUILD_DIR"] = build
    argv = (["bash", os.path.join(ROOT, "tools/run.sh"), "--window"] if run_command
            else ["bash", os.path.join(ROOT, "tools/window.sh")])
    out = open(os.path.join(folder, "command.log"), "wb")
    command = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out,
                               stderr=subprocess.STDOUT, start_new_session=True)
    try:
        # The run command builds first; the minute counts from the program's start.
        photos = wait_until("the program's start",
                            lambda: photos_child(command) or command.poll() is not None,
                            time.monotonic() + (3600 if run_command else 60))
        if command.poll() is not None:
            raise Failure(f"the command ended with {command.returncode} before the program ran")
        deadline = time.monotonic() + SIGNED_IN_WITHIN
        log = os.path.join(home, ".local/share/Velmorant Photos/photos.log")

        def logged(line):
            if not os.path.exists(log):
                return False
            with open(log, errors="replace") as f:
                return line in f.read()

        dialog = wait_until("a window of the program",
                            lambda: display.visible("--pid", str(photos)), deadline)[0]
        # A service slow to answer leaves the window showing "Loading..." first, which takes
        # no keys: what is typed waits for the question.
        wait_until("the sign-in dialog's question", lambda: logged(SIGN_IN_ASKED), deadline)
        display.run("xdotool", "windowfocus", "--sync", dialog)
        display.run("xdotool", "type", "--delay", "20", user)
        display.run("xdotool", "key", "Tab")
        display.run("xdotool", "type", "--delay", "20", password)
        display.run("xdotool", "key", "Return")

        def signed_in():
            if not logged("stop CMainFrame::OnFinishStartup"):
                return None
            frames = [w for w in display.visible("--pid", str(photos), "--name", f"^{TITLE}$")
                      if display.width(w) >= MINIMUM_WIDTH]
            return frames[0] if frames else None

        window = wait_until(f"the main window signed in as {user}", signed_in, deadline)
        # A fresh account is offered a sample album once its store is ready, which a loaded
        # machine may take a while to reach; the offer is closed before the quit.
        wait_until("the offer of a sample album",
                   lambda: display.visible("--name", f"^{SAMPLE_ALBUM_HINT}$"),
                   time.monotonic() + SIGNED_IN_WITHIN)
        gone_deadline = time.monotonic() + 30
        while hints := display.visible("--name", f"^{SAMPLE_ALBUM_HINT}$"):
            if time.monotonic() > gone_deadline:
                raise Failure("the offer of a sample album did not end at Escape")
            display.run("xdotool", "windowfocus", "--sync", hints[0], "key", "Escape")
            time.sleep(1)
        # Ctrl+W again while the program runs: a key that reached the window before it took the
        # keyboard back from the closed offer is lost.
        def running():
            return command.poll() is None and photos_child(command) == photos

        quit_deadline = time.monotonic() + 60
        while running():
            if time.monotonic() > quit_deadline:
                raise Failure("the program did not end at Ctrl+W")
            display.run("xdotool", "windowfocus", "--sync", window, "key", "ctrl+w")
            pressed_until = time.monotonic() + 5
            while running() and time.monotonic() < pressed_until:
                time.sleep(0.2)
        check_ended(command, folder)
        print(f"window check: signed in as {user}, the window shown and quit; the service "
              f"stopped")
        next_login(folder, env, argv, out)
        # Each run of the command appends to the service's log: the first run's lines are
        # still there after the second.
        with open(os.path.join(home, ".local/share/photos-server.log"), errors="replace") as f:
            runs = f.read().count(f"Listening on  127.0.0.1:{env['VL_PHOTOS_PORT']}")
        if runs != 2:
            raise Failure(f"the service's log holds {runs} runs of the two that wrote to it")
        print("window check: the service's log holds both runs")
    finally:
        if command.poll() is None:
            os.killpg(command.pid, signal.SIGKILL)
            command.wait()
        stop_started_services(folder)
        out.close()
        display.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", help="the build tree (default: build/ of the clone)")
    parser.add_argument("--run-command", action="store_true",
                        help="run the whole run command (installs and builds) instead of "
                             "tools/window.sh")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="window-check-")
    try:
        if not args.run_command:
            held_port(folder, args.build)
            running_service(folder, args.build)
        check(folder, args.build, args.run_command)
    except Exception as e:  # noqa: BLE001 - whatever ended the check is told with its logs
        # What was printed so far comes first, the reason last.
        sys.stdout.flush()
        if not isinstance(e, (Failure, subprocess.TimeoutExpired)):
            traceback.print_exc()
        for name in ("command.log", "home/.local/share/photos-server.log",
                     "home/.local/share/Velmorant Photos/photos.log"):
            path = os.path.join(folder, name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    print(f"----- {name}\n" + "".join(f.readlines()[-30:]), file=sys.stderr)
        # The reason last, where a reader of the output's end finds it.
        told = e if isinstance(e, (Failure, subprocess.TimeoutExpired)) else repr(e)
        print(f"window check failed: {told}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
