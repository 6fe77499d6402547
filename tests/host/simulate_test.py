#!/usr/bin/env python3
"""dorvelnix-host simulate as a host developer uses it, end to end.

The simulated PIN pad runs as a process of its own on a pseudo-terminal;
hosts open it by its --link: dorvelnix-host itself (read-pin, step), a host
the test plays byte by byte, and the examples written from the header
alone. Also recordings, replays, --json and ports.

  simulate_test.py --host dorvelnix-host --plugin libdorvelnix.so
                   [--c-example pin_host] [--py-example pin_host.py] CASE
  simulate_test.py --list
"""

import ctypes
import json
import os
import re
import select
import signal
import stat
import subprocess
import sys
import termios
import time

from pad_session import LONGEST_RUN, PIN, Simulate, expect, main, path, script

START_MODE_1 = b"\x82"
END_ENTRY = b"\x83"

options = None


def simulate(*arguments, link=True):
    """simulate on a link in the case's directory, unless `link` is false."""
    return Simulate([options.host], list(arguments) + (["--link", path("pad")] if link else []))


def host(*arguments, check_pin=True):
    """dorvelnix-host with `arguments`: exit code, standard output, standard error."""
    done = subprocess.run([options.host] + list(arguments), stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=LONGEST_RUN)
    out, err = done.stdout.decode(), done.stderr.decode()
    if check_pin and "--reveal" not in arguments:
        expect(PIN not in out + err, f"{arguments}: the entry is not printed")
    return done.returncode, out, err


def read_pin(*arguments):
    return host("read-pin", "--plugin", options.plugin, "--port", path("pad"), *arguments)


def case_entries_one_after_another():
    pad = simulate("--keys", script(), "--entries", "3")
    expect(pad.device and os.path.realpath(path("pad")) == pad.device,
           f"the first line is the device the link points at: {pad.device!r}")
    code, out, _ = read_pin()
    expect(code == 0 and f"characters: {len(PIN)}" in out, f"entry 1 read: {code} {out!r}")
    code, out, _ = host("step", "--plugin", options.plugin, "--port", path("pad"), "--mode", "2")
    expect(code == 0 and "key 12: <enter>" in out, f"entry 2 stepwise, after a reopen: {code} {out!r}")
    code, out, _ = read_pin("--mode", "22", "--reveal")
    expect(code == 0 and f"entry: {PIN}" in out, f"entry 3 with every key again: {code} {out!r}")
    code, rest, err = pad.finish()
    expect(code == 0, f"simulate ends after --entries 3: {code} {err!r}")
    expect(rest == "", f"standard output holds the device alone: {rest!r}")
    expect("served 3 entries" in err and "entry 3: start 0x81" in err, f"entries on standard error: {err!r}")
    expect(not os.path.lexists(path("pad")), "the link is gone")


def case_each_keys_script_serves_its_entry_in_turn():
    wrong = "1111"
    pad = simulate("--keys", script(wrong), "--keys", script(), "--entries", "3")
    for number, want in enumerate((wrong, PIN, wrong), 1):
        code, out, _ = read_pin("--reveal")
        expect(code == 0 and f"entry: {want}\n" in out, f"entry {number} types its own script: {code} {out!r}")
    code, _, err = pad.finish()
    expect(code == 0 and "served 3 entries" in err, f"simulate serves the three: {code} {err!r}")
    done = subprocess.run([options.host, "simulate", "--keys", script(), "--keys", "4<nokey>"],
                          capture_output=True, timeout=LONGEST_RUN)
    err = done.stderr.decode()
    expect(done.returncode == 2 and "bad --keys (script 2)" in err and PIN not in err,
           f"a bad script is named by its place: {done.returncode} {err!r}")


