#!/usr/bin/env python3
"""verdict_test.py CMAKE TOP SHOWN_BUILD WARNED [-- CHECK COMMAND...]...: the
last lines the search preset prints, its verdict, for a few loops.

Each case runs the checks of the search preset that its loop's verdict
comes from, each with the verdicts folder set as CTest sets it, then
show_verdicts.cmake with CMAKE as CTEST_CUSTOM_POST_TEST runs it, from the
top of the tree TOP, and compares every line it prints. Each check is
named, then its command:
shipped (the search of the loop as shipped), two_steps (the search of the
lab's loop of two steps, and its schedules by hand), warned (the warnings
check of tests/wrong_loops/uninitialised_pass.cpp), memcheck (the check of
reads of what was never written, on the real program with that loop) and
unvouched (the
worker-objects check of a loop that calls std::rand) and refused (that check
of a loop whose objects break the search's premise, whose own words, which
name the build's library, are what the verdict must show); no_lock, unlined
yield (the searches of the lab's loop without a lock, of that loop built
without line information, and of the lab's loop that yields holding the
lock) and second (the search of tests/mutants/text_first_run_marker.cpp,
whose fault is thread2's alone), for the line of the loop's file a fault is told at, read from a mark
in that file, and no line where the build has none. WARNED is what the
compiler says of that loop, as told_test.py places it; SHOWN_BUILD the build
folder the messages name. Where memcheck's check skips, without Valgrind,
so does this (77).
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from told_test import placed  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
# Each check writes where CTest's environment for it says.
SEARCHES = ["shipped", "two_steps", "no_lock", "unlined", "yield", "second"]
FILE = {"warned": "explorer.warnings.txt",
        "memcheck": "explorer.unwritten-reads.txt", "unvouched": "explorer.worker-objects.txt",
        "refused": "explorer.worker-objects.txt"}
ENVIRONMENT = {"warned": "SEARCH_VERDICT", "memcheck": "SEARCH_VERDICT",
               "unvouched": "WORKER_OBJECTS_VERDICT", "refused": "WORKER_OBJECTS_VERDICT"}
WRONG = ["", "The search's verdict: wrong"]
TWO_STEPS_TEXT = ('"\\nString created by thread1, added by thread1, added by thread1, '
                  'added by thread1", not "\\nString created by thread1"')
LAB = "{build}/lab/two_steps/shared-text-explain"
LOG = "the whole report: {build}/Testing/Temporary/LastTest.log"
# The lab loop's fault, as the search finds it, with what the loop goes on
# to do (docs/lab.md shows both).
TWO_STEPS = [
    "schedule 11111: thread1's pass 4 on a text of 80 characters left "
    + TWO_STEPS_TEXT + ": the write and the restart are one step; the step began at "
    "lab/two_steps.cpp:{pass_lock}",
    "  then schedule 111112x33,1x27: at step 5, thread1's pass 4 on a text of 80 "
    "characters left " + TWO_STEPS_TEXT + "; it writes a transcript the program's own "
    "loop cannot write: line 19: a worker line, where the closing blank line should be: "
    "13 worker lines, where a run writes 12: a line doubled, or another run's",
    "  see it step by step: " + LAB + " --replay=11111",
    "  see it on a page: " + LAB + " --html page.html --replay=11111"]


def no_lock(place, explainer):
    """The lab's loop without a lock: its first touch, told at place."""
    return WRONG + [
        "schedule (no locked step yet): thread1 touched the shared text with the lock free"
        + place,
        "  then schedule 12x276,1x286: it writes a transcript the program's own loop cannot "
        "write: line 13, column 26: the line stops short: a worker line is a creation text "
        "and three additions, 79 characters",
        "  see it step by step: " + explainer + " --replay=",
        "  see it on a page: " + explainer + " --html page.html --replay=", LOG]


YIELD = "{build}/lab/yield_holding_lock/shared-text-explain"
SECOND = "{build}/tests/mutants/text_first_run_marker/shared-text-explain"
SECOND_TEXT = '""' + ', not "\\nString created by thread2"'
UNVOUCHED = ["explorer.worker-objects (Skipped):",
             "cannot vouch for rand: it may touch what the search does not see"]
