#!/usr/bin/env python3
"""Tests of shared-text-explain, the program that reads a transcript.

explain_test.py [--emulator CMD] table EXPLAIN: a table of transcripts, each
with what the explainer must say of it, and a table of broken ones, each
with its message and exit status; the usage errors, output that cannot be
written, input that cannot be read or does not end; and replays, whole,
part-way, of none and of too many steps.

explain_test.py [--emulator CMD] [--crlf] round-trip --runs N DEMO EXPLAIN:
for many real runs of the demonstration, the schedule the explainer gives,
replayed by the explainer itself on the real workers, writes the same
twelve lines, and the path it draws has the pass counts the transcript
shows. The process tests' own judge (program_test.py) must agree with the
explainer's on every run.
"""
import argparse
import collections
import concurrent.futures
import fcntl
import itertools
import math
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_test  # noqa: E402  the process tests' runner and judge

BANNER = program_test.BANNER


text = program_test.worker_line


def transcript(lines, eol="\n"):
    return (eol.join(BANNER + lines + [""]) + eol).encode()


LATE_1 = program_test.late_start("1")
LATE_2 = program_test.late_start("2")
TURNS = [text("1", "121")] + [text("2", "121")] * 11


def lines_of(first, passes):
    """The worker lines a run writes when `first` took the lock first and
    passes 1 to 47 were made by the workers named in `passes`: each line's
    creator made the pass that wrote the line before, then three additions."""
    return [text(first if line == 0 else passes[4 * line - 1], passes[4 * line:4 * line + 3])
            for line in range(12)]


# Transcripts and what the explainer must say of each: who took the lock
# first, who made passes 1 to 47, the hand-offs among them, how many
# schedules write the transcript, and the one it gives. The first three are
# the hand-worked schedules of the search's KnownSchedule; the rest are
# shaped so that each of the explainer's cases comes up: the counts fixing
# passes 48 to 50 or not, the other worker's first pass being pass 1 or
# not, one longest run or several, thread2 first, the counts naming the
# worker that took the lock first for passes 48 to 50.
KNOWN = [
    ("thread1-first", transcript(LATE_1), "1", "1" * 25 + "2" * 22, 1, 26,
     "1" * 26 + "2" * 26),
    ("thread2-first", transcript(LATE_2), "2", "2" * 25 + "1" * 22, 1, 26,
     "2" * 26 + "1" * 26),
    ("taking-turns", transcript(TURNS), "1", "12" * 23 + "1", 46, 6,
     "1122" + "12" * 22 + "11" + "22"),
    ("taking-turns-in-cr-lf", transcript(TURNS, "\r\n"), "1", "12" * 23 + "1", 46, 6,
     "1122" + "12" * 22 + "11" + "22"),
    ("thread2-first-in-cr-lf", transcript(LATE_2, "\r\n"), "2", "2" * 25 + "1" * 22, 1, 26,
     "2" * 26 + "1" * 26),
    # Thread2 made pass 1, so its check came just before it, and thread1
    # made passes 23 to 47, all 25 of its own: the whole schedule is fixed.
    ("nothing-left-open", transcript(lines_of("1", "2" * 22 + "1" * 25)), "1",
     "2" * 22 + "1" * 25, 1, 1, "12" + "2" * 22 + "1" * 25 + "222"),
    # Two longest runs, of 2: the first is thread1's.
    ("two-longest-runs", transcript(lines_of("1", "1122" + "12" * 21 + "1")), "1",
     "1122" + "12" * 21 + "1", 44, 9, "1112" + "22" + "12" * 21 + "11" + "22"),
    # Thread2 first, passes 48 to 50 open: thread1 has 2 of them.
    ("thread2-first-open", transcript(lines_of("2", "22" + "12" * 22 + "1")), "2",
     "22" + "12" * 22 + "1", 45, 9, "222" + "1" + "12" * 22 + "1" + "112"),
    # One longest run of 2 among single passes.
    ("a-longest-run-of-2", transcript(lines_of("2", "21" * 11 + "1" + "21" * 12)), "2",
     "21" * 11 + "1" + "21" * 12, 45, 6, "221" + "1" + "21" * 10 + "1" + "21" * 12 + "122"),
    # Thread1, not the first to lock, made 25 of passes 1 to 47: passes 48
    # to 50 are thread2's, who took the lock first.
    ("first-locker-makes-the-last", transcript(lines_of("2", "2" + "1" * 25 + "2" * 21)), "2",
     "2" + "1" * 25 + "2" * 21, 2, 2, "22" + "1" * 26 + "2" * 24),
    # Thread2 made pass 1, so its check is fixed, but passes 48 to 50 are
    # open; two longest runs, the first thread2's, not the first locker's.
    ("pass-1-by-the-other-open", transcript(lines_of("1", "2211" + "21" * 21 + "2")), "1",
     "2211" + "21" * 21 + "2", 44, 3, "12" + "2211" + "21" * 21 + "2" + "112"),
]


