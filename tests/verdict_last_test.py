#!/usr/bin/env python3
"""verdict_last_test.py CMAKE TOP BUILD SEARCH: the search preset's verdict
is the last thing `cmake --workflow --preset search` prints for a failing
loop, on stdout and stderr alike, and CTest's own report is in its log.

CTest 3.25 prints, after the commands CTEST_CUSTOM_POST_TEST names, "Errors
while running CTest" and where its log is, on stderr, unless it is quiet;
the search preset makes it quiet, its report going to a log of its own.
The workflow is run for real on a tree of its own that holds this tree's
CMakePresets.json, its search preset and all, and one test named as the
search's, SEARCH (the lab's loop of two steps, built in this tree's folder
BUILD), under the CTestCustom.cmake the project writes
(search_verdicts.cmake), which runs show_verdicts.cmake: the real verdict
of a real failing search, without building the whole project again. The
verdicts folder holds, before it, a line an earlier run left: a verdict
is of this run alone.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from verdict_test import LOG, TWO_STEPS, WRONG, places  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# Where the search preset puts the build and CTest's report.
SHOWN = "build/native"
REPORT = SHOWN + "/Testing/Temporary/search.log"
# What a run before, of a loop since changed, left in the verdicts folder.
EARLIER = (SHOWN + "/verdicts/explorer.warnings.txt",
           "tests/wrong_loops/uninitialised_pass.cpp:1:1: warning: left by an earlier run")
PROJECT = """cmake_minimum_required(VERSION 3.25)
project(search_verdict_stand_in NONE)
enable_testing()
include({here}/search_verdicts.cmake)
search_verdicts(${{PROJECT_BINARY_DIR}}/verdicts {here}/show_verdicts.cmake)
add_test(NAME Explorer.EveryReachableStateKeepsTheRules
         COMMAND {search} --gtest_filter=Explorer.*:ByHand/*)
set_tests_properties(Explorer.EveryReachableStateKeepsTheRules PROPERTIES
                     ENVIRONMENT SEARCH_VERDICTS=${{PROJECT_BINARY_DIR}}/verdicts)
"""


def main():
    cmake, top, build, search = sys.argv[1:]
    expected = ("\n".join(WRONG + TWO_STEPS).format(build=build, **places(top)) + "\n"
                + LOG.format(build=SHOWN) + "\n")
    with tempfile.TemporaryDirectory() as tree:
        shutil.copy(os.path.join(top, "CMakePresets.json"), tree)
        os.makedirs(os.path.dirname(os.path.join(tree, EARLIER[0])))
        with open(os.path.join(tree, EARLIER[0]), "w", encoding="utf-8") as file:
            file.write(EARLIER[1] + "\n")
        with open(os.path.join(tree, "CMakeLists.txt"), "w", encoding="utf-8") as file:
            file.write(PROJECT.format(here=HERE, search=search))
        run = subprocess.run([cmake, "--workflow", "--preset", "search"], cwd=tree,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             timeout=550, check=False)
        printed = run.stdout
        if run.returncode == 0:
            raise SystemExit("FAILED: the workflow passed the lab's loop of two steps:\n"
                             + printed)
        if not printed.endswith(expected) or EARLIER[1] in printed:
            raise SystemExit("FAILED: the workflow's last lines are\n%s\nnot the verdict\n%s"
                             % ("\n".join(printed.splitlines()[-len(expected.splitlines()):]),
                                expected))
        with open(os.path.join(tree, REPORT), encoding="utf-8") as file:
            report = file.read()
        if "Explorer.EveryReachableStateKeepsTheRules (Failed)" not in report:
            raise SystemExit("FAILED: %s holds no report of the failed search:\n%s"
                             % (REPORT, report))
    print("the verdict is the workflow's last word, CTest's report in " + REPORT)


if __name__ == "__main__":
    main()
