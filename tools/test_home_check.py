#!/usr/bin/python3
"""Two ctest runs in one build tree at once each keep a test home of their own:

  test_home_check.py --source DIR --cmake BIN --ctest BIN

A small project reads the suite's test-home file (cmake/vl_test_home.cmake.in) as the build's
top-level test file does, with one test that writes a file into its HOME, tells its HOME and waits
until the other run's test has told its own. Run A starts; once its test is waiting, run B starts.
Both pass: A's file is still in A's HOME after B started, the two HOMEs differ, and each run's
HOME and XDG folders are folders of that run, mode 0700. A third run then finds only its own
folder in test-home: the ended runs' folders are gone.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

WAIT = 120

HOLD = r'''
import os, sys, time
signals, wanted = sys.argv[1], int(os.environ.get("HOLD_FOR", "0"))
home = os.environ["HOME"]
mine = str(os.getpid())
with open(os.path.join(home, "marker"), "w") as f:
    f.write(mine)
with open(os.path.join(signals, str(os.getpid())), "w") as f:
    f.write(home)
end = time.monotonic() + %d
while len(os.listdir(signals)) < wanted:
    if time.monotonic() > end:
        sys.exit("the other run's test never started")
    time.sleep(0.05)
run = os.environ["VL_TEST_HOME"]
folders = [home] + [os.environ[k] for k in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                            "XDG_STATE_HOME")]
for folder in folders:
    if os.path.dirname(folder) != run or os.stat(folder).st_mode & 0o777 != 0o700:
        sys.exit(f"{folder} is not a 0700 folder of the run's {run}")
marker = os.path.join(home, "marker")
if not os.path.exists(marker) or open(marker).read() != mine:
    sys.exit(f"the file written into {home} is gone or another's")
''' % WAIT

PROJECT = '''cmake_minimum_required(VERSION 3.25)
project(test_home NONE)
enable_testing()
configure_file({template} ${{PROJECT_BINARY_DIR}}/vl_test_home.cmake @ONLY)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${{PROJECT_BINARY_DIR}}/vl_test_home.cmake)
add_test(NAME hold COMMAND {python} {hold} {signals})
'''


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--ctest", required=True)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="test_home_")
    try:
        check(args, work)
    finally:
        subprocess.run(["rm", "-rf", work], check=True)
    print("two runs at once kept their own homes; ended runs' homes were removed")


def check(args, work):
    project, build, signals = (os.path.join(work, n) for n in ("project", "build", "signals"))
    for folder in (project, signals):
        os.mkdir(folder)
    hold = os.path.join(project, "hold.py")
    with open(hold, "w") as f:
        f.write(HOLD)
    with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
        f.write(PROJECT.format(template=os.path.join(args.source, "cmake/vl_test_home.cmake.in"),
                               python=sys.executable, hold=hold, signals=signals))
    subprocess.run([args.cmake, "-S", project, "-B", build], check=True, timeout=WAIT,
                   stdout=subprocess.DEVNULL)
    env = {k: v for k, v in os.environ.items() if k != "VL_TEST_HOME"}

    def ctest(hold_for):
        return subprocess.Popen([args.ctest, "--output-on-failure", "--timeout", str(2 * WAIT)],
                                cwd=build, env=dict(env, HOLD_FOR=str(hold_for)),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    a = ctest(2)
    end = time.monotonic() + WAIT
    while not os.listdir(signals):
        if a.poll() is not None or time.monotonic() > end:
            fail("run A's test never started:\n" + a.communicate()[0])
        time.sleep(0.05)
    b = ctest(2)
    outs = {name: run.communicate(timeout=3 * WAIT)[0] for name, run in (("A", a), ("B", b))}
    for name, run in (("A", a), ("B", b)):
        if run.returncode != 0:
            fail(f"run {name} failed:\n{outs[name]}")
    homes = set()
    for name in os.listdir(signals):
        with open(os.path.join(signals, name)) as f:
            homes.add(f.read())
    if len(homes) != 2:
        fail(f"the two runs' HOMEs: {sorted(homes)}")

    for name in os.listdir(signals):
        os.remove(os.path.join(signals, name))
    c = ctest(0)
    out = c.communicate(timeout=3 * WAIT)[0]
    if c.returncode != 0:
        fail(f"run C failed:\n{out}")
    with open(os.path.join(signals, os.listdir(signals)[0])) as f:
        c_run = os.path.dirname(f.read())
    left = sorted(os.listdir(os.path.join(build, "test-home")))
    if left != [os.path.basename(c_run)]:
        fail(f"test-home after the third run holds {left}, not only {c_run}")


if __name__ == "__main__":
    main()
