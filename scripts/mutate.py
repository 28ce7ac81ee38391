#!/usr/bin/env python3
"""The mutation run: makes one-token changes (mutants) to src/, rebuilds,
and runs the test tiers against each, to find changes that no test notices.

    scripts/mutate.py --list                      # the mutants, one a line
    scripts/mutate.py --sample 400 --seed 1 -j 2  # run a sample
    scripts/mutate.py --resume                    # go on with a cut-off run
    scripts/mutate.py --rerun-survivors build/mutate/report.json
    scripts/mutate.py --summarize build/mutate/report.json

Each worker has a copy of the working tree's files (tracked and untracked
but not ignored, as they are now, uncommitted changes included) under
build/mutate/<platform>/w<k>/, with a build of its own; the real tree is only read.
A mutant is written into the copy, the tiers' programs are rebuilt, and the
tiers run in order until one fails (the mutant is killed by that tier) or
all pass (it survived). A mutant that does not build "did not compile".

A mutant's id is file:line:col:operator:original→replacement (line and
column 1-based). Results are also keyed by the mutated line's text, its
occurrence among the file's lines of the same text and its column within
the text, so that --resume and --rerun-survivors find a mutant again after
lines above it moved. tests/mutate-equivalent.txt lists the mutants judged
equivalent, one a line: "<id> | <the line's text> | <why>"; they are not
run, and an entry that matches no mutant any more is reported stale.
docs/testing.md says more.
"""

import argparse
import dataclasses
import fnmatch
import hashlib
import json
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build", "mutate")
EQUIVALENT = os.path.join(ROOT, "tests", "mutate-equivalent.txt")
PLATFORMS = {"linux": {"__linux__", "__unix__", "__GNUC__"},
             "windows": {"_WIN32", "WIN32", "__MINGW32__", "__GNUC__"}}

# ---------------------------------------------------------------- lexing

TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)")
  | (?P<string>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
  | (?P<char>(?:u8|u|U|L)?'(?:\\.|[^'\\\n])+')
  | (?P<number>\.?[0-9](?:[eEpP][+-]|'(?=\w)|[\w.])*)
  | (?P<ident>[A-Za-z_]\w*)
  | (?P<punct><<=|>>=|<=>|->\*|\.\.\.|::|->|\+\+|--|<<|>>|<=|>=|==|!=|&&
               |\|\||\+=|-=|\*=|/=|%=|&=|\|=|\^=|.)
""", re.X | re.S)


@dataclasses.dataclass
class Token:
    kind: str
    text: str
    start: int
    end: int
    guarded: bool = False  # inside assert(...) or static_assert(...)
    top: bool = False      # directly in a function body, outside brackets


def preprocessor_value(expression, defined):
    """The truth of an #if expression, with the macros in defined set and
    every other name 0, as the preprocessor takes it; False when the
    expression is beyond this small evaluator."""
    text = re.sub(r"defined\s*\(\s*(\w+)\s*\)|defined\s+(\w+)",
                  lambda m: str(int((m[1] or m[2]) in defined)), expression)
    text = re.sub(r"__has_\w+\s*\([^)]*\)", "0", text)
    text = re.sub(r"[A-Za-z_]\w*", "0", text)
    text = text.replace("&&", " and ").replace("||", " or ")
    text = re.sub(r"!(?!=)", " not ", text)
    if not re.fullmatch(r"[\d\s()<>=!andort]*", text):
        return False
    try:
        return bool(eval(text, {"__builtins__": {}}))
    except Exception:
        return False


def lex(text, defined):
    """The code tokens of a C++ source: no comments or preprocessor lines,
    and nothing from regions that #if leaves out on the platform whose
    macros are in defined (a copy is changed by #define and #undef)."""
    defined = set(defined)
    tokens, at = [], 0
    stack, taken = [], []  # per #if level: active now, a branch taken
    line_start = True
    while at < len(text):
        if line_start and re.match(r"[ \t]*#", text[at:at + 80]):
            end = at
            while True:  # the directive, with its continued lines
                end = text.find("\n", end)
                end = len(text) if end < 0 else end
                if text[end - 1:end] != "\\":
                    break
                end += 1
            directive = re.sub(r"/\*.*?\*/|//.*", "",
                               text[at:end].replace("\\\n", " ")).strip()
            word, _, rest = directive[1:].strip().partition(" ")
            active = all(stack)
            if word in ("if", "ifdef", "ifndef"):
                value = (rest.strip() in defined if word == "ifdef" else
                         rest.strip() not in defined if word == "ifndef" else
                         preprocessor_value(rest, defined))
                stack.append(value)
                taken.append(value)
            elif word == "elif" and stack:
                stack[-1] = not taken[-1] and preprocessor_value(rest, defined)
                taken[-1] = taken[-1] or stack[-1]
            elif word == "else" and stack:
                stack[-1] = not taken[-1]
                taken[-1] = True
            elif word == "endif" and stack:
                stack.pop()
                taken.pop()
            elif word == "define" and active:
                defined.add(re.match(r"\w*", rest.strip())[0])
            elif word == "undef" and active:
                defined.discard(rest.strip())
            at = end
            continue
        match = TOKEN.match(text, at)
        kind = match.lastgroup
        if kind == "space" or kind == "comment":
            if "\n" in match.group():
                line_start = True
        else:
            line_start = False
            if all(stack):
                tokens.append(Token(kind, match.group(), at, match.end()))
        at = match.end()
    return tokens


def matching(tokens, i):
    """The index of the bracket that closes tokens[i], or None."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    opener, depth = tokens[i].text, 0
    for j in range(i, len(tokens)):
        if tokens[j].text == opener:
            depth += 1
        elif tokens[j].text == pairs[opener]:
            depth -= 1
            if depth == 0:
                return j
    return None


BLOCK_AFTER = {")", "]", "else", "do", "try", "const", "noexcept",
               "override", "mutable", "constexpr"}


def mark_scopes(tokens):
    """Marks the tokens of assert(...) and static_assert(...) as guarded,
    each "{" that opens a function body or a block, and the tokens that lie
    directly in one (not inside brackets) as top."""
    for i, token in enumerate(tokens):
        if (token.text in ("assert", "static_assert")
                and i + 1 < len(tokens) and tokens[i + 1].text == "("):
            close = matching(tokens, i + 1) or len(tokens) - 1
            for guarded in tokens[i:close + 1]:
                guarded.guarded = True
    braces, depth = [], 0  # (is a block, bracket depth inside it)
    for i, token in enumerate(tokens):
        token.top = bool(braces) and braces[-1] == (True, depth)
        if token.text == "{":
            before = tokens[i - 1].text if i else ""
            block = before in BLOCK_AFTER or (
                before in (";", "{", "}", ":") and token.top)
            if not block and before == "final":
                block = not any(t.text in ("class", "struct")
                                for t in tokens[max(0, i - 8):i])
            j = i - 1  # a trailing return type: ") -> Type {"
            while j > 0 and (tokens[j].kind == "ident"
                             or tokens[j].text in ("::", "<", ">", "*", "&")):
                j -= 1
            braces.append((block or tokens[j].text == "->", depth))
        elif token.text == "}":
            if braces:
                braces.pop()
        elif token.text in ("(", "["):
            depth += 1
        elif token.text in (")", "]"):
            depth -= 1


# ---------------------------------------------------------------- mutants

@dataclasses.dataclass
class Mutant:
    file: str
    line: int   # 1-based, of the first edit
    col: int    # 1-based
    op: str
    orig: str
    repl: str
    edits: list  # (start, end, replacement) in the file's text
    text: str = ""       # the mutated line, stripped
    occurrence: int = 0  # among the file's lines of the same text
    offset: int = 0      # column within the stripped text
    before: list = dataclasses.field(default_factory=list)
    after: list = dataclasses.field(default_factory=list)

    @property
    def id(self):
        return f"{self.file}:{self.line}:{self.col}:{self.op}:" \
               f"{self.orig}→{self.repl}"

    @property
    def key(self):
        """The id that survives lines moving above the mutant."""
        return f"{self.file}|{self.text}|{self.occurrence}|{self.offset}|" \
               f"{self.op}|{self.orig}→{self.repl}"


RELATIONAL = {"<": ["<=", ">"], ">": [">=", "<"], "<=": ["<"], ">=": [">"],
              "==": ["!="], "!=": ["=="]}
ARITHMETIC = {"+": ["-"], "-": ["+"], "*": ["/"], "/": ["*"], "%": ["*"]}
STEP = {"+=": ["-="], "-=": ["+="], "++": ["--"], "--": ["++"]}
LOGICAL = {"&&": ["||"], "||": ["&&"]}
NOT_STATEMENTS = {"return", "case", "default", "if", "for", "while", "do",
                  "switch", "else", "using", "typedef", "namespace",
                  "template", "class", "struct", "enum", "union", "try",
                  "catch", "static_assert", "auto", "const", "constexpr",
                  "static", "thread_local", "friend", "public", "private",
                  "protected", "{", "}", "(", "[", "#"}


def spaced(text, token):
    """True for a binary operator written as clang-format writes one: a
    space before, a space or a line break after."""
    return (text[token.start - 1:token.start] == " "
            and text[token.end:token.end + 1] in (" ", "\n"))


def integer_neighbours(literal):
    """The literal one up and one down (not below 0), in its own base and
    letter case with its suffix; [] for a literal that is no integer."""
    match = re.fullmatch(r"(0[xX][0-9a-fA-F']+|0[bB][01']+|[0-9']+)"
                         r"([uUlLzZ]*)", literal)
    if not match:
        return []
    digits, suffix = match[1].replace("'", ""), match[2]
    if digits[:2] in ("0x", "0X"):
        upper = digits[2:] != digits[2:].lower()
        value, shape = int(digits, 16), digits[:2] + ("%X" if upper else "%x")
    elif digits[:2] in ("0b", "0B"):
        value, shape = int(digits, 2), None
    elif len(digits) > 1 and digits[0] == "0":
        value, shape = int(digits, 8), "0%o"
    else:
        value, shape = int(digits), "%d"
    out = []
    for n in (value + 1, value - 1):
        if n >= 0:
            text = (digits[:2] + format(n, "b")) if shape is None \
                else shape % n
            out.append(text + suffix)
    return out


def declaration(tokens):
    """True when a statement's tokens look like a declaration: two names
    in a row (a type and a variable) before the first operator."""
    names, i = 0, 0
    while i < len(tokens):
        t = tokens[i]
        if t.kind == "ident":
            if t.text in ("delete", "throw", "goto", "co_return", "co_yield"):
                return False
            names += 1
            i += 1
            while i < len(tokens) and tokens[i].text in ("::", "<"):
                if tokens[i].text == "<":
                    depth = 0
                    while i < len(tokens):
                        depth += {"<": 1, ">": -1, ">>": -2}.get(
                            tokens[i].text, 0)
                        i += 1
                        if depth <= 0:
                            break
                else:
                    i += 2
            continue
        if t.text not in ("*", "&", "&&"):
            break
        i += 1
    return names >= 2


def token_changes(text, tokens, i):
    """The mutants that replace tokens[i] by another token: operators,
    true and false, integer literals, returned values."""
    t, found = tokens[i], []
    prev = tokens[i - 1].text if i else ""
    for op, table, needs_space in (("relational", RELATIONAL, True),
                                   ("arithmetic", ARITHMETIC, True),
                                   ("arithmetic", STEP, False),
                                   ("logical", LOGICAL, True)):
        if t.kind == "punct" and t.text in table and (
                not needs_space or spaced(text, t)):
            found += [(op, t.text, repl) for repl in table[t.text]]
    returned = (prev == "return" and i + 1 < len(tokens)
                and tokens[i + 1].text == ";")
    if t.text in ("true", "false"):
        found.append(("return" if returned else "logical", t.text,
                      "false" if t.text == "true" else "true"))
    elif returned and t.kind in ("ident", "number", "string", "char") and \
            t.text not in ("nullptr", "0", '""'):
        found.append(("return", t.text, "{}"))
    if t.kind == "number":
        found += [("constant", t.text, repl)
                  for repl in integer_neighbours(t.text)]
    return [(op, t.start, [(t.start, t.end, repl)], orig, repl)
            for op, orig, repl in found]


def negation(tokens, i):
    """The mutant that negates the condition of the if or while at
    tokens[i]: none for a condition that declares a variable."""
    t = tokens[i]
    if t.text not in ("if", "while") or i + 1 == len(tokens) or \
            tokens[i + 1].text != "(":
        return []
    close = matching(tokens, i + 1)
    if close is None:
        return []
    inner, depth = tokens[i + 2:close], 0
    for u in inner:
        depth += (u.text in ("(", "[", "{")) - (u.text in (")", "]", "}"))
        if u.text == ";" and depth == 0:
            return []  # if (init; condition)
    if declaration(inner):
        return []
    opening, closing = tokens[i + 1].end, tokens[close].start
    return [("negate", t.start, [(opening, opening, "!("),
                                 (closing, closing, ")")],
             f"{t.text} (…)", f"{t.text} (!(…))")]


def deletion(text, tokens, i):
    """The mutant that deletes the statement that begins at tokens[i],
    when it is a whole statement of a function body on lines of its own,
    not a declaration and not a return."""
    t = tokens[i]
    if not (t.top and i and tokens[i - 1].text in (";", "{", "}", ":")
            and t.text not in NOT_STATEMENTS
            and "\n" in text[tokens[i - 1].end:t.start]):
        return []
    j, depth = i, 0
    while j < len(tokens):
        depth += (tokens[j].text in ("(", "[", "{")) - (
            tokens[j].text in (")", "]", "}"))
        if depth < 0 or (depth == 0 and tokens[j].text == ";"):
            break
        j += 1
    if j == len(tokens) or depth != 0 or declaration(tokens[i:j]):
        return []
    start = text.rfind("\n", 0, t.start) + 1
    end = text.find("\n", tokens[j].end)
    end = len(text) if end < 0 else end + 1
    if text[start:t.start].strip() or text[tokens[j].end:end].strip():
        return []
    statement = " ".join(text[t.start:tokens[j].end].split())
    if len(statement) > 60:
        statement = statement[:57] + "…"
    return [("delete", t.start, [(start, end, "")], statement, "")]


def mutants_of(path, text, platform):
    """Every mutant of one source file, in the order of the file."""
    tokens = lex(text, PLATFORMS[platform])
    mark_scopes(tokens)
    found = []
    for i, t in enumerate(tokens):
        if not t.guarded:
            found += token_changes(text, tokens, i) + negation(tokens, i) + \
                deletion(text, tokens, i)
    lines = text.split("\n")
    line_starts, seen, occurrence = [0], {}, []
    for line in lines:
        line_starts.append(line_starts[-1] + len(line) + 1)
        occurrence.append(seen.get(line.strip(), 0))
        seen[line.strip()] = occurrence[-1] + 1
    result = []
    for op, start, edits, orig, repl in found:
        line = text.count("\n", 0, start) + 1
        col = start - line_starts[line - 1] + 1
        raw = lines[line - 1]
        mutant = Mutant(path, line, col, op, orig, repl, edits,
                        text=raw.strip(), occurrence=occurrence[line - 1],
                        offset=col - 1 - (len(raw) - len(raw.lstrip())))
        first = text.count("\n", 0, min(e[0] for e in edits))
        last = text.count("\n", 0, max(e[1] for e in edits) - 1)
        changed = apply(text, mutant)
        kept = last - first + 1 + changed.count("\n") - text.count("\n")
        mutant.before = lines[first:last + 1]
        mutant.after = changed.split("\n")[first:first + kept]
        result.append(mutant)
    return result


def apply(text, mutant):
    """The file's text with the mutant's edits made."""
    for start, end, replacement in sorted(mutant.edits, reverse=True):
        text = text[:start] + replacement + text[end:]
    return text


def source_files(platform, globs):
    """The files of src/ to mutate: those matching globs, or by default
    those the platform's build compiles (the *-win32 files on Windows, the
    others on Linux)."""
    found = []
    for folder, _, names in os.walk(os.path.join(ROOT, "src")):
        for name in names:
            path = os.path.relpath(os.path.join(folder, name), ROOT)
            if not name.endswith((".cpp", ".h")):
                continue
            if globs:
                if any(fnmatch.fnmatch(path, g) for g in globs):
                    found.append(path)
            elif ("-win32." in name) == (platform == "windows"):
                found.append(path)
    return sorted(found)


def all_mutants(files, platform):
    """Every mutant of the files, in the listing order, and the content
    hash of each file."""
    mutants, hashes = [], {}
    for path in files:
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            text = f.read()
        hashes[path] = hashlib.sha256(text.encode()).hexdigest()[:16]
        mutants += mutants_of(path, text, platform)
    return mutants, hashes


def read_equivalents(path):
    """The entries of the equivalents file: (id, line text, reason)."""
    entries = []
    if not os.path.exists(path):
        return entries
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            cut = line.find(" | ", line.find("→"))
            text, _, reason = line[cut + 3:].rpartition(" | ")
            entries.append((line[:cut].strip(), text.strip(),
                            reason.strip()))
    return entries


def match_equivalents(entries, mutants, files):
    """The keys of the mutants that entries name, and the entries (of the
    files in files) that name none: same file, operator, change and line
    text, the nearest line and column to the entry's."""
    matched, stale = {}, []
    by_change = {}
    for m in mutants:
        by_change.setdefault((m.file, m.op, m.orig, m.repl, m.text),
                             []).append(m)
    for ident, text, reason in entries:
        parts = ident.split(":", 4)
        if len(parts) < 5 or "→" not in parts[4]:
            stale.append({"entry": ident, "why": "not an id"})
            continue
        file, line, col, op, change = parts
        if file not in files:
            continue
        orig, _, repl = change.rpartition("→")
        candidates = by_change.get((file, op, orig, repl, text), [])
        if not candidates:
            stale.append({"entry": ident, "text": text, "reason": reason})
            continue
        best = min(candidates, key=lambda m: (abs(m.line - int(line)),
                                              abs(m.col - int(col))))
        matched[best.key] = reason
    return matched, stale


# ---------------------------------------------------------------- running

children = set()  # process groups of the running commands
children_lock = threading.Lock()
stopping = threading.Event()


def kill_tagged(tag):
    """Kills every process whose environment holds MUTATE_TAG=tag: what a
    timed-out command left behind, even in a session of its own."""
    needle = f"MUTATE_TAG={tag}\0".encode()
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if needle in f.read():
                        os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass


def run(argv, cwd, env, log, timeout, tag):
    """Runs argv in a process group of its own, its output into the file
    log; returns (exit status or None on timeout, seconds). On timeout the
    group is killed, and at the end whatever it left behind (tagged)."""
    env = dict(env, MUTATE_TAG=tag)
    begin, status = time.monotonic(), None
    with open(log, "wb") as out:
        process = subprocess.Popen(argv, cwd=cwd, env=env, stdout=out,
                                   stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL,
                                   start_new_session=True)
        with children_lock:
            children.add((process.pid, tag))
        try:
            status = process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            pass
        finally:
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except OSError:
                    pass
                process.wait()
            kill_tagged(tag)
            with children_lock:
                children.discard((process.pid, tag))
    return status, time.monotonic() - begin


def tail(log, lines=4):
    """A few lines of a log for a report: from the first that tells of a
    failure, or else the last ones."""
    try:
        with open(log, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return ""
    kept = [line for line in text.splitlines() if line.strip()]
    for i, line in enumerate(kept):
        if FAILURE.search(line):
            return "\n".join(kept[i:i + lines])
    return "\n".join(kept[-lines:])


FAILURE = re.compile(r"Failure|FAILED|^FAIL|^fail|Traceback|error:|"
                     r"Segmentation|Aborted|core dumped")


def copy_tree(target):
    """Makes target hold the working tree's files as they are now: tracked,
    and untracked but not ignored. Only files whose bytes differ are
    written, so that the copy's build stays up to date."""
    listing = subprocess.run(
        ["git", "ls-files", "-z", "--cached", "--others",
         "--exclude-standard"], cwd=ROOT, capture_output=True,
        check=True).stdout.decode().split("\0")
    files = sorted(p for p in set(listing)
                   if p and os.path.isfile(os.path.join(ROOT, p)))
    manifest = os.path.join(target, ".mutate-files")
    if os.path.exists(manifest):
        with open(manifest) as f:
            for old in set(f.read().split("\n")) - set(files):
                if old and os.path.exists(os.path.join(target, old)):
                    os.remove(os.path.join(target, old))
    for path in files:
        source, copy = os.path.join(ROOT, path), os.path.join(target, path)
        with open(source, "rb") as f:
            data = f.read()
        if os.path.exists(copy):
            with open(copy, "rb") as f:
                if f.read() == data:
                    continue
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        with open(copy, "wb") as f:
            f.write(data)
        shutil.copymode(source, copy)
    with open(manifest, "w") as f:
        f.write("\n".join(files))


WINE32, WINE64 = "/usr/lib/wine/wine", "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"


class Linux:
    """The Linux build of a worker's copy (like the linux preset, but -O2
    without debug info: the same code, built faster) and its tiers."""
    name = "linux"
    targets = ["unit-tests", "lol-locale"]
    # Each command gets an empty TMPDIR of the worker's.
    fresh_tmpdir = True
    # With --sanitizers, a last tier: the linux-asan preset's build of the
    # copy (configured the first time, then rebuilt), its unit tests and the
    # end-to-end cases, under the environment of that preset's tests.
    sanitizers = False
    build_jobs = 1

    def configure(self, tree, build):
        flags = "-O2 -DNDEBUG"
        return ["cmake", "-S", tree, "-B", build, "-G", generator(),
                "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DBUILD_TESTING=ON",
                f"-DCMAKE_CXX_FLAGS_RELWITHDEBINFO={flags}",
                f"-DCMAKE_C_FLAGS_RELWITHDEBINFO={flags}"]

    def prepare(self, worker):
        """The environment of the worker's commands."""
        return dict(os.environ)

    def finish(self, worker):
        """Ends what prepare started."""

    def tiers(self, tree, build):
        tool = os.path.join(build, "lol-locale")
        return [
            ("unit", [os.path.join(build, "unit-tests"), "--gtest_brief=1",
                      "--gtest_fail_fast"]),
            ("e2e", ["python3", f"{tree}/tests/e2e/run.py", "--bin", tool]),
            ("faults", ["python3", f"{tree}/tests/e2e/faults.py", "--bin",
                        tool]),
            ("memory", ["python3", f"{tree}/tests/e2e/memory.py", "--bin",
                        tool]),
            ("hostile", ["python3", f"{tree}/fuzz/hostile.py", "--bin", tool,
                         "--cheap"]),
        ] + ([("sanitizers", self.sanitizer_tier(tree, build))]
             if self.sanitizers else [])

    def sanitizer_tier(self, tree, build):
        asan = os.path.join(os.path.dirname(build), "build-asan")
        q = shlex.quote
        with open(os.path.join(ROOT, "CMakePresets.json"),
                  encoding="utf-8") as f:
            tests = json.load(f)["testPresets"]
        env = " ".join(q(f"{k}={v}") for k, v in next(
            t for t in tests if t["name"] == "linux-asan")["environment"]
            .items())
        script = " && ".join([
            f"{{ [ -f {q(asan)}/CMakeCache.txt ] || cmake -S {q(tree)} "
            f"--preset linux-asan -B {q(asan)} -G {q(generator())} "
            "-DBUILD_TESTING=ON; }",
            f"cmake --build {q(asan)} -j {self.build_jobs} --target unit-tests "
            "lol-locale",
            f"env {env} {q(asan)}/unit-tests --gtest_brief=1 --gtest_fail_fast",
            f"env {env} python3 {q(tree)}/tests/e2e/run.py "
            f"--bin {q(asan)}/lol-locale"])
        return ["sh", "-c", script]


class Windows:
    """The 32-bit Windows build of a worker's copy (like the windows
    preset, with the libraries of the tree's build/windows-deps) and the
    32-bit tiers of tests/windows/run-tests.sh, under Wine in a prefix of
    the worker's own."""
    name = "windows"
    targets = ["unit-tests", "lol-locale", "hold-open", "full-pipe",
               "console-probe", "heap-limited"]
    # Wine finds the running server of a prefix in a folder under TMPDIR;
    # with another TMPDIR each program would start a server of its own and
    # Wine's services with it (most of a second, each time). So every
    # command of a worker has the TMPDIR its server was started with.
    fresh_tmpdir = False

    lock = threading.Lock()  # for the prefix that the workers copy

    def configure(self, tree, build):
        deps = os.path.join(ROOT, "build", "windows-deps")
        if not os.path.exists(os.path.join(
                deps, "i686-w64-mingw32", "lib", "pkgconfig", "yaml-0.1.pc")):
            fail(f"{deps} is missing or incomplete: make windows builds it")
        link = os.path.join(tree, "build", "windows-deps")
        if not os.path.islink(link):
            os.makedirs(os.path.dirname(link), exist_ok=True)
            os.symlink(deps, link)
        return ["cmake", "-S", tree, "-B", build, "-G", generator(),
                f"-DCMAKE_TOOLCHAIN_FILE={tree}/cmake/i686-w64-mingw32.cmake",
                "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=ON",
                "-DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s"]

    def environment(self, prefix):
        return dict(os.environ, WINESERVER=WINESERVER, WINEPREFIX=prefix,
                    WINEDEBUG="-all", LC_ALL="C.UTF-8",
                    WINEDLLOVERRIDES="mscoree,mshtml=",
                    QEMU_RESERVED_VA="0x82000000", WINELOADER=WINE32)

    def prepare(self, worker):
        """A copy of one prefix made once for the run, its server kept
        running and Wine's services started, as run-tests.sh does."""
        master = os.path.join(WORK, "wine-prefix")
        with Windows.lock:
            if not os.path.isdir(master):
                if quiet([WINE32, "--version"], os.environ) != 0:
                    fail("Wine's 32-bit loader does not start; "
                         "make test-windows says what is missing")
                making = master + ".new"  # renamed once it is whole
                shutil.rmtree(making, ignore_errors=True)
                env = dict(self.environment(making), WINELOADER=WINE64)
                quiet([WINE64, "wineboot", "-i"], env)
                quiet([WINESERVER, "-w"], env)
                os.rename(making, master)
        prefix = os.path.join(worker.home, "wine-prefix")
        tmp = os.path.join(worker.home, "wine-tmp")
        if os.path.isdir(prefix):
            quiet([WINESERVER, "-k"], dict(self.environment(prefix),
                                           TMPDIR=tmp))
            shutil.rmtree(prefix)
        shutil.rmtree(tmp, ignore_errors=True)
        os.makedirs(tmp)
        shutil.copytree(master, prefix, symlinks=True)
        env = dict(self.environment(prefix), TMPDIR=tmp)
        quiet([WINESERVER, "-p"], env)
        quiet([WINE64, "cmd", "/c", "exit"], dict(env, WINELOADER=WINE64))
        return env

    def finish(self, worker):
        quiet([WINESERVER, "-k"], worker.env)

    def tiers(self, tree, build):
        exe = lambda name: os.path.join(build, name + ".exe")  # noqa: E731
        return [
            ("unit", [WINE32, exe("unit-tests"), "--gtest_brief=1",
                      "--gtest_fail_fast"]),
            ("e2e", ["python3", f"{tree}/tests/e2e/run.py", "--i686",
                     "--bin", exe("lol-locale"), "--wine", WINE32,
                     "--helper", exe("hold-open"),
                     "--pipe-helper", exe("full-pipe")]),
            ("console", ["python3", f"{tree}/tests/windows/console_check.py",
                         "--bin", exe("lol-locale"), "--probe",
                         exe("console-probe"), "--wine", WINE32]),
            ("memory", ["python3", f"{tree}/tests/e2e/memory.py", "--wine",
                        WINE32, "--bin", exe("heap-limited"),
                        "--memory-text", "Not enough memory."]),
        ]


def quiet(argv, env):
    """Runs a command without its output; its exit status. No pipes: the
    services that a Wine program starts would hold them open."""
    return subprocess.run(argv, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode


def cpus():
    """The CPUs this process may run on."""
    return len(os.sched_getaffinity(0))


def generator():
    return "Ninja" if shutil.which("ninja") else "Unix Makefiles"


class Worker:
    """One copy of the tree with its build: tests one mutant at a time.
    The file last mutated stays mutated until the worker moves on to
    another file, so that a run of mutants of one file pays for one
    rebuild each, not two."""

    def __init__(self, index, platform, build_jobs):
        self.index, self.platform = index, platform
        # A Linux and a Windows run may go on at once: each platform has
        # its own workers' folders and command tags.
        self.home = os.path.join(WORK, platform.name, f"w{index}")
        self.tree = os.path.join(self.home, "tree")
        self.build = os.path.join(self.home, "build-" + platform.name)
        self.tmp = os.path.join(self.home, "tmp")
        self.build_jobs = build_jobs
        self.dirty = None  # (path, original text) of the mutated file
        self.count = 0
        self.env = None

    def command(self, argv, log, timeout):
        """Runs one command of this worker; (status or None, seconds)."""
        self.count += 1
        env = dict(self.env)
        if self.platform.fresh_tmpdir:
            shutil.rmtree(self.tmp, ignore_errors=True)
            os.makedirs(self.tmp)
            env["TMPDIR"] = self.tmp
        return run(argv, self.tree, env, os.path.join(self.home, log),
                   timeout,
                   f"{self.platform.name}-w{self.index}-{self.count}")

    def setup(self):
        """Copies the tree, configures and builds it; the seconds the build
        took. Exits on a failure."""
        os.makedirs(self.home, exist_ok=True)
        copy_tree(self.tree)
        self.env = self.platform.prepare(self)
        if not os.path.exists(os.path.join(self.build, "CMakeCache.txt")):
            status, _ = self.command(self.platform.configure(
                self.tree, self.build), "configure.log", 600)
            if status != 0:
                fail(f"configuring {self.tree} failed", os.path.join(
                    self.home, "configure.log"))
        status, seconds = self.rebuild(1800)
        if status != 0:
            fail(f"building {self.tree} failed",
                 os.path.join(self.home, "build.log"))
        return seconds

    def rebuild(self, timeout):
        return self.command(["cmake", "--build", self.build, "-j",
                             str(self.build_jobs), "--target",
                             *self.platform.targets], "build.log", timeout)

    def write(self, path, text):
        """Writes a file of the copy with a modification time later than
        any before, so that the build sees the change."""
        full = os.path.join(self.tree, path)
        old = os.stat(full).st_mtime_ns
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
        stamp = max(time.time_ns(), old + 1_000_000)
        os.utime(full, ns=(stamp, stamp))

    def restore(self):
        if self.dirty:
            self.write(*self.dirty)
            self.dirty = None

    def tiers(self, timeouts, log_prefix):
        """Runs the tiers in order: (name of the first to fail or None,
        timed out, its output's tail, seconds per tier)."""
        seconds = {}
        for name, argv in self.platform.tiers(self.tree, self.build):
            log = f"{log_prefix}-{name}.log"
            status, took = self.command(argv, log, timeouts.get(name, 900))
            seconds[name] = round(took, 2)
            if status != 0:
                return name, status is None, tail(os.path.join(
                    self.home, log)), seconds
        return None, False, "", seconds

    def test(self, mutant, timeouts, build_timeout):
        """The outcome of one mutant, as a record for the report."""
        if self.dirty and self.dirty[0] != mutant.file:
            self.restore()
        if not self.dirty:
            with open(os.path.join(self.tree, mutant.file),
                      encoding="utf-8") as f:
                self.dirty = (mutant.file, f.read())
        self.write(mutant.file, apply(self.dirty[1], mutant))
        begin = time.monotonic()
        status, build_seconds = self.rebuild(build_timeout)
        record = {"status": "not-compiled", "tier": None,
                  "build_seconds": round(build_seconds, 2)}
        if status == 0:
            tier, timed_out, detail, seconds = self.tiers(timeouts, "tier")
            record.update(status="killed" if tier else "survived", tier=tier,
                          timed_out=timed_out, detail=detail,
                          tier_seconds=seconds)
        elif status is None:
            record["detail"] = "the build timed out"
        record["seconds"] = round(time.monotonic() - begin, 2)
        return record


def fail(message, log=None):
    """Stops the run with a message (and the end of a log)."""
    sys.stderr.write(f"mutate: {message}\n")
    if log:
        sys.stderr.write(tail(log, 30) + "\n")
    stopping.set()
    raise SystemExit(2)


# ---------------------------------------------------------------- reports

def record_of(mutant, hashes, outcome):
    return dict(id=mutant.id, key=mutant.key, file=mutant.file,
                line=mutant.line, col=mutant.col, op=mutant.op,
                orig=mutant.orig, repl=mutant.repl,
                file_sha=hashes[mutant.file], before=mutant.before,
                after=mutant.after, **outcome)


def write_report(path, report):
    """Writes the report whole, through a temporary file, so that a run
    cut off at any moment leaves a readable report."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(report, f, ensure_ascii=False, indent=1)
    os.replace(path + ".tmp", path)


def summary(report):
    """The report as Markdown: a table per file, then every survivor with
    its line before and after."""
    tiers = report["tiers"]
    rows = {}
    for r in report["mutants"]:
        row = rows.setdefault(r["file"], dict.fromkeys(
            ["mutants", "not-compiled", *tiers, "survived", "equivalent"],
            0))
        row["mutants"] += 1
        if r["status"] == "killed":
            row[r["tier"]] += 1
        else:
            row[r["status"]] += 1
    total = {k: sum(row[k] for row in rows.values())
             for k in next(iter(rows.values()), {})}
    head = ["file", "mutants", "not compiled", *(f"killed: {t}"
                                                  for t in tiers),
            "survived", "equivalent", "score"]
    out = [f"## Mutation run: {report['platform']}, "
           f"{report['selection']}, {report['workers']} workers, "
           f"{report.get('wall_seconds', 0) / 60:.1f} min", "",
           "| " + " | ".join(head) + " |",
           "|" + "---|" * len(head)]

    def score(row):
        killed = sum(row[t] for t in tiers)
        tested = killed + row["survived"]
        return f"{100 * killed / tested:.0f}%" if tested else "-"

    for name, row in sorted(rows.items()) + [("total", total)]:
        out.append("| " + " | ".join([name] + [str(v) for v in row.values()]
                                     + [score(row)]) + " |")
    survivors = [r for r in report["mutants"] if r["status"] == "survived"]
    out += ["", f"Score: killed of compiled, equivalents left out. "
            f"Wall time per mutant tested in the last session: "
            f"{report.get('seconds_per_mutant', 0):.1f} s.", "", f"### Survivors ({len(survivors)})", ""]
    for r in survivors:
        out.append(f"- `{r['id']}`")
        out += [f"      - {line.strip()}" for line in r["before"]]
        out += [f"      + {line.strip()}" for line in r["after"]]
    if report.get("equivalent_stale"):
        out += ["", "### Stale entries of the equivalents file", ""]
        out += [f"- `{e['entry']}` ({e.get('text', e.get('why'))})"
                for e in report["equivalent_stale"]]
    if report.get("rerun_stale"):
        out += ["", "### Survivors of the earlier report no longer found", ""]
        out += [f"- `{k}`" for k in report["rerun_stale"]]
    return "\n".join(out)


# ---------------------------------------------------------------- main

def choose(args, mutants):
    """The mutants to run: all, a sample, or an earlier report's
    survivors; plus the survivors' keys that no mutant has any more."""
    if args.rerun_survivors:
        with open(args.rerun_survivors, encoding="utf-8") as f:
            earlier = json.load(f)
        keys = [r["key"] for r in earlier["mutants"]
                if r["status"] == "survived"]
        by_key = {m.key: m for m in mutants}
        return [by_key[k] for k in keys if k in by_key], \
            [k for k in keys if k not in by_key]
    if args.sample and args.sample < len(mutants):
        picked = set(random.Random(args.seed).sample(range(len(mutants)),
                                                     args.sample))
        return [m for i, m in enumerate(mutants) if i in picked], []
    return mutants, []


class Run:
    """The mutants still to test, shared by the workers, and the results,
    written to the report after each one."""

    def __init__(self, report, path, chosen, known, hashes):
        self.report, self.path, self.hashes = report, path, hashes
        self.order = {m.key: i for i, m in enumerate(chosen)}
        self.results = dict(known)
        self.queues = {}  # file: its mutants to test, the next one last
        for m in reversed(chosen):
            if m.key not in self.results:
                self.queues.setdefault(m.file, []).append(m)
        self.pending = sum(len(q) for q in self.queues.values())
        self.total = len(chosen)
        self.lock = threading.Lock()
        self.started = time.monotonic()
        self.baseline, self.builds, self.errors = {}, [], []
        self.tested = 0  # in this session

    def next_mutant(self, worker):
        """The next mutant for worker: one of the file it has mutated while
        there are any, else one of the file with the most left."""
        with self.lock:
            current = worker.dirty[0] if worker.dirty else None
            if not self.queues.get(current):
                left = [f for f in self.queues if self.queues[f]]
                if not left:
                    return None
                current = max(left, key=lambda f: (len(self.queues[f]), f))
            return self.queues[current].pop()

    def record(self, mutant, outcome):
        with self.lock:
            self.results[mutant.key] = record_of(mutant, self.hashes,
                                                 outcome)
            self.tested += 1
            self.save()
            tier = f" by {outcome['tier']}" if outcome["tier"] else ""
            print(f"[{len(self.results)}/{self.total}] {mutant.id}: "
                  f"{outcome['status']}{tier} ({outcome['seconds']:.0f} s)",
                  file=sys.stderr, flush=True)

    def save(self):
        """Writes the report with the results so far."""
        report = self.report
        report["mutants"] = sorted(self.results.values(),
                                   key=lambda r: self.order[r["key"]])
        report["wall_seconds"] = round(time.monotonic() - self.started, 1)
        report["tested_now"] = self.tested
        report["seconds_per_mutant"] = report["wall_seconds"] / max(
            1, self.tested)
        report["baseline_seconds"] = self.baseline
        write_report(self.path, report)

    def work(self, worker, ready):
        """One worker's thread: set up, check the unmutated tree, then test
        mutants until none are left or the run stops."""
        try:
            self.builds.append(worker.setup())
            tier, _, detail, seconds = worker.tiers({}, "baseline")
            with self.lock:
                if tier:
                    self.errors.append(f"the unmutated tree fails the tier "
                                       f"{tier} in {worker.tree}:\n{detail}")
                for name, took in seconds.items():
                    self.baseline[name] = max(took,
                                              self.baseline.get(name, 0))
            ready.wait()
            if self.errors:
                return
            # A mutant may make a tier hang; the timeout scales with the
            # tier's time on the unmutated tree, measured under the same
            # load.
            timeouts = {n: 5 * s + 10 for n, s in self.baseline.items()}
            build_timeout = max(300, 5 * max(self.builds))
            while not stopping.is_set():
                mutant = self.next_mutant(worker)
                if mutant is None:
                    break
                outcome = worker.test(mutant, timeouts, build_timeout)
                if not stopping.is_set():
                    self.record(mutant, outcome)
        except threading.BrokenBarrierError:
            pass
        except SystemExit:  # fail() said why
            self.errors.append(f"worker {worker.index} stopped")
            ready.abort()
        except Exception as error:
            self.errors.append(f"worker {worker.index}: {error!r}")
            stopping.set()
            ready.abort()
        finally:
            worker.restore()
            if worker.env:
                worker.platform.finish(worker)


def stop_children():
    """Kills every command that runs now, and what it started."""
    stopping.set()
    with children_lock:
        for pid, tag in list(children):
            try:
                os.killpg(pid, signal.SIGKILL)
            except OSError:
                pass
            kill_tagged(tag)


def interrupt(*_):
    raise KeyboardInterrupt


def arguments():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("--platform", choices=["linux", "windows"],
                        default="linux")
    parser.add_argument("--sanitizers", action="store_true",
                        help="Linux: a last tier, the sanitizer build's unit "
                        "tests and end-to-end cases (a build more per "
                        "worker; only the survivors of the others reach it)")
    parser.add_argument("--files", nargs="+", metavar="GLOB",
                        help="the files of src/ to mutate (src/x/*.cpp)")
    parser.add_argument("--list", action="store_true",
                        help="print the chosen mutants' ids and stop")
    parser.add_argument("--sample", type=int, metavar="N",
                        help="N mutants drawn uniformly (default: all)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("-j", type=int, dest="jobs", default=cpus(),
                        help="workers (default: the CPUs)")
    parser.add_argument("--build-jobs", type=int,
                        help="jobs of each worker's build (CPUs / -j)")
    parser.add_argument("--report", help="the JSON report "
                        "(build/mutate/report.json; build/mutate/rerun.json "
                        "with --rerun-survivors)")
    parser.add_argument("--resume", action="store_true",
                        help="keep the report's results of mutants whose "
                        "file has not changed; run the rest")
    parser.add_argument("--keep-kills", metavar="REPORT",
                        help="take that report's kills and mutants that did "
                        "not compile, where the file has not changed since; "
                        "run the rest")
    parser.add_argument("--rerun-survivors", metavar="REPORT",
                        help="run only that report's survivors")
    parser.add_argument("--equivalent", default=EQUIVALENT,
                        help="the equivalent mutants' file")
    parser.add_argument("--summarize", metavar="REPORT",
                        help="print a report's summary and stop")
    return parser, parser.parse_args()


def main():
    parser, args = arguments()
    if args.summarize:
        with open(args.summarize, encoding="utf-8") as f:
            print(summary(json.load(f)))
        return 0
    platform = Linux() if args.platform == "linux" else Windows()
    platform.sanitizers = args.sanitizers
    files = source_files(args.platform, args.files)
    if not files:
        parser.error("no such files in src/")
    mutants, hashes = all_mutants(files, args.platform)
    chosen, rerun_stale = choose(args, mutants)
    if args.list:
        print("\n".join(m.id for m in chosen))
        return 0
    path = args.report or os.path.join(
        WORK, "rerun.json" if args.rerun_survivors else "report.json")
    equivalent, stale = match_equivalents(read_equivalents(args.equivalent),
                                          mutants, set(files))
    known = {m.key: record_of(m, hashes, {"status": "equivalent",
                                          "tier": None,
                                          "detail": equivalent[m.key]})
             for m in chosen if m.key in equivalent}
    # Tests only ever grow, so a mutant that a test killed in a file that
    # has not changed since is killed still: --keep-kills takes those and
    # tests the rest (the survivors, and every mutant of a changed file).
    earlier_runs = []
    if args.resume and os.path.exists(path):
        earlier_runs.append((path, {"killed", "survived", "not-compiled"}))
    if args.keep_kills:
        earlier_runs.append((args.keep_kills, {"killed", "not-compiled"}))
    for earlier_path, kept in earlier_runs:
        with open(earlier_path, encoding="utf-8") as f:
            earlier = json.load(f)
        if earlier.get("platform") == args.platform:
            for r in earlier["mutants"]:
                if (r["status"] in kept and r["key"] not in known
                        and hashes.get(r["file"]) == r["file_sha"]):
                    known[r["key"]] = r
    known = {k: r for k, r in known.items()
             if k in {m.key for m in chosen}}
    if args.rerun_survivors:
        selection = f"{len(chosen)} survivors of {args.rerun_survivors}"
    elif args.sample:
        selection = f"{len(chosen)} of {len(mutants)} mutants " \
                    f"(seed {args.seed})"
    else:
        selection = f"all {len(mutants)} mutants"
    report = {"platform": args.platform, "selection": selection,
              "files": files, "tiers": [n for n, _ in platform.tiers("", "")],
              "equivalent_stale": stale, "rerun_stale": rerun_stale}
    run = Run(report, path, chosen, known, hashes)
    jobs = max(1, min(args.jobs, run.pending))
    report["workers"] = jobs
    print(f"mutate: {len(chosen)} mutants chosen, {run.pending} to test, "
          f"{len(known)} known; the report: {path}", file=sys.stderr)
    build_jobs = args.build_jobs or max(1, cpus() // jobs)
    platform.build_jobs = build_jobs
    ready = threading.Barrier(jobs)
    threads = [threading.Thread(target=run.work, daemon=True, args=(
        Worker(k, platform, build_jobs), ready)) for k in range(1, jobs + 1)
        ] if run.pending else []
    signal.signal(signal.SIGINT, interrupt)
    signal.signal(signal.SIGTERM, interrupt)
    try:
        for t in threads:
            t.start()
        for t in threads:
            while t.is_alive():
                t.join(0.5)
    except KeyboardInterrupt:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        ready.abort()
        stop_children()
        for t in threads:
            t.join(60)
        with run.lock:
            run.save()
        print(f"mutate: stopped; {path} keeps the results so far "
              "(--resume goes on)", file=sys.stderr)
        return 130
    if run.errors:
        print("mutate: " + "\n".join(run.errors), file=sys.stderr)
        return 2
    run.save()
    print(summary(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
