#!/usr/bin/env python3
"""Runs the benchmarks on the inputs of gen.py and prints one table.

For every input and case: the median throughput and time of codec_bench
(CPU time), the CPU time of the operation in a first and only run
(`roundtrip --time`), the whole-process instruction count of `roundtrip MODE
FILE` under callgrind (and the count of the operation alone), its peak
resident memory, and the ratios to LibYAML's passthrough (the floor) and to
yaml-cpp. Then every document family's round trip at a glance, and the
goals, each with its measured ratio (the worst over the documents) and a
verdict.

Every timed run is a process of its own, so that no case inherits the state
that another left in the allocator, and the cases of an input take turns,
round after round, so that a change in the load of a shared machine falls on
all of them alike. The instruction counts are deterministic; the times are
not on a busy machine, so the instruction ratios come first.

Usage: run.py --bin-dir build/linux/bench --inputs build/bench-inputs
              [--sizes 1,10,50] [--repetitions 5] [--no-callgrind]
              [--callgrind-peer-sizes 1] [--families quoted,...]
              [--report FILE]
"""

import argparse
import datetime
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile

# Cases as named by codec_bench and the modes of roundtrip.
OURS = ["read", "write", "roundtrip"]
LIBYAML = ["parse", "emit", "passthrough"]
PEER = ["yamlcpp-load", "yamlcpp-roundtrip"]
ALL_CASES = OURS + LIBYAML + PEER

# What a case is compared with at yaml-cpp.
PEER_OF = {"read": "yamlcpp-load", "roundtrip": "yamlcpp-roundtrip",
           "passthrough": "yamlcpp-roundtrip"}


# The families of gen.py: one document shape each, at the sizes up to 10
# MiB. "doc" is the mixed document of every scalar kind.
FAMILIES = ["quoted", "blocks", "seqs", "flow", "deep", "anchors", "numbers"]


def doc_stems(sizes):
    """(family, MiB, stem) of every settings-like document, in table order."""
    stems = [("doc", mb, "doc-%dmb" % mb) for mb in sizes]
    for family in FAMILIES:
        stems += [(family, mb, "%s-%dmb" % (family, mb))
                  for mb in sizes if mb <= 10]
    return stems


def plan(sizes):
    """(input stem, cases, cases expected to be refused) in table order."""
    rows = [("settings-2k", ALL_CASES, set())]
    for family, mb, stem in doc_stems(sizes):
        if family == "doc":
            cases = (ALL_CASES if mb <= 10 else
                     ["read", "roundtrip", "passthrough"])
        elif mb <= 1:
            cases = ["read", "roundtrip", "passthrough", "yamlcpp-roundtrip"]
        else:
            cases = ["read", "roundtrip", "passthrough"]
        rows.append((stem, cases, set()))
    rows.append(("alias-bomb", ["read", "parse"], {"read"}))
    rows.append(("nest-10000", ["read", "write", "roundtrip", "parse",
                                "passthrough"], set()))
    rows.append(("nest-10001", ["read", "parse"], {"read"}))
    return rows


def stem_mb(stem):
    """The size in MiB of a settings-like document's stem, else None."""
    head, _, tail = stem.rpartition("-")
    if head and tail.endswith("mb") and tail[:-2].isdigit():
        return int(tail[:-2])
    return None


# Seconds that codec_bench repeats a case for in each process: enough for a
# median over the rounds, short enough for every family on 2 shared cores.
MIN_TIME = 0.2


def bench_once(bench, path, case):
    """CPU time (ms) and bytes per second of one codec_bench process that
    runs case alone, or None when the case failed."""
    stem = os.path.splitext(os.path.basename(path))[0]
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(
            [bench, "--benchmark_filter=^%s/%s$" % (case, stem),
             "--benchmark_min_time=%g" % MIN_TIME,
             "--benchmark_out=" + out.name, "--benchmark_out_format=json",
             path],
            check=True, stdout=subprocess.DEVNULL)
        report = json.load(open(out.name))
    for b in report["benchmarks"]:
        if b.get("error_occurred"):
            return None
        return b["cpu_time"], b.get("bytes_per_second", 0.0)
    return None


def first_run_once(roundtrip, path, case):
    """CPU time (ms) of the operation in a fresh process, or None."""
    done = subprocess.run([roundtrip, "--time", case, path],
                          capture_output=True, text=True)
    if done.returncode not in (0, 2) or not done.stdout.strip():
        return None
    return float(done.stdout.split()[-1])


