#!/usr/bin/env python3
"""Puts the codec of two revisions of this repository side by side.

Builds lol-locale and bench/roundtrip for a base revision and a new one
(by default the work tree that holds this script, as it is, uncommitted
changes included), then:

  outputs       runs the tool of each build as a user runs it (the input at
                the live settings path of a fresh folder, "1", Enter) on
                every document of tests/corpus, of the fuzz corpora and
                regressions of the targets that take documents, and on the
                generated inputs of bench/gen.py at the first size of
                --sizes; compares standard output, exit status and every
                file left in the folder, byte for byte, and lists each input
                where they differ.
  measurements  for the 2 KB settings file and each document family: the
                instructions of a whole `roundtrip roundtrip FILE` process
                under callgrind at the first size, and its peak resident
                memory and minor page faults at the second size (median of
                three processes), for both builds, beside LibYAML's
                passthrough (the floor, taken from the new build). A
                markdown table, printed and written to DIR/report.md.

Usage:
  python3 bench/side-by-side.py --base REV [--new REV | --new-tree]
      [--work DIR] [--sizes 1,10] [--families doc,quoted,...] [-j 8]
      [--build-jobs 6] [--timeout 60] [--skip-measure] [--skip-outputs]

  e.g. python3 bench/side-by-side.py --base main
       python3 bench/side-by-side.py --base HEAD~3 --new HEAD --skip-measure

A revision is extracted with `git archive` into DIR/<side>/src (DIR is
build/side-by-side by default) and built in DIR/<side>/build, both kept for
the next run while the revision's commit stays the same; the work tree is
built in DIR/new/build. The inputs (corpora, gen.py) come from the work tree.
Exit status: 0 when every output is the same, 1 when some differ or a
measured run failed, 2 when a build fails.
"""

import argparse
import concurrent.futures
import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
LIVE = ("C:/ProgramData/Riot Games/Metadata/league_of_legends.live/"
        "league_of_legends.live.product_settings.yaml")
ANSWER = b"1\n\n"  # the first language, then Enter to close
SHOWN_DIFFS = 5


