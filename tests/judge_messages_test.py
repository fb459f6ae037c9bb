#!/usr/bin/env python3
"""The explainer's judge of broken transcripts, by its whole messages.

judge_messages_test.py [--emulator CMD] EXPLAIN: each broken transcript of the table is
given to the explainer on standard input, its lines ended in LF and again
in CR LF, as the Windows program ends them; the explainer must refuse it
with exit 1, say nothing on standard output, and say on standard error
exactly the message of the table, and the rule of the locked step broken
where the table gives one (and no rule where it gives none). The table
runs from the shortest inputs, the banner alone and its near neighbours,
to whole transcripts with one thing wrong. Each message was worked out by
hand from the rules of the transcript, not taken from a run.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import explainer_run  # noqa: E402

BANNER = ["", " Demonstrate the Operation of Mult-threaded Code ",
          " using synchronized access to shared resources", "=" * 49, "", ""]
CREATION = "String created by thread"
ADDITION = ", added by thread"
# A worker line: its creation text and three additions, 25 + 3 * 18 bytes.
WORKER_CHARACTERS = len(CREATION) + 1 + 3 * (len(ADDITION) + 1)


def text(creator, adders):
    return CREATION + creator + "".join(ADDITION + adder for adder in adders)


def shaped(shapes):
    """Worker lines from their shapes: "1/212" is a text created by thread1
    and added to by thread2, thread1 and thread2."""
    return [text(*shape.split("/")) for shape in shapes.split()]


# Thread1 makes all its passes before thread2's first: lines 7 to 18.
LATE_1 = shaped("1/111 " * 6 + "1/122 " + "2/222 " * 5)
LATE_2 = shaped("2/222 " * 6 + "2/211 " + "1/111 " * 5)


def whole(worker_lines):
    """The lines of a transcript: banner, worker lines, closing blank line."""
    return BANNER + worker_lines + [""]


def with_line(number, line, lines=None):
    changed = list(whole(LATE_1) if lines is None else lines)
    changed[number - 1] = line
    return changed


def column_of(line, part):
    """The column, from 1, where part begins in line: worked out here."""
    return line.index(part) + 1


STOPS_SHORT = "the line stops short: a worker line is a creation text and three additions, " \
              "%d characters" % WORKER_CHARACTERS
GOES_ON = "the line goes on past a creation text and three additions: "
TORN = "a torn text: the text is touched only in a locked step, one worker at a time"
LOST = "passes' additions lost; an addition stays in the text until a pass writes it"
DOUBLED = "a worker line, where the closing blank line should be: %d worker lines, where a " \
          "run writes 12: %s, or another run's"
CLOSING = "the closing blank line, after %s, where a run writes 12: %s missing"
DIGIT = ", where a worker's digit, 1 or 2, should be"
BEGUN = "a text begun by thread%s's creation text, though the lines before show all 25 of its " \
        "passes: the worker that writes a text restarts it, in the same locked step"
MISFILLED = "a text written with %s, not 3: the look at the length and the %s are one locked step"
PAST = "thread%s would have made 26 of the passes by this line; a worker makes 25 in all"
SHOWN_2 = '"%s", not "%s"' % ("%s", BANNER[1])

L9 = LATE_1[2]
THREAD3 = L9.replace("thread1", "thread3", 1)
LOWER = "s" + L9[1:]
ADDED_2 = L9[:column_of(L9, "added") + 17] + "A" + L9[column_of(L9, "added") + 18:]
TAB = L9[:4] + "\t" + L9[5:]
STRAY_CR = L9[:4] + "\r" + L9[5:]

# (name, the lines without their ends, whether the last has its end, the
# message, the rule broken or None). The line ends are put in by the test.
CASES = [
    # The shortest inputs.
    ("nothing", [], False,
     "line 1 is missing: the transcript ends after line 0 of 19: cut short", None),
    ("a-byte-without-a-line-end", ["x"], False,
     "line 1: has no line end: the transcript is cut short", None),
    ("a-line-end-alone", [""], True,
     "line 2 is missing: the transcript ends after line 1 of 19: cut short", None),
    ("the-banner-but-its-last-line", BANNER[:5], True,
     "line 6 is missing: the transcript ends after line 5 of 19: cut short", None),
    ("the-banner-cut-in-its-line-4", BANNER[:4], False,
     "line 4: has no line end: the transcript is cut short", None),
    ("the-banner-alone", BANNER, True,
     "line 7 is missing: the transcript ends after line 6 of 19: cut short", None),
    ("the-banner-and-a-blank-line", BANNER + [""], True,
     "line 7: " + CLOSING % ("0 worker lines", "12 lines"),
     "line 7: the closing line after 0 worker lines, not 12: " + LOST),
    ("the-banner-and-one-worker-line", BANNER + LATE_1[:1], True,
     "line 8 is missing: the transcript ends after line 7 of 19: cut short", None),
    ("the-banner-and-one-worker-line-closed", whole(LATE_1[:1]), True,
     "line 8: " + CLOSING % ("1 worker line", "11 lines"),
     "line 8: the closing line after 1 worker line, not 12: " + LOST),
    ("the-banner-and-two-worker-lines-closed", whole(LATE_1[:2]), True,
     "line 9: " + CLOSING % ("2 worker lines", "10 lines"),
     "line 9: the closing line after 2 worker lines, not 12: " + LOST),
    # The banner's first line wrong: told as cut short where the banner is
    # all there is, as wrong where the transcript is whole.
    ("the-banner-first-line-wrong-alone", ["x"] + BANNER[1:], True,
     "line 7 is missing: the transcript ends after line 6 of 19: cut short", None),
    ("the-banner-first-line-wrong", with_line(1, "x"), True,
     'line 1, column 1: "x", not ""', None),
    # Cut short, lines too few or too many.
    ("cut-short-in-line-12", BANNER + LATE_1[:5], True,
     "line 12 is missing: the transcript ends after line 11 of 19: cut short", None),
    ("the-closing-line-missing", BANNER + LATE_1, True,
     "line 19, the closing blank line, is missing: the transcript ends after line 18 of 19: "
     "cut short", None),
    ("the-last-worker-line-unended", BANNER + LATE_1, False,
     "line 18: has no line end: the transcript is cut short", None),
    ("a-line-missing", whole(LATE_1[:5] + LATE_1[6:]), True,
     "line 18: " + CLOSING % ("11 worker lines", "a line"),
     "line 18: the closing line after 11 worker lines, not 12: " + LOST),
    ("lines-missing", whole(LATE_1[:3]), True,
     "line 10: " + CLOSING % ("3 worker lines", "9 lines"),
     "line 10: the closing line after 3 worker lines, not 12: " + LOST),
    # Doubled at line 9, but the labels show thread1 past its passes only on
    # line 13, the last before it to repeat the line before.
    ("a-line-doubled", whole(LATE_1[:3] + LATE_1[2:]), True,
     "line 19: " + DOUBLED % (13, "a line doubled"),
     "line 13: the text of line 12 written again: the write and the restart are one locked "
     "step"),
    # Thread1's 26th label is line 19's creation text: the last line before
    # it to repeat the one before is line 18, thread2's.
    ("lines-doubled", whole(LATE_1 + LATE_1[:3]), True,
     "line 19: " + DOUBLED % (15, "lines doubled"),
     "line 18: the text of line 17 written again: the write and the restart are one locked "
     "step"),
    ("a-line-after-the-closing-one", whole(LATE_1) + ["x"], True,
     "line 20: a line after the closing blank line, line 19: another run's", None),
    ("the-closing-line-not-blank", with_line(19, "x"), True,
     'line 19, column 1: "x", not "", the closing blank line', None),
    # A worker line wrong in its form.
    ("stops-short", with_line(9, L9[:40]), True,
     "line 9, column 41: " + STOPS_SHORT, "line 9, column 41: " + TORN),
    ("a-fourth-addition", with_line(9, L9 + ADDITION + "2"), True,
     "line 9, column 80: " + GOES_ON + "a fourth addition",
     "line 9: " + MISFILLED % ("4 additions", "addition")),
    ("two-lines-run-together", with_line(9, L9 + LATE_1[3]), True,
     "line 9, column 80: " + GOES_ON + "two lines run together", "line 9, column 80: " + TORN),
    ("a-space-after-the-line", with_line(10, LATE_1[3] + " "), True,
     'line 10, column 80: ' + GOES_ON + '" " after them', "line 10, column 80: " + TORN),
    ("thread3-creates", with_line(9, THREAD3), True,
     'line 9, column 25: not a worker line: "%s"' % THREAD3 + DIGIT,
     "line 9, column 25: " + TORN),
    ("thread0-adds-last", with_line(9, L9[:-1] + "0"), True,
     'line 9, column 79: not a worker line: "%s"' % (L9[:-1] + "0") + DIGIT,
     "line 9, column 79: " + TORN),
    ("a-lower-case-creation", with_line(9, LOWER), True,
     'line 9, column 1: not a worker line: "%s", where "String c" should be' % LOWER,
     "line 9, column 1: " + TORN),
    ("a-capital-in-the-second-addition", with_line(9, ADDED_2), True,
     'line 9, column 46: not a worker line: "%s", where "added by" should be' % ADDED_2,
     "line 9, column 46: " + TORN),
    # The banner.
    ("the-banner-typo-mended", with_line(2, BANNER[1].replace("Mult-", "Multi-")), True,
     "line 2, column 35: " + SHOWN_2 % BANNER[1].replace("Mult-", "Multi-"), None),
    ("the-banner-trailing-space-lost", with_line(2, BANNER[1].rstrip()), True,
     "line 2, column 49: " + SHOWN_2 % BANNER[1].rstrip(), None),
    # Bytes that are no text.
    ("a-tab", with_line(9, TAB), True, "line 9, column 5: byte 0x09 is not text",
     "line 9, column 5: " + TORN),
    ("a-stray-cr", with_line(9, STRAY_CR), True, "line 9, column 5: byte 0x0D is not text",
     "line 9, column 5: " + TORN),
    ("not-ascii", with_line(2, BANNER[1].replace("e", "\u00e9", 1)), True,
     "line 2, column 3: byte 0xC3 is not text", None),
    ("a-nul-torn-text", with_line(12, text("1", "111")[:43] + "\0" + text("1", "111")[44:]), True,
     "line 12, column 44: byte 0x00 is not text", "line 12, column 44: " + TORN),
    # The passes' counts, and the rules of the locked step.
    ("thread1-past-its-passes", with_line(14, text("1", "222")), True,
     "line 14: " + PAST % "1", "line 14: " + BEGUN % "1"),
    ("thread2-past-its-passes", with_line(14, text("2", "111"), whole(LATE_2)), True,
     "line 14: " + PAST % "2", "line 14: " + BEGUN % "2"),
    ("written-again", whole(LATE_1[:7] + LATE_1[6:]), True,
     "line 19: " + DOUBLED % (13, "a line doubled"),
     "line 14: the text of line 13 written again: the write and the restart are one locked "
     "step"),
    ("a-13th-line-repeating-none", whole(shaped("1/121 2/212 " * 6 + "1/121")), True,
     "line 19: " + DOUBLED % (13, "a line doubled"),
     "line 19: a 13th worker line, where 50 passes write 12: a text written twice; the write "
     "and the restart are one locked step"),
    ("no-addition", with_line(10, text("1", "")), True,
     "line 10, column 26: " + STOPS_SHORT, "line 10: " + MISFILLED % ("no addition", "write")),
    ("one-addition", with_line(10, text("1", "1")), True,
     "line 10, column 44: " + STOPS_SHORT, "line 10: " + MISFILLED % ("1 addition", "write")),
    ("two-additions", with_line(10, text("1", "11")), True,
     "line 10, column 62: " + STOPS_SHORT, "line 10: " + MISFILLED % ("2 additions", "write")),
]

# Transcripts whose line ends are mixed, or that are judged before their
# lines are: the bytes, the message and the rule broken. The
# line named is the one whose end is unlike most lines', or, where as many
# end in each, unlike line 1's.
LF = "\n".join(whole(LATE_1)) + "\n"
CRLF = LF.replace("\n", "\r\n")


def one_end(transcript, eol, number, other):
    lines = transcript.split(eol)[:-1]
    return "".join(line + (other if at == number else eol) for at, line in enumerate(lines, 1))


MIXED = [
    ("a-cr-lf-line-first", one_end(LF, "\n", 1, "\r\n"),
     "line 1: ends in CR LF, where 18 of the 19 lines end in LF: line ends mixed", None),
    ("a-cr-lf-line-among-lf", one_end(LF, "\n", 10, "\r\n"),
     "line 10: ends in CR LF, where 18 of the 19 lines end in LF: line ends mixed", None),
    ("an-lf-line-among-cr-lf", one_end(CRLF, "\r\n", 10, "\n"),
     "line 10: ends in LF, where 18 of the 19 lines end in CR LF: line ends mixed", None),
    ("an-lf-line-last-among-cr-lf", one_end(CRLF, "\r\n", 19, "\n"),
     "line 19: ends in LF, where 18 of the 19 lines end in CR LF: line ends mixed", None),
    ("two-lines-one-of-each", "\r\n\n",
     "line 2: ends in LF, where 1 of the 2 lines ends in CR LF: line ends mixed", None),
    ("two-lines-one-of-each-lf-first", "\n\r\n",
     "line 2: ends in CR LF, where 1 of the 2 lines ends in LF: line ends mixed", None),
    ("three-lines-the-first-unlike", "\r\n\n\n",
     "line 1: ends in CR LF, where 2 of the 3 lines end in LF: line ends mixed", None),
    # A worker line of a CR LF transcript ended in CR CR LF: one CR is its
    # line end, the other a stray byte in it.
    ("a-cr-ending-a-cr-lf-worker-line", one_end(CRLF, "\r\n", 9, "\r\r\n"),
     "line 9, column 80: byte 0x0D is not text", "line 9, column 80: " + TORN),
    ("a-cr-alone", "\r", "line 1: has no line end: the transcript is cut short", None),
    ("too-long", "\n" * (64 * 1024 + 1), "more than 65536 bytes: not a transcript", None),
]

NOT_WRITTEN = "shared-text-explain: not a transcript that shared-text-demo can write: "
BROKEN_RULE = "shared-text-explain: the locked step broken: "


def wrong(explain, name, data, message, rule):
    result = explain.run(input_data=data.encode())
    want = NOT_WRITTEN + message + "\n" + (BROKEN_RULE + rule + "\n" if rule else "")
    got = explainer_run.said(result.stderr)  # a CR of a message's shows as 0x0D
    if result.returncode == 1 and result.stdout == b"" and got == want:
        return []
    return ["%s: exit %d, standard output %r, standard error\n  %r\nwhere exit 1, nothing, and\n"
            "  %r" % (name, result.returncode, result.stdout[:200], got, want)]


def main():
    options = explainer_run.options()
    explain = explainer_run.program(options.explain, options.emulator)
    failures = []
    for name, lines, ended, message, rule in CASES:
        for eol in ("\n", "\r\n"):
            data = eol.join(lines) + (eol if ended and lines else "")
            failures += wrong(explain, "%s (%s)" % (name, "CR LF" if eol != "\n" else "LF"),
                              data, message, rule)
    for name, data, message, rule in MIXED:
        failures += wrong(explain, name, data, message, rule)
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
