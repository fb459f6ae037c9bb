#!/usr/bin/env python3
"""The mutation run: each fault of faults.json made in a copy of the tree,
built, its tests run, and the fault taken out again.

    python3 tests/mutation/run.py [--only ID[,ID...]] [--work DIR]
                                  [--no-baseline] [--list]

The copy (DIR/tree, /tmp/shared-text-mutation by default) is this
checkout's files as they are now, committed or not; its build folder stays
between faults and between runs, so each fault costs an incremental build.
A fault is killed when a test of behaviour fails; a kill by a test that
fails on any change of text (page.screenshot, the lint tests, build.*) does
not count. A fault listed with "equivalent" names why no test can see it; one with
"left", a survivor judged, why it is left so. Exit 0 when every fault built
and none survived unjudged.
Not part of CI: the whole run takes the better part of an hour at -j4.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
JOBS = "4"  # the machine is shared: at most four jobs
# Tests that fail on any change of the text or the build, behaviour or not.
NOT_BEHAVIOUR = re.compile(
    r"^(page\.screenshot|lint\..*|build\..*|readme\.(source|figures))$")
# A search or a page that hangs under a fault is ended by its own timeout;
# this is only for a test without one.
TEST_TIMEOUT = "600"


def faults():
    with open(os.path.join(HERE, "faults.json"), encoding="utf-8") as file:
        return json.load(file)


def files_of(tree):
    listed = subprocess.run(
        ["git", "-C", tree, "ls-files", "-co", "--exclude-standard", "-z"],
        check=True, capture_output=True).stdout.decode()
    return [name for name in listed.split("\0") if name]


def sync(work):
    """The copy made the same as this checkout, file by file: a file whose
    bytes are already the same keeps its time, and so its build."""
    for name in files_of(SOURCE):
        origin = os.path.join(SOURCE, name)
        if not os.path.isfile(origin):
            continue  # deleted, not yet staged
        copy = os.path.join(work, name)
        with open(origin, "rb") as file:
            want = file.read()
        if os.path.isfile(copy):
            with open(copy, "rb") as file:
                if file.read() == want:
                    continue
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        with open(copy, "wb") as file:
            file.write(want)
        shutil.copymode(origin, copy)


def environment():
    env = dict(os.environ)
    env.pop("CI", None)  # a fault may warn: it must still build
    env["CMAKE_BUILD_PARALLEL_LEVEL"] = JOBS
    return env


def build(work):
    if not os.path.isfile(os.path.join(work, "build/native/CMakeCache.txt")):
        subprocess.run(["cmake", "--preset", "native"], cwd=work, check=True,
                       env=environment(), stdout=subprocess.DEVNULL)
    done = subprocess.run(["cmake", "--build", "--preset", "native", "-j",
                           JOBS], cwd=work, env=environment(),
                          capture_output=True, text=True)
    return done.returncode == 0, done.stdout + done.stderr


# A name, and what CTest adds to a parameterised GoogleTest's, then how it failed.
FAILED = re.compile(r"^\s*\d+ - (\S+).* \(([^()]*)\)\s*$")


def numbered(work):
    """The build's tests, by name, with their numbers."""
    listed = subprocess.run(["ctest", "--test-dir", "build/native", "-N"],
                            cwd=work, env=environment(), check=True,
                            capture_output=True, text=True).stdout
    return {match.group(2): match.group(1) for match in re.finditer(
        r"Test +#(\d+): (\S+)", listed)}


def run_tests(work, selection, numbers=None):
    """The names of the selected tests that failed, and how many ran: those
    selection (ctest -R) matches, or those numbers name."""
    chosen = (["-I", "0,0,0," + ",".join(numbers)] if numbers
              else ["-R", selection])
    done = subprocess.run(
        ["ctest", "--test-dir", "build/native", "-j", JOBS, *chosen,
         "--timeout", TEST_TIMEOUT, "--no-tests=error"],
        cwd=work, env=environment(), capture_output=True, text=True)
    out = done.stdout + done.stderr
    failed = []
    listing = False
    for line in out.splitlines():
        if line.startswith("The following tests FAILED"):
            listing = True
        elif listing:
            match = FAILED.match(line)
            if match:
                failed.append(match.group(1))
    # And as each ends, where the summary's list is not printed.
    for match in re.finditer(r"Test +#\d+: (\S+).*?\*\*\*(?!Passed)", out):
        if match.group(1) not in failed:
            failed.append(match.group(1))
    ran = re.search(r"tests passed, \d+ tests failed out of (\d+)", out)
    if done.returncode != 0 and not failed:
        with open(os.path.join(work, "..", "ctest-unnamed.log"), "w",
                  encoding="utf-8") as log:
            log.write(out)  # for whoever looks into it
        failed.append("(ctest: %s)" % " / ".join(out.strip().splitlines()[-3:]))
    return failed, int(ran.group(1)) if ran else 0


