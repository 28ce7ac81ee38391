#!/usr/bin/env python3
"""Writes the benchmark inputs into one folder, byte for byte the same on
every run (a fixed seed, no clock, no environment).

  settings-2k.yaml    a product-settings file as the game client writes it
  doc-1mb.yaml, doc-10mb.yaml, doc-50mb.yaml
                      settings-like documents of every scalar kind (mixed)
  FAMILY-1mb.yaml, FAMILY-10mb.yaml
                      settings-like documents of one shape each (the sizes
                      of --sizes up to 10): quoted (long double-quoted texts,
                      CJK and escapes), blocks (literal and folded), seqs
                      (many short block sequences), flow (flow collections),
                      deep (mappings nested 20 to 30 deep), anchors (anchors,
                      aliases and merge keys), numbers (numbers and
                      timestamps in bulk)
  alias-bomb.yaml     nine texts multiplied by nine through eight alias levels
  nest-10000.yaml     flow sequences nested 10000 deep (must read)
  nest-10001.yaml     the same 10001 deep (must be refused)

Usage: gen.py OUTPUT_FOLDER [--sizes 1,10,50]
"""

import argparse
import os
import random

MIB = 1 << 20

SETTINGS_2K = """\
auto_update_enabled_by_user: true
available_patchlines:
    - "live"
    - "pbe"
client_build_flavor: "release"
content_paths:
    - "Game/Data/Final"
    - "Game/Data/Shared"
    - "Game/Localized/en_AU"
dependencies:
    - hash: "9f2c1b7e5a0d4c3b8e6f1a2d3c4b5a69"
      id: "direct_x"
      min_version: "9.0.29"
      required: true
    - hash: "0a1b2c3d4e5f60718293a4b5c6d7e8f9"
      id: "visual_cpp_runtime"
      min_version: "14.36.32532"
      required: true
    - hash: "5e6f708192a3b4c5d6e7f8091a2b3c4d"
      id: "anti_tamper"
      min_version: "1.4.2"
      required: false
install_full_path: "C:/Games/Tarnwick/Game"
install_root: "C:/Games/Tarnwick"
last_verified_build: "14.3.571.2209"
launcher:
    close_on_game_start: false
    low_spec_mode: false
    minimize_to_tray: true
    start_with_system: false
locale_data:
    available_locales:
        - "cs_CZ"
        - "de_DE"
        - "el_GR"
        - "en_AU"
        - "en_GB"
        - "en_PH"
        - "en_SG"
        - "en_US"
        - "es_AR"
        - "es_ES"
        - "es_MX"
        - "fr_FR"
        - "hu_HU"
        - "it_IT"
        - "ja_JP"
        - "ko_KR"
        - "pl_PL"
        - "pt_BR"
        - "ro_RO"
        - "ru_RU"
        - "th_TH"
        - "tr_TR"
        - "vi_VN"
        - "zh_CN"
        - "zh_MY"
        - "zh_TW"
    default_locale: "en_US"
patch_notes_url: "https://example.invalid/patch-notes/14-3"
patchline: "live"
product_id: "tarnwick_arena"
region: "OC1"
settings:
    create_desktop_shortcut: true
    create_uninstall_entry: true
    locale: "en_AU"
    region_override: ""
    voice_locale: "en_AU"
shortcut_name: "Tarnwick Arena.lnk"
shortcuts:
    - path: "C:/Users/Public/Desktop/Tarnwick Arena.lnk"
      target: "C:/Games/Tarnwick/Launcher/launcher.exe"
    - path: "C:/ProgramData/Microsoft/Windows/Start Menu/Programs/Tarnwick Arena.lnk"
      target: "C:/Games/Tarnwick/Launcher/launcher.exe"
should_repair: false
telemetry:
    crash_reports: true
    session_id: "4c1d2e3f-5a6b-4c7d-8e9f-0a1b2c3d4e5f"
    upload_interval_seconds: 3600
"""

ASCII_WORDS = (
    "alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima "
    "mike november oscar papa quebec romeo sierra tango uniform victor whiskey "
    "xray yankee zulu patch client arena champion lobby queue ranked shard "
    "texture shader locale region voice audio render frame buffer").split()
