#!/usr/bin/env python3
"""dorvelnix-host in a careful user's and a hostile neighbour's hands: no
entry in a core file, no file followed or clobbered, every file it reads
bounded and regular, nothing from a file or an option shown raw, a link a
killed simulate left leading nowhere, one signal always enough.

  safety_test.py --host dorvelnix-host --plugin libdorvelnix.so
                 --chosen-fault libdorvelnix_broken_chosen_fault.so CASE
  safety_test.py --list
"""

import glob
import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import time

from pad_session import LONGEST_RUN, PIN, Simulate, expect, main, path, script

options = None

# The user the tests take to be "another user", where they run as root.
NOBODY = 65534


def host(*arguments, env=None, cwd=None, preexec_fn=None, timeout=LONGEST_RUN, prefix=()):
    """dorvelnix-host with `arguments`: exit code, standard output, standard
    error; the entry is never in them."""
    done = subprocess.run(list(prefix) + [options.host] + list(arguments), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=timeout, env=env, cwd=cwd, preexec_fn=preexec_fn)
    out, err = done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")
    if "--reveal" not in arguments:
        expect(PIN not in out + err, f"{arguments}: the entry is not printed")
    return done.returncode, out, err


def simulate(*arguments):
    return Simulate([options.host], list(arguments) + ["--link", path("pad")])


def read_pin(*arguments):
    return host("read-pin", "--plugin", options.plugin, "--port", path("pad"), *arguments)


def leftovers():
    """Files the tool left beside what it wrote."""
    return [name for name in os.listdir(path(".")) if name.endswith(".new")]


def with_fault(fault):
    return dict(os.environ, DORVELNIX_BROKEN_FAULT=fault)


def tasks(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except FileNotFoundError:
        return 0


def cores():
    return glob.glob(path("core*"))


def unlimited_cores():
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


def case_no_core_file_holds_the_entry():
    # This machine must write core files in the working folder at all, or
    # there is nothing to see.
    control = subprocess.run([sys.executable, "-c", "import os, signal; os.kill(os.getpid(), signal.SIGSEGV)"],
                             cwd=path("."), preexec_fn=unlimited_cores)
    written = control.returncode == -signal.SIGSEGV and cores() != []
    for core in cores():
        os.remove(core)
    for crash in (signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS):
        tool = subprocess.Popen([options.host, "read-pin", "--plugin", options.plugin,
                                 "--keys", PIN + "<wait:20000><enter>"], cwd=path("."),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=unlimited_cores)
        deadline = time.monotonic() + 30
        while tasks(tool.pid) < 3 and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.5)  # the pad has typed the digits: the entry is in memory
        tool.send_signal(crash)
        _, err = tool.communicate(timeout=LONGEST_RUN)
        expect(tool.returncode == -crash, f"{crash.name}: the tool ends by it: {tool.returncode} {err!r}")
        expect(cores() == [], f"{crash.name}: no core file: {cores()}")
    if not written:
        print("note: this machine writes no core file into the working folder; the check above saw nothing")


def writers(target):
    """Every command that writes a file the person names, writing `target`."""
    check = ["check", options.plugin, "--filter", "library/exports", "--junit", target]
    pad = ["simulate", "--keys", script(), "--entries", "1", "--record", target, "--link", path("pad")]
    return [("check --junit", check), ("read-pin --record", ["read-pin", "--plugin", options.plugin, "--keys",
                                                               script(), "--record", target]),
            ("simulate --record", pad)]


def case_written_files_follow_no_link_and_replace_only_the_users_own():
    victim = path("victim")
    with open(victim, "w") as file:
        file.write("keep")
    os.chmod(victim, 0o600)
    os.symlink(victim, path("planted"))
    os.mkfifo(path("fifo"))
    os.mkdir(path("folder"))
    os.link(victim, path("second-name"))
    refused = [("planted", "symbolic link"), ("fifo", "not a regular file"), ("folder", "a directory"),
               ("second-name", "hard links"), ("/dev/null", "a device")]
    if os.geteuid() == 0:
        with open(path("theirs"), "w") as file:
            file.write("keep")
        os.chown(path("theirs"), NOBODY, NOBODY)
        refused.append(("theirs", "another user's file"))
    for name, why in refused:
        target = name if name.startswith("/") else path(name)
        for what, arguments in writers(target):
            code, _, err = host(*arguments, timeout=30)
            expect(code == 12 and why in err, f"{what} {name} is refused for {why!r}: {code} {err!r}")
    with open(victim) as file:
        expect(file.read() == "keep", "the planted link's target and the hard link's file are untouched")
    expect(stat.S_ISFIFO(os.lstat(path("fifo")).st_mode) and os.path.islink(path("planted")),
           "what was refused is where it was")

    # The user's own file is replaced by a new one: another process that
    # holds the old file open keeps the old text, and a revealed recording
    # is the owner's alone from its creation.
    for what, arguments in writers(path("own")):
        with open(path("own"), "w") as file:
            file.write("old")
        os.chmod(path("own"), 0o644)
        old = open(path("own"))
        arguments = arguments + (["--reveal"] if "record" in what else [])
        if what.startswith("simulate"):
            pad = Simulate([options.host], arguments[1:])
            read_pin()
            code, _, err = pad.finish()
        else:
            code, _, err = host(*arguments)
        expect(code == 0, f"{what}: the user's own file is written over: {code} {err!r}")
        expect(old.read() == "old", f"{what}: the old file was replaced, not emptied")
        old.close()
        with open(path("own")) as file:
            text = file.read()
        expect(text.startswith("<?xml") or text.startswith('{"recording"'), f"{what}: the new text: {text[:40]!r}")
        if "record" in what:
            expect(stat.S_IMODE(os.stat(path("own")).st_mode) == 0o600, f"{what} --reveal: owner only")
    expect(leftovers() == [], f"no file left beside: {leftovers()}")


