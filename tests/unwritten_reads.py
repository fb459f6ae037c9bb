#!/usr/bin/env python3
"""unwritten_reads.py VALGRIND PROGRAM LOOP TOP: the real program, its loop
LOOP built without optimisation, reads nothing that was never written.

Memcheck follows every byte's definedness, so a local read before it is
set is seen whatever the stack held, zero or not, where the search sees
only what a read of it changes. Built without optimisation, every read of
the local is a read of its slot, and the line table names the line. Any
report fails, told at the first line of LOOP (from the top of the tree TOP)
in its stack: "reads what was never written at LOOP:LINE".

Without Valgrind (VALGRIND ends in NOTFOUND or is no program) this skips
(77), but not under CI=true, where the tests must all run.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from verdict import leave  # noqa: E402

SKIP = 77
# Memcheck's report exits with this, and stops at its first.
REPORTED = 99
# One run of the program took 1.1 to 1.5 s under memcheck at a load of 20
# on 15 CPUs: 60 s is forty times that. A loop that runs round without end
# is stopped at its first report, so this is for a hang, such as a wait
# holding the lock, which the search tells with its schedule.
TIMEOUT = 60


def main():
    valgrind, program, loop, top = sys.argv[1:]
    if not (os.path.isfile(valgrind) and os.access(valgrind, os.X_OK)):
        if os.environ.get("CI") == "true":
            raise SystemExit("FAILED: no Valgrind (%s) under CI; Debian: apt-get install "
                             "valgrind" % valgrind)
        print("skipped: no Valgrind (Debian: apt-get install valgrind)")
        sys.exit(SKIP)
    try:
        result = subprocess.run([valgrind, "-q", "--tool=memcheck", "--track-origins=yes",
                                 "--error-exitcode=%d" % REPORTED, "--exit-on-first-error=yes",
                                 program], capture_output=True, text=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        hangs = ("the real program, its loop %s, did not end in %d s under memcheck: it hangs "
                 "(the search tells where)"
                 % (os.path.relpath(os.path.abspath(loop), os.path.abspath(top)), TIMEOUT))
        leave(hangs)
        raise SystemExit("FAILED: " + hangs)
    if result.returncode == 0 and not result.stderr:
        print("%s reads nothing that was never written, under memcheck" % loop)
        return
    name = os.path.basename(loop)
    # The file as the line table names it: alone (g++), or with its folder
    # (clang).
    lines = re.findall(r"^==\d+==\s+(?:at|by) 0x[0-9A-F]+: .*\((?:[^()]*/)?%s:(\d+)\)$"
                       % re.escape(name),
                       result.stderr, re.M)
    shown = os.path.relpath(os.path.abspath(loop), os.path.abspath(top))
    where = "at %s:%s" % (shown, lines[0]) if lines else "outside %s" % shown
    leave("reads what was never written %s (memcheck)" % where)
    raise SystemExit("FAILED: reads what was never written %s (memcheck, exit %d):\n%s"
                     % (where, result.returncode, result.stderr))


if __name__ == "__main__":
    main()