def told_of(first, passes, eol="\n"):
    """What the explainer must say of a run, worked out here on its own from
    who took the lock first and who made passes 1 to 47 (and the line end):
    sentences it must print (spaces and line breaks aside), ones it must
    not, the cells of its path and of its open box, the legend of its
    drawings, the number of schedules that write it and the one it gives."""
    other = "21"[int(first) - 1]
    ones, twos = passes.count("1"), passes.count("2")
    last_by = "2" if ones == 25 else "1" if twos == 25 else None
    other_first = passes.index(other) + 1
    runs = [(len(m.group(0)), m.start() + 1, m.end(), m.group(0)[0])
            for m in re.finditer(r"1+|2+", passes)]
    longest = max(length for length, _, _, _ in runs)
    longest_runs = [run for run in runs if run[0] == longest]
    hand_offs = len(runs) - 1
    crlf = "A well-formed transcript, lines ended in CR LF."
    says = [crlf if eol == "\r\n" else "A well-formed transcript.",
            "thread%s took the lock first" % first,
            "Of passes 1 to 47, thread1 made %d and thread2 %d." % (ones, twos),
            "The lock changed hands %d %s among them" % (hand_offs,
                                                           "time" if hand_offs == 1 else "times")]
    if longest == 1:
        says.append("no worker made two of them in a row")
    else:
        _, start, end, worker = longest_runs[0]
        if len(longest_runs) == 1:
            says.append("the longest run of one worker among them was thread%s's, %d passes in "
                        "a row: "
                        "passes %d to %d." % (worker, longest, start, end))
        else:
            says.append("the longest runs of one worker among them were %d passes in a row, "
                        "%d of them; "
                        "the first was thread%s's: passes %d to %d."
                        % (longest, len(longest_runs), worker, start, end))
    forced = "Passes 48 to 50 were thread%s's: thread%s had made all 25 of its passes by " \
             "pass 47. No line shows them: pass 48 wrote the last line, whoever made it, and " \
             "the text the last two leave is never written." % (
                 last_by, "21"[int(last_by) - 1]) if last_by else None
    open_order = "the order of passes 48 to 50: thread1 made %d of them and thread2 %d" % (
        25 - ones, 25 - twos)
    # The list of what is open ends in a full stop, whichever item is last.
    open_order += (", as the counts show, but pass 48 wrote the last line whoever made it, and "
                   "the text the last two leave is never written" +
                   ("." if other_first == 1 else ";")) if not last_by else ""
    says_not = [] if eol == "\r\n" else [crlf]
    # Pass 48's column of the table, open or fixed by the counts.
    (says if last_by else says_not).append("(pass 48, which wrote the last line, no line shows; "
                                           "the counts do, below):")
    (says_not if last_by else says).append("(pass 48, which wrote the last line, no transcript "
                                           "shows):")
    (says if last_by else says_not).append(forced or "Passes 48 to 50 were")
    (says_not if last_by else says).append(open_order)
    check_next = "thread%s made its creation check next, for it made pass 1" % other
    check_open = "when thread%s made its creation check, after thread%s's and before pass %d," \
        % (other, first, other_first)
    # What the check did, in full where it is said.
    found = " it found the text made and left it"
    (says if other_first == 1 else says_not).append(
        check_next + (":" + found + "." if other_first == 1 else ""))
    (says_not if other_first == 1 else says).append(
        check_open + ("" if other_first == 1 else " its first:" + found + ", which shows nowhere."))
    nothing_open = "Nothing is left open: this transcript fixes every one of the run's 52 locked"
    (says if last_by and other_first == 1 else says_not).append(nothing_open)
    path = [(0, 0)]
    for worker in passes + (last_by * 3 if last_by else ""):
        m, n = path[-1]
        path.append((m + 1, n) if worker == "1" else (m, n + 1))
    end = path[-1]
    box = set() if last_by else {(m, n) for m in range(end[0], 26) for n in range(end[1], 26)}
    schedules = other_first * (1 if last_by else 3)
    # The schedule given, and the choices among those that write the
    # transcript it is said to make: the other's check just before its
    # first pass, and thread1's last passes before thread2's.
    last = last_by * 3 if last_by else "1" * (25 - ones) + "2" * (25 - twos)
    schedule = first + passes[:other_first - 1] + other + passes[other_first - 1:] + last
    choices = (["thread%s's creation check just before its first pass, pass %d"
                % (other, other_first)] if other_first > 1 else []) + \
        ([] if last_by else ["passes 48 to 50 by thread1 first, then thread2"])
    says.append("The one schedule that writes exactly this transcript. To step" if schedules == 1
                else "One of the %d schedules that write exactly this transcript, with %s. To step"
                % (schedules, ", and ".join(choices)))
    legend = ("passes 1 to 47, which the transcript fixes",
              "where passes 48 to 50 may go, which it leaves open") if not last_by else \
        ("passes 1 to 47 as the transcript's lines fix them, and 48 to 50,",
         "thread%s's, as the counts do" % last_by)
    says.append("thread2's up. * %s%s%s." % (legend[0], " " if last_by else "; ? ", legend[1]))
    return {"says": says, "says not": says_not, "path": set(path), "open": box - set(path),
            "end": end, "schedules": schedules, "last": last_by or "?", "passes": passes,
            "schedule": schedule, "legend": legend}


def reading_of(data, eol):
    """Who took the lock first and who made passes 1 to 47, read here from a
    well-formed transcript's worker lines: line 1's creator took the lock
    first; every later line's creator made the pass that wrote the line
    before; each addition is a pass."""
    lines = data.decode().split(eol)[len(BANNER):len(BANNER) + 12]
    workers = [re.findall(r"thread(\d)", line) for line in lines]
    passes = "".join(("" if at == 0 else digits[0]) + "".join(digits[1:])
                     for at, digits in enumerate(workers))
    return workers[0][0], passes


def schedules_of(first, passes):
    """Every schedule that writes the transcript of these passes: the other
    worker's creation check just before any of its passes up to its first,
    and passes 48 to 50 in any order the counts allow."""
    other = "21"[int(first) - 1]
    left = "1" * (25 - passes.count("1")) + "2" * (25 - passes.count("2"))
    orders = sorted({left[a] + left[b] + left[c] for a, b, c in
                     itertools.permutations(range(3))})
    return [first + passes[:place] + other + passes[place:] + order
            for place in range(passes.index(other) + 1) for order in orders]


def schedules_in_all():
    """The schedules that write some transcript, added up over every
    transcript by the count told_of gives each. Transcripts of a kind, the
    same first locker, count of thread1's passes and first pass of the
    other worker, share a count, so each kind's count is taken from one of
    them: the other's first pass k, after k - 1 passes of the first locker,
    and the rest in any order, C(47 - k, its own passes left)."""
    total = 0
    for first, other in ("12", "21"):
        for own in range(22, 26):  # the first locker's passes of 1 to 47
            for k in range(1, own + 2):
                kinds = math.comb(47 - k, own - (k - 1))
                if kinds:
                    rest = first * (own - (k - 1)) + other * (47 - own - 1)
                    passes = first * (k - 1) + other + rest
                    total += kinds * told_of(first, passes)["schedules"]
    return total


