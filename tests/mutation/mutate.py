#!/usr/bin/env python3
"""Mutation run of the judge: how many small changes to its code the tests catch.

Each mutant is one small change to one source file of the judge (conformance/
and the check command by default): a comparison or arithmetic operator
swapped, a constant moved by one, a condition negated, true and false
swapped, a statement removed. Comments, strings, preprocessor lines
(includes among them) and lines with an assertion are never changed. For
each mutant the tree is rebuilt incrementally and the tests that judge the
judge are run under a time limit; a failing run kills the mutant, a passing
one lets it survive, a run past the limit is ended and counted as timed out,
and a mutant that does not build is stillborn and not counted.

The work happens in a copy of the source tree (without build/ and .git/),
never in the user's files; the copy's mutated file is restored after every
mutant, on Ctrl-C and on any error, and the copy is removed at the end
unless --keep is given. Standard library only; not part of CI (a full run
takes hours); --sample N --seed S runs a reproducible sample in minutes.

  tests/mutation/mutate.py --list                 the mutants, no build
  tests/mutation/mutate.py --sample 40 --seed 1   a quick run
  tests/mutation/mutate.py --only KEY ...         the mutants with these keys

Mutants judged equivalent (no observable difference) are listed by key in
tests/mutation/equivalent.txt with one line why; they are reported apart and
left out of the score.
"""

import argparse
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))
EQUIVALENT_FILE = os.path.join(HERE, "equivalent.txt")

DEFAULT_FOLDERS = ["conformance", "tools/host/commands/check"]
SOURCE_SUFFIXES = (".cpp", ".cc")
HEADER_SUFFIXES = (".h", ".hpp")

# The tests that judge the judge: every test of the build but those of
# read-pin, simulate, the layer, the packages and the sources' form.
UNRELATED_TESTS = (
    "^(mutation_|layer_|simulate_|safety_[^c]|host_interactive|installed_|debian_|c_host_|"
    "header_|exports_only|needs_only|host_prints|manual_|bash_|sources_follow|"
    "tree_floors|host_cycles|docs_samples_(README|building|contract|exit_codes|"
    "host_layer|packaging|ports|proof|read_pin|simulate|windows)|"
    "KeypadSimulatorTest|TerminalTest|TerminalKeyDecoderTest|SerialPortTest|"
    "PadProtocolTest|KeyScriptTest|SimulatorLinkTest)")

# --- Finding mutants -------------------------------------------------------


