#!/usr/bin/env python3
"""lines_test.py WITHOUT WITH: a replay with access steps names each step's
line in the loop's source, from the executable's own line table, where the
loop was built with one (WITH, lab/no_lock.cpp's explainer), and says "line
unknown" where it was built without (WITHOUT, the same loop built with
-g0): never a line it cannot read. The steps are otherwise the same, for
the instructions are.
"""
import re
import subprocess
import sys

SCHEDULE = "1x40,2x40"  # both workers' first touches, then on to the end


def steps(explain):
    result = subprocess.run([explain, "--replay=" + SCHEDULE], capture_output=True, text=True,
                            timeout=120, check=False)
    if result.returncode != 1:
        raise SystemExit("FAILED: %s --replay=%s exited %d, not 1 with the touches' faults:\n%s"
                         % (explain, SCHEDULE, result.returncode, result.stdout + result.stderr))
    return [line for line in result.stdout.splitlines() if line.startswith("step ")]


def main():
    without, with_lines = sys.argv[1:]
    told, untold = steps(with_lines), steps(without)
    if len(told) != len(untold) or len(told) < 100:
        raise SystemExit("FAILED: %d steps with the line table, %d without" % (len(told),
                                                                                 len(untold)))
    for line, bare in zip(told, untold):
        where = re.search(r", at (lab/no_lock\.cpp:\d+)$", line)
        if not where:
            raise SystemExit("FAILED: with the line table, a step without its line: " + line)
        if bare != line[:where.start(1)] + "line unknown":
            raise SystemExit("FAILED: without the line table, %r for %r" % (bare, line))
    print("%d steps: each with its line where the loop has a line table, 'line unknown' where "
          "it has none" % len(told))


if __name__ == "__main__":
    main()
