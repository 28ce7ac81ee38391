#!/usr/bin/env python3
"""The counts of one part of test-windows, for its summary line, from the
part's own result: GoogleTest's XML report when the part wrote one (its
text output under --gtest_brief has no count of failures), else the final
"N passed, M failed[, K skipped]" line of one of our harnesses.

usage: counts.py LOG STATUS [XML]   (STATUS: the part's exit status)

A part that exits with a failure never reads "0 failed": the line then
says that no failed test was counted.
"""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree


def gtest_counts(xml_path):
    """Passed, failed and skipped tests in a GoogleTest XML report; None
    when there is no report or it is cut short."""
    if not os.path.isfile(xml_path):
        return None
    try:
        root = ElementTree.parse(xml_path).getroot()
    except ElementTree.ParseError:
        return None
    passed = failed = skipped = 0
    for case in root.iter("testcase"):
        if case.find("failure") is not None:
            failed += 1
        elif (case.get("result") == "skipped"
              or case.find("skipped") is not None):
            skipped += 1
        elif case.get("status", "run") == "run":
            passed += 1
    return passed, failed, skipped


def harness_counts(text):
    """Passed, failed and skipped cases of a harness's last counts line;
    None when it printed none."""
    lines = re.findall(r"^(\d+) passed, (\d+) failed(?:, (\d+) skipped)?$",
                       text, re.M)
    if not lines:
        return None
    passed, failed, skipped = lines[-1]
    return int(passed), int(failed), int(skipped or 0)


def counts_line(text, status, xml_path=None):
    counts = gtest_counts(xml_path) if xml_path else harness_counts(text)
    if counts is None:
        what = "no report" if xml_path else "no counts"
        line = f"{what}: it did not finish"
        return line if status == 0 else f"{line}, exit status {status}"
    passed, failed, skipped = counts
    if status != 0 and failed == 0:
        return (f"{passed} passed, {skipped} skipped, exit status {status} "
                "with no failed test counted")
    line = f"{passed} passed, {failed} failed, {skipped} skipped"
    return line if status == 0 else f"{line}, exit status {status}"


def main():
    log, status = sys.argv[1], int(sys.argv[2])
    xml_path = sys.argv[3] if len(sys.argv) > 3 else None
    with open(log, encoding="utf-8", errors="replace") as f:
        text = f.read()
    print(counts_line(text, status, xml_path))
    return 0


if __name__ == "__main__":
    sys.exit(main())
