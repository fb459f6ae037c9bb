#!/usr/bin/env python3
"""Each file of our own code one concern, short enough to read as one:
file_length.py LIMIT FILE...

A file of our own code, not a test's, of more than LIMIT lines fails,
unless EXEMPT below names it with the reason its one concern needs more;
an exemption for a file that no longer needs it fails too, so that the
list says only what is true. Tests (under tests/) are exempt: their
tables of cases are one concern however long. Run from the top of the
tree, which the files are named from.
"""
import os
import sys

# File, from the top of the tree: why its one concern needs more lines.
EXEMPT = {}


def lines_of(path):
    with open(path, "rb") as file:
        return file.read().count(b"\n")


def problems(limit, files):
    """What is wrong with the files' lengths, one line each."""
    found = []
    named = {os.path.relpath(path) for path in files}
    ours = sorted(path for path in named if not path.startswith("tests" + os.sep))
    for path in ours:
        count = lines_of(path)
        if count > limit and path not in EXEMPT:
            found.append(f"{path}: {count} lines, more than {limit}: split it along its "
                         "concerns, or say in tests/file_length.py why one concern needs more")
        elif count <= limit and path in EXEMPT:
            found.append(f"{path}: {count} lines, no more than {limit}, but exempted: "
                         "take it off the list")
    for path in sorted(set(EXEMPT) - set(ours)):
        found.append(f"{path}: exempted, but no file of ours: take it off the list")
    return found


def main():
    limit, *files = sys.argv[1:]
    if not files:
        raise SystemExit("FAILED: no files given")
    found = problems(int(limit), files)
    for problem in found:
        print(problem)
    if found:
        raise SystemExit("FAILED: a file of ours too long, or exempted without need")
    print(f"every file of our own within {limit} lines, or exempted for its one concern")


if __name__ == "__main__":
    main()
