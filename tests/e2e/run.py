#!/usr/bin/env python3
"""End-to-end tests: run the built tool as a user would and compare its
standard output and the settings files byte for byte.

Each case lays out the settings files in a fresh working folder, feeds the
answer from a file and checks everything the run leaves behind.

With --wine the Windows exe runs under Wine instead: the files lie under the
prefix's drive_c, the cases whose output holds a system text are left out
(Windows words them its own way) and the Windows-only cases run instead.

Some cases give the tool a standard output where every write fails; they
check the files, the input taken and the exit, and bound the run's time.
"""

import argparse
import atexit
import os
import select
import resource
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
from contextlib import contextmanager
from dataclasses import dataclass, field
from typing import Callable, Optional

LIVE = ("C:/ProgramData/Riot Games/Metadata/league_of_legends.live/"
        "league_of_legends.live.product_settings.yaml")
PBE = ("C:/ProgramData/Riot Games/Metadata/league_of_legends.pbe/"
       "league_of_legends.pbe.product_settings.yaml")

BANNER = "League of Legends 英雄联盟国际服语言切换 By.Tarnwick\n"
MENU = ("请选择客户端目标语言:\n1. 设置为中文(简体)\n2. 设置为中文(繁体)\n"
        "3. 设置为英文\n请输入1, 2或3后回车确认: ")
DEFAULT = "无提供序号,将直接使用简体中文\n"
INVALID = "无效的选择。\n"
CLOSING = "请按下回车键退出...\n"


def opening():
    return BANNER + MENU


def updated(path):
    return f"成功更新文件: {path}\n"


def absent(path):
    return f"文件不存在，跳过: {path}\n"


def read_failed(text):
    return f"读取文件失败: {text}\n"


def parse_failed(text):
    return f"解析YAML失败: {text}\n"


def write_failed(text):
    return f"写入文件失败: {text}\n"


# Numbers at the edges of what each form holds, and what the tool writes of
# them: the integer ranges, the largest, smallest and rounded doubles, and the
# texts that only look like numbers.
NUMBERS = """\
numbers:
  int_max: 9223372036854775807
  int_min: -9223372036854775808
  uint_max: 18446744073709551615
  past_uint: 18446744073709551616
  hex_max: 0xFFFFFFFFFFFFFFFF
  octal: 0o777
  two_53_plus_1: 9007199254740993
  halfway: 9007199254740993.0
  float_max: 1.7976931348623157e308
  past_float_max: 1.8e308
  smallest_normal: 2.2250738585072014e-308
  smallest_subnormal: 4.9e-324
  rounds_up: 2.4703282292062328e-324
  rounds_to_zero: 2.4703282292062327e-324
  tenth: 0.1
  third: 0.3333333333333333
  million: 1e6
  negative_zero: -0.0
  infinity: .inf
  negative_infinity: -.Inf
  not_a_number: .NaN
  sexagesimal: 1:30
settings:
  locale: en_US
  volume: 0.75
"""
NUMBERS_WRITTEN = """\
numbers:
  float_max: 1.7976931348623157e+308
  halfway: 9.007199254740992e+15
  hex_max: 18446744073709551615
  infinity: .inf
  int_max: 9223372036854775807
  int_min: -9223372036854775808
  million: 1e+06
  negative_infinity: -.inf
  negative_zero: -0
  not_a_number: .nan
  octal: 511
  past_float_max: 1.8e308
  past_uint: 1.8446744073709552e+19
  rounds_to_zero: 0
  rounds_up: 5e-324
  sexagesimal: "1:30"
  smallest_normal: 2.2250738585072014e-308
  smallest_subnormal: 5e-324
  tenth: 0.1
  third: 0.3333333333333333
  two_53_plus_1: 9007199254740993
  uint_max: 18446744073709551615
settings:
  locale: zh_TW
  volume: 0.75
"""


def large_document(locale):
    """About 4.8 MiB in the form the tool writes, so only locale changes."""
    items = "".join(f"- id: {i}\n  name: 项目{i}\n  weight: {i}.25\n"
                    for i in range(100000))
    return f"items:\n{items}settings:\n  locale: {locale}\n"


# A settings file as the client writes it, and what the tool makes of it.
CLIENT_FILE = """\
install_settings:
    create_shortcut: false
    install_path: "C:/Riot Games/League of Legends"
settings:
    locale: "en_AU"
    region: "OC1"
"""


def client_file_with(locale):
    return f"""\
install_settings:
  create_shortcut: false
  install_path: C:/Riot Games/League of Legends
settings:
  locale: {locale}
  region: OC1
"""


