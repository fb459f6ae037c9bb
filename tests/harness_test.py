#!/usr/bin/env python3
"""The process tests' rule for a hung run (program_test.py), judged on
commands whose end is known: one that sleeps is hung, whatever holds its
pipes; one that has ended is not, though a child it left holds its pipes
for far longer than the limit, as Wine's server and system processes hold
those of the run that started them.

harness_test.py: exits 0 when every case is judged as it should be.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_test  # noqa: E402

# A shorter limit than the real one, for time: a sleeping process gains no
# CPU time and is never ready to run, so it is hung whatever the limit.
program_test.STALL_LIMIT = 3
HELD = 4 * program_test.STALL_LIMIT  # seconds a child it left holds the pipes

# Name, command, and what the rule must find: (status, standard output,
# standard error) of a run that ended, or None for a hung one.
CASES = [
    ("ended, its standard error held by a child",
     ["sh", "-c", "echo said >&2; sleep %d & exit 3" % HELD], (3, b"", b"said\n")),
    ("ended, both pipes held by a child",
     ["sh", "-c", "echo out; echo said >&2; sleep %d & exit 1" % HELD],
     (1, b"out\n", b"said\n")),
    ("ended, a child holding nothing left running",
     ["sh", "-c", "echo out; sleep %d >/dev/null 2>&1 & exit 0" % HELD], (0, b"out\n", b"")),
    ("hung", ["sleep", str(HELD)], None),
    ("hung, a child of its own holding its pipes",
     ["sh", "-c", "sleep %d & sleep %d" % (HELD, HELD)], None),
]


def judge(command, want):
    """What is wrong with the rule's verdict on command, or None."""
    started = time.monotonic()
    try:
        result = program_test.Program.run_once(command, program_test.subprocess.PIPE,
                                               None, None, None)
    except program_test.Failure as failure:
        if want is not None:
            return "judged hung: %s" % failure
        if "so it is hung" not in str(failure):
            return "stopped, but not as hung: %s" % failure
        return None
    seconds = time.monotonic() - started
    if want is None:
        return "not judged hung, but ended after %.1f s with %r" % (
            seconds, (result.returncode, result.stdout, result.stderr))
    if (result.returncode, result.stdout, result.stderr) != want:
        return "ended with %r, not %r" % ((result.returncode, result.stdout, result.stderr), want)
    if seconds >= HELD:
        return "waited %.1f s, for the child that held the pipes" % seconds
    return None


def main():
    problems = ["%s: %s" % (name, problem) for name, command, want in CASES
                for problem in [judge(command, want)] if problem]
    for problem in problems:
        print("FAILED:", problem, file=sys.stderr)
    if not problems:
        print("passed: each of %d commands judged as it should be" % len(CASES))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
