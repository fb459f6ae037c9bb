#!/usr/bin/env python3
"""warnings_check.py COMPILE_COMMANDS TOP [SOURCE]: the loop's file compiles
without a warning, built optimised and not.

The build compiles src/workers.cpp with the project's warnings, as errors
only under CI (CI=true): a learner's local build shows a warning once, and
it scrolls by above the search's "100% tests passed". A warning there is
most often a fault the search cannot see: a local read before it is set
reads what the stack held, zero as often as not. So this compiles the file
again with the very command the build gave it (COMPILE_COMMANDS, from the
top of the tree TOP), plus -Werror, at -O2, where -Wmaybe-uninitialized
sees through more of the code, and at -O0, as a debug build has it; and
fails with what the compiler said. SOURCE, from TOP, is compiled in the
file's place: another loop, to test this check on.
"""
import json
import os
import re
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from verdict import leave  # noqa: E402

LOOP = "src/workers.cpp"


def command_of(compile_commands, top):
    """The build's command for the loop's own library, as words."""
    with open(compile_commands, encoding="utf-8") as file:
        entries = json.load(file)
    loop = os.path.join(top, LOOP)
    for entry in entries:
        if os.path.normpath(os.path.join(entry["directory"], entry["file"])) == loop:
            return shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
    raise SystemExit("FAILED: %s has no command for %s" % (compile_commands, LOOP))


def without_output_or_level(words):
    """The command's compiler and flags: no file in or out, no -O level and
    no dependency file, which this check sets or needs not."""
    kept = []
    skip = False
    for word in words:
        if skip:
            skip = False
        elif word in ("-o", "-c", "-MT", "-MF", "-MQ"):
            skip = True
        elif word in ("-MD", "-MMD", "-Werror") or word.startswith("-O"):
            pass
        elif word.startswith("-fdiagnostics-color"):
            pass
        else:
            kept.append(word)
    return kept


def main():
    compile_commands, top = sys.argv[1:3]
    source = sys.argv[3] if len(sys.argv) > 3 else LOOP
    flags = without_output_or_level(command_of(compile_commands, os.path.abspath(top)))
    # The compiler's own words, in plain ASCII quotes, and no colour codes.
    environment = dict(os.environ, LC_ALL="C")
    told = []
    first = None
    for level, built in (("-O2", "optimised"), ("-O0", "unoptimised")):
        result = subprocess.run(flags + [level, "-Werror", "-fdiagnostics-color=never",
                                         "-c", source, "-o", os.devnull],
                                cwd=top, env=environment, capture_output=True, text=True,
                                timeout=300)
        if result.returncode != 0:
            told.append("FAILED: %s does not compile without a warning, built %s (%s): "
                        "under CI=true the build fails there too\n%s"
                        % (source, built, level, result.stdout + result.stderr))
            said = re.search(r"^.*: (?:error|warning): .*$", result.stdout + result.stderr, re.M)
            first = first or "%s, built %s (%s)" % (
                said.group(0) if said else "%s does not compile" % source, built, level)
    if told:
        leave(first)
        raise SystemExit("\n".join(told))
    print("%s: no warning, built optimised (-O2) or not (-O0)" % source)


if __name__ == "__main__":
    main()
