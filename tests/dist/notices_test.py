#!/usr/bin/env python3
"""The rules by which scripts/notices.py picks the copyright paragraphs of
the MinGW-w64 parts in the exe: which source a library member comes from,
and which paragraph of a machine-readable copyright file governs it."""

import pathlib
import sys
import tempfile
import unittest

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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
