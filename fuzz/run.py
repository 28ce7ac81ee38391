#!/usr/bin/env python3
"""Runs the fuzz targets built by the preset fuzz (build/fuzz).

  run.py check       every target once over its seeds and kept crashers only:
                     no search, quick; fails when any input fails.
  run.py fuzz        every target in turn for --seconds (default 180), one at a
                     time, starting from the seeds and the corpus it grew
                     before; prints executions, speed and coverage, and fails
                     when a target found a crash, leak or hang.
  run.py keep        replaces fuzz/corpus/<target>/ with a small set of inputs
                     from the grown corpus and the seeds that reaches every
                     edge they reach, for the next search to start from.

Seeds: the test corpus (tests/corpus: the YAML test suite and hostile inputs), the
settings files of the end-to-end cases, and inputs made here from the
worked examples of resolution and key order. The corpus that the last
search left, cut down by keep, is in fuzz/corpus/<target>/, and crashers that
were found are in fuzz/regressions/<target>/; check runs both as well.
"""

import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TEST_CORPUS = os.path.join(ROOT, "tests", "corpus")
TARGETS = ["read", "roundtrip", "resolve", "keyorder"]
DOCUMENT_TARGETS = {"read", "roundtrip"}

# The tag picked by the first byte of a resolve input (see resolve_fuzzer).
TAG_INDEX = {"": 0, "str": 4, "int": 5, "bool": 6, "null": 7, "float": 8,
             "timestamp": 9, "binary": 10, "merge": 11, "!": 12, "!foo": 13}

RESOLVE_TEXTS = [
    "", "~", "null", "Null", "NULL", "nULL", "yEs", "tRUE", ".Nan", "nan",
    "inf", "y", "Yes", "ON", "True", "n", "NO", "off", "FALSE", ".nan",
    ".NaN", ".inf", "+.INF", "-.Inf", "12", "+12", "-12", "012", "0o12",
    "0O12", "0x1F", "0X1f", "0b101", "0B101", "0755", "00", "-0", "+0", "08",
    "09", "08.5", "1_000", "1_", "0_x_1F", "_1000", "0x", "0b", "0o",
    "0b-101", "-0b-101", "0b+11", "9223372036854775807",
    "-9223372036854775808", "9223372036854775808", "18446744073709551615",
    "18446744073709551616", "-9223372036854775809", "+9223372036854775808",
    "1.5", "1.", "0.5", "-.5", "+.5", "1e3", "1E+3", ".5_5", "1e400",
    ".5e400", "._5", ".5_", "1.5.5", "0x1p3", "1,000", "2001-12-14",
    "2000-02-29", "2001-12-14 21:59:43", "2001-12-14T21:59:43",
    "2001-02-29", "2001-13-01", "2001-1-2", "2001-12-14T21:59:43Z",
    "2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43.10 -5",
    "2001-12-14x", "1:20", "12:30:00", "190:20:30.15", "-1:30", "1:60",
    "12:3a", "a:20", "<<", "abc", "é", "zh_CN", "a b", "- c", " x", "x ",
    "a\nb", "tab\there", "\U0001F600", "\ufeffx", "1e+06", "5e-324",
]
RESOLVE_TAGGED = [
    ("str", "12"), ("str", "~"), ("str", ""), ("int", "0x10"),
    ("int", "1_000"), ("int", "0b-101"), ("int", "abc"), ("int", ""),
    ("int", "2001-12-14"), ("float", "1"), ("float", "0x10"),
    ("float", "18446744073709551615"), ("bool", "1"), ("null", "~"),
    ("timestamp", "2001-12-14"), ("timestamp", "12"), ("binary", "aGVsbG8="),
    ("merge", "<<"), ("!", "12"), ("!foo", "12"),
]


def key_null():
    return b"\x00"


def key_bool(b):
    return b"\x01" + (b"\x01" if b else b"\x00")


def key_int(i):
    return b"\x02" + struct.pack(">q", i)


def key_uint(u):
    return b"\x03" + struct.pack(">Q", u)


def key_float(d):
    return b"\x04" + struct.pack(">d", d)


def key_text(t):
    data = t.encode() if isinstance(t, str) else t
    return b"\x07" + bytes([len(data)]) + data