def wrong_svg(svg, want):
    """What the SVG picture draws wrongly of a run whose facts are `want`.
    Its scale is read from its own axis numbers: the path and the open box
    must sit on the cells the grid has, thread2's passes going up."""
    space = "{http://www.w3.org/2000/svg}"
    try:
        root = ElementTree.fromstring(svg)
    except ElementTree.ParseError as error:
        return ["not an SVG document: %s" % error]
    texts = list(root.iter(space + "text"))
    along = {int(t.text): float(t.get("x")) for t in texts
             if t.text in ("0", "25") and t.get("text-anchor") == "middle"}
    up = {int(t.text): float(t.get("y")) for t in texts
          if t.text in ("0", "25") and t.get("text-anchor") == "end"}
    if len(along) != 2 or len(up) != 2 or not up[25] < up[0]:
        return ["its axes are not numbered 0 to 25, thread2's going up: %r %r" % (along, up)]

    def cell(x, y):
        return (round((float(x) - along[0]) / (along[25] - along[0]) * 25),
                round((float(y) - up[0]) / (up[25] - up[0]) * 25))

    def at(t):
        """Where a text is anchored: its x and y, or where it is turned about."""
        turned = re.search(r"translate\(([-\d.]+) ([-\d.]+)\)", t.get("transform") or "")
        return tuple(map(float, turned.groups() if turned else (t.get("x"), t.get("y"))))
    wrong = []
    # Each axis number on its own pass, thread1's below the grid and
    # thread2's left of it, and so each axis title.
    along_numbers = sorted((int(t.text), cell(*at(t))[0], at(t)[1] > up[0]) for t in texts
                           if (t.text or "").isdigit() and t.get("text-anchor") == "middle")
    up_numbers = sorted((int(t.text), cell(*at(t))[1], at(t)[0] < along[0]) for t in texts
                        if (t.text or "").isdigit() and t.get("text-anchor") == "end")
    if not along_numbers == up_numbers == [(i, i, True) for i in range(0, 26, 5)]:
        wrong.append("its axis numbers stand at %s and %s" % (along_numbers, up_numbers))
    outside = {t.text: at(t)[1] > up[0] if t.text.endswith("1 had made") else at(t)[0] < along[0]
               for t in texts if (t.text or "").startswith("passes thread")}
    if not all(outside.values()):
        wrong.append("its axis titles stand in the grid: %s" % outside)
    grid = {tuple(sorted([cell(line.get("x1"), line.get("y1")),
                          cell(line.get("x2"), line.get("y2"))]))
            for line in root.findall(space + "line")}
    if grid != {((i, 0), (i, 25)) for i in range(26)} | {((0, i), (25, i)) for i in range(26)}:
        wrong.append("its grid lines are %s" % sorted(grid))
    # Every text anchored a font size inside the picture at least, so that
    # none is drawn off its edge.
    size = float(root.get("font-size"))
    width, height = float(root.get("width")), float(root.get("height"))
    anchors = [at(t) for t in texts]
    if not all(size <= x <= width - size and size <= y <= height - size for x, y in anchors):
        wrong.append("a text stands off its %g by %g picture: %s" % (width, height, anchors))
    titles = [(t.text, t.get("transform") or "") for t in texts
              if (t.text or "").startswith("passes thread")]
    if [title for title, _ in titles] != ["passes thread1 had made", "passes thread2 had made"] \
            or "rotate(-90)" not in titles[1][1]:
        wrong.append("its axis titles are %r" % titles)
    lines = root.findall(space + "polyline")
    points = [cell(*point.split(",")) for point in lines[0].get("points").split()] \
        if len(lines) == 1 else []
    if set(points) != want["path"] or len(points) != len(want["path"]):
        wrong.append("its path is %s, not %s" % (points, sorted(want["path"])))
    boxes = [box for box in root.findall(space + "rect") if box.get("x")]
    if want["open"]:
        corners = set()
        if len(boxes) == 1:
            x, y = float(boxes[0].get("x")), float(boxes[0].get("y"))
            corners = {cell(x, y + float(boxes[0].get("height"))),
                       cell(x + float(boxes[0].get("width")), y)}
        if corners != {want["end"], (25, 25)}:
            wrong.append("its open box spans %s, not %s to (25, 25)" % (corners, want["end"]))
    elif boxes:
        wrong.append("it draws an open box where the counts fix passes 48 to 50")
    marked = {cell(t.get("x"), t.get("y")) for t in texts if t.text == "?"}
    if marked != want["open"]:
        wrong.append("it marks %s with ?, not %s" % (sorted(marked), sorted(want["open"])))
    legend = " ".join(t.text for t in texts if t.text and not re.fullmatch(
        r"\d+|\?|passes thread. had made", t.text))
    fixed, open_ = want["legend"]
    says = ("Solid blue line: %s. Dashed box, each place marked ?: %s." if want["open"]
            else "Solid blue line: %s %s.") % (fixed, open_)
    if legend != says:
        wrong.append("its legend says %r, not %r" % (legend, says))
    return wrong


def read_told(said):
    """The explainer's words with line breaks and indents made single spaces,
    its table's passes, and its grid's cells: '*' and '?'."""
    flat = re.sub(r"\s*\n\s*(?:- )?", " ", said)
    groups = re.findall(r"passes +\d+ to +\d+: +(\d) (\d) (\d) \| (\d|\?)", said)
    table = "".join("".join(group) for group in groups)
    # The grid's top row, not a line of words that wraps before "25 passes".
    top = re.search(r"^25 (?: [.*?]){26}$", said, re.M)
    rows = said[top.start():].split("\n")[:26] if top else []
    cells = {}
    for row in rows:
        n, marks = int(row[:3]), row[3:].split()
        for m, mark in enumerate(marks):
            cells.setdefault(mark, set()).add((m, n))
    return flat, table, cells


def wrong_told(said, want, picture):
    """What the explainer said wrongly of a run whose facts are `want`, its
    SVG picture asked for in the file `picture`."""
    flat, table, cells = read_told(said)
    wrong = ["it does not say %r" % words for words in want["says"] if words not in flat]
    wrong += ["it says %r" % words for words in want["says not"] if words in flat]
    if table != want["passes"] + want["last"]:
        wrong.append("its table shows passes %s, not %s" % (table, want["passes"] + want["last"]))
    if cells.get("*", set()) != want["path"]:
        wrong.append("its path is %s, not %s" % (sorted(cells.get("*", ())), sorted(want["path"])))
    if cells.get("?", set()) != want["open"]:
        wrong.append("its open cells are %s, not %s" % (sorted(cells.get("?", ())),
                                                        sorted(want["open"])))
    if "--replay=%s\n" % want["schedule"] not in said:
        wrong.append("it does not give the schedule it says, %s" % want["schedule"])
    if not said.endswith("\nThe picture is in %s.\n" % picture):
        wrong.append("it does not end by naming the picture's file, %s" % picture)
    return wrong


GOOD = transcript(LATE_1)
MOST_BYTES = 64 * 1024  # the most a transcript may have
GOOD_LINES = GOOD.decode().split("\n")


def with_line(number, line):
    lines = list(GOOD_LINES)
    lines[number - 1] = line
    return "\n".join(lines).encode()


def with_line_end(eol, number, other):
    """The thread1-first transcript, its lines ended in eol but line number's, in other."""
    lines = transcript(LATE_1, eol).decode().split(eol)[:-1]
    return "".join(line + (other if at == number else eol)
                   for at, line in enumerate(lines, 1)).encode()


