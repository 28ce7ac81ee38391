#!/usr/bin/env python3
"""End-to-end runs with too little memory.

The tool runs with both settings files present, under a memory limit that
steps from the smallest at which it starts (its banner comes out) up to the
first at which the run ends as it does without a limit. Every run from the
start on must end normally: exit status 0, nothing on standard error, one
line for each file (success, or a failure with the text of the step that
ran out of memory), the wait after a failed read and the final wait, and
each file holding its old bytes or, after the success line, the new ones.

On Linux the limit is the address space (RLIMIT_AS). With --wine the tool is
heap-limited.exe, the Windows tool whose heap in use is limited by the
variable LOL_LOCALE_HEAP_LIMIT (a test build; the tool itself reads no
environment).

Each document prints the limits it tried and its outcomes; the messages
seen for lack of memory are listed at the end.
"""

import argparse
import collections
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
# bench/ after this folder: it has a run.py of its own.
sys.path.append(os.path.join(os.path.dirname(os.path.dirname(HERE)), "bench"))
import gen as bench_gen  # noqa: E402  (bench/gen.py)
import run as e2e  # noqa: E402

KIB = 1 << 10
MIB = 1 << 20
ENTER = b"\n"
# What a run that neither ends nor waits for more input is given at most.
DEADLINE_SECONDS = 300


@dataclass
class Document:
    name: str
    text: str
    step: int  # of the limit, in make test; --step sets all of them
    points: int  # with --wine: how many limits


DOCUMENTS = [
    Document("2 KB client file", bench_gen.SETTINGS_2K, 16 * KIB, 4),
    Document("1 MB settings-like document",
             bench_gen.settings_like(MIB, 1001), 256 * KIB, 6),
    Document("alias document", bench_gen.alias_bomb(), 64 * KIB, 3),
]


def memory_lines(path, memory_text):
    """The line of each step that ran out of memory, by step."""
    return {
        "read": e2e.read_failed(f"read {path}: {memory_text}"),
        "parse": e2e.parse_failed("yaml: out of memory"),
        "write": "生成YAML失败: yaml: out of memory\n",
        "save": e2e.write_failed(f"write {path}: {memory_text}"),
    }


@dataclass
class Outcome:
    started: bool
    problems: list
    lines: list  # the line said for each file


class Runner:
    """Runs the tool once with a given limit, in a folder of its own, or in
    Wine's drive_c with --wine."""

    def __init__(self, binary, wine=None):
        self.binary = binary
        self.wine = wine

    def run(self, text, limit):
        work = tempfile.mkdtemp(prefix="lol-locale-memory-")
        if self.wine:
            drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
            os.symlink(drive_c, os.path.join(work, "C:"))
        try:
            for path in (e2e.LIVE, e2e.PBE):
                e2e.lay_out(work, path, text)
            env = dict(os.environ)
            preexec = None
            if self.wine:
                command = [self.wine, self.binary]
                if limit is None:
                    env["LOL_LOCALE_HEAP_PEAK"] = "1"
                else:
                    env["LOL_LOCALE_HEAP_LIMIT"] = str(limit)
            else:
                command = [self.binary]
                if limit is not None:
                    def preexec():
                        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            out, err, status, unread = converse(command, work, env, preexec)
            files = {path: e2e.read_back(work, path)
                     for path in (e2e.LIVE, e2e.PBE)}
            return out, err, status, unread, files
        finally:
            shutil.rmtree(work, ignore_errors=True)
            if self.wine:
                riot = os.path.join(os.environ["WINEPREFIX"], "drive_c",
                                    "ProgramData", "Riot Games")
                shutil.rmtree(riot, ignore_errors=True)


def converse(command, folder, env, preexec):
    """Runs command as a user at the console would: the answer 2 first, then
    Enter after each failed read and after the end-of-run text. Gives its
    output, its standard error, its exit status and what it left unread of
    its input."""
    reader, writer = os.pipe()
    proc = subprocess.Popen(command, stdin=reader, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=folder, env=env,
                            preexec_fn=preexec)
    out = b""
    try:
        os.write(writer, b"2\n")
        answered_reads = 0
        deadline = time.monotonic() + DEADLINE_SECONDS
        while (chunk := e2e.next_output(proc, deadline)):
            out += chunk
            text = out.decode("utf-8", "replace")
            while text.count("读取文件失败: ") > answered_reads:
                os.write(writer, ENTER)
                answered_reads += 1
            if text.endswith(e2e.CLOSING):
                os.write(writer, ENTER)
        try:
            proc.wait(timeout=DEADLINE_SECONDS)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        out += proc.stdout.read()
        err = proc.stderr.read()
        unread = e2e.left_unread(reader)
        return out.decode("utf-8", "replace"), err, proc.returncode, unread
    finally:
        proc.stdout.close()
        proc.stderr.close()
        os.close(reader)
        os.close(writer)


def judge(run, old, reference, memory_text):
    """What went wrong in one run, given the unlimited run's lines and
    files (reference)."""
    out, err, status, unread, files = run
    if not out:
        return Outcome(False, [], [])
    problems = []
    if status != 0:
        problems.append(f"exit status {status}")
    if err:
        problems.append(f"standard error: {err[:300]!r}")
    if unread:
        problems.append(f"input left unread: {unread!r} (a wait missing)")
    lines = []
    rest = out
    head = e2e.opening()
    if not rest.startswith(head):
        return Outcome(True, problems + [f"output: {out[:300]!r}"], [])
    rest = rest[len(head):]
    for path in (e2e.LIVE, e2e.PBE):
        allowed = set(memory_lines(path, memory_text).values())
        allowed.add(reference["lines"][path])
        line = next((a for a in allowed if rest.startswith(a)), None)
        if line is None:
            problems.append(f"no line for {path}: {rest[:300]!r}")
            return Outcome(True, problems, lines)
        lines.append(line)
        rest = rest[len(line):]
        expected = (reference["files"][path] if line == e2e.updated(path)
                    else old)
        if files[path] != expected:
            problems.append(f"{path} holds {files[path][:100]!r}..., "
                            f"expected {expected[:100]!r}...")
    if rest != e2e.CLOSING:
        problems.append(f"after the lines: {rest!r}")
    return Outcome(True, problems, lines)


