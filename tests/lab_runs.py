#!/usr/bin/env python3
"""Runs the lab's broken loops for real, many times, and tells what they wrote.

  lab_runs.py measure [--runs N] [--tsan TSAN_BUILD] BUILD
      Each lab loop's shared-text-demo, and the program's own, N times free
      and N times pinned to CPU 0; prints a Markdown table of the outcomes.
      With --tsan, one run of each loop built with ThreadSanitizer, and the
      first line it reports.
  lab_runs.py check --document docs/lab.md --readme README.md BUILD
      The outcomes that hold every run, whatever the schedule, in real runs
      and in the document's table of them, and the README's figures of the
      table: a test.

A loop without its lock is undefined behaviour: each run is a child process
of its own, watched by the process tests' rules (a run that makes no
progress for a while is hung, and stopped), and a crash or a hang is an
outcome like any other.
"""
import argparse
import collections
import hashlib
import os
import re
import subprocess
import sys

from explain_test import transcript as made
from program_test import BANNER, OUTER_LIMIT, Failure, Program, judge, late_start

LOOPS = ["no_lock", "length_before_lock", "two_steps", "yield_holding_lock",
         "release_forgotten"]
LINES = 12  # worker lines of a run
PIECE = len(", added by thread1")

# What a run did, most telling first: a run is counted under the first that
# fits it. A wrong transcript is counted by the rule of the locked step that
# the explainer says it breaks.
OUTCOMES = [
    ("right", "a transcript the program can write", None),
    ("crash", "ended by a signal, or with a status other than 0", None),
    ("hang", "stopped by the watch: no progress", None),
    ("torn", "a torn text: a byte that is no worker's text", "a torn text"),
    ("length", "a text written with fewer or more than three additions: "
               "looked at before it was full, or grown past it", "a text written with"),
    ("twice", "a text written twice: the write and the restart apart",
     "written again|a 13th worker line"),
    ("lost", "fewer than twelve lines: additions lost", "the closing line after"),
    ("begun", "a text begun by a worker that did not write the one before",
     "a text begun by"),
    ("other", "wrong, with no rule of the locked step named", None),
]
RULE = "shared-text-explain: the locked step broken: "


def classify(returncode, stdout, explainer):
    """The outcome of one finished run, by OUTCOMES' names."""
    if returncode != 0:
        return "crash"
    told = subprocess.run([explainer], input=stdout, capture_output=True, timeout=OUTER_LIMIT)
    if (told.returncode == 0) != (judge(stdout, "\n") is None):
        raise Failure("the explainer (exit %d) and the process tests' judge disagree on %r"
                      % (told.returncode, stdout))
    if told.returncode == 0:
        return "right"
    rule = next((line[len(RULE):] for line in told.stderr.decode().splitlines()
                 if line.startswith(RULE)), "")
    return next((name for name, _, marks in OUTCOMES if marks and re.search(marks, rule)),
                "other")


def run_one(program, explainer, prefix=()):
    try:
        result = program.run(prefix=prefix)
    except Failure:
        return "hang", None
    return classify(result.returncode, result.stdout, explainer), result


def turns(stdout):
    """For the program's own runs: 'apart' if one worker made all its
    passes before the other made any, 'strict' if they took strict turns,
    else ''."""
    lines = stdout.decode("ascii", "replace").split("\n")[len(BANNER):len(BANNER) + LINES]
    if lines in (late_start("1"), late_start("2")):
        return "apart"
    digits = "".join(line[24::PIECE] for line in lines)  # creator, then adders
    passes = digits[1:]  # the first creation is the creation check, not a pass
    return "strict" if all(a != b for a, b in zip(passes, passes[1:])) else ""


def legend():
    return ["- %s: %s;" % (name, description) for name, description, _ in OUTCOMES]


def explainer(build):
    return os.path.join(build, "shared-text-explain")


def demo(build, loop):
    folder = os.path.join(build, "lab", loop) if loop else build
    return Program([os.path.join(folder, "shared-text-demo")], [], "\n", [])


