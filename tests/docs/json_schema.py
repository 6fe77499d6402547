#!/usr/bin/env python3
"""Every command's --json output is what doc/json.md says, key by key.

The page's tables are the schema: a table after `<!-- json: NAME -->` lists
an object's keys with their types and whether each is always there. This
runs each command in the ways that give its object different keys (a pass,
a failure, --reveal, a plug-in that cannot be loaded) and checks every
object, nested ones included: each key it has is in its table with that
type, each "always" key is there, every key is camelCase, and each printed
object starts with schemaVersion 1; and every key on the page is printed by
one of the runs.

  json_schema.py --host dorvelnix-host --plugin libdorvelnix.so
                 --broken libfaulty.so --sysfs-maker simulate_test.py doc/json.md
"""

import argparse
import importlib.util
import json
import os
import re
import subprocess
import sys
import tempfile

TABLE = re.compile(r"^<!-- json: (.+) -->$")
ROW = re.compile(r"^\| `([^`]+)` \| ([^|]+) \| ([^|]+) \|")
CAMEL_CASE = re.compile(r"^[a-z][a-zA-Z0-9]*$")
SCHEMA_VERSION = 1
LONGEST_RUN = 120

PLAIN_TYPES = {
    "string": lambda v: isinstance(v, str),
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
    "boolean": lambda v: isinstance(v, bool),
    "null": lambda v: v is None,
}


def schema(page):
    """{table name: {key: (type text, always)}} from the page's tables."""
    tables, current = {}, None
    for line in open(page, encoding="utf-8"):
        line = line.strip()
        marker = TABLE.match(line)
        if marker:
            current = tables.setdefault(marker.group(1), {})
            continue
        row = ROW.match(line)
        if row and current is not None:
            current[row.group(1)] = (row.group(2).strip(), row.group(3).strip() == "always")
        elif current is not None and current and not line.startswith("|"):
            current = None
    return tables


class Checker:
    def __init__(self, tables):
        self.tables = tables
        self.problems = []
        self.seen = {name: set() for name in tables}

    def fits(self, type_text, value, where):
        """Whether `value` is of one of the types joined by "or"; nested objects checked."""
        for one in (part.strip() for part in type_text.split(" or ")):
            if one in PLAIN_TYPES:
                if PLAIN_TYPES[one](value):
                    return True
            elif one.startswith("array of "):
                item = one[len("array of "):].strip("`")
                if isinstance(value, list) and all(self.fits(item, v, f"{where}[{i}]") for i, v in enumerate(value)):
                    return True
            elif isinstance(value, dict):
                name = one.strip("`")
                if name not in self.tables:
                    self.problems.append(f"{where}: the page names no table `{name}`")
                    return False
                self.check(name, value, where)
                return True
        return False

    def check(self, name, value, where):
        table = self.tables[name]
        if not isinstance(value, dict):
            self.problems.append(f"{where}: not an object: {value!r}")
            return
        for key, item in value.items():
            self.seen[name].add(key)
            if not CAMEL_CASE.match(key):
                self.problems.append(f"{where}.{key}: the key is not camelCase")
            if key not in table:
                self.problems.append(f"{where}.{key}: not in the page's table `{name}`")
            elif not self.fits(table[key][0], item, f"{where}.{key}"):
                self.problems.append(f"{where}.{key}: {item!r} is not {table[key][0]}")
        for key, (_, always) in table.items():
            if always and key not in value:
                self.problems.append(f"{where}: has no `{key}`, which the page says is always there")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--broken", required=True)
    parser.add_argument("--sysfs-maker", required=True)
    parser.add_argument("page")
    options = parser.parse_args()
    tables = schema(options.page)

    with tempfile.TemporaryDirectory(prefix="docs-json-") as folder:
        spec = importlib.util.spec_from_file_location("sysfs_maker", options.sysfs_maker)
        sys.path.insert(0, os.path.dirname(options.sysfs_maker))
        maker = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(maker)
        system = os.path.join(folder, "system")
        maker.make_sysfs(system)
        missing = os.path.join(folder, "missing.so")
        runs = [
            ("read-pin", ["read-pin", "--keys", "12<clear>34<enter>"]),
            ("read-pin", ["read-pin", "--keys", "12<enter>", "--reveal"]),
            ("read-pin", ["read-pin", "--keys", "1", "--timeout-unit-ms", "1"]),
            ("read-pin", ["read-pin", "--plugin", missing]),
            ("step", ["step", "--keys", "1<clear>2<0x00><enter>", "--mode", "2"]),
            ("step", ["step", "--keys", "12<hangup>"]),
            ("step", ["step", "--plugin", missing]),
            ("ports", ["ports", "--root", system]),
            ("check", ["check", options.plugin, options.broken, "--sessions", "256"]),
            ("check", ["check", options.plugin, missing, "--only-failed", "--filter", "record/"]),
            ("check", ["check", options.plugin, "--repeat", "2", "--filter", "stepwise/"]),
            ("check list", ["check", "--list"]),
        ]
        checker = Checker(tables)
        for name, arguments in runs:
            if name not in tables:
                checker.problems.append(f"the page has no table `{name}`")
                continue
            done = subprocess.run([options.host] + arguments + ["--json"], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=LONGEST_RUN, cwd=folder)
            where = " ".join(arguments[:1] + ["--json"])
            try:
                got = json.loads(done.stdout)
            except ValueError as error:
                checker.problems.append(f"{arguments}: standard output is no JSON object ({error}): {done.stdout!r}")
                continue
            if not isinstance(got, dict) or next(iter(got), None) != "schemaVersion":
                checker.problems.append(f"{arguments}: the object does not start with schemaVersion: {got!r}")
            elif got["schemaVersion"] != SCHEMA_VERSION:
                checker.problems.append(f"{arguments}: schemaVersion {got['schemaVersion']}, the page says 1")
            checker.check(name, got, where)

    for name, table in tables.items():
        for key in table:
            if key not in checker.seen[name]:
                checker.problems.append(f"`{name}`.{key}: on the page, but no run printed it")
    for problem in dict.fromkeys(checker.problems):
        print(problem)
    print(f"{len(runs)} runs checked against {options.page}: "
          f"{'as the page says' if not checker.problems else 'not as the page says'}")
    return 1 if checker.problems else 0


if __name__ == "__main__":
    sys.exit(main())