def mutate(work, fault):
    """Makes the fault; returns the file's text before it, to put back."""
    path = os.path.join(work, fault["file"])
    with open(path, encoding="utf-8", newline="") as file:
        text = file.read()
    if text.count(fault["find"]) != 1:
        raise SystemExit("%s: its text is in %s %d times, not once" %
                         (fault["id"], fault["file"],
                          text.count(fault["find"])))
    with open(path, "w", encoding="utf-8", newline="") as file:
        file.write(text.replace(fault["find"], fault["replace"]))
    return text


def restore(work, fault, text):
    with open(os.path.join(work, fault["file"]), "w", encoding="utf-8",
              newline="") as file:
        file.write(text)


def judge(fault, failed):
    behaviour = [name for name in failed if not NOT_BEHAVIOUR.match(name)]
    if behaviour:
        verdict = "killed"
    elif fault.get("equivalent"):
        verdict = "equivalent"
    elif fault.get("left"):
        verdict = "left"  # a survivor, judged: its "left" says why
    else:
        verdict = "SURVIVED"
    return verdict, behaviour


def row(cells, widths):
    """The cells padded to their widths; the last, past them, as it is."""
    padded = [str(c).ljust(w) for c, w in zip(cells, widths)]
    return "  ".join(padded + [str(c) for c in cells[len(widths):]]).rstrip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", help="ids, comma-separated")
    parser.add_argument("--work", default="/tmp/shared-text-mutation")
    parser.add_argument("--no-baseline", action="store_true")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    chosen = faults()
    if args.only:
        ids = args.only.split(",")
        unknown = set(ids) - {f["id"] for f in chosen}
        if unknown:
            raise SystemExit("no fault %s" % ", ".join(sorted(unknown)))
        chosen = [f for f in chosen if f["id"] in ids]
    if args.list:
        for fault in chosen:
            print(row([fault["id"], fault["file"], fault["what"]], [28, 34]))
        return 0
    work = os.path.join(args.work, "tree")
    os.makedirs(work, exist_ok=True)
    started = time.monotonic()
    sync(work)
    for fault in chosen:  # every fault's text there, once, before any build
        restore(work, fault, mutate(work, fault))
    built, log = build(work)
    if not built:
        print(log[-4000:])
        raise SystemExit("the tree as it is does not build")
    if not args.no_baseline:
        # Every selection passes before any fault: a kill is the fault's.
        # CMake's regular expressions cannot take all selections at once.
        tests = numbered(work)
        union = sorted({number for fault in chosen
                        for name, number in tests.items()
                        if re.search(fault["tests"], name)}, key=int)
        failed, ran = run_tests(work, "", union)
        if failed:
            raise SystemExit("before any fault, these fail: %s" %
                             " ".join(failed))
        print("baseline: %d tests pass, %.0f s" %
              (ran, time.monotonic() - started), flush=True)
    results = []
    widths = [28, 10, 6, 5]
    print(row(["fault", "verdict", "s", "ran", "failing tests of behaviour"],
              widths), flush=True)
    for fault in chosen:
        began = time.monotonic()
        original = mutate(work, fault)
        try:
            built, log = build(work)
            if built:
                failed, ran = run_tests(work, fault["tests"])
                verdict, behaviour = judge(fault, failed)
            else:
                failed, ran, behaviour = [], 0, []
                verdict = "not-built"
        finally:
            restore(work, fault, original)
        seconds = time.monotonic() - began
        others = sorted(set(failed) - set(behaviour))
        results.append(dict(id=fault["id"], verdict=verdict, seconds=seconds,
                            ran=ran, behaviour=behaviour, others=others))
        told = " ".join(behaviour[:6]) + (" ..." if len(behaviour) > 6 else "")
        if verdict in ("equivalent", "left"):
            told = fault[verdict]
        if others:
            told += " (also, not counted: %s)" % " ".join(others)
        print(row([fault["id"], verdict, "%.0f" % seconds, ran, told], widths),
              flush=True)
    build(work)  # the copy left built as the tree is
    counts = {}
    for result in results:
        counts[result["verdict"]] = counts.get(result["verdict"], 0) + 1
    print("faults %d: %s; %.0f s in all" % (
        len(results), ", ".join("%s %d" % kv for kv in sorted(counts.items())),
        time.monotonic() - started))
    with open(os.path.join(args.work, "results.json"), "w",
              encoding="utf-8") as file:
        json.dump(results, file, indent=1)
    return 0 if counts.get("SURVIVED", 0) == counts.get("not-built", 0) == 0 \
        else 1


if __name__ == "__main__":
    sys.exit(main())