CHINESE_WORDS = (
    "设置 语言 客户端 更新 补丁 游戏 英雄 对局 排位 大厅 语音 画面 "
    "声音 区域 服务器 下载 安装 修复 版本 文件 配置 简体 繁體 中文").split()
# Texts that look like other kinds and so must stay quoted to stay texts.
LOOK_ALIKES = ["123", "yes", "no", "true", "null", "~", "0x1F", "012",
               "1.5", "1e3", ".inf", "-.inf", ".nan", "2001-12-14",
               "12:30:00", "0b101", "+42", "1_000", "", " padded ", "on"]


def words(rng, pool, count):
    return " ".join(rng.choice(pool) for _ in range(count))


def chinese(rng, count):
    return "".join(rng.choice(CHINESE_WORDS) for _ in range(count))


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def integer(rng):
    n = rng.randrange(0, 1 << 31)
    form = rng.randrange(9)
    if form == 0:
        return "0x%X" % n
    if form == 1:
        return "0o%o" % n
    if form == 2:
        return "0%o" % n
    if form == 3:
        return "0b" + format(n & 0xFFFF, "b")
    if form == 4:
        return "-%d" % n
    if form == 5:
        return "{:_}".format(n)
    if form == 6:
        return "+%d" % n
    if form == 7:
        return str(rng.randrange(1 << 63, 1 << 64))  # unsigned range
    return str(n)


def floating(rng):
    form = rng.randrange(7)
    if form == 0:
        return "%.6f" % rng.uniform(-1000, 1000)
    if form == 1:
        return "%.3e" % rng.uniform(1e-30, 1e30)
    if form == 2:
        return rng.choice([".inf", "-.inf", ".nan", ".Inf", "+.INF"])
    if form == 3:
        return ".%d" % rng.randrange(1, 10000)
    if form == 4:
        return "%d.%d" % (rng.randrange(100), rng.randrange(100))
    if form == 5:
        return repr(rng.random())
    return "%dE%d" % (rng.randrange(1, 100), rng.randrange(-20, 20))


def scalar(rng):
    kind = rng.randrange(12)
    if kind == 0:
        return integer(rng)
    if kind == 1:
        return floating(rng)
    if kind == 2:
        return rng.choice(["true", "false", "yes", "No", "on", "OFF"])
    if kind == 3:
        return rng.choice(["~", "null", "Null", ""])
    if kind == 4:
        return quoted(rng.choice(LOOK_ALIKES))
    if kind == 5:
        return quoted(chinese(rng, rng.randrange(1, 6)))
    if kind == 6:
        return chinese(rng, rng.randrange(1, 6))
    if kind == 7:
        return "'" + words(rng, ASCII_WORDS, rng.randrange(1, 5)) + "'"
    if kind == 8:
        return quoted(words(rng, ASCII_WORDS, rng.randrange(1, 6)))
    return words(rng, ASCII_WORDS, rng.randrange(1, 6))


def key(rng, i):
    # Digit runs of varied length, so that natural key order matters.
    stem = rng.choice(["item", "slot", "level", "v", "track", "option"])
    return "%s%d_%d" % (stem, rng.randrange(0, 120), i)


