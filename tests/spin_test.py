#!/usr/bin/env python3
"""spin_test.py [--emulator COMMAND] SEARCH TOP BUILD EXPLAINER: the search of a loop whose thread2 spins
at its sixth pass with the lock free ends at the spin watch's bound, with
status 1, and says so, whole, on standard error, naming the schedule; and
the replay it names, run from TOP, ends the same way. BUILD is the build
folder as the message names it, EXPLAINER the file name of the explainer
there; COMMAND runs both, where they need one (Wine). Each takes the bound's CPU time, and not
much more.
"""
import os
import resource
import shlex
import subprocess
import sys

SCHEDULE = "1" * 26 + "2" * 7  # thread1's whole run, then thread2's to pass 6
# search/spin_watch.h: 1 s of CPU time from the first look that saw
# the stretch, a look's time (0.25 s) at most after it began, and caught at
# the first look past that: 1 to 1.5 s. Measured: 1.24 to 1.53 s of CPU
# time in all, natively (g++, clang, ThreadSanitizer) and under Wine, the
# run up to the spin and the process's start 0.02 s of it natively; the
# upper bound leaves room for a slower start. ThreadSanitizer's sleep of
# 1 s at the exit, while the spinning worker runs on, is turned off here
# (atexit_sleep_ms).
LEAST_SECONDS = 1.0
MOST_SECONDS = 2.0


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def cpu_seconds():
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


def ended_at_spin(command, shown, top, expected):
    before = cpu_seconds()
    environment = dict(os.environ)
    environment["TSAN_OPTIONS"] = environment.get("TSAN_OPTIONS", "") + ":atexit_sleep_ms=0"
    result = subprocess.run(command, capture_output=True, text=True, cwd=top, env=environment,
                            timeout=120, check=False)
    seconds = cpu_seconds() - before
    if result.returncode != 1 or result.stderr != expected:
        fail("%s exited %d, saying on standard error:\n%s\nnot:\n%s"
             % (" ".join(command), result.returncode, result.stderr, expected))
    if not LEAST_SECONDS <= seconds <= MOST_SECONDS:
        fail("%s took %.2f s of CPU time, not %.1f to %.1f"
             % (" ".join(command), seconds, LEAST_SECONDS, MOST_SECONDS))
    print("%s ended at the spin in %.2f s of CPU time" % (shown, seconds))


def main():
    arguments = sys.argv[1:]
    emulator = []
    if arguments[0] == "--emulator":
        emulator = shlex.split(arguments[1])
        arguments = arguments[2:]
    search, top, build, name = arguments
    explainer = build.rstrip("/") + "/tests/wrong_loops/spins_unlocked/" + name
    replay = explainer + " --replay=" + SCHEDULE
    expected = ("schedule " + SCHEDULE + ": thread2's pass 6, and its run to the next lock, "
                "has run 1 s of CPU time without coming back to the lock: it spins, calling "
                "nothing and touching nothing that could end its run\n"
                "  see it step by step: " + replay + "\n")
    ended_at_spin(emulator + [search, "--gtest_filter=Explorer.*"], "the search", top, expected)
    ended_at_spin(emulator + shlex.split(replay), "the replay", top, expected)


if __name__ == "__main__":
    main()