# The worked orders of key order, and sets without a fixed order.
KEYORDER_SEEDS = {
    "mixed": [key_bool(True), key_int(1), key_float(1.5), key_null(),
              key_text("_x"), key_text("B"), key_text("a2"), key_text("a02"),
              key_text("a10"), key_text("b")],
    "digit-runs": [key_text(t) for t in
                   ["x", "x_", "x0", "x9", "x09", "x009", "x11", "x100", "xA",
                    "xa"]],
    "signs-and-letters": [key_text(t) for t in
                          ["-1", "_a", "1", "01", "2", "10", "A", "a", "é"]],
    "numbers": [key_int(-1), key_float(-0.5), key_bool(False), key_int(0),
                key_bool(True), key_int(1), key_float(1.0), key_int(10),
                key_uint(18446744073709551615), key_float(1e20), key_null(),
                key_text("10")],
    "text-cycle": [key_text(t) for t in ["1a", "91", "199"]],
    "nan-among-numbers": [key_int(2), key_float(float("nan")), key_int(1)],
    "wrapping-run": [key_text("x" + "9" * 19), key_text("x1")],
    "case": [key_text("locale"), key_text("Locale")],
    "same-double": [key_int(9007199254740992), key_int(9007199254740993),
                    key_float(9007199254740992.0)],
    "invalid-utf8": [key_text(b"a\xff1"), key_text(b"a\xc3"), key_text("a1"),
                     key_text("a\u0661")],
    "many-cycles": [key_text(t) for t in
                    ["1a", "91", "199", "2a", "82", "188", "3a", "73", "177",
                     "4a", "64", "166", "5a", "55", "155", "6a", "46", "144",
                     "7a", "37", "133", "8a", "28", "122", "9a", "19", "111",
                     "0a", "0", "00a"]],
}


