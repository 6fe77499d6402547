#!/usr/bin/env python3
"""The mutation run on a small made-up tree: it changes what it says, never
comments, strings, includes or assertions, tells killed, survived, stillborn
and timed-out mutants apart, and leaves every file as it was, also when it
is interrupted."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "mutate.py")
sys.path.insert(0, HERE)
import mutate  # noqa: E402

SOURCE = """#include <vector>
#define LIMIT 10

// a < b in a comment stays
int sum(int a, int b) {
    assert(a < b);
    const char *text = "a < b";
    if (a < b) {
        return a + b;
    }
    count();
    return 1;
}
bool flag() { return true; }
"""


def run_script(source, *arguments):
    return subprocess.run([sys.executable, SCRIPT, "--source", source, "--folders", "src", *arguments],
                          capture_output=True, text=True, timeout=120)


class FindingMutants(unittest.TestCase):
    def test_each_kind_where_the_code_is_and_nowhere_else(self):
        found = {(m.line, m.kind, m.old, m.new) for m in mutate.find_mutants("src/sum.cpp", SOURCE)}
        self.assertEqual(found, {
            (8, "comparison", "<", "<="),
            (8, "negation", "(a < b)", "(!(a < b))"),
            (9, "arithmetic", "+", "-"),
            (11, "removal", "count();", "{}"),
            (12, "constant", "1", "2"),
            (14, "boolean", "true", "false"),
        })

    def test_a_mutant_changes_only_its_place(self):
        for mutant in mutate.find_mutants("src/sum.cpp", SOURCE):
            changed = mutant.apply(SOURCE).split("\n")
            original = SOURCE.split("\n")
            differing = [i + 1 for i, (a, b) in enumerate(zip(original, changed)) if a != b]
            self.assertEqual(differing, [mutant.line], mutant.change)
            self.assertIn(mutant.new, changed[mutant.line - 1])

    def test_the_same_change_on_lines_alike_has_keys_of_its_own(self):
        twice = "void f() {\n    count();\n    count();\n}\n"
        keys = [m.key for m in mutate.find_mutants("src/twice.cpp", twice)]
        self.assertEqual(len(keys), 2)
        self.assertNotEqual(keys[0], keys[1])

    def test_keys_follow_the_line_not_its_number(self):
        moved = "\n\n" + SOURCE
        self.assertEqual(sorted(m.key for m in mutate.find_mutants("src/sum.cpp", SOURCE)),
                         sorted(m.key for m in mutate.find_mutants("src/sum.cpp", moved)))


class Running(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.source = os.path.join(self.directory.name, "source")
        os.makedirs(os.path.join(self.source, "src"))
        self.file = os.path.join(self.source, "src", "sum.cpp")
        with open(self.file, "w") as handle:
            handle.write(SOURCE)
        self.work = os.path.join(self.directory.name, "work")
        self.copy = os.path.join(self.work, "tree-0", "src", "sum.cpp")

    def tearDown(self):
        self.directory.cleanup()

    def assertUntouched(self, path):
        with open(path) as handle:
            self.assertEqual(handle.read(), SOURCE)

    def test_outcomes_are_told_apart_and_every_file_restored(self):
        # The "tests" fail when the comparison changed, hang when the sum did;
        # the "build" fails when the call is gone.
        result = run_script(
            self.source, "--work", self.work, "--keep", "--test-limit", "2",
            "--build-cmd", "grep -q 'count();' src/sum.cpp",
            "--test-cmd", "grep -q 'a + b' src/sum.cpp || sleep 30; grep -q 'if (a < b)' src/sum.cpp")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("killed    ", result.stdout)
        self.assertRegex(result.stdout, r"timed out \w+ src/sum.cpp:9: arithmetic")
        self.assertRegex(result.stdout, r"stillborn \w+ src/sum.cpp:11: removal")
        self.assertIn("src: 2, 1, 2, 0, 1; 60.0%", result.stdout)
        self.assertRegex(result.stdout, r"survivors:\n  \w+ src/sum.cpp:12: constant: `1` -> `2`")
        self.assertUntouched(self.file)
        self.assertUntouched(self.copy)

    def test_an_interrupted_run_restores_the_file(self):
        marker = os.path.join(self.directory.name, "mutant-in-place")
        process = subprocess.Popen(
            [sys.executable, SCRIPT, "--source", self.source, "--folders", "src", "--work", self.work,
             "--keep", "--build-cmd", "true", "--test-cmd", f"grep -q 'if (a < b)' src/sum.cpp || {{ touch {marker}; sleep 60; }}"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        while not os.path.exists(marker) and time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(marker))
        with open(self.copy) as handle:
            self.assertNotEqual(handle.read(), SOURCE)
        process.send_signal(signal.SIGINT)
        process.communicate(timeout=30)
        self.assertEqual(process.returncode, 130)
        self.assertUntouched(self.copy)
        self.assertUntouched(self.file)


if __name__ == "__main__":
    unittest.main()
