#!/usr/bin/env python3
"""The tree's floors: no header or source includes from a folder above its own.

Each folder of tools/host/ and conformance/ stands on a floor; a file may
include its own folder (with its linux/ and windows/ backends), folders on
lower floors of its own root, and lower roots (include/ below conformance/
below tools/). Folders on one floor do not include each other. Anything a
quoted include names must be a file of the tree. Usage: floors.py SOURCE_DIR
"""
import os
import re
import sys

# Root, then its folders from the bottom floor up; folders in one tuple share
# a floor. A new folder needs its line here.
FLOORS = {
    "conformance": [
        ("text", "result", "clauses"),
        ("exports", "plugin", "port", "model", "threads"),
        ("sessions", "scenarios", "observers", "long_life"),
        ("values",),
    ],
    "tools/host": [
        ("support",),
        ("console", "line"),
        ("process",),
        ("simulator", "loader"),
        ("recording",),
        ("port",),
        ("commands/cli",),
        ("commands/keypad_entry", "commands/simulate", "commands/ports", "commands/check"),
        ("",),  # main.cpp and the whole command line
    ],
    # The layer stands alone on the header: it includes no other root.
    "layer": [
        ("",),
    ],
}
# Roots from the bottom up; a root may include those below it, but for the
# roots in ALONE, which include only the header and are included by none.
ROOTS = ["include", "conformance", "tools/host", "layer"]
ALONE = {"layer"}
# How a root's files are named in an include.
PREFIX = {"include": "", "conformance": "conformance/", "tools/host": "host/", "layer": "layer/"}
BACKENDS = ("linux", "windows")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def place(path):
    """(root, floor, folder) of a file of the tree, or None outside the roots."""
    for root in reversed(ROOTS):
        if not path.startswith(root + "/"):
            continue
        if root == "include":
            return root, -1, ""
        folder = os.path.dirname(path[len(root) + 1 :])
        parts = folder.split("/") if folder else []
        while parts and parts[-1] in BACKENDS:
            parts.pop()
        folder = "/".join(parts)
        best = None
        for floor, names in enumerate(FLOORS[root]):
            for name in names:
                if name == folder or (name and folder.startswith(name + "/")):
                    if best is None or len(name) > len(best[2]):
                        best = (root, floor, name)
        if best is None and folder == "" and "" in sum(FLOORS[root], ()):
            best = (root, len(FLOORS[root]) - 1, "")
        return best if best else (root, None, folder)
    return None


def target(including, name, exists):
    """The tree path a quoted include names, or None."""
    here = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if exists(here):
        return here
    for root in ROOTS:
        prefix = PREFIX[root]
        if prefix and name.startswith(prefix) and exists(root + "/" + name[len(prefix) :]):
            return root + "/" + name[len(prefix) :]
    if exists("include/" + name):
        return "include/" + name
    return None


def findings(sources, exists):
    """What breaks the floors: (file, include, why) for every such include."""
    out = []
    for path, text in sources:
        own = place(path)
        if own is None:
            continue
        if own[1] is None:
            out.append((path, "", f"folder '{own[2]}' has no floor (add it to tests/tree/floors.py)"))
            continue
        for name in INCLUDE.findall(text):
            to = target(path, name, exists)
            if to is None:
                out.append((path, name, "names no file of the tree under its root's prefix"))
                continue
            other = place(to)
            if other is None:
                out.append((path, name, f"reaches outside the judged roots ({to})"))
                continue
            if other[0] != own[0]:
                if (own[0] in ALONE and other[0] != "include") or other[0] in ALONE:
                    out.append((path, name, f"{own[0]} includes from {other[0]}, and {sorted(ALONE)} stand alone"))
                elif ROOTS.index(other[0]) > ROOTS.index(own[0]):
                    out.append((path, name, f"{own[0]} includes from {other[0]}, a root above it"))
                continue
            if other[2] == own[2]:
                continue
            if other[1] is None or other[1] >= own[1]:
                out.append((path, name, f"'{own[2] or '.'}' includes from '{other[2] or '.'}', not below it"))
    return out


def self_test():
    tree = {
        "tools/host/support/a.h": '#include "host/port/b.h"\n',
        "tools/host/port/b.h": '#include "host/support/a.h"\n#include "conformance/text/c.h"\n',
        "tools/host/line/d.h": '#include "host/console/e.h"\n',
        "tools/host/console/e.h": "",
        "conformance/text/c.h": '#include "host/support/a.h"\n',
        "tools/host/process/linux/f.cpp": '#include "host/process/g.h"\n#include "gone.h"\n',
        "tools/host/process/g.h": "",
        "layer/h.cpp": '#include "layer/i.h"\n#include "host/support/a.h"\n',
        "layer/i.h": '#include "dorvelnix.h"\n',
        "include/dorvelnix.h": "",
    }
    got = {(f, i) for f, i, _ in findings(tree.items(), lambda p: p in tree)}
    wanted = {
        ("tools/host/support/a.h", "host/port/b.h"),
        ("tools/host/line/d.h", "host/console/e.h"),
        ("conformance/text/c.h", "host/support/a.h"),
        ("tools/host/process/linux/f.cpp", "gone.h"),
        ("layer/h.cpp", "host/support/a.h"),
    }
    if got != wanted:
        sys.exit(f"floors.py cannot tell a climbing include: found {sorted(got)}, wanted {sorted(wanted)}")


def main():
    self_test()
    source_dir = sys.argv[1]
    sources = []
    for root in ROOTS[1:]:
        for folder, _, names in os.walk(os.path.join(source_dir, root)):
            for name in sorted(names):
                if name.endswith((".h", ".hpp", ".c", ".cpp")):
                    full = os.path.join(folder, name)
                    rel = os.path.relpath(full, source_dir).replace(os.sep, "/")
                    with open(full, encoding="utf-8", errors="replace") as f:
                        sources.append((rel, f.read()))
    found = findings(sources, lambda p: os.path.isfile(os.path.join(source_dir, p)))
    for path, name, why in found:
        print(f"{path}: #include \"{name}\": {why}")
    print(f"{len(sources)} files, {len(found)} includes against the floors")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