# Broken transcripts: the message (a regular expression) and exit status.
BROKEN = [
    ("empty", b"", r": line 1 is missing: the transcript ends after line 0 of 19: cut short"),
    ("cut-short", transcript(LATE_1[:5])[:-1],
     r": line 12 is missing: the transcript ends after line 11 of 19: cut short"),
    ("closing-line-cut-off", GOOD[:-1],
     r": line 19, the closing blank line, is missing: the transcript ends after line 18 of 19: "
     r"cut short\r?\n"),
    ("a-line-missing", transcript(LATE_1[:5] + LATE_1[6:]),
     r": line 18: the closing blank line, after 11 worker lines, where a run writes 12: a line "
     r"missing\r?\n"),
    ("lines-missing", transcript(LATE_1[:3]),
     r": line 10: the closing blank line, after 3 worker lines, where a run writes 12: 9 lines "
     r"missing\r?\n"),
    ("no-last-line-end", GOOD[:-2], r"line 18: has no line end"),
    ("torn-line", with_line(9, LATE_1[2][:40]), r"line 9, column 41: the line stops short"),
    ("two-lines-run-together", with_line(9, LATE_1[2] + LATE_1[3]),
     r"line 9, column 80: the line goes on past"),
    ("doubled-line", transcript(LATE_1[:3] + LATE_1[2:]),
     r": line 19: a worker line, where the closing blank line should be: 13 worker lines, where "
     r"a run writes 12: a line doubled, or another run's\r?\n"),
    ("lines-doubled", transcript(LATE_1 + LATE_1[:3]),
     r": line 19: a worker line, where the closing blank line should be: 15 worker lines, where "
     r"a run writes 12: lines doubled, or another run's\r?\n"),
    ("another-run-after", GOOD + GOOD,
     r": line 20: a line after the closing blank line, line 19: another run's\r?\n"),
    ("a-space-after-the-line", with_line(10, LATE_1[3] + " "),
     r": line 10, column 80: the line goes on past a creation text and three additions: "
     r"\" \" after them\r?\n"),
    ("wrong-creator", with_line(14, text("1", "222")),
     r"line 14: thread1 would have made 26 of the passes by this line"),
    ("thread2-past-its-passes", transcript(LATE_2[:7] + [text("2", "111")] + LATE_2[8:]),
     r": line 14: thread2 would have made 26 of the passes by this line"),
    ("not-a-worker", with_line(9, LATE_1[2].replace("thread1", "thread3", 1)),
     r"line 9, column 25: not a worker line: .*a worker's digit"),
    ("thread0-in-an-addition", with_line(9, LATE_1[2][:-1] + "0"),
     r": line 9, column 79: not a worker line: .*, where a worker's digit, 1 or 2, should be"),
    ("banner-typo-mended", with_line(2, BANNER[1].replace("Mult-", "Multi-")),
     r"line 2, column 35: .*, not \" Demonstrate the Operation of Mult-threaded Code \""),
    ("banner-trailing-space-lost", with_line(2, BANNER[1].rstrip()),
     r"line 2, column 49: "),
    ("closing-line-missing", GOOD[:-1].rsplit(b"\n", 1)[0] + b"\nx\n",
     r"line 19, column 1: \"x\", not \"\", the closing blank line"),
    # The line named is the one whose end is unlike most lines', first or not.
    ("a-cr-lf-line-first", with_line_end("\n", 1, "\r\n"),
     r": line 1: ends in CR LF, where 18 of the 19 lines end in LF: line ends mixed\r?\n"),
    ("a-cr-lf-line-among-lf", with_line_end("\n", 10, "\r\n"),
     r": line 10: ends in CR LF, where 18 of the 19 lines end in LF: line ends mixed\r?\n"),
    ("an-lf-line-among-cr-lf", with_line_end("\r\n", 10, "\n"),
     r": line 10: ends in LF, where 18 of the 19 lines end in CR LF: line ends mixed\r?\n"),
    ("a-tab", with_line(9, LATE_1[2][:4] + "\t" + LATE_1[2][5:]),
     r"line 9, column 5: byte 0x09 is not text"),
    ("not-ascii", with_line(2, BANNER[1].replace("e", "\u00e9", 1)),
     r"line 2, column 3: byte 0xC3 is not text"),
    ("a-nul", with_line(7, "\0"), r"line 7, column 1: byte 0x00 is not text"),
    ("a-del", with_line(7, "\x7f"), r"line 7, column 1: byte 0x7F is not text"),
    ("too-long", b"\n" * (MOST_BYTES + 1), r"more than 65536 bytes: not a transcript"),
]



def shaped(shapes):
    """Worker lines from their shapes: "1/212" is a text created by thread1
    and added to by thread2, thread1 and thread2; "1/" one never added to."""
    return [text(*shape.split("/")) for shape in shapes.split()]


def nul(line, column):
    """The line with a NUL byte at the column (from 1), as two workers' writes
    at once leave one."""
    return line[:column - 1] + "\0" + line[column:]


def shaped_with(shapes, changes):
    """A transcript of these shapes, with lines (numbered in the transcript)
    replaced as changes says."""
    lines = shaped(shapes)
    for number, line in changes.items():
        lines[number - len(BANNER) - 1] = line
    return transcript(lines)


# Transcripts of broken worker loops (lab/), each with the rule of the
# locked step the explainer must say it breaks, naming the line (a regular
# expression, on the line after the one that says what is wrong), or None
# where it must say none: a transcript cut off, or not the program's,
# tells nothing of the loop. Those marked real were written by the lab's
# loops, run natively on free CPUs (none of 1,400 runs pinned to one CPU
# went wrong); the torn one's T lines are NUL-torn, as there.
RULES = [
    ("written-again", transcript(LATE_1[:7] + LATE_1[6:]),
     r"^line 14: the text of line 13 written again: the write and the restart are one "
     r"locked step$"),
    ("begun-by-the-wrong-worker", with_line(14, text("1", "222")),
     r"^line 14: a text begun by thread1's creation text, though the lines before show all "
     r"25 of its passes: the worker that writes a text restarts it, in the same locked step$"),
    ("a-13th-line-repeating-none", transcript(shaped("1/121 2/212 " * 6 + "1/121")),
     r"^line 19: a 13th worker line, where 50 passes write 12: a text written twice"),
    ("a-line-too-few", transcript(LATE_1[:11]),
     r"^line 18: the closing line after 11 worker lines, not 12: passes' additions lost"),
    ("two-additions", with_line(10, text("1", "11")),
     r"^line 10: a text written with 2 additions, not 3: the look at the length and the "
     r"write are one locked step$"),
    ("no-addition", with_line(10, text("1", "")),
     r"^line 10: a text written with no addition, not 3: the look at the length and the write"),
    ("four-additions", with_line(11, text("1", "1121")),
     r"^line 11: a text written with 4 additions, not 3: the look at the length and the "
     r"addition are one locked step$"),
    ("torn-by-a-nul", with_line(12, nul(text("1", "111"), 44)),
     r"^line 12, column 44: a torn text: the text is touched only in a locked step, one "
     r"worker at a time$"),
    ("torn-inside-an-addition", with_line(9, LATE_1[2][:40]), r"^line 9, column 41: a torn text"),
    ("real-two_steps-written-again",
     transcript(shaped("1/111 " * 7 + "1/212 " + "2/222 " * 5)),
     r"^line 13: the text of line 12 written again"),
    ("real-two_steps-begun-by-the-wrong-worker",
     transcript(shaped("1/111 1/111 1/111 1/111 1/112 1/211 2/121 2/121 2/222 1/221 2/222 "
                       "2/222")),
     r"^line 16: a text begun by thread1's creation text"),
    ("real-length_before_lock-no-addition",
     transcript(shaped("1/111 1/111 1/111 1/ 2/222 2/212 2/112 2/121 2/121 2/121 2/1212 "
                       "2/222 2/22")),
     r"^line 10: a text written with no addition"),
    ("real-length_before_lock-four-additions",
     transcript(shaped("1/111 1/111 1/111 1/111 1/1121 1/111 1/1 2/222 2/222 2/222 2/222 "
                       "2/222")),
     r"^line 11: a text written with 4 additions"),
    ("real-no_lock-torn",
     shaped_with("1/111 1/111 1/111 1/112 1/111 1/111 2/121 1/121 " + "2/222 " * 5,
                 {12: nul(text("1", "111"), 44), 14: nul(text("1", "121"), 26)}),
     r"^line 12, column 44: a torn text"),
    ("real-no_lock-a-line-too-few",
     transcript(shaped("1/121 " + "1/111 " * 5 + "1/221 " + "2/222 " * 4)),
     r"^line 18: the closing line after 11 worker lines"),
    ("cut-off", GOOD[:-2], None),
    ("cut-off-after-a-blank-line", transcript(LATE_1[:11]) + b"String created by thr", None),
    ("not-the-banner", with_line(2, BANNER[1].replace("Mult-", "Multi-")), None),
]

