#!/usr/bin/env python3
"""clang-tidy on our units as the build compiles them:
tidy_test.py CLANG_TIDY BUILD HEADER_FILTER [--extra-arg...=ARG...] UNIT...

Each compile command that the build's database BUILD/compile_commands.json
holds for a unit is checked as `clang-tidy -p BUILD UNIT` checks it, but in
a process of its own, as many at a time as there are CPUs this may use.
Some units are compiled for each loop that is searched, and in one process
all the commands, one after another, took three minutes in CI: the whole of
the native suite's time, the rest done long before. Any finding fails,
and so does a unit the database does not hold. The --extra-arg options
go to clang-tidy as they are (a cross build's target and its compiler's
header folders).
Run from the top of the tree, which the units are named from.
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile


def checks(tidy, build, header_filter, extra, units, scratch):
    """The clang-tidy commands to run: one for each compile command of a
    unit, with a database that holds that one alone."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as file:
        database = json.load(file)
    by_unit = {}
    for entry in database:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        by_unit.setdefault(path, []).append(entry)
    missing = [unit for unit in units if os.path.abspath(unit) not in by_unit]
    if missing:
        raise SystemExit("FAILED: the build compiles none of " + ", ".join(missing))
    commands = []
    checked = set()
    for unit in units:
        for entry in by_unit[os.path.abspath(unit)]:
            key = (unit, alike(entry))
            if key in checked:
                continue
            checked.add(key)
            alone = os.path.join(scratch, str(len(commands)))
            os.mkdir(alone)
            with open(os.path.join(alone, "compile_commands.json"), "w", encoding="utf-8") as file:
                json.dump([entry], file)
            commands.append((unit, entry.get("output", ""),
                             [tidy, "-p", alone, "--quiet", "--header-filter=" + header_filter,
                              *extra, unit]))
    return commands


# What tells compile commands of one unit apart without changing what
# clang-tidy, which reads the source and not the machine code, finds in it:
# where the object goes, the debugging flags, which define no macro, and
# the explainer's path that each search names (SEARCH_EXPLAINER), which
# search/explainer.cpp alone reads, as a string's value. Optimisation
# flags do tell commands apart: they define __OPTIMIZE__, which a header
# may test. Such copies, search/explainer.cpp once for each of the 74
# searches and each loop built without optimisation twice, were 88 of the
# 223 commands of the native build's units.
OUTPUTS = {"-o", "-MF", "-MT", "-MQ"}
SAME_FINDINGS = re.compile(r'-g.*|-MD|(-DSEARCH_EXPLAINER=)".*"')


def alike(entry):
    """The compile command, with what cannot change a finding taken out."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept = []
    for word, before in zip(words, [None] + words):
        if word in OUTPUTS or before in OUTPUTS:
            continue
        same = SAME_FINDINGS.fullmatch(word)
        if same and same.group(1):
            kept.append(same.group(1) + '"..."')
        elif not same:
            kept.append(word)
    return tuple(kept)


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            check=False)
    return result.returncode, result.stdout.decode(errors="replace")


def main():
    tidy, build, header_filter, *units = sys.argv[1:]
    extra = [arg for arg in units if arg.startswith("--extra-arg")]
    units = [arg for arg in units if arg not in extra]
    with tempfile.TemporaryDirectory() as scratch:
        commands = checks(tidy, build, header_filter, extra, units, scratch)
        with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
            results = list(pool.map(run, [command for _, _, command in commands]))
    failed = 0
    for (unit, output, _), (status, printed) in zip(commands, results):
        if status != 0 or printed.strip():
            failed += status != 0
            print("%s%s: exit %d\n%s" % (unit, " (%s)" % output if output else "", status,
                                         printed))
    if failed:
        print("FAILED: clang-tidy failed %d of %d compile commands" % (failed, len(commands)))
        return 1
    print("clang-tidy passed %d compile commands of %d units, each of the others alike to one "
          "of these" % (len(commands), len(units)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
