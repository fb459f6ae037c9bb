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
import fcntl
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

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
    (["--replay=13"], r'--replay takes the digits 1 and 2 only, one for each lock step, not "13"'),
    (["--replay"], r'cannot take "--replay" here'),
    (["--replay", "12", "3"], r'cannot take "--replay" here'),
]


def refused_step(worker):
    """What the replay of 27 steps of one worker shows: its 26 lock steps,
    the last a pass that adds, then the step it cannot take."""
    return (r"(step \d+: thread%(w)s's .*\n){25}step 26: thread%(w)s's pass 25 \(pass 25 of the "
            r"run\) adds to the text: 44 characters\nstep 27: thread%(w)s cannot take the lock, "
            r"after its 26 lock steps: the schedule asks for a step this run has not\n"
            % {"w": worker})


REFUSED_STEP = "shared-text-explain: the schedule asks for more lock steps than this loop takes\n"

# Replays: the schedule, the exit status, and what standard output and
# standard error must be, whole (regular expressions, line ends as LF).
REPLAYS = [
    # None: each worker up to its first lock, and nothing made or written.
    ("", 0, re.escape("unfinished: thread1 has 26 lock steps left, thread2 26\n"
                      "written so far: nothing\nthe text now:\n"), ""),
    ("1112", 0, re.escape(
        "step 1: thread1's creation check creates the text: 26 characters\n"
        "step 2: thread1's pass 1 (pass 1 of the run) adds to the text: 44 characters\n"
        "step 3: thread1's pass 2 (pass 2 of the run) adds to the text: 62 characters\n"
        "step 4: thread2's creation check finds the text made and leaves it\n"
        "unfinished: thread1 has 23 lock steps left, thread2 25\nwritten so far: nothing\n"
        "the text now:\nString created by thread1, added by thread1, added by thread1\n"), ""),
    ("1" * 27, 2, refused_step("1"), re.escape(REFUSED_STEP)),
    ("2" * 27, 2, refused_step("2"), re.escape(REFUSED_STEP)),
]

# The line that tells a transcript's line end; standard output begins with it.
WELL_FORMED = [
    (GOOD, "A well-formed transcript.\n\n"),
    (transcript(LATE_1, "\r\n"), "A well-formed transcript, lines ended in CR LF.\n\n"),
]

# Output that can or cannot be written: the arguments (with GOOD on standard
# input for those without a transcript), where standard output goes (None: a
# pipe), the status, standard error whole, and words standard output must
# (True) or must not (False) hold. An SVG picture named is made where the
# status is 0, and not at all where it is not.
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
    (["--replay=12"], FULL, 4, "shared-text-explain: cannot write standard output\n", None),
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
    check_command_line(explain)
    check_replays(explain)
    print("%d transcripts told as worked out, %d broken ones refused with their message, "
          "%d broken loops' ones with the rule they break, %d usage errors, %d runs with "
          "output or input of their own, %d replays"
          % (len(KNOWN), len(BROKEN), len(RULES), len(USAGE),
             len(UNWRITTEN) + len(UNREADABLE) + 1, len(REPLAYS)))


def said(output):
    """Standard output or error as text, its line ends LF (Wine's are CR LF)."""
    return output.decode(errors="replace").replace("\r\n", "\n")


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
            with open(to or os.devnull, "wb") as device:
                result = explain.run(args, stdout=device if to else subprocess.PIPE,
                                     input_data=GOOD)
            out = said(result.stdout or b"")
            picture = args[args.index("--svg") + 1] if "--svg" in args else None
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
                with open(picture, "rb") as svg:
                    if not svg.read().startswith(b"<svg "):
                        raise Failure("%s holds no SVG picture" % picture)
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
