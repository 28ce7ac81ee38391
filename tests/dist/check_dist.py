#!/usr/bin/env python3
"""Checks the release zip that `make dist` made against what it promises:
the five files in their order, the exe as built with no link time in its
header, checksums that match, the guide in a form Notepad shows, our
licence, and a notice for each component the link map shows in the exe
(code of another origin inside a library member included) and for nothing
else.

    check_dist.py [--build build/windows] [--dist build/dist]
"""

import argparse
import hashlib
import os
import pathlib
import re
import struct
import subprocess
import sys
import time
import unittest
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
FILES = ["lol-locale.exe", "README.txt", "LICENSE",
         "THIRD-PARTY-NOTICES.txt", "SHA256SUMS"]

# Which component each library in the link belongs to. A library missing
# here fails the notices test until someone has looked at its licence.
COMPONENTS = {
    "libyaml.a": "LibYAML",
    "libutf8proc.a": "utf8proc",
    "crt2.o": "MinGW-w64 runtime",
    "libmingw32.a": "MinGW-w64 runtime",
    "libmingwex.a": "MinGW-w64 runtime",
    "libmoldname.a": "MinGW-w64 runtime",
    "libmsvcrt.a": "MinGW-w64 runtime",
    "libkernel32.a": "MinGW-w64 runtime",
    "libuser32.a": "MinGW-w64 runtime",
    "libadvapi32.a": "MinGW-w64 runtime",
    "libshell32.a": "MinGW-w64 runtime",
    "libpthread.a": "winpthreads",
    "libwinpthread.a": "winpthreads",
    "crtbegin.o": "GCC runtime libraries",
    "crtend.o": "GCC runtime libraries",
    "libgcc.a": "GCC runtime libraries",
    "libgcc_eh.a": "GCC runtime libraries",
    "libstdc++.a": "GCC runtime libraries",
}
# Members that carry code of another origin too, with a section of its own.
MEMBERS = {
    ("libstdc++.a", "floating_to_chars.o"): "Ryu",
    ("libstdc++.a", "floating_from_chars.o"): "fast_float",
}
# Ours: the build folder's own objects and libraries.
OWN = {"objects.a", "libsettingsdoc.a", "libplatform.a", "libconsoletext.a"}


def words(text):
    """Text with its line breaks and runs of spaces as single spaces, so that
    a licence compares the same in CR LF or LF."""
    return " ".join(text.split())