def record(rng, n, out):
    """Appends one top-level entry (about 1.5 KB) to out."""
    add = out.append
    add("section_%06d:\n" % n)
    add("  id: %d\n" % n)
    add("  name: %s\n" % quoted("Record %d" % n))
    add("  title: %s\n" % words(rng, ASCII_WORDS, 4))
    add("  title_zh: %s\n" % chinese(rng, 4))
    add("  count: %s\n" % integer(rng))
    add("  mask: %s\n" % integer(rng))
    add("  ratio: %s\n" % floating(rng))
    add("  enabled: %s\n" % rng.choice(["true", "false"]))
    add("  cleared: ~\n")
    add("  code: %s\n" % quoted(rng.choice(LOOK_ALIKES)))
    add("  values:\n")
    for i in range(rng.randrange(3, 8)):
        add("    %s: %s\n" % (key(rng, i), scalar(rng)))
    add("  list:\n")
    for _ in range(rng.randrange(2, 6)):
        add("    - %s\n" % scalar(rng))
    add("  pairs:\n")
    for i in range(rng.randrange(1, 3)):
        add("    - name: %s\n" % quoted(words(rng, ASCII_WORDS, 2)))
        add("      weight: %s\n" % floating(rng))
        add("      step%d: %s\n" % (i + 1, integer(rng)))
    add("  flow_list: [%s]\n" % ", ".join(
        integer(rng) for _ in range(rng.randrange(1, 6))))
    add("  flow_map: {x: %s, y: %s, label: %s}\n" % (
        integer(rng), floating(rng), quoted(chinese(rng, 2))))
    if rng.randrange(3) == 0:
        # Plain text well past the 80 columns at which a writer folds.
        add("  summary: %s\n" % words(rng, ASCII_WORDS, 30))
    if rng.randrange(4) == 0:
        add("  summary_zh: %s\n" % quoted(chinese(rng, 40)))
    if rng.randrange(4) == 0:
        add("  notes: >\n")
        for _ in range(3):
            add("    %s\n" % words(rng, ASCII_WORDS, 10))
    if rng.randrange(4) == 0:
        add("  script: |\n")
        for _ in range(rng.randrange(2, 5)):
            add("    %s %s\n" % (rng.choice(["set", "run", "load"]),
                                 words(rng, ASCII_WORDS, 3)))
    if n % 97 == 0:
        add("  defaults: &defaults_%d\n" % n)
        add("    retries: %d\n    timeout: %s\n" % (n % 7, floating(rng)))
        add("    mode: %s\n" % quoted("safe"))
    if n % 97 == 1 and n > 1:
        add("  overrides:\n")
        add("    <<: *defaults_%d\n" % (n - 1))
        add("    retries: 9\n")
        add("  copy: *defaults_%d\n" % (n - 1))


def settings_like(size, seed):
    return family_document(record, size, seed)


# The families: one shape of settings-like document each, written top-level
# entry after entry until the size is reached.

ESCAPES = ["\\n", "\\t", "\\\\", "\\\"", "\\u00e9", "\\u263A", "\\x41",
           "\\/", "\\r", "\\u4E2D"]


def escaped_text(rng, length):
    """The inside of a double-quoted text of about length characters: words,
    CJK runs and escapes mixed."""
    parts = []
    n = 0
    while n < length:
        pick = rng.randrange(10)
        if pick < 5:
            part = words(rng, ASCII_WORDS, rng.randrange(1, 6))
        elif pick < 8:
            part = chinese(rng, rng.randrange(1, 8))
        else:
            part = rng.choice(ESCAPES)
        parts.append(part)
        n += len(part) + 1
    return " ".join(parts)


def family_quoted(rng, n, out):
    add = out.append
    add("text_%06d:\n" % n)
    add("  title: \"%s\"\n" % escaped_text(rng, rng.randrange(20, 60)))
    add("  body: \"%s\"\n" % escaped_text(rng, rng.randrange(200, 700)))
    add("  body_zh: \"%s\"\n" % chinese(rng, rng.randrange(20, 120)))
    add("  hint: \"%s\"\n" % words(rng, ASCII_WORDS, rng.randrange(3, 12)))
    add("  code: %s\n" % quoted(rng.choice(LOOK_ALIKES)))


def block_lines(rng, count, indent):
    return "".join("%s%s\n" % (indent, words(rng, ASCII_WORDS,
                                             rng.randrange(4, 14)))
                   for _ in range(count))


def family_blocks(rng, n, out):
    add = out.append
    add("block_%06d:\n" % n)
    add("  script: |\n")
    add("    begin %s\n" % rng.choice(ASCII_WORDS))
    for _ in range(rng.randrange(2, 9)):
        add("    %s %s\n" % (rng.choice(["set", "run", "load", "  call"]),
                             words(rng, ASCII_WORDS, rng.randrange(2, 6))))
    add("  notes: >\n")
    add(block_lines(rng, rng.randrange(2, 6), "    "))
    add("\n")
    add(block_lines(rng, rng.randrange(1, 4), "    "))
    add("  kept: |+\n")
    add(block_lines(rng, rng.randrange(1, 4), "    "))
    add("\n")
    add("  stripped: >-\n")
    add("    %s\n" % chinese(rng, rng.randrange(5, 30)))
    add(block_lines(rng, rng.randrange(1, 3), "    "))
    add("  label: %s\n" % words(rng, ASCII_WORDS, 2))