# (the case, its checks, the lines printed after CTest's summary).
CASES = [
    ("a loop that keeps the rules", ["shipped"],
     ["", "The search's verdict: right",
      "the search passed: 4521 states, 8680 steps, every one keeping the rules"]),
    ("the lab's loop of two steps: the search's fault, not the schedules by hand",
     ["two_steps"], WRONG + TWO_STEPS + [LOG]),
    ("a warned loop whose search passes: wrong, not passed", ["shipped", "warned"],
     WRONG + ["{warned}, built optimised (-O2)", LOG]),
    ("the same loop's read, memcheck's line before the compiler's",
     ["warned", "memcheck"],
     WRONG + ["reads what was never written at tests/wrong_loops/uninitialised_pass.cpp:{line} "
              "(memcheck)", "{warned}, built optimised (-O2)", LOG]),
    ("a loop that calls what the search does not model", ["shipped", "unvouched"],
     ["", "The search's verdict: neither passed nor failed"] + UNVOUCHED),
    ("the lab's fault, and a call not modelled after it", ["two_steps", "unvouched"],
     WRONG + TWO_STEPS + UNVOUCHED + [LOG]),
    ("objects that break the search's premise, though the search passed: wrong, not right",
     ["shipped", "refused"], WRONG + ["{refused}", LOG]),
    ("a touch with the lock free, at its line", ["no_lock"],
     no_lock(", at lab/no_lock.cpp:{creation_check}", "{build}/lab/no_lock/shared-text-explain")),
    ("the same loop built without lines: no line told", ["unlined"],
     no_lock("", "{build}/tests/without_lines/shared-text-explain")),
    ("a call the locked step must not make, at its line", ["yield"],
     WRONG + ["schedule 11: thread1 yields holding the lock, at "
              "lab/yield_holding_lock.cpp:{held_yield}",
              "  see it step by step: " + YIELD + " --replay=11",
              "  see it on a page: " + YIELD + " --html page.html --replay=11", LOG]),
    # Every fault above is thread1's: a line told from thread1 alone, or
    # from the worker that did not fault, would pass them.
    ("thread2's fault, at the line of its own step",
     ["second"],
     WRONG + ["schedule 2: thread2's creation check on a text of 0 characters left "
              + SECOND_TEXT + "; the step began at tests/mutants/text_first_run_marker.cpp:"
              "{second_lock}",
              "  then schedule 2x26,1x26: at step 1, thread2's creation check on a text of 0 "
              "characters left " + SECOND_TEXT + "; it writes a transcript the program's own "
              "loop cannot write: line 6, column 1: \", added by thread2, added by thread2, "
              "added by thread2, added by thread2\", not \"\"",
              "  see it step by step: " + SECOND + " --replay=2",
              "  see it on a page: " + SECOND + " --html page.html --replay=2", LOG]),
]


def places(top):
    """The lines of the lab's loops a fault is told at: the loop's lock, the
    line after the head of its passes; the creation check, its lock gone;
    the one yield; and the mutant's lock, the line before its first look at
    the text."""
    lab = os.path.join(top, "lab")
    second = os.path.join(top, "tests", "mutants", "text_first_run_marker.cpp")
    return {"pass_lock": int(placed(os.path.join(lab, "two_steps.cpp"), "++pass) {",
                                    "{line}")) + 1,
            "creation_check": placed(os.path.join(lab, "no_lock.cpp"), "if (text.empty()) {",
                                     "{line}"),
            "held_yield": placed(os.path.join(lab, "yield_holding_lock.cpp"), "Sleep(0);",
                                 "{line}"),
            "second_lock": int(placed(second, "!= 'S';", "{line}")) - 1}


def main():
    cmake, top, build, warned = sys.argv[1:5]
    checks = {}
    name = None
    for group in sys.argv[5:]:
        if group == "--":
            name = None
        elif name is None:
            name = group
            checks[name] = []
        else:
            checks[name].append(group)
    unset = os.path.join(top, "tests/wrong_loops/uninitialised_pass.cpp")
    warned = placed(unset, "// NOLINT: read before written", warned)
    line = placed(unset, "// NOLINT: read before written", "{line}")
    failures = []
    refused = subprocess.run(checks["refused"], capture_output=True, text=True, check=False)
    if refused.returncode != 1 or not refused.stderr.startswith("FAILED: the worker objects"):
        raise SystemExit("FAILED: the worker-objects check passed the loop that breaks its "
                         "premise: %r" % (refused.stdout + refused.stderr))
    for what, run, expected in CASES:
        with tempfile.TemporaryDirectory() as folder:
            verdicts = os.path.join(folder, "verdicts")
            os.mkdir(verdicts)
            for check in run:
                place = verdicts if check in SEARCHES else os.path.join(verdicts, FILE[check])
                variable = "SEARCH_VERDICTS" if check in SEARCHES else ENVIRONMENT[check]
                result = subprocess.run(checks[check], cwd=top, capture_output=True,
                                        env=dict(os.environ, **{variable: place}),
                                        timeout=550, check=False)
                if check == "memcheck" and result.returncode == SKIP:
                    print("skipped: memcheck's check skipped (no Valgrind)")
                    sys.exit(SKIP)
            shown = subprocess.run([cmake, "-DVERDICTS=" + verdicts, "-DTOP=" + top,
                                    "-DLOG=" + os.path.join(top, build, "Testing", "Temporary",
                                                            "LastTest.log"),
                                    "-P", os.path.join(HERE, "show_verdicts.cmake")],
                                   capture_output=True, text=True, check=True)
            lines = "\n".join(expected).format(build=build, warned=warned, line=line,
                                               refused=refused.stderr.strip(),
                                               **places(top)) + "\n"
            if shown.stdout + shown.stderr != lines:
                failures.append("%s: the verdict is\n%s\nnot\n%s"
                                % (what, shown.stdout + shown.stderr, lines))
    if failures:
        raise SystemExit("FAILED:\n" + "\n".join(failures))
    print("every verdict as told: %s" % "; ".join(case[0] for case in CASES))


if __name__ == "__main__":
    main()
