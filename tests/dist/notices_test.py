#!/usr/bin/env python3
"""The rules by which scripts/notices.py picks the copyright paragraphs of
the MinGW-w64 parts in the exe: which source a library member comes from,
and which paragraph of a machine-readable copyright file governs it. And
the rules for the code of other origin inside libstdc++'s members: which
members give Ryu and fast_float a section, and what such a section takes
from the GCC sources, or fails on.

Some cases name the libraries of the installed MinGW-w64 compiler (the
Windows tier of scripts/install-deps.sh), as the link map does."""

import pathlib
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT / "scripts"))
import notices  # noqa: E402

COPYRIGHT = """\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/

Files: *
Copyright: 2009 the project
License: ZPL-2.1
 Redistribution is permitted.
 .
 Disclaimer.

Files: crt/gdtoa/*
       crt/stdio/pformat.c
Copyright: 1997 Lucent
License: Lucent
 Permission to use.

Files: crt/stdio/pformat.*
Copyright: Keith
License: BSD-3-clause

Files: threads/*
Copyright: 2011 the project
License: expat and ISC

License: BSD-3-clause
 Three clauses.

License: expat
 Permission is hereby granted.
"""

SOURCES = ["crt/crt/crtexe.c", "crt/crt/gccmain.c", "crt/gdtoa/misc.c",
           "crt/math/x86/ldexp.c", "crt/math/softmath/ldexp.c",
           "crt/lib-common/kernel32.def.in", "crt/lib64/kernel32.def",
           "crt/lib-common/msvcrt.def.in", "crt/stdio/pformat.c",
           "threads/src/misc.c", "threads/src/cond.c", "threads/README"]