# Where the explainer finds a transcript to read (a file, written for the run,
# that holds GOOD), and the picture's folder; MISSING, a folder that is not there.
TRANSCRIPT = "{transcript}"
FOLDER = "{folder}"
MISSING = FOLDER + "/no/such/folder"

# Usage errors: the arguments, and why the first line of standard error says
# they are refused (a regular expression).
USAGE = [
    ([TRANSCRIPT, TRANSCRIPT], r'cannot take "[^"]*" here'),  # a second transcript
    (["--svg"], r'cannot take "--svg" here'),
    (["--unknown"], r'cannot take "--unknown" here'),
    (["--replay=13"], r'--replay takes the digits 1 and 2 only, one for each locked step, and a and b, one for each failed try, not "13"'),
    (["--replay"], r'cannot take "--replay" here'),
    (["--replay", "12", "3"], r'cannot take "--replay" here'),
    (["--html"], r'cannot take "--html" here'),
    (["--html", FOLDER + "/a.html", "--html", FOLDER + "/b.html"], r'cannot take "--html" here'),
    (["--replay=12", "--svg", FOLDER + "/run.svg"], r'cannot take "--replay" here'),
    # A file named twice: the page or the picture would be written over the
    # transcript, or over each other.
    ([TRANSCRIPT, "--html", TRANSCRIPT], r'cannot write "[^"]*" over the transcript or the picture'),
    (["--svg", TRANSCRIPT, TRANSCRIPT], r'cannot write "[^"]*" over the transcript or the picture'),
    (["--svg", FOLDER + "/x", "--html", FOLDER + "/x", TRANSCRIPT],
     r'cannot write "[^"]*/x" over the transcript or the picture'),
    (["--as-program"], r'--as-program and --lock=windows go with --replay'),
    (["--lock=windows", TRANSCRIPT], r'--as-program and --lock=windows go with --replay'),
    (["--html", FOLDER + "/a.html", "--replay=12", "--as-program"],
     r'cannot take --as-program or --lock=windows with --html'),
]


def refused_step(worker):
    """What the replay of 27 steps of one worker shows: its 26 locked steps,
    the last a pass that adds, then the step it cannot take."""
    return (r"(step \d+: thread%(w)s's .*\n){25}step 26: thread%(w)s's pass 25 \(pass 25 of the "
            r"run\) adds to the text: 44 characters\nstep 27: thread%(w)s cannot take the lock, "
            r"after its 26 locked steps: the schedule asks for a step this run has not\n"
            % {"w": worker})


REFUSED_STEP = "shared-text-explain: the schedule asks for more locked steps than this loop takes\n"

# Replays: the schedule, the exit status, and what standard output and
# standard error must be, whole (regular expressions, line ends as LF).
REPLAYS = [
    # None: each worker up to its first lock, and nothing made or written.
    ("", 0, re.escape("unfinished: thread1 has 26 locked steps left, thread2 26\n"
                      "written so far: nothing\nthe text now:\n"), ""),
    ("1112", 0, re.escape(
        "step 1: thread1's creation check creates the text: 26 characters\n"
        "step 2: thread1's pass 1 (pass 1 of the run) adds to the text: 44 characters\n"
        "step 3: thread1's pass 2 (pass 2 of the run) adds to the text: 62 characters\n"
        "step 4: thread2's creation check finds the text made and leaves it\n"
        "unfinished: thread1 has 23 locked steps left, thread2 25\nwritten so far: nothing\n"
        "the text now:\nString created by thread1, added by thread1, added by thread1\n"), ""),
    ("1" * 27, 2, refused_step("1"), re.escape(REFUSED_STEP)),
    ("2" * 27, 2, refused_step("2"), re.escape(REFUSED_STEP)),
]

# Schedules written short, which only a replay with access steps takes: the
# status and the end of standard output, where the build steps accesses.
STEPPED_REPLAYS = [
    ("1x27", 2, r"(?s).*\nstep 26: thread1's pass 25 [^\n]*\nwritten:.*\n"
                r"step 27: thread1 has ended: the schedule asks for a step this run does not "
                r"have\n"),
    ("1x", 2, re.escape("not a schedule: character 3: after 1x comes a count of at most six "
                        "digits, then a comma or the end\n")),
    ("13x2", 2, re.escape("not a schedule: character 2, '3', is not a worker's digit 1 or 2\n")),
    ("1x26,2x26", 0, r"(?s)step 1: thread1's creation check creates the text: 26 characters, "
                     r"at src/workers\.cpp:\d+\n.*\nstep 52: thread2's pass 25 .*\n"
                     r"it writes a transcript the program's loop can write\n"),
]
NO_STEPS = "shared-text-explain: this build cannot step one access"

# The line that tells a transcript's line end; standard output begins with it.
WELL_FORMED = [
    (GOOD, "A well-formed transcript.\n\n"),
    (transcript(LATE_1, "\r\n"), "A well-formed transcript, lines ended in CR LF.\n\n"),
]

