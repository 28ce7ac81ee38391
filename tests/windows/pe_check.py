#!/usr/bin/env python3
"""Reads a built Windows exe back and checks what the build promised about
it: the icon group, the version record, the manifest, the imported DLLs and
the main thread's stack reserve.

    pe_check.py path/to/lol-locale.exe

A small PE reader of our own, Python's standard library only.
"""

import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
LANG_ZH_CN = 0x0804

# DLLs that every Windows has; a MinGW runtime DLL among the imports would
# have to ship beside the exe.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll",
               "shell32.dll", "ntdll.dll", "ucrtbase.dll"}

SUPPORTED_OS_IDS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}


class PeImage:
    """The headers, sections, imports and resource tree of one PE file."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, sections, _, _, _, optional_size,
         _) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        wide = self.magic == 0x20B
        self.stack_reserve = struct.unpack_from(
            "<Q" if wide else "<I", data, optional + 72)[0]
        directories = optional + (112 if wide else 96)
        self.directories = [
            struct.unpack_from("<II", data, directories + 8 * i)
            for i in range(16)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            (virtual_size, rva, raw_size,
             raw_offset) = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((rva, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} is in no section")

    def c_string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imported_dlls(self):
        rva, _ = self.directories[1]
        names = []
        at = self.offset(rva)
        while True:
            entry = struct.unpack_from("<IIIII", self.data, at)
            if entry == (0, 0, 0, 0, 0):
                return names
            names.append(self.c_string(entry[3]))
            at += 20

    def resources(self):
        """{(type, name, language): bytes}; names are ints or strings."""
        rva, _ = self.directories[2]
        base = self.offset(rva)
        found = {}

        def entries(directory):
            named, ids = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + ids):
                key, target = struct.unpack_from(
                    "<II", self.data, directory + 16 + 8 * i)
                if key & 0x80000000:
                    at = base + (key & 0x7FFFFFFF)
                    length = struct.unpack_from("<H", self.data, at)[0]
                    key = self.data[at + 2:at + 2 + 2 * length].decode(
                        "utf-16-le")
                yield key, target

        for kind, names in entries(base):
            for name, languages in entries(base + (names & 0x7FFFFFFF)):
                for language, leaf in entries(base + (languages & 0x7FFFFFFF)):
                    data_rva, size = struct.unpack_from(
                        "<II", self.data, base + leaf)
                    start = self.offset(data_rva)
                    found[(kind, name, language)] = self.data[start:start + size]
        return found


def version_tree(data, at=0):
    """One VS_VERSIONINFO-style node: (key, value bytes, is_text, children)."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if is_text else value_length
    value = data[value_at:value_at + value_size]
    children = []
    child = (value_at + value_size + 3) & ~3
    while child < end:
        node, child_end = version_tree(data, child)
        children.append(node)
        child = (child_end + 3) & ~3
    return (key, value, is_text, children), end


class ExeCheck(unittest.TestCase):
    image = None

    @classmethod
    def setUpClass(cls):
        cls.resources = cls.image.resources()

    def only(self, kind, name):
        matches = {k: v for k, v in self.resources.items()
                   if k[0] == kind and k[1] == name}
        self.assertEqual(len(matches), 1, f"resources {kind}/{name}: "
                         f"{sorted(map(str, matches))}")
        return next(iter(matches.items()))

    def test_icon_group_main_has_the_six_images(self):
        _, group = self.only(RT_GROUP_ICON, "MAIN")
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((reserved, kind, count), (0, 1, 6))
        seen = []
        for i in range(count):
            (width, height, _, _, planes, bits, size,
             icon_id) = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            side = width or 256
            self.assertEqual(width, height)
            self.assertEqual(bits, 32, f"{side} px")
            _, image = self.only(RT_ICON, icon_id)
            self.assertEqual(len(image), size, f"{side} px")
            if side == 256:
                self.assertEqual(image[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(image[12:16], b"IHDR")
                self.assertEqual(struct.unpack_from(">II", image, 16),
                                 (256, 256))
                self.assertEqual(image[24:26], b"\x08\x06", "8-bit RGBA")
                seen.append(f"{side} png")
            else:
                (header, w, h, _, bpp) = struct.unpack_from("<IiiHH", image)
                self.assertEqual((header, w, h, bpp),
                                 (40, side, 2 * side, 32), f"{side} px")
                seen.append(f"{side} bmp")
        self.assertEqual(seen, ["16 bmp", "32 bmp", "48 bmp", "64 bmp",
                                "128 bmp", "256 png"])

    def test_version_record(self):
        (_, _, language), data = self.only(RT_VERSION, 1)
        self.assertEqual(language, LANG_ZH_CN)
        (key, fixed, _, children), _ = version_tree(data)
        self.assertEqual(key, "VS_VERSION_INFO")
        (signature, _, file_ms, file_ls, product_ms, product_ls, _, _, _,
         file_type, _, _, _) = struct.unpack("<13I", fixed)
        self.assertEqual(signature, 0xFEEF04BD)
        self.assertEqual((file_ms, file_ls), (0x00010000, 0))
        self.assertEqual((product_ms, product_ls), (0x00010000, 0))
        self.assertEqual(file_type, 1, "VFT_APP")
        blocks = {child[0]: child for child in children}
        (tables) = blocks["StringFileInfo"][3]
        self.assertEqual([t[0].lower() for t in tables], ["080404b0"])
        strings = {s[0]: s[1].decode("utf-16-le").rstrip("\0")
                   for s in tables[0][3]}
        self.assertEqual(strings, {
            "Comments": "Tarnwick_tools_",
            "CompanyName": "Tarnwick",
            "FileDescription": "Tarnwick_tools_",
            "FileVersion": "1.0.0.0",
            "ProductName": "Tarnwick_tools_",
            "ProductVersion": "1.0.0.0",
        })
        translation = blocks["VarFileInfo"][3][0]
        self.assertEqual(translation[0], "Translation")
        self.assertEqual(struct.unpack("<HH", translation[1]), (0x0804, 1200))

    def test_manifest_runs_as_invoker_on_vista_to_11(self):
        _, data = self.only(RT_MANIFEST, 1)
        root = ElementTree.fromstring(data)
        levels = [e.get("level") for e in root.iter()
                  if e.tag.endswith("}requestedExecutionLevel")]
        self.assertEqual(levels, ["asInvoker"])
        systems = {e.get("Id").lower() for e in root.iter()
                   if e.tag.endswith("}supportedOS")}
        self.assertEqual(systems, SUPPORTED_OS_IDS)

    def test_imports_only_system_dlls(self):
        dlls = self.image.imported_dlls()
        self.assertIn("kernel32.dll", [d.lower() for d in dlls])
        self.assertEqual([d for d in dlls if d.lower() not in SYSTEM_DLLS], [])

    def test_a_32_bit_exe_with_the_default_stack(self):
        # Reading and writing walk every tree with stacks of their own, so
        # the main thread's default 2 MiB carries any depth of nesting.
        self.assertEqual((self.image.machine, self.image.magic),
                         (0x14C, 0x10B), "i386, PE32")
        self.assertEqual(self.image.stack_reserve, 2 * 1024 * 1024)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: pe_check.py <exe>")
    with open(sys.argv[1], "rb") as exe:
        ExeCheck.image = PeImage(exe.read())
    print(f"pe_check: {sys.argv[1]}", flush=True)
    program = unittest.main(argv=[sys.argv[0], "-v"], exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