def measure(options):
    """Prints the table of docs/lab.md's real runs, and the lines below it."""
    pinned, own = ("taskset", "-c", "0"), []
    print("\n".join(legend()) + "\n")
    print("| loop, runs | " + " | ".join(name for name, *_ in OUTCOMES) + " |")
    print("|---|" + "---|" * len(OUTCOMES))
    for loop in LOOPS + [None]:
        program = demo(options.build, loop)
        for how, prefix in (("free", ()), ("pinned", pinned)):
            counts, shares = collections.Counter(), collections.Counter()
            for _ in range(options.runs):
                outcome, result = run_one(program, explainer(options.build), prefix)
                counts[outcome] += 1
                shares[turns(result.stdout) if outcome == "right" else ""] += 1
                if options.examples and result and counts[outcome] == 1:
                    with open(os.path.join(options.examples, "%s-%s-%s.txt" % (
                            loop or "program", how, outcome)), "wb") as example:
                        example.write(result.stdout)
            if loop:
                print("| `%s`, %d %s | %s |" % (loop, options.runs, how, " | ".join(
                    str(counts[outcome]) for outcome, *_ in OUTCOMES)))
            else:
                own.append("- the program's own loop, %d %s runs: %d right; in %d of them one "
                           "worker made all its passes before the other made any, in %d the "
                           "two took strict turns" % (options.runs, how, counts["right"],
                                                      shares["apart"], shares["strict"]))
    print()
    print("\n".join(own))
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    print("\nThe sources measured, by the first 12 hex digits of their SHA-256:\n")
    print("\n".join("- `%s`: %s" % (source, fingerprint(os.path.join(top, source)))
                    for source in sources()))
    if options.tsan:
        print()
        for loop in LOOPS:
            reports, apart = collections.Counter(), 0
            for _ in range(options.tsan_runs):
                result = subprocess.run(
                    [os.path.join(options.tsan, "lab", loop, "shared-text-demo")],
                    capture_output=True, timeout=OUTER_LIMIT, stdin=subprocess.DEVNULL)
                found = re.search(rb"SUMMARY: ThreadSanitizer: ([^\n]*)", result.stderr)
                reports[found.group(1).decode() if found else None] += 1
                apart += turns(result.stdout) == "apart"
            print("- `%s`, %d runs with ThreadSanitizer: %s; in %d one worker made all its "
                  "passes before the other made any" % (loop, options.tsan_runs, "; ".join(
                      "%d with no report" % count if report is None
                      else "%d reported %s" % (count, report)
                      for report, count in reports.most_common()), apart))


# Made-up transcripts, each standing for one outcome: the explainer's rules
# as this harness counts them.
ONE = "String created by thread1" + ", added by thread1" * 3
RIGHT = late_start("1")  # thread1's passes 1 to 25, then thread2's
BEGUN = "String created by thread1" + ", added by thread2" * 3
CASES = [
    ("right", 0, made(RIGHT)),
    ("right", 0, made(late_start("2"))),
    ("crash", -6, made(RIGHT[:4])),
    ("crash", 1, made(RIGHT)),
    ("torn", 0, made(RIGHT[:3] + [ONE[:30] + "\0" * 5] + RIGHT[4:])),
    ("torn", 0, made(RIGHT[:3] + [ONE[:30] + "\xe9" * 5] + RIGHT[4:])),
    ("torn", 0, made(RIGHT[:3] + [ONE[:40]] + RIGHT[4:])),
    ("length", 0, made(RIGHT[:5] + [ONE + ", added by thread2"] + RIGHT[6:])),
    ("length", 0, made(RIGHT[:5] + ["String created by thread2"] + RIGHT[6:])),
    ("twice", 0, made(RIGHT[:7] + [RIGHT[6]] + RIGHT[7:])),
    ("lost", 0, made(RIGHT[:5] + RIGHT[6:])),
    ("begun", 0, made(RIGHT[:7] + [BEGUN] + RIGHT[8:])),  # thread1's 26th pass
    ("other", 0, made(RIGHT).replace(BANNER[2].encode() + b"\n", b"", 1)),  # no run's end to read
]