def family_seqs(rng, n, out):
    add = out.append
    add("list_%06d:\n" % n)
    add("  tags:\n")
    for _ in range(rng.randrange(2, 6)):
        add("    - %s\n" % rng.choice(ASCII_WORDS))
    add("  ids:\n")
    for _ in range(rng.randrange(2, 6)):
        add("    - %d\n" % rng.randrange(100000))
    add("  grid:\n")
    for _ in range(rng.randrange(1, 4)):
        add("    - - %s\n" % rng.choice(ASCII_WORDS))
        add("      - %d\n" % rng.randrange(100))
    add("  entries:\n")
    for _ in range(rng.randrange(1, 4)):
        add("    - name: %s\n" % rng.choice(ASCII_WORDS))
        add("      on: %s\n" % rng.choice(["true", "false"]))
        add("      locales:\n")
        for _ in range(rng.randrange(1, 4)):
            add("        - %s\n" % rng.choice(["en_AU", "zh_TW", "de_DE",
                                              "ja_JP", "pt_BR"]))
    add("  empty: []\n")


def flow_value(rng, depth):
    pick = rng.randrange(6 if depth < 3 else 4)
    if pick == 0:
        return str(rng.randrange(-1000, 100000))
    if pick == 1:
        return rng.choice(ASCII_WORDS)
    if pick == 2:
        return quoted(chinese(rng, rng.randrange(1, 4)))
    if pick == 3:
        return rng.choice(["true", "false", "null", "1.5", "'a b'"])
    if pick == 4:
        return "[%s]" % ", ".join(flow_value(rng, depth + 1)
                                  for _ in range(rng.randrange(0, 6)))
    return "{%s}" % ", ".join(
        "%s%d: %s" % (rng.choice(ASCII_WORDS), i, flow_value(rng, depth + 1))
        for i in range(rng.randrange(0, 5)))


def family_flow(rng, n, out):
    add = out.append
    add("flow_%06d: {id: %d, name: %s, tags: [%s], pos: {x: %d, y: %d}}\n" % (
        n, n, quoted(words(rng, ASCII_WORDS, 2)),
        ", ".join(rng.choice(ASCII_WORDS) for _ in range(rng.randrange(1, 6))),
        rng.randrange(1000), rng.randrange(1000)))
    add("flow_%06d_x:\n" % n)
    for i in range(rng.randrange(2, 5)):
        add("  k%d: %s\n" % (i, flow_value(rng, 0)))
    add("  matrix: [%s]\n" % ", ".join(
        "[%s]" % ", ".join(str(rng.randrange(100)) for _ in range(4))
        for _ in range(rng.randrange(2, 5))))


def family_deep(rng, n, out):
    add = out.append
    add("deep_%06d:\n" % n)
    depth = rng.randrange(20, 31)
    for level in range(1, depth + 1):
        indent = "  " * level
        if rng.randrange(3) == 0:
            add("%sid_%d: %d\n" % (indent, level, rng.randrange(1000)))
        add("%slevel_%d:\n" % (indent, level))
    indent = "  " * (depth + 1)
    add("%sname: %s\n" % (indent, words(rng, ASCII_WORDS, 2)))
    add("%svalue: %s\n" % (indent, floating(rng)))
    add("%slocale: %s\n" % (indent, quoted("en_AU")))


def family_anchors(rng, n, out):
    add = out.append
    add("base_%06d: &base%d\n" % (n, n))
    add("  retries: %d\n" % rng.randrange(10))
    add("  timeout: %s\n" % floating(rng))
    add("  mode: %s\n" % quoted(rng.choice(["safe", "fast", "auto"])))
    add("use_%06d:\n" % n)
    add("  <<: *base%d\n" % n)
    add("  retries: %d\n" % rng.randrange(10, 20))
    add("  name: &name%d %s\n" % (n, quoted(words(rng, ASCII_WORDS, 3))))
    add("  again: *name%d\n" % n)
    if n > 1:
        add("  previous: *base%d\n" % (n - 1))
        add("  both:\n")
        add("    <<: [*base%d, *base%d]\n" % (n, n - 1))
        add("    extra: %s\n" % rng.choice(ASCII_WORDS))
    add("  list: &list%d [%s]\n" % (n, ", ".join(
        str(rng.randrange(100)) for _ in range(rng.randrange(1, 5)))))
    add("  copy: *list%d\n" % n)