def case_link_is_never_clobbered():
    with open(path("pad"), "w") as mine:
        mine.write("keep")
    os.symlink(path("pad"), path("other"))
    for name in ("pad", "other"):
        done = subprocess.run([options.host, "simulate", "--keys", "1", "--link", path(name)],
                              capture_output=True, timeout=LONGEST_RUN)
        expect(done.returncode == 12 and b"exists (not replaced)" in done.stderr,
               f"an existing {name} is refused: {done.returncode} {done.stderr!r}")
    with open(path("pad")) as mine:
        expect(mine.read() == "keep", "the file is untouched")
    expect(os.readlink(path("other")) == path("pad"), "the link is untouched")


def case_signals_remove_the_link():
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        pad = simulate("--keys", script())
        expect(os.path.islink(path("pad")), "the link is there while the pad serves")
        code, _, err = pad.stop(number)
        # Killed by the signal itself, once the link is gone.
        expect(code == -number, f"{number.name} ends it by {number.name}: {code} {err!r}")
        expect(not os.path.lexists(path("pad")), f"{number.name}: the link is gone")


def case_hangup_fails_the_read_and_serves_on():
    pad = simulate("--keys", "7<hangup>")
    first = pad.device
    for entry in (1, 2):
        code, out, err = host("step", "--plugin", options.plugin, "--port", path("pad"))
        expect(code == 8 and "key 1: *\nkey 2: none" in out and "the line hung up" in err,
               f"entry {entry}: the key before the hang-up, then the read fails: {code} {out!r} {err!r}")
        # A new pseudo-terminal, whose name may be the old one's.
        device = pad.line()
        expect(device and os.path.realpath(path("pad")) == device,
               f"entry {entry}: a new device in the old one's place, the link moved to it: {device!r} "
               f"(was {first!r}, the link {os.path.realpath(path('pad'))!r})")
        first = device
    code, _, err = pad.stop()
    expect(code == -signal.SIGTERM and "entry 2: hung up the line" in err, f"simulate ends: {code} {err!r}")


def case_settle_waits_before_typing():
    """A host of the test's own: it writes the start command and flushes at
    once, then times the first key."""
    pad = simulate("--keys", "5<enter>", "--settle", "400", "--entries", "1")
    fd = os.open(path("pad"), os.O_RDWR | os.O_NOCTTY)
    try:
        attributes = termios.tcgetattr(fd)
        attributes[3] = 0  # no echo, no line editing
        termios.tcsetattr(fd, termios.TCSANOW, attributes)
        os.write(fd, START_MODE_1)
        started = time.monotonic()
        termios.tcflush(fd, termios.TCIFLUSH)
        ready, _, _ = select.select([fd], [], [], 10)
        waited = time.monotonic() - started
        keys = os.read(fd, 16) if ready else b""
        expect(keys.startswith(b"5"), f"the key came: {keys!r}")
        expect(waited >= 0.39, f"not before the settle: {waited:.3f} s")
        os.write(fd, END_ENTRY)
    finally:
        os.close(fd)
    code, _, err = pad.finish()
    expect(code == 0, f"simulate ends: {code} {err!r}")


def case_serial_port_plays_the_pad():
    """simulate --port on one end of a line (a pseudo-terminal's terminal
    end, as the far end of a null-modem cable); the test is the host on the
    other end. A pseudo-terminal has no DTR to drop: the hang-up says so and
    the pad serves on."""
    master, terminal = os.openpty()
    pad = Simulate([options.host], ["--port", os.ttyname(terminal), "--baud", "19200", "--keys", "12<hangup>",
                                    "--settle", "100", "--entries", "2"])
    try:
        expect(pad.device == os.ttyname(terminal), f"the first line is the port: {pad.device!r}")
        for entry in (1, 2):
            os.write(master, START_MODE_1)
            keys = b""
            deadline = time.monotonic() + 20
            while len(keys) < 2 and time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 1)
                if ready:
                    keys += os.read(master, 64)
            expect(keys == b"12", f"entry {entry}: the keys on the wire: {keys!r}")
        expect(termios.tcgetattr(terminal)[4] == termios.B19200, "the line runs at --baud")
        code, _, err = pad.finish()
        expect(code == 0 and "served 2 entries" in err, f"simulate ends: {code} {err!r}")
        expect("entry 2: cannot hang up: cannot drop DTR" in err, f"the hang-up that could not be: {err!r}")
    finally:
        if pad.process.poll() is None:
            pad.stop()
        os.close(master)
        os.close(terminal)