# Output that can or cannot be written: the arguments (with GOOD on standard
# input for those without a transcript), where standard output goes (None: a
# pipe), the status, standard error whole, and words standard output must
# (True) or must not (False) hold. An SVG picture or a page named is made
# where the status is 0, and not at all where it is not.
# Windows has no /dev/full, but under Wine the program's standard output is
# Linux's device, and its writes fail there as a native program's do
# (measured with Wine 8, 32- and 64-bit): no case is left out under Wine.
FULL = "/dev/full"  # every write to it fails: a full disk
UNWRITTEN = [
    (["--svg", MISSING + "/run.svg", TRANSCRIPT], None, 4,
     "shared-text-explain: cannot write %s/run.svg\n" % MISSING,
     ("The picture is in", False)),
    (["--svg", FOLDER + "/run.svg", TRANSCRIPT], None, 0, "",
     ("\nThe picture is in %s/run.svg.\n" % FOLDER, True)),
    ([], FULL, 4, "shared-text-explain: cannot write standard output\n", None),
    (["--help"], FULL, 4, "shared-text-explain: cannot write standard output\n", None),
    (["-h"], None, 0, "", ("usage: shared-text-explain [--svg FILE]", True)),
    (["--replay=12"], FULL, 4, "shared-text-explain: cannot write standard output\n", None),
    (["--html", MISSING + "/run.html", TRANSCRIPT], None, 4,
     "shared-text-explain: cannot write %s/run.html\n" % MISSING, ("The page is in", False)),
    (["--html", MISSING + "/run.html", "--replay=12"], None, 4,
     "shared-text-explain: cannot write %s/run.html\n" % MISSING, ("The page is in", False)),
    (["--html", FOLDER + "/run.html", TRANSCRIPT], None, 0, "",
     ("\nThe page is in %s/run.html.\n" % FOLDER, True)),
    (["--html", FOLDER + "/run.html", "--replay=12"], None, 0, "",
     ("\nThe page is in %s/run.html.\n" % FOLDER, True)),
]

# A transcript that cannot be read: the arguments and standard input (a
# folder where a file should be, where it is not None), a status of its
# own and one line on standard error, not the help.
UNREADABLE = [
    (["/no/such/transcript"], None, "shared-text-explain: cannot read /no/such/transcript\n"),
    ([FOLDER], None, "shared-text-explain: cannot read %s\n" % FOLDER),
    ([], FOLDER, "shared-text-explain: cannot read standard input\n"),
]


# How the explainer begins the line that names the rule a transcript breaks.
BROKEN_RULE = "shared-text-explain: the locked step broken: "


class Failure(Exception):
    pass


def run(explainer, data=None, args=()):
    """A run of the explainer, watched and, under Wine, run again if Wine
    itself failed it (see program_test.Program)."""
    return explainer.run(list(args), input_data=data)


def explainer(options):
    return program_test.Program([options.programs[-1]], options.emulator, options.eol, [])


def replayed(explain, schedule):
    """The replay of the schedule, and the worker lines it writes, or None."""
    result = run(explain, None, ["--replay=" + schedule])
    written = re.search(r"\nwritten:\n(.*)\nleft unwritten:", said(result.stdout), re.S)
    return result, written.group(1).split("\n") if result.returncode == 0 and written else None


def wrong_picture(picture, want):
    """What the SVG picture drawn at picture shows wrong; it is removed."""
    with open(picture, "rb") as drawn:
        wrong = ["the SVG: " + what for what in wrong_svg(drawn.read(), want)]
    os.remove(picture)
    return wrong


def not_writing(explain, schedules, lines):
    """Each of the schedules whose replay does not write the worker lines."""
    wrong = []
    for schedule in schedules:
        result, written = replayed(explain, schedule)
        if written != lines:
            wrong.append("schedule %s does not write it: exit %d, standard error %r"
                         % (schedule, result.returncode, result.stderr))
    return wrong


def check_known(explain, options, name, data, first, passes, hand_offs, schedules, schedule):
    """The explainer tells the hand-worked transcript name as worked out."""
    picture = "explain-%d-%s.svg" % (os.getpid(), name)  # relative, so Wine takes it
    result = run(explain, data, ["--svg", picture])
    told = said(result.stdout)
    if result.returncode != 0:
        raise Failure("%s: exit %d, %r" % (name, result.returncode, result.stderr))
    eol = "\r\n" if b"\r" in data else "\n"
    want = told_of(first, passes, eol)
    wrong = wrong_told(told, want, picture)
    wrong += ["the hand-worked %s" % what for what, right in [
        ("passes", want["passes"] == passes and reading_of(data, eol) == (first, passes)),
        ("hand-offs", "changed hands %d time" % hand_offs in read_told(told)[0]),
        ("schedule count", want["schedules"] == schedules),
        ("schedule", want["schedule"] == schedule)] if not right]
    wrong += wrong_picture(picture, want)
    # The count the explainer gives is that of the schedules that write
    # the transcript; each of their replays is a check of its own
    # (replays_known).
    every = schedules_of(first, passes)
    if len(every) != schedules or schedule not in every:
        wrong.append("%d schedules by the hand-worked count, %d found" % (
            schedules, len(every)))
    if wrong:
        raise Failure("%s: wrong: %s; it said:\n%s" % (name, "; ".join(wrong), told))


def replays_known(explain, options, name, data, first, passes, _hand_offs, _schedules, schedule):
    """A check for each schedule that writes the hand-worked transcript
    name: its replay writes the same worker lines (natively; under Wine the
    explainer's own schedule alone, the same code running in the round
    trip)."""
    every = schedules_of(first, passes) if not options.emulator else [schedule]
    lines = said(data).split("\n")[len(BANNER):len(BANNER) + 12]

    def check(replayed):
        wrong = not_writing(explain, [replayed], lines)
        if wrong:
            raise Failure("%s: wrong: %s" % (name, "; ".join(wrong)))
    return [lambda replayed=replayed: check(replayed) for replayed in every]


def check_broken(explain, name, data, message):
    """The explainer refuses the broken transcript name with its message."""
    result = run(explain, data)
    if result.returncode != 1 or not re.search(message, result.stderr.decode()):
        raise Failure("%s: exit %d, standard error %r; expected 1 and /%s/"
                      % (name, result.returncode, result.stderr, message))
    if program_test.judge(data, "\r\n" if data.startswith(b"\r\n") else "\n") is None:
        raise Failure("%s: the process tests' judge takes it for a transcript" % name)


def check_rule(explain, name, data, rule):
    """The explainer names the rule the broken loop's transcript name breaks."""
    result = run(explain, data)
    rules = [line[len(BROKEN_RULE):] for line in result.stderr.decode().splitlines()
             if line.startswith(BROKEN_RULE)]
    wrong = len(rules) != 1 or not re.search(rule, rules[0]) if rule else rules
    if result.returncode != 1 or wrong:
        raise Failure("%s: exit %d, standard error %r; expected 1 and %s"
                      % (name, result.returncode, result.stderr,
                         "/%s/ after %r" % (rule, BROKEN_RULE) if rule else "no rule"))
    if program_test.judge(data, "\n") is None:
        raise Failure("%s: the process tests' judge takes it for a transcript" % name)


