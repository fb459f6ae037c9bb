#!/usr/bin/env python3
"""Checks that the documents say what is true: readme_test.py CASE DOCUMENT ...

replay DOC EXPLAIN: the block that begins "$ build/program/shared-text-explain
--replay=" is what the explainer prints for that schedule; a line "..."
in a block stands for one or more lines left out.

explain DOC EXPLAIN SAMPLE_DOC: the block of DOC that begins "$
build/program/shared-text-explain run.txt" is what the explainer prints for
SAMPLE_DOC's sample transcript, the block under "## Reading the output".

timeline DOC EXPLAIN: the block that begins "locked step:", the lock's
timeline of strict turns, shows what the replay of strict turns does.

source DOC SOURCE: the document's C++ block is in SOURCE as it stands.

fault DOC SCHEDULE_TEST BUILD: the document's example of a fault is what
the search prints on the lab's loop with the write and the restart in two
locked steps; BUILD is the build folder the search's messages name, which
the documents show as build/native.

counts DOC: the counts of the argument follow from its own hand count, and
the document gives them as computed.

explorer DOC SUMMARY SCHEDULE_TEST: the document gives the counts that the
search itself prints, and its grid of states by passes, cell by cell, which
is also the hand count's. SUMMARY is what the search printed, which the
Explorer test of SCHEDULE_TEST writes there once it has passed.

figures DOC WORKERS MAIN: the README's figures of the program, as phrases
worked out from the workers' constants and texts (WORKERS) and the main
routine's banner (MAIN).

shares DOC...: every sentence that gives a share of real runs, "N of M"
with free, pinned or interleaved runs, names the build (its preset's) and
says the load it was measured under (a share moves with both), or is the bound that holds idle
and loaded: the fewest free runs, in percent, that must interleave, as
program_test.py holds them to it.
"""
import os
import re
import subprocess
import sys
from math import comb

EXPLAIN = "$ build/program/shared-text-explain "
SHOWN_BUILD = "build/native"


def fail(message):
    raise SystemExit("FAILED: " + message)


def blocks(document, kind="text"):
    return re.findall(r"```%s\n(.*?)```" % kind, document, re.S)


def block_starting(document, start):
    for block in blocks(document):
        if block.startswith(start):
            return block.splitlines()
    return fail("no block in the document begins %r" % start)


def matches(shown, printed):
    """Whether the lines shown, with "..." for lines left out, are printed."""
    pattern = "".join("(?:.*\n)+" if line == "..." else re.escape(line) + "\n" for line in shown)
    return re.fullmatch(pattern, printed) is not None


def run(command, data=None):
    result = subprocess.run(command, input=data, capture_output=True, check=False, timeout=550)
    return result.returncode, result.stdout.decode().replace("\r\n", "\n")


def check_replay(document, tool):
    command, *shown = block_starting(document, EXPLAIN + "--replay=")
    status, printed = run([tool] + command[len(EXPLAIN):].split())
    if status != 0 or not matches(shown, printed):
        fail("the replay block is not what the explainer prints (exit %d):\n%s" % (status, printed))
    print("the replay block is what the explainer prints")


def sample_transcript(document):
    section = document[document.index("## Reading the output"):]
    return (blocks(section)[0]).encode()


def check_explain(document, tool, sample_path):
    command, *shown = block_starting(document, EXPLAIN + "run.txt")
    with open(sample_path, encoding="utf-8") as file:
        sample = sample_transcript(file.read())
    status, printed = run([tool], sample)
    if status != 0 or not matches(shown, printed):
        fail("the explainer's example is not what it prints for the sample (exit %d):\n%s"
             % (status, printed))
    print("the explainer's example is what it prints for the sample transcript")


STEP = re.compile(r"step (\d+): thread(\d)'s (?:creation check|pass (\d+) \(pass (\d+) of the run\))"
                  r" (writes)?[^:]*(?:: (\d+) characters)?$")
CARET = re.compile(r"^( *)\^ pass (\d+) of the run writes$")