def case_trace_shows_the_host_bytes():
    pad = simulate("--keys", script(), "--trace", "--entries", "1")
    read_pin()
    _, _, err = pad.finish()
    expect(re.search(r"^trace [0-9:.]+ host sent 82$", err, re.M), f"the start command: {err!r}")
    expect(re.search(r"^trace [0-9:.]+ host sent 83$", err, re.M), f"the end command: {err!r}")
    expect(re.search(r"^trace [0-9:.]+ pad sent \*\* \*\* 08 (\*\* ){8}0d$", err, re.M),
           f"the keys masked, the control keys shown: {err!r}")


def hex_forms(text):
    """Every way a recording could spell `text` in hexadecimal."""
    pairs = [f"{ord(c):02x}" for c in text]
    return ["".join(pairs), " ".join(pairs), "".join(pairs).upper(), " ".join(pairs).upper()]


def recording_lines(name):
    with open(path(name)) as recording:
        lines = [json.loads(line) for line in recording]
    expect(lines and lines[0].get("recording") == "dorvelnix-host", f"{name}: the first line names the format")
    times = [line["t"] for line in lines[1:]]
    expect(times == sorted(times), f"{name}: the times go forward")
    return lines


def case_a_masked_recording_holds_no_entry():
    pad = simulate("--keys", script(), "--record", path("pad.jsonl"), "--entries", "1")
    read_pin("--record", path("host.jsonl"))
    pad.finish()
    for name in ("pad.jsonl", "host.jsonl"):
        with open(path(name), "rb") as recording:
            raw = recording.read().decode()
        for form in [PIN] + hex_forms(PIN) + hex_forms(PIN[:2]):
            expect(form not in raw, f"{name} does not hold {form!r}")
        lines = recording_lines(name)
        tokens = " ".join(line.get("bytes", "") for line in lines).split()
        digits = {f"{ord(c):02x}" for c in "0123456789"}
        expect(not digits & set(tokens), f"{name}: no entry character's byte in any bytes field")
        expect("**" in tokens and "0d" in tokens, f"{name}: the keys are there, masked: {tokens}")
    ops = [line.get("op") for line in recording_lines("host.jsonl")]
    expect(ops[1:4] == ["open", "write", "flush"] and ops[-2:] == ["write", "close"], f"host ops: {ops}")
    ops = {line.get("op") for line in recording_lines("pad.jsonl")}
    expect({"device", "receive", "send", "entry-start", "entry-end"} <= ops, f"pad events: {ops}")

    # Asked for with --reveal, the entry is there, in a file for its owner alone.
    pad = simulate("--keys", script(), "--record", path("pad.jsonl"), "--reveal", "--entries", "1")
    read_pin("--record", path("host.jsonl"), "--reveal")
    pad.finish()
    for name in ("pad.jsonl", "host.jsonl"):
        expect(stat.S_IMODE(os.stat(path(name)).st_mode) == 0o600, f"{name} revealed is mode 0600")
        with open(path(name)) as recording:
            raw = recording.read()
        expect(f"{ord(PIN[0]):02x}" in raw, f"{name} revealed holds the entry")


def case_a_recording_file_is_created_safely():
    pad = simulate("--keys", script())
    victim = path("victim")
    with open(victim, "w") as file:
        file.write("keep")
    os.symlink(victim, path("planted"))
    os.mkfifo(path("fifo"))
    for name, why in (("planted", "symbolic link"), ("fifo", "not a regular file")):
        code, out, err = read_pin("--record", path(name))
        expect(code == 12 and why in err, f"--record {name} is refused: {code} {err!r}")
    with open(victim) as file:
        expect(file.read() == "keep", "the planted link's target is untouched")
    with open(path("old"), "w") as file:
        file.write("x" * 10000)
    os.chmod(path("old"), 0o644)
    code, _, err = read_pin("--record", path("old"), "--reveal")
    expect(code == 0, f"an old recording is written over: {code} {err!r}")
    expect(stat.S_IMODE(os.stat(path("old")).st_mode) == 0o600, "and made the owner's alone")
    recording_lines("old")
    pad.stop()


