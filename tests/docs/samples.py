#!/usr/bin/env python3
"""The sample runs in the README and doc/ are what the tool prints.

A fenced block right after a comment line `<!-- sample: ARGS -->` is the
whole output (standard output, then what standard error got in between, as
one stream) of `dorvelnix-host ARGS`. A block after `<!-- sample -->` is a
session: each line `$ ./dorvelnix-host ARGS` runs the tool and the lines up
to the next `$` are its output; `$ echo $?` prints the last exit code and
`$ cat FILE` a file the session wrote, and `$ ./NAME ...` a program given
with --program NAME=PATH. `<!-- sample: +ARGS -->` before a session adds
ARGS to each of its tool commands (a hidden option, say).

A session after `<!-- sample: pad -->` is one `simulate` command and what it
prints until it is interrupted (the `^C` a terminal shows aside); the next
marked block is then a session run while it serves, on the link /tmp/pinpad
(a name in the fresh folder, shown as /tmp/pinpad). `<!-- sample: pad after
ARGS -->` first runs `dorvelnix-host ARGS` in that folder (to write the
recording the pad replays, say).

Every command runs in a fresh folder that holds the libraries given with
--library NAME=PATH (our plug-in, and plug-ins with a known fault). What truly varies is
made alike on both sides before the comparison: clock times, the seconds in
recordings and reports, seeds, the number of processors, pseudo-terminal numbers, and
the folder and the tool's path (shown as /home/me and
/usr/bin/dorvelnix-host).

  samples.py --host dorvelnix-host --library NAME=PATH ...
             --sysfs-maker simulate_test.py PAGE.md ...
"""

import argparse
import importlib.util
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time

MARKER = re.compile(r"^<!-- sample(?:: (.*))? -->$")
LONGEST_RUN = 60
SHOWN_LINK = "/tmp/pinpad"

SHOWN_FOLDER = "/home/me"
SHOWN_TOOL = "/usr/bin/dorvelnix-host"
VARYING = [
    (re.compile(r"\b\d\d:\d\d:\d\d\.\d{6}\b"), "HH:MM:SS.ffffff"),
    (re.compile(r'"t": \d+(\.\d+)?'), '"t": T'),
    (re.compile(r'"seconds": \d+(\.\d+)?'), '"seconds": S'),
    (re.compile(r"\bseed \d+"), "seed N"),
    (re.compile(r"--seed \d+"), "--seed N"),
    (re.compile(r"up to \d+ at a time"), "up to N at a time"),
    (re.compile(r"/dev/pts/\d+"), "/dev/pts/N"),
]


def alike(text):
    for pattern, shown in VARYING:
        text = pattern.sub(shown, text)
    return "\n".join(line.rstrip() for line in text.strip("\n").split("\n"))


def blocks(page):
    """(line number, marker argument or None, block lines) of each marked block."""
    lines = open(page, encoding="utf-8").read().split("\n")
    found = []
    for number, line in enumerate(lines):
        marker = MARKER.match(line.strip())
        if not marker:
            continue
        start = number + 1
        if start >= len(lines) or not lines[start].strip().startswith("```"):
            sys.exit(f"{page}:{number + 1}: a sample marker stands right before a fenced block")
        indent = lines[start].index("```")
        end = start + 1
        while end < len(lines) and not lines[end].strip().startswith("```"):
            end += 1
        found.append((number + 1, marker.group(1), [line[indent:] for line in lines[start + 1 : end]]))
    return found


class Runner:
    def __init__(self, options, folder):
        self.options = options
        self.folder = folder
        self.code = None

    def link(self):
        return os.path.join(self.folder, "pinpad")

    def shown(self, text):
        text = text.replace(self.link(), SHOWN_LINK)
        text = text.replace(os.path.realpath(self.options.host), SHOWN_TOOL)
        text = text.replace(self.options.host, SHOWN_TOOL)
        text = text.replace(os.path.realpath(self.folder), SHOWN_FOLDER)
        return text.replace(self.folder, SHOWN_FOLDER)

    def placeholders(self, words):
        system = os.path.join(self.folder, "system")
        if "{system}" in " ".join(words) and not os.path.exists(system):
            self.make_system(system)
        return [word.replace("{system}", system).replace(SHOWN_LINK, self.link()) for word in words]

    def make_system(self, root):
        spec = importlib.util.spec_from_file_location("sysfs_maker", self.options.sysfs_maker)
        sys.path.insert(0, os.path.dirname(self.options.sysfs_maker))
        maker = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(maker)
        maker.make_sysfs(root)

    def tool(self, words):
        done = subprocess.run([self.options.host] + self.placeholders(words), cwd=self.folder,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=LONGEST_RUN)
        self.code = done.returncode
        return self.shown(done.stdout.decode("utf-8", "backslashreplace"))

    def command(self, line, extra):
        words = shlex.split(line)
        if words[0] == "./dorvelnix-host":
            return self.tool(words[1:] + extra)
        if words == ["echo", "$?"]:
            return f"{self.code}\n"
        program = words[0][2:] if words[0].startswith("./") else None
        if program in self.options.programs:
            done = subprocess.run([self.options.programs[program]] + self.placeholders(words[1:]), cwd=self.folder,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=LONGEST_RUN)
            self.code = done.returncode
            return self.shown(done.stdout.decode("utf-8", "backslashreplace"))
        if words[0] == "cat" and len(words) == 2:
            with open(os.path.join(self.folder, words[1]), encoding="utf-8") as file:
                return self.shown(file.read())
        raise ValueError(f"a session runs ./dorvelnix-host, echo $? and cat FILE, not: {line}")


