#!/usr/bin/env python3
"""End-to-end fault tests: the file size limit (RLIMIT_FSIZE) stops the
rewrite of the live file after every possible number of bytes, from 0 to the
size of the new text. After each run the file holds its old bytes and the
output reports the write failure, or, once the limit lets the whole text
through, the file holds the new text and the output reports success.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import run as e2e

# An old file longer than the text that replaces it (the client's own
# layout), and one shorter than it.
OLD_FILES = [
    ("shrinking", e2e.CLIENT_FILE),
    ("growing", "settings: {a: 0x1}\n"),
]


def new_text(binary, old):
    """The text the tool writes for old, from a run without a limit."""
    folder = tempfile.mkdtemp(prefix="lol-locale-faults-")
    try:
        e2e.lay_out(folder, e2e.LIVE, old)
        subprocess.run([binary], input=b"2\n", cwd=folder, check=True,
                       capture_output=True, timeout=60)
        return e2e.read_back(folder, e2e.LIVE)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def cases(binary):
    for name, old in OLD_FILES:
        new = new_text(binary, old)
        for limit in range(len(new) + 1):
            failed = limit < len(new)
            outcome = (e2e.write_failed(f"write {e2e.LIVE}: File too large")
                       if failed else e2e.updated(e2e.LIVE))
            yield e2e.Case(
                f"{name}: a size limit of {limit} of {len(new)} bytes",
                answer="2\n", live=old, file_size_limit=limit,
                expect_out=e2e.opening() + outcome + e2e.absent(e2e.PBE)
                + e2e.CLOSING,
                expect_live=old if failed else new)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", required=True, help="the tool to run")
    args = parser.parse_args()
    binary = os.path.abspath(args.bin)
    passed = failed = 0
    for case in cases(binary):
        problems = e2e.run_case(binary, case)
        if problems:
            failed += 1
            print(f"FAIL {case.name}")
            for p in problems:
                print("  " + p.replace("\n", "\n  "))
        else:
            passed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