def check_timeline(document, tool):
    """The timeline of strict turns: at each locked step it shows, the worker
    that took the lock (C for its creation check, else its pass) and the
    length of the text after the step, as the replay of strict turns has
    them; nothing else in its rows but "..." for steps left out; and a caret
    under a step that writes, naming that pass of the run. A column is the
    one whose last character its step number's ends in."""
    block = block_starting(document, "locked step:")
    rows = {line.split(":")[0]: line for line in block
            if ":" in line and not line.startswith(" ")}
    status, printed = run([tool, "--replay=" + "12" * 26])
    if status != 0:
        fail("the replay of strict turns failed (exit %d):\n%s" % (status, printed))
    replayed, length = {}, None
    for line in printed.splitlines():
        found = STEP.match(line)
        if found:
            step, worker, passed, of_run, writes, now = found.groups()
            length = now or length  # a creation check that finds the text leaves it
            replayed[step] = (worker, passed or "C", length, of_run if writes else None)

    def at(row, end):
        line = rows[row].ljust(end + 1)
        return re.search(r"(\S*)$", line[:end]).group(1) if line[end] == " " else "?"

    shown = [found.end() for found in re.finditer(r"\d+", rows["locked step"])
             if found.start() > len("locked step:")]
    if not shown or set(rows) != {"locked step", "thread1", "thread2", "length"}:
        fail("the timeline has rows %s, and %d locked steps" % (sorted(rows), len(shown)))
    for name, line in rows.items():
        for word in re.finditer(r"\S+", line[len(name) + 1:]):
            if word.group(0) != "..." and word.end() + len(name) + 1 not in shown:
                fail("the timeline's %s row has %r outside any locked step's column"
                     % (name, word.group(0)))
    for end in shown:
        step = at("locked step", end)
        worker, label, length, _ = replayed.get(step, ("?", "?", "?", None))
        other = "21"[int(worker) - 1] if worker in "12" else "?"
        if (at("thread" + worker, end), at("thread" + other, end), at("length", end)) != (
                label, "", length):
            fail("the timeline's locked step %s is not the replay's: thread%s %s, the text "
                 "%s characters" % (step, worker, label, length))
    for line in block:
        caret = CARET.match(line)
        if caret:
            step = at("locked step", len(caret.group(1)) + 1)
            if replayed.get(step, (None,) * 4)[3] != caret.group(2):
                fail("the timeline's caret is under locked step %s, which is not the one that "
                     "writes at pass %s of the run" % (step, caret.group(2)))
        elif line.startswith(" ") and line.strip():
            fail("the timeline has a line it cannot read: %r" % line)
    print("the timeline's %d locked steps are the replay's" % len(shown))


def check_source(document, source):
    with open(source, encoding="utf-8") as file:
        code = file.read()
    quoted = blocks(document, "cpp")
    if not quoted or any(block not in code for block in quoted):
        fail("the document's C++ is not in %s as it stands" % source)
    print("the document's C++ is in %s as it stands" % source)


def as_shown(printed, build):
    """What a tool printed, with its build folder named as the documents
    name it."""
    return printed.replace(build.rstrip("/") + "/", SHOWN_BUILD + "/")


def check_fault(document, tool, build):
    shown = block_starting(document, "schedule ")
    status, printed = run([tool, "--gtest_filter=Explorer.*"])
    printed = as_shown(printed, build)
    if status == 0 or "\n".join(shown) not in printed:
        fail("the search on the changed workers does not print the example (exit %d):\n%s"
             % (status, printed))
    print("the fault example is what the search prints on the changed workers")


def texts(m, n):
    """The texts a state can hold after m passes by thread1 and n by
    thread2, once both have moved, by the document's rule."""
    passes = m + n
    if passes < 4:
        return 2 * comb(passes, m)
    labels = passes % 4 + 1
    return sum(comb(labels, ones) for ones in range(labels + 1)
               if ones <= m and labels - ones <= n)


def hand_count():
    """The states both workers have moved in."""
    return sum(texts(m, n) for m in range(26) for n in range(26))


def given(document, figures, what):
    text = " ".join(document.split())  # as one line: a figure may be wrapped
    missing = [name + " (" + figure + ")" for figure, name in figures.items() if figure not in text]
    if missing:
        fail("the document does not give %s: %s" % (what, "; ".join(missing)))


def check_counts(document):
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
    given(document, figures, "the counts as computed")
    print("the counts are as computed: " + "; ".join(figures))


def check_explorer(document, summary, tool):
    if not os.path.exists(summary):
        fail("no summary of a search that passed at %s: the Explorer test of %s failed, or did "
             "not run" % (summary, tool))
    if os.path.getmtime(summary) < os.path.getmtime(tool):
        fail("the summary at %s is older than %s: it tells of an earlier search" % (summary, tool))
    with open(summary, encoding="utf-8") as file:
        printed = file.read()
    found = re.search(r"^(\d+) states, (\d+) steps, (\d+) replays, (\d+) end states, "
                      r"(\d+) schedules, ", printed, re.M)
    if not found:
        fail("the search's summary does not give its counts:\n" + printed)
    states, steps, replays, ends, schedules = (int(count) for count in found.groups())
    figures = {
        "visits %s states and tries %s steps between them, in %s replays"
        % (format(states, ","), format(steps, ","), format(replays, ",")): "states, steps, replays",
        "the %s runs the search makes" % format(replays + 1, ","): "runs: the first and each replay",
        "the %d end states" % ends: "end states",
        "= %s schedules" % format(schedules, ","): "schedules",
    }
    given(document, figures, "what the search counts")
    grid = re.search(r"^states once both workers have moved.*?^in all: \d+\n", printed, re.M | re.S)
    if not grid or grid.group(0) not in [block for block in blocks(document)]:
        fail("the document's grid of states is not what the search prints:\n%s"
             % (grid.group(0) if grid else printed))
    for line in grid.group(0).splitlines()[1:27]:
        n, cells = line.split("|")
        for m, count in enumerate(cells.split()):
            if int(count) != texts(m, int(n)):
                fail("the search finds %s states at m=%d, n=%s; the hand count, %d"
                     % (count, m, n.strip(), texts(m, int(n))))
    print("the document gives what the search counts, and its grid, which is the hand count's")


