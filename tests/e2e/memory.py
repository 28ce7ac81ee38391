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

On Linux a second sweep goes over allocations: a preloaded shim
(alloc_shim.c) refuses every allocation from the n-th on, for each n until a
run makes fewer, and logs where the tool was when the first was refused. So
each run also says which step ran out of memory, and the line of each file
must be exactly that step's: the files done before as without a refusal,
the file in hand with its step's failure (in the saving step only a failure
text needs memory, so a success stays one), the files after it failing to
read. Some documents are swept once more with each allocation refused
alone: the file in hand must then end with its step's failure, or as
without the refusal where the tool does without what was refused. The
documents of that sweep are small: their runs make some hundred
allocations each. With --wine, heap-limited.exe has memory run out at each
allocation of a run over the client file in turn (what is freed after can
be had again); there is no log of steps, so a file's line may be any
step's.

Each document prints the limits it tried and its outcomes; the messages
seen for lack of memory are listed at the end.
"""

import argparse
import collections
import contextlib
import itertools
import multiprocessing
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor
from dataclasses import dataclass
from typing import Optional

HERE = os.path.dirname(os.path.abspath(__file__))
# bench/ after this folder: it has a run.py of its own.
sys.path.append(os.path.join(os.path.dirname(os.path.dirname(HERE)), "bench"))
import gen as bench_gen  # noqa: E402  (bench/gen.py)
import run as e2e  # noqa: E402

KIB = 1 << 10
MIB = 1 << 20
ENTER = b"\n"
# What a run that neither ends nor waits for more input is given at most; a
# run of the allocation sweep takes milliseconds.
DEADLINE_SECONDS = 300
REFUSAL_DEADLINE_SECONDS = 30
# A sweep stops after this many failed runs: the rest would mostly repeat
# them (and a tool that hangs would take a deadline each).
MOST_FAILED_RUNS = 10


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


# The documents of the allocation sweep: a name, the text, a file size limit
# for the run and whether each allocation is also refused alone. The client
# file, and the client file once more with its save failing (the file size
# limit stops its new text and the old one is put back), where the failure
# text is what needs memory. Then a document whose settings mapping lacks a
# locale: read with room for its own pairs only, it grows when the locale is
# set, and past its 32 keys it builds its index then; a binary value that is
# no UTF-8 is written with its tag, which LibYAML copies; 20 levels of
# nesting outgrow the first stacks of the parser and the emitter.
ALLOCATION_DOCUMENTS = [
    ("2 KB client file", bench_gen.SETTINGS_2K, None, False),
    ("2 KB client file whose save fails", bench_gen.SETTINGS_2K, 1024, False),
    ("settings of 32 keys without locale, a binary value, 20 levels deep",
     "blob: !!binary /w==\ndeep: " + "[" * 20 + "x" + "]" * 20
     + "\nsettings:\n" + "".join(f"  key{i}: {i}\n" for i in range(32)),
     None, True),
]


@dataclass
class Refusals:
    """Refused allocations in a run: the shim's library (None with --wine,
    where heap-limited.exe refuses them itself: there what is freed after
    the first refusal can be had again), the first allocation refused
    (None: none), whether that one alone is refused, and a file size limit
    for the run (None: none)."""
    library: Optional[str]
    first: Optional[int] = None
    only: bool = False
    file_size_limit: Optional[int] = None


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
    """Runs the tool once with a given limit, in a folder of its own, or
    with --wine in the drive_c of the prefix that WINEPREFIX names then
    (each process of a sweep has its own)."""

    def __init__(self, binary, wine=None):
        self.binary = binary
        self.wine = wine

    def run(self, text, limit, refusals=None, answer=None):
        """Output, standard error, exit status, input left unread, the files
        and the shim's log (with the shim, else ""). With answer (bytes),
        standard input is a file of those bytes, and nothing is typed."""
        work = tempfile.mkdtemp(prefix="lol-locale-memory-")
        if self.wine:
            drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
            os.symlink(drive_c, os.path.join(work, "C:"))
        try:
            for path in (e2e.LIVE, e2e.PBE):
                e2e.lay_out(work, path, text)
            env = dict(os.environ)
            preexec = None
            log_reader = log_writer = None
            if refusals and refusals.library:
                log_reader, log_writer = os.pipe()
                env.update(LD_PRELOAD=refusals.library,
                           ALLOC_LOG_FD=str(log_writer))
                if refusals.first is not None:
                    env["ALLOC_REFUSE_ONLY" if refusals.only
                        else "ALLOC_REFUSE_FROM"] = str(refusals.first)
                if refusals.file_size_limit is not None:
                    env["ALLOC_FILE_SIZE_LIMIT"] = str(
                        refusals.file_size_limit)
            if self.wine:
                command = [self.wine, self.binary]
                if refusals and refusals.first is not None:
                    env["LOL_LOCALE_RUN_OUT_AT"] = str(refusals.first)
                elif limit is None:
                    env["LOL_LOCALE_HEAP_PEAK"] = "1"
                else:
                    env["LOL_LOCALE_HEAP_LIMIT"] = str(limit)
            else:
                command = [self.binary]
                if limit is not None:
                    def preexec():
                        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            try:
                out, err, status, unread = converse(
                    command, work, env, preexec,
                    (log_writer,) if log_writer else (),
                    REFUSAL_DEADLINE_SECONDS if refusals else DEADLINE_SECONDS,
                    answer)
            finally:
                log = ""
                if log_writer:
                    os.close(log_writer)
                    with open(log_reader, "rb") as f:
                        log = f.read().decode()
            files = {path: e2e.read_back(work, path)
                     for path in (e2e.LIVE, e2e.PBE)}
            return out, err, status, unread, files, log
        finally:
            shutil.rmtree(work, ignore_errors=True)
            if self.wine:
                riot = os.path.join(os.environ["WINEPREFIX"], "drive_c",
                                    "ProgramData", "Riot Games")
                shutil.rmtree(riot, ignore_errors=True)


def converse(command, folder, env, preexec, pass_fds, seconds, answer=None):
    """Runs command as a user at the console would: the answer 2 first, then
    Enter after each failed read and after the end-of-run text, and ends it
    after seconds; or with answer (bytes) with standard input a file of
    those bytes, and nothing left unread. Gives its output, its standard
    error, its exit status and what it left unread of its input."""
    reader, writer = os.pipe()
    if answer is not None:
        os.close(reader)
        path = os.path.join(folder, "answer")
        with open(path, "wb") as f:
            f.write(answer)
        reader = os.open(path, os.O_RDONLY)
    proc = subprocess.Popen(command, stdin=reader, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=folder, env=env,
                            preexec_fn=preexec, pass_fds=pass_fds)
    out = b""
    typing = answer is None
    try:
        if typing:
            os.write(writer, b"2\n")
        answered_reads = 0
        deadline = time.monotonic() + seconds
        while (chunk := e2e.next_output(proc, deadline)):
            out += chunk
            text = out.decode("utf-8", "replace")
            while typing and text.count("读取文件失败: ") > answered_reads:
                os.write(writer, ENTER)
                answered_reads += 1
            if typing and text.endswith(e2e.CLOSING):
                os.write(writer, ENTER)
        try:
            proc.wait(timeout=max(0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        out += proc.stdout.read()
        err = proc.stderr.read()
        unread = e2e.left_unread(reader) if typing else b""
        return out.decode("utf-8", "replace"), err, proc.returncode, unread
    finally:
        proc.stdout.close()
        proc.stderr.close()
        os.close(reader)
        os.close(writer)


def judge(run, old, reference, memory_text, expected=None):
    """What went wrong in one run, given the unlimited run's lines and
    files (reference): each file's line must be the unlimited run's or that
    of a step that ran out of memory; with expected (the lines allowed, by
    path), one of those."""
    out, err, status, unread, files, _ = run
    if not out.startswith(e2e.BANNER):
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
        if expected:
            allowed = expected[path]
        else:
            allowed = set(memory_lines(path, memory_text).values())
            allowed.add(reference["lines"][path])
        line = next((a for a in allowed if rest.startswith(a)), None)
        if line is None:
            problems.append(f"no line for {path}: {rest[:300]!r}"
                            + (f", expected one of {sorted(expected[path])!r}"
                               if expected else ""))
            return Outcome(True, problems, lines)
        lines.append(line)
        rest = rest[len(line):]
        expected_file = (reference["files"][path] if line == e2e.updated(path)
                         else old)
        if files[path] != expected_file:
            problems.append(f"{path} holds {files[path][:100]!r}..., "
                            f"expected {expected_file[:100]!r}...")
    if rest != e2e.CLOSING:
        problems.append(f"after the lines: {rest!r}")
    return Outcome(True, problems, lines)


def refused_lines(log, reference, memory_text, alone):
    """The lines that each file may get in a run whose allocations were
    refused from some point on, by the shim's log: the files done before
    that point the unlimited run's line, the one in hand its step's line,
    those after it the line of a failed read. Saving needs memory only for
    the text of a failure: there a success stays one, and a failure has the
    memory text or, when only its message ran short, its own text (said
    part by part). With one allocation refused alone, the file in hand has
    its step's line or, where the tool does without what was refused (its
    memory reserve, a message joined in one piece), the unlimited run's;
    the other files the unlimited run's."""
    events = log.split("refused")[0].splitlines()
    current, step = None, "read"
    for event in events:
        word, _, file = event.partition(" ")
        if word == "read":
            current, step = file, "read"
        elif word == "read-done":
            step = "parse"
        elif word == "parsed":
            step = "write"
        elif word == "save":
            step = "save"
    lines = {}
    names = ["live", "pbe"]
    for name, path in zip(names, (e2e.LIVE, e2e.PBE)):
        memory = memory_lines(path, memory_text)
        unlimited = reference["lines"][path]
        if alone:
            lines[path] = ({memory[step], unlimited}
                           if name == (current or "live") else {unlimited})
        elif current is None or names.index(name) > names.index(current):
            lines[path] = {memory["read"]}
        elif name != current:
            lines[path] = {unlimited}
        elif step == "save" and unlimited == e2e.updated(path):
            lines[path] = {unlimited}
        elif step == "save":
            lines[path] = {memory["save"], unlimited}
        else:
            lines[path] = {memory[step]}
    return lines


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


