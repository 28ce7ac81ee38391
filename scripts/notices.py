"""THIRD-PARTY-NOTICES.txt for the Windows exe, made from its link map.

The map (ld's -Map) names every object file and every library member that
went into the exe. Each of them belongs to one component, and each component
has its notice taken from where its sources came from:

- LibYAML and utf8proc: the licence files of the Debian source packages that
  scripts/build-windows-deps.sh unpacked and built.
- The MinGW-w64 runtime and winpthreads: the machine-readable copyright file
  of the Debian package that installed the library. The paragraphs taken are
  those that govern the source file of a linked member (found by name in the
  file list of the matching Debian source package), plus the licence texts
  they refer to.
- GCC's runtime (crtbegin.o and crtend.o, libgcc, libgcc_eh, libstdc++): the
  GCC copyright file's statement on its runtime libraries, the GCC Runtime
  Library Exception it includes, and the GPL version 3 it refers to.

Our own objects (the build folder's) need none. Anything else fails: a new
library in the link needs its notice before a release can be made.
"""

import functools
import pathlib
import re
import subprocess
import tarfile
import textwrap

MINGW_COMPONENT = "MinGW-w64 runtime"
WINPTHREADS_COMPONENT = "winpthreads"
GCC_COMPONENT = "GCC runtime libraries"


class Linked:
    """One file that went into the exe: an object, or an archive member."""

    def __init__(self, path, member=None):
        self.path = path
        self.member = member

    def __repr__(self):
        name = pathlib.PurePosixPath(self.path).name
        return f"{name}({self.member})" if self.member else name


def linked_files(map_path):
    """Every object and archive member that ld's map shows as linked."""
    text = pathlib.Path(map_path).read_text()
    _, found, rest = text.partition("Archive member included")
    if not found:
        raise SystemExit(f"notices: {map_path} lists no archive members")
    # The members follow the heading's blank line, up to the next heading.
    members = rest.partition("\n\n")[2].partition("\nDiscarded ")[0]
    linked = []
    for line in members.splitlines():
        match = re.match(r"(\S+\.a)\(([^)]+)\)", line)
        if match:
            linked.append(Linked(match.group(1), match.group(2)))
    for line in text.splitlines():
        match = re.match(r"LOAD (\S+\.o)$", line)
        if match:
            linked.append(Linked(match.group(1)))
    return linked


@functools.lru_cache(maxsize=None)
def owning_package(path):
    """The Debian package that installed path, or None."""
    resolved = str(pathlib.Path(path).resolve())
    result = subprocess.run(["dpkg", "-S", resolved], capture_output=True,
                            text=True)
    if result.returncode != 0:
        return None
    return result.stdout.split(":", 1)[0]


def package_field(package, field):
    return subprocess.run(
        ["dpkg-query", "-W", "-f=${" + field + "}", package],
        check=True, capture_output=True, text=True).stdout


def component_of(linked, deps_dir):
    """The component that linked belongs to, or None for our own objects."""
    path = pathlib.Path(linked.path)
    name = path.name
    if not path.is_absolute():
        return None
    if path.resolve().is_relative_to(deps_dir.resolve().parent):
        return {"libyaml.a": "LibYAML",
                "libutf8proc.a": "utf8proc"}.get(name, f"unknown: {path}")
    package = owning_package(path)
    if package is None:
        return f"unknown: {path}"
    if package.startswith("mingw-w64-"):
        if name in ("libpthread.a", "libwinpthread.a"):
            return WINPTHREADS_COMPONENT
        return MINGW_COMPONENT
    if package.startswith(("gcc-mingw-w64-", "g++-mingw-w64-")):
        return GCC_COMPONENT
    return f"unknown: {path} (package {package})"


# Debian's machine-readable copyright files.

class Paragraph:
    def __init__(self, fields):
        self.fields = fields  # name -> (first line, following lines)

    def get(self, name):
        return self.fields.get(name.lower())

    def patterns(self):
        first, rest = self.fields["files"]
        return (first + " " + " ".join(rest)).split()

    def license_name(self):
        return self.fields["license"][0].strip()

    def license_text(self):
        return unfold(self.fields["license"][1])


def unfold(lines):
    """The text of a field's continuation lines: one space of indent off,
    and a lone "." for an empty line."""
    text = []
    for line in lines:
        line = line[1:] if line[:1] in (" ", "\t") else line
        text.append("" if line.strip() == "." else line.rstrip())
    return "\n".join(text)


