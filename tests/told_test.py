#!/usr/bin/env python3
"""told_test.py SOURCE MARKER EXPECTED -- COMMAND...: a check fails on the
loop of SOURCE, and says what it must.

COMMAND is the check run on that loop. It must fail (an exit other than 0,
or 77, a skip), and what it prints must hold EXPECTED, every line of it
whole, in order. In EXPECTED, {line} is the line of SOURCE that ends with the comment
MARKER, and {column:TEXT} where TEXT first stands on it, both counted from
1: the file tells them, so a line added above it moves no test.
"""
import re
import subprocess
import sys

SKIP = 77


def placed(source, marker, expected):
    """EXPECTED with {line} and {column:TEXT} of the line of SOURCE marked."""
    with open(source, encoding="utf-8") as file:
        marked = [(number, text) for number, text in enumerate(file, start=1)
                  if text.rstrip().endswith(marker)]
    if len(marked) != 1:
        raise SystemExit("FAILED: %s has %d lines marked %r, not one" % (source, len(marked),
                                                                       marker))
    number, text = marked[0]
    return re.sub(r"\{column:([^}]+)\}", lambda found: str(text.index(found.group(1)) + 1),
                  expected.replace("{line}", str(number)))


def main():
    source, marker, expected, separator, *command = sys.argv[1:]
    if separator != "--" or not command:
        raise SystemExit("usage: told_test.py SOURCE MARKER EXPECTED -- COMMAND...")
    expected = placed(source, marker, expected)
    result = subprocess.run(command, capture_output=True, text=True, timeout=550)
    printed = result.stdout + result.stderr
    if result.returncode == SKIP:
        print(printed)
        sys.exit(SKIP)
    if result.returncode == 0:
        raise SystemExit("FAILED: the check passed %s:\n%s" % (source, printed))
    lines = iter(printed.splitlines())
    if not all(any(line == said for said in lines) for line in expected.splitlines()):
        raise SystemExit("FAILED: the check failed %s, exit %d, but did not say\n%s\n"
                         "It said:\n%s" % (source, result.returncode, expected, printed))
    print("told, as expected:\n" + expected)


if __name__ == "__main__":
    main()
