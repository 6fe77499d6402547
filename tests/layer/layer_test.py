#!/usr/bin/env python3
"""The layer in place of the plug-in, with hosts that break no rule:
dorvelnix-host itself (read-pin, step) and the examples against simulate;
a field trace replayed into simulate; the settings file beside the layer;
a plug-in that cannot be loaded; the trace file opened safely.

  layer_test.py --host dorvelnix-host --plugin libdorvelnix.so --layer libdorvelnix-layer.so
                [--c-example pin_host] [--py-example pin_host.py] CASE
  layer_test.py --list
"""

import json
import os
import shutil
import stat
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host"))
from pad_session import LONGEST_RUN, PIN, Simulate, expect, main, path, script  # noqa: E402

PORT_OPS = ("open", "close", "read", "write", "flush")
DEVICE_OPS = ("readPin", "beginEntryMode1", "beginEntryMode2", "readKey", "endEntry")
# The key bytes the trace shows although the entry is masked.
CONTROL_KEYS = {"02", "61", "08", "03", "0d", "62"}

options = None


def layered(trace=None, **settings):
    """The environment of a host that loads the layer."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("DORVELNIX_LAYER_")}
    env["DORVELNIX_LAYER_PLUGIN"] = options.plugin
    if trace:
        env["DORVELNIX_LAYER_TRACE"] = trace
    env.update(settings)
    return env


def run(command, env):
    done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=LONGEST_RUN)
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


def host(*arguments, env):
    return run([options.host] + list(arguments), env)


def trace_of(name):
    with open(path(name), encoding="utf-8") as file:
        text = file.read()
    return text, [json.loads(line) for line in text.splitlines()]


def expect_sound_trace(name, what):
    """A trace of a host that broke no rule: every call, masked, and an empty
    verdict."""
    text, lines = trace_of(name)
    header, body, verdict = lines[0], lines[1:-1], lines[-1]
    expect(header.get("recording") == "dorvelnix-layer" and header.get("side") == "host"
           and header.get("entry") == "masked", f"{what}: the first line says what the file is: {header}")
    expect(verdict.get("findings") == [], f"{what}: no rule broken: {verdict}")
    expect(not any("finding" in line for line in body), f"{what}: no finding line")
    times = [line["t"] for line in body + [verdict]]
    expect(times == sorted(times), f"{what}: the times never go back")
    ops = [line.get("op") for line in body]
    expect("addDevice" in ops and any(op in DEVICE_OPS for op in ops) and "read" in ops,
           f"{what}: addDevice, the operations and the port calls are traced: {sorted(set(map(str, ops)))}")
    for line in body:
        if line.get("op") in PORT_OPS + DEVICE_OPS:
            expect(isinstance(line.get("thread"), int) and isinstance(line.get("record"), int),
                   f"{what}: the call names its record and thread: {line}")
        if line.get("op") == "read":
            expect(line.get("timeout") in (60, 999) and line.get("duration", -1) >= 0,
                   f"{what}: a read shows its time-out and how long it took: {line}")
            shown = line.get("bytes", "").split()
            expect(all(b == "**" or b in CONTROL_KEYS for b in shown), f"{what}: the entry is masked: {line}")
    expect(PIN not in text and PIN.encode().hex() not in text.replace(" ", ""), f"{what}: the entry is nowhere")
    return lines


def case_hosts_break_no_rule_against_simulate():
    hosts = [("read-pin", [options.host, "read-pin", "--plugin", options.layer, "--port", path("pad")]),
             ("read-pin mode 22", [options.host, "read-pin", "--plugin", options.layer, "--port", path("pad"),
                                   "--mode", "22"]),
             ("step", [options.host, "step", "--plugin", options.layer, "--port", path("pad"), "--mode", "2"])]
    if options.c_example:
        hosts.append(("C example", [options.c_example, options.layer, path("pad")]))
    if options.py_example:
        hosts.append(("Python example", [sys.executable, options.py_example, options.layer, path("pad")]))
    pad = Simulate([options.host], ["--keys", script(), "--entries", str(len(hosts)), "--link", path("pad")])
    for number, (name, command) in enumerate(hosts):
        trace = f"trace{number}.jsonl"
        code, out, err = run(command, layered(path(trace)))
        expect(code == 0 and PIN not in out + err, f"{name} through the layer: {code} {out!r} {err!r}")
        expect_sound_trace(trace, name)
    code, _, err = pad.finish()
    expect(code == 0, f"simulate served every host: {code} {err!r}")


def case_field_trace_replays_into_simulate():
    code, _, err = host("read-pin", "--plugin", options.layer, "--keys", script(), env=layered(path("field.jsonl")))
    expect(code == 0, f"the field run: {code} {err!r}")
    expect_sound_trace("field.jsonl", "field trace")
    pad = Simulate([options.host], ["--replay", path("field.jsonl"), "--replay-digit", "5", "--entries", "1",
                                    "--link", path("pad")])
    code, out, err = host("read-pin", "--port", path("pad"), "--reveal", env=layered())
    expect(code == 0 and f"entry: {'5' * len(PIN)}" in out, f"the trace replays: {code} {out!r} {err!r}")
    code, _, err = pad.finish()
    expect(code == 0, f"simulate played the trace: {code} {err!r}")


def case_reveal_shows_the_entry():
    code, _, err = host("read-pin", "--plugin", options.layer, "--keys", script(),
                        env=layered(path("shown.jsonl"), DORVELNIX_LAYER_REVEAL="1"))
    text, lines = trace_of("shown.jsonl")
    keys = "".join(bytes.fromhex(line["bytes"].replace(" ", "")).decode("latin-1") for line in lines
                   if line.get("op") == "read" and "bytes" in line)
    expect(code == 0 and lines[0]["entry"] == "revealed" and PIN in keys, f"revealed: {code} {keys!r} {err!r}")
    expect(stat.S_IMODE(os.stat(path("shown.jsonl")).st_mode) == 0o600, "the trace is its owner's alone")


def case_settings_file_beside_the_layer():
    os.mkdir(path("lib"))
    copy = path(os.path.join("lib", os.path.basename(options.layer)))
    shutil.copy(options.layer, copy)
    with open(path(os.path.join("lib", "dorvelnix-layer.conf")), "w") as conf:
        conf.write(f"# the layer's settings\nDORVELNIX_LAYER_PLUGIN={options.plugin}\n"
                   f"DORVELNIX_LAYER_TRACE = {path('from-file.jsonl')}\nDORVELNIX_LAYER_REVEAL=0\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith("DORVELNIX_LAYER_")}
    code, _, err = host("read-pin", "--plugin", copy, "--keys", script(), env=env)
    expect(code == 0 and os.path.exists(path("from-file.jsonl")), f"the file's settings: {code} {err!r}")
    lines = expect_sound_trace("from-file.jsonl", "settings from the file")
    expect(lines[1].get("op") == "load" and lines[1].get("settings", "").endswith("dorvelnix-layer.conf"),
           f"the trace names the settings file: {lines[1]}")
    env["DORVELNIX_LAYER_TRACE"] = path("from-environment.jsonl")
    code, _, err = host("read-pin", "--plugin", copy, "--keys", script(), env=env)
    expect(code == 0 and os.path.exists(path("from-environment.jsonl")), f"the environment wins: {code} {err!r}")


def case_missing_plugin_gives_no_record():
    env = layered(path("missing.jsonl"), DORVELNIX_LAYER_PLUGIN=path("nothing.so"))
    code, _, err = host("read-pin", "--plugin", options.layer, "--keys", script(), env=env)
    expect(code == 9, f"addDevice returned no record: {code} {err!r}")
    _, lines = trace_of("missing.jsonl")
    load = lines[1]
    expect(load.get("op") == "load" and load.get("result") == -1 and "nothing.so" in load.get("error", ""),
           f"the reason is in the trace: {load}")
    expect(lines[2].get("op") == "addDevice" and lines[2].get("result") is None, f"addDevice: {lines[2]}")
    del env["DORVELNIX_LAYER_TRACE"]
    code, _, err = host("read-pin", "--plugin", options.layer, "--keys", script(), env=env)
    expect(code == 9 and "dorvelnix-layer: cannot load" in err and "nothing.so" in err,
           f"without a trace, on standard error: {code} {err!r}")


def case_trace_file_is_opened_safely():
    with open(path("kept"), "w") as kept:
        kept.write("keep")
    os.symlink(path("kept"), path("link.jsonl"))
    os.mkfifo(path("fifo.jsonl"))
    for name in ("link.jsonl", "fifo.jsonl"):
        code, _, err = host("read-pin", "--plugin", options.layer, "--keys", script(), env=layered(path(name)))
        expect(code == 9 and f"cannot write the trace {path(name)}" in err, f"{name} refused: {code} {err!r}")
    with open(path("kept")) as kept:
        expect(kept.read() == "keep", "the link's target is untouched")
    with open(path("old.jsonl"), "w") as old:
        old.write("x" * 100000)
    os.chmod(path("old.jsonl"), 0o644)
    code, _, _ = host("read-pin", "--plugin", options.layer, "--keys", script(), env=layered(path("old.jsonl")))
    expect(code == 0 and stat.S_IMODE(os.stat(path("old.jsonl")).st_mode) == 0o600,
           "a file that was there becomes its owner's alone")
    expect_sound_trace("old.jsonl", "a trace over an old file")


def add_options(parser):
    parser.add_argument("--host")
    parser.add_argument("--plugin")
    parser.add_argument("--layer")
    parser.add_argument("--c-example")
    parser.add_argument("--py-example")


if __name__ == "__main__":
    sys.exit(main(globals(), add_options))
