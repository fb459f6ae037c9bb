#!/usr/bin/env python3
"""consequence_test.py SEARCH TOP BUILD REGEX: the search of a loop that
goes wrong past its fault says how, as REGEX finds it in what it prints,
and every replay it names runs from TOP and shows the fault; what it says
the loop wrote is what the replay of its schedule writes --as-program, run
after run. BUILD is the build folder its messages name.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lab_test import check_consequences, replay  # noqa: E402
from readme_test import as_shown, fail  # noqa: E402


def main():
    search, top, build, expected = sys.argv[1:]
    result = subprocess.run([search, "--gtest_filter=Explorer.*"], capture_output=True, text=True,
                            timeout=550, check=False)
    printed = as_shown(result.stdout, build)
    if result.returncode == 0 or not re.search(expected, printed, re.M):
        fail("the search does not say %r (exit %d):\n%s" % (expected, result.returncode, printed))
    commands = re.findall(r"^  see it step by step: ([^\n]*)$", printed, re.M)
    for command in commands:
        status, shown = replay(command, top, build)
        if status != 1 or "\nFAULT: " not in "\n" + shown:
            fail("%s did not exit 1 showing the fault (exit %d):\n%s" % (command, status, shown))
    check_consequences(printed, commands, top, build)
    print("the search says: " + re.search(expected, printed, re.M).group(0))


if __name__ == "__main__":
    main()
