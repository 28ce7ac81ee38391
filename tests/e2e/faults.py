#!/usr/bin/env python3
"""End-to-end fault tests.

The file size limit (RLIMIT_FSIZE) stops the rewrite of the live file after
every possible number of bytes, from 0 to the size of the new text. After
each run the file holds its old bytes and the output reports the write
failure, or, once the limit lets the whole text through, the file holds the
new text and the output reports success.

A preloaded shim (race_shim.c) removes or replaces the live file right after
the tool's status query, before its read; or it interrupts the first read or
write of the file with a signal, or fails the status query of the open file.
The same shim has each read of standard input or write of standard output
fail as a signal interrupts it, or move fewer bytes than asked, or none.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import run as e2e

HERE = os.path.dirname(os.path.abspath(__file__))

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


def preloading(library, **variables):
    """The variables that preload library into the tool, with variables.
    A sanitizer build wants its runtime first among the libraries; the shim
    before it is harmless."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    return dict(variables, LD_PRELOAD=library,
                ASAN_OPTIONS=(asan + ":" if asan else "")
                + "verify_asan_link_order=0")


def race_problems(binary, library, action, expect_out, expect_live):
    """Runs the tool with the shim doing action; what went wrong."""
    folder = tempfile.mkdtemp(prefix="lol-locale-race-")
    try:
        e2e.lay_out(folder, e2e.LIVE, e2e.CLIENT_FILE)
        env = dict(os.environ, **preloading(
            library, RACE_ACTION=action,
            RACE_CONTENT="settings: {locale: en_GB, other: 1}\n"))
        try:
            proc = subprocess.run([binary], input=b"2\n", cwd=folder,
                                  env=env, capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            return ["the tool did not end within 60 s"]
        problems = []
        out = proc.stdout.decode("utf-8", "replace")
        if out != expect_out:
            problems.append(f"standard output:\n  got      {out!r}\n"
                            f"  expected {expect_out!r}")
        full = os.path.join(folder, e2e.LIVE)
        actual = ("<folder>" if os.path.isdir(full)
                  else e2e.read_back(folder, e2e.LIVE))
        if actual != expect_live:
            problems.append(f"live file: got {actual!r}, "
                            f"expected {expect_live!r}")
        if proc.returncode != 0 or proc.stderr:
            problems.append(f"exit {proc.returncode}, {proc.stderr!r}")
        return problems
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def race_cases():
    """Name, action, expected output and expected live file of each run
    with the shim."""
    tail = e2e.absent(e2e.PBE) + e2e.CLOSING
    rewritten = e2e.client_file_with("zh_TW").encode()
    return [
        ("removed between the status query and the read", "remove",
         e2e.opening() + e2e.read_failed(
             f"open {e2e.LIVE}: No such file or directory") + tail, None),
        ("replaced by a folder between the status query and the read",
         "folder", e2e.opening() + e2e.read_failed(
             f"read {e2e.LIVE}: Is a directory") + tail, "<folder>"),
        ("replaced by another file between the status query and the read",
         "replace", e2e.opening() + e2e.updated(e2e.LIVE) + tail,
         b"settings:\n  locale: zh_TW\n  other: 1\n"),
        # A call that a signal interrupts is made again.
        ("a read interrupted before its first byte", "interrupt-read",
         e2e.opening() + e2e.updated(e2e.LIVE) + tail, rewritten),
        ("a write interrupted before its first byte", "interrupt-write",
         e2e.opening() + e2e.updated(e2e.LIVE) + tail, rewritten),
        # The size is only a hint for the read, and the file counts as a
        # regular one for the write.
        ("the status query of the open file fails", "fstat-fails",
         e2e.opening() + e2e.updated(e2e.LIVE) + tail, rewritten),
    ]


def console_cases(library):
    """Reads of standard input and writes of standard output as the shim
    scripts them (CONSOLE_READS, CONSOLE_WRITES): a call that a signal
    interrupted is made again, one that moved fewer bytes than asked goes
    on with the rest, and one that moved none is the end of the input or a
    failed write, never a call to make again; a tool that made it again
    would not end, hence the bound on the time. A call that goes ahead
    leaves errno at the EINTR of the call before it, which only a call
    that failed may be judged by."""
    whole = (e2e.opening() + e2e.updated(e2e.LIVE) + e2e.updated(e2e.PBE)
             + e2e.CLOSING)
    # The answer, then an ideographic space and the end of the input for
    # the final wait: each character comes a byte at a time.
    spaced = " 2\u3000\n\u3000".encode()
    for name, variables, answer, expect_out in [
        ("each write interrupted, then taking one byte",
         {"CONSOLE_WRITES": "eintr,1"}, "2\n", whole),
        ("each write interrupted, then taking none",
         {"CONSOLE_WRITES": "eintr,0"}, "2\n", ""),
        ("each read interrupted, then giving one byte",
         {"CONSOLE_READS": "eintr,1"}, spaced, whole),
    ]:
        yield e2e.Case(
            name, answer=answer, live=e2e.CLIENT_FILE, pbe=e2e.CLIENT_FILE,
            env=preloading(library, **variables), seconds=60,
            expect_unread=b"", expect_out=expect_out,
            expect_live=e2e.client_file_with("zh_TW"),
            expect_pbe=e2e.client_file_with("zh_TW"))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", required=True, help="the tool to run")
    args = parser.parse_args()
    binary = os.path.abspath(args.bin)
    outcomes = [e2e.outcome(case.name,
                            lambda case=case: e2e.run_case(binary, case),
                            show_ok=False)
                for case in cases(binary)]
    with e2e.built_shim("race_shim.c") as library:
        for name, action, expect_out, expect_live in race_cases():
            outcomes.append(e2e.outcome(name, lambda: race_problems(
                binary, library, action, expect_out, expect_live)))
        for case in console_cases(library):
            outcomes.append(e2e.outcome(
                case.name, lambda case=case: e2e.run_case(binary, case)))
    print(e2e.summary(outcomes))
    return 1 if e2e.FAILED in outcomes else 0


if __name__ == "__main__":
    sys.exit(main())
