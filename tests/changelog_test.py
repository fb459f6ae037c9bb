#!/usr/bin/env python3
"""CHANGELOG.md keeps the Keep a Changelog form: changelog_test.py CHANGELOG VERSION

The first release heading is "## [Unreleased]"; each after it is
"## [X.Y.Z] - YYYY-MM-DD", a real date in ISO form, newest first, and the
newest names VERSION, the one the build gives its packages, as the file's
own opening says. Under a release only the six section names of the form,
each once and none empty, and nothing outside a section; a dated release
holds at least one, and a section only its items ("- ") and their
indented lines.
"""
import datetime
import re
import sys

SECTIONS = ("Added", "Changed", "Deprecated", "Removed", "Fixed", "Security")
RELEASE = re.compile(r"\[(\d+)\.(\d+)\.(\d+)\] - (\d{4}-\d{2}-\d{2})")


def problems(text, version):
    """What breaks the form, each as a line naming its line number."""
    found = []
    releases = []  # (line number, version tuple or None, date or None)
    sections = set()
    section = None
    items = 0
    lines = text.splitlines()

    def close_section(number):
        if section is not None and not items:
            found.append("%d: section %r holds no item" % (number, section))

    def close_release(number):
        if len(releases) > 1 and not sections:
            found.append("%d: release %s holds no section"
                         % (number, ".".join(map(str, releases[-1][1]))))

    for number, line in enumerate(lines, 1):
        if line.startswith("## "):
            close_section(number)
            close_release(number)
            section, items, sections = None, 0, set()
            heading = line[3:].strip()
            if not releases:
                if heading != "[Unreleased]":
                    found.append("%d: the first release heading is %r, not [Unreleased]"
                                 % (number, heading))
                releases.append((number, None, None))
                continue
            match = RELEASE.fullmatch(heading)
            if not match:
                found.append("%d: %r is not [X.Y.Z] - YYYY-MM-DD" % (number, heading))
                continue
            try:
                date = datetime.date.fromisoformat(match.group(4))
            except ValueError:
                found.append("%d: %s is no date" % (number, match.group(4)))
                continue
            releases.append((number, tuple(int(part) for part in match.groups()[:3]), date))
        elif line.startswith("### "):
            close_section(number)
            name = line[4:].strip()
            section, items = name, 0
            if not releases:
                found.append("%d: section %r under no release" % (number, name))
            if name not in SECTIONS:
                found.append("%d: section %r is not one of %s" % (number, name, ", ".join(SECTIONS)))
            if name in sections:
                found.append("%d: section %r again in one release" % (number, name))
            sections.add(name)
        elif line.startswith("#") and number > 1:
            found.append("%d: heading %r is neither a release nor a section" % (number, line))
        elif line.startswith("- "):
            if section is None:
                found.append("%d: an item outside any section" % number)
            items += 1
        elif releases and line.strip() and not (items and line.startswith("  ")):
            # Below the file's opening, only a section's items say anything.
            found.append("%d: %r is no item of a section" % (number, line))
    close_section(len(lines) + 1)
    close_release(len(lines) + 1)

    if not lines or lines[0] != "# Changelog":
        found.append("1: the file does not begin with '# Changelog'")
    if not releases:
        found.append("no [Unreleased] heading")
    dated = releases[1:]
    for (_, newer, newer_date), (number, older, older_date) in zip(dated, dated[1:]):
        if older >= newer or older_date > newer_date:
            found.append("%d: release %s is not older than the one above it"
                         % (number, ".".join(map(str, older))))
    if dated and ".".join(map(str, dated[0][1])) != version:
        found.append("%d: the newest release is %s, the build's version %s"
                     % (dated[0][0], ".".join(map(str, dated[0][1])), version))
    return found


def main():
    path, version = sys.argv[1:]
    with open(path, encoding="utf-8") as file:
        found = problems(file.read(), version)
    if found:
        print("FAILED: %s is out of the Keep a Changelog form:\n%s" % (path, "\n".join(found)))
        return 1
    print("%s keeps the Keep a Changelog form; its newest release is %s" % (path, version))
    return 0


if __name__ == "__main__":
    sys.exit(main())
