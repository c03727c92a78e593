#!/usr/bin/python3
"""Checks that what the README tells a reader to run exists:

  readme_check.py --build DIR

Every command of its fenced blocks: each script and program it names exists (programs in the
build tree DIR; programs of an on-demand build tree by their source folder), each option given
to one of our programs is one the program accepts (its --help), each option given to a script
is one the script handles, each -D setting is a cache variable the build defines, the folder of
each file an output is sent to (a redirection, or --log) exists, and every other path it names exists. In the prose, every path of the source tree or the build tree in
backticks exists (or, with a wildcard, matches) and every --option in backticks is one of
`photos --help`. Exits 0 when all hold, 1 listing what does not."""

import argparse
import glob
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_FOLDERS = ("app/", "lib/", "tools/", "bench/", "tests/", "cmake/")
PROGRAMS = {"photos": "app/photos/photos", "photos-server": "app/server/photos-server"}
# Options of our programs whose value is a file the program writes: its folder must exist.
OUTPUT_OPTIONS = {"--log"}


def readme():
    with open(os.path.join(ROOT, "README.md")) as f:
        return f.read()


def commands(text):
    """The lines of the README's fenced blocks."""
    lines = []
    for block in re.findall(r"^```[a-z]*\n(.*?)^```", text, re.S | re.M):
        lines += [line for line in block.splitlines() if line.strip()]
    return lines


def help_options(program):
    """The options a program's --help names."""
    shown = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60,
                           env={"PATH": "/usr/bin:/bin", "HOME": "/nonexistent",
                                "VL_PHOTOS_HOST": "headless"}, stdin=subprocess.DEVNULL)
    return set(re.findall(r"(?<![\w-])(--?[a-z][\w-]*)", shown.stdout + shown.stderr))


def cache_variables():
    names = set()
    for path in glob.glob(os.path.join(ROOT, "**/CMakeLists.txt"), recursive=True) + \
            glob.glob(os.path.join(ROOT, "cmake/*.cmake")):
        with open(path) as f:
            names |= set(re.findall(r"(?:option|set)\((VL_\w+)", f.read()))
    return names


class Checker:
    def __init__(self, build):
        self.build = build
        self.problems = []
        self.helps = {}

    def problem(self, text):
        self.problems.append(text)

    def options_of(self, name):
        if name not in self.helps:
            self.helps[name] = help_options(os.path.join(self.build, PROGRAMS[name]))
        return self.helps[name]

    def check_path(self, word, where):
        if word.startswith("build/"):
            path = os.path.join(self.build, word[len("build/"):])
        elif re.match(r"build-\w+/", word):
            # An on-demand build tree: its programs lie where their sources do.
            path = os.path.join(ROOT, os.path.dirname(word.split("/", 1)[1]))
        else:
            path = os.path.join(ROOT, word)
        if not glob.glob(path):
            self.problem(f"{where}: {word} does not exist ({path})")

    def check_script_option(self, script, option):
        with open(os.path.join(ROOT, script)) as f:
            handled = re.search(rf'"{re.escape(option)}"|\b{re.escape(option)}\)', f.read())
        # The run command hands every option it does not take itself to the program.
        if not handled and not (script == "tools/run.sh" and option in self.options_of("photos")):
            self.problem(f"{script} does not handle {option}")

    def check_command(self, line):
        words = shlex.split(line)
        if words and words[-1] == "&":
            words.pop()
        while words and re.match(r"^[A-Z_]+=", words[0]):
            words.pop(0)
        if not words:
            return
        if words[0] == "bash":
            script = words[1]
            self.check_path(script, line)
            for word in words[2:]:
                if word.startswith("-D"):
                    name = word[2:].split("=", 1)[0]
                    if name not in self.cache_names:
                        self.problem(f"{line}: {name} is no setting of the build")
                elif word.startswith("-"):
                    self.check_script_option(script, word)
            return
        program = words[0]
        self.check_path(program, line)
        name = os.path.basename(program)
        ours = name in PROGRAMS and program.startswith("build/")
        for before, word in zip(words, words[1:]):
            redirect = re.match(r"^\d*>>?(.+)$", word)
            if redirect:
                self.check_path((os.path.dirname(redirect.group(1)) or ".") + "/", line)
            elif before in OUTPUT_OPTIONS:
                self.check_path((os.path.dirname(word) or ".") + "/", line)
            elif word.startswith("-"):
                if ours and word.split("=", 1)[0] not in self.options_of(name):
                    self.problem(f"{line}: {name} does not accept {word}")
            elif "/" in word:
                self.check_path(word, line)

    def check_prose(self, text):
        prose = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
        for code in re.findall(r"`([^`\n]+)`", prose):
            words = code.split()
            script = next((w for w in words if w.endswith(".sh")), None)
            for word in words:
                if word.startswith(SOURCE_FOLDERS) or re.match(r"build/(app|bench)/", word):
                    self.check_path(word.rstrip(".,;:"), "prose")
                elif word.startswith("--"):
                    if script is not None:
                        self.check_script_option(script, word)
                    elif word not in self.options_of("photos"):
                        self.problem(f"prose: photos does not accept {word}")

    def run(self):
        self.cache_names = cache_variables()
        text = readme()
        for line in commands(text):
            self.check_command(line)
        self.check_prose(text)
        return self.problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    problems = Checker(parser.parse_args().build).run()
    for problem in problems:
        print(problem, file=sys.stderr)
    print(f"readme check: {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