def case_replay_plays_the_pads_side_with_its_timing():
    # A "real pad's" session, recorded without the entry: a pause, a hang-up.
    pad = simulate("--keys", "4<wait:300>2<enter>", "--entries", "1")
    read_pin("--record", path("session.jsonl"))
    pad.finish()
    pad = simulate("--keys", "3<hangup>", "--entries", "1")
    read_pin("--record", path("hangup.jsonl"))
    pad.finish()

    pad = simulate("--replay", path("session.jsonl"), "--replay-digit", "6", "--record", path("replayed.jsonl"))
    code, out, err = read_pin("--reveal", "--trace")
    expect(code == 0 and "entry: 66" in out, f"the masked digits play as 6: {code} {out!r}")
    reads = [int(h) * 3600 + int(m) * 60 + float(sec)
             for h, m, sec in re.findall(r"^trace (\d\d):(\d\d):(\d\d\.\d+) read\(.*-> 1", err, re.M)]
    # 300 ms recorded; without the pause the second key comes within a
    # millisecond. A busy machine may delay either read a little.
    expect(len(reads) == 3 and reads[1] - reads[0] >= 0.1, f"the recorded pause is kept: {reads}")
    code, _, err = pad.finish()
    expect(code == 0 and "served 1 entry" in err, f"the replay ends after the entries recorded: {code} {err!r}")

    # What the simulated pad recorded plays back too; a recorded failed read
    # plays as a hang-up.
    for name, want in (("replayed.jsonl", "characters: 2"), ("hangup.jsonl", "the line hung up")):
        pad = simulate("--replay", path(name))
        code, out, err = read_pin()
        expect(want in out + err, f"{name} replayed: {code} {out!r} {err!r}")
        pad.finish()


def case_replay_says_which_line_is_wrong():
    header = '{"recording": "dorvelnix-host", "version": 1, "side": "host", "entry": "masked"}'
    start = '{"t": 0.1, "op": "write", "dir": "to-pad", "count": 1, "bytes": "82", "result": 1}'
    cases = [
        ([], "an empty file"),
        (['{"hello": 1}'], "line 1: not a recording"),
        ([header, start, "{not json"], "line 3: expected a field name"),
        ([header, '{"op": "open", "result": 0}'], "line 2: 't' is missing"),
        ([header, start, start.replace("0.1", "0.05")], "line 3: 't' goes back in time"),
        ([header, start.replace('"82"', '"8z"')], "line 2: 'bytes' must be pairs"),
        ([header, '{"t": 1, "op": "dance", "result": 0}'], "line 2: unknown operation 'dance'"),
        ([header, start, '{"t": 0.2, "op": "read", "dir": "from-pad", "count": 1, "timeout": 60, '
                         '"result": 1, "bytes": "** **"}'], "line 3: 'bytes' holds 2 bytes but 'result' says 1"),
        ([header, '{"t": 0.1, "op": "flush", "result": 0}'], "no entry to play"),
    ]
    for lines, want in cases:
        with open(path("bad.jsonl"), "w") as bad:
            bad.write("".join(line + "\n" for line in lines))
        code, _, err = host("simulate", "--replay", path("bad.jsonl"))
        expect(code == 2 and want in err, f"{lines[-1:]} is refused with {want!r}: {code} {err!r}")