@dataclass
class Case:
    name: str
    answer: bytes | str
    live: Optional[bytes | str] = None  # None: the file is absent
    pbe: Optional[bytes | str] = None
    expect_out: str = ""
    expect_live: Optional[bytes | str] = None  # None: as it was
    expect_pbe: Optional[bytes | str] = None
    # Runs in the working folder before the tool; may change the layout.
    prepare: Optional[Callable[[str], None]] = None
    # Checks what prepare set up (modes and the like) after the run.
    check: Optional[Callable[[str], Optional[str]]] = None
    # Permissions count: as root the tool runs as nobody (uid 65534), as
    # anyone else as that user, whom a mode denies like anyone.
    unprivileged: bool = False
    file_size_limit: Optional[int] = None
    # Windows only: a file that another process holds open, sharing nothing,
    # while the tool runs.
    held: Optional[str] = None
    # Standard input becomes a pipe that stays open: the answer goes in at
    # once, these bytes once the end-of-run text has come out.
    later: Optional[bytes] = None
    # What the tool must leave unread of its standard input (the pipe's
    # rest, or the answer file's bytes past its final offset).
    expect_unread: Optional[bytes] = None
    # Standard output where every write fails (one of FAILING_STDOUT)
    # instead of the pipe whose bytes expect_out holds; no output is then
    # checked.
    stdout: Optional[str] = None
    # Standard input closed, as when the tool is started without one (every
    # read fails with EBADF): the answer file is not read, and the files'
    # descriptors start at 0.
    closed_stdin: bool = False
    # Variables added to the tool's environment (a preloaded shim's).
    env: Optional[dict] = None
    # How long the run may take: a run that does not end is a failure.
    seconds: int = 300



@contextmanager
def built_shim(source):
    """The C file source of this folder built into a shared library in a
    temporary folder, for LD_PRELOAD; removed afterwards."""
    folder = tempfile.mkdtemp(prefix="lol-locale-shim-")
    try:
        library = os.path.join(folder, os.path.splitext(source)[0] + ".so")
        subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", library,
                        os.path.join(os.path.dirname(os.path.abspath(
                            __file__)), source), "-ldl"],
                       check=True)
        yield library
    finally:
        shutil.rmtree(folder, ignore_errors=True)

# The cases that the 32-bit Windows exe runs too, by name (--i686). Where no
# 32-bit program runs natively it runs under emulation, too slowly for the
# whole set, so these are the cases where a 32-bit build can differ (numbers,
# sizes, encodings, the stack) and where a player's trust is at stake.
I686_CASES = {
    "1 is simplified Chinese",  # the worked rewrite of a real client file
    "numbers at the edges of their forms keep their values",
    "a UTF-8 byte order mark and CR LF",
    "UTF-16LE with a byte order mark",
    "a document larger than 4 MiB is rewritten whole",
    "a document nested 10000 levels deep is rewritten",
    "a read-only file fails to open for writing, untouched",
    "a file that does not parse is left alone",
    "a broken character and Enter end the final wait",  # the pipe path
    # A write that takes nothing ends the output instead of being retried.
    "an update, standard output a full pipe that does not block",
}


def as_bytes(x):
    return x.encode() if isinstance(x, str) else x


