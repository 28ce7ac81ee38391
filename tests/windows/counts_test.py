#!/usr/bin/env python3
"""Tests of counts.py, the counts on test-windows's summary lines.

usage: counts_test.py --outcomes PROGRAM   (gtest-outcomes, built by CMake)

The GoogleTest counts come from a real run of PROGRAM, a GoogleTest program
with 3 passing, 2 failing (one in its set-up), 1 skipped and 1 disabled
test, with --gtest_brief=1 as test-windows runs the unit tests.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest

import counts

OUTCOMES = None  # the program, set by main


class GTestReport(unittest.TestCase):
    def run_outcomes(self, *extra):
        """The log, exit status and XML report of one run of OUTCOMES."""
        folder = tempfile.TemporaryDirectory(prefix="lol-locale-counts-")
        self.addCleanup(folder.cleanup)
        xml = os.path.join(folder.name, "report.xml")
        proc = subprocess.run([OUTCOMES, "--gtest_brief=1",
                               f"--gtest_output=xml:{xml}", *extra],
                              capture_output=True, timeout=60)
        return proc.stdout.decode(), proc.returncode, xml

    def test_failures_and_skips_are_counted_from_the_report(self):
        log, status, xml = self.run_outcomes()
        self.assertEqual(status, 1)
        self.assertEqual(counts.counts_line(log, status, xml),
                         "3 passed, 2 failed, 1 skipped, exit status 1")

    def test_a_filtered_run_counts_only_what_ran(self):
        log, status, xml = self.run_outcomes(
            "--gtest_filter=*Passes*:*Skipped")
        self.assertEqual(status, 0)
        self.assertEqual(counts.counts_line(log, status, xml),
                         "3 passed, 0 failed, 1 skipped")

    def test_the_brief_text_alone_is_not_trusted_for_counts(self):
        # GoogleTest's brief text names each failed test but prints no count
        # of them; without its report a part has no counts.
        log, status, xml = self.run_outcomes()
        os.remove(xml)
        self.assertIn("[  FAILED  ] Outcomes.Fails", log)
        self.assertEqual(counts.counts_line(log, status, xml),
                         "no report: it did not finish, exit status 1")

    def test_a_report_cut_short_is_no_report(self):
        log, status, xml = self.run_outcomes()
        with open(xml, "rb") as f:
            head = f.read()[:200]
        with open(xml, "wb") as f:
            f.write(head)
        self.assertEqual(counts.counts_line(log, status, xml),
                         "no report: it did not finish, exit status 1")


class HarnessLine(unittest.TestCase):
    def test_the_last_counts_line_of_a_harness(self):
        for name, log, status, expected in [
            ("with skips", "ok   a\nskip b: why\n1 passed, 0 failed, "
             "1 skipped\n", 0, "1 passed, 0 failed, 1 skipped"),
            ("a failure", "FAIL a\n4 passed, 1 failed, 0 skipped\n", 1,
             "4 passed, 1 failed, 0 skipped, exit status 1"),
            ("without skips (console_check.py)", "7 passed, 0 failed\n", 0,
             "7 passed, 0 failed, 0 skipped"),
            ("the last line counts", "1 passed, 1 failed\n"
             "9 passed, 0 failed, 2 skipped\n", 0,
             "9 passed, 0 failed, 2 skipped"),
            ("a line inside a case's output does not count",
             "  got 3 passed, 0 failed\n", 1,
             "no counts: it did not finish, exit status 1"),
            ("a crash after the counts", "5 passed, 0 failed, 0 skipped\n"
             "Traceback (most recent call last):\n", 1,
             "5 passed, 0 skipped, exit status 1 with no failed test "
             "counted"),
            ("no line", "Traceback (most recent call last):\n", 1,
             "no counts: it did not finish, exit status 1"),
        ]:
            with self.subTest(name):
                self.assertEqual(counts.counts_line(log, status), expected)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--outcomes", required=True)
    args, rest = parser.parse_known_args()
    global OUTCOMES
    OUTCOMES = os.path.abspath(args.outcomes)
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