def case_json_output_parses():
    pad = simulate("--keys", script())
    runs = [
        (["read-pin"], {"command": "read-pin", "result": len(PIN), "count": len(PIN)}),
        (["read-pin", "--reveal"], {"entry": PIN, "entryHex": " ".join(f"{ord(c):02x}" for c in PIN)}),
        (["step", "--mode", "2"], {"command": "step", "begin": 0, "count": 12, "endedBy": "<enter>", "end": 0}),
    ]
    for arguments, want in runs:
        code, out, err = host(*arguments[:1], "--plugin", options.plugin, "--port", path("pad"), "--json",
                              *arguments[1:])
        try:
            got = json.loads(out)
        except ValueError as error:
            expect(False, f"{arguments}: standard output is one JSON object: {error}: {out!r}")
            continue
        expect(code == 0 and all(got.get(k) == v for k, v in want.items()), f"{arguments}: {got}")
        if "--reveal" not in arguments:
            expect("entry" not in got and PIN not in out, f"{arguments}: no entry without --reveal: {got}")
        if arguments[0] == "step":
            names = [key["name"] for key in got["keys"]]
            expect(names[:3] == ["*", "*", "<clear>"] and [k["number"] for k in got["keys"]][:2] == [1, 2],
                   f"each key by name: {names}")
    pad.stop()
    code, out, _ = host("read-pin", "--plugin", options.plugin, "--port", path("nothing"), "--json")
    got = json.loads(out)
    expect(code == 7 and got["result"] == -1 and "cannot open" in got["error"], f"a failed run: {code} {got}")
    code, out, _ = host("step", "--plugin", path("no-such.so"), "--keys", "1", "--json")
    got = json.loads(out)
    expect(code == 3 and got == {"schemaVersion": 1, "command": "step", "error": got.get("error")} and got["error"],
           f"a run that never began: {code} {got}")


def same_width_as_python(library):
    """Whether this Python can load `library`: an ELF file of its own
    pointer width (a 32-bit build's plug-in is not)."""
    with open(library, "rb") as file:
        header = file.read(5)
    width = {1: 4, 2: 8}.get(header[4]) if header[:4] == b"\x7fELF" else None
    if width != ctypes.sizeof(ctypes.c_void_p):
        print(f"the Python example is left out: {library} is not for a {8 * ctypes.sizeof(ctypes.c_void_p)}-bit "
              "Python")
        return False
    return True


def case_examples_read_entry_after_entry():
    hosts = []
    if options.c_example:
        hosts.append([options.c_example])
    if options.py_example and same_width_as_python(options.plugin):
        hosts.append([sys.executable, options.py_example])
    if not expect(hosts, "an example to run"):
        return
    pad = simulate("--keys", script(), "--entries", str(2 * len(hosts)))
    for example in hosts * 2:
        done = subprocess.run(example + [options.plugin, path("pad")], capture_output=True, timeout=LONGEST_RUN)
        out = done.stdout.decode()
        expect(done.returncode == 0 and out == f"readPin: {len(PIN)} characters\n",
               f"{example[-1]}: {done.returncode} {out!r} {done.stderr!r}")
        expect(PIN not in out, f"{example[-1]} prints no entry")
    code, _, err = pad.finish()
    expect(code == 0, f"simulate served them all: {code} {err!r}")

    # A hang-up fails their read; a recording without the entry replays to them.
    pad = simulate("--keys", "12<hangup>", "--entries", "1")
    for example in hosts[:1]:
        done = subprocess.run(example + [options.plugin, path("pad")], capture_output=True, timeout=LONGEST_RUN)
        expect(done.returncode == 1 and done.stdout == b"readPin failed: -2\n", f"hang-up: {done.stdout!r}")
    pad.finish()
    pad = simulate("--keys", script(), "--entries", "1")
    read_pin("--record", path("session.jsonl"))
    pad.finish()
    pad = simulate("--replay", path("session.jsonl"), "--entries", str(len(hosts)))
    for example in hosts:
        done = subprocess.run(example + [options.plugin, path("pad")], capture_output=True, timeout=LONGEST_RUN)
        expect(done.stdout.decode() == f"readPin: {len(PIN)} characters\n", f"replayed: {done.stdout!r}")
    pad.finish()


