#!/usr/bin/env python3
"""Soak check: the tool under valgrind over every file of the test corpus
(tests/corpus).

With --direct the tool runs as it is, for a build with the sanitizers, which
is quicker and finds the same kinds of fault. Each file becomes the live settings file in a fresh working folder and the
tool runs with the answer 1. A run passes when valgrind reports no error and
no leak, the run ends within the (generous) time limit with exit status 0,
standard output is one of the tool's outcomes for the live file, and the file
is untouched whenever that outcome is a failure.
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import shutil
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import run as e2e  # noqa: E402  (tests/e2e/run.py)

TEST_CORPUS = os.path.join(ROOT, "tests", "corpus")
FAILURE_PREFIXES = ["读取文件失败: ", "解析YAML失败: ", "生成YAML失败: ",
                    "写入文件失败: "]
VALGRIND = ["valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
            "--show-leak-kinds=definite,indirect,possible",
            "--errors-for-leak-kinds=definite,indirect,possible"]


def soak_one(command, env, path, timeout):
    """Problems of one run, and its duration."""
    with open(path, "rb") as f:
        before = f.read()
    folder = tempfile.mkdtemp(prefix="lol-locale-soak-")
    start = time.monotonic()
    try:
        e2e.lay_out(folder, e2e.LIVE, before)
        try:
            proc = subprocess.run(command, input=b"1\n",
                                  cwd=folder, env=env, capture_output=True,
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            return [f"no end within {timeout} s"], time.monotonic() - start
        seconds = time.monotonic() - start
        problems = []
        if proc.returncode != 0:
            problems.append(f"exit status {proc.returncode}")
        if proc.stderr:
            problems.append("valgrind or standard error:\n"
                            + proc.stderr.decode("utf-8", "replace")[-4000:])
        out = proc.stdout.decode("utf-8", "replace")
        head = e2e.opening()
        tail = e2e.absent(e2e.PBE) + e2e.CLOSING
        if not (out.startswith(head) and out.endswith(tail)):
            problems.append(f"standard output: {out[-2000:]!r}")
            return problems, seconds
        middle = out[len(head):len(out) - len(tail)]
        after = e2e.read_back(folder, e2e.LIVE)
        if middle == e2e.updated(e2e.LIVE):
            if after is None:
                problems.append("the file is gone after a success")
        elif (any(middle.startswith(p) for p in FAILURE_PREFIXES)
              and middle.endswith("\n") and middle.count("\n") >= 1):
            if after != before:
                problems.append(f"the file changed although the run "
                                f"failed: {middle.strip()!r}")
        else:
            problems.append(f"an unknown outcome: {middle!r}")
        return problems, seconds
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", required=True, help="the tool to run")
    parser.add_argument("--corpus", default=TEST_CORPUS)
    parser.add_argument("-j", type=int, default=2, help="runs at once")
    parser.add_argument("--timeout", type=int, default=600,
                        help="seconds one run may take")
    parser.add_argument("--direct", action="store_true",
                        help="run the tool without valgrind")
    args = parser.parse_args()
    command = [os.path.abspath(args.bin)]
    env = dict(os.environ)
    if args.direct:
        # Before the caller's options, which may turn it off: a view of a
        # short text kept past the value that held it is caught only where
        # returned stack frames are kept apart.
        asan = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = ("detect_stack_use_after_return=1"
                               + (":" + asan if asan else ""))
    else:
        command = VALGRIND + command
    files = []
    for root, _, names in os.walk(args.corpus):
        files += [os.path.join(root, n) for n in sorted(names)
                  if n != "README.md"]
    start = time.monotonic()
    failed = 0
    durations = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.j) as pool:
        runs = {pool.submit(soak_one, command, env, f, args.timeout): f
                for f in sorted(files)}
        for done in concurrent.futures.as_completed(runs):
            problems, seconds = done.result()
            name = os.path.relpath(runs[done], args.corpus)
            durations.append((seconds, name))
            if problems:
                failed += 1
                print(f"FAIL {name}")
                for p in problems:
                    print("  " + p.replace("\n", "\n  "))
    durations.sort(reverse=True)
    slowest = ", ".join(f"{n} {s:.1f} s" for s, n in durations[:3])
    print(f"soak: {len(files) - failed} of {len(files)} files passed in "
          f"{time.monotonic() - start:.0f} s (slowest: {slowest})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
