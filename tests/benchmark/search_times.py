#!/usr/bin/env python3
"""search_times.py BUILD [RUNS]: how long the searches take, by hand, not
as a test: the search over every schedule of the program's loop, and each
lab loop's search up to what it goes on to do, RUNS times each (5 if not
given), one after another. Prints each one's median elapsed, user and
system seconds, with the machine's CPUs and load, for the documents.
"""
import os
import statistics
import subprocess
import sys
import time

LOOPS = ["no_lock", "length_before_lock", "two_steps", "yield_holding_lock",
         "release_forgotten"]


def timed(command):
    started = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(child.pid, 0)
    return time.monotonic() - started, usage.ru_utime, usage.ru_stime


def main():
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    searches = [("the program's loop", os.path.join(build, "tests", "schedule_test"))]
    searches += [("lab/%s.cpp" % loop, os.path.join(build, "lab", loop, "schedule_test"))
                 for loop in LOOPS]
    print("%d CPUs, load %.1f at the start" % (os.cpu_count(), os.getloadavg()[0]))
    for name, search in searches:
        times = [timed([search, "--gtest_filter=Explorer.*"]) for _ in range(runs)]
        print("%-28s %5.2f s elapsed, %5.2f s user, %5.2f s system (median of %d)"
              % ((name,) + tuple(statistics.median(t[i] for t in times) for i in range(3))
                 + (runs,)))
    print("load %.1f at the end" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