def make_sysfs(root, second_adapter=False):
    """A made-up system: a USB FTDI adapter with a by-id link, a USB CDC
    modem, a legacy port with a UART, phantom legacy ports, a console; with
    `second_adapter`, another FTDI adapter of the same make (ttyUSB1)."""
    def write(name, text):
        os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
        with open(os.path.join(root, name), "w") as file:
            file.write(text + "\n")

    def link(name, target):
        os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
        os.symlink(target, os.path.join(root, name))

    usb = "sys/devices/pci0000:00/0000:00:14.0/usb1"
    for device, vendor, product, serial, maker, name in (
            ("1-1", "0403", "6001", "A10K3X2B", "FTDI", "FT232R USB UART"),
            ("1-2", "2341", "0043", "", "Maker\x1b[31m", "Pad")) + (
            (("1-3", "0403", "6001", "B20Y7Q", "FTDI", "FT232R USB UART"),) if second_adapter else ()):
        for attribute, value in (("idVendor", vendor), ("idProduct", product), ("manufacturer", maker),
                                 ("product", name)) + ((("serial", serial),) if serial else ()):
            write(f"{usb}/{device}/{attribute}", value)
    write(f"{usb}/idVendor", "1d6b")  # the root hub, above them
    write("sys/bus/usb-serial/drivers/ftdi_sio/bind", "")
    write("sys/bus/usb/drivers/cdc_acm/bind", "")
    write("sys/bus/platform/drivers/serial8250/bind", "")
    for tty, device, driver in (
            ("ttyUSB0", f"{usb}/1-1/1-1:1.0/ttyUSB0", "../../../../../../bus/usb-serial/drivers/ftdi_sio"),
            ("ttyACM0", f"{usb}/1-2/1-2:1.0", "../../../../../bus/usb/drivers/cdc_acm")) + (
            (("ttyUSB1", f"{usb}/1-3/1-3:1.0/ttyUSB1", "../../../../../../bus/usb-serial/drivers/ftdi_sio"),)
            if second_adapter else ()):
        write(f"{device}/tty/{tty}/dev", "188:0")
        link(f"{device}/driver", driver)
        link(f"sys/class/tty/{tty}", "../../" + f"{device}/tty/{tty}"[4:])
        link(f"{device}/tty/{tty}/device", "../..")
    # Legacy ports: as newer kernels lay them out, the serial core's port
    # and controller devices between the tty and the platform device; and
    # as older kernels do, right under it.
    platform = "sys/devices/platform/serial8250"
    link(f"{platform}/driver", "../../../bus/platform/drivers/serial8250")
    for tty, uart in (("ttyS0", "4"), ("ttyS1", "0")):
        line = tty[-1]
        device = f"{platform}/serial8250:0/serial8250:0.{line}"
        for level, bus in ((device, "../../../../../bus/serial-base"),
                           (f"{platform}/serial8250:0", "../../../../bus/serial-base")):
            if not os.path.lexists(os.path.join(root, level, "subsystem")):
                link(f"{level}/subsystem", bus)
        link(f"{device}/driver", "../../../../../bus/serial-base/drivers/port")
        write(f"{device}/tty/{tty}/type", uart)
        link(f"{device}/tty/{tty}/device", "../..")
        link(f"sys/class/tty/{tty}", f"../../devices/platform/serial8250/serial8250:0/serial8250:0.{line}/tty/{tty}")
    write(f"{platform}/tty/ttyS10/type", "4")
    link(f"{platform}/tty/ttyS10/device", "../..")
    link("sys/class/tty/ttyS10", "../../devices/platform/serial8250/tty/ttyS10")
    write("sys/devices/virtual/tty/tty0/dev", "4:0")
    link("sys/class/tty/tty0", "../../devices/virtual/tty/tty0")
    link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3X2B-if00-port0", "../../ttyUSB0")


