#!/usr/bin/env python3
"""Holds a broken loop of the lab to what docs/lab.md says of it:
lab_test.py LOOP SOURCE_DIR BUILD SEARCH

- lab/LOOP.cpp is src/workers.cpp with one change, the one the loop's
  section shows as a diff;
- the search over every schedule (SEARCH, built on lab/LOOP.cpp) fails on
  it, and prints the block of the section that begins "schedule ";
- each replay command it prints runs from the top of the tree (SOURCE_DIR)
  and exits 1 with the fault; the one the section shows prints its replay
  block ("..." in a block stands for lines left out);
- what the search says the loop goes on to write is what the replay of
  its schedule writes with --as-program, byte for byte, run after run.

BUILD is the build folder the messages name; the document shows
build/native, whose blocks are held to the letter. What a loop goes on to
do depends on the instructions its compiler made, so another build's is
checked against its own replays, not the document's blocks; a build with
no access steps (under a sanitizer) stops at the fault.
"""
import difflib
import os
import re
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readme_test import SHOWN_BUILD, as_shown, blocks, fail, matches  # noqa: E402


def section(document, loop):
    """The part of the document about one loop: from the heading that names
    its source to the next heading of the same level."""
    found = re.search(r"^## [^\n]*`lab/%s\.cpp`[^\n]*$(.*?)(?=^## |\Z)" % loop, document, re.M | re.S)
    return found.group(1) if found else fail("docs/lab.md has no section on lab/%s.cpp" % loop)


def one_starting(part, kind, start, what):
    for block in blocks(part, kind):
        if block.startswith(start):
            return block
    return fail("the section has no %s (a %s block that begins %r)" % (what, kind, start))


def check_change(part, top, loop):
    with open(os.path.join(top, "src", "workers.cpp"), encoding="utf-8") as file:
        real = file.read().splitlines(keepends=True)
    with open(os.path.join(top, "lab", loop + ".cpp"), encoding="utf-8") as file:
        broken = file.read().splitlines(keepends=True)
    diff = "".join(difflib.unified_diff(real, broken, "src/workers.cpp", "lab/%s.cpp" % loop))
    shown = one_starting(part, "diff", "--- src/workers.cpp", "diff")
    if diff != shown:
        fail("lab/%s.cpp is no longer src/workers.cpp with the change docs/lab.md shows; "
             "the difference now:\n%s" % (loop, diff))
    if diff.count("\n@@ ") != 1:
        fail("lab/%s.cpp differs from src/workers.cpp in more than one place" % loop)
    print("lab/%s.cpp is src/workers.cpp with the one change the document shows" % loop)


def run(command, cwd=None):
    result = subprocess.run(command, capture_output=True, check=False, timeout=550, cwd=cwd)
    return result.returncode, result.stdout.decode()


def check_search(part, search, build, exact):
    status, printed = run([search, "--gtest_filter=Explorer.*"])
    printed = as_shown(printed, build)
    found = re.search(r"^schedule .*?\n  see it step by step: ([^\n]*)$", printed, re.M | re.S)
    if status == 0 or not found:
        fail("the search did not fail with a schedule and a replay (exit %d):\n%s"
             % (status, printed))
    shown = one_starting(part, "text", "schedule ", "search's message")
    if not exact:
        # What the loop goes on to do depends on the instructions the
        # compiler made of it: another build finds its own, checked below.
        shown = re.split(r"^(?:What it goes on to do|No run wrote)", shown, flags=re.M)[0]
    if shown not in printed:
        fail("the search does not print the document's message; it printed:\n" + printed)
    print("the search fails as the document says")
    return printed


def replay(command, top, build, *more):
    return run(shlex.split(command.replace(SHOWN_BUILD + "/", build + "/", 1)) + list(more),
               cwd=top)


