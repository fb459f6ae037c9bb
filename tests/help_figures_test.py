#!/usr/bin/env python3
"""The figures of the explainer's --help, against the loop's own runs.

help_figures_test.py [--emulator CMD] EXPLAIN: the locked steps each worker
takes in a whole run, and the passes a transcript shows, as --help gives
them, must be what replays of the real workers show: each worker's steps
counted up to the one the replay refuses, and the passes up to the one
that writes the last line. The help given with a usage error must be the
same help.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from explainer_run import options, program, said  # noqa: E402

# More steps than any loop of the program's kind takes: a replay of them
# stops at the first the worker has not.
MANY = 200


def steps_of(explain, worker):
    """The locked steps worker takes, alone, before the replay refuses one."""
    result = explain.run(["--replay=" + worker * MANY])
    lines = said(result.stdout).splitlines()
    made = [line for line in lines if re.match(r"step \d+: thread%s[' ]" % worker, line)]
    refused = [line for line in made if "cannot take the lock" in line]
    if result.returncode != 2 or len(refused) != 1 or made[-1] != refused[0]:
        raise SystemExit("--replay=%s x %d: exit %d, no step refused at its end:\n%s"
                         % (worker, MANY, result.returncode, said(result.stdout)))
    return len(made) - 1


def passes_shown(explain, steps):
    """The passes before the one that writes the last line, in a whole run
    of thread1's steps, then thread2's."""
    result = explain.run(["--replay=" + "1" * steps + "2" * steps])
    writes = re.findall(r"\(pass (\d+) of the run\) writes the text", said(result.stdout))
    if result.returncode != 0 or not writes:
        raise SystemExit("a whole replay: exit %d, no pass wrote:\n%s"
                         % (result.returncode, said(result.stdout)))
    return int(writes[-1]) - 1


def figure(help_text, pattern):
    found = re.search(pattern, " ".join(help_text.split()))
    if not found:
        raise SystemExit("--help does not say /%s/:\n%s" % (pattern, help_text))
    return int(found.group(1))


def main():
    given = options()
    explain = program(given.explain, given.emulator)
    helped = explain.run(["--help"])
    help_text = said(helped.stdout)
    refused = explain.run(["--no-such-option"])
    wrong = []
    if helped.returncode != 0 or said(refused.stderr) != \
            'shared-text-explain: cannot take "--no-such-option" here\n' + help_text:
        wrong.append("the usage error's help is not --help's (exit %d, standard error %r)"
                     % (helped.returncode, said(refused.stderr)))
    each = [steps_of(explain, worker) for worker in "12"]
    told_steps = figure(help_text, r"\((\d+) of each in a whole run of the program's loop\)")
    if each != [told_steps] * 2:
        wrong.append("--help says %d locked steps of each worker, the replays took %s"
                     % (told_steps, " and ".join(map(str, each))))
    shown = passes_shown(explain, each[0])
    told_passes = figure(help_text, r"tells who made passes 1 to (\d+) of the run")
    if shown != told_passes:
        wrong.append("--help says passes 1 to %d show, the replay wrote its last line at "
                     "pass %d" % (told_passes, shown + 1))
    for line in wrong:
        print(line)
    sys.exit(1 if wrong else 0)


if __name__ == "__main__":
    main()