class DistCheck(unittest.TestCase):
    build = ROOT / "build" / "windows"
    dist = ROOT / "build" / "dist"

    @classmethod
    def setUpClass(cls):
        zips = sorted(cls.dist.glob("lol-locale-*-win32.zip"))
        if len(zips) != 1:
            raise AssertionError(f"expected one release zip in {cls.dist},"
                                 f" found {[z.name for z in zips]}")
        cls.zip_path = zips[0]
        with zipfile.ZipFile(cls.zip_path) as archive:
            cls.infos = archive.infolist()
            cls.files = {i.filename: archive.read(i) for i in cls.infos}

    def test_named_after_the_project_version(self):
        cache = (self.build / "CMakeCache.txt").read_text()
        version = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.+)$", cache,
                            re.M).group(1)
        project = re.search(r"project\(lol-locale VERSION (\S+)",
                            (ROOT / "CMakeLists.txt").read_text()).group(1)
        self.assertEqual(version, project)
        self.assertEqual(self.zip_path.name, f"lol-locale-{version}-win32.zip")

    def test_the_five_files_in_order_dated_with_the_last_commit(self):
        self.assertEqual([i.filename for i in self.infos], FILES)
        released = os.environ.get("SOURCE_DATE_EPOCH") or subprocess.run(
            ["git", "-C", str(ROOT), "log", "-1", "--format=%ct"],
            check=True, capture_output=True, text=True).stdout
        stamp = time.gmtime(int(released))
        expected = stamp[:5] + (stamp[5] - stamp[5] % 2,)
        for info in self.infos:
            mode = 0o100755 if info.filename.endswith(".exe") else 0o100644
            self.assertEqual(
                (info.date_time, info.create_system, info.external_attr >> 16),
                (expected, 3, mode), info.filename)

    def test_the_exe_as_built_and_checksums_that_match(self):
        self.assertEqual(self.files["lol-locale.exe"],
                         (self.build / "lol-locale.exe").read_bytes())
        listed = {}
        for line in self.files["SHA256SUMS"].decode("ascii").splitlines():
            digest, name = re.fullmatch(r"([0-9a-f]{64})  (\S+)", line).groups()
            listed[name] = digest
        self.assertEqual(sorted(listed), sorted(FILES[:-1]))
        for name, digest in listed.items():
            self.assertEqual(hashlib.sha256(self.files[name]).hexdigest(),
                             digest, name)

    def test_the_exe_carries_no_link_time(self):
        exe = self.files["lol-locale.exe"]
        pe = struct.unpack_from("<I", exe, 0x3C)[0]
        self.assertEqual(exe[pe:pe + 4], b"PE\0\0")
        self.assertEqual(struct.unpack_from("<I", exe, pe + 8)[0], 0,
                         "TimeDateStamp of the file header")
        # The debug directory would carry another time stamp.
        optional = pe + 24
        debug_rva, debug_size = struct.unpack_from("<II", exe,
                                                   optional + 96 + 6 * 8)
        self.assertEqual((debug_rva, debug_size), (0, 0), "debug directory")

    def test_the_guide_in_utf8_with_a_bom_and_cr_lf(self):
        guide = self.files["README.txt"]
        self.assertTrue(guide.startswith(b"\xef\xbb\xbf"))
        self.assertNotIn(b"\n", guide.replace(b"\r\n", b""), "a bare LF")
        self.assertNotIn(b"\r", guide.replace(b"\r\n", b""), "a bare CR")
        guide.decode("utf-8")

    def test_the_guide_explains_every_message_of_the_tool(self):
        guide = self.files["README.txt"].decode("utf-8-sig")
        source = (ROOT / "src" / "main.cpp").read_text()
        # Every text of the tool's own in Chinese: the menu's lines and the
        # messages (some said whole, some as the first part of a message,
        # some kept as constants), all but the banner, which names the tool.
        banner = re.search(r'kBanner =\s*"([^"]*)"', source).group(1)
        messages = [m for m in re.findall(r'"([^"]*)"', source)
                    if re.search(r"[\u4e00-\u9fff]", m) and m != banner]
        messages = [m.removesuffix("\\n").removesuffix(": ")
                    for m in messages]
        self.assertGreaterEqual(len(messages), 12)
        for message in messages:
            self.assertIn(message, guide)

    def test_our_licence(self):
        self.assertEqual(self.files["LICENSE"].replace(b"\r\n", b"\n"),
                         (ROOT / "LICENSE").read_bytes())
        self.assertIn(b"MIT License", self.files["LICENSE"])

    def linked_components(self):
        text = (self.build / "lol-locale.map").read_text()
        members = text.split("Archive member included", 1)[1]
        members = members.split("\nDiscarded ", 1)[0]
        pairs = set(re.findall(r"^(?:\S*/)?([^/\s(]+\.a)\(([^)]+)\)",
                               members, re.M))
        names = {archive for archive, _ in pairs}
        names |= {pathlib.PurePosixPath(p).name for p in
                  re.findall(r"^LOAD (/\S+\.o)$", text, re.M)}
        unknown = names - set(COMPONENTS) - OWN
        self.assertEqual(unknown, set(), "linked, but whose notice?")
        return ({COMPONENTS[n] for n in names - OWN}
                | {MEMBERS[p] for p in pairs if p in MEMBERS})

    def test_a_notice_for_each_linked_component_and_nothing_else(self):
        notices = self.files["THIRD-PARTY-NOTICES.txt"].decode("utf-8-sig")
        headings = re.findall(r"^={78}\r\n(.+)\r\n", notices, re.M)
        self.assertEqual(set(headings), self.linked_components())
        self.assertEqual(len(headings), len(set(headings)))
        flat = words(notices)

        # The licence files of the Debian source packages, whole.
        sources = ROOT / "build" / "windows-deps" / "src"
        for pattern in ("libyaml-*/License", "utf8proc-*/LICENSE.md"):
            (licence,) = sources.glob(pattern)
            self.assertIn(words(licence.read_text()), flat, pattern)
        self.assertIn("Unicode data license", flat)
        # The toolchain's: MinGW-w64's default licence, winpthreads' expat,
        # GCC's runtime exception with the GPL it amends.
        for text in ("License: ZPL-2.1", "License: expat",
                     "GCC RUNTIME LIBRARY EXCEPTION Version 3.1",
                     "GNU GENERAL PUBLIC LICENSE Version 3"):
            self.assertIn(text, flat)
        # Ryu's and fast_float's notices and the full texts of their
        # licences, from the GCC sources the compiler was built from.
        linked = self.linked_components()
        for component, notice, licences in [
                ("Ryu", "ryu/d2s.c",
                 ["libcody/LICENSE", "libphobos/src/LICENSE_1_0.txt"]),
                ("fast_float", "fast_float/fast_float.h",
                 ["libcody/LICENSE"])]:
            if component not in linked:
                continue
            (gcc,) = sources.glob("gcc-*-source_*/gcc-*/")
            notice = gcc / "libstdc++-v3/src/c++17" / notice
            head = "\n".join(re.findall(r"^// ?(.*)$", notice.read_text(),
                                        re.M)[:12])
            self.assertIn(words(head), flat, component)
            for licence in licences:
                self.assertIn(words((gcc / licence).read_text()), flat,
                              licence)
        # Profiling and getopt code of MinGW-w64 is not linked in.
        self.assertNotIn("License: Cygwin", flat)
        self.assertNotIn("getopt", flat)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=pathlib.Path, default=DistCheck.build)
    parser.add_argument("--dist", type=pathlib.Path, default=DistCheck.dist)
    args = parser.parse_args()
    DistCheck.build, DistCheck.dist = args.build, args.dist
    print(f"check_dist: {args.dist}", flush=True)
    program = unittest.main(argv=[sys.argv[0], "-v"], exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