def run_timings(bench, roundtrip, path, cases, rounds):
    """Per case: median CPU time (ms) and bytes per second of codec_bench,
    and the median first-run time (ms), over rounds that take every case in
    turn."""
    runs = {case: [] for case in cases}
    first = {case: [] for case in cases}
    for _ in range(rounds):
        for case in cases:
            r = bench_once(bench, path, case)
            if r is not None:
                runs[case].append(r)
            t = first_run_once(roundtrip, path, case)
            if t is not None:
                first[case].append(t)
    result = {}
    for case in cases:
        if runs[case]:
            ms = statistics.median(r[0] for r in runs[case])
            bps = statistics.median(r[1] for r in runs[case])
        else:
            ms = bps = None
        once = statistics.median(first[case]) if first[case] else None
        result[case] = (ms, bps, once)
    return result


def run_process(roundtrip, mode, path):
    """Exit status, peak resident memory (KiB) and minor page faults of one
    whole process.

    GNU time measures it: a child forked from this script would inherit
    the script's own high-water mark, which Linux keeps across exec. Each
    new page the process touches is a minor fault, which costs several
    microseconds on a virtual machine: the count says what memory costs in
    time, apart from the noise of the load.
    """
    with tempfile.NamedTemporaryFile(mode="r", suffix=".txt") as out:
        done = subprocess.run(["/usr/bin/time", "-f", "%M %R", "-o",
                               out.name, roundtrip, mode, path])
        rss, faults = out.read().split()[-2:]
        return done.returncode, int(rss), int(faults)