def code_mask(text):
    """The text with comments, string and character literals and
    preprocessor lines blanked (same length, newlines kept), so that
    mutation sites are looked for in code only."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if line_start and c in " \t":
            i += 1
            continue
        if line_start and c == "#":
            # A preprocessor line, with its continuations.
            j = i
            while j < n:
                if text[j] == "\n" and text[j - 1] != "\\":
                    break
                j += 1
            blank(i, j)
            i = j
            continue
        line_start = False
        if c == "\n":
            line_start = True
            i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c == "R" and i + 1 < n and text[i + 1] == '"' and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delimiter = text[i + 2:open_paren]
            j = text.find(")" + delimiter + '"', open_paren)
            j = n if j < 0 else j + len(delimiter) + 2
            blank(i, j)
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():
                # A digit separator (1'000), not a character literal.
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            blank(i, j)
            i = j
        else:
            i += 1
    return "".join(out)


@dataclass
class Mutant:
    path: str  # relative to the tree's root, with /
    line: int  # 1-based
    column: int  # 0-based, in the line
    old: str
    new: str
    kind: str
    original_line: str
    occurrence: int = 0  # among the file's mutants of the same line text, place and change

    def identity(self):
        stripped = self.original_line.strip()
        offset = self.column - (len(self.original_line) - len(self.original_line.lstrip()))
        return f"{self.path}\n{stripped}\n{offset}\n{self.old}\n{self.new}"

    @property
    def key(self):
        """Names the mutant by its line's text, not its number, so that a key
        stays put when lines are added above it."""
        identity = self.identity() + (f"\n{self.occurrence}" if self.occurrence else "")
        return hashlib.sha1(identity.encode()).hexdigest()[:10]

    @property
    def where(self):
        return f"{self.path}:{self.line}"

    @property
    def change(self):
        old = self.old.strip() or self.old
        new = self.new.strip() or "(removed)"
        return f"{self.kind}: `{old}` -> `{new}`"

    def apply(self, text):
        lines = text.split("\n")
        line = lines[self.line - 1]
        assert line[self.column:self.column + len(self.old)] == self.old
        lines[self.line - 1] = line[:self.column] + self.new + line[self.column + len(self.old):]
        return "\n".join(lines)


SWAPS = {
    "<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "==",
    "+": "-", "-": "+", "*": "/", "/": "*",
    "+=": "-=", "-=": "+=", "&&": "||", "||": "&&",
}
KIND_OF = {
    "<": "comparison", "<=": "comparison", ">": "comparison", ">=": "comparison",
    "==": "comparison", "!=": "comparison",
    "+": "arithmetic", "-": "arithmetic", "*": "arithmetic", "/": "arithmetic",
    "+=": "arithmetic", "-=": "arithmetic", "&&": "logic", "||": "logic",
}
# A binary operator as the formatter writes one: a space on each side (which
# keeps template brackets, pointers and references out).
BINARY = re.compile(r"(?<= )(<=|>=|==|!=|\+=|-=|&&|\|\||<|>|\+|-|\*|/)(?= )")
STEP = re.compile(r"\+\+|--")
INTEGER = re.compile(r"(?<![\w.])(0[xX][0-9a-fA-F']+|\d[\d']*)([uUlLzZ]*)(?![\w.'])")
BOOLEAN = re.compile(r"\b(true|false)\b")
CONDITION = re.compile(r"\b(if|while) \(")
KEYWORDS = {"return", "throw", "case", "goto", "delete", "co_return", "else", "do", "new"}
STATEMENT = re.compile(
    r"^(?:(?P<call>[A-Za-z_][\w:.\[\]]*(?:->[\w:.\[\]]+)*(?:<[\w:, ]*>)?\(.*\))"
    r"|(?P<assign>[A-Za-z_*][\w:.\[\]]*(?:->[\w:.\[\]]+)*(?:\[[^\]]*\])? (?:=|\+=|-=|\|=|&=|\^=|<<=|>>=) .*)"
    r"|(?P<step>(?:\+\+|--)[\w.\[\]>-]+|[\w.\[\]>-]+(?:\+\+|--))"
    r"|(?P<jump>break|continue));$")
ASSERTION = re.compile(r"\b(assert|static_assert|ASSERT_\w+|EXPECT_\w+)\b")


def balanced(text):
    depth = 0
    for c in text:
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth < 0:
                return False
    return depth == 0


def find_mutants(path, text):
    """Every mutant of one file, in file order."""
    mask_lines = code_mask(text).split("\n")
    lines = text.split("\n")
    mutants = []
    previous_end = "{"
    for number, (line, masked) in enumerate(zip(lines, mask_lines), start=1):
        code = masked.rstrip()
        if not code.strip():
            continue
        if ASSERTION.search(code):
            previous_end = code.strip()[-1]
            continue

        def add(column, old, new, kind):
            mutants.append(Mutant(path, number, column, old, new, kind, line))

        for match in BINARY.finditer(code):
            operator = match.group(1)
            add(match.start(), operator, SWAPS[operator], KIND_OF[operator])
        for match in STEP.finditer(code):
            add(match.start(), match.group(0), "--" if match.group(0) == "++" else "++", "arithmetic")
        for match in INTEGER.finditer(code):
            if code[:match.start()].rstrip().endswith("("):
                if re.search(r"__builtin_\w+\($", code[:match.start()].rstrip()):
                    continue  # a compiler intrinsic's argument
            digits = match.group(1).replace("'", "")
            value = int(digits, 16) if digits[:2].lower() == "0x" else int(digits, 10)
            moved = hex(value + 1) if digits[:2].lower() == "0x" else str(value + 1)
            add(match.start(1), match.group(1), moved, "constant")
        for match in BOOLEAN.finditer(code):
            add(match.start(), match.group(1), "false" if match.group(1) == "true" else "true", "boolean")
        for match in CONDITION.finditer(code):
            open_paren = match.end() - 1
            depth = 0
            for k in range(open_paren, len(code)):
                depth += {"(": 1, ")": -1}.get(code[k], 0)
                if depth == 0:
                    inner = line[open_paren + 1:k]
                    add(open_paren, "(" + inner + ")", "(!(" + inner + "))", "negation")
                    break
        stripped = code.strip()
        statement = STATEMENT.match(stripped)
        first_word = re.match(r"[A-Za-z_]\w*", stripped)
        if (statement and balanced(stripped) and previous_end in ";{}):"
                and not (first_word and first_word.group(0) in KEYWORDS)):
            start = len(line) - len(line.lstrip())
            end = len(code)
            add(start, line[start:end], "{}", "removal")
        previous_end = stripped[-1]
    seen = {}
    for mutant in mutants:
        mutant.occurrence = seen.get(mutant.identity(), 0)
        seen[mutant.identity()] = mutant.occurrence + 1
    return mutants


def judge_files(root, folders, headers, built):
    """The judge's files under the given folders, those the build compiles."""
    suffixes = SOURCE_SUFFIXES + (HEADER_SUFFIXES if headers else ())
    found = []
    for folder in folders:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith(suffixes):
                    continue
                relative = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
                if built is not None and name.endswith(SOURCE_SUFFIXES) and relative not in built:
                    continue
                found.append(relative)
    return sorted(found)