def read_copyright(path):
    paragraphs = []
    for block in re.split(r"\n\s*\n", pathlib.Path(path).read_text()):
        fields = {}
        current = None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and current:
                fields[current][1].append(line)
            elif ":" in line:
                current, _, value = line.partition(":")
                current = current.lower()
                fields[current] = (value.strip(), [])
        if fields:
            paragraphs.append(Paragraph(fields))
    return paragraphs


def pattern_matches(pattern, path):
    # In these files "*" matches any text, slashes included.
    regex = re.escape(pattern).replace(r"\*", ".*").replace(r"\?", ".")
    return re.fullmatch(regex, path) is not None


def governing_paragraph(paragraphs, path):
    """The Files paragraph that governs path: the last one that matches."""
    found = None
    for paragraph in paragraphs:
        if paragraph.get("files") and any(
                pattern_matches(p, path) for p in paragraph.patterns()):
            found = paragraph
    return found


def license_names(expression):
    return [n.strip() for n in re.split(r"\s+(?:and|or)\s+", expression)]


# Where the sources of a MinGW-w64 library member are.

def mingw_source_files(deps_dir, package):
    """The file names in the Debian source package of the installed
    MinGW-w64 (fetched with apt-get source beside LibYAML's when missing),
    without the top folder."""
    source = package_field(package, "source:Package")
    version = package_field(package, "source:Version")
    upstream = version.split(":")[-1].rsplit("-", 1)[0]
    archives = sorted(deps_dir.glob(f"{source}_{upstream}.orig.tar.*"))
    archives = [a for a in archives if not a.name.endswith(".asc")]
    if not archives:
        subprocess.run(["apt-get", "source", "-q", "--download-only",
                        f"{source}={version}"], cwd=deps_dir, check=True,
                       stdout=subprocess.DEVNULL)
        archives = [a for a in sorted(
            deps_dir.glob(f"{source}_{upstream}.orig.tar.*"))
            if not a.name.endswith(".asc")]
    with tarfile.open(archives[0]) as archive:
        names = [m.name for m in archive.getmembers() if m.isfile()]
    return [name.split("/", 1)[1] for name in names if "/" in name]


SOURCE_SUFFIXES = (".c", ".S", ".s", ".cpp", ".cc")


def member_sources(linked, files):
    """The source files a MinGW-w64 member was compiled from."""
    name = linked.member or pathlib.PurePosixPath(linked.path).name
    if name == "crt2.o":
        # The startup object of a console exe, built from crtexe.c.
        return [f for f in files if f.endswith("mingw-w64-crt/crt/crtexe.c")]
    match = re.fullmatch(r"lib32_lib\w+?_a-(.+)\.o", name)
    if match:
        tree, stem = "mingw-w64-crt/", match.group(1)
    else:
        match = re.fullmatch(r"libwinpthread_la-(.+)\.o", name)
        if match:
            tree, stem = "mingw-w64-libraries/winpthreads/src/", match.group(1)
        else:
            # An import stub that dlltool made from a DLL's .def file.
            match = re.fullmatch(r"lib(\w+?)(?:_def)?(?:s\d+|h|t)\.o", name)
            if not match:
                return []
            dll = re.escape(match.group(1))
            return [f for f in files if re.fullmatch(
                rf"mingw-w64-crt/(lib32|lib-common)/{dll}\.def(\.in)?", f)]
    return [f for f in files if f.startswith(tree)
            and pathlib.PurePosixPath(f).suffix in SOURCE_SUFFIXES
            and pathlib.PurePosixPath(f).stem == stem]


def mingw_notice(component, members, deps_dir):
    package = owning_package(members[0].path)
    copyright_path = pathlib.Path("/usr/share/doc") / package / "copyright"
    paragraphs = read_copyright(copyright_path)
    files = mingw_source_files(deps_dir, package)
    governed = {}  # paragraph index -> source files
    for linked in members:
        sources = member_sources(linked, files)
        if not sources:
            raise SystemExit(f"notices: no source found for {linked!r}")
        for source in sources:
            paragraph = governing_paragraph(paragraphs, source)
            if paragraph is None:
                raise SystemExit(f"notices: {copyright_path} covers no"
                                 f" {source}")
            governed.setdefault(paragraphs.index(paragraph), set()).add(
                source)
    standalone = {p.license_name(): p.license_text() for p in paragraphs
                  if not p.get("files") and p.get("license")}
    parts = [f"Taken from {copyright_path} (Debian package {package}"
             f" {package_field(package, 'Version')}): the paragraphs that"
             " cover the source files of the linked parts."]
    for index in sorted(governed):
        paragraph = paragraphs[index]
        sources = sorted(governed[index])
        shown = ", ".join(sources[:8]) + (
            f" and {len(sources) - 8} more" if len(sources) > 8 else "")
        copyright_first, copyright_rest = paragraph.fields["copyright"]
        holders = "\n".join([copyright_first] + [
            line.strip() for line in copyright_rest])
        text = paragraph.license_text()
        if not text.strip():
            text = "\n\n".join(
                standalone[name] for name in
                license_names(paragraph.license_name())
                if name in standalone)
        shown = textwrap.fill(f"Files: {shown}", 78, subsequent_indent="  ")
        parts.append(f"{shown}\nCopyright: {holders}\n"
                     f"License: {paragraph.license_name()}\n\n{text}".rstrip())
    return "\n\n".join(parts)


