#!/usr/bin/env python3
"""Every row of check names a clause of the contract that doc/contract.md
lists, and check --explain tells each clause as the page does.

The page's table of clauses (`| \`C-ID\` | sentence |` lines) is read as
written; each row of `check --list --json` must name one of its ids, each
id must come back from `check --explain ID` with the same sentence and at
least one row that judges it, and an id the page does not list must be
refused in one line with exit code 2.

  clauses.py --host dorvelnix-host doc/contract.md
"""

import argparse
import json
import re
import subprocess
import sys

CLAUSE_LINE = re.compile(r"^\| `(C-[A-Z0-9-]+)` \| (.+) \|$")


def run(host, *arguments):
    return subprocess.run([host, *arguments], capture_output=True, text=True, timeout=60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("page")
    options = parser.parse_args()

    listed = {}
    with open(options.page, encoding="utf-8") as page:
        for line in page:
            found = CLAUSE_LINE.match(line.rstrip("\n"))
            if found:
                if found.group(1) in listed:
                    sys.exit(f"{options.page}: {found.group(1)} is listed twice")
                listed[found.group(1)] = found.group(2)
    if not listed:
        sys.exit(f"{options.page}: no table of clauses")

    problems = []
    rows = json.loads(run(options.host, "check", "--list", "--json").stdout)["scenarios"]
    judged = {}
    for row in rows:
        clause = row.get("clause")
        if not clause:
            problems.append(f"row {row['id']} names no clause")
        elif clause not in listed:
            problems.append(f"row {row['id']} names {clause}, which {options.page} does not list")
        else:
            judged.setdefault(clause, []).append(row["id"])

    for clause, sentence in listed.items():
        explained = run(options.host, "check", "--explain", clause)
        lines = explained.stdout.splitlines()
        if explained.returncode != 0 or not lines:
            problems.append(f"check --explain {clause} failed ({explained.returncode}): {explained.stderr}")
            continue
        if lines[0] != f"{clause}  {sentence}":
            problems.append(f"check --explain {clause} says\n  {lines[0]}\nbut the page says\n  {sentence}")
        shown = [line.split("  ")[1] for line in lines[2:]]
        if lines[1:2] != ["judged by:"] or shown != judged.get(clause, []):
            problems.append(f"check --explain {clause} names the rows {shown}, want {judged.get(clause, [])}")
        if not shown:
            problems.append(f"no row judges {clause}")

    unknown = run(options.host, "check", "--explain", "C-NO-SUCH-CLAUSE")
    if unknown.returncode != 2 or unknown.stdout or len(unknown.stderr.splitlines()) != 1:
        problems.append(
            f"an unknown clause gave exit {unknown.returncode}, out {unknown.stdout!r}, err {unknown.stderr!r}")

    if problems:
        sys.exit("\n".join(problems))
    print(f"{len(rows)} rows name the {len(listed)} clauses of {options.page}")


if __name__ == "__main__":
    main()