def built_sources(build_directory):
    """The text of the build's ninja files, in which a compiled source is
    named; None when there is none (a build command of the user's own)."""
    ninja = os.path.join(build_directory, "build.ninja")
    if not os.path.exists(ninja):
        return None
    with open(ninja, encoding="utf-8", errors="replace") as handle:
        return handle.read()


def read_equivalent():
    equivalent = {}
    if os.path.exists(EQUIVALENT_FILE):
        with open(EQUIVALENT_FILE, encoding="utf-8") as handle:
            for line in handle:
                if line.strip() and not line.startswith("#"):
                    key, _, why = line.partition(" ")
                    equivalent[key] = why.strip()
    return equivalent


# --- Running them ----------------------------------------------------------

RUNNING = set()  # the process groups started, ended on interruption
RUNNING_LOCK = threading.RLock()  # also taken by the signal handler
STOP = threading.Event()


def run(command, cwd, limit, log):
    """Runs a command in a process group of its own; returns its exit status,
    or None when it ran past the limit (the whole group is then ended)."""
    with open(log, "ab") as output, RUNNING_LOCK:
        if STOP.is_set():
            return None
        process = subprocess.Popen(command, cwd=cwd, shell=isinstance(command, str),
                                   stdout=output, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        RUNNING.add(process)
    try:
        return process.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        return None
    finally:
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()
        with RUNNING_LOCK:
            RUNNING.discard(process)


class Workspace:
    """One copy of the source tree with its own build."""

    def __init__(self, source, parent, number, options):
        self.root = os.path.join(parent, f"tree-{number}")
        self.options = options
        self.log = os.path.join(parent, f"tree-{number}.log")
        self.restore = None  # (path, original bytes) while a mutant is in place
        self.restore_lock = threading.Lock()
        shutil.copytree(source, self.root, symlinks=True,
                        ignore=shutil.ignore_patterns(".git", "build", "__pycache__"))

    def build_command(self):
        if self.options.build_cmd:
            return self.options.build_cmd
        return ["cmake", "--build", "--preset", self.options.preset, "-j", str(self.options.jobs)]

    def test_command(self, limit):
        if self.options.test_cmd:
            return self.options.test_cmd
        command = ["ctest", "--preset", self.options.preset, "-j", str(self.options.test_jobs),
                   "--stop-on-failure", "--timeout", str(int(limit)), "--output-on-failure"]
        if self.options.tests:
            command += ["-R", self.options.tests]
        else:
            command += ["-E", UNRELATED_TESTS]
        return command

    def prepare(self):
        """Configures and builds the unchanged tree and runs its tests, which
        must pass; gives the tests' time."""
        if not self.options.build_cmd:
            if run(["cmake", "--preset", self.options.preset], self.root, 600, self.log) != 0:
                raise SystemExit(f"configuring {self.root} failed; see {self.log}")
        if run(self.build_command(), self.root, 3600, self.log) != 0:
            raise SystemExit(f"building {self.root} failed; see {self.log}")
        started = time.monotonic()
        if run(self.test_command(600), self.root, 1200, self.log) != 0:
            raise SystemExit(f"the unchanged tree's tests fail in {self.root}; see {self.log}")
        return time.monotonic() - started

    def try_mutant(self, mutant, test_limit):
        path = os.path.join(self.root, mutant.path)
        with open(path, "rb") as handle:
            original = handle.read()
        with self.restore_lock:
            self.restore = (path, original)
        try:
            text = original.decode("utf-8")
            with open(path, "w", encoding="utf-8", newline="") as handle:
                handle.write(mutant.apply(text))
            with open(self.log, "a") as handle:
                handle.write(f"\n=== {mutant.key} {mutant.where} {mutant.change}\n")
            built = run(self.build_command(), self.root, self.options.build_limit, self.log)
            if built != 0:
                return "stillborn"
            tested = run(self.test_command(test_limit), self.root, test_limit, self.log)
            if tested is None:
                return "timed out"
            return "survived" if tested == 0 else "killed"
        finally:
            self.put_back()

    def put_back(self):
        with self.restore_lock:
            if self.restore:
                path, original = self.restore
                with open(path, "wb") as handle:
                    handle.write(original)
                self.restore = None


def start_all(work, count, running):
    """Runs work(0) ... work(count - 1) on threads of their own; each one's
    event in `running` is set when it ends. (An interrupted Thread.join can
    take a thread that is still running for ended, so the events say it.)"""
    for number in range(count):
        ended = threading.Event()
        running.append(ended)

        def body(number=number, ended=ended):
            try:
                work(number)
            finally:
                ended.set()

        threading.Thread(target=body).start()


def wait_all(running, step):
    while not all(ended.is_set() for ended in running):
        for ended in running:
            ended.wait(step)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", default=REPOSITORY, help="the tree to copy (default: this repository)")
    parser.add_argument("--folders", nargs="+", default=DEFAULT_FOLDERS, help="folders whose files are mutated")
    parser.add_argument("--headers", action="store_true", help="mutate headers too (each costs a wide rebuild)")
    parser.add_argument("--list", action="store_true", help="list the mutants and stop")
    parser.add_argument("--sample", type=int, help="run N mutants drawn at random")
    parser.add_argument("--seed", type=int, default=1, help="the sample's seed")
    parser.add_argument("--only", nargs="+", metavar="KEY", help="run the mutants with these keys")
    parser.add_argument("--kinds", nargs="+", help="only these kinds (comparison, arithmetic, logic, constant, boolean, negation, removal)")
    parser.add_argument("--preset", default="test")
    parser.add_argument("--jobs", type=int, default=4, help="build jobs per tree")
    parser.add_argument("--test-jobs", type=int, default=8, help="ctest jobs per tree")
    parser.add_argument("--workers", type=int, default=1, help="trees built and tested at once")
    parser.add_argument("--tests", help="ctest -R filter in place of the default selection")
    parser.add_argument("--build-cmd", help="a build command of your own (run by the shell in the copy)")
    parser.add_argument("--test-cmd", help="a test command of your own (run by the shell in the copy)")
    parser.add_argument("--test-limit", type=float, help="seconds a mutant's tests may take (default: 3 x the unchanged tree's, at least 60)")
    parser.add_argument("--build-limit", type=float, default=900)
    parser.add_argument("--work", help="where the copies go (default: a new temporary folder)")
    parser.add_argument("--keep", action="store_true", help="keep the copies and their logs")
    parser.add_argument("--json", help="write every result to this file")
    parser.add_argument("--report", metavar="JSON", help="print the summary of an earlier run's --json again, "
                        "with today's list of equivalent mutants")
    options = parser.parse_args()
    source = os.path.abspath(options.source)

    equivalent = read_equivalent()
    if options.report:
        with open(options.report, encoding="utf-8") as handle:
            saved = json.load(handle)
        results = []
        for each in saved:
            mutant = Mutant(each["file"], each["line"], each.get("column", 0), each["old"], each["new"],
                            each["kind"], each.get("text", ""))
            outcome = each["outcome"]
            if outcome in ("survived", "equivalent"):
                outcome = "equivalent" if each["key"] in equivalent else "survived"
            mutant_key = each["key"]
            results.append((KeyedMutant(mutant, mutant_key), outcome))
        report(results, options)
        return 0
    parent = os.path.abspath(options.work) if options.work else tempfile.mkdtemp(prefix="mutation-")
    os.makedirs(parent, exist_ok=True)
    workspaces = []

    def interrupted(signum, frame):
        STOP.set()
        with RUNNING_LOCK:
            for process in list(RUNNING):
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        raise KeyboardInterrupt

    signal.signal(signal.SIGINT, interrupted)
    signal.signal(signal.SIGTERM, interrupted)
    results = []
    running = []  # an event per thread started, set when it ends
    try:
        if options.list:
            listing_root = source
            built = built_sources(os.path.join(source, "build", options.preset))
        else:
            for number in range(options.workers):
                workspaces.append(Workspace(source, parent, number, options))
            listing_root = workspaces[0].root
            # The trees are built and tested at once; the first one's test
            # time sets the limit.
            times = [None] * len(workspaces)
            failures = []

            def prepare(number):
                try:
                    times[number] = workspaces[number].prepare()
                except SystemExit as failure:
                    failures.append(str(failure))

            start_all(prepare, len(workspaces), running)
            wait_all(running, 0.2)
            running.clear()
            if failures:
                raise SystemExit(failures[0])
            baseline = max(times)
            built = built_sources(os.path.join(listing_root, "build", options.preset))
        files = judge_files(listing_root, options.folders, options.headers, built)
        mutants = []
        for relative in files:
            with open(os.path.join(listing_root, relative), encoding="utf-8") as handle:
                mutants += find_mutants(relative, handle.read())
        if options.kinds:
            mutants = [m for m in mutants if m.kind in options.kinds]
        if options.only:
            mutants = [m for m in mutants if m.key in options.only]
        if options.sample is not None and options.sample < len(mutants):
            mutants = random.Random(options.seed).sample(mutants, options.sample)
            mutants.sort(key=lambda m: (m.path, m.line, m.column))
        if options.list:
            for m in mutants:
                mark = "  (equivalent)" if m.key in equivalent else ""
                print(f"{m.key} {m.where}: {m.change}{mark}")
            print(f"{len(mutants)} mutants in {len(files)} files")
            return 0

        test_limit = options.test_limit or max(60.0, 3 * baseline)
        print(f"{len(mutants)} mutants in {len(files)} files; the unchanged tests take "
              f"{baseline:.0f} s, a mutant's may take {test_limit:.0f} s; work in {parent}", flush=True)
        queue = list(enumerate(mutants))
        queue_lock = threading.Lock()
        print_lock = threading.Lock()

        def worker(workspace):
            while not STOP.is_set():
                with queue_lock:
                    if not queue:
                        return
                    index, mutant = queue.pop(0)
                started = time.monotonic()
                outcome = workspace.try_mutant(mutant, test_limit)
                if STOP.is_set():
                    return
                elapsed = time.monotonic() - started
                if outcome == "survived" and mutant.key in equivalent:
                    outcome = "equivalent"
                with print_lock:
                    results.append((mutant, outcome))
                    print(f"[{len(results)}/{len(mutants)}] {outcome:9} {mutant.key} {mutant.where}: "
                          f"{mutant.change} ({elapsed:.0f} s)", flush=True)

        start_all(lambda number: worker(workspaces[number]), len(workspaces), running)
        wait_all(running, 0.2)
    except KeyboardInterrupt:
        STOP.set()
        print("interrupted; the copies' files are restored", file=sys.stderr)
    finally:
        # A worker ends its mutant (its processes are ended) and puts the
        # file back before the copies go.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        wait_all(running, None)
        for workspace in workspaces:
            workspace.put_back()
        if workspaces and not options.keep:
            shutil.rmtree(parent, ignore_errors=True)
    report(results, options)
    return 130 if STOP.is_set() else 0


def folder_of(path, folders):
    """The folder a mutant is counted in: one level below the folder given
    (conformance/observers), or that folder for its own files."""
    for folder in folders:
        folder = folder.rstrip("/")
        if path.startswith(folder + "/"):
            rest = path[len(folder) + 1:].split("/")
            return folder if len(rest) == 1 else folder + "/" + rest[0]
    return os.path.dirname(path)


def report(results, options):
    if not results:
        return
    folders = {}
    for mutant, outcome in results:
        counts = folders.setdefault(folder_of(mutant.path, options.folders), {})
        counts[outcome] = counts.get(outcome, 0) + 1
    print()
    print("folder: killed, timed out, survived, equivalent, stillborn; score = caught / (caught + survived)")
    for folder, counts in sorted(folders.items()) + [("all", total(folders))]:
        caught = counts.get("killed", 0) + counts.get("timed out", 0)
        scored = caught + counts.get("survived", 0)
        score = f"{100.0 * caught / scored:.1f}%" if scored else "-"
        print(f"  {folder}: {counts.get('killed', 0)}, {counts.get('timed out', 0)}, "
              f"{counts.get('survived', 0)}, {counts.get('equivalent', 0)}, "
              f"{counts.get('stillborn', 0)}; {score}")
    survivors = [m for m, outcome in results if outcome == "survived"]
    if survivors:
        print("survivors:")
        for m in sorted(survivors, key=lambda m: (m.path, m.line)):
            print(f"  {m.key} {m.where}: {m.change}    {m.original_line.strip()}")
    if options.json:
        with open(options.json, "w", encoding="utf-8") as handle:
            json.dump([{"key": m.key, "file": m.path, "line": m.line, "column": m.column, "kind": m.kind,
                        "old": m.old, "new": m.new, "text": m.original_line, "outcome": outcome}
                       for m, outcome in results],
                      handle, indent=1)


class KeyedMutant:
    """A mutant read back from a run's --json, with the key it had then."""

    def __init__(self, mutant, key):
        self._mutant = mutant
        self.key = key

    def __getattr__(self, name):
        return getattr(self._mutant, name)


def total(folders):
    counts = {}
    for folder_counts in folders.values():
        for outcome, count in folder_counts.items():
            counts[outcome] = counts.get(outcome, 0) + count
    return counts


if __name__ == "__main__":
    sys.exit(main())
