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
- Ryu and fast_float, which two members of libstdc++ are built with (its
  floating-point to_chars and from_chars): their notices and licence texts
  from the GCC sources the compiler was built from, Debian's gcc-N-source
  package of the version in the compiler's Built-Using field. The package is
  fetched with `apt-get download` when missing, and only the few files read
  here are kept, beside LibYAML's sources.

Our own objects (the build folder's) need none. Anything else fails: a new
library in the link needs its notice before a release can be made.
"""

import functools
import pathlib
import re
import shutil
import subprocess
import tarfile
import tempfile
import textwrap

MINGW_COMPONENT = "MinGW-w64 runtime"
WINPTHREADS_COMPONENT = "winpthreads"
GCC_COMPONENT = "GCC runtime libraries"
RYU_COMPONENT = "Ryu"
FAST_FLOAT_COMPONENT = "fast_float"

# Members of GCC's runtime that carry code of another origin, which then has
# a section of its own as well: (archive, member) -> component.
EMBEDDED = {("libstdc++.a", "floating_to_chars.o"): RYU_COMPONENT,
            ("libstdc++.a", "floating_from_chars.o"): FAST_FLOAT_COMPONENT}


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


def embedded_component(linked):
    """The component whose code a member of GCC's runtime carries besides
    GCC's own, or None."""
    archive = pathlib.PurePosixPath(linked.path).name
    return EMBEDDED.get((archive, linked.member))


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


# Ryu and fast_float, from the GCC sources.

CXX17_SOURCES = "libstdc++-v3/src/c++17"
# The licences Ryu and fast_float are offered under: name -> how their
# notices name it, its title, and the file of the GCC sources with its full
# text (the Ryu and fast_float folders carry no licence file; MIT's text is
# in fast_float's own notice).
LICENCES = {
    "Apache-2.0": (r"Apache License,?\s+Version\s+2\.0",
                   r"Apache License\s+Version 2\.0, January 2004",
                   "libcody/LICENSE"),
    "BSL-1.0": (r"Boost Software License,?\s+Version\s+1\.0",
                r"^Boost Software License - Version 1\.0",
                "libphobos/src/LICENSE_1_0.txt"),
    "MIT": (r"\bMIT [Ll]icen[cs]e\b", r"Permission is hereby granted", None),
}
LICENCE_TITLES = {"Apache-2.0": "the Apache License, Version 2.0",
                  "BSL-1.0": "the Boost Software License, Version 1.0",
                  "MIT": "the MIT License"}
# The folders and files read from the GCC sources, below their top folder.
GCC_SOURCE_PATTERNS = [f"{CXX17_SOURCES}/{folder}/*"
                       for folder in ("ryu", "fast_float")]
GCC_SOURCE_PATTERNS += [f for _, _, f in LICENCES.values() if f]


# The file beside the kept GCC sources that names the package version read.
FETCHED_VERSION = "VERSION"


def fetch_gcc_sources(package, version, folder):
    """Downloads the Debian package that holds the GCC source tarball and
    keeps, in folder, only the files of GCC_SOURCE_PATTERNS."""
    folder.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix=".fetch-",
                                     dir=folder.parent) as work:
        work = pathlib.Path(work)
        result = subprocess.run(
            ["apt-get", "download", "-q", f"{package}={version}"], cwd=work,
            capture_output=True, text=True)
        if result.returncode != 0:
            # A mirror keeps the newest revision only. Another Debian
            # revision of the same GCC release holds the same Ryu and
            # fast_float files, and the notice names the one it read.
            retry = subprocess.run(["apt-get", "download", "-q", package],
                                   cwd=work, capture_output=True, text=True)
            if retry.returncode == 0:
                result = retry
        debs = sorted(work.glob(f"{package}_*.deb"))
        if result.returncode != 0 or len(debs) != 1:
            raise SystemExit(
                f"notices: could not download {package} {version}, the GCC"
                f" sources the compiler was built from:\n{result.stderr}")
        fetched = subprocess.run(
            ["dpkg-deb", "--field", str(debs[0]), "Version"], check=True,
            capture_output=True, text=True).stdout.strip()
        if upstream_version(fetched) != upstream_version(version):
            raise SystemExit(
                f"notices: {package} {version}, the GCC sources the compiler"
                f" was built from, cannot be downloaded, and {fetched} is"
                " another GCC release")
        listing = subprocess.run(["dpkg-deb", "--contents", str(debs[0])],
                                 check=True, capture_output=True,
                                 text=True).stdout
        tarballs = re.findall(r"(\./usr/src/gcc-\d+/gcc-\d[^/\s]*\.tar\.xz)$",
                              listing, re.M)
        if len(tarballs) != 1:
            raise SystemExit(f"notices: expected one GCC source tarball in"
                             f" {debs[0].name}, found {tarballs}")
        unpacked = work / "unpacked"
        unpacked.mkdir()
        deb = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", str(debs[0])],
                               stdout=subprocess.PIPE)
        inner = subprocess.Popen(["tar", "-xOf", "-", tarballs[0]],
                                 stdin=deb.stdout, stdout=subprocess.PIPE)
        deb.stdout.close()
        files = subprocess.run(
            ["tar", "-xJf", "-", "-C", str(unpacked), "--wildcards"]
            + [f"gcc-*/{pattern}" for pattern in GCC_SOURCE_PATTERNS],
            stdin=inner.stdout)
        inner.stdout.close()
        if inner.wait() or deb.wait() or files.returncode:
            raise SystemExit(f"notices: could not unpack {GCC_SOURCE_PATTERNS}"
                             f" from {tarballs[0]} of {debs[0].name}")
        (unpacked / FETCHED_VERSION).write_text(fetched + "\n")
        # Whole or not at all: an interrupted run leaves no half folder.
        if folder.exists():
            shutil.rmtree(folder)
        unpacked.rename(folder)