def reference_run(runner, name, text, refusals=None):
    """The lines and files of the run without a limit, and with --wine the
    heap's peak and the allocations made, or None when that run went
    wrong."""
    out, err, status, unread, files, _ = runner.run(text, None, refusals)
    peak = allocations = None
    if runner.wine:
        report = dict(line.split(": ") for line in err.decode().splitlines()
                      if ": " in line)
        peak = int(report.get("heap peak", 0))
        allocations = int(report.get("allocations", 0))
        err = b""
    rest = out[len(e2e.opening()):]
    lines = {}
    for path in (e2e.LIVE, e2e.PBE):
        line = rest[:rest.find("\n") + 1]
        lines[path] = line
        rest = rest[len(line):]
    if status != 0 or err or rest != e2e.CLOSING or peak == 0:
        print(f"FAIL {name}: the run without a limit: {out!r}, {err!r}")
        return None
    return {"lines": lines, "files": files, "peak": peak,
            "allocations": allocations}


@dataclass
class Jobs:
    """How many runs go at once, each in a process of its own (a run is
    mostly the starting of a program, which threads of one interpreter do
    one at a time), and with --wine a prefix for each process: runs at once
    need a C: drive each."""
    count: int
    prefixes: Optional[list] = None


# The attempt of the sweep under way, set before its processes are forked:
# they have it from then on, as a function of n.
current_attempt = None