def fingerprint(path):
    """The first 12 hex digits of a source's SHA-256: which source a count
    was measured on."""
    with open(path, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()[:12]


def sources():
    """The sources the measurements run: each loop, and the program's own."""
    return [os.path.join("lab", loop + ".cpp") for loop in LOOPS] + [
        os.path.join("src", "workers.cpp")]


def read_document(text):
    """The measurements as a document gives them."""
    flat = " ".join(text.split())  # a phrase may be wrapped
    stated = re.search(r"ran ([\d,]+) times free and as many times pinned", flat)
    stated_tsan = re.search(r"with ThreadSanitizer \(the `tsan` preset\), run (\d+) times each",
                            flat)
    return {
        "runs": int(stated.group(1).replace(",", "")) if stated else None,
        "tsan runs": int(stated_tsan.group(1)) if stated_tsan else None,
        "table": {(loop, how): (int(runs), dict(zip((name for name, *_ in OUTCOMES),
                                                   map(int, cells.split("|")))))
                  for loop, runs, how, cells in re.findall(
                      r"^\| `(\w+)`, (\d+) (free|pinned) \|([\d |]+)\|$", text, re.M)},
        "own": {how: tuple(map(int, counts)) for *counts, how in (
            (runs, right, apart, strict, how) for runs, how, right, apart, strict in re.findall(
                r"the program's own loop, (\d+) (free|pinned) runs: (\d+) right; in (\d+) of "
                r"them one worker made all its passes before the other made any, in (\d+) the "
                r"two took strict turns", flat))},
        "tsan": {loop: re.findall(r"(\d+) (reported|with no report)", said)
                 for loop, said in re.findall(
                     r"^- `(\w+)`, \d+ runs with ThreadSanitizer: (.*?); in \d+ one worker",
                     text, re.M)},
        "fingerprints": dict(re.findall(r"^- `([\w/.]+)`: ([0-9a-f]{12})$", text, re.M)),
    }


def check_document(path, top):
    """What the document's measurements must be, whatever the schedules:
    made on the sources as they are; a row for each loop, free and pinned,
    of the runs it states, at least 200, its counts adding up to them; the
    outcomes that hold in every run; the program's own runs all right, of
    them no more late-start and strict-turn runs than there are; and under
    ThreadSanitizer, as many runs as stated, the loop with no lock reported
    in every one, as the document says."""
    with open(path, encoding="utf-8") as document:
        text = document.read()
    measured = read_document(text)
    problems = ["%s: the table's legend has no line %r" % (path, line)
                for line in legend() if line not in text.splitlines()]
    for source in sources():
        now = fingerprint(os.path.join(top, source))
        if measured["fingerprints"].get(source) != now:
            problems.append("%s: its runs were measured on %s as it was (%s), not as it is now "
                            "(%s): measure again" % (path, source,
                                                    measured["fingerprints"].get(source), now))
    runs = measured["runs"]
    if runs is None or runs < 200:
        problems.append("%s: it states no number of runs of each loop, of at least 200" % path)
    if sorted(measured["table"]) != sorted(
            (loop, how) for loop in LOOPS for how in ("free", "pinned")):
        problems.append("%s: the table of real runs has rows %s, not one for each loop free "
                        "and pinned" % (path, sorted(measured["table"])))
    header = "| loop, runs | " + " | ".join(name for name, *_ in OUTCOMES) + " |"
    if header not in text.splitlines():
        problems.append("%s: the table of real runs has no header %r" % (path, header))
    for (loop, how), (row_runs, counts) in measured["table"].items():
        every = {"yield_holding_lock": "right", "release_forgotten": "crash"}.get(loop)
        if row_runs != runs or sum(counts.values()) != runs or (
                every and counts[every] != runs):
            problems.append("%s: the row of %s, %s: %s runs, counted %s" % (
                path, loop, how, row_runs, counts))
    for how in ("free", "pinned"):
        own_runs, right, apart, strict = measured["own"].get(how, (None, 0, 0, 0))
        if own_runs != runs or right != runs or apart + strict > right:
            problems.append("%s: the program's own %s runs: %s runs, %d right, %d late-start, "
                            "%d strict turns" % (path, how, own_runs, right, apart, strict))
    if sorted(measured["tsan"]) != sorted(LOOPS):
        problems.append("%s: ThreadSanitizer's runs given for %s, not each loop"
                        % (path, sorted(measured["tsan"])))
    for loop, said in measured["tsan"].items():
        counts = {kind: int(count) for count, kind in said}
        if sum(counts.values()) != measured["tsan runs"] or (
                loop == "no_lock" and counts.get("reported") != measured["tsan runs"]):
            problems.append("%s: ThreadSanitizer on %s: %s, of %s runs stated" % (
                path, loop, counts, measured["tsan runs"]))
    return problems


def check_readme(document_path, readme_path):
    """The README's figures of real runs are the document's."""
    with open(document_path, encoding="utf-8") as document:
        measured = read_document(document.read())
    with open(readme_path, encoding="utf-8") as readme:
        quoted = " ".join(readme.read().split())  # a figure may be wrapped
    table, own = measured["table"], measured["own"]
    if not table or set(own) != {"free", "pinned"}:
        return ["%s: no table of real runs, or not the program's own free and pinned runs"
                % document_path]

    def runs(loop, how):
        return format(table[loop, how][0], ",")

    def counted(loop, how, outcome):
        return table[loop, how][1][outcome]

    def wrong(loop, how):
        return table[loop, how][0] - counted(loop, how, "right")

    free, pinned = own["free"], own["pinned"]
    figures = [
        "in %d of %s free runs, one worker made all its passes" % (free[2], format(free[0], ",")),
        "strict turns, 1 2 1 2 …, in %d of %s runs" % (pinned[3], format(pinned[0], ",")),
        "%d of %s free runs wrote a torn text" % (counted("no_lock", "free", "torn"),
                                                  runs("no_lock", "free")),
        "pinned to one CPU, %s of %s went wrong" % (wrong("no_lock", "pinned") or "none",
                                                   runs("no_lock", "pinned")),
        "%d of %s free runs wrote a line twice, and %s pinned" % (
            counted("two_steps", "free", "twice"), runs("two_steps", "free"),
            counted("two_steps", "pinned", "twice") or "none"),
    ]
    return ["%s does not give the figure of %s: %r" % (readme_path, document_path, figure)
            for figure in figures if figure not in quoted]


def check(options):
    problems = []
    for want, returncode, stdout in CASES:
        got = classify(returncode, stdout, explainer(options.build))
        if got != want:
            problems.append("made-up %s transcript judged %s: %r" % (want, got, stdout))
    # Whatever the schedule: a yield holding the lock still keeps the other
    # worker out, and a release forgotten is a second entry by the same
    # thread, which the layer refuses. 20 runs take under a second.
    for loop, want in (("yield_holding_lock", "right"), ("release_forgotten", "crash")):
        for _ in range(20):
            outcome, result = run_one(demo(options.build, loop), explainer(options.build))
            if outcome != want or (want == "crash" and b"EnterCriticalSection failed"
                                   not in result.stderr):
                problems.append("%s: a run judged %s, not %s: %r" % (
                    loop, outcome, want, result and (result.returncode, result.stderr)))
                break
    problems += check_document(options.document, os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))))
    problems += check_readme(options.document, options.readme)
    print("\n".join(problems) or "every case as expected")
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["measure", "check"])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--document", help="with check: the document with the table")
    parser.add_argument("--readme", help="with check: the README, which quotes the table")
    parser.add_argument("--tsan", help="a build with ThreadSanitizer")
    parser.add_argument("--tsan-runs", type=int, default=20)
    parser.add_argument("--examples", help="a folder for each outcome's first transcript")
    options = parser.parse_args()
    if options.mode == "measure":
        measure(options)
        return 0
    return check(options)


if __name__ == "__main__":
    sys.exit(main())