def upstream_version(version):
    """A Debian version without its epoch and Debian revision."""
    return version.split(":", 1)[-1].rsplit("-", 1)[0]


def gcc_source_package(members):
    """The Debian package with the GCC sources that the compiler of members
    was built from, and its version: the compiler's Built-Using field."""
    compiler = owning_package(members[0].path)
    built_using = package_field(compiler, "Built-Using")
    match = re.search(r"\b(gcc-\d+) \(= ([^)\s]+)\)", built_using)
    if not match:
        raise SystemExit(f"notices: {compiler} names no GCC sources in its"
                         f" Built-Using field ({built_using!r})")
    return f"{match.group(1)}-source", match.group(2)


def gcc_sources(members, deps_dir):
    """The top folder of the GCC sources (only the files read here) that the
    compiler of members was built from, and the package they come from;
    fetched into deps_dir when missing there."""
    package, version = gcc_source_package(members)
    folder = deps_dir / f"{package}_{version}"
    for attempt in range(2):
        tops = sorted(folder.glob("gcc-*/"))
        fetched = folder / FETCHED_VERSION
        if (len(tops) == 1 and fetched.is_file()
                and all(any(tops[0].glob(pattern))
                        for pattern in GCC_SOURCE_PATTERNS)):
            read = fetched.read_text().strip()
            return tops[0], f"Debian package {package} {read}"
        if attempt == 0:
            fetch_gcc_sources(package, version, folder)
    raise SystemExit(f"notices: {folder} lacks one of {GCC_SOURCE_PATTERNS}")


def leading_comment(text):
    """The // comment lines a source text starts with, without the //."""
    lines = []
    for line in text.splitlines():
        if not line.startswith("//"):
            break
        lines.append(line[2:].removeprefix(" ").rstrip())
    return "\n".join(lines).strip("\n")


def markdown_sections(path, headings):
    """The named "## " sections of a Markdown file, without their HTML tags
    and with each paragraph on one line."""
    found = []
    for section in re.split(r"^## ", path.read_text(), flags=re.M)[1:]:
        heading, _, body = section.partition("\n")
        if heading.strip() in headings:
            body = re.sub(r"<[^>]+>", "", body)
            paragraphs = [" ".join(p.split())
                          for p in re.split(r"\n\s*\n", body) if p.strip()]
            found.append("\n\n".join(paragraphs))
    if len(found) != len(headings):
        raise SystemExit(f"notices: expected the sections {headings} in"
                         f" {path}")
    return "\n\n".join(found)


def offered_licences(grant):
    """The licences in LICENCES that a grant names, in LICENCES' order."""
    return [name for name, (named, _, _) in LICENCES.items()
            if re.search(named, grant)]


def copyright_lines(text):
    """The copyright lines of a notice, without the word and the (c)."""
    return [re.sub(r"^Copyright\s+(\(c\)\s+)?", "", line.strip(), flags=re.I)
            for line in text.splitlines()
            if re.match(r"\s*Copyright\s+(\(c\)\s+)?\d", line, re.I)]


def licence_texts(top, names):
    """The full texts of the named licences, each headed by where it is
    from; MIT's is in the notice itself."""
    parts = []
    for name in names:
        _, title, licence_file = LICENCES[name]
        if licence_file is None:
            continue
        text = (top / licence_file).read_text().strip("\n")
        if not re.search(title, text, re.M):
            raise SystemExit(f"notices: {licence_file} is no {name} text")
        parts.append(f"License: {name}, the text of"
                     f" {top.name}/{licence_file}\n\n{text}")
    return parts