def timestamp(rng):
    y, mo, d = rng.randrange(1990, 2040), rng.randrange(1, 13), \
        rng.randrange(1, 29)
    form = rng.randrange(4)
    if form == 0:
        return "%04d-%02d-%02d" % (y, mo, d)
    h, mi, s = rng.randrange(24), rng.randrange(60), rng.randrange(60)
    if form == 1:
        return "%04d-%02d-%02dT%02d:%02d:%02dZ" % (y, mo, d, h, mi, s)
    if form == 2:
        return "%04d-%02d-%02d %02d:%02d:%02d.%d -05:00" % (
            y, mo, d, h, mi, s, rng.randrange(1000))
    return "%04d-%02d-%02dt%02d:%02d:%02d.10+01:00" % (y, mo, d, h, mi, s)


def family_numbers(rng, n, out):
    add = out.append
    add("stats_%06d:\n" % n)
    add("  count: %d\n" % rng.randrange(1 << 40))
    add("  mask: %s\n" % integer(rng))
    add("  ratio: %s\n" % floating(rng))
    add("  when: %s\n" % timestamp(rng))
    add("  updated: %s\n" % timestamp(rng))
    add("  samples:\n")
    for _ in range(rng.randrange(3, 9)):
        add("    - %s\n" % rng.choice([integer(rng), floating(rng)]))
    add("  series: [%s]\n" % ", ".join(
        rng.choice([integer(rng), floating(rng)])
        for _ in range(rng.randrange(3, 10))))
    add("  limits: {min: %s, max: %s, step: %s}\n" % (
        integer(rng), integer(rng), floating(rng)))


FAMILIES = {
    "quoted": family_quoted,
    "blocks": family_blocks,
    "seqs": family_seqs,
    "flow": family_flow,
    "deep": family_deep,
    "anchors": family_anchors,
    "numbers": family_numbers,
}


def family_document(entry, size, seed):
    rng = random.Random(seed)
    out = ["settings:\n  locale: en_AU\n  volume: 0.75\n"]
    total = len(out[0])
    n = 0
    while total < size:
        n += 1
        start = len(out)
        entry(rng, n, out)
        total += sum(len(s.encode("utf-8")) for s in out[start:])
    return "".join(out)


def alias_bomb():
    lines = ['a: &a ["lol", "lol", "lol", "lol", "lol", "lol", "lol", "lol", '
             '"lol"]']
    names = "abcdefghi"
    for prev, name in zip(names, names[1:]):
        lines.append("%s: &%s [%s]" % (name, name,
                                       ", ".join(["*" + prev] * 9)))
    return "\n".join(lines) + "\n"


def nested(depth):
    return "deep: " + "[" * depth + "]" * depth + "\n"


def write(folder, name, text):
    path = os.path.join(folder, name)
    data = text.encode("utf-8")
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return  # unchanged: keep the timestamp for make
    except OSError:
        pass
    with open(path, "wb") as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--sizes", default="1,10,50",
                        help="sizes in MiB of the settings-like documents")
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    write(args.folder, "settings-2k.yaml", SETTINGS_2K)
    for mb in (int(s) for s in args.sizes.split(",") if s):
        name = "doc-%dmb.yaml" % mb
        # Each size has its own seed yet the same mix of content.
        write(args.folder, name, settings_like(mb * MIB, 1000 + mb))
    for mb in (int(s) for s in args.sizes.split(",") if s):
        if mb > 10:
            continue
        for number, (family, entry) in enumerate(FAMILIES.items()):
            write(args.folder, "%s-%dmb.yaml" % (family, mb),
                  family_document(entry, mb * MIB, 2000 + 100 * number + mb))
    write(args.folder, "alias-bomb.yaml", alias_bomb())
    write(args.folder, "nest-10000.yaml", nested(10000))
    write(args.folder, "nest-10001.yaml", nested(10001))


if __name__ == "__main__":
    main()