class GoverningParagraph(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.NamedTemporaryFile("w", suffix=".copyright") as f:
            f.write(COPYRIGHT)
            f.flush()
            cls.paragraphs = notices.read_copyright(f.name)

    def test_the_last_matching_paragraph_governs(self):
        cases = [("crt/math/ldexp.c", "ZPL-2.1"),
                 ("crt/gdtoa/misc.c", "Lucent"),
                 ("crt/gdtoa/sub/deep.c", "Lucent"),  # "*" crosses folders
                 ("crt/stdio/pformat.c", "BSD-3-clause"),
                 ("crt/stdio/pformat.h", "BSD-3-clause"),
                 ("crt/stdio/pformatter.c", "ZPL-2.1"),
                 ("threads/src/cond.c", "expat and ISC"),
                 ("xthreads/src/cond.c", "ZPL-2.1")]
        for path, expected in cases:
            paragraph = notices.governing_paragraph(self.paragraphs, path)
            self.assertEqual(paragraph.license_name(), expected, path)

    def test_licence_texts_unfolded(self):
        first = notices.governing_paragraph(self.paragraphs, "a.c")
        self.assertEqual(first.license_text(),
                         "Redistribution is permitted.\n\nDisclaimer.")
        self.assertEqual(notices.license_names("expat and ISC"),
                         ["expat", "ISC"])


class MemberSources(unittest.TestCase):
    def test_members_to_their_sources(self):
        files = ["mingw-w64-" + s if s.startswith("crt/") else s
                 for s in SOURCES]
        files = [f.replace("threads/", "mingw-w64-libraries/winpthreads/")
                 for f in files]
        cases = [
            ("crt2.o", None, ["mingw-w64-crt/crt/crtexe.c"]),
            ("libmingw32.a", "lib32_libmingw32_a-gccmain.o",
             ["mingw-w64-crt/crt/gccmain.c"]),
            # A stem found in two folders: both are sources.
            ("libmingwex.a", "lib32_libmingwex_a-ldexp.o",
             ["mingw-w64-crt/math/x86/ldexp.c",
              "mingw-w64-crt/math/softmath/ldexp.c"]),
            # The same stem in winpthreads is no source of libmingwex.
            ("libmingwex.a", "lib32_libmingwex_a-misc.o",
             ["mingw-w64-crt/gdtoa/misc.c"]),
            ("libpthread.a", "libwinpthread_la-misc.o",
             ["mingw-w64-libraries/winpthreads/src/misc.c"]),
            # Import stubs come from the DLL's .def file, never a 64-bit one.
            ("libkernel32.a", "libkernel32s00020.o",
             ["mingw-w64-crt/lib-common/kernel32.def.in"]),
            ("libmsvcrt.a", "libmsvcrt_defh.o",
             ["mingw-w64-crt/lib-common/msvcrt.def.in"]),
            ("libmingwex.a", "lib32_libmingwex_a-nowhere.o", []),
        ]
        for archive, member, expected in cases:
            linked = notices.Linked("/usr/lib/" + archive, member)
            self.assertEqual(notices.member_sources(linked, files), expected,
                             f"{archive}({member})")


class LinkedFiles(unittest.TestCase):
    def test_members_and_loaded_objects_from_a_map(self):
        text = """\
Archive member included to satisfy reference by file (symbol)

/usr/lib/libmingw32.a(lib32_libmingw32_a-gccmain.o)
                              /usr/lib/crt2.o (__main)
/deps/libyaml.a(api.o)        libsettingsdoc.a(reading.cpp.obj)
                              (yaml_parser_initialize)

Discarded input sections

 .text          0x0 0x0 /usr/lib/crt2.o

Memory Configuration

LOAD /usr/lib/crt2.o
LOAD libsettingsdoc.a
LOAD /usr/lib/crtend.o
"""
        with tempfile.NamedTemporaryFile("w", suffix=".map") as f:
            f.write(text)
            f.flush()
            linked = notices.linked_files(f.name)
        self.assertEqual(
            [repr(item) for item in linked],
            ["libmingw32.a(lib32_libmingw32_a-gccmain.o)", "libyaml.a(api.o)",
             "crt2.o", "crtend.o"])


def toolchain_library(name):
    """Where the MinGW-w64 compiler finds a library of its own."""
    path = subprocess.run(
        ["i686-w64-mingw32-g++-posix", f"-print-file-name={name}"],
        check=True, capture_output=True, text=True).stdout.strip()
    if not pathlib.Path(path).is_absolute():
        raise AssertionError(f"the MinGW-w64 compiler has no {name}")
    return path


def write_map(folder, members):
    """A link map that shows members, (archive path, member) pairs, as
    linked."""
    lines = [f"{archive}({member})\n{' ' * 30}x.o (symbol)"
             for archive, member in members]
    path = pathlib.Path(folder) / "fake.map"
    path.write_text("Archive member included to satisfy reference by file"
                    " (symbol)\n\n" + "\n".join(lines)
                    + "\n\nDiscarded input sections\n")
    return path


class EmbeddedComponents(unittest.TestCase):
    def test_sections_follow_the_linked_members(self):
        stdcxx = toolchain_library("libstdc++.a")
        libgcc = toolchain_library("libgcc.a")
        with tempfile.TemporaryDirectory() as folder:
            deps = pathlib.Path(folder) / "deps" / "src"
            cases = [
                ([(stdcxx, "floating_to_chars.o"),
                  (stdcxx, "floating_from_chars.o"),
                  (stdcxx, "string-inst.o")],
                 {"GCC runtime libraries": 3, "Ryu": ["floating_to_chars.o"],
                  "fast_float": ["floating_from_chars.o"]}),
                ([(stdcxx, "floating_from_chars.o")],
                 {"GCC runtime libraries": 1,
                  "fast_float": ["floating_from_chars.o"]}),
                ([(stdcxx, "string-inst.o")], {"GCC runtime libraries": 1}),
                # The member names count in libstdc++ only.
                ([(libgcc, "floating_to_chars.o")],
                 {"GCC runtime libraries": 1}),
            ]
            for members, expected in cases:
                found = notices.components(write_map(folder, members), deps)
                self.assertEqual(list(found), [
                    n for n in notices.COMPONENT_ORDER if n in expected],
                    members)
                for name, wanted in expected.items():
                    shown = (len(found[name]) if isinstance(wanted, int)
                             else [m.member for m in found[name]])
                    self.assertEqual(shown, wanted, (members, name))


RYU_HEAD = """\
// Copyright 2018 Someone
//
// The contents of this file may be used under the terms of the Apache License,
// Version 2.0.
//
// Alternatively, the contents of this file may be used under the terms of
// the Boost Software License, Version 1.0.
"""
FAST_FLOAT_HEAD = """\
// fast_float by Someone
//
//    MIT License
//
//    Copyright (c) 2021 The authors
//
//    Permission is hereby granted, free of charge.
"""
README = """\
# fast_float

## Credit

Thanks to <b>Someone</b>.

## License

<sup>
Licensed under either of <a href="LICENSE-APACHE">Apache License, Version
2.0</a> or <a href="LICENSE-MIT">MIT license</a> at your option.
</sup>
"""
APACHE = """\
                                 Apache License
                           Version 2.0, January 2004
   TERMS"""
BOOST = "Boost Software License - Version 1.0 - August 17th, 2003\n\nTerms."


class UpstreamVersion(unittest.TestCase):
    """Which downloaded revision of the GCC sources may stand in for the
    one the compiler was built from."""

    def test_cuts_the_epoch_and_the_debian_revision(self):
        for version, upstream in [("12.2.0-14+deb12u1", "12.2.0"),
                                  ("1:12.2.0-14", "12.2.0"),
                                  ("12.2.0-dfsg-1-2", "12.2.0-dfsg-1"),
                                  ("12.2.0", "12.2.0")]:
            self.assertEqual(notices.upstream_version(version), upstream)


class EmbeddedNotices(unittest.TestCase):
    """A section of Ryu or fast_float from a small tree of GCC sources, laid
    out where notices.py keeps the files it takes from them."""

    def notice(self, component, changes):
        stdcxx = notices.Linked(toolchain_library("libstdc++.a"),
                                "floating_to_chars.o")
        package, version = notices.gcc_source_package([stdcxx])
        files = {"libstdc++-v3/src/c++17/ryu/d2s.c": RYU_HEAD + "int x;\n",
                 "libstdc++-v3/src/c++17/ryu/d2s.h": RYU_HEAD,
                 "libstdc++-v3/src/c++17/ryu/MERGE": "1234\n",
                 "libstdc++-v3/src/c++17/fast_float/fast_float.h":
                     FAST_FLOAT_HEAD + "#pragma once\n",
                 "libstdc++-v3/src/c++17/fast_float/README.md": README,
                 "libcody/LICENSE": APACHE,
                 "libphobos/src/LICENSE_1_0.txt": BOOST}
        files.update(changes)
        with tempfile.TemporaryDirectory() as deps:
            top = pathlib.Path(deps) / f"{package}_{version}" / "gcc-12.9.0"
            for name, text in files.items():
                (top / name).parent.mkdir(parents=True, exist_ok=True)
                (top / name).write_text(text)
            (top.parent / notices.FETCHED_VERSION).write_text(version + "\n")
            # The tree is whole: nothing is to be downloaded.
            with mock.patch.object(notices, "fetch_gcc_sources",
                                   side_effect=AssertionError("fetched")):
                return notices.embedded_notice(component, [stdcxx],
                                               pathlib.Path(deps))

    def test_the_notice_the_holders_and_the_offered_texts(self):
        ryu = self.notice("Ryu", {})
        self.assertIn("Files: gcc-12.9.0/libstdc++-v3/src/c++17/ryu/ (its 2"
                      " .c and .h files)\nCopyright: 2018 Someone\n"
                      "License: Apache-2.0 or BSL-1.0\n\n"
                      + notices.leading_comment(RYU_HEAD), ryu)
        self.assertEqual(ryu.count("Copyright 2018 Someone"), 1)
        self.assertIn("gcc-12.9.0/libcody/LICENSE\n\n" + APACHE, ryu)
        self.assertIn("LICENSE_1_0.txt\n\n" + BOOST, ryu)
        fast_float = self.notice("fast_float", {})
        self.assertIn("Copyright: 2021 The authors\n"
                      "License: Apache-2.0 or MIT", fast_float)
        self.assertIn("   Permission is hereby granted", fast_float)
        # The README's sections without their tags, filled anew.
        self.assertIn("Thanks to Someone.\n\nLicensed under either of Apache"
                      " License, Version 2.0 or MIT license at your\noption.",
                      fast_float)
        self.assertIn(APACHE, fast_float)
        self.assertNotIn(BOOST, fast_float)

    def test_fails_where_a_notice_is_not_as_known(self):
        ryu = "libstdc++-v3/src/c++17/ryu/"
        fast_float = "libstdc++-v3/src/c++17/fast_float/"
        cases = [
            # One option fewer, or one more, than known.
            ("Ryu", {ryu + "d2s.c": RYU_HEAD.split("//\n// Alt")[0],
                     ryu + "d2s.h": RYU_HEAD.split("//\n// Alt")[0]}),
            ("fast_float", {fast_float + "README.md": README.replace(
                "at your option", "or the Boost Software License, Version"
                " 1.0 at your option")}),
            # No holder named, or no notice at all.
            ("Ryu", {ryu + "d2s.c": RYU_HEAD.replace("Copyright", "By"),
                     ryu + "d2s.h": RYU_HEAD.replace("Copyright", "By")}),
            ("Ryu", {ryu + "d2s.c": "int x;\n", ryu + "d2s.h": "\n"}),
            # The MIT text missing from the head that should carry it.
            ("fast_float", {fast_float + "fast_float.h": FAST_FLOAT_HEAD
                            .replace("Permission", "Leave")}),
            ("fast_float", {fast_float + "README.md": README.replace(
                "## License", "## Licensing")}),
            # A licence file that holds another text.
            ("fast_float", {"libcody/LICENSE": BOOST}),
        ]
        for component, changes in cases:
            with self.assertRaises(SystemExit, msg=changes):
                self.notice(component, changes)


class NoticeText(unittest.TestCase):
    def test_licences_offered_by_a_grant(self):
        cases = [(notices.leading_comment(RYU_HEAD),
                  ["Apache-2.0", "BSL-1.0"]),
                 ("either of Apache License, Version\n2.0 or MIT license",
                  ["Apache-2.0", "MIT"]),
                 ("code published under the Apache 2.0 license", []),
                 ("the GNU General Public License, version 3", [])]
        for grant, expected in cases:
            self.assertEqual(notices.offered_licences(grant), expected, grant)

    def test_copyright_lines(self):
        text = ("Copyright 2018 A B\n   Copyright (c) 2021 The C authors\n"
                "The above copyright notice\nCopyright notices in the"
                " Software\ncopyright (C) 1999 D")
        self.assertEqual(notices.copyright_lines(text),
                         ["2018 A B", "2021 The C authors", "1999 D"])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