# What each section takes from the GCC sources: the folder, the files whose
# heads carry the notice, the README sections beside them, what the member
# is (for our first paragraph), and the licences the code must be offered
# under; anything else fails, for someone to look at.
EMBEDDED_SOURCES = {
    RYU_COMPONENT: ("ryu", "*.[ch]", [],
                    "float-to-text conversion (to_chars)",
                    ["Apache-2.0", "BSL-1.0"]),
    FAST_FLOAT_COMPONENT: ("fast_float", "fast_float.h", ["Credit", "License"],
                           "text-to-float conversion (from_chars)",
                           ["Apache-2.0", "MIT"]),
}


def embedded_notice(component, members, deps_dir):
    folder_name, pattern, readme_sections, role, expected = \
        EMBEDDED_SOURCES[component]
    top, package = gcc_sources(members, deps_dir)
    folder = top / CXX17_SOURCES / folder_name
    shown_folder = f"{top.name}/{CXX17_SOURCES}/{folder_name}"
    files = sorted(folder.glob(pattern))
    heads = sorted({leading_comment(f.read_text(encoding="utf-8"))
                    for f in files} - {""})
    if not files or not heads:
        raise SystemExit(f"notices: no {component} notice in {folder}")
    grant = "\n".join(heads)
    readme = ""
    if readme_sections:
        readme = markdown_sections(folder / "README.md", readme_sections)
        grant = readme
    names = offered_licences(grant)
    holders = sorted({line for head in heads
                      for line in copyright_lines(head)})
    if names != expected:
        raise SystemExit(
            f"notices: the {component} notice in {shown_folder} offers"
            f" {' or '.join(names) or 'no known licence'}, where"
            f" {' or '.join(expected)} was expected: look at its licence")
    if not holders:
        raise SystemExit(f"notices: the {component} notice in {shown_folder}"
                         " names no copyright holder")
    if "MIT" in names and not any(re.search(LICENCES["MIT"][1], head)
                                  for head in heads):
        raise SystemExit(f"notices: no MIT text in {shown_folder}")
    shown_files = (f"{shown_folder}/{files[0].name}" if len(files) == 1 else
                   f"{shown_folder}/ (its {len(files)} "
                   + " and ".join(sorted({f.suffix for f in files}))
                   + " files)")
    full_texts = [n for n in names if LICENCES[n][2]]
    offer = " or ".join(f"{n} ({LICENCE_TITLES[n]})" for n in names)
    texts = " nor ".join(full_texts)
    parts = [
        f"Taken from the GCC sources the compiler and its libstdc++ were built"
        f" from ({package}): the notice at the head of {shown_files}, which"
        f" libstdc++'s {role} is built with. By"
        f" {'the licence section of its README.md' if readme else 'it'} the"
        f" code is offered under {offer}, at the user's choice."
        + (" The MIT License's text is in the notice." if "MIT" in names
           else "")
        + (f" The folder has no file with the {texts} text: it follows, from"
           " another file" if len(full_texts) == 1 else
           f" The folder has the text of neither {texts}: both follow, each"
           " from another file")
        + " of the same sources.",
        textwrap.fill(f"Files: {shown_files}", 78, subsequent_indent="  ")
        + "\nCopyright: " + "\n  ".join(holders)
        + f"\nLicense: {' or '.join(names)}"]
    parts += heads
    if readme:
        parts.append(f"From {shown_folder}/README.md:\n\n" + "\n\n".join(
            textwrap.fill(p, 78) for p in readme.split("\n\n")))
    parts += licence_texts(top, full_texts)
    return "\n\n".join(parts)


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
                   WINPTHREADS_COMPONENT, GCC_COMPONENT, RYU_COMPONENT,
                   FAST_FLOAT_COMPONENT]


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
        embedded = (embedded_component(linked)
                    if component == GCC_COMPONENT else None)
        if embedded:
            found.setdefault(embedded, []).append(linked)
    return {name: found[name] for name in COMPONENT_ORDER if name in found}


def render(version, map_path, deps_dir):
    deps_dir = pathlib.Path(deps_dir)
    sections = []
    for component, members in components(map_path, deps_dir).items():
        if component in SOURCE_LICENSES:
            body = source_package_notice(component, deps_dir)
        elif component == GCC_COMPONENT:
            body = gcc_notice(members)
        elif component in EMBEDDED_SOURCES:
            body = embedded_notice(component, members, deps_dir)
        else:
            body = mingw_notice(component, members, deps_dir)
        # A section for code inside a member names the member.
        archives = sorted({repr(m) if component in EMBEDDED_SOURCES
                           else pathlib.PurePosixPath(m.path).name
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
