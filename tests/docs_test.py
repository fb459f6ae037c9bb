#!/usr/bin/env python3
"""The documents' map and vocabulary against the tree: docs_test.py CASE TOP

map TOP: every path docs/architecture.md names (quoted or not, in its
picture, or as a link) exists, a file named alone exists somewhere in the
tree, and every folder of the repository's own code is named on it, so
that a rename or a new folder that forgets the map fails.

vocabulary TOP: no word docs/glossary.md retires occurs in the documents,
the sources, the pages or the tests, and the glossary defines each word
that stands for one.
"""
import json
import os
import re
import sys

# Folders that are no part of the repository's own code: builds, caches,
# version control.
SKIPPED = {"build", "__pycache__", "node_modules"}
# Files that hold no code: documents and pictures.
NOT_CODE = (".md", ".png")

# Each retired word, as a pattern, and the word the glossary has for it.
# Its words may stand apart across a line's wrap (after a hyphen too), a
# comment's marker, a string cut in two ("a lock " "step"), a page's markup
# or its no-break space; but a replay's "step N:" line after a line that
# ends in "lock", as a quoted run has, is no such word.
APART = r"(?:[\s\"'+<]|//|#|\*|&nbsp;|&#160;|</?\w[^>]*>)+"
RETIRED = [
    (r"\block(?:-?%s|-)steps?\b(?!\s+\d+:)" % APART, "lock step", "locked step"),
    (r"\btransitions?\b", "transition", "step"),
    (r"\block-free%stouch(?:es)?\b" % APART, "lock-free touch", "touch with the lock free"),
]


def fail(problems):
    raise SystemExit("FAILED:\n" + "\n".join(problems))


def tree(top):
    """Each folder under TOP and the files in it, relative, builds and
    hidden folders left out (but .ci, which is CI)."""
    for folder, folders, files in os.walk(top):
        folders[:] = sorted(name for name in folders if name not in SKIPPED and
                            (not name.startswith(".") or name == ".ci"))
        yield os.path.relpath(folder, top), files


def read(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


PATH = re.compile(r"(?<![\w/.:-])(?:\.?[\w-]+/)+[\w.-]*")
FILE = re.compile(r"^[\w-]+\.(?:cpp|h|html|py|cmake|json|txt)$")


def check_map(top):
    document = os.path.join(top, "docs", "architecture.md")
    text = read(document)
    pictures = re.findall(r"```mermaid\n(.*?)```", text, re.S)
    problems = [] if len(pictures) == 1 else ["%d mermaid pictures, not one" % len(pictures)]
    quoted = re.findall(r"`([^`\n]+)`", text) + pictures
    # A path in its prose, quoted or not: a rename must find each.
    named = set(PATH.findall(text))
    files = {name for _, names in tree(top) for name in names}
    for path in sorted(named):
        if not os.path.exists(os.path.join(top, path)):
            problems.append("the map names %s, which is not in the tree" % path)
    for word in sorted(set(quoted)):
        if FILE.match(word) and word not in files:
            problems.append("the map names the file %s, which is nowhere in the tree" % word)
    for link in re.findall(r"\]\(([^)#]+)", text):
        if not os.path.exists(os.path.join(os.path.dirname(document), link)):
            problems.append("the map links to %s, which is not there" % link)
    folders = {path.rstrip("/") for path in named if path.endswith("/")}
    for folder, names in tree(top):
        if folder != "." and any(not name.endswith(NOT_CODE) for name in names) \
                and folder.replace(os.sep, "/") not in folders:
            problems.append("the folder %s/ holds code and is not on the map" % folder)
    if problems:
        fail(problems)
    print("the map's %d paths are in the tree, and every folder of code is on it" % len(named))


# How the retired words are written apart, each found, and what is no such
# word: (the text, the retired word it holds or None).
APART_CASES = [
    ('"each lock " +\n    "step"', "lock step"),
    ("the lock-\nstep", "lock step"),
    ("a lock&nbsp;step", "lock step"),
    ("a <em>lock</em> step", "lock step"),
    ("lock-free\n// touches", "lock-free touch"),
    ("takes the lock\nstep 5: thread1", None),
    ("the locked step", None),
]


def check_apart():
    """The patterns find each way of writing a retired word apart, and no
    other word: a pattern too narrow lets a page's split string by."""
    problems = []
    for text, retired in APART_CASES:
        found = [word for pattern, word, _ in RETIRED if re.search(pattern, text, re.I)]
        if found != ([retired] if retired else []):
            problems.append("%r: found %s, not %s" % (text, found or "no retired word", retired))
    return problems


def check_vocabulary(top):
    glossary_path = os.path.join(top, "docs", "glossary.md")
    glossary = read(glossary_path)
    defined, _, retired_table = glossary.partition("## Retired words")
    words = [row.split("|")[1].strip() for row in defined.splitlines() if row.startswith("| ")]
    problems = check_apart()
    for _, retired, instead in RETIRED:
        if not any(instead in word for word in words):
            problems.append("the glossary does not define %r, which stands for %r" % (instead, retired))
        if not re.search(r"^\| %s\b.*\| %s \|$" % (re.escape(retired), re.escape(instead)),
                         retired_table, re.M):
            problems.append("the glossary does not retire %r for %r" % (retired, instead))
    this = os.path.abspath(__file__)
    for folder, names in tree(top):
        for name in names:
            path = os.path.join(top, folder, name)
            if name.endswith(".png") or os.path.abspath(path) == this or name == "CHANGELOG.md":
                continue  # the table above; the changelog, which tells what was
            try:
                text = read(path)
            except UnicodeDecodeError:
                continue  # no text
            if os.path.abspath(path) == os.path.abspath(glossary_path):
                text = defined
            for pattern, retired, instead in RETIRED:
                for found in re.finditer(pattern, text, re.I):
                    problems.append("%s:%d: %r, a retired word: write %r" % (
                        os.path.relpath(path, top), text.count("\n", 0, found.start()) + 1,
                        found.group(0), instead))
    if problems:
        fail(problems)
    print("no retired word (%s) in the tree" % ", ".join(retired for _, retired, _ in RETIRED))


def check_mutation(top):
    """The mutation run's figures in docs/checks.md are those of its list
    of faults: made, equivalent, left, and killed, the rest."""
    with open(os.path.join(top, "tests", "mutation", "faults.json"), encoding="utf-8") as file:
        faults = json.load(file)
    made = len(faults)
    equivalent = sum(1 for fault in faults if "equivalent" in fault)
    left = sum(1 for fault in faults if "left" in fault)
    want = {"made": made, "killed": made - equivalent - left, "equivalent": equivalent,
            "left": left}
    text = " ".join(read(os.path.join(top, "docs", "checks.md")).split())
    section = text[text.index("## The mutation run"):]
    told = {"made": r"\((\d+) faults", "killed": r"so (\d+) are killed",
            "equivalent": r"(\d+) are equivalent", "left": r"(\d+) (?:are|is) left"}
    problems = []
    for figure, pattern in told.items():
        found = re.search(pattern, section)
        if not found or int(found.group(1)) != want[figure]:
            problems.append("docs/checks.md gives %s faults %s, where faults.json holds %d"
                            % (found.group(1) if found else "no figure of", figure, want[figure]))
    if problems:
        fail(problems)
    print("the mutation run's figures are its list's: %s" % want)


def main():
    case, top = sys.argv[1:]
    {"map": check_map, "vocabulary": check_vocabulary, "mutation": check_mutation}[case](top)


if __name__ == "__main__":
    main()