def constant(code, name):
    found = re.search(r"constexpr [\w:]+ %s = (\d+);" % name, code)
    return int(found.group(1)) if found else fail("no constant %s in the source" % name)


def text_of(code, name):
    found = re.search(r'constexpr std::string_view %s = "((?:[^"\\]|\\.)*)";' % name, code)
    if not found:
        fail("no text %s in the source" % name)
    return found.group(1).encode().decode("unicode_escape")


def check_figures(document, workers, main_source):
    with open(workers, encoding="utf-8") as file:
        code = file.read()
    with open(main_source, encoding="utf-8") as file:
        main_code = file.read()
    passes, threshold = constant(code, "Passes"), constant(code, "PrintThreshold")
    created, added = len(text_of(code, "Created1")), len(text_of(code, "Added1"))
    lengths = [created + k * added for k in range(4)]
    per_line = next(k for k in range(1, 10) if created + (k - 1) * added >= threshold)
    all_passes = 2 * passes
    lines = all_passes // per_line
    left = lengths[all_passes % per_line]
    # A line is what a newline ends: the main routine's (the banner's and the
    # closing text's) and the one that opens each worker text.
    main_newlines = sum(text.count("\\n") for text in re.findall(r'std::cout << "([^"]*)";',
                                                                main_code))
    words = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
             "ten", "eleven", "twelve"]
    figures = {
        "string %d characters long or longer" % threshold: "the threshold",
        "`Passes` is %d and `PrintThreshold` %d" % (passes, threshold): "the constants",
        "The text runs %s characters" % ", ".join(map(str, lengths)): "the lengths",
        "so the %d passes of both workers write exactly %s lines, and the last %d characters "
        "are never written" % (all_passes, words[lines], left): "lines and what is left",
        "Every run writes %d lines" % (main_newlines + lines): "the transcript's lines",
        "shows as %d characters" % (lengths[-1] - 1): "a line's length",
        "for many lines, up to %s" % words[passes // per_line]: "one worker's lines alone",
        "the order of its %d locked steps" % (2 * (passes + 1)): "the locked steps",
        "takes the lock %d times" % (passes + 1): "one worker's locked steps",
        "who made each of passes 1 to %d" % (lines * per_line - 1): "the passes a transcript fixes",
        "Passes %d to %d leave no trace" % (lines * per_line, all_passes): "the passes it leaves open",
    }
    given(document, figures, "the program's figures as worked out from its source")
    print("the README's figures are the source's: " + "; ".join(figures))


# A share of real runs, and the words that say which runs.
SHARE = re.compile(r"\b[\d,]+ of [\d,]+\b|\b\d+(?:\.\d+)? ?%")
RUNS = re.compile(r"free runs|pinned|interleav|strict turns")
# A build by its name: the word "build" alone is no build ("the build
# machine", or "that build" with none named before it).
BUILD = re.compile(r"(?:\b(?:native|windows-x86|windows-x64|clang|asan|tsan|clang-tsan)`?"
                   r"(?: preset's)?(?: RelWithDebInfo)?|\bWine's \d+-bit|\bThreadSanitizer's) build\b")
LOAD = re.compile(r"\b(idle|load(ed)?|busy)\b")


def check_shares(document, *others):
    """Each share of real runs names its build and load; every bound of
    the interleaved runs is program_test.py's."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from program_test import FEWEST_INTERLEAVED_PERCENT  # pylint: disable=import-outside-toplevel
    problems = []
    for text in (document,) + tuple(open(other, encoding="utf-8").read() for other in others):
        # Prose only: a table's rows and a block's lines say their runs in
        # the sentence before them.
        prose = "\n".join(line for line in re.sub(r"```.*?```", "", text, flags=re.S).split("\n")
                          if not line.startswith("|"))
        for sentence in re.split(r"(?<=[.;:])\s+(?=[A-Z(`])", " ".join(prose.split())):
            if SHARE.search(sentence) and RUNS.search(sentence) \
                    and not (BUILD.search(sentence) and LOAD.search(sentence)):
                problems.append("a share of runs without its build and load: " + sentence)
        for bound in re.findall(r"(?:at least|fewer than) (\d+) % (?:of them interleave|did)",
                                " ".join(text.split())):
            if int(bound) != FEWEST_INTERLEAVED_PERCENT:
                problems.append("a bound of %s %%, not program_test.py's %d %%"
                                % (bound, FEWEST_INTERLEAVED_PERCENT))
    if not re.search(r"at least %d %% of them interleave" % FEWEST_INTERLEAVED_PERCENT,
                     " ".join(document.split())):
        problems.append("no bound of the interleaved runs that holds idle and loaded")
    if problems:
        fail("\n".join(problems))


def main():
    case, path, *tool = sys.argv[1:]
    with open(path, encoding="utf-8") as file:
        document = file.read()
    checks = {"replay": check_replay, "explain": check_explain, "source": check_source,
              "timeline": check_timeline,
              "fault": check_fault, "explorer": check_explorer, "figures": check_figures,
              "shares": check_shares}
    if case == "counts":
        check_counts(document)
    else:
        checks[case](document, *tool)


if __name__ == "__main__":
    main()