def attempt_n(n):
    return n, current_attempt(n)


def take_prefix(prefixes):
    """In each process of a sweep under Wine: one of the prefixes, its own
    for every run it makes."""
    os.environ["WINEPREFIX"] = prefixes.get()


def job_pool(jobs):
    context = multiprocessing.get_context("fork")
    if not jobs.prefixes:
        return ProcessPoolExecutor(jobs.count, mp_context=context)
    prefixes = context.SimpleQueue()
    for prefix in jobs.prefixes:
        prefixes.put(prefix)
    return ProcessPoolExecutor(jobs.count, mp_context=context,
                               initializer=take_prefix, initargs=(prefixes,))


@contextlib.contextmanager
def wine_prefixes(count, services_loader):
    """count prefixes for runs at once, each the prefix that WINEPREFIX
    names (copied, a few MB) but for Windows' own folder, which it links to;
    each with a server kept running and Wine's services started by the
    64-bit loader, as run-tests.sh does for its prefix. Ended and deleted at
    the end."""
    master = os.environ["WINEPREFIX"]
    server = os.environ.get("WINESERVER", "wineserver")
    root = tempfile.mkdtemp(prefix="memory-prefixes-",
                            dir=os.path.dirname(master))
    prefixes = [os.path.join(root, str(k)) for k in range(count)]
    windows = os.path.join(master, "drive_c", "windows")

    def leave_out(folder, names):
        # The server's own mark is not copied: each copy gets a server of
        # its own.
        if folder == master:
            return ["wineserver"]
        return ["windows"] if os.path.join(folder, "windows") == windows \
            else []

    def quiet(argv, prefix):
        return subprocess.Popen(argv, env=dict(os.environ, WINEPREFIX=prefix,
                                               WINELOADER=services_loader),
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    try:
        for prefix in prefixes:
            shutil.copytree(master, prefix, symlinks=True, ignore=leave_out)
            os.symlink(windows, os.path.join(prefix, "drive_c", "windows"))
        for step in ([server, "-p"], [services_loader, "cmd", "/c", "exit"]):
            for process in [quiet(step, prefix) for prefix in prefixes]:
                process.wait()
        yield prefixes
    finally:
        for process in [quiet([server, "-k"], prefix) for prefix in prefixes
                        if os.path.isdir(prefix)]:
            process.wait()
        shutil.rmtree(root, ignore_errors=True)


LONG_ANSWER_NAME = "an answer line longer than memory holds"


def long_answer_check(runner):
    """An answer line longer than memory can hold ends where memory did, as
    when a read fails: the line held is "2" and white space, so both files
    get zh_TW as with the answer 2 alone, and the final wait takes the rest
    of the line, a byte a read. On Linux the memory is 2 MiB more than the
    tool needs to start, and the line twice as long. With --wine, where
    each read takes far longer, the heap is 64 KiB more than the peak of a
    run over a small settings file, and the line 8 KiB longer than that,
    which no block of that heap can hold. Gives how many failed."""
    name = LONG_ANSWER_NAME
    text = 'settings:\n    locale: "en_US"\n'
    reference = reference_run(runner, name, text)
    if reference is None:
        return 1
    if runner.wine:
        limit = reference["peak"] + 64 * KIB
        length = limit + 8 * KIB
    else:
        limit = first_start(runner, text, MIB, 64 * KIB) + 2 * MIB
        length = 4 * MIB
    answer = b"2" + b" " * length + b"\n"
    out, err, status, _, files, _ = runner.run(text, limit, answer=answer)
    problems = []
    if status != 0:
        problems.append(f"exit status {status}")
    if err:
        problems.append(f"standard error: {err[:300]!r}")
    lines = "".join(reference["lines"][p] for p in (e2e.LIVE, e2e.PBE))
    if out != e2e.opening() + lines + e2e.CLOSING:
        problems.append(f"output: {out[:600]!r}")
    if files != reference["files"]:
        problems.append(f"files: {files!r}, expected {reference['files']!r}")
    print(("FAIL " if problems else "") + f"{name}, memory limit {limit}")
    for p in problems:
        print("  " + p)
    return 1 if problems else 0


def sweep(name, points, unit, jobs, attempt, memory_text, seen):
    """Runs attempt(n) (which gives the judged outcome and whether the sweep
    ends with it) for each n of points, jobs.count at a time, until one ends
    it; prints the counts and gives how many runs failed."""
    global current_attempt
    current_attempt = attempt
    failed = tried = 0
    counts = collections.Counter()
    first = last = None
    pending = iter(points)
    with job_pool(jobs) as pool:
        while last is None:
            batch = [n for _, n in zip(range(jobs.count), pending)]
            if not batch:
                print(f"FAIL {name}: no run tried ends as the unlimited run "
                      "does")
                return failed + 1
            for n, (outcome, done) in pool.map(attempt_n, batch):
                if not outcome.started:
                    if first is not None:
                        print(f"FAIL {name}: {unit} {n} did not start after "
                              f"{first} did")
                        failed += 1
                elif outcome.problems:
                    failed += 1
                    print(f"FAIL {name}, {unit} {n}:")
                    for p in outcome.problems:
                        print("  " + p)
                if failed >= MOST_FAILED_RUNS:
                    print(f"FAIL {name}: stopped after {failed} failed runs")
                    return failed
                if not outcome.started:
                    continue
                if first is None:
                    first = n
                tried += 1
                for line in outcome.lines:
                    path = e2e.LIVE if e2e.LIVE in line else e2e.PBE
                    kind = next((k for k, v in memory_lines(
                        path, memory_text).items() if v == line), "as unlimited")
                    counts[kind] += 1
                    if kind != "as unlimited":
                        seen[kind].add(line.replace(path, "<path>"))
                if done:
                    last = n
                    break
    stages = ", ".join(f"{counts[k]} {k}" for k in
                       ("read", "parse", "write", "save", "as unlimited"))
    print(f"{name}: {tried} runs, {unit} {first} to {last}; "
          f"lines: {stages}; {failed} failed")
    return failed


def address_space_sweep(runner, document, reference, limits, jobs,
                        memory_text, seen):
    """The sweep of limits, up to the first run that ends as the unlimited
    one does."""
    old = document.text.encode()
    expected = [reference["lines"][p] for p in (e2e.LIVE, e2e.PBE)]

    def attempt(limit):
        outcome = judge(runner.run(document.text, limit), old, reference,
                        memory_text)
        return outcome, outcome.lines == expected

    return sweep(document.name, limits, "limit", jobs, attempt, memory_text,
                 seen)


def allocation_sweep(runner, library, name, text, size_limit, alone, jobs,
                     memory_text, seen):
    """The sweep of refusals, up to the first run that has none. With --wine
    (no library) there is no log of the steps: a refused run's lines may be
    those of any step, and the sweep ends with the count of allocations of
    the unrefused run."""
    reference = reference_run(runner, name, text,
                              Refusals(library, None, False, size_limit))
    if reference is None:
        return 1
    old = text.encode()
    unrefused = {p: {line} for p, line in reference["lines"].items()}

    def attempt(n):
        run = runner.run(text, None, Refusals(library, n, alone, size_limit))
        if library is None:
            done = n >= reference["allocations"]
            expected = unrefused if done else None
        else:
            log = run[5]
            done = "refused" not in log
            expected = (unrefused if done
                        else refused_lines(log, reference, memory_text, alone))
        return judge(run, old, reference, memory_text, expected), done

    unit = "refused allocation" if alone else "refusal from allocation"
    return sweep(name, itertools.count(), unit, jobs, attempt, memory_text,
                 seen)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", required=True, help="the tool to run")
    parser.add_argument("--step", type=int,
                        help="bytes between limits, for every document")
    parser.add_argument("-j", type=int, default=1, dest="jobs",
                        help="runs at once (with --wine, and more than one, "
                        "--wine64 too)")
    parser.add_argument("--wine", metavar="LOADER",
                        help="run heap-limited.exe with this Wine loader, in "
                        "the prefix that WINEPREFIX names")
    parser.add_argument("--wine64", metavar="LOADER",
                        help="with --wine and -j: the 64-bit loader, which "
                        "starts Wine's services in each run's prefix")
    parser.add_argument("--memory-text", default="Cannot allocate memory",
                        help="the system's text for a lack of memory")
    parser.add_argument("-k", default="",
                        help="only documents whose name has this")
    args = parser.parse_args()
    if args.wine and args.jobs > 1 and not args.wine64:
        parser.error("-j with --wine needs --wine64")
    runner = Runner(os.path.abspath(args.bin), args.wine)
    with contextlib.ExitStack() as stack:
        jobs = Jobs(args.jobs)
        if args.wine and args.jobs > 1:
            jobs.prefixes = stack.enter_context(
                wine_prefixes(args.jobs, args.wine64))
        failed = sweeps(runner, args, jobs)
    print(f"{0 if failed else 1} passed, {1 if failed else 0} failed")
    return 1 if failed else 0


def sweeps(runner, args, jobs):
    """Every sweep of the run; how many failed."""
    seen = collections.defaultdict(set)
    failed = 0
    if args.k in LONG_ANSWER_NAME:
        failed += long_answer_check(runner)
    for document in DOCUMENTS:
        if args.k not in document.name:
            continue
        reference = reference_run(runner, document.name, document.text)
        if reference is None:
            failed += 1
            continue
        if args.wine:
            limits = heap_limits(reference["peak"], document.points)
        else:
            # Below 1 MiB of address space not even the dynamic loader runs.
            limits = address_space_limits(runner, document, MIB,
                                          args.step or document.step)
        failed += address_space_sweep(runner, document, reference, limits,
                                      jobs, args.memory_text, seen)
    if args.wine:
        # The client file alone: each run starts Wine.
        name, text, size_limit, _ = ALLOCATION_DOCUMENTS[0]
        if args.k in name:
            failed += allocation_sweep(runner, None, name, text, size_limit,
                                       False, jobs, args.memory_text, seen)
    else:
        with e2e.built_shim("alloc_shim.c") as library:
            for name, text, size_limit, alone in ALLOCATION_DOCUMENTS:
                if args.k not in name:
                    continue
                for each in [False, True] if alone else [False]:
                    failed += allocation_sweep(
                        runner, library,
                        name + (", each allocation alone" if each else ""),
                        text, size_limit, each, jobs, args.memory_text, seen)
    for kind in ("read", "parse", "write", "save"):
        for line in sorted(seen[kind]):
            print(f"seen for {kind}: {line.rstrip()}")
    return failed


if __name__ == "__main__":
    sys.exit(main())
