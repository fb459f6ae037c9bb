#!/usr/bin/env python3
"""Checks that the README says what is true.

readme_test.py replay README SCHEDULE_TEST: the README's replay block is
what the tool prints for the schedule it names; a line "..." there stands
for one or more lines left out.

readme_test.py counts README: the counts of "Why every schedule is right"
follow from its own hand count, and the README gives them as computed.

readme_test.py explorer README SCHEDULE_TEST: the README gives the counts
that the search itself prints: states, steps, replays, runs, end states and
schedules.
"""
import re
import subprocess
import sys
from math import comb

COMMAND = "$ build/program/shared-text-explain "


def replay_block(readme):
    """The lines of the block that begins with the replay command."""
    for block in re.findall(r"```text\n(.*?)```", readme, re.S):
        if block.startswith(COMMAND):
            return block.splitlines()
    raise SystemExit("FAILED: no block in the README begins %r" % COMMAND)


def check_replay(readme, tool):
    command, *shown = replay_block(readme)
    printed = subprocess.run([tool] + command[len(COMMAND):].split(), capture_output=True,
                             check=False, timeout=60)
    if printed.returncode != 0:
        raise SystemExit("FAILED: %s exited %d: %r" % (command, printed.returncode, printed.stderr))
    pattern = "".join("(?:.*\n)+" if line == "..." else re.escape(line) + "\n" for line in shown)
    if not re.fullmatch(pattern, printed.stdout.decode()):
        raise SystemExit("FAILED: the README's replay block is not what the tool prints:\n"
                         + printed.stdout.decode())
    print("the README's replay block is what the tool prints")


def texts(m, n):
    """The texts a state can hold after m passes by thread1 and n by
    thread2, once both have moved, by the README's rule."""
    passes = m + n
    if passes < 4:
        return 2 * comb(passes, m)
    labels = passes % 4 + 1
    return sum(comb(labels, ones) for ones in range(labels + 1)
               if ones <= m and labels - ones <= n)


def hand_count():
    """The states both workers have moved in."""
    return sum(texts(m, n) for m in range(26) for n in range(26))


def check_counts(readme):
    both_moved = hand_count()
    figures = {
        "%s states" % format(1 + 52 + both_moved, ","): "the states",
        "gives %s" % format(both_moved, ","): "the states after both have moved",
        "1 + 52 + %s = %s" % (format(both_moved, ","), format(1 + 52 + both_moved, ",")): "the sum",
        "C(52,26) = %s schedules" % format(comb(52, 26), ","): "the schedules",
        "all %d sequences of three labels" % texts(25, 25): "the end states",
        "transcripts, %s," % format(2 * sum(comb(47, k) for k in range(22, 26)), ","):
            "the transcripts",
    }
    text = " ".join(readme.split())  # as one line: a figure may be wrapped
    missing = [what + " (" + figure + ")" for figure, what in figures.items() if figure not in text]
    if missing:
        raise SystemExit("FAILED: the README does not give, as computed: " + "; ".join(missing))
    print("the README's counts are as computed: " + "; ".join(figures))


def check_explorer(readme, tool):
    printed = subprocess.run([tool, "--gtest_filter=Explorer.*"], capture_output=True,
                             text=True, check=False, timeout=300)
    found = re.search(r"^(\d+) states, (\d+) transitions, (\d+) replays, (\d+) end states, "
                      r"(\d+) schedules, ", printed.stdout, re.M)
    if printed.returncode != 0 or not found:
        raise SystemExit("FAILED: the search did not pass and print its counts:\n" + printed.stdout)
    states, steps, replays, ends, schedules = (int(count) for count in found.groups())
    figures = {
        "visits %s states and tries %s steps between them, in %s replays"
        % (format(states, ","), format(steps, ","), format(replays, ",")): "states, steps, replays",
        "the %s runs the search makes" % format(replays + 1, ","): "runs: the first and each replay",
        "the %d end states" % ends: "end states",
        "= %s schedules" % format(schedules, ","): "schedules",
    }
    text = " ".join(readme.split())
    missing = [what + " (" + figure + ")" for figure, what in figures.items() if figure not in text]
    if missing:
        raise SystemExit("FAILED: the README does not give what the search counts: "
                         + "; ".join(missing))
    print("the README gives what the search counts: " + "; ".join(figures))


def main():
    case, readme, *tool = sys.argv[1:]
    with open(readme, encoding="utf-8") as file:
        text = file.read()
    if case == "replay":
        check_replay(text, tool[0])
    elif case == "explorer":
        check_explorer(text, tool[0])
    else:
        check_counts(text)


if __name__ == "__main__":
    main()