def e2e_documents():
    """The settings files that the end-to-end cases lay out or expect."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    try:
        import run as e2e  # noqa: E402  (tests/e2e/run.py)
    finally:
        sys.path.pop(0)
    documents = set()
    for case in e2e.case_list():
        for content in (case.live, case.pbe, case.expect_live,
                        case.expect_pbe):
            if content is not None:
                documents.add(e2e.as_bytes(content))
    return sorted(documents)


def write_seeds(folder, seeds):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in seeds:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def made_seeds(target):
    """Seeds made here for target: name and bytes of each."""
    if target in DOCUMENT_TARGETS:
        return [(f"e2e-{i:03d}", d) for i, d in enumerate(e2e_documents())]
    if target == "resolve":
        seeds = [(f"empty-{i:03d}", bytes([0]) + t.encode())
                 for i, t in enumerate(RESOLVE_TEXTS)]
        seeds += [(f"{tag.strip('!') or 'bang'}-{i:02d}",
                   bytes([TAG_INDEX[tag]]) + t.encode())
                  for i, (tag, t) in enumerate(RESOLVE_TAGGED)]
        return seeds
    return [(name, b"".join(keys)) for name, keys in KEYORDER_SEEDS.items()]


def seed_folders(target, build):
    """Folders of inputs for target; the first one is made afresh here."""
    made = os.path.join(build, "seeds", target)
    write_seeds(made, made_seeds(target))
    folders = [made]
    if target in DOCUMENT_TARGETS:
        folders.append(TEST_CORPUS)
    kept = os.path.join(HERE, "corpus", target)
    if os.path.isdir(kept):
        folders.append(kept)
    regressions = os.path.join(HERE, "regressions", target)
    if os.path.isdir(regressions):
        folders.append(regressions)
    return folders


def files_in(folders):
    files = []
    for folder in folders:
        for root, _, names in os.walk(folder):
            files += [os.path.join(root, n) for n in sorted(names)
                      if n != "README.md"]
    return files


def binary(build, target):
    path = os.path.join(build, "fuzz", f"fuzz-{target}")
    if not os.path.isfile(path):
        sys.exit(f"{path} is missing: build it with cmake --build --preset fuzz")
    return path


def environment():
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1:allocator_may_return_null=1")
    # Always, but before the caller's options, which may turn it off: a view
    # of a short text kept past the value that held it is caught only where
    # returned stack frames are kept apart.
    env["ASAN_OPTIONS"] = ("detect_stack_use_after_return=1:"
                           + env["ASAN_OPTIONS"])
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
    return env


def check(build, targets):
    failed = 0
    for target in targets:
        files = files_in(seed_folders(target, build))
        artifacts = os.path.join(build, "artifacts", target) + os.sep
        os.makedirs(artifacts, exist_ok=True)
        start = time.monotonic()
        # Given files rather than folders, libFuzzer runs each one once and
        # searches nothing.
        proc = subprocess.run(
            [binary(build, target), "-timeout=120", "-rss_limit_mb=6144",
             f"-artifact_prefix={artifacts}"] + files,
            capture_output=True, text=True, errors="replace", env=environment())
        seconds = time.monotonic() - start
        if proc.returncode == 0:
            print(f"ok   {target}: {len(files)} inputs in {seconds:.1f} s")
            continue
        failed += 1
        log = proc.stderr
        running = re.findall(r"^Running: (.*)$", log, re.M)
        print(f"FAIL {target}: {running[-1] if running else '?'}")
        tail = log[log.rfind("Running: "):] if running else log
        print("  " + tail[-6000:].replace("\n", "\n  "))
    return failed


def final_stats(log):
    stats = dict(re.findall(r"^stat::(\w+):\s*(\d+)", log, re.M))
    progress = re.findall(r"^#(\d+)\s+\w+\s+cov: (\d+) ft: (\d+)", log, re.M)
    cov, ft = (progress[-1][1], progress[-1][2]) if progress else ("?", "?")
    return (stats.get("number_of_executed_units", "?"),
            stats.get("average_exec_per_sec", "?"), cov, ft)


def fuzz(build, targets, seconds):
    failed = 0
    for target in targets:
        corpus = os.path.join(build, "corpus", target)
        os.makedirs(corpus, exist_ok=True)
        artifacts = os.path.join(build, "artifacts", target) + os.sep
        os.makedirs(artifacts, exist_ok=True)
        logs = os.path.join(build, "logs")
        os.makedirs(logs, exist_ok=True)
        options = [f"-max_total_time={seconds}", "-timeout=20",
                   "-rss_limit_mb=4096", "-print_final_stats=1",
                   f"-artifact_prefix={artifacts}"]
        if target in DOCUMENT_TARGETS:
            options += ["-max_len=8192", f"-dict={HERE}/yaml.dict"]
        else:
            options += ["-max_len=1024"]
        log_path = os.path.join(logs, f"{target}.log")
        print(f"fuzzing {target} for {seconds} s (log: {log_path})",
              flush=True)
        with open(log_path, "w") as log:
            proc = subprocess.run(
                [binary(build, target)] + options
                + [corpus] + seed_folders(target, build),
                stdout=log, stderr=subprocess.STDOUT, env=environment())
        with open(log_path, errors="replace") as log:
            text = log.read()
        runs, speed, cov, ft = final_stats(text)
        verdict = "ok  " if proc.returncode == 0 else "FAIL"
        print(f"{verdict} {target}: {runs} executions, {speed}/s, "
              f"cov {cov}, ft {ft}")
        if proc.returncode != 0:
            failed += 1
            found = re.findall(r"Test unit written to (\S+)", text)
            print(f"  found: {', '.join(found) or 'see the log'}")
            summary = re.findall(r"^(SUMMARY: .*|PROPERTY FAILED: .*)$",
                                 text, re.M)
            for line in summary:
                print("  " + line)
    return failed


def first_edges(control_file):
    """The inputs of a merge control file that reached an edge first, read
    from the COV lines, which list only the edges an input added to those
    of the inputs run before it."""
    with open(control_file, errors="replace") as f:
        lines = f.read().splitlines()
    count = int(lines[0])
    paths = lines[2:2 + count]
    firsts = []
    for line in lines[2 + count:]:
        fields = line.split()
        if fields and fields[0] == "COV" and len(fields) > 2:
            firsts.append(paths[int(fields[1])])
    return firsts


def keep(build, targets):
    """Replaces fuzz/corpus/<target>/ by the inputs of the grown corpus and
    the kept one that reach an edge first in a merge of every input,
    smallest inputs first."""
    failed = 0
    for target in targets:
        kept = os.path.join(HERE, "corpus", target)
        grown = os.path.join(build, "corpus", target)
        folders = [grown] + seed_folders(target, build)
        scratch = os.path.join(build, "merge", target)
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        control = os.path.join(build, "merge", f"{target}.control")
        # libFuzzer resumes a merge from a control file it finds, which
        # names the inputs of the last keep, some of them since removed.
        if os.path.exists(control):
            os.remove(control)
        proc = subprocess.run(
            [binary(build, target), "-merge=1", "-timeout=120",
             "-rss_limit_mb=6144", f"-merge_control_file={control}", scratch]
            + [f for f in folders if os.path.isdir(f)],
            capture_output=True, text=True, errors="replace", env=environment())
        if proc.returncode != 0:
            failed += 1
            print(f"FAIL {target}: the merge failed\n  "
                  + proc.stderr[-3000:].replace("\n", "\n  "))
            continue
        mine = (os.path.realpath(grown) + os.sep, os.path.realpath(kept) + os.sep)
        chosen = {}
        for path in first_edges(control):
            if os.path.realpath(path).startswith(mine):
                with open(path, "rb") as f:
                    data = f.read()
                chosen[hashlib.sha1(data).hexdigest()] = data
        write_seeds(kept, sorted(chosen.items()))
        size = sum(len(d) for d in chosen.values())
        print(f"kept {target}: {len(chosen)} inputs, {size // 1024} KiB "
              f"in {os.path.relpath(kept, ROOT)}")
    return failed


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("mode", choices=["check", "fuzz", "keep"])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "fuzz"))
    parser.add_argument("--seconds", type=int, default=180)
    parser.add_argument("--targets", nargs="*", default=TARGETS,
                        choices=TARGETS)
    args = parser.parse_args()
    if args.mode == "check":
        failed = check(args.build, args.targets)
    elif args.mode == "keep":
        failed = keep(args.build, args.targets)
    else:
        failed = fuzz(args.build, args.targets, args.seconds)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