def case_list():
    both = dict(live=CLIENT_FILE, pbe=CLIENT_FILE)
    cases = []

    # The answer and what it chooses.
    for name, answer, locale, extra in [
        ("enter alone takes the default", "\n", "zh_CN", DEFAULT),
        ("spaces alone take the default", "   \n", "zh_CN", DEFAULT),
        ("tabs alone take the default", "\t\t\r\n", "zh_CN", DEFAULT),
        ("ideographic spaces take the default", "\u3000\u3000\n", "zh_CN",
         DEFAULT),
        ("an empty input takes the default", "", "zh_CN", DEFAULT),
        ("1 is simplified Chinese", "1\n", "zh_CN", ""),
        ("2 is traditional Chinese", "2\n", "zh_TW", ""),
        (" 3 with spaces around is English", " 3 \n", "en_US", ""),
        ("the answer may end without a line feed", "3", "en_US", ""),
        ("CR LF ends a line too", "2\r\n", "zh_TW", ""),
        ("lines after the answer are dropped", "2\nfoo\nbar\n", "zh_TW", ""),
    ]:
        cases.append(Case(
            name, answer=answer, **both,
            expect_out=opening() + extra + updated(LIVE) + updated(PBE)
            + CLOSING,
            expect_live=client_file_with(locale),
            expect_pbe=client_file_with(locale)))

    # A standard input that cannot be read is an empty answer, and the
    # final wait ends at once. A tool that retried the failed read would
    # not end, hence the bound on the time. On Linux the files then get
    # descriptor 0, and give it back.
    cases.append(Case(
        "a closed standard input takes the default", answer="2\n", **both,
        closed_stdin=True, seconds=60, expect_unread=b"2\n",
        expect_out=opening() + DEFAULT + updated(LIVE) + updated(PBE)
        + CLOSING,
        expect_live=client_file_with("zh_CN"),
        expect_pbe=client_file_with("zh_CN")))

    for name, answer in [
        ("full-width one is invalid", "\uff11\n"),
        ("01 is invalid", "01\n"),
        ("1. is invalid", "1.\n"),
        ("12 is invalid", "12\n"),
        ("1 2 is invalid", "1 2\n"),
        ("an invalid byte is no white space", "1\xff\n".encode("latin-1")),
        ("white space inside counts", "\u30001\u3000\u3000 2\n"),
    ]:
        cases.append(Case(name, answer=answer, **both,
                          expect_out=opening() + INVALID))

    # Which targets exist.
    cases += [
        Case("neither installation exists", answer="1\n",
             expect_out=opening() + absent(LIVE) + absent(PBE) + CLOSING),
        Case("only live exists", answer="2\n", live=CLIENT_FILE,
             expect_out=opening() + updated(LIVE) + absent(PBE) + CLOSING,
             expect_live=client_file_with("zh_TW")),
        Case("only pbe exists", answer="3\n", pbe=CLIENT_FILE,
             expect_out=opening() + absent(LIVE) + updated(PBE) + CLOSING,
             expect_pbe=client_file_with("en_US")),
    ]

    # The shapes of settings.
    for name, before, after in [
        ("no settings key is rewritten unchanged",
         "name: demo\n", "name: demo\n"),
        ("a null settings stays null", "settings:\n", "settings: null\n"),
        ("a scalar settings stays", "settings: 12\n", "settings: 12\n"),
        ("a sequence settings stays",
         "settings: [a, b]\n", "settings:\n- a\n- b\n"),
        ("an empty settings mapping gains locale",
         "settings: {}\n", "settings:\n  locale: zh_TW\n"),
        ("settings without locale gains it",
         "settings:\n  volume: 0.75\n",
         "settings:\n  locale: zh_TW\n  volume: 0.75\n"),
        ("a number locale is replaced",
         "settings:\n  locale: 12\n", "settings:\n  locale: zh_TW\n"),
        ("a nested locale is replaced",
         "settings:\n  locale: {a: 1}\n", "settings:\n  locale: zh_TW\n"),
        ("a locale that is already right is rewritten",
         'settings:\n    locale: "zh_TW"\n', "settings:\n  locale: zh_TW\n"),
        ("only the exact key settings counts",
         "Settings:\n  a: 1\nlocale: en_US\n",
         "Settings:\n  a: 1\nlocale: en_US\n"),
        ("an empty file becomes an empty mapping", "", "{}\n"),
        ("a UTF-8 byte order mark and CR LF",
         b"\xef\xbb\xbfsettings:\r\n    locale: \"en_AU\"\r\n",
         "settings:\n  locale: zh_TW\n"),
        ("UTF-16LE with a byte order mark",
         "\ufeffsettings:\r\n    locale: \"en_AU\"\r\n    name: \"英雄\"\r\n"
         .encode("utf-16-le"),
         "settings:\n  locale: zh_TW\n  name: 英雄\n"),
        ("numbers at the edges of their forms keep their values",
         NUMBERS, NUMBERS_WRITTEN),
        ("a document larger than 4 MiB is rewritten whole",
         large_document("en_US"), large_document("zh_TW")),
    ]:
        cases.append(Case(
            name, answer="2\n", live=before,
            expect_out=opening() + updated(LIVE) + absent(PBE) + CLOSING,
            expect_live=after))

    # The final wait takes one character, and returns on the Enter after a
    # broken one.
    for name, later, unread in [
        ("Enter alone ends the final wait", b"\nrest\n", b"rest\n"),
        ("white space before Enter is passed over",
         "\u3000 \nrest\n".encode(), b"rest\n"),
        ("the final wait takes one character and no more",
         "好\nrest\n".encode(), b"\nrest\n"),
        ("a broken character and Enter end the final wait", b"\xe4\n", b""),
        ("a broken character and Enter leave the next line",
         b"\xe4\xbd\nrest\n", b"rest\n"),
        ("an invalid byte ends the final wait", b"\xff\nrest\n",
         b"\nrest\n"),
        ("a lead byte of an overlong form ends the final wait at once",
         b"\xc0\x80\nrest\n", b"\x80\nrest\n"),
        ("an overlong form ends the final wait at its second byte",
         b"\xe0\x9f\xbf\nrest\n", b"\xbf\nrest\n"),
        ("a surrogate ends the final wait at its second byte",
         b"\xed\xa0\x80\nrest\n", b"\x80\nrest\n"),
        ("a value past U+10FFFF ends the final wait at its second byte",
         b"\xf4\x90\x80\x80\nrest\n", b"\x80\x80\nrest\n"),
        ("a character of four bytes is taken whole",
         "\U0001D11E\nrest\n".encode(), b"\nrest\n"),
    ]:
        cases.append(Case(
            name, answer="2\n", live=CLIENT_FILE, later=later,
            expect_unread=unread,
            expect_out=opening() + updated(LIVE) + absent(PBE) + CLOSING,
            expect_live=client_file_with("zh_TW")))

    # Failures.
    broken = "settings:\n  locale: [en_US\n"
    cases += [
        Case("a file that does not parse is left alone", answer="1\n",
             live=broken, pbe=CLIENT_FILE,
             expect_out=opening() + parse_failed(
                 "yaml: line 2: did not find expected ',' or ']'")
             + updated(PBE) + CLOSING,
             expect_pbe=client_file_with("zh_CN")),
        Case("a folder in place of the file fails to read and waits",
             answer="1\n", pbe=CLIENT_FILE,
             prepare=lambda d: os.makedirs(os.path.join(d, LIVE)),
             expect_out=opening() + read_failed(f"read {LIVE}: Is a directory")
             + updated(PBE) + CLOSING,
             expect_pbe=client_file_with("zh_CN")),
        Case("an unreadable file fails to read and waits", answer="1\n",
             live=CLIENT_FILE, unprivileged=True,
             prepare=lambda d: os.chmod(os.path.join(d, LIVE), 0o200),
             expect_out=opening()
             + read_failed(f"open {LIVE}: Permission denied")
             + absent(PBE) + CLOSING),
        Case("a read-only file fails to open for writing", answer="1\n",
             live=CLIENT_FILE, unprivileged=True,
             prepare=lambda d: os.chmod(os.path.join(d, LIVE), 0o444),
             check=lambda d: mode_is(d, LIVE, 0o444),
             expect_out=opening()
             + write_failed(f"open {LIVE}: Permission denied")
             + absent(PBE) + CLOSING),
        Case("a full disk leaves the old content", answer="2\n",
             live="settings:\n  a: 0x1\n", file_size_limit=24,
             expect_out=opening()
             + write_failed(f"write {LIVE}: File too large")
             + absent(PBE) + CLOSING),
    ]

    # Standard output where every write fails. The dialogue goes on as with
    # the output read: the same files, the same input taken (each answer
    # line fills the first 4096-byte read, so the waits read their Enter
    # from the file), status 0, nothing on standard error. A tool that
    # retried a failed write would not end, hence the bound on the time.
    pad = b" " * 4094
    for name, answer, layout, expect_out in [
        ("an update", pad + b"2\n\nrest\n",
         dict(**both, expect_live=client_file_with("zh_TW"),
              expect_pbe=client_file_with("zh_TW")),
         opening() + updated(LIVE) + updated(PBE) + CLOSING),
        ("a failed read waits", pad + b"1\n\n\nrest\n",
         dict(pbe=CLIENT_FILE, expect_pbe=client_file_with("zh_CN"),
              prepare=lambda d: os.makedirs(os.path.join(d, LIVE))),
         opening() + read_failed(f"read {LIVE}: Is a directory")
         + updated(PBE) + CLOSING),
        ("an invalid answer", pad[1:] + b"12\nrest\n", both,
         opening() + INVALID),
    ]:
        for stdout in [None, *FAILING_STDOUT]:
            cases.append(Case(
                f"{name}, standard output {stdout or 'read'}", answer=answer,
                **layout, stdout=stdout, seconds=60, expect_unread=b"rest\n",
                expect_out="" if stdout else expect_out))
    return cases