def first_start(runner, text, low, step):
    """The smallest limit, a multiple of step above low, at which the tool
    starts, found by halving: below it the system cannot even load it."""
    high = low + step
    while not runner.run(text, high)[0]:
        low, high = high, high * 2
    while high - low > step:
        middle = low + (high - low) // 2 // step * step
        if runner.run(text, middle)[0]:
            high = middle
        else:
            low = middle
    return high


def address_space_limits(runner, document, start, step):
    """Linux: from the first limit at which the tool starts, step by step,
    without end (the sweep stops at the first run that ends as the unlimited
    one does)."""
    limit = first_start(runner, document.text, start, step)
    while limit <= 4096 * MIB:
        yield limit
        limit += step


def heap_limits(peak, points):
    """With --wine: points limits spread evenly up to the unlimited run's
    peak, at which the same run must go through."""
    return [peak * k // points for k in range(1, points + 1)]


def reference_run(runner, document):
    """The lines and files of the run without a limit, and with --wine the
    heap's peak, or None when that run went wrong."""
    out, err, status, unread, files = runner.run(document.text, None)
    peak = None
    if runner.wine:
        text = err.decode()
        peak = int(text.split(":")[1]) if text.startswith("heap peak:") else 0
        err = b""
    rest = out[len(e2e.opening()):]
    lines = {}
    for path in (e2e.LIVE, e2e.PBE):
        line = rest[:rest.find("\n") + 1]
        lines[path] = line
        rest = rest[len(line):]
    if status != 0 or err or rest != e2e.CLOSING or peak == 0:
        print(f"FAIL {document.name}: the run without a limit: {out!r}, "
              f"{err!r}")
        return None
    return {"lines": lines, "files": files, "peak": peak}


def sweep(runner, document, reference, limits, jobs, memory_text, seen):
    """Runs the tool under each limit until one ends as the unlimited run
    does; prints the counts and gives how many runs failed."""
    old = document.text.encode()
    expected = [reference["lines"][p] for p in (e2e.LIVE, e2e.PBE)]
    failed = tried = 0
    counts = collections.Counter()
    first = last = None
    pending = iter(limits)
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        while last is None:
            batch = [n for _, n in zip(range(jobs), pending)]
            if not batch:
                print(f"FAIL {document.name}: no limit tried ends as the "
                      "unlimited run does")
                return failed + 1
            runs = pool.map(lambda n: (n, runner.run(document.text, n)),
                            batch)
            for n, run in runs:
                outcome = judge(run, old, reference, memory_text)
                if not outcome.started:
                    if first is not None:
                        print(f"FAIL {document.name}: limit {n} did not start"
                              f" after {first} did: {run[1][:300]!r}")
                        failed += 1
                    continue
                first = first or n
                tried += 1
                if outcome.problems:
                    failed += 1
                    print(f"FAIL {document.name}, limit {n}:")
                    for p in outcome.problems:
                        print("  " + p)
                for line in outcome.lines:
                    path = e2e.LIVE if e2e.LIVE in line else e2e.PBE
                    kind = next((k for k, v in memory_lines(
                        path, memory_text).items() if v == line), "as unlimited")
                    counts[kind] += 1
                    if kind != "as unlimited":
                        seen[kind].add(line.replace(path, "<path>"))
                if outcome.lines == expected:
                    last = n
                    break
    stages = ", ".join(f"{counts[k]} {k}" for k in
                       ("read", "parse", "write", "save", "as unlimited"))
    print(f"{document.name}: {tried} limits from {first} to {last} bytes; "
          f"lines: {stages}; {failed} failed")
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", required=True, help="the tool to run")
    parser.add_argument("--step", type=int,
                        help="bytes between limits, for every document")
    parser.add_argument("-j", type=int, default=1, dest="jobs",
                        help="runs at once (not with --wine)")
    parser.add_argument("--wine", metavar="LOADER",
                        help="run heap-limited.exe with this Wine loader, in "
                        "the prefix that WINEPREFIX names")
    parser.add_argument("--memory-text", default="Cannot allocate memory",
                        help="the system's text for a lack of memory")
    parser.add_argument("-k", default="",
                        help="only documents whose name has this")
    args = parser.parse_args()
    runner = Runner(os.path.abspath(args.bin), args.wine)
    # With --wine the runs share the prefix's drive_c, one at a time.
    jobs = 1 if args.wine else args.jobs
    seen = collections.defaultdict(set)
    failed = 0
    for document in DOCUMENTS:
        if args.k not in document.name:
            continue
        reference = reference_run(runner, document)
        if reference is None:
            failed += 1
            continue
        if args.wine:
            limits = heap_limits(reference["peak"], document.points)
        else:
            # Below 1 MiB of address space not even the dynamic loader runs.
            limits = address_space_limits(runner, document, MIB,
                                          args.step or document.step)
        failed += sweep(runner, document, reference, limits, jobs,
                        args.memory_text, seen)
    for kind in ("read", "parse", "write", "save"):
        for line in sorted(seen[kind]):
            print(f"seen for {kind}: {line.rstrip()}")
    print(f"{0 if failed else 1} passed, {1 if failed else 0} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