def load(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


bench_run = load("bench_run", os.path.join(HERE, "run.py"))
fuzz_run = load("fuzz_run", os.path.join(ROOT, "fuzz", "run.py"))


def log(text):
    print(text, file=sys.stderr, flush=True)


def git(*args):
    return subprocess.run(["git", "-C", ROOT, *args], check=True,
                          capture_output=True, text=True).stdout.strip()


def extract(rev, side_dir):
    """The source of rev in side_dir/src, kept from before when it is of
    the same commit (else the old source and build go)."""
    commit = git("rev-parse", "--verify", rev + "^{commit}")
    src = os.path.join(side_dir, "src")
    stamp = os.path.join(side_dir, "commit")
    if os.path.isdir(src) and os.path.isfile(stamp) and \
            open(stamp).read().strip() == commit:
        return src, commit
    for old in (src, os.path.join(side_dir, "build"), stamp):
        if os.path.isdir(old):
            shutil.rmtree(old)
        elif os.path.exists(old):
            os.remove(old)
    os.makedirs(src)
    archive = subprocess.Popen(["git", "-C", ROOT, "archive", commit],
                               stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", src], stdin=archive.stdout, check=True)
    if archive.wait() != 0:
        sys.exit("git archive %s failed" % rev)
    with open(stamp, "w") as f:
        f.write(commit + "\n")
    return src, commit


def build(src, build_dir, targets, jobs, name):
    """Configures as the linux preset does (no tests) and builds targets."""
    cache = os.path.join(build_dir, "CMakeCache.txt")
    if os.path.isfile(cache):
        home = [line.split("=", 1)[1].strip() for line in open(cache)
                if line.startswith("CMAKE_HOME_DIRECTORY:")]
        if home and os.path.realpath(home[0]) != os.path.realpath(src):
            shutil.rmtree(build_dir)  # built from another source before
    for command in (
            ["cmake", "-S", src, "-B", build_dir,
             "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DBUILD_TESTING=OFF"],
            ["cmake", "--build", build_dir, "-j", str(jobs),
             "--target", *targets]):
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            sys.stderr.write(done.stdout[-4000:] + done.stderr[-4000:])
            hint = (" (the roundtrip target is there only where Google "
                    "Benchmark and yaml-cpp are)"
                    if "roundtrip" in done.stdout + done.stderr else "")
            log("%s: `%s` failed%s" % (name, " ".join(command), hint))
            sys.exit(2)
    return {"lol-locale": os.path.join(build_dir, "lol-locale"),
            "roundtrip": os.path.join(build_dir, "bench", "roundtrip")}


def output_inputs(generated, small, families):
    """(name, path) of every document the outputs are compared on."""
    folders = [os.path.join(ROOT, "tests", "corpus")]
    for target in sorted(fuzz_run.DOCUMENT_TARGETS):
        folders += [os.path.join(ROOT, "fuzz", "corpus", target),
                    os.path.join(ROOT, "fuzz", "regressions", target)]
    paths = fuzz_run.files_in([f for f in folders if os.path.isdir(f)])
    stems = (["settings-2k", "alias-bomb", "nest-10000", "nest-10001"] +
             ["%s-%dmb" % (family, small) for family in families])
    paths += [os.path.join(generated, stem + ".yaml") for stem in stems]
    return [(os.path.relpath(p, ROOT), p) for p in paths]


def run_tool(binary, path, timeout):
    """Standard output, exit status and {file: bytes} of the folder after
    one run of the tool on path placed at the live settings path, or None
    on a timeout."""
    folder = tempfile.mkdtemp(prefix="side-by-side-")
    try:
        live = os.path.join(folder, LIVE)
        os.makedirs(os.path.dirname(live))
        shutil.copyfile(path, live)
        try:
            done = subprocess.run([binary], input=ANSWER, cwd=folder,
                                  capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        files = {}
        for root, _, names in os.walk(folder):
            for name in names:
                full = os.path.join(root, name)
                with open(full, "rb") as f:
                    files[os.path.relpath(full, folder)] = f.read()
        return done.stdout, done.returncode, files
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def first_difference(a, b):
    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y),
              min(len(a), len(b)))
    return "%d vs %d bytes, first differing at byte %d: %r vs %r" % (
        len(a), len(b), at, a[max(0, at - 20):at + 40],
        b[max(0, at - 20):at + 40])


def compare_outputs(base, new, path, timeout):
    """What differs between the two runs on path, or None."""
    a, b = run_tool(base, path, timeout), run_tool(new, path, timeout)
    if a is None or b is None:
        return "timed out (%g s): %s" % (timeout, " and ".join(
            side for side, r in (("base", a), ("new", b)) if r is None))
    found = []
    if a[1] != b[1]:
        found.append("exit status %d vs %d" % (a[1], b[1]))
    if a[0] != b[0]:
        found.append("stdout %s" % first_difference(a[0], b[0]))
    for name in sorted(set(a[2]) | set(b[2])):
        if name not in a[2] or name not in b[2]:
            found.append("%s left by %s only" % (
                name, "base" if name in a[2] else "new"))
        elif a[2][name] != b[2][name]:
            found.append("file %s: %s" % (name, first_difference(
                a[2][name], b[2][name])))
    return "; ".join(found) or None


def outputs(binaries, inputs, jobs, timeout):
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        diffs = list(pool.map(
            lambda item: (item[0], compare_outputs(
                binaries["base"]["lol-locale"], binaries["new"]["lol-locale"],
                item[1], timeout)), inputs))
    differ = [(name, what) for name, what in diffs if what]
    for name, what in differ[:SHOWN_DIFFS]:
        print("differs: %s\n  %s" % (name, what))
    if len(differ) > SHOWN_DIFFS:
        print("... and %d more" % (len(differ) - SHOWN_DIFFS))
    print("outputs: %d inputs, %d identical, %d differ" % (
        len(inputs), len(inputs) - len(differ), len(differ)))
    return not differ


def measure(binaries, generated, stems, jobs):
    """{(stem, side): {"instr", "rss_kib", "faults", "ok"}}, side being
    base, new or floor (new's passthrough)."""
    modes = {"base": (binaries["base"]["roundtrip"], "roundtrip"),
             "new": (binaries["new"]["roundtrip"], "roundtrip"),
             "floor": (binaries["new"]["roundtrip"], "passthrough")}
    tasks = {}
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for stem, small, large in stems:
            for side, (binary, mode) in modes.items():
                tasks[(stem, side, "instr")] = pool.submit(
                    bench_run.run_callgrind, binary, mode,
                    os.path.join(generated, small + ".yaml"))
                tasks[(stem, side, "memory")] = [pool.submit(
                    bench_run.run_process, binary, mode,
                    os.path.join(generated, large + ".yaml"))
                    for _ in range(3)]
    results = {}
    for stem, _, large in stems:
        for side in modes:
            runs = [f.result() for f in tasks[(stem, side, "memory")]]
            results[(stem, side)] = {
                "instr": tasks[(stem, side, "instr")].result()[0],
                "ok": all(status == 0 for status, _, _ in runs),
                "rss_kib": statistics.median(r[1] for r in runs),
                "faults": statistics.median(r[2] for r in runs),
                "size": os.path.getsize(
                    os.path.join(generated, large + ".yaml"))}
    return results


def change(a, b):
    return "" if not a else " (%+.2f%%)" % (100.0 * (b - a) / a)


def table(results, stems, sizes, labels):
    small, large = sizes
    lines = [
        "Base: %s. New: %s." % (labels["base"], labels["new"]),
        "",
        "Instructions: callgrind, whole process of `roundtrip roundtrip "
        "FILE` at %d MiB; passthrough: LibYAML's parser straight into its "
        "emitter (the floor). Peak RSS and minor page faults: median of 3 "
        "processes at %d MiB; x input: peak over the input's size; "
        "x passthrough: faults over the floor's. The 2 KB settings file is "
        "the same file in every column." % (small, large),
        "",
        "| family | instructions %d MiB base -> new (change) | passthrough "
        "| peak %d MiB base -> new (x input) | faults %d MiB base -> new "
        "(x passthrough) |" % (small, large, large),
        "|---|--:|--:|--:|--:|"]
    ok = True
    for stem, _, _ in stems:
        base, new, floor = (results[(stem, s)]
                            for s in ("base", "new", "floor"))
        failed = [s for s, r in (("base", base), ("new", new),
                                 ("passthrough", floor)) if not r["ok"]]
        ok = ok and not failed
        mb = lambda r: "%.1f MB" % (r["rss_kib"] / 1024)
        per_input = lambda r: "%.1f" % (r["rss_kib"] * 1024 / r["size"])
        per_floor = lambda r: "%.2f" % (r["faults"] / floor["faults"])
        lines.append("| %s | %s -> %s%s | %s | %s -> %s (%s -> %s) "
                     "| %d -> %d (%s -> %s) |" % (
            stem + (" (FAILED: %s)" % ", ".join(failed) if failed else ""),
            bench_run.fmt_count(base["instr"]),
            bench_run.fmt_count(new["instr"]),
            change(base["instr"], new["instr"]),
            bench_run.fmt_count(floor["instr"]),
            mb(base), mb(new), per_input(base), per_input(new),
            base["faults"], new["faults"], per_floor(base), per_floor(new)))
    return "\n".join(lines) + "\n", ok


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog=__doc__.split("\n\n", 1)[1])
    parser.add_argument("--base", required=True, help="the base revision")
    new = parser.add_mutually_exclusive_group()
    new.add_argument("--new", help="the new revision (default: the work "
                     "tree as it is)")
    new.add_argument("--new-tree", action="store_true",
                     help="the work tree as it is (the default)")
    parser.add_argument("--work", default=os.path.join(ROOT, "build",
                                                       "side-by-side"),
                        help="where the sources, builds and inputs go")
    parser.add_argument("--sizes", default="1,10",
                        help="MiB of the documents for outputs and "
                        "instructions, then for memory")
    families = ["doc"] + bench_run.FAMILIES
    parser.add_argument("--families", default=",".join(families),
                        help="gen.py's document families")
    parser.add_argument("-j", "--jobs", type=int, default=8,
                        help="runs at a time")
    parser.add_argument("--build-jobs", type=int, default=6)
    parser.add_argument("--timeout", type=float, default=60,
                        help="seconds for each run of the tool")
    parser.add_argument("--skip-measure", action="store_true")
    parser.add_argument("--skip-outputs", action="store_true")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",") if s]
    sizes = (sizes * 2)[:2]
    families = [f for f in args.families.split(",") if f]
    unknown = set(families) - {"doc", *bench_run.FAMILIES}
    if unknown:
        parser.error("no such family: %s" % ", ".join(sorted(unknown)))
    work = os.path.abspath(args.work)
    started = time.monotonic()

    targets = ["lol-locale"] + ([] if args.skip_measure else ["roundtrip"])
    binaries, labels = {}, {}
    for side, rev in (("base", args.base), ("new", args.new)):
        side_dir = os.path.join(work, side)
        if rev is None:
            src = ROOT
            dirty = git("status", "--porcelain")
            labels[side] = "the work tree (%s%s)" % (
                git("rev-parse", "--short", "HEAD"),
                " with uncommitted changes" if dirty else ", clean")
        else:
            src, commit = extract(rev, side_dir)
            labels[side] = "%s (%s)" % (rev, commit[:12])
        log("building %s: %s ..." % (side, labels[side]))
        binaries[side] = build(src, os.path.join(side_dir, "build"),
                               targets, args.build_jobs, side)

    generated = os.path.join(work, "inputs")
    log("generating the inputs into %s ..." % generated)
    subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), generated,
                    "--sizes", "%d,%d" % tuple(sizes)], check=True)

    same = True
    if not args.skip_outputs:
        inputs = output_inputs(generated, sizes[0], families)
        log("running the tools on %d inputs ..." % len(inputs))
        same = outputs(binaries, inputs, args.jobs, args.timeout)

    measured = True
    if not args.skip_measure:
        stems = [("settings-2k", "settings-2k", "settings-2k")] + [
            (family, "%s-%dmb" % (family, sizes[0]),
             "%s-%dmb" % (family, sizes[1])) for family in families]
        log("measuring %d documents (callgrind takes a while) ..."
            % len(stems))
        results = measure(binaries, generated, stems, args.jobs)
        text, measured = table(results, stems, sizes, labels)
        print()
        sys.stdout.write(text)
        with open(os.path.join(work, "report.md"), "w") as f:
            f.write(text)
    log("done in %.0f s" % (time.monotonic() - started))
    return 0 if same and measured else 1


if __name__ == "__main__":
    sys.exit(main())