# Standard outputs where every write fails: with no descriptor at all
# (EBADF), the full device (ENOSPC), a pipe whose reader has gone (EPIPE,
# and SIGPIPE unless the tool ignores it), a full pipe that does not block
# (EAGAIN). A blocking pipe that nobody reads is left out: there a write
# waits for the reader, as it should.
FAILING_STDOUT = ("closed", "the full device", "a pipe without a reader",
                  "a full pipe that does not block")


def open_failing_stdout(kind):
    """The tool's standard output of that kind, as subprocess takes it, and
    the descriptors to close after the run. For "closed" it is the null
    device, which the tool's process closes before the tool starts."""
    if kind == "closed":
        return subprocess.DEVNULL, []
    if kind == "the full device":
        fd = os.open("/dev/full", os.O_WRONLY)
        return fd, [fd]
    reader, writer = os.pipe()
    if kind == "a pipe without a reader":
        os.close(reader)
        return writer, [writer]
    os.set_blocking(writer, False)
    for size in (65536, 1):  # to the last byte of room
        try:
            while True:
                os.write(writer, b"x" * size)
        except BlockingIOError:
            pass
    return writer, [reader, writer]


def drain_fifo(folder, path, old, received):
    """Makes path a named pipe that gives old to the tool's read and takes
    in what the tool writes back."""
    full = os.path.join(folder, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    os.mkfifo(full)

    def serve():
        with open(full, "wb") as f:  # waits for the tool's read
            f.write(as_bytes(old))
        with open(full, "rb") as f:  # waits for the tool's write
            received.append(f.read())

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    return thread


def unix_case_list():
    """Cases that need a Unix file system: targets that are no regular file
    are written to as they are."""
    received = []
    readers = []

    def received_text(folder):
        readers[0].join(timeout=10)
        expected = [as_bytes(client_file_with("zh_TW"))]
        return (None if received == expected
                else f"the pipe's reader got {received!r}")

    return [
        Case("a named pipe is written to as it is", answer="2\n",
             prepare=lambda d: readers.append(
                 drain_fifo(d, LIVE, CLIENT_FILE, received)),
             check=received_text,
             expect_out=opening() + updated(LIVE) + absent(PBE) + CLOSING),
        Case("the null device is written to as it is", answer="2\n",
             prepare=lambda d: (
                 os.makedirs(os.path.dirname(os.path.join(d, LIVE))),
                 os.symlink("/dev/null", os.path.join(d, LIVE))),
             expect_out=opening() + updated(LIVE) + absent(PBE) + CLOSING),
        # The answer line fills the first 4096-byte read exactly, so the
        # waits read what follows it from the file.
        Case("each wait takes one character of the file, also a broken one",
             answer=b" " * 4094 + b"1\n" + b"\xe4\nx\nrest\n",
             pbe=CLIENT_FILE, expect_unread=b"\nrest\n",
             prepare=lambda d: os.makedirs(os.path.join(d, LIVE)),
             expect_out=opening() + read_failed(f"read {LIVE}: Is a directory")
             + updated(PBE) + CLOSING,
             expect_pbe=client_file_with("zh_CN")),
    ]


# Under Wine: the loader, the prefix's drive_c, the helper that holds a
# file open and the one that gives the tool a full pipe; set by main.
WINE = None


def has_system_text(case):
    """True when the expected output quotes the system's own error text."""
    return any(prefix in case.expect_out
               for prefix in ("读取文件失败: ", "写入文件失败: "))


def windows_path(path):
    return path.replace("/", "\\")


def attrib(*args):
    """Runs Windows' attrib in the prefix and gives its output."""
    proc = subprocess.run([WINE["loader"], "cmd", "/c", "attrib", *args],
                          capture_output=True, timeout=300, check=True)
    return proc.stdout.decode("utf-8", "replace")


def attributes_of(path):
    """attrib's flag letters for path, such as "AR"."""
    line = attrib(windows_path(path)).splitlines()[0]
    return "".join(line[:line.index("C:")].split())


def windows_case_list():
    access_denied = WINE["access_denied"]
    cases = []
    for name, flag in [("a read-only", "R"), ("a hidden", "H"),
                       ("a system", "S")]:
        cases.append(Case(
            f"{name} file fails to open for writing, untouched",
            answer="1\n", live=CLIENT_FILE, pbe=CLIENT_FILE,
            prepare=lambda d, flag=flag: attrib(f"+{flag}", windows_path(LIVE)),
            check=lambda d, flag=flag: (
                None if flag in attributes_of(LIVE)
                else f"attributes {attributes_of(LIVE)}, expected {flag}"),
            expect_out=opening()
            + write_failed(f"open {LIVE}: {access_denied}")
            + updated(PBE) + CLOSING,
            expect_pbe=client_file_with("zh_CN")))
    # The main thread's default stack (2 MiB in the 32-bit exe) holds a
    # document as deep as reading allows: nothing recurses per level.
    cases.append(Case(
        "a document nested 10000 levels deep is rewritten", answer="1\n",
        live="a: " + "[" * 9999 + "]" * 9999 + "\n",
        expect_out=opening() + updated(LIVE) + absent(PBE) + CLOSING,
        expect_live="a:\n" + "- " * 9998 + "[]\n"))
    cases.append(Case(
        "a file held by a program sharing nothing fails to read and waits",
        answer="2\n", live=CLIENT_FILE, pbe=CLIENT_FILE, held=LIVE,
        expect_out=opening()
        + read_failed(f"open {LIVE}: {WINE['sharing_violation']}")
        + updated(PBE) + CLOSING,
        expect_pbe=client_file_with("zh_TW")))
    return cases


def mode_is(folder, path, mode):
    actual = stat.S_IMODE(os.stat(os.path.join(folder, path)).st_mode)
    return None if actual == mode else f"mode {actual:o}, expected {mode:o}"


def lay_out(folder, path, content):
    full = os.path.join(folder, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(as_bytes(content))


def read_back(folder, path):
    """The bytes of the file at path, None when there is none. A file that
    a case made unreadable is read with its owner's read bit set for the
    moment, and keeps its mode."""
    full = os.path.join(folder, path)
    if not os.path.isfile(full):
        return None
    mode = stat.S_IMODE(os.stat(full).st_mode)
    unreadable = not os.access(full, os.R_OK)
    if unreadable:
        os.chmod(full, mode | stat.S_IRUSR)
    try:
        with open(full, "rb") as f:
            return f.read()
    finally:
        if unreadable:
            os.chmod(full, mode)


class Skip(Exception):
    """A case that cannot run here; the text says why."""


NOBODY = 65534


def reachable_by(uid, gid, path):
    """None when the user uid (of the group gid) may enter every folder on
    the way to path, else the folder nearest to path that stops it."""
    folder = os.path.dirname(os.path.abspath(path))
    while True:
        info = os.stat(folder)
        if info.st_uid == uid:
            allowed = info.st_mode & stat.S_IXUSR
        elif info.st_gid == gid:
            allowed = info.st_mode & stat.S_IXGRP
        else:
            allowed = info.st_mode & stat.S_IXOTH
        if not allowed:
            return folder
        if folder == os.path.dirname(folder):
            return None
        folder = os.path.dirname(folder)


# As root: for each tool, the copy that nobody runs, or why there is none;
# made on first use and removed at exit.
_nobody_copies = {}


def binary_for_nobody(binary):
    """The path of a copy of binary that nobody can run, in a folder of its
    own: the build's folder may lie where only its owner enters (a clone in
    /root, or in a mktemp -d folder). Raises Skip when nobody can run a
    copy from nowhere here."""
    if binary not in _nobody_copies:
        _nobody_copies[binary] = copy_for_nobody(binary)
    copy = _nobody_copies[binary]
    if isinstance(copy, Skip):
        raise copy
    return copy


def copy_for_nobody(binary):
    """The copy of binary that binary_for_nobody gives, or the Skip that
    says why there is none."""
    try:
        subprocess.run(["true"], user=NOBODY, group=NOBODY, extra_groups=[],
                       check=True, timeout=60)
    except (OSError, subprocess.SubprocessError) as error:
        return Skip(f"this root cannot run a program as uid {NOBODY} "
                    f"({error})")
    stops = []
    for base in dict.fromkeys([tempfile.gettempdir(), "/tmp", "/var/tmp",
                               "/dev/shm"]):
        if not os.path.isdir(base):
            continue
        if (stop := reachable_by(NOBODY, NOBODY, os.path.join(base, "x"))):
            stops.append(f"{stop} (mode "
                         f"{stat.S_IMODE(os.stat(stop).st_mode):o})")
            continue
        folder = tempfile.mkdtemp(prefix="lol-locale-e2e-bin-", dir=base)
        atexit.register(shutil.rmtree, folder, ignore_errors=True)
        os.chmod(folder, 0o755)
        copy = os.path.join(folder, os.path.basename(binary))
        shutil.copy(binary, copy)
        os.chmod(copy, 0o755)
        return copy
    return Skip(f"uid {NOBODY} can enter no temporary folder to run a copy "
                f"of the tool from: it stops at {', '.join(stops)}")


def modes_deny_this_user():
    """True when a file of mode 0 is closed to this user, as to anyone
    without the power to pass over modes."""
    with tempfile.TemporaryDirectory(prefix="lol-locale-e2e-mode-") as folder:
        probe = os.path.join(folder, "probe")
        with open(probe, "wb"):
            pass
        os.chmod(probe, 0)
        try:
            with open(probe, "rb"):
                return False
        except PermissionError:
            return True


def unprivileged_command(binary):
    """The command that runs the tool so that permissions count; raises
    Skip when that cannot be done here."""
    if os.getuid() == 0:
        return [binary_for_nobody(binary)]
    if not modes_deny_this_user():
        raise Skip(f"uid {os.getuid()} passes over file modes (it may hold "
                   "CAP_DAC_OVERRIDE), so the case needs another user")
    return [binary]


def run_case(binary, case):
    folder = tempfile.mkdtemp(prefix="lol-locale-e2e-")
    holder = None
    if WINE:
        # The tool's C: is the prefix's drive_c; the folder's C: leads there.
        os.symlink(WINE["drive_c"], os.path.join(folder, "C:"))
    try:
        for path, content in [(LIVE, case.live), (PBE, case.pbe)]:
            if content is not None:
                lay_out(folder, path, content)
        if case.prepare:
            case.prepare(folder)
        answer_file = os.path.join(folder, "answer")
        with open(answer_file, "wb") as f:
            f.write(as_bytes(case.answer))

        def limits():
            # SIGXFSZ as a shell leaves it: the tool must not end at the
            # limit, in the middle of a file.
            if case.file_size_limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE,
                                   (case.file_size_limit,
                                    case.file_size_limit))
            if case.stdout == "closed":
                os.close(1)
            if case.closed_stdin:
                os.close(0)
            if case.unprivileged and os.getuid() == 0:
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)

        command = [WINE["loader"], binary] if WINE else [binary]
        if case.unprivileged:
            for root, dirs, _ in os.walk(folder):
                os.chmod(root, 0o755)
            if not WINE:
                command = unprivileged_command(binary)
        if case.held:
            holder = subprocess.Popen(
                [WINE["loader"], WINE["helper"], windows_path(case.held)],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            if holder.stdout.readline().strip() != b"held":
                return ["the helper could not hold the file"]
        env = dict(os.environ, **case.env) if case.env else None
        problems = []
        if case.later is None:
            if WINE and case.stdout == "a full pipe that does not block":
                # Wine waits for room in a Unix pipe that does not block, as
                # in one that does; a Windows pipe that does not wait takes
                # no bytes instead, and the helper gives the tool one.
                if not WINE["pipe_helper"]:
                    raise Skip("no --pipe-helper to give the tool a full "
                               "pipe")
                stdout, opened = subprocess.DEVNULL, []
                command = [WINE["loader"], WINE["pipe_helper"],
                           "Z:" + windows_path(binary)]
            elif case.stdout:
                stdout, opened = open_failing_stdout(case.stdout)
            else:
                stdout, opened = subprocess.PIPE, []
            try:
                with open(answer_file, "rb") as stdin:
                    proc = subprocess.run(
                        command, stdin=stdin, stdout=stdout,
                        stderr=subprocess.PIPE, cwd=folder, env=env,
                        timeout=case.seconds, preexec_fn=limits)
                    unread = stdin.read()  # from where the tool left off
            except subprocess.TimeoutExpired:
                return [f"the tool did not end within {case.seconds} s"]
            finally:
                for fd in opened:
                    os.close(fd)
        else:
            proc, unread, problem = run_with_pipe(command, folder, case,
                                                  limits, env)
            if problem:
                problems.append(problem)
        if holder:
            holder.communicate(b"\n", timeout=300)
            holder = None
        if proc.returncode != 0:
            problems.append(f"exit status {proc.returncode}")
        if proc.stderr:
            problems.append(f"standard error: {proc.stderr!r}")
        if case.expect_unread is not None and unread != case.expect_unread:
            shown = (repr(unread) if len(unread) <= 80 else
                     f"{len(unread)} bytes ending {unread[-40:]!r}")
            problems.append(f"left unread {shown}, expected "
                            f"{case.expect_unread!r}")
        out = (proc.stdout or b"").decode("utf-8", "replace")
        if case.stdout is None and out != case.expect_out:
            problems.append(f"standard output:\n  got      {out!r}\n"
                            f"  expected {case.expect_out!r}")
        for path, before, after in [(LIVE, case.live, case.expect_live),
                                    (PBE, case.pbe, case.expect_pbe)]:
            expected = after if after is not None else before
            if case.prepare and before is None:
                continue  # the case made something else of that path
            actual = read_back(folder, path)
            if (None if expected is None else as_bytes(expected)) != actual:
                problems.append(f"{path}:\n  got      {actual!r}\n"
                                f"  expected {as_bytes(expected)!r}")
        if case.check:
            if (problem := case.check(folder)):
                problems.append(problem)
        return problems
    finally:
        if holder:
            holder.kill()
            holder.wait()
        for root, dirs, files in os.walk(folder):
            os.chmod(root, 0o755)
        shutil.rmtree(folder, ignore_errors=True)
        if WINE:
            riot = os.path.join(WINE["drive_c"], "ProgramData", "Riot Games")
            if os.path.exists(riot):
                # attrib's marks make Wine's files read-only for Unix too.
                for root, dirs, files in os.walk(riot):
                    for name in files:
                        os.chmod(os.path.join(root, name), 0o644)
                shutil.rmtree(riot)


def next_output(proc, deadline):
    """The next bytes of proc's standard output; none once it has ended or
    the deadline (of time.monotonic()) has passed."""
    left = deadline - time.monotonic()
    if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
        return b""
    return os.read(proc.stdout.fileno(), 65536)


def left_unread(reader):
    """What is still in the pipe whose read end reader is."""
    os.set_blocking(reader, False)
    unread = b""
    try:
        while (chunk := os.read(reader, 65536)):
            unread += chunk
    except BlockingIOError:
        pass
    return unread


def run_with_pipe(command, folder, case, limits, env=None):
    """Runs the tool with a pipe for standard input that stays open: the
    answer goes in first, case.later after the end-of-run text. Gives the
    finished process (its output as bytes), what is left in the pipe, and
    a problem when the tool did not end."""
    reader, writer = os.pipe()
    proc = subprocess.Popen(command, stdin=reader, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=folder, env=env,
                            preexec_fn=limits)
    problem = None
    out = b""
    try:
        os.write(writer, as_bytes(case.answer))
        deadline = time.monotonic() + 300
        while not out.endswith(CLOSING.encode()):
            chunk = next_output(proc, deadline)
            if not chunk:
                break
            out += chunk
        os.write(writer, case.later)
        try:
            proc.wait(timeout=300)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            problem = "the tool did not end after its final wait's input"
        proc.stdout = out + proc.stdout.read()
        proc.stderr = proc.stderr.read()
        unread = left_unread(reader)
        return proc, unread, problem
    finally:
        os.close(reader)
        os.close(writer)


PASSED, FAILED, SKIPPED = "passed", "failed", "skipped"


def outcome(name, run, show_ok=True):
    """Runs one case (run gives its problems, or raises Skip) and prints how
    it went; gives PASSED, FAILED or SKIPPED."""
    try:
        problems = run()
    except Skip as why:
        print(f"skip {name}: {why}")
        return SKIPPED
    if problems:
        print(f"FAIL {name}")
        for p in problems:
            print("  " + p.replace("\n", "\n  "))
        return FAILED
    if show_ok:
        print(f"ok   {name}")
    return PASSED


def summary(outcomes):
    """The counts line that ends each harness's output, which
    tests/windows/run-tests.sh reads too."""
    return (f"{outcomes.count(PASSED)} passed, {outcomes.count(FAILED)} "
            f"failed, {outcomes.count(SKIPPED)} skipped")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin", required=True, help="the tool to run")
    parser.add_argument("-k", default="", help="only cases whose name has this")
    parser.add_argument("--wine", metavar="LOADER",
                        help="run the Windows exe with this Wine loader, in "
                        "the prefix that WINEPREFIX names")
    parser.add_argument("--helper", help="with --wine: hold-open.exe")
    parser.add_argument("--pipe-helper", help="with --wine: full-pipe.exe")
    parser.add_argument("--i686", action="store_true",
                        help="with --wine: only the cases that the 32-bit "
                        "exe runs too")
    args = parser.parse_args()
    if args.i686 and not args.wine:
        parser.error("--i686 goes with --wine")
    binary = os.path.abspath(args.bin)
    cases = case_list()
    if args.wine:
        global WINE
        WINE = {
            "loader": args.wine,
            "drive_c": os.path.join(os.environ["WINEPREFIX"], "drive_c"),
            "helper": os.path.abspath(args.helper),
            "pipe_helper": args.pipe_helper and os.path.abspath(
                args.pipe_helper),
            # Wine's texts for ERROR_ACCESS_DENIED and ERROR_SHARING_VIOLATION.
            "access_denied": "Access denied.",
            "sharing_violation": "Sharing violation.",
        }
        cases = [c for c in cases if not has_system_text(c)]
        cases += windows_case_list()
    else:
        cases += unix_case_list()
    if args.i686:
        unknown = I686_CASES - {c.name for c in cases}
        if unknown:
            print(f"no such cases: {sorted(unknown)}")
            return 1
        cases = [c for c in cases if c.name in I686_CASES]
    outcomes = [outcome(case.name, lambda case=case: run_case(binary, case))
                for case in cases if args.k in case.name]
    print(summary(outcomes))
    return 1 if FAILED in outcomes else 0


if __name__ == "__main__":
    sys.exit(main())
