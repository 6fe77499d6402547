#!/usr/bin/env python3
"""Runs one check many times beside busy processes and tells whether its
verdicts ever changed.

A verdict that changes with the machine's load is a fault of the checker:
each run here is `TOOL check PLUGIN --seed SEED [OPTIONS]`, started while
BUSY processes per processor spin, up to JOBS at once; the rows each run
passed, failed or did not observe and its exit code are compared with the
first run's. Prints one line per run that differs, then a summary, and exits
1 if any differed (2 on a bad command line).

Usage:
  same_verdicts.py [--runs N] [--busy-per-core K] [--jobs J] [--seed S]
                   [--wrapper PROGRAM] TOOL PLUGIN [-- CHECK_OPTION...]

--wrapper runs the tool through PROGRAM (for example the wine-test script
of cmake/toolchains, with WINEPREFIX set) as `PROGRAM TOOL check ...`.
Not a CI test: 200 runs of a default check take minutes natively and most
of an hour under wine.
"""
import argparse
import concurrent.futures
import multiprocessing
import os
import subprocess
import sys
import time

MARKERS = ("PASS", "FAIL", "SKIP")


def spin():
    while True:
        pass


def verdicts(output):
    """The row ids and their markers, in the order the check printed them."""
    rows = []
    for line in output.splitlines():
        marker = line[:4]
        if marker in MARKERS:
            rest = line[4:].strip()
            rows.append((rest.split(" ", 1)[0], marker))
    return tuple(sorted(rows))


def run_once(command, limit):
    started = time.monotonic()
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=limit)
    except subprocess.TimeoutExpired:
        return (None, (), time.monotonic() - started)
    text = done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    return (done.returncode, verdicts(text), time.monotonic() - started)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--busy-per-core", type=int, default=4)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--seed", default="20261224")
    parser.add_argument("--wrapper", default=None)
    parser.add_argument("--limit", type=int, default=900, help="seconds one check may take")
    parser.add_argument("tool")
    parser.add_argument("plugin")
    parser.add_argument("options", nargs="*")
    args = parser.parse_args()
    if args.runs < 2 or args.jobs < 1 or args.busy_per_core < 0:
        parser.error("--runs needs at least 2, --jobs at least 1")

    command = ([args.wrapper] if args.wrapper else []) + [args.tool, "check", args.plugin, "--seed",
                                                          args.seed] + args.options
    busy = [multiprocessing.Process(target=spin, daemon=True)
            for _ in range(args.busy_per_core * len(os.sched_getaffinity(0)))]
    for process in busy:
        process.start()
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            results = list(pool.map(lambda _: run_once(command, args.limit), range(args.runs)))
    finally:
        for process in busy:
            process.terminate()
    first_code, first_rows, _ = results[0]
    differing = 0
    for index, (code, rows, took) in enumerate(results):
        if (code, rows) != (first_code, first_rows):
            differing += 1
            changed = sorted(set(rows) ^ set(first_rows))
            print(f"run {index}: exit {code} (first: {first_code}), {took:.1f} s, rows that differ: "
                  + (", ".join(f"{row} {marker}" for row, marker in changed) or "none"))
    took = sorted(result[2] for result in results)
    print(f"{args.runs} runs beside {len(busy)} busy processes, {args.jobs} at a time: "
          f"{args.runs - differing} gave the first run's verdicts (exit {first_code}, "
          f"{len(first_rows)} rows); {differing} differed; "
          f"one check took {took[0]:.1f} to {took[-1]:.1f} s")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