def session(runner, lines, extra, pad=None):
    """The session's lines as written, each command's output as printed now.
    Beside a pad, each host after the first waits until the pad is ready
    for it again, as a person waits for the line the pad prints."""
    got, want = [], []
    command = None
    output = []
    hosts = 0

    def close():
        nonlocal hosts
        if command is not None:
            got.append("$ " + command)
            want.append("$ " + command)
            if pad is not None and command.startswith("./"):
                pad.ready_after(hosts)
                hosts += 1
            got.append(runner.command(command, extra).rstrip("\n"))
            want.append("\n".join(output))

    for line in lines:
        if line.startswith("$ "):
            close()
            command, output = line[2:], []
        else:
            output.append(line)
    close()
    return "\n".join(got), "\n".join(want)


class Pad:
    """simulate serving on the link while a session runs beside it."""

    def __init__(self, runner, lines):
        if not lines or not lines[0].startswith("$ ./dorvelnix-host simulate "):
            raise ValueError("a pad sample starts with $ ./dorvelnix-host simulate")
        self.runner = runner
        self.command = lines[0]
        shown = lines[1:]
        # What it prints before the interruption is waited for, so that the
        # interruption comes where the page has it.
        self.interrupted = "^C" in shown
        self.before = shown.index("^C") if self.interrupted else len(shown)
        self.want = "\n".join(line for line in shown if line != "^C")
        self.printed = []
        words = runner.placeholders(shlex.split(lines[0][2:])[1:])
        self.process = subprocess.Popen([runner.options.host] + words, cwd=runner.folder,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.reader = threading.Thread(target=self.read)
        self.reader.start()
        self.wait_for(1)  # the device, once the link is there

    def read(self):
        for line in self.process.stdout:
            self.printed.append(line.decode("utf-8", "backslashreplace"))

    def wait_for(self, count):
        deadline = time.monotonic() + LONGEST_RUN
        while len(self.printed) < count and self.process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)

    def ready_after(self, entries):
        """Waits until entry `entries` is over and, after a hang-up, the
        new line is there (its device printed)."""
        if entries == 0:
            return
        over = f"entry {entries}: over"
        deadline = time.monotonic() + LONGEST_RUN
        while self.process.poll() is None and time.monotonic() < deadline:
            lines = [line.rstrip("\n") for line in self.printed]
            if over in lines:
                at = lines.index(over)
                hung = f"entry {entries}: hung up the line" in lines[:at]
                if not hung or any(not line.startswith(("entry ", "trace ")) for line in lines[at + 1 :]):
                    return
            time.sleep(0.01)

    def end(self):
        self.wait_for(self.before)
        # A pad the page shows ending by itself (--entries) is left to end.
        if self.interrupted and self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=LONGEST_RUN)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join()
        got = self.runner.shown("".join(self.printed))
        return self.command + "\n" + got.rstrip("\n"), self.command + "\n" + self.want


def differs(page, number, got, want):
    if alike(got) == alike(want):
        return 0
    print(f"{page}:{number}: the sample is not what the tool prints\n--- the page:\n{want}\n"
          f"--- the tool:\n{got}\n")
    return 1


def check_page(options, page):
    failures = 0
    marked = blocks(page)
    beside_pad = set()
    for index, (number, argument, lines) in enumerate(marked):
        if index in beside_pad:
            continue
        with tempfile.TemporaryDirectory(prefix="docs-sample-") as folder:
            for library in options.library:
                name, _, target = library.partition("=")
                os.symlink(os.path.abspath(target), os.path.join(folder, name))
            runner = Runner(options, folder)
            if argument and (argument == "pad" or argument.startswith("pad after ")):
                if argument != "pad":
                    runner.tool(shlex.split(argument[len("pad after "):]))
                if index + 1 == len(marked):
                    sys.exit(f"{page}:{number}: a pad sample is followed by the session run beside it")
                beside_pad.add(index + 1)
                following = marked[index + 1]
                pad = Pad(runner, lines)
                try:
                    got, want = session(runner, following[2], [], pad)
                finally:
                    pad_got, pad_want = pad.end()
                failures += differs(page, following[0], got, want)
                failures += differs(page, number, pad_got, pad_want)
                continue
            if lines and lines[0].startswith("$ "):
                extra = shlex.split(argument[1:]) if argument and argument.startswith("+") else []
                got, want = session(runner, lines, extra)
            else:
                if not argument:
                    sys.exit(f"{page}:{number}: a sample that is no session names its command")
                got, want = runner.tool(shlex.split(argument)), "\n".join(lines)
        failures += differs(page, number, got, want)
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--library", action="append", default=[])
    parser.add_argument("--program", action="append", default=[])
    parser.add_argument("--sysfs-maker", required=True)
    parser.add_argument("pages", nargs="+")
    options = parser.parse_args()
    options.host = os.path.abspath(options.host)
    options.programs = dict(program.partition("=")[::2] for program in options.program)
    total = sum(len(blocks(page)) for page in options.pages)
    if total == 0:
        print("no sample marked on these pages")
        return 0
    failures = sum(check_page(options, page) for page in options.pages)
    print(f"{total - failures} samples as the tool prints them, {failures} not")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