def check_replays(part, printed, top, build, exact):
    commands = re.findall(r"^  see it step by step: ([^\n]*)$", printed, re.M)
    for command in commands:
        status, shown_now = replay(command, top, build)
        if status != 1 or "\nFAULT: " not in "\n" + shown_now:
            fail("%s, run from %s, did not exit 1 showing the fault (exit %d):\n%s"
                 % (command, top, status, shown_now))
        print("the replay it names runs from the top of the tree and shows the fault: " + command)
    if not exact:
        return commands
    block = one_starting(part, "text", "$ ", "replay")
    command_line, *shown = block.splitlines()
    command = command_line[2:]
    if command not in commands:
        fail("the replay block's command is not one the search names: " + command)
    status, shown_now = replay(command, top, build)
    if not matches(shown, as_shown(shown_now, build)):
        fail("the replay block is not what %s prints:\n%s" % (command, shown_now))
    print("the replay block is what its command prints: " + command)
    return commands


def check_consequences(printed, commands, top, build):
    """Each transcript the search says the loop goes on to write, its wrong
    lines marked, is what its replay writes as the program would."""
    told = re.findall(r"^what it wrote \(> marks a line the program's loop cannot write\):\n"
                      r"((?:(?:    |  > )[^\n]*\n)+)  see it step by step: ([^\n]*)$",
                      printed, re.M)
    if not told and "No run wrote a wrong transcript, crashed or hung (" not in printed:
        fail("the search says neither what the loop goes on to write nor that no run "
             "it made went wrong:\n" + printed)
    for lines, command in told:
        written = "".join(line[4:] + "\n" for line in lines.splitlines())
        runs = [replay(command, top, build, "--as-program") for _ in range(3)]
        if any(status != 0 for status, _ in runs):
            fail("%s --as-program did not exit 0: %s" % (command, [s for s, _ in runs]))
        if any(out != runs[0][1] for _, out in runs):
            fail("%s --as-program wrote different bytes on different runs" % command)
        # The report writes each line with its line break: byte for byte the
        # transcript, the closing blank line of a run that ended too, but for
        # the line break the last line of a run that did not end has not.
        ran = runs[0][1]
        if written not in (ran, ran + "\n" if not ran.endswith("\n") else None):
            fail("%s --as-program does not write what the search says it writes:\n%s"
                 % (command, runs[0][1]))
        print("the search's transcript is what the replay writes, three times alike: " + command)


def check_found_row(document, loop, printed):
    """The lab's table of what each search finds: its row's preemptions and
    runs are the search's own."""
    row = re.search(r"^\| `%s` \| [^|]+ \| ([^|]+) \| ([^|]+) \|$" % loop, document, re.M)
    if not row:
        fail("docs/lab.md's table of what the search finds has no row for %s" % loop)
    found = re.search(r"^What it goes on to do, with (no preemption|(\d+) preemptions?) at an "
                      r"access step \(the fewest\), found in (\d+) runs?:$", printed, re.M)
    if found:
        want = (found.group(2) or "0", found.group(3))
    else:
        none = re.search(r"^No run wrote a wrong transcript, crashed or hung \((\d+) runs", printed,
                         re.M)
        want = ("none", none.group(1)) if none else fail("the search names no run it made")
    if (row.group(1), row.group(2)) != want:
        fail("docs/lab.md's row for %s says %s preemptions in %s runs; the search, %s in %s"
             % ((loop,) + row.groups() + want))
    print("the lab's table says what the search finds: %s preemptions, %s runs" % want)


def main():
    loop, top, build, search = sys.argv[1:]
    with open(os.path.join(top, "docs", "lab.md"), encoding="utf-8") as file:
        document = file.read()
    part = section(document, loop)
    check_change(part, top, loop)
    # The document shows the native build's: there it is held to the letter.
    exact = build.rstrip("/") == SHOWN_BUILD
    printed = check_search(part, search, build, exact)
    if "What the loop goes on to do is not searched in this build" in printed:
        print("this build runs no access steps: the search stops at the fault")
        return
    commands = check_replays(part, printed, top, build, exact)
    check_consequences(as_shown(printed, build), commands, top, build)
    if exact:
        check_found_row(document, loop, printed)


if __name__ == "__main__":
    main()
