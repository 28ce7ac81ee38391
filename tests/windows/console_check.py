#!/usr/bin/env python3
"""Runs the Windows exe under Wine in a real terminal (a tmux pane), types
the answers as a user would and reads the screen back: the Chinese texts must
show as characters, which only the console path of the tool gives.

It also runs console-probe.exe there, which types lines into its own console
and reads them back through the tool's console input (a long line, Ctrl+Z, a
read with no room, raw mode, a read cut off, a read with no memory to hold
it), and writes texts through the tool's console output into screen buffers
of its own and reads the screen back (texts longer than one piece of it).

    console_check.py --bin lol-locale.exe --probe console-probe.exe
                     --wine LOADER   (WINEPREFIX set)
"""

import argparse
import itertools
import os
import shutil
import subprocess
import sys
import time

LIVE = ("ProgramData/Riot Games/Metadata/league_of_legends.live/"
        "league_of_legends.live.product_settings.yaml")
SESSION = "console"
# A server of our own for each run, so that the pane gets this environment
# (WINEPREFIX and the like) even where another tmux server already runs; a
# server that just ended may still hold its socket for a moment.
SOCKETS = (f"lol-locale-console-{os.getpid()}-{n}" for n in itertools.count())
socket = None
PROMPT = "请输入1, 2或3后回车确认: "
CLOSING = "请按下回车键退出..."


def tmux(*args):
    return subprocess.run(["tmux", "-u", "-L", socket, *args],
                          capture_output=True, check=True,
                          timeout=30).stdout.decode("utf-8")


def screen():
    return tmux("capture-pane", "-p", "-J", "-t", SESSION)


# Generous: a program that Wine starts under emulation takes seconds.
def wait_for(text, seconds=180):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        shown = screen()
        if text in shown:
            return shown
        time.sleep(0.2)
    raise AssertionError(f"{text!r} never showed; the screen:\n{screen()}")


def run(args, steps, program=None):
    """Starts the tool in a fresh pane and, for each (text, key) step, types
    the key (a tmux key name) once the text shows; returns the screen once
    the tool ended. The pane drops trailing spaces, as after the prompt."""
    command = f"{args.wine} {program or args.bin}; echo EXIT=$?; sleep 600"
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    global socket
    socket = next(SOCKETS)
    subprocess.run(["tmux", "-u", "-L", socket, "new-session", "-d",
                    "-s", SESSION, "-x", "220", "-y", "40", command], env=env,
                   check=True, timeout=30)
    try:
        for text, key in steps:
            wait_for(text.rstrip())
            tmux("send-keys", "-t", SESSION, key)
        return wait_for("EXIT=")
    finally:
        subprocess.run(["tmux", "-L", socket, "kill-server"],
                       capture_output=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--wine", required=True)
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)
    args.probe = os.path.abspath(args.probe)
    drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
    live = os.path.join(drive_c, LIVE)
    passed = failures = 0

    def check(name, condition, detail):
        nonlocal passed, failures
        print(f"{'ok  ' if condition else 'FAIL'} console: {name}")
        if condition:
            passed += 1
        else:
            failures += 1
            print("  " + detail.replace("\n", "\n  "))

    os.makedirs(os.path.dirname(live), exist_ok=True)
    try:
        with open(live, "w") as f:
            f.write("settings:\n  locale: en_US\n")
        shown = run(args, [(PROMPT, "2"), (PROMPT + "2", "Enter"),
                           (CLOSING, "Enter")])
        expected_lines = [
            "League of Legends 英雄联盟国际服语言切换 By.Tarnwick",
            "请选择客户端目标语言:",
            "1. 设置为中文(简体)",
            "2. 设置为中文(繁体)",
            "3. 设置为英文",
            PROMPT + "2",
        ]
        lines = [line.rstrip() for line in shown.splitlines()]
        check("the banner, menu and typed answer show as Chinese text",
              lines[:6] == [line.rstrip() for line in expected_lines], shown)
        check("the update is reported and the run ends after Enter",
              CLOSING in shown and "EXIT=0" in shown
              and any(line.startswith("成功更新文件: C:/ProgramData/")
                      for line in lines), shown)
        with open(live) as f:
            content = f.read()
        check("the file got zh_TW", "zh_TW" in content, content)

        shown = run(args, [], program=args.probe)
        check("typed input reads back as UTF-8 (split pair joined, Ctrl+Z,"
              " raw mode, a read cut off or without memory ends the input),"
              " written text shows whole",
              "console-probe: ok" in shown and "EXIT=0" in shown,
              shown[-400:])

    finally:
        shutil.rmtree(os.path.join(drive_c, "ProgramData", "Riot Games"),
                      ignore_errors=True)
    print(f"{passed} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
