"""What the tests of dorvelnix-host simulate share: checks that collect
their failures, simulate running in the background, and a main that runs
one named case in a directory of its own.

A case is a function `case_NAME()` of the test script, which finds the
command line's options in the script's global `options`; `--list` prints the
names, so that each becomes a test of its own."""

import argparse
import os
import subprocess
import sys
import tempfile
import time

LONGEST_RUN = 60
# The entry of every case, never to be found in a masked recording or output.
PIN = "97531864"

failures = []
work = None


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return condition


def path(name):
    """A file of the case's own directory."""
    return os.path.join(work, name)


def script(pin=PIN):
    """The key script that types `pin` after a cleared try."""
    return "12<clear>" + pin + "<enter>"


class Simulate:
    """dorvelnix-host simulate in the background, run as `command` (the tool,
    or wine and the tool) with `arguments`. Its standard output and error go
    to files (a wine server it starts must not hold a pipe of ours open); the
    first line of standard output is the device."""

    def __init__(self, command, arguments, env=None):
        self.out_path = tempfile.mktemp(dir=work, suffix=".out")
        self.err_path = tempfile.mktemp(dir=work, suffix=".err")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(command + ["simulate"] + arguments, env=env, stdin=subprocess.DEVNULL,
                                            stdout=out, stderr=err)
        self.lines_read = 0
        self.device = self.line()

    def line(self, seconds=30):
        """The next line of standard output, None after `seconds` or once
        simulate ended without one."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            with open(self.out_path, "rb") as out:
                lines = out.read().decode(errors="replace").replace("\r\n", "\n").split("\n")
            if len(lines) - 1 > self.lines_read:
                self.lines_read += 1
                return lines[self.lines_read - 1]
            if self.process.poll() is not None:
                return None
            time.sleep(0.01)
        return None

    def finish(self):
        """Waits for the end: the exit code, the rest of standard output,
        standard error."""
        code = self.process.wait(timeout=LONGEST_RUN)
        texts = []
        for name in (self.out_path, self.err_path):
            with open(name, "rb") as file:
                texts.append(file.read().decode(errors="replace").replace("\r\n", "\n"))
        rest = "\n".join(texts[0].split("\n")[self.lines_read:])
        return code, rest, texts[1]

    def stop(self, signal_number=None):
        if self.process.poll() is None:
            if signal_number is None:
                self.process.terminate()
            else:
                self.process.send_signal(signal_number)
        return self.finish()


def main(script, add_options):
    """Runs the case named on the command line; `script` is the test
    script's globals, `add_options(parser)` adds its own options."""
    global work
    parser = argparse.ArgumentParser()
    add_options(parser)
    parser.add_argument("--list", action="store_true", help="print the cases' names")
    parser.add_argument("case", nargs="?")
    options = parser.parse_args()
    if options.list:
        print("\n".join(name[len("case_"):] for name in script if name.startswith("case_")))
        return 0
    test = script.get("case_" + (options.case or ""))
    if test is None:
        print(f"no case {options.case!r}", file=sys.stderr)
        return 2
    script["options"] = options
    with tempfile.TemporaryDirectory() as directory:
        work = directory
        test()
    if failures:
        print(f"{len(failures)} checks failed", flush=True)
        return 1
    print("all checks passed", flush=True)
    return 0
