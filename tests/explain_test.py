#!/usr/bin/env python3
"""Tests of shared-text-explain, the program that reads a transcript.

explain_test.py [--emulator CMD] table EXPLAIN: a table of transcripts, each
with what the explainer must say of it, and a table of broken ones, each
with its message and exit status, and the usage errors.

explain_test.py [--emulator CMD] [--crlf] round-trip --runs N DEMO EXPLAIN:
for many real runs of the demonstration, the schedule the explainer gives,
replayed by the explainer itself on the real workers, writes the same
twelve lines, and the path it draws has the pass counts the transcript
shows. The process tests' own judge (program_test.py) must agree with the
explainer's on every run.
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_test  # noqa: E402  the process tests' runner and judge

BANNER = program_test.BANNER


text = program_test.worker_line


def transcript(lines, eol="\n"):
    return (eol.join(BANNER + lines + [""]) + eol).encode()


LATE_1 = program_test.late_start("1")
LATE_2 = program_test.late_start("2")
TURNS = [text("1", "121")] + [text("2", "121")] * 11

# Transcripts and what the explainer must say of each: who took the lock
# first, who made passes 1 to 47, the hand-offs among them, and the
# schedule it gives. The first three are the hand-worked schedules of the
# search's KnownSchedule.
KNOWN = [
    ("thread1-first", transcript(LATE_1), "1", "1" * 25 + "2" * 22, 1,
     "1" * 26 + "2" * 26),
    ("thread2-first", transcript(LATE_2), "2", "2" * 25 + "1" * 22, 1,
     "2" * 26 + "1" * 26),
    ("taking-turns", transcript(TURNS), "1", "12" * 23 + "1", 46,
     "1122" + "12" * 22 + "11" + "22"),
    ("taking-turns-in-cr-lf", transcript(TURNS, "\r\n"), "1", "12" * 23 + "1", 46,
     "1122" + "12" * 22 + "11" + "22"),
]


GOOD = transcript(LATE_1)
GOOD_LINES = GOOD.decode().split("\n")


def with_line(number, line):
    lines = list(GOOD_LINES)
    lines[number - 1] = line
    return "\n".join(lines).encode()


# Broken transcripts: the message (a regular expression) and exit status.
BROKEN = [
    ("empty", b"", r"ends after line 0 of 19: cut short"),
    ("cut-short", transcript(LATE_1[:5])[:-1], r"ends after line 11 of 19: cut short"),
    ("a-line-missing", transcript(LATE_1[:5] + LATE_1[6:]),
     r"the transcript has 18 lines, not 19: 11 worker lines, where a run writes 12: a line "
     r"missing\r?\n"),
    ("no-last-line-end", GOOD[:-2], r"line 18: has no line end"),
    ("torn-line", with_line(9, LATE_1[2][:40]), r"line 9, column 41: the line stops short"),
    ("two-lines-run-together", with_line(9, LATE_1[2] + LATE_1[3]),
     r"line 9, column 80: the line goes on past"),
    ("doubled-line", transcript(LATE_1[:3] + LATE_1[2:]),
     r"the transcript has 20 lines, not 19: 13 worker lines, where a run writes 12: a line "
     r"doubled, or another run's\r?\n"),
    ("another-run-after", GOOD + GOOD,
     r": line 20: a line after the closing blank line, line 19: another run's\r?\n"),
    ("a-space-after-the-line", with_line(10, LATE_1[3] + " "),
     r": line 10, column 80: the line goes on past a creation text and three additions: "
     r"\" \" after them\r?\n"),
    ("wrong-creator", with_line(14, text("1", "222")),
     r"line 14: thread1 would have made 26 of the passes by this line"),
    ("not-a-worker", with_line(9, LATE_1[2].replace("thread1", "thread3", 1)),
     r"line 9, column 25: not a worker line: .*a worker's digit"),
    ("banner-typo-mended", with_line(2, BANNER[1].replace("Mult-", "Multi-")),
     r"line 2, column 35: .*, not \" Demonstrate the Operation of Mult-threaded Code \""),
    ("banner-trailing-space-lost", with_line(2, BANNER[1].rstrip()),
     r"line 2, column 49: "),
    ("closing-line-missing", GOOD[:-1].rsplit(b"\n", 1)[0] + b"\nx\n",
     r"line 19, column 1: \"x\", not \"\", the closing blank line"),
    ("cr-lf-mixed-with-lf", b"\r\n" + GOOD[1:], r"line 2: ends in LF, but line 1 in CR LF"),
    ("a-tab", with_line(9, LATE_1[2][:4] + "\t" + LATE_1[2][5:]),
     r"line 9, column 5: byte 0x09 is not text"),
    ("not-ascii", with_line(2, BANNER[1].replace("e", "\u00e9", 1)),
     r"line 2, column 3: byte 0xC3 is not text"),
    ("a-nul", with_line(7, "\0"), r"line 7, column 1: byte 0x00 is not text"),
    ("too-long", b"\n" * (64 * 1024 + 1), r"more than 65536 bytes: not a transcript"),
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

USAGE = [["two", "files"], ["--svg"], ["--unknown"],
         ["--replay=13"], ["--replay"], ["--replay", "12", "3"], ["--replay=" + "1" * 27]]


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


def case_table(options):
    explain = explainer(options)
    for name, data, first, passes, hand_offs, schedule in KNOWN:
        result = run(explain, data)
        said = result.stdout.decode().replace("\r\n", "\n")
        if result.returncode != 0:
            raise Failure("%s: exit %d, %r" % (name, result.returncode, result.stderr))
        groups = re.findall(r"passes +\d+ to +\d+: +(\d) (\d) (\d) \| (\d|\?)", said)
        told = "".join("".join(group) for group in groups).rstrip("?")
        wants = {
            "the first locker": ("thread%s took the lock first" % first) in said,
            "passes 1 to 47": told == passes,
            "the hand-offs": ("changed hands %d time" % hand_offs) in said,
            "the schedule": ("--replay=%s\n" % schedule) in said,
        }
        wrong = [what for what, right in wants.items() if not right]
        if wrong:
            raise Failure("%s: wrong %s; it said:\n%s" % (name, ", ".join(wrong), said))
    for name, data, message in BROKEN:
        result = run(explain, data)
        if result.returncode != 1 or not re.search(message, result.stderr.decode()):
            raise Failure("%s: exit %d, standard error %r; expected 1 and /%s/"
                          % (name, result.returncode, result.stderr, message))
        agrees = program_test.judge(data, "\r\n" if data.startswith(b"\r\n") else "\n")
        if agrees is None:
            raise Failure("%s: the process tests' judge takes it for a transcript" % name)
    for name, data, rule in RULES:
        result = run(explain, data)
        said = [line[len(BROKEN_RULE):] for line in result.stderr.decode().splitlines()
                if line.startswith(BROKEN_RULE)]
        wrong = len(said) != 1 or not re.search(rule, said[0]) if rule else said
        if result.returncode != 1 or wrong:
            raise Failure("%s: exit %d, standard error %r; expected 1 and %s"
                          % (name, result.returncode, result.stderr,
                             "/%s/ after %r" % (rule, BROKEN_RULE) if rule else "no rule"))
        if program_test.judge(data, "\n") is None:
            raise Failure("%s: the process tests' judge takes it for a transcript" % name)
    for args in USAGE:
        result = run(explain, b"", args)
        if result.returncode != 2 or not result.stderr:
            raise Failure("arguments %r: exit %d, standard error %r; expected 2 and why"
                          % (args, result.returncode, result.stderr))
    # A transcript that cannot be read: a status of its own and one line,
    # not the help.
    missing = run(explain, b"", ["/no/such/transcript"])
    if missing.returncode != 3 or missing.stderr.decode().replace("\r\n", "\n") != (
            "shared-text-explain: cannot read /no/such/transcript\n"):
        raise Failure("a missing transcript: exit %d, standard error %r; expected 3 and "
                      "one line" % (missing.returncode, missing.stderr))
    print("%d transcripts told as worked out, %d broken ones refused with their message, "
          "%d broken loops' ones with the rule they break, %d usage errors"
          % (len(KNOWN), len(BROKEN), len(RULES), len(USAGE)))


def case_round_trip(options):
    demo = program_test.Program([options.programs[0]], options.emulator, options.eol, [])
    explain = explainer(options)
    for number, result in enumerate(program_test.many_runs(demo, options), 1):
        what = "run %d" % number
        data = result.stdout
        if program_test.judge(data, options.eol) is not None:
            raise Failure("%s: not a transcript: %r" % (what, data))
        said = run(explain, data)
        if said.returncode != 0:
            raise Failure("%s: the explainer refused a transcript the process tests' judge "
                          "took: %r\n%r" % (what, said.stderr, data))
        out = said.stdout.decode().replace("\r\n", "\n")
        schedule = re.search(r"--replay=([12]+)\n", out).group(1)
        replayed = run(explain, None, ["--replay=" + schedule])
        shown = replayed.stdout.decode().replace("\r\n", "\n")
        written = re.search(r"\nwritten:\n(.*)\nleft unwritten:", shown, re.S)
        lines = data.decode().split(options.eol)[len(BANNER):len(BANNER) + 12]
        if replayed.returncode != 0 or not written or written.group(1).split("\n") != lines:
            raise Failure("%s: schedule %s does not write the transcript:\n%s\nThe replay "
                          "(exit %d, standard error %r):\n%s"
                          % (what, schedule, data.decode(), replayed.returncode,
                             replayed.stderr, shown))
        # The path's end: the passes each worker made of passes 1 to 47.
        grid = out[out.index("\n25 "):]
        fixed = [(column, 25 - row) for row, line in enumerate(grid.split("\n")[1:27])
                 for column, cell in enumerate(line[3:].split()) if cell == "*"]
        passes = "".join(line.split(" | ")[0][-5:].replace(" ", "") +
                         line.split(" | ")[1][:1] for line in out.split("\n")
                         if re.match(r"  line +\d+, passes", line)).rstrip("?")
        end = (passes.count("1"), passes.count("2"))
        if len(fixed) != 48 or max(fixed) != end and end not in fixed:
            raise Failure("%s: the path has %d cells, ends %r, not at %r" % (
                what, len(fixed), max(fixed), end))
    print("%d runs: each schedule given writes its transcript again, and each path has "
          "its passes" % options.runs)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("case", choices=["table", "round-trip"])
    parser.add_argument("--emulator", default="")
    parser.add_argument("--crlf", action="store_true")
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