def case_simulate_touches_no_recording_before_its_checks_pass():
    old = path("old.jsonl")
    with open(old, "w") as file:
        file.write("keep")
    os.symlink("/nonexistent", path("taken"))
    for arguments, want in ((["--link", path("taken")], 12), (["--port", path("no-such-port")], 7)):
        code, _, err = host("simulate", "--keys", "1", "--record", old, *arguments)
        with open(old) as file:
            expect(code == want and file.read() == "keep",
                   f"{arguments} fails ({code}, {err!r}) and leaves the old recording as it was")
    expect(leftovers() == [], f"no file left beside: {leftovers()}")


def case_a_recording_that_cannot_be_written_ends_simulate_at_once():
    """A small file system of its own (a private mount namespace), nearly
    full, for the recording: once the disk is full simulate stops."""
    disk = path("disk")
    os.mkdir(disk)
    unshare = ["unshare", "--mount"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    probe = subprocess.run(unshare + ["sh", "-c", f"mount -t tmpfs -o size=16k none {disk}"], capture_output=True)
    if shutil.which("unshare") is None or probe.returncode != 0:
        print(f"note: no file system of the test's own can be mounted here: {probe.stderr!r}; nothing checked")
        return
    keys = "<wait:20>".join("1" * 200) + "<enter>"
    shell = (f"mount -t tmpfs -o size=16k none {disk} && head -c 12288 /dev/zero > {disk}/fill && "
             f'exec "$0" "$@"')
    pad = Simulate(unshare + ["sh", "-c", shell, options.host],
                   ["--keys", keys, "--record", f"{disk}/pad.jsonl", "--link", path("pad")])
    expect(pad.device is not None, "simulate serves")
    started = time.monotonic()
    code, _, err = read_pin("--mode", "11")
    code, _, err = pad.finish()
    expect(code == 12 and "No space left on device" in err and "incomplete" in err,
           f"simulate ends with exit 12 once its recording fails: {code} {err!r}")
    expect(time.monotonic() - started < 20, "at once, not after the entry")


def case_read_files_are_regular_bounded_and_never_waited_for():
    os.mkfifo(path("fifo"))
    os.mkdir(path("folder"))
    with open(path("huge"), "wb") as file:
        file.truncate(65 << 20)
    readers = [("--replay", ["simulate", "--replay"], "larger than 64 MiB"),
               ("--expect-fail", ["check", options.plugin, "--expect-fail"], "larger than 1 MiB")]
    for what, command, too_large in readers:
        for name, why in (("fifo", "not a regular file (a FIFO"), ("folder", "not a regular file (a directory)"),
                          ("/dev/zero", "not a regular file (a device)"), ("huge", too_large),
                          ("missing", "No such file or directory")):
            target = name if name.startswith("/") else path(name)
            started = time.monotonic()
            code, _, err = host(*command, target, timeout=30)
            expect(code == 2 and why in err, f"{what} {name} is refused saying {why!r}: {code} {err!r}")
            expect(time.monotonic() - started < 10, f"{what} {name}: at once")


def case_bytes_from_files_and_options_are_shown_escaped_and_masked():
    header = '{"recording": "dorvelnix-host", "version": 1, "side": "host", "entry": "masked"}'
    with open(path("bad.jsonl"), "w") as file:
        file.write(header + '\n{"t": 1, "op": "\\u001b]0;pwn\\u0007", "result": 0}\n')
    code, _, err = host("simulate", "--replay", path("bad.jsonl"))
    expect(code == 2 and "\x1b" not in err and "\x07" not in err and "line 2: unknown operation '\\x1b]0;pwn\\x07'"
           in err, f"a recording's bytes are escaped: {code} {err!r}")
    code, _, err = host("read-pin", "--plugin", options.plugin, "--keys", "<clear8642<enter>")
    expect(code == 2 and "8642" not in err and "unknown key <clear****<enter>" in err,
           f"a key script's digits are masked in its error: {code} {err!r}")
    code, _, err = host("read-pin", "--plugin", options.plugin, "--keys", "1<enter>",
                        "--record", "/nonexistent/\x1b[2Jx.jsonl")
    expect(code == 12 and "\x1b" not in err and "\\x1b[2Jx.jsonl" in err, f"a path is escaped: {code} {err!r}")


def case_a_link_a_killed_simulate_left_leads_nowhere_and_is_replaced():
    pad = simulate("--keys", script())
    device = pad.device
    expect(os.path.exists(path("pad.lock")), "the lock beside the link")
    code, _, err = host("simulate", "--keys", "1", "--link", path("pad"))
    expect(code == 12 and "a running simulate serves it" in err, f"a live link is never taken: {code} {err!r}")
    pad.stop(signal.SIGKILL)
    expect(os.readlink(path("pad")) == device, "SIGKILL leaves the link")
    code, out, err = read_pin()
    expect(code == 7 and "a simulate that has ended" in err, f"a host finds no device behind it: {code} {err!r}")
    again = simulate("--keys", script(), "--entries", "1")
    expect(again.device is not None, "a new simulate serves on the old name")
    code, out, _ = read_pin()
    expect(code == 0 and f"characters: {len(PIN)}" in out, f"and the host reads from it: {code} {out!r}")
    code, _, err = again.finish()
    expect(code == 0 and "is replaced" in err, f"simulate says it replaced the old link: {code} {err!r}")
    expect(not os.path.lexists(path("pad")) and not os.path.lexists(path("pad.lock")), "both are gone at the end")


def stuck(command, fault, wanted):
    """The tool with a plug-in that never returns from `fault`'s operation;
    `wanted` tells when the tool is ready to be signalled."""
    arguments = [options.host, command, "--plugin", options.chosen_fault, "--keys", "1<enter>"]
    tool = subprocess.Popen(arguments, env=with_fault(fault), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    # The watch's thread and the pad's: the handlers are in place.
    while not wanted(tool) and time.monotonic() < deadline:
        time.sleep(0.01)
    return tool


def case_one_signal_ends_a_plugin_stuck_outside_its_port():
    for command, operation in (("read-pin", "readPin"), ("step", "readKey")):
        for number in (signal.SIGTERM, signal.SIGINT):
            tool = stuck(command, f"hang@{operation}", lambda tool: tasks(tool.pid) >= 3)
            time.sleep(0.2)
            sent = time.monotonic()
            tool.send_signal(number)
            try:
                _, err = tool.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                tool.kill()
                _, err = tool.communicate()
            took = time.monotonic() - sent
            err = err.decode(errors="replace")
            expect(tool.returncode == -number, f"{command} {number.name}: ends by the one signal: "
                                               f"{tool.returncode} {err!r}")
            expect(f"{number.name}: the plug-in did not return from {operation} within 2 s" in err,
                   f"{command} {number.name}: says what did not return: {err!r}")
            expect(took >= 1.9, f"{command} {number.name}: after the grace, not before: {took:.2f} s")


def case_interactive_entry_ends_at_the_end_of_input():
    started = time.monotonic()
    code, out, err = host("read-pin", "--plugin", options.plugin, "--interactive", "--mode", "11")
    took = time.monotonic() - started
    expect(code == 8 and "input ended" in err, f"a failed read: {code} {out!r} {err!r}")
    expect(took < 30, f"not after the whole time-out of 99.9 s: {took:.1f} s")


def case_trace_shows_the_hosts_bytes_as_they_are():
    pad = simulate("--keys", script(), "--trace", "--entries", "1")
    fd = os.open(path("pad"), os.O_RDWR | os.O_NOCTTY)
    try:
        os.write(fd, b"\x31\x32\x1b\x99")
        time.sleep(0.5)
    finally:
        os.close(fd)
    read_pin()
    _, _, err = pad.finish()
    sent = " ".join(line.split("host sent ")[1] for line in err.splitlines() if "host sent " in line)
    expect("31 32 1b 99" in sent, f"the host's bytes, digits too: {err!r}")
    expect("pad sent ** ** 08" in err, f"the pad's entry characters masked: {err!r}")


def case_check_goes_on_after_a_plugin_it_cannot_read():
    os.chmod(path("."), 0o755)
    locked = path("locked.so")
    shutil.copy(options.plugin, locked)
    os.chmod(locked, 0)
    prefix = []
    if os.geteuid() == 0:
        if shutil.which("setpriv") is None:
            print("note: root cannot be refused a file, and setpriv is missing; nothing checked")
            return
        prefix = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
    code, out, err = host("check", locked, options.plugin, "--filter", "library/exports", prefix=prefix)
    expect(code == 4 and "cannot load plug-in" in err and "Permission denied" in err,
           f"the unreadable plug-in's failure, as read-pin's: {code} {err!r}")
    expect("not checked" in out and "device type \"pin\"" in out and "1 passed" in out,
           f"the plug-in after it is checked: {out!r}")
    code, _, err = host("read-pin", "--plugin", locked, "--keys", "1<enter>", prefix=prefix)
    expect(code == 4, f"read-pin: exit 4 for the same file: {code} {err!r}")


def add_options(parser):
    parser.add_argument("--host")
    parser.add_argument("--plugin")
    parser.add_argument("--chosen-fault")


if __name__ == "__main__":
    sys.exit(main(globals(), add_options))