def case_ports_lists_ports_with_their_usb_identity():
    root = path("system")
    make_sysfs(root)
    code, out, err = host("ports", "--json", "--root", root)
    got = json.loads(out)["ports"]
    expect(code == 0 and [p["device"] for p in got] == ["/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS10",
                                                       "/dev/ttyUSB0"],
           f"ports with hardware, in order, no phantom ttyS1 or console: {code} {got} {err!r}")
    ftdi = got[-1]
    expect(ftdi["usb"] == {"vendorId": "0403", "productId": "6001", "serial": "A10K3X2B",
                           "manufacturer": "FTDI", "product": "FT232R USB UART"}
           and ftdi["driver"] == "ftdi_sio"
           and ftdi["byId"] == ["/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3X2B-if00-port0"],
           f"the adapter's identity: {ftdi}")
    expect(got[0]["usb"]["vendorId"] == "2341" and got[0]["usb"]["serial"] == "" and
           got[1]["usb"] is None and got[1]["driver"] == got[2]["driver"] == "serial8250",
           f"the others, each with its hardware's driver: {got[:3]}")
    code, out, _ = host("ports", "--root", root)
    expect(code == 0 and "/dev/ttyUSB0  usb 0403:6001  FTDI  FT232R USB UART  serial A10K3X2B  (ftdi_sio)" in out,
           f"one line a port: {out!r}")
    expect("\x1b" not in out and "Maker\\x1b[31m" in out, f"a device's text cannot reach the terminal raw: {out!r}")
    code, out, _ = host("ports", "--root", path("nothing"))
    expect(code == 12, f"no sysfs: {code}")


def case_a_port_is_chosen_by_its_usb_identity():
    root = path("system")
    make_sysfs(root)
    for usb, want in (("0403:6001", ["/dev/ttyUSB0"]), ("0403:6001:A10K3X2B", ["/dev/ttyUSB0"]),
                      ("2341:0043", ["/dev/ttyACM0"]), ("0403:6001:a10k3x2b", []), ("1234:5678", [])):
        code, out, err = host("ports", "--json", "--usb", usb, "--root", root)
        got = [port["device"] for port in json.loads(out)["ports"]] if code == 0 else err
        expect(code == 0 and got == want, f"ports --usb {usb} lists {want}: {code} {got}")
    code, out, _ = host("ports", "--usb", "0403:6001:NONE", "--root", root)
    expect(code == 0 and out == "no serial port is usb:0403:6001:NONE\n", f"none of that identity: {code} {out!r}")
    # The adapter's device node leads to the simulated pad.
    pad = simulate("--keys", script(), "--entries", "2")
    os.symlink(path("pad"), os.path.join(root, "dev", "ttyUSB0"))
    for command, port in (("read-pin", "usb:0403:6001"), ("step", "usb:0403:6001:A10K3X2B")):
        code, out, err = host(command, "--plugin", options.plugin, "--port", port, "--root", root, "--reveal")
        expect(code == 0 and (f"entry: {PIN}" in out or "<enter>" in out), f"{command} --port {port}: {code} {out!r} {err!r}")
    pad.finish()
    make_sysfs(path("two"), second_adapter=True)
    for arguments, want_code, want in (
            (["read-pin", "--port", "usb:1234:5678", "--root", root], 7,
             "cannot open usb:1234:5678: no serial port is usb:1234:5678"),
            (["step", "--port", "usb:0403:6001", "--root", path("two")], 7,
             "2 serial ports are usb:0403:6001 (/dev/ttyUSB0, /dev/ttyUSB1): add the serial number"),
            (["simulate", "--keys", "1", "--port", "usb:0403:6001:X", "--root", root], 7,
             "no serial port is usb:0403:6001:X"),
            (["read-pin", "--port", "usb:403:6001"], 2, "bad USB identity 'usb:403:6001'"),
            (["simulate", "--keys", "1", "--port", "usb:0403"], 2, "bad USB identity"),
            (["ports", "--usb", "0403:60g1"], 2, "bad USB identity")):
        code, _, err = host(*arguments)
        expect(code == want_code and want in err, f"{arguments}: {want_code} {want!r}: {code} {err!r}")


def add_options(parser):
    parser.add_argument("--host")
    parser.add_argument("--plugin")
    parser.add_argument("--c-example")
    parser.add_argument("--py-example")


if __name__ == "__main__":
    sys.exit(main(globals(), add_options))
