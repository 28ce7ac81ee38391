#!/usr/bin/env python3
"""The hostile inputs that the test corpus describes but does not store
(tests/corpus/hostile/README.md, rows "generated at run time"): each is made under
build/hostile/, byte for byte the same on every run, and used as the live
settings file of the tool, run directly with the answer 1.

One line per input shows the outcome (success, or the failure message as
printed), the time and the peak memory of the run. An input passes when
the outcome is the one its README row expects, the run takes at most
10 s and its peak resident memory is at most 20 times the input's size plus
50 MiB, nothing comes on standard error, the file is untouched after a
failure, and after a success the written file reads back: a second run over
it succeeds and writes the very same bytes again.

--cheap runs only the inputs that take a few seconds at most, for make test.
"""

import argparse
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "bench"))
import gen as bench_gen  # noqa: E402  (bench/gen.py)
import soak  # noqa: E402  (fuzz/soak.py, which brings tests/e2e/run.py)

e2e = soak.e2e
README = os.path.join(soak.TEST_CORPUS, "hostile", "README.md")
MIB = 1 << 20
SECONDS_LIMIT = 10
PARSE_FAILED = "解析YAML失败: "


def memory_limit(size):
    return 20 * size + 50 * MIB


def head():
    return "settings:\n  locale: en_AU\n"


def alias_within_budget():
    # The alias budget counts 1 001 012 visits before the copies (the
    # plain items, the block, the keys and values), then 1 + 1001 per
    # alias: at the end 2 003 012 visits of which 1 001 000 are alias
    # visits, a share of 0.4997 against the 0.5937 allowed there, 0.84 of
    # it and its peak. With 304 302 plain items or fewer it is refused.
    return "".join([
        head(), "plain:\n",
        "".join("- %d\n" % (i % 10) for i in range(1_000_000)),
        "block: &block\n",
        "".join("- %d\n" % (i % 100) for i in range(1000)),
        "copies:\n", "- *block\n" * 1000])


def anchors_100k():
    order = list(range(100_000))
    random.Random(100).shuffle(order)
    return "".join([
        head(), "anchored:\n",
        "".join("  a%d: &a%d v%d\n" % (i, i, i) for i in range(100_000)),
        "aliases:\n", "".join("- *a%d\n" % i for i in order)])


def words(seed, size, separator):
    """Words picked at random and joined, at least size bytes."""
    rng = random.Random(seed)
    out, total = [], 0
    while total < size:
        chunk = rng.choices(bench_gen.ASCII_WORDS, k=10000)
        out += chunk
        total += sum(map(len, chunk)) + len(chunk)
    return separator.join(out)


def big_50mb():
    return bench_gen.settings_like(50 * MIB, 5050)


def scalar_10mb_words():
    return head() + 'notes: "' + words(10, 10 * MIB, " ") + '"\n'


def scalar_10mb_nospace():
    return head() + "blob: " + words(11, 10 * MIB, "_") + "\n"


def key_10mb_explicit():
    return head() + "? " + words(12, 10 * MIB, " ") + "\n: explicit\n"


def keys_1m():
    order = list(range(1_000_000))
    random.Random(1000).shuffle(order)
    return head() + "".join("  k%d: %d\n" % (i, i % 10) for i in order)


def keys_by_value_300k():
    # Keys that the key index hashes by their value, 100000 of each kind:
    # integers of both signs, integers past the signed range, floats;
    # shuffled together. A hash that gives one kind's keys a few values
    # makes every insertion probe past most of them.
    n = 100_000
    keys = ["%d" % (7 * i - n) for i in range(n)]
    keys += ["%d" % (2**63 + 3 * i) for i in range(n)]
    keys += ["%d.5" % i for i in range(n)]
    random.Random(300).shuffle(keys)
    return head() + "".join("  %s: 0\n" % k for k in keys)


# Each input of the README that is made here; cheap ones run in make test.
GENERATORS = {
    "alias-within-budget.yaml": (alias_within_budget, True),
    "anchors-100k.yaml": (anchors_100k, True),
    "big-50mb.yaml": (big_50mb, False),
    "scalar-10mb-words.yaml": (scalar_10mb_words, True),
    "scalar-10mb-nospace.yaml": (scalar_10mb_nospace, True),
    "key-10mb-explicit.yaml": (key_10mb_explicit, True),
    "keys-1m.yaml": (keys_1m, False),
    "keys-by-value-300k.yaml": (keys_by_value_300k, True),
}


def generated_rows():
    """(file, expected outcome) of every README row made at run time."""
    rows = []
    with open(README, encoding="utf-8") as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) >= 3 and cells[1] == "generated at run time":
                rows.append((cells[0].strip("`"), cells[2]))
    return rows