# GCC's runtime.

def between(text, start, end, where):
    begin = text.find(start)
    finish = text.find(end, begin)
    if begin < 0 or finish < 0:
        raise SystemExit(f"notices: {where} no longer has '{start}'"
                         f" ... '{end}'")
    return text[begin:finish].strip()


def gcc_notice(members):
    package = owning_package(members[0].path)
    path = pathlib.Path("/usr/share/doc") / package / "copyright"
    text = path.read_text()
    statement = between(text, "GCC is Copyright",
                        "The libbacktrace library", path)
    exception = between(text, "GCC RUNTIME LIBRARY EXCEPTION",
                        "\nlibquadmath/", path)
    gpl = pathlib.Path("/usr/share/common-licenses/GPL-3").read_text()
    return (f"Taken from {path} (Debian package {package}"
            f" {package_field(package, 'Version')}): its statement on the"
            " runtime libraries, the GCC Runtime Library Exception, and the"
            " GNU General Public License version 3 it refers to (from"
            " /usr/share/common-licenses/GPL-3).\n\n"
            f"{statement}\n\n{exception}\n\n{gpl.strip()}")


# LibYAML and utf8proc.

SOURCE_LICENSES = {"LibYAML": ("libyaml", "License"),
                   "utf8proc": ("utf8proc", "LICENSE.md")}


def source_package_notice(component, deps_dir):
    package, licence_file = SOURCE_LICENSES[component]
    folders = sorted(deps_dir.glob(f"{package}-*/"))
    descriptions = sorted(deps_dir.glob(f"{package}_*.dsc"))
    if len(folders) != 1 or len(descriptions) != 1:
        raise SystemExit(f"notices: expected one {package} source package in"
                         f" {deps_dir}")
    version = descriptions[0].stem.split("_", 1)[1]
    text = (folders[0] / licence_file).read_text()
    return (f"Taken from the file {licence_file} of the Debian source package"
            f" {package} {version}.\n\n{text.strip()}")


COMPONENT_ORDER = ["LibYAML", "utf8proc", MINGW_COMPONENT,
                   WINPTHREADS_COMPONENT, GCC_COMPONENT]


def components(map_path, deps_dir):
    """The linked files by component, in COMPONENT_ORDER; fails on a file of
    no known component."""
    found = {}
    for linked in linked_files(map_path):
        component = component_of(linked, deps_dir)
        if component is None:
            continue
        if component.startswith("unknown: "):
            raise SystemExit(f"notices: no notice known for {linked!r}"
                             f" ({component[9:]})")
        found.setdefault(component, []).append(linked)
    return {name: found[name] for name in COMPONENT_ORDER if name in found}


def render(version, map_path, deps_dir):
    deps_dir = pathlib.Path(deps_dir)
    sections = []
    for component, members in components(map_path, deps_dir).items():
        if component in SOURCE_LICENSES:
            body = source_package_notice(component, deps_dir)
        elif component == GCC_COMPONENT:
            body = gcc_notice(members)
        else:
            body = mingw_notice(component, members, deps_dir)
        archives = sorted({pathlib.PurePosixPath(m.path).name
                           for m in members})
        # The first paragraph is ours: where the text below it comes from.
        source, _, text = body.partition("\n\n")
        body = textwrap.fill(source, 78) + "\n\n" + text
        origin = textwrap.fill(
            f"Linked into lol-locale.exe from: {', '.join(archives)}", 78)
        sections.append(
            f"{'=' * 78}\n{component}\n{origin}\n{'=' * 78}\n\n{body}\n")
    names = ", ".join(s.split("\n")[1] for s in sections)
    introduction = textwrap.fill(
        "lol-locale.exe is linked statically with the components below"
        f" ({names}). Each section gives the copyright and licence text of"
        " one of them, as found in the sources the exe was built from.", 78)
    return (f"lol-locale {version}: third-party notices\n\n{introduction}"
            "\n\n" + "\n".join(sections))
