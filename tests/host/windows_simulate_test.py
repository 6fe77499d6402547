#!/usr/bin/env python3
"""dorvelnix-host.exe simulate under wine, as a Windows host developer uses it.

The simulated PIN pad serves a named pipe (--pipe) that Windows hosts open
with CreateFile: dorvelnix-host.exe itself and the C example built for
Windows, entry after entry; a hang-up disconnects the pipe; recordings play
back; ports lists the prefix's COM ports; on a COM port of the prefix linked
to a pseudo-terminal (--port), the test plays the host.

  windows_simulate_test.py --host dorvelnix-host.exe --plugin dorvelnix.dll
                           --c-example pin_host.exe --prefix WINEPREFIX [--wine wine] CASE
  windows_simulate_test.py --list
"""

import json
import os
import pty
import select
import subprocess
import sys
import time
import tty

from pad_session import LONGEST_RUN, PIN, Simulate, expect, main, path, script

COM_PORT = "COM9"
options = None


def environment():
    return dict(os.environ, WINEPREFIX=options.prefix, WINEDEBUG="-all")


def pipe_name():
    return f"dorvelnix-test-{os.getpid()}"


def pipe_path():
    return "\\\\.\\pipe\\" + pipe_name()


def simulate(*arguments):
    return Simulate([options.wine, options.host], list(arguments), env=environment())


def windows(program, *arguments):
    """A Windows program under wine: exit code, standard output, standard
    error (in files, as a wine server it starts must not hold our pipes)."""
    with open(path("run.out"), "wb+") as out, open(path("run.err"), "wb+") as err:
        code = subprocess.run([options.wine, program] + list(arguments), env=environment(),
                              stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=LONGEST_RUN).returncode
        texts = []
        for stream in (out, err):
            stream.seek(0)
            texts.append(stream.read().decode(errors="replace").replace("\r\n", "\n"))
    if "--reveal" not in arguments:
        expect(PIN not in texts[0] + texts[1], f"{program} {arguments}: the entry is not printed")
    return code, texts[0], texts[1]


def windows_path(name):
    """A path of this machine as a Windows program under wine names it."""
    return "Z:" + os.path.abspath(name).replace("/", "\\")


def host(*arguments):
    return windows(options.host, *arguments)


def case_pipe_serves_entry_after_entry():
    pad = simulate("--pipe", pipe_name(), "--keys", script(), "--entries", "3")
    expect(pad.device == pipe_path(), f"the first line is the pipe: {pad.device!r}")
    code, out, err = host("read-pin", "--port", pipe_path(), "--reveal")
    expect(code == 0 and f"entry: {PIN}" in out, f"dorvelnix-host.exe reads entry 1: {code} {out!r} {err!r}")
    code, out, err = windows(options.c_example, windows_path(options.plugin), pipe_path())
    expect(code == 0 and out == f"readPin: {len(PIN)} characters\n", f"the C example reads entry 2: {out!r} {err!r}")
    code, out, _ = host("step", "--port", pipe_path(), "--json", "--mode", "2")
    got = json.loads(out)
    expect(code == 0 and got["count"] == 12 and got["endedBy"] == "<enter>", f"step --json reads entry 3: {got}")
    code, _, err = pad.finish()
    expect(code == 0 and "served 3 entries" in err, f"simulate ends: {code} {err!r}")


def case_a_pipe_of_that_name_is_refused():
    pad = simulate("--pipe", pipe_name(), "--keys", script())
    code, _, err = host("simulate", "--pipe", pipe_name(), "--keys", "1")
    expect(code == 7 and "a pipe of that name exists already" in err, f"a second pad is refused: {code} {err!r}")
    code, out, _ = host("read-pin", "--port", pipe_path())
    expect(code == 0, f"the first pad still serves: {code} {out!r}")
    pad.stop()


def case_hangup_disconnects_the_pipe():
    pad = simulate("--pipe", pipe_name(), "--keys", "7<hangup>", "--entries", "2")
    code, out, err = host("step", "--port", pipe_path())
    expect(code == 8 and "key 1: *\nkey 2: none" in out and "the line hung up" in err,
           f"the key before the hang-up, then the read fails: {code} {out!r} {err!r}")
    code, out, _ = windows(options.c_example, windows_path(options.plugin), pipe_path())
    expect(code == 1 and out == "readPin failed: -2\n", f"the next connection, the C example: {code} {out!r}")
    code, _, err = pad.finish()
    expect(code == 0 and "entry 2: hung up the line" in err, f"simulate ends: {code} {err!r}")


def case_a_recording_replays_to_a_windows_host():
    # In a folder whose name has letters beyond ASCII and a space: the file
    # is written and read by its wide name.
    folder = path("D\u00f6rvel \u20ac")
    os.mkdir(folder)
    recorded = os.path.join(folder, "session.jsonl")
    pad = simulate("--pipe", pipe_name(), "--keys", script(), "--entries", "1")
    host("read-pin", "--port", pipe_path(), "--record", windows_path(recorded))
    pad.finish()
    with open(recorded) as recording:
        raw = recording.read()
    lines = [json.loads(line) for line in raw.splitlines()]
    expect(lines[0]["side"] == "host" and PIN not in raw and "39 37" not in raw, "masked, no entry in it")
    pad = simulate("--pipe", pipe_name(), "--replay", windows_path(recorded), "--replay-digit", "3")
    code, out, _ = host("read-pin", "--port", pipe_path(), "--reveal")
    expect(code == 0 and f"entry: {'3' * len(PIN)}" in out, f"replayed: {code} {out!r}")
    code, _, err = pad.finish()
    expect(code == 0, f"the replay ends after its entry: {code} {err!r}")


def case_ports_lists_the_com_ports():
    code, out, err = host("ports", "--json")
    expect(code == 0, f"ports: {code} {err!r}")
    ports = json.loads(out)["ports"]
    expect(all(port["device"].upper().startswith("COM") for port in ports), f"COM ports by name: {ports}")


def case_serial_port_plays_the_pad():
    """The prefix's COM9 is a link to a pseudo-terminal; the test is the host
    on its far side: it sends the start command and reads the keys."""
    master, terminal = pty.openpty()
    tty.setraw(terminal)
    link = os.path.join(options.prefix, "dosdevices", COM_PORT.lower())
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(terminal), link)
    pad = None
    try:
        pad = simulate("--port", COM_PORT, "--baud", "19200", "--keys", "12<enter>", "--settle", "100",
                       "--entries", "2")
        expect(pad.device == COM_PORT, f"the first line is the port: {pad.device!r}")
        for entry in (1, 2):
            os.write(master, b"\x82")
            keys = b""
            deadline = time.monotonic() + 20
            while b"\r" not in keys and time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 1)
                if ready:
                    keys += os.read(master, 64)
            expect(keys == b"12\r", f"entry {entry}: the keys on the wire: {keys!r}")
            os.write(master, b"\x83")
        code, _, err = pad.finish()
        expect(code == 0 and "served 2 entries" in err, f"simulate ends: {code} {err!r}")
    finally:
        if pad is not None and pad.process.poll() is None:
            pad.stop()
        os.unlink(link)
        os.close(master)
        os.close(terminal)


def add_options(parser):
    parser.add_argument("--host")
    parser.add_argument("--plugin")
    parser.add_argument("--c-example")
    parser.add_argument("--prefix")
    parser.add_argument("--wine", default="wine")


if __name__ == "__main__":
    sys.exit(main(globals(), add_options))