def run_tool(binary, folder, memory):
    """Runs the tool once in folder with the answer 1. Gives the exit
    status, standard output and error, seconds and peak RSS in bytes."""
    def guard():
        # Only a backstop for the machine: the limit itself is checked on
        # the measured peak, so that a miss shows by how much.
        resource.setrlimit(resource.RLIMIT_AS,
                           (2 * memory + 1024 * MIB,) * 2)

    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.TemporaryFile() as answer:
        answer.write(b"1\n")
        answer.seek(0)
        start = time.monotonic()
        proc = subprocess.Popen([binary], stdin=answer, stdout=out,
                                stderr=err, cwd=folder, preexec_fn=guard)
        # Past the limit the run goes on for a while, so that the report
        # shows how long it took, but not forever.
        timer = threading.Timer(6 * SECONDS_LIMIT, proc.kill)
        timer.start()
        _, status, usage = os.wait4(proc.pid, 0)
        seconds = time.monotonic() - start
        timer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return (proc.returncode, out.read().decode("utf-8", "replace"),
                err.read().decode("utf-8", "replace"), seconds,
                usage.ru_maxrss * 1024)


def outcome_of(stdout):
    """The message between the dialogue's opening and closing lines, or
    None when the output is not the tool's for one live file."""
    opening = e2e.opening()
    closing = e2e.absent(e2e.PBE) + e2e.CLOSING
    if not (stdout.startswith(opening) and stdout.endswith(closing)):
        return None
    return stdout[len(opening):len(stdout) - len(closing)]


def matches(expected, message):
    if expected == "ok":
        return message == e2e.updated(e2e.LIVE)
    if expected == "either":
        return True
    text = expected[len("fail:"):].strip(" `")
    return (expected.startswith("fail:") and message.startswith(PARSE_FAILED)
            and text in message)


def try_input(binary, path, expected):
    """Problems of one input and the figures of its run."""
    with open(path, "rb") as f:
        before = f.read()
    memory = memory_limit(len(before))
    folder = tempfile.mkdtemp(prefix="lol-locale-hostile-")
    try:
        e2e.lay_out(folder, e2e.LIVE, before)
        del before  # the big ones would stay in memory twice
        status, stdout, stderr, seconds, peak = run_tool(binary, folder,
                                                         memory)
        problems = []
        message = outcome_of(stdout)
        if message is None:
            outcome = "no outcome"
            problems.append(f"standard output: {stdout[-500:]!r}")
        elif message == e2e.updated(e2e.LIVE):
            outcome = "success"
        else:
            outcome = message.strip()
        if status != 0:
            problems.append(f"exit status {status}")
        if stderr:
            problems.append(f"standard error: {stderr[-2000:]}")
        if message is not None and not matches(expected, message):
            problems.append(f"expected {expected}")
        if seconds > SECONDS_LIMIT:
            problems.append(f"over the time limit of {SECONDS_LIMIT} s")
        if peak > memory:
            problems.append(f"over the memory limit of {memory / MIB:.0f} MiB")
        written = e2e.read_back(folder, e2e.LIVE)
        if outcome == "success":
            problems += reads_back(binary, folder, written, memory)
        elif message is not None:
            with open(path, "rb") as f:
                if written != f.read():
                    problems.append("the file changed although the run "
                                    "failed")
        return problems, outcome, seconds, peak, memory
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def reads_back(binary, folder, written, memory):
    """A second run over the written file must succeed and write it again
    unchanged."""
    status, stdout, stderr, _, _ = run_tool(binary, folder, memory)
    if (status != 0 or stderr
            or outcome_of(stdout) != e2e.updated(e2e.LIVE)):
        return [f"the written file does not read back: exit status "
                f"{status}, output {stdout[-500:]!r}, error {stderr[-500:]!r}"]
    if e2e.read_back(folder, e2e.LIVE) != written:
        return ["the written file changes when it is rewritten"]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", required=True, help="the tool to run")
    parser.add_argument("--inputs", default=os.path.join(ROOT, "build",
                                                         "hostile"),
                        help="where the inputs are made")
    parser.add_argument("--cheap", action="store_true",
                        help="only the inputs that take a few seconds")
    args = parser.parse_args()
    binary = os.path.abspath(args.bin)
    os.makedirs(args.inputs, exist_ok=True)
    rows = generated_rows()
    start = time.monotonic()
    failed = 0
    print(f"hostile inputs made at run time, in {args.inputs}; limits "
          f"{SECONDS_LIMIT} s and 20 x input + 50 MiB of peak memory")
    for name, expected in rows:
        if name not in GENERATORS:
            failed += 1
            print(f"FAIL {name}: no generator for it")
            continue
        make, cheap = GENERATORS[name]
        if args.cheap and not cheap:
            continue
        path = os.path.join(args.inputs, name)
        with open(path, "wb") as f:
            f.write(make().encode("utf-8"))
        problems, outcome, seconds, peak, memory = try_input(
            binary, path, expected)
        size = os.path.getsize(path)
        print(f"{'FAIL' if problems else 'ok  '} {name:26} "
              f"{size / MIB:5.1f} MiB  {outcome}  {seconds:5.2f} s  "
              f"peak {peak / MIB:6.1f} of {memory / MIB:.0f} MiB")
        for p in problems:
            print("  " + p.replace("\n", "\n  "))
        failed += bool(problems)
    unknown = set(GENERATORS) - {name for name, _ in rows}
    for name in sorted(unknown):
        failed += 1
        print(f"FAIL {name}: not in {README}")
    print(f"hostile: {'FAILED' if failed else 'passed'} in "
          f"{time.monotonic() - start:.0f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
