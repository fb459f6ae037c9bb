#!/usr/bin/env python3
"""mutant_test.py SOURCE SEARCH NM OBJDUMP LIBRARY TOP: the search's own
checks fail a change of the loop that breaks one of their premises.

SOURCE is src/workers.cpp with one change, a comment at its top saying what
it does and, on a line of its own, "// Caught: REGEX": what the failing
checks must print. SEARCH is the search over every schedule built on it,
NM and OBJDUMP the object check's tools, and LIBRARY its worker objects. The
change is caught when the search or the object check fails, and what fails
prints a line the regex finds. Where the search fails, the replay command
it prints runs from TOP, the top of the tree, and shows the fault.
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    source, search, nm, objdump, library, top = sys.argv[1:]
    with open(source, encoding="utf-8") as file:
        expected = re.search(r"^// Caught: (.+)$", file.read(), re.M)
    if not expected:
        raise SystemExit("FAILED: %s has no line '// Caught: REGEX'" % source)
    checks = [[search, "--gtest_filter=Explorer.*:ByHand/*"],
              [sys.executable, "-B", os.path.join(HERE, "check_worker_objects.py"), nm, objdump,
               library]]
    failed = []
    for command, neither in zip(checks, [None, 77]):
        result = subprocess.run(command, capture_output=True, text=True, timeout=550)
        # the object check's "cannot vouch" is no catch: it is not a fault
        if result.returncode not in (0, neither):
            failed.append(result.stdout + result.stderr)
    printed = "\n".join(failed)
    for hint in sorted(set(re.findall(r"see it step by step: (\S+ --replay=[12ab]*)$", printed,
                                      re.M))):
        replayed = subprocess.run(hint.split(), capture_output=True, text=True, timeout=550,
                                  cwd=top)
        if replayed.returncode != 1 or "\nFAULT: " not in "\n" + replayed.stdout:
            raise SystemExit("FAILED: the search's hint %r, run from %s: exit %d, not 1 with "
                             "the fault:\n%s%s" % (hint, top, replayed.returncode,
                                                    replayed.stdout, replayed.stderr))
    if not failed or not re.search(expected.group(1), printed, re.M):
        raise SystemExit("FAILED: %s: the change is not caught as its comment says (%r); "
                         "%d of the checks failed:\n%s"
                         % (source, expected.group(1), len(failed), printed))
    print("caught: " + re.search(expected.group(1), printed, re.M).group(0))


if __name__ == "__main__":
    main()