def raised(check):
    """What check() raised as a Failure, or None."""
    try:
        check()
    except Failure as failure:
        return str(failure)
    return None


def case_table(options):
    explain = explainer(options)
    # Each case on its own: --jobs at a time, the first failure in the
    # table's order told.
    checks = [lambda case=case: check_known(explain, options, *case) for case in KNOWN]
    checks += [check for case in KNOWN for check in replays_known(explain, options, *case)]
    checks += [lambda case=case: check_broken(explain, *case) for case in BROKEN]
    checks += [lambda case=case: check_rule(explain, *case) for case in RULES]
    checks += [lambda: check_command_line(explain), lambda: check_replays(explain)]
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        failures = [failure for failure in pool.map(raised, checks) if failure]
    if failures:
        raise Failure(failures[0])
    # Every schedule writes one transcript, so if the counts the explainer
    # gives (told_of's, checked above) left a schedule out, or took in one
    # that writes another transcript, they would not add up to all of them.
    if schedules_in_all() != math.comb(52, 26):
        raise Failure("the schedule counts add up to %d over all transcripts, not C(52,26) = "
                      "%d" % (schedules_in_all(), math.comb(52, 26)))
    print("%d transcripts told as worked out, %d broken ones refused with their message, "
          "%d broken loops' ones with the rule they break, %d usage errors, %d runs with "
          "output or input of their own, %d replays"
          % (len(KNOWN), len(BROKEN), len(RULES), len(USAGE),
             len(UNWRITTEN) + len(UNREADABLE) + 1, len(REPLAYS)))


# AddressSanitizer's notice, at the replay's first switch to a worker's
# fiber, that it follows such switches only in part: the runtime's line, not
# the explainer's.
FIBER_NOTICE = re.compile(r"==\d+==WARNING: ASan doesn't fully support makecontext/swapcontext "
                          r"functions and may produce false positives in some cases!\n")


def said(output):
    """Standard output or error as text, its line ends LF (Wine's are CR LF),
    without AddressSanitizer's notice of fibers."""
    return FIBER_NOTICE.sub("", output.decode(errors="replace").replace("\r\n", "\n"))


def run_reading(explain, args, path):
    """A run whose standard input is the file or folder at path."""
    for _ in range(1 + program_test.EMULATOR_RETRIES):
        stdin = os.open(path, os.O_RDONLY)
        try:
            result = subprocess.run(explain.command + args, stdin=stdin, capture_output=True,
                                    timeout=program_test.OUTER_LIMIT, check=False)
        finally:
            os.close(stdin)
        if not explain.emulator_failed(result):
            break
    return result