def run_callgrind(roundtrip, mode, path):
    """Instructions of the whole process and of the operation alone."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "cg")
        subprocess.run(
            ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
             "--dump-before=measuredOperation",
             "--dump-after=measuredOperation", roundtrip, mode, path],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        parts = {}
        for name in os.listdir(folder):
            with open(os.path.join(folder, name)) as f:
                for line in f:
                    if line.startswith("totals:"):
                        parts[name] = int(line.split()[1])
        # cg.1 holds the counts up to the operation, cg.2 the operation,
        # cg the rest.
        return sum(parts.values()), parts.get("cg.2", 0)


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def floor_ratio(case, r, floor):
    """Instructions over the floor's: whole processes, except for write and
    emit, whose process also reads its input first and so is compared by the
    operation alone."""
    if floor is None:
        return None
    if case in ("write", "emit"):
        return ratio(r["op_instr"], floor["op_instr"])
    return ratio(r["instr"], floor["instr"])


def fmt_ratio(r):
    return "" if r is None else "%.2f" % r


def fmt_count(n):
    if n is None:
        return ""
    return "%.1f M" % (n / 1e6)


def machine():
    cpu = "unknown CPU"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    libs = []
    for package in ["libyaml-0-2", "libyaml-cpp0.7", "libbenchmark1debian",
                    "valgrind"]:
        try:
            version = subprocess.run(
                ["dpkg-query", "-W", "-f=${Version}", package],
                capture_output=True, text=True).stdout.strip()
        except OSError:
            version = ""
        if version:
            libs.append("%s %s" % (package, version))
    return "%s, %d cores, %s %s; %s" % (
        cpu, os.cpu_count() or 0, platform.system(), platform.release(),
        ", ".join(libs))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--inputs", required=True)
    parser.add_argument("--sizes", default="1,10,50")
    parser.add_argument("--repetitions", type=int, default=5,
                        help="rounds of timed runs")
    parser.add_argument("--no-callgrind", action="store_true")
    parser.add_argument("--callgrind-peer-sizes", default="1",
                        help="documents (in MiB) on which yaml-cpp also runs "
                        "under callgrind; it is ten times slower than ours")
    parser.add_argument("--families", default=",".join(FAMILIES),
                        help="the document families besides the mixed doc")
    parser.add_argument("--report", help="also write the report here")
    args = parser.parse_args()
    FAMILIES[:] = [f for f in args.families.split(",") if f]

    sizes = [int(s) for s in args.sizes.split(",") if s]
    peer_sizes = {int(s) for s in args.callgrind_peer_sizes.split(",") if s}
    bench = os.path.join(args.bin_dir, "codec_bench")
    roundtrip = os.path.join(args.bin_dir, "roundtrip")

    results = {}  # (stem, case) -> dict
    for stem, cases, refused in plan(sizes):
        path = os.path.join(args.inputs, stem + ".yaml")
        size = os.path.getsize(path)
        print("measuring %s ..." % stem, file=sys.stderr, flush=True)
        # Runs of under a tenth of a second are the most at the mercy of the
        # load, and cheap: three times the rounds. The largest document gets
        # fewer: each of its runs takes seconds.
        # The families (all but the mixed doc) get fewer: there are seven.
        family = stem.startswith("doc-") or stem_mb(stem) is None
        if stem == "settings-2k" or size <= 2 << 20 and stem.startswith("doc-"):
            reps = 3 * args.repetitions
        elif size <= 2 << 20 or size <= 20 << 20 and family:
            reps = args.repetitions
        else:
            reps = min(3, args.repetitions)
        times = run_timings(bench, roundtrip, path, cases, reps)
        for case in cases:
            r = {"size": size, "refused_expected": case in refused}
            status, rss, faults = run_process(roundtrip, case, path)
            r["status"] = status
            r["rss_kib"] = rss
            r["faults"] = faults
            r["ms"], r["bps"], r["first_ms"] = times[case]
            r["instr"] = r["op_instr"] = None
            big_peer = (case in PEER and stem_mb(stem) is not None
                        and stem_mb(stem) not in peer_sizes)
            if not args.no_callgrind and not big_peer:
                r["instr"], r["op_instr"] = run_callgrind(roundtrip, case,
                                                          path)
            results[(stem, case)] = r

    lines = []
    add = lines.append
    add("Measured %s on %s." % (
        datetime.date.today().isoformat(), machine()))
    add("")
    add("MB/s and ms: median CPU time of codec_bench, one process a case, "
        "%d rounds (three times as many for settings-2k and doc-1mb); "
        "first ms: median CPU time of the operation in a fresh "
        "process (`roundtrip --time`), where all memory is new; "
        "instructions: callgrind, whole process of `roundtrip MODE FILE` "
        "(op: the operation alone); RSS and faults: peak resident memory "
        "and minor page faults of that process. "
        "x floor: the case over LibYAML's passthrough of the same bytes "
        "(whole-process instructions, the operation alone for write and "
        "emit; median times). yaml-cpp/x: yaml-cpp's load (for read) or "
        "load+emit (for roundtrip and passthrough) over the case."
        % args.repetitions)
    add("")
    add("| input | case | result | MB/s | ms | first ms | instructions "
        "| op instr | peak RSS | RSS/input | faults | x floor instr "
        "| x floor time | x floor first | x floor faults | yaml-cpp/x instr "
        "| yaml-cpp/x time |")
    add("|---|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:"
        "|--:|")
    for stem, cases, _ in plan(sizes):
        floor = results.get((stem, "passthrough"))
        for case in cases:
            r = results[(stem, case)]
            outcome = {0: "ok", 2: "refused"}.get(r["status"], "FAILED")
            if (r["status"] == 2) != r["refused_expected"] or r[
                    "status"] not in (0, 2):
                outcome += " (unexpected)"
            peer = results.get((stem, PEER_OF.get(case, "")))
            cells = [
                stem, case, outcome,
                "" if not r["bps"] else "%.1f" % (r["bps"] / 1e6),
                "" if r["ms"] is None else "%.4g" % r["ms"],
                "" if r["first_ms"] is None else "%.4g" % r["first_ms"],
                fmt_count(r["instr"]), fmt_count(r["op_instr"]),
                "%.1f MB" % (r["rss_kib"] / 1024),
                "%.1f" % (r["rss_kib"] * 1024 / r["size"]),
                str(r["faults"]),
                fmt_ratio(floor_ratio(case, r, floor)),
                fmt_ratio(ratio(r["ms"], floor and floor["ms"])),
                fmt_ratio(ratio(r["first_ms"], floor and floor["first_ms"])),
                fmt_ratio(ratio(r["faults"], floor and floor["faults"])),
                fmt_ratio(ratio(peer and peer["instr"], r["instr"])),
                fmt_ratio(ratio(peer and peer["ms"], r["ms"])),
            ]
            add("| " + " | ".join(cells) + " |")

    def get(stem, case, field):
        r = results.get((stem, case))
        return None if r is None else r[field]

    def over_floor(stem, field):
        return ratio(get(stem, "roundtrip", field),
                     get(stem, "passthrough", field))

    def peer_over_ours(stem):
        return ratio(get(stem, "yamlcpp-roundtrip", "instr"),
                     get(stem, "roundtrip", "instr"))

    def rss_over_input(stem):
        rss = get(stem, "roundtrip", "rss_kib")
        return None if rss is None else rss * 1024 / get(stem, "roundtrip",
                                                         "size")

    # Every family at a glance: the round trip against the floor and the
    # peer, and its memory.
    add("")
    add("| document | x floor instr | x floor time | x floor first "
        "| x floor faults | peak RSS / input | yaml-cpp/x instr |")
    add("|---|--:|--:|--:|--:|--:|--:|")
    for _, _, stem in doc_stems(sizes):
        add("| %s | %s | %s | %s | %s | %s | %s |" % (
            stem, fmt_ratio(over_floor(stem, "instr")),
            fmt_ratio(over_floor(stem, "ms")),
            fmt_ratio(over_floor(stem, "first_ms")),
            fmt_ratio(over_floor(stem, "faults")),
            "" if rss_over_input(stem) is None else
            "%.1f" % rss_over_input(stem),
            fmt_ratio(peer_over_ours(stem))))
    add("")
    add("| target | measured | goal | verdict |")
    add("|---|--:|---|---|")

    def target(name, value, goal, ok):
        verdict = "" if value is None else ("met" if ok(value) else "MISSED")
        add("| %s | %s | %s | %s |" % (
            name, "n/a" if value is None else "%.2f" % value, goal, verdict))

    def worst(name, values, goal, ok):
        """One verdict over every document: the worst of values, named."""
        known = [(v, stem) for stem, v in values if v is not None]
        if not known:
            target(name, None, goal, ok)
            return
        value, stem = max(known)
        target("%s (worst: %s)" % (name, stem), value, goal, ok)

    stems = [stem for _, _, stem in doc_stems(sizes)]

    def family(stem):
        return stem.rpartition("-")[0]

    # The shapes whose values take about as much memory as their text, and
    # those whose values take more: many short collections (seqs, flow), or
    # aliases that copy what they name (anchors).
    compact = ("doc", "numbers", "deep", "quoted", "blocks")
    worst("round trip peak RSS / input size, %s at 10 MiB"
          % ", ".join(compact),
          [(s, rss_over_input(s)) for s in stems
           if family(s) in compact and stem_mb(s) == 10], "<= 4.5",
          lambda v: v <= 4.5)
    worst("round trip / floor, minor page faults, %s at 10 MiB"
          % ", ".join(compact),
          [(s, over_floor(s, "faults")) for s in stems
           if family(s) in compact and stem_mb(s) == 10], "<= 1.5",
          lambda v: v <= 1.5)
    if 1 in sizes and 50 in sizes:
        target("doc-50mb / doc-1mb round trip, instructions",
               ratio(get("doc-50mb", "roundtrip", "instr"),
                     get("doc-1mb", "roundtrip", "instr")),
               "<= 52", lambda v: v <= 52)
        target("doc-50mb / doc-1mb round trip, median time",
               ratio(get("doc-50mb", "roundtrip", "ms"),
                     get("doc-1mb", "roundtrip", "ms")),
               "<= 52", lambda v: v <= 52)
    refused = get("alias-bomb", "read", "status") == 2
    target("alias-bomb read refused (1 = yes)", float(refused), "1",
           lambda v: v == 1)
    target("alias-bomb read, median ms", get("alias-bomb", "read", "ms"),
           "< 20", lambda v: v < 20)
    rss = get("alias-bomb", "read", "rss_kib")
    target("alias-bomb read, peak RSS MB (whole process)",
           None if rss is None else rss / 1024, "< 10", lambda v: v < 10)
    refused = get("nest-10001", "read", "status") == 2
    target("nest-10001 read refused (1 = yes)", float(refused), "1",
           lambda v: v == 1)
    target("nest-10001 read / LibYAML parse, op instructions",
           ratio(get("nest-10001", "read", "op_instr"),
                 get("nest-10001", "parse", "op_instr")),
           "<= 1", lambda v: v <= 1)
    done = all(get("nest-10000", c, "status") == 0
               for c in ["read", "write", "roundtrip"])
    target("nest-10000 read and written (1 = yes)", float(done), "1",
           lambda v: v == 1)
    a = get("settings-2k", "roundtrip", "instr")
    b = get("settings-2k", "passthrough", "instr")
    target("settings-2k round trip - floor, whole process, M instructions",
           None if a is None or b is None else (a - b) / 1e6, "<= 0.25",
           lambda v: v <= 0.25)

    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if args.report:
        with open(args.report, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
