#!/usr/bin/env python3
"""dorvelnix-host.exe on a COM port, under wine, through the Windows serial API.

The wine prefix's COM9 is a link to a pseudo-terminal made here; this script
plays the PIN pad on the terminal's far side. It checks the bytes on the
wire, the line settings, the result, the time-out and a hang-up.

  com_port_test.py --host dorvelnix-host.exe --prefix WINEPREFIX [--wine wine]
"""

import argparse
import os
import pty
import select
import subprocess
import sys
import tempfile
import termios
import time
import tty

PORT = "COM9"
START_MODE_1 = b"\x82"
START_STEPWISE_MODE_2 = b"\x1bE\x81"
END_ENTRY = b"\x83"
# The host flushes after the start command: keys sent before that are
# dropped, as on a real line.
FLUSH_GRACE = 0.5
LONGEST_RUN = 60


class PinPad:
    """The far side of a pseudo-terminal that the prefix's COM9 points at."""

    def __init__(self, prefix):
        self.master, self.terminal = pty.openpty()
        tty.setraw(self.terminal)
        self.link = os.path.join(prefix, "dosdevices", PORT.lower())
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(os.ttyname(self.terminal), self.link)
        self.wire = b""

    def read_until(self, wanted, seconds=LONGEST_RUN):
        """Reads what the host sends until `wanted` has come; False after `seconds`."""
        deadline = time.monotonic() + seconds
        while wanted not in self.wire:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    self.wire += os.read(self.master, 256)
                except OSError:
                    return False
        return True

    def type(self, keys):
        os.write(self.master, keys)

    def hang_up(self):
        os.close(self.master)
        self.master = None

    def close(self):
        for fd in (self.master, self.terminal):
            if fd is not None:
                os.close(fd)
        if os.path.lexists(self.link):
            os.unlink(self.link)


class Host:
    """dorvelnix-host.exe under wine, its output in files (a wine server it
    starts must not hold a pipe of ours open)."""

    def __init__(self, wine, host, prefix, arguments):
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
        self.started = time.monotonic()
        self.process = subprocess.Popen([wine, host] + arguments, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.out, stderr=self.err)

    def finish(self):
        code = self.process.wait(timeout=LONGEST_RUN)
        took = time.monotonic() - self.started
        texts = []
        for stream in (self.out, self.err):
            stream.seek(0)
            texts.append(stream.read().decode(errors="replace").replace("\r\n", "\n"))
        return code, texts[0], texts[1], took


failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def run_entry(options, name, arguments, start, keys, code, out_has, err_has=""):
    pad = PinPad(options.prefix)
    try:
        host = Host(options.wine, options.host, options.prefix, arguments)
        came = pad.read_until(start)
        expect(came, f"{name}: the start command {start!r} came (wire {pad.wire!r})")
        settings = termios.tcgetattr(pad.terminal)
        if keys is not None:
            time.sleep(FLUSH_GRACE)
            pad.type(keys)
            expect(pad.read_until(END_ENTRY, 20), f"{name}: the end command came (wire {pad.wire!r})")
        got, out, err, took = host.finish()
        expect(got == code, f"{name}: exit code {got}, want {code} ({err.strip()})")
        expect(out_has in out, f"{name}: output has {out_has!r}: {out!r}")
        expect(err_has in err, f"{name}: errors have {err_has!r}: {err!r}")
        print(f"{name}: exit {got} after {took:.1f} s, wire {pad.wire!r}", flush=True)
        return pad.wire, settings, took
    finally:
        pad.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--wine", default="wine")
    options = parser.parse_args()

    # A whole entry, revealed, at 19200 baud: the commands on the wire, the
    # line raw 8N1 without flow control at that speed.
    wire, settings, _ = run_entry(options, "read-pin",
                                  ["read-pin", "--port", PORT, "--baud", "19200", "--reveal"],
                                  START_MODE_1, b"12\x081234\r", 0,
                                  "readPin (mode 1): 4, the entry ended normally\ncharacters: 4\nentry: 1234\n")
    expect(wire == START_MODE_1 + END_ENTRY, f"read-pin: the wire holds 0x82 then 0x83, got {wire!r}")
    iflag, oflag, cflag, lflag, ispeed, ospeed, _ = settings
    expect(cflag & termios.CSIZE == termios.CS8, "the line has 8 data bits")
    expect(cflag & (termios.PARENB | termios.CSTOPB | termios.CRTSCTS) == 0,
           "the line has no parity, one stop bit, no hardware flow control")
    expect(iflag & (termios.IXON | termios.IXOFF) == 0, "the line has no software flow control")
    expect(ospeed == termios.B19200, f"the line runs at 19200 baud ({ospeed})")

    # Stepwise in mode 2, masked: ESC 'E' 0x81 starts it. The port named as
    # "COM9:" is COM9.
    wire, _, _ = run_entry(options, "step", ["step", "--mode", "2", "--port", PORT + ":"], START_STEPWISE_MODE_2,
                           b"5\r", 0, "beginEntryMode2: 0, the entry started\nkey 1: *\nkey 2: <enter>\n")
    expect(wire == START_STEPWISE_MODE_2 + END_ENTRY, f"step: the wire holds ESC E 0x81 then 0x83, got {wire!r}")

    # A silent keypad: the read waits 60 units of 5 ms through the port's own
    # time-out, then the entry fails and still ends.
    pad = PinPad(options.prefix)
    try:
        host = Host(options.wine, options.host, options.prefix,
                    ["read-pin", "--port", PORT, "--timeout-unit-ms", "5"])
        expect(pad.read_until(START_MODE_1), "time-out: the start command came")
        waited_from = time.monotonic()
        expect(pad.read_until(END_ENTRY, 20), f"time-out: the end command came (wire {pad.wire!r})")
        waited = time.monotonic() - waited_from
        got, out, err, _ = host.finish()
        expect(got == 8, f"time-out: exit code {got}, want 8 ({err.strip()})")
        expect("readPin (mode 1): -2, no key came within 60 units of 5 ms = 0.3 s" in out,
               f"time-out: readPin reports -2 and how long it waited: {out!r}")
        expect(0.25 <= waited < 10, f"time-out: the read waited about 0.3 s, not {waited:.2f} s")
        print(f"time-out: exit {got}, the read waited {waited:.2f} s", flush=True)
    finally:
        pad.close()

    # The line hangs up while the host waits for keys.
    pad = PinPad(options.prefix)
    try:
        host = Host(options.wine, options.host, options.prefix, ["read-pin", "--port", PORT])
        expect(pad.read_until(START_MODE_1), "hang-up: the start command came")
        time.sleep(FLUSH_GRACE)
        pad.hang_up()
        os.close(pad.terminal)
        pad.terminal = None
        got, out, err, took = host.finish()
        expect(got == 8, f"hang-up: exit code {got}, want 8 ({err.strip()})")
        expect("the line hung up" in err, f"hang-up: said in one line: {err!r}")
        expect(took < 30, f"hang-up: noticed at once, not after {took:.1f} s")
        print(f"hang-up: exit {got}: {err.strip()}", flush=True)
    finally:
        pad.close()

    # No such port.
    host = Host(options.wine, options.host, options.prefix, ["read-pin", "--port", "COM8"])
    got, out, err, _ = host.finish()
    expect(got == 7, f"missing port: exit code {got}, want 7")
    expect("dorvelnix-host: cannot open COM8: no such port" in err, f"missing port: said in one line: {err!r}")

    if failures:
        print(f"{len(failures)} checks failed", flush=True)
        return 1
    print("all checks passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