def run_on_endless_input(explain):
    """A run whose standard input never ends. The pipe is fed until the
    explainer has taken twice a transcript's most past what the pipe holds,
    and then held open: an explainer that took that much reads without a
    limit, and would wait for the input's end for ever. It is stopped, and so
    is one still running after program_test.OUTER_LIMIT: five runs took 2 to
    5 ms each natively and 2.3 to 2.6 s under Wine (32-bit, no Wine server
    kept running), at a load of 60 on 15 CPUs."""
    reader, writer = os.pipe()
    enough = fcntl.fcntl(writer, fcntl.F_GETPIPE_SZ) + 2 * MOST_BYTES
    took_enough, ended = threading.Event(), threading.Event()

    def feed():
        try:
            written = 0
            while written < enough:
                written += os.write(writer, b"\n" * 4096)
            took_enough.set()
            ended.wait()
        except BrokenPipeError:
            pass  # it stopped reading, and ended
        finally:
            os.close(writer)

    try:
        process = subprocess.Popen(explain.command, stdin=reader, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
    finally:
        os.close(reader)
    threading.Thread(target=feed, daemon=True).start()
    started = time.monotonic()
    try:
        with process:
            while True:
                try:
                    out, err = process.communicate(timeout=0.1)
                    return subprocess.CompletedProcess(process.args, process.returncode, out, err)
                except subprocess.TimeoutExpired:
                    pass
                late = time.monotonic() - started > program_test.OUTER_LIMIT
                if took_enough.is_set() or late:
                    for member in reversed(program_test.process_tree(process.pid)):
                        try:
                            os.kill(member, signal.SIGKILL)
                        except OSError:
                            pass
                    process.communicate()
                    raise Failure("input that does not end: %s" % (
                        "still running after %d s" % program_test.OUTER_LIMIT if late else
                        "it read %d bytes of it at least, and waited for more" % (2 * MOST_BYTES)))
    finally:
        ended.set()


def check_command_line(explain):
    """The usage errors, output that cannot be written, input that cannot be
    read or does not end, and the line that tells the line end."""
    with tempfile.TemporaryDirectory() as folder:
        places = {"transcript": os.path.join(folder, "run.txt"), "folder": folder}
        with open(places["transcript"], "wb") as file:
            file.write(GOOD)

        def fill(text):
            return text.format(**places)

        for args, why in USAGE:
            result = run(explain, b"", [fill(arg) for arg in args])
            first = said(result.stderr).split("\n")[0]
            if result.returncode != 2 or not re.fullmatch("shared-text-explain: " + why, first):
                raise Failure("arguments %r: exit %d, standard error %r; expected 2 and /%s/"
                              % (args, result.returncode, result.stderr, why))
        for args, to, status, error, words in UNWRITTEN:
            args, error = [fill(arg) for arg in args], fill(error)
            option = next((option for option in ("--svg", "--html") if option in args), None)
            picture = args[args.index(option) + 1] if option else None
            if picture and os.path.exists(picture):
                os.remove(picture)  # made by an earlier row
            with open(to or os.devnull, "wb") as device:
                result = explain.run(args, stdout=device if to else subprocess.PIPE,
                                     input_data=GOOD)
            out = said(result.stdout or b"")
            made = picture and os.path.exists(picture)
            if (result.returncode != status or said(result.stderr) != error
                    or words and (fill(words[0]) in out) != words[1]
                    or picture and made != (status == 0)):
                raise Failure("arguments %r, output to %s: exit %d, standard error %r, "
                              "standard output %r%s; expected %d, %r, and %r"
                              % (args, to or "a pipe", result.returncode, result.stderr,
                                 out[-200:], ", the picture made" if made else "", status,
                                 error, words))
            if made:
                with open(picture, "rb") as made_file:
                    if not made_file.read().startswith(b"<svg " if option == "--svg" else b"<!DOCTYPE html>"):
                        raise Failure("%s holds no %s" % (picture, "SVG picture" if option == "--svg" else "page"))
        for args, stdin, error in UNREADABLE:
            args, error, stdin = [fill(arg) for arg in args], fill(error), stdin and fill(stdin)
            result = run_reading(explain, args, stdin) if stdin else run(explain, b"", args)
            if result.returncode != 3 or said(result.stderr) != error:
                raise Failure("arguments %r, standard input %s: exit %d, standard error %r; "
                              "expected 3 and %r" % (args, stdin, result.returncode,
                                                    result.stderr, error))
    endless = run_on_endless_input(explain)
    if endless.returncode != 1 or not said(endless.stderr).endswith(
            ": more than %d bytes: not a transcript\n" % MOST_BYTES):
        raise Failure("input that does not end: exit %d, standard error %r; expected 1 and "
                      "more than %d bytes" % (endless.returncode, endless.stderr, MOST_BYTES))
    for data, first in WELL_FORMED:
        result = run(explain, data)
        if result.returncode != 0 or not said(result.stdout).startswith(first):
            raise Failure("exit %d, standard output begins %r, expected 0 and %r"
                          % (result.returncode, said(result.stdout)[:80], first))


def check_replays(explain):
    """Each replay's steps, its end, and its status."""
    for schedule, status, out, error in REPLAYS:
        result = run(explain, None, ["--replay=" + schedule])
        if (result.returncode != status or not re.fullmatch(out, said(result.stdout))
                or not re.fullmatch(error, said(result.stderr))):
            raise Failure("--replay=%s: exit %d, standard output:\n%s\nstandard error %r; "
                          "expected %d, /%s/ and /%s/" % (schedule, result.returncode,
                                                          said(result.stdout), result.stderr,
                                                          status, out, error))
    # A build that cannot step an access (under a sanitizer, on Windows)
    # says so for any of them, and the rest are not tried there.
    for schedule, status, out in STEPPED_REPLAYS:
        result = run(explain, None, ["--replay=" + schedule])
        if said(result.stderr).startswith(NO_STEPS) and result.returncode == 2:
            continue
        if result.returncode != status or not re.fullmatch(out, said(result.stdout)):
            raise Failure("--replay=%s: exit %d, standard output:\n%s\nexpected %d and /%s/"
                          % (schedule, result.returncode, said(result.stdout), status, out))


def told_wrong(explain, number, data, options):
    """What the explainer tells wrong of run number's transcript, data."""
    # Relative, a path Wine takes too, and one per run.
    picture = "explain-round-trip-%d-%d.svg" % (os.getpid(), number)
    explained = run(explain, data, ["--svg", picture])
    if explained.returncode != 0:
        return ["the explainer refused a transcript the process tests' judge took: %r"
                % explained.stderr]
    out = said(explained.stdout)
    schedule = re.search(r"--replay=([12]+)\n", out).group(1)
    lines = data.decode().split(options.eol)[len(BANNER):len(BANNER) + 12]
    # What the explainer says of this run, against what this test works
    # out from the transcript; and the schedule it gives, and the one
    # furthest from it (the other's check first, the other order of
    # passes 48 to 50 where they are open), both write the transcript.
    want = told_of(*reading_of(data, options.eol), options.eol)
    wrong = wrong_told(out, want, picture)
    wrong += wrong_picture(picture, want)
    every = schedules_of(*reading_of(data, options.eol))
    if schedule not in every:
        wrong.append("schedule %s is not one of those that write it" % schedule)
    furthest = max(every, key=lambda other: sum(a != b for a, b in zip(other, schedule)))
    wrong += not_writing(explain, sorted({schedule, furthest}), lines)
    return wrong + ["the explainer said:\n" + out] if wrong else []


# How many times more the round trip explains its commonest transcript.
AGAIN = 20


def case_round_trip(options):
    demo = program_test.Program([options.programs[0]], options.emulator, options.eol, [])
    explain = explainer(options)
    runs = program_test.many_runs(demo, options)
    if options.pin:
        # The runs inherit it: on one CPU most take turns, which leaves
        # passes 48 to 50 open, where free runs mostly fix them. The
        # explainer then runs free.
        cpus = os.sched_getaffinity(0)
        os.sched_setaffinity(0, {program_test.one_cpu()})
        runs = list(runs)
        os.sched_setaffinity(0, cpus)
    kinds = {"fixed": 0, "open": 0}
    first_run_of = {}
    written = collections.Counter()
    for number, result in enumerate(runs, 1):
        data = result.stdout
        if program_test.judge(data, options.eol) is not None:
            raise Failure("run %d: not a transcript: %r" % (number, data))
        kinds["open" if told_of(*reading_of(data, options.eol), options.eol)["open"]
              else "fixed"] += 1
        first_run_of.setdefault(data, number)
        written[data] += 1
    # The explainer's output is a function of the transcript it reads, so
    # each transcript is explained once, however many runs wrote it: 1,000
    # free runs natively wrote 701 to 781 transcripts, 300 under Wine 10 to
    # 14, and 100 pinned ones 5 or 6. That premise is checked too: the
    # transcript written most often is explained AGAIN times more, each
    # told the same, byte for byte: an explainer wrong in one run in eight,
    # which 6 transcripts and 2 runs more let by 1 time in 5, is seen then
    # all but 3 times in 100 (26 runs).
    most = max(written, key=written.get)
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        again = list(pool.map(lambda _: run(explain, most), range(AGAIN)))
    ways = sorted({(result.returncode, said(result.stdout)) for result in again})
    if len(ways) != 1:
        raise Failure("the same transcript told %d ways, two of them:\n%s\n%s"
                      % (len(ways), ways[0][1], ways[1][1]))
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        told = dict(zip(first_run_of, pool.map(
            lambda item: told_wrong(explain, item[1], item[0], options), first_run_of.items())))
    for data, wrong in told.items():
        if wrong:
            raise Failure("run %d: wrong: %s; the transcript:\n%s"
                          % (first_run_of[data], "; ".join(wrong), data.decode()))
    print("%d runs%s, %d transcripts: told as worked out here, and each schedule given, and "
          "another, writes its transcript again; passes 48 to 50 fixed by the counts in %d, "
          "open in %d" % (options.runs, " on one CPU" if options.pin else "", len(told),
                          kinds["fixed"], kinds["open"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("case", choices=["table", "round-trip"])
    parser.add_argument("--emulator", default="")
    parser.add_argument("--crlf", action="store_true")
    parser.add_argument("--pin", action="store_true")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("programs", nargs="+")
    options = parser.parse_args()
    options.emulator = options.emulator.split()
    options.eol = "\r\n" if options.crlf else "\n"
    try:
        (case_table if options.case == "table" else case_round_trip)(options)
    except Failure as failure:
        print("FAILED:", failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
