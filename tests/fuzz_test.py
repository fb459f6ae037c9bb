#!/usr/bin/env python3
"""fuzz_test.py SECONDS FUZZER DEMO: runs the explainer's fuzz target for a
bounded time, starting from real transcripts of DEMO and from the known
and broken transcripts of explain_test.py; any crash, hang or sanitizer report
fails it. Prints how many inputs it tried."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import explain_test  # noqa: E402  its tables of transcripts


def main():
    seconds, fuzzer, demo = sys.argv[1:]
    with tempfile.TemporaryDirectory() as corpus:
        starts = [subprocess.run([demo], capture_output=True, check=True).stdout
                  for _ in range(5)]
        starts += [data for _, data, *_ in explain_test.KNOWN + explain_test.BROKEN]
        for number, start in enumerate(starts):
            with open(os.path.join(corpus, "start%02d" % number), "wb") as file:
                file.write(start)
        result = subprocess.run(
            [fuzzer, "-max_total_time=%s" % seconds, "-timeout=10", "-rss_limit_mb=2048",
             "-max_len=70000", "-print_final_stats=1", corpus],
            capture_output=True, text=True, check=False)
    runs = re.search(r"stat::number_of_executed_units: *(\d+)", result.stderr)
    if result.returncode != 0 or not runs:
        print(result.stderr[-5000:], file=sys.stderr)
        raise SystemExit("FAILED: the fuzz target failed, exit %d" % result.returncode)
    print("%s s of fuzzing from %d transcripts: %s inputs, nothing found"
          % (seconds, len(starts), runs.group(1)))


if __name__ == "__main__":
    main()
