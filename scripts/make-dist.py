#!/usr/bin/env python3
"""Packs the release zip for players from the built 32-bit exe:

    build/dist/lol-locale-<version>-win32.zip
        lol-locale.exe            the exe, as built and tested
        README.txt                the player's guide (dist/README.txt)
        LICENSE                   our licence
        THIRD-PARTY-NOTICES.txt   the notices of what is linked into the exe
        SHA256SUMS                the checksums of the four files above

Every text in it has CR LF line ends, for Notepad.

    make-dist.py [--build build/windows] [--out build/dist]

The version is the project's own (project() in CMakeLists.txt, as CMake
cached it). THIRD-PARTY-NOTICES.txt is made here from the exe's link map and
the copyright files and sources of what the map names (see notices.py), so
it follows the link; the first run fetches the GCC sources' package (about
80 MB) for the few licence files it keeps from it. The zip is the same bytes for the same inputs: entries in a fixed
order, dated with the last commit, with fixed permissions.
"""

import argparse
import hashlib
import os
import pathlib
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import notices  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
EXE = "lol-locale.exe"
# The order of the entries in the zip, SHA256SUMS last.
ENTRIES = [EXE, "README.txt", "LICENSE", "THIRD-PARTY-NOTICES.txt",
           "SHA256SUMS"]


def project_version(build):
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith("CMAKE_PROJECT_VERSION:"):
            return line.split("=", 1)[1]
    raise SystemExit(f"make-dist: no project version in {build}/CMakeCache.txt")


def release_time():
    """The time every entry is dated with: SOURCE_DATE_EPOCH where set, else
    the last commit's."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        epoch = subprocess.run(
            ["git", "-C", str(ROOT), "log", "-1", "--format=%ct"],
            check=True, capture_output=True, text=True).stdout.strip()
    # A zip holds local times to two seconds from 1980 on; taken as UTC.
    stamp = time.gmtime(max(int(epoch), 315532800))
    return stamp[:5] + (stamp[5] - stamp[5] % 2,)


def crlf(text):
    """Text for Notepad: CR LF line ends."""
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=pathlib.Path,
                        default=ROOT / "build" / "windows")
    parser.add_argument("--deps", type=pathlib.Path,
                        default=ROOT / "build" / "windows-deps" / "src")
    parser.add_argument("--out", type=pathlib.Path,
                        default=ROOT / "build" / "dist")
    args = parser.parse_args()

    version = project_version(args.build)
    guide = (ROOT / "dist" / "README.txt").read_bytes()
    if not guide.startswith(b"\xef\xbb\xbf") or b"\n" in guide.replace(
            b"\r\n", b""):
        raise SystemExit("make-dist: dist/README.txt must be UTF-8 with a"
                         " BOM and CR LF line ends")
    notices_text = notices.render(
        version, args.build / "lol-locale.map", args.deps)
    contents = {
        EXE: (args.build / EXE).read_bytes(),
        "README.txt": guide,
        "LICENSE": crlf((ROOT / "LICENSE").read_text()).encode("ascii"),
        "THIRD-PARTY-NOTICES.txt":
            b"\xef\xbb\xbf" + crlf(notices_text).encode("utf-8"),
    }
    # CR LF here too: sha256sum -c reads it all the same.
    contents["SHA256SUMS"] = "".join(
        f"{hashlib.sha256(data).hexdigest()}  {name}\r\n"
        for name, data in contents.items()).encode("ascii")

    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / "THIRD-PARTY-NOTICES.txt").write_bytes(
        contents["THIRD-PARTY-NOTICES.txt"])
    archive = args.out / f"lol-locale-{version}-win32.zip"
    dated = release_time()
    with zipfile.ZipFile(archive, "w") as zip_file:
        for name in ENTRIES:
            info = zipfile.ZipInfo(name, date_time=dated)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the mode below counts
            info.external_attr = (0o100755 if name == EXE else 0o100644) << 16
            zip_file.writestr(info, contents[name], compresslevel=9)
    print(f"make-dist: {archive.relative_to(ROOT)}"
          f" ({archive.stat().st_size} bytes)")
    print(f"make-dist: {EXE} sha256"
          f" {hashlib.sha256(contents[EXE]).hexdigest()}")


if __name__ == "__main__":
    main()
