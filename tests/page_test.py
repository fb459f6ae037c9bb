"""The explainer's page (shared-text-explain --html), read in a real browser:
at every step it must show what the replay of its schedule says of that
step, the text and the lines written as the locked steps make them, and
the place on the path; a schedule chosen in it, key by key, must write
what the replay of that schedule writes; it must fetch nothing, and its
console must stay free of errors.

usage: page_test.py CASE EXPLAIN OUT_DIR [ARGS...]
  transcripts EXPLAIN OUT README DEMO  pages of transcripts: the README's
                                       sample, strict turns, one worker
                                       first, real runs of the program
  scheduler EXPLAIN OUT README         schedules chosen in the page with
                                       the keyboard, to the end
  lab EXPLAIN OUT LAB_DOC LAB_DIR README  each lab loop's failing schedule,
                                       and schedules chosen to a fault
  stepped LAB_DIR OUT LAB_DOC          each lab loop's run with access
                                       steps, the search's and lab.md's,
                                       against its replay, to its end
  layout EXPLAIN OUT README LAB_DOC LAB_DIR AXE
                                       both pages at a laptop's and a phone's
                                       size: nothing clipped, cut mid-word or
                                       out of sight that must be in it, and
                                       axe-core (AXE, its axe.min.js) finds no
                                       WCAG 2 AA fault
  screenshot EXPLAIN OUT README IMAGE  the README's picture of the page is of
                                       the page as it is made now
  bound EXPLAIN OUT                    a loop that keeps a count of its own
                                       has too many states for a page: it
                                       holds 16,000 and says so past them
  first OUT EXPLAIN...                 the first state of each loop's page
                                       is what its replay of no step shows:
                                       a fault made before the first lock,
                                       or none and a step out; no browser
  ended EXPLAIN OUT                    a loop whose steps are all sound but
                                       whose run ends wrong: each end the
                                       page holds is the fault its replay
                                       finds, never a run the program makes
  graph EXPLAIN OUT [--lab LAB_DOC LAB_DIR] [EMULATOR...]
                                       every state and step the page holds,
                                       against the rule, and each lab loop's
                                       page up to its fault; no browser
                                       needed, so also for the Windows and
                                       the sanitizers' builds

Where Chromium is missing the cases that need it fail under CI and are
skipped (exit 77) elsewhere."""

import concurrent.futures
import hashlib
import json
import os
import random
import re
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
import readme_test  # noqa: E402

SKIPPED = 77
STEPS = 26
THRESHOLD = 70
OPENING = ("\n Demonstrate the Operation of Mult-threaded Code "
           "\n using synchronized access to shared resources"
           "\n=================================================\n\n")
CLOSING = "\n\n"
MOST_BYTES = 1000 * 1000  # the page is promised to be under 1 MB
# The step the README's picture shows.
PICTURED_STEP = 20


class Failure(Exception):
    pass


def read(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


def run(command, data=None):
    # Measured: making a page takes about 1 s (the graph of every state);
    # a replay milliseconds. The limit is for a machine loaded many times.
    result = subprocess.run(command, input=data, capture_output=True, timeout=300, check=False)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def make_page(explain, page, arguments, data=None, status=0, most=MOST_BYTES):
    code, out, err = run([explain, "--html", page] + arguments, data)
    if code != status or "The page is in %s.\n" % page not in out:
        raise Failure("%s --html %s %s: exit %d, not %d\n%s%s"
                      % (explain, page, " ".join(arguments), code, status, out, err))
    with open(page, "rb") as made:
        html = made.read()
    if len(html) >= most:
        raise Failure("%s is %d bytes, not under %d MB" % (page, len(html), most // MOST_BYTES))
    # Nothing in it may fetch: no source, link or import of anything else.
    # The SVG's namespace is a name, not a fetch.
    text = html.decode()
    for fetch in re.findall(r"""(?:src|href)\s*=|url\(|@import|(?:https?|ftp)://[^"']*""", text):
        if fetch != "http://www.w3.org/2000/svg":
            raise Failure("%s may fetch something: %r" % (page, fetch))
    return out, len(html)


# What a locked step of the program's loop does: the rule the replay judges
# each step by, worked out here apart from the page and the explainer.
def created(worker):
    return "\nString created by thread%d" % worker


def added(worker):
    return ", added by thread%d" % worker


def locked_step(worker, creation, found):
    """The text a step leaves, and what it writes."""
    if creation:
        return found or created(worker), ""
    if len(found) >= THRESHOLD:
        return created(worker), found
    return found + added(worker), ""


class Told:
    """What the page must show after each step of a schedule."""

    def __init__(self, schedule):
        self.steps = []
        text, made, written = "", {1: 0, 2: 0}, ""
        for digit in schedule:
            worker = int(digit)
            found = text
            text, wrote = locked_step(worker, made[worker] == 0, found)
            made[worker] += 1
            written += wrote
            self.steps.append({"worker": worker, "found": found, "left": text, "wrote": wrote,
                               "made": dict(made), "written": written})


def replayed(explain, schedule):
    """The replay's lines: one for each step, a FAULT after the one that
    broke a rule, and what the whole run wrote."""
    code, out, err = run([explain, "--replay=" + schedule])
    # What the run goes on to do past a fault, access step by access step,
    # is not on the page (the lab's tests check it).
    past = "\n\nOn past the fault:"
    if past in out:
        out = out.split(past, 1)[0] + "\n"
    # A fault is the last thing shown, and may show a text's line breaks.
    at = out.find("FAULT: ")
    steps = [line for line in out[:at if at >= 0 else len(out)].split("\n") if line.startswith("step ")]
    written = re.search(r"^written:(.*?)\nleft unwritten:", out, re.S | re.M)
    return {"code": code, "out": out + err, "steps": steps, "fault": out[at:-1] if at >= 0 else "",
            "written": written.group(1) if written else None}


# The code panel as a reader sees it: its lines, and the lines that carry
# each worker's colour, each one's digit, and the flag of a touch with the
# lock free; the same on both pages (explain/code_panel.html).
CODE_STATE = """code: [...document.querySelectorAll("#code .source")].map((row) => row.textContent).join("\\n"),
          codeFile: document.getElementById("code-file").textContent,
          codeMarks: document.getElementById("code-marks").textContent,
          colour1: [...document.querySelectorAll("#code .row.at1 .no")].map((no) => Number(no.textContent)),
          colour2: [...document.querySelectorAll("#code .row.at2 .no")].map((no) => Number(no.textContent)),
          digit1: [...document.querySelectorAll("#code .m1")].filter((m) => m.textContent === "1")
              .map((m) => Number(m.closest(".row").querySelector(".no").textContent)),
          digit2: [...document.querySelectorAll("#code .m2")].filter((m) => m.textContent === "2")
              .map((m) => Number(m.closest(".row").querySelector(".no").textContent)),
          free: [...document.querySelectorAll("#code .row.free .no")].map((no) => Number(no.textContent)),"""

STATE = """JSON.stringify((() => {
  const t = (id) => document.getElementById(id).textContent;
  const marker = document.getElementById("marker");
  return {said: t("said"), fault: t("fault"), worker1: t("worker1"), worker2: t("worker2"),
          lock: t("lock"), found: t("found"), left: t("left"), wrote: t("wrote"),
          lines: t("lines"), count: t("heading"), verdict: t("verdict"), schedule: t("schedule"),
          source: t("source"), showing: t("showing"), refused: t("refused"),
          points: document.getElementById("shown-path").getAttribute("points"),
          slider: document.getElementById("slider").value,
          last: document.getElementById("slider").max, hash: location.hash,
          cx: marker.getAttribute("cx"), cy: marker.getAttribute("cy"), label: t("marker-label"),
          take: [1, 2].map((w) => document.getElementById("take" + w).disabled),
          """ + CODE_STATE + """};
})())"""


def state(page):
    return json.loads(page.evaluate(STATE))


def mismatched(got, want):
    """Each key whose value the page shows otherwise: (shown, wanted)."""
    return {key: (got.get(key), value) for key, value in want.items() if got.get(key) != value}


def fail_if_mismatched(what, wrong, shows="the page shows"):
    """Fails naming each value shown wrong, above the one it should be."""
    if wrong:
        raise Failure("%s: %s, and should show:\n%s" % (what, shows, "\n".join(
            "  %s: %r\n  %s  %r" % (key, g, " " * len(key), w) for key, (g, w) in wrong.items())))


def shown(text):
    return text.replace("\n", "\u21b5")


def page_words(line):
    """A step as the page tells it: the replay's line without its counts,
    for the page counts only steps, in its heading."""
    return re.sub(r" \(pass \d+ of the run\)", "", re.sub(r"^step \d+: ", "", line))


def own_step(made):
    """A worker's place in its own loop after made locked steps."""
    return "its creation check" if made == 1 else "its pass %d" % (made - 1)


def after(made):
    return "before its creation check" if made == 0 else "after " + own_step(made)


def shown_text(text):
    return "an empty text" if text == "" else "%s (%d characters)" % (shown(text), len(text))


def check_step(what, got, k, schedule, told, replay, shown_with, hash_prefix="#"):
    """Step k of the page showing schedule, against the replay and the rule;
    shown_with: the schedule given, and the explainer the page names."""
    want = {"count": "Step %d of %d" % (k, len(schedule)), "slider": str(k),
            "last": str(len(schedule)), "hash": "%sstep=%d" % (hash_prefix, k),
            "label": "step %d" % k}
    if k < len(schedule):
        want["verdict"] = ""
    faulted_here = replay["fault"] != "" and k == len(replay["steps"])
    if k == 0:
        want["said"] = "before the first locked step:"
        want["lock"] = "free: nobody has taken it yet."
        want["found"] = "nothing yet: no step has been made"
        if not replay["fault"] or replay["steps"]:
            for worker in (1, 2):
                want["worker%d" % worker] = "waits at the lock, before its creation check; it may take it next."
            want.update({"left": "an empty text", "wrote": "nothing", "lines": OPENING,
                         "cx": "60", "cy": str(60 + 20 * 25), "take": [False, False]})
    else:
        step = told.steps[k - 1]
        want["said"] = page_words(replay["steps"][k - 1])
        want["lock"] = "held by thread%d for step %d." % (step["worker"], k)
        want["worker%d" % step["worker"]] = "held the lock for this step, %s." % own_step(
            step["made"][step["worker"]])
        # The other worker waits, or at a fault stops where it is; the
        # text found is the rule's, for the steps before were sound; the
        # ring stands where the run is, or where the fault left it.
        other = 3 - step["worker"]
        made = step["made"]
        stands = ("goes no further, %s: the run stopped at its fault." if faulted_here else
                  "waits at the lock, %s; it may take it next.")
        want["worker%d" % other] = ("has ended, %s." if made[other] == STEPS else
                                    stands) % after(made[other])
        want["found"] = shown_text(step["found"])
        want["cx"] = str(60 + 20 * max(made[1] - 1, 0))
        want["cy"] = str(60 + 20 * (25 - max(made[2] - 1, 0)))
        if not faulted_here:
            want["left"] = shown_text(step["left"])
            want["wrote"] = shown(step["wrote"]) if step["wrote"] else "nothing"
            ended = k == 2 * STEPS
            want["lines"] = OPENING + step["written"] + (CLOSING if ended else "")
            want["take"] = [made[1] >= STEPS, made[2] >= STEPS]
        else:
            # The lines: those before, and what this step wrote; no
            # closing, for the run did not end.
            wrote = "" if got["wrote"] == "nothing" else got["wrote"].replace("\u21b5", "\n")
            want["lines"] = OPENING + (told.steps[k - 2]["written"] if k > 1 else "") + wrote
            # The text it left is as long as the replay tells.
            length = re.search(r"(\d+) characters$", want["said"])
            if length and not got["left"].endswith("(%s characters)" % length.group(1)):
                want["left"] = "a text of %s characters" % length.group(1)
    so_far = schedule[:k]
    own = ""
    if hash_prefix != "#":  # a schedule of one's own: where it parts from the one given
        given = shown_with["given"]
        parts = next((i for i, (a, b) in enumerate(zip(schedule, given)) if a != b),
                     min(len(schedule), len(given)))
        own = " (yours from step %d)" % (parts + 1)
    want["schedule"] = "The schedule up to here: %s%s. To replay it: %s --replay=%s" % (
        so_far or "no step yet", own, shown_with["explainer"], so_far)
    want["fault"] = replay["fault"] if faulted_here else ""
    if k == 0 and len(replay["steps"]) == 0 and replay["fault"]:
        want["fault"] = replay["fault"]
    if faulted_here:
        want["take"] = [True, True]
        want["verdict"] = ("This run stops at its fault, at step %d: the program's own loop never "
                           "breaks this rule, so no run of the program is this one, and what was "
                           "written is no transcript of it." % k)
    wrong = mismatched(got, want)
    # The dotted path: a place for each step so far, ending at the marker.
    points = got["points"].split(" ")
    if len(points) != k + 1 or ("cx" in want and points[-1] != "%s,%s" % (want["cx"], want["cy"])):
        wrong["points"] = (got["points"], "%d places, the last the marker's" % (k + 1))
    fail_if_mismatched("%s, schedule %s, step %d" % (what, schedule, k), wrong)


class Loop:
    """The loop a page's explainer runs, read from its own file: its name
    as the line table names it (from the top of the tree), its text, and
    the lines of its calls of EnterCriticalSection."""

    def __init__(self, path, top):
        self.name = os.path.relpath(os.path.abspath(path), os.path.abspath(top))
        with open(path, "rb") as source:
            self.text = source.read().decode()
        lines = list(enumerate(self.text.split("\n"), 1))
        self.enters = [n for n, line in lines if re.search(r"\bEnterCriticalSection\(", line)]
        self.yields = [n for n, line in lines if re.search(r"\bSleep\(", line)]

    def line(self, place):
        """The line of the loop's file that "FILE:LINE" names, or None."""
        found = re.fullmatch(re.escape(self.name) + r":(\d+)", place)
        return int(found.group(1)) if found else None


def check_code(what, got, loop, marks, free):
    """The code panel: the loop's file, byte for byte, line by line; each
    worker's line (marks[w], a list of none or one) in its colour and with
    its digit; the flagged lines (free)."""
    want = {"code": loop.text[:-1] if loop.text.endswith("\n") else loop.text,
            "codeFile": loop.name, "free": free}
    for w in (1, 2):
        want["colour%d" % w] = want["digit%d" % w] = marks[w]
    fail_if_mismatched(what, mismatched(got, want), "the code panel shows")


def lock_step_marks(loop, told, k, fault):
    """Where each worker stands after k locked steps of a loop of the program's
    shape: at its first call of the lock before its creation check, at the
    loop's call after it; nowhere once it has ended. The worker whose step
    broke a rule (fault, the replay's, at the last step) stands where that
    step stopped: at its one call of Sleep where it yields holding the
    lock, else at the next call of the lock after the one its step began
    at, where it took the lock again inside its step."""
    marks = {}
    for w in (1, 2):
        made = told.steps[k - 1]["made"][w] if k else 0
        began = loop.enters[0 if made <= 1 else 1]
        if made == STEPS:
            marks[w] = []
        elif fault and told.steps[k - 1]["worker"] == w:
            if "holding the lock" in fault:
                if len(loop.yields) != 1:
                    raise Failure("%s has not one call of Sleep: %r" % (loop.name, loop.yields))
                marks[w] = loop.yields
            else:
                marks[w] = [n for n in loop.enters if n > began][:1]
        else:
            marks[w] = [loop.enters[0 if made == 0 else 1]]
    return marks


def check_every_step(what, page, schedule, replay, shown_with, hash_prefix="#", loop=None):
    """Each step against the replay; with loop (a Loop), the code panel's
    marks against where the loop's file says each worker waits."""
    told = Told(schedule)
    for k in range(len(replay["steps"]) + 1):
        page.go_to("%sstep=%d" % (hash_prefix, k))
        got = state(page)
        check_step(what, got, k, schedule, told, replay, shown_with, hash_prefix)
        if loop is not None:
            faulted_here = k > 0 and replay["fault"] != "" and k == len(replay["steps"])
            check_code("%s, schedule %s, step %d" % (what, schedule, k), got, loop,
                       lock_step_marks(loop, told, k, replay["fault"] if faulted_here else ""), [])
    return told


def check_clean(what, page):
    problems = page.problems()
    if problems:
        raise Failure("%s: the page's console is not clean:\n%s" % (what, "\n".join(problems)))
    # Each request is judged against the page that made it.
    asked = [address for opened, address in page.requests()
             if opened is not None and address.split("#")[0] != opened.split("#")[0]]
    if asked:
        raise Failure("%s: the page fetched %s" % (what, asked))


def explainer_named(explain, top):
    """The explainer as the page names it: from the top of the tree, where
    it is inside it, as the search's hints name it."""
    relative = os.path.relpath(os.path.abspath(explain), os.path.abspath(top))
    return explain if relative.startswith("..") else relative


def open_page(page, path, fragment=""):
    url = "file://" + os.path.abspath(path) + fragment
    seconds = page.open(url)
    if seconds < 0:
        raise Failure("%s: the page's script did not finish" % path)
    return url, seconds


def schedule_given(out):
    return re.search(r"--replay=([12]+)\n", out).group(1)


def graph_of(html):
    data = re.search(r'<script type="application/json" id="run">(.*?)</script>', html, re.S).group(1)
    return json.loads(data)


def stepped_of(html):
    """The data of a page of a run with access steps; None for a page of
    the locked steps' graph."""
    found = re.search(r'<script type="application/json" id="stepped">(.*?)</script>', html, re.S)
    return json.loads(found.group(1)) if found else None


def stepped_instead(what, explain, schedule, path, lock_fault, required=False):
    """Whether the page of a schedule whose locked steps fault is of its run on
    past the fault, with access steps: only where the fault is a touch with
    the lock free, which the locked steps' page cannot show past, and then it
    holds the steps and the faults that the replay on past it tells.
    required: where this build can step one access."""
    data = stepped_of(read(path))
    lock_free = re.search(r"^FAULT: .*with the lock free", lock_fault, re.M) is not None
    if data is None:
        if required and lock_free:
            raise Failure("%s: the page of %r is of the locked steps, which end at its touch with the "
                          "lock free" % (what, schedule))
        return False
    if not lock_free:
        raise Failure("%s: the page of %r has access steps, where its locked steps' fault is %r"
                      % (what, schedule, lock_fault))
    replay = stepped_replayed(explain, schedule)
    got = [step[2] for step in data["steps"][1:]], ["FAULT: " + fault for fault in data["steps"][0][9]]
    if got != (replay["steps"], replay["faults"][0]):
        raise Failure("%s: the page of %r steps through\n%r\nits replay on past the fault\n%s"
                      % (what, schedule, got, replay["out"]))
    return True


def action(before, after, wrote):
    """A step told as the replay tells it."""
    if wrote:
        return "writes the text and %s: %d characters" % (
            "leaves it" if after == before else "restarts it", len(after))
    if before == "":
        return "creates the text: %d characters" % len(after)
    return "finds the text made and leaves it" if after == before else "adds to the text: %d characters" % len(after)


def check_graph(html, loop=None):
    """Every step the page can show, not only those of the schedules tried:
    each step out of each state does what a locked step of the program
    does, as the replay tells it; the paths from the first state to an
    end are every schedule, as many as ways to place thread1's 26
    locked steps among 52; and in each state each worker waits where the loop's
    file (loop, a Loop) has its call of the lock, or has ended; where loop
    is None, a build with no line table, its line is told as unknown."""
    run_data = graph_of(html)
    nodes, moves, said = run_data["nodes"], run_data["moves"], run_data["strings"]
    for number, (one, two, text, ended, move1, move2, fault, unexplored, *tries) in enumerate(nodes):
        made = {1: one, 2: two}
        # Where both stand: the page's places most states share, or its own;
        # a worker that has ended, by the state's own mark.
        # A state without failed tries and places of its own tells neither.
        tries, places = tries[:2] or [-1, -1], (said[tries[2]] if len(tries) > 2 else run_data["places"]).split("\n")
        lines = ["ended" if ended & (1 << w) else places[w] for w in (0, 1)]
        want = ["ended" if made[w] == STEPS else
                "%s:%d" % (loop.name, loop.enters[0 if made[w] == 0 else 1]) if loop else "line unknown"
                for w in (1, 2)]
        if lines != want:
            raise Failure("state %d, after %r locked steps: the workers stand at %r, not %r"
                          % (number, made, lines, want))
        if fault or unexplored:
            raise Failure("state %d of the real loop is a fault or unexplored: %r" % (number, said[fault]))
        if tries != [-1, -1]:
            raise Failure("state %d: the real loop, which never tries the lock, has a failed try "
                          "out of it: %r" % (number, tries))
        for worker, out in ((1, move1), (2, move2)):
            if (out < 0) != (made[worker] == STEPS):
                raise Failure("state %d: thread%d, after %d locked steps, %s a step out"
                              % (number, worker, made[worker], "has no" if out < 0 else "has"))
            if out < 0:
                continue
            to, step, pass_, told, wrote = moves[out]
            found = said[text]
            left, want_wrote = locked_step(worker, made[worker] == 0, found)
            after = dict(made)
            after[worker] += 1
            want = ["thread%d's %s" % (worker, "creation check" if made[worker] == 0 else "pass %d" % made[worker]),
                    0 if made[worker] == 0 else max(after[1] - 1, 0) + max(after[2] - 1, 0),
                    action(found, left, want_wrote != ""), want_wrote, left, [after[1], after[2]],
                    (3 if after[1] == STEPS and after[2] == STEPS else
                     (1 if after[1] == STEPS else 0) + (2 if after[2] == STEPS else 0))]
            got = [said[step], pass_, said[told], said[wrote], said[nodes[to][2]], nodes[to][:2], nodes[to][3]]
            if got != want:
                raise Failure("state %d, thread%d's step: the page has %r, the rule %r" % (number, worker, got, want))
    paths = [0] * len(nodes)
    for number in sorted(range(len(nodes)), key=lambda n: -(nodes[n][0] + nodes[n][1])):
        outs = [moves[m][0] for m in nodes[number][4:6] if m >= 0]
        paths[number] = sum(paths[to] for to in outs) if outs else 1
    schedules = 1
    for k in range(STEPS):
        schedules = schedules * (2 * STEPS - k) // (k + 1)
    if paths[0] != schedules:
        raise Failure("the page's paths are %d schedules, not %d" % (paths[0], schedules))
    print("every step of the page's %d states and %d steps out does what the rule says; its paths "
          "are all %d schedules" % (len(nodes), len(moves), paths[0]))
    return len(nodes), len(moves)


def check_lab_paths(loop, explain, page, path):
    """Every path the page of a lab loop holds, to its end, opened by its
    address: each step as the replay of its digits tells it, and the fault
    the replay finds. A page of its own for each: Chromium throttles a page
    that changes its address some hundreds of times in a few seconds."""
    run_data = graph_of(read(path))
    nodes, moves = run_data["nodes"], run_data["moves"]
    pending, ends = [(0, "")], 0
    while pending:
        at, digits = pending.pop()
        outs = [(str(w + 1), nodes[at][4 + w]) for w in (0, 1) if nodes[at][4 + w] >= 0]
        pending += [(moves[out][0], digits + digit) for digit, out in outs]
        if outs:
            continue
        replay = replayed(explain, digits)
        open_page(page, path, "#schedule=%s&step=0" % digits)
        for k in range(len(digits) + 1):
            page.go_to("#schedule=%s&step=%d" % (digits, k))
            got = state(page)
            want = {"said": page_words(replay["steps"][k - 1]) if k else "before the first locked step:",
                    "fault": replay["fault"] if k == len(digits) else ""}
            if any(got[key] != value for key, value in want.items()):
                raise Failure("%s: the page's path %s, at step %d, shows\n%s\n%s\nits replay\n%s"
                              % (loop, digits or "(none)", k, got["said"], got["fault"], replay["out"]))
        ends += 1
    print("%s: each of the page's %d paths to an end is its replay" % (loop, ends))


def transcripts(readme, demo, out_dir):
    """The README's sample, strict turns each way, one worker first each way,
    three real runs of the program, and the sample in CR LF read from a
    file named with what would end the page's script, and a letter not in
    ASCII: (name, bytes, the
    file or None for standard input)."""
    sample = readme_test.sample_transcript(read(readme))
    cases = [("the README's sample", sample)]
    for name, schedule in (("strict turns", "12" * STEPS), ("strict turns, thread2 first", "21" * STEPS),
                           ("thread1 first, then thread2", "1" * STEPS + "2" * STEPS),
                           ("thread2 first, then thread1", "2" * STEPS + "1" * STEPS)):
        cases.append((name, (OPENING + Told(schedule).steps[-1]["written"] + CLOSING).encode()))
    for n in range(3):
        result = subprocess.run([demo], capture_output=True, timeout=300, check=True)
        cases.append(("real run %d" % (n + 1), result.stdout))
    cases = [(name, transcript, None) for name, transcript in cases]
    named = os.path.join(out_dir, 'a <', 'script> & "b" \u00fc', "run.txt")
    os.makedirs(os.path.dirname(named), exist_ok=True)
    with open(named, "wb") as file:
        file.write(sample.replace(b"\n", b"\r\n"))
    return cases + [("the sample in CR LF, in %s" % named, sample.replace(b"\n", b"\r\n"), named)]


def check_transcripts(explain, out_dir, readme, demo):
    cases = transcripts(readme, demo, out_dir)
    paths = [os.path.join(out_dir, "page-transcript-%d.html" % n) for n in range(len(cases))]

    def make(path, case):
        _, transcript, named = case
        return make_page(explain, path, [named]) if named else make_page(explain, path, [], transcript)

    # Each page takes about a second to make, most of it in the system
    # (the guarded page's protections): made four at a time, which CI's
    # other workflows share the CPUs with.
    with concurrent.futures.ThreadPoolExecutor(4) as makers:
        made = list(makers.map(make, paths, cases))
    with browser.Browser() as page:
        for n, ((name, transcript, named), path, (out, size)) in enumerate(zip(cases, paths, made)):
            schedule = schedule_given(out)
            replay = replayed(explain, schedule)
            lines = transcript.decode().replace("\r\n", "\n")
            if replay["code"] != 0 or OPENING + (replay["written"] or "") + CLOSING != lines:
                raise Failure("%s: the schedule %s does not replay to the transcript:\n%s"
                              % (name, schedule, replay["out"]))
            # The program's loop, its marks checked on the README's sample.
            loop = Loop(os.path.join(os.path.dirname(readme), "src", "workers.cpp"),
                        os.path.dirname(readme)) if n == 0 else None
            if n == 0:
                figures = "%s states and %s steps for the program's loop" % tuple(
                    format(count, ",") for count in check_graph(read(path), loop))
                if figures not in " ".join(read(readme).split()):
                    raise Failure("README.md does not say %s" % figures)
            _, seconds = open_page(page, path)
            shown_with = {"given": schedule, "explainer": explainer_named(explain, os.path.dirname(readme))}
            told = check_every_step(name, page, schedule, replay, shown_with, loop=loop)
            source = ("The run of %s: the schedule the explainer gives for it, %s, replayed on the "
                      "real workers." % ("the transcript in " + named if named else
                                         "the transcript read from standard input", schedule))
            if state(page)["source"] != source:
                raise Failure("%s: the page tells its source as %r, not %r"
                              % (name, state(page)["source"], source))
            if "It is the very transcript given." not in state(page)["verdict"]:
                raise Failure("%s: at its end the page does not say it wrote the transcript given: %r"
                              % (name, state(page)["verdict"]))
            # A step linked by its address opens there.
            linked = random.Random(n).randrange(len(schedule) + 1)
            open_page(page, path, "#step=%d" % linked)
            check_step(name + ", opened at its step", state(page), linked, schedule, told, replay,
                       shown_with)
            check_clean(name, page)
            print("%s: %d steps agree with the replay of %s; %d bytes, opened in %.2f s"
                  % (name, len(schedule), schedule, size, seconds))
        # A page that cannot be written is said so: exit 4.
        unwritable = os.path.join(out_dir, "no such folder", "page.html")
        sample = readme_test.sample_transcript(read(readme))
        for arguments, data in (([], sample), (["--replay=12"], None)):
            code, _, err = run([explain, "--html", unwritable] + arguments, data)
            if code != 4 or "cannot write %s" % unwritable not in err:
                raise Failure("%s --html %s %s: exit %d, not 4\n%s"
                              % (explain, unwritable, " ".join(arguments), code, err))
        # A schedule that asks a worker for a locked step it does not take:
        # the steps up to it, and the page says where it stops.
        asks = "1" * (STEPS + 1)
        path = os.path.join(out_dir, "page-replay-too-long.html")
        make_page(explain, path, ["--replay=" + asks], status=2)
        open_page(page, path, "#step=%d" % STEPS)
        told = ("The schedule %s, replayed on the real workers. Its step %d asks thread1 for a locked "
                "step it cannot take there: the steps shown end before it." % (asks, STEPS + 1))
        if state(page)["source"] != told or state(page)["last"] != str(STEPS):
            raise Failure("--replay=%s: the page says %r of %s steps, not %r"
                          % (asks, state(page)["source"], state(page)["last"], told))
        check_clean(asks, page)
        # An address the page cannot follow is refused on the page, saying
        # why; a step past the end shows the end. The note on the step goes
        # with the next step; the schedule's stays while it is shown.
        path = os.path.join(out_dir, "page-transcript-0.html")
        given = schedule_given(made[0][0])
        own = "Shown: the schedule of the address, as far as it can be run; not the schedule given."
        for address, refused, count, showing in (
                ("#schedule=%s1&step=5" % given,
                 "The address's schedule %s1 cannot be run: digit 53 asks thread1 for a step, but "
                 "thread1 has ended. Shown: its steps before that digit." % given, "Step 5 of 52", own),
                ("#schedule=12x1&step=9",
                 "The address's schedule 12x1 cannot be run: digit 3 is \u201cx\u201d, not 1 or 2. Shown: "
                 "its steps before that digit. The address's step 9 is past the end: shown is the last "
                 "step, 2.", "Step 2 of 2", own),
                ("#step=99", "The address's step 99 is past the end: shown is the last step, 52.",
                 "Step 52 of 52", "Shown: the schedule given.")):
            open_page(page, path, address)
            got = state(page)
            if [got["refused"], got["count"], got["showing"]] != [refused, count, showing]:
                raise Failure("%s: the page says\n%r\n%r\n%r\nnot\n%r\n%r\n%r"
                              % (address, got["refused"], got["count"], got["showing"], refused, count,
                                 showing))
            page.key("ArrowLeft")
            kept = refused.split(" The address's step")[0] if "#schedule" in address else ""
            if state(page)["refused"] != kept:
                raise Failure("%s, a step back: the page says %r, not %r" % (address, state(page)["refused"], kept))
        check_clean("addresses refused", page)
        # Schedules given to the replay: whole, and part of one.
        whole = ("This schedule writes the transcript shown. The program can write it: each of its "
                 "52 steps did what a locked step of the program's loop does, and the run ended as "
                 "a run of it must.")
        for schedule, verdict in (("12" * STEPS, whole), ("1" * STEPS + "2" * STEPS, whole),
                                  ("1112", "The run goes on from here: choose who takes the lock next.")):
            path = os.path.join(out_dir, "page-replay-%s.html" % schedule)
            make_page(explain, path, ["--replay=" + schedule])
            open_page(page, path)
            check_every_step(schedule, page, schedule, replayed(explain, schedule),
                             {"given": schedule, "explainer": explainer_named(explain, os.path.dirname(readme))})
            if state(page)["verdict"] != verdict:
                raise Failure("--replay=%s: at its end the page says %r, not %r"
                              % (schedule, state(page)["verdict"], verdict))
            check_clean(schedule, page)
            print("--replay=%s: the page agrees with the replay at every step" % schedule)


def press(page, keys):
    for key in keys:
        page.key(key)


def choose_to_the_end(page, rng, may_fault):
    """Presses 1 or 2, each a worker that may take the lock, until the run
    ends or faults; returns the digits pressed."""
    pressed = ""
    while True:
        now = state(page)
        if now["fault"] or (now["take"] == [True, True]):
            return pressed
        choices = [str(w + 1) for w in (0, 1) if not now["take"][w]]
        if len(choices) == 1:
            # The other worker cannot take the lock: its digit changes nothing.
            page.key("21"[int(choices[0]) - 1])
            if state(page) != now:
                raise Failure("thread%s cannot take the lock, yet its key changed the page: %r"
                              % ("21"[int(choices[0]) - 1], state(page)))
        digit = rng.choice(choices)
        page.key(digit)
        pressed += digit
        if len(pressed) > 4 * STEPS and not may_fault:
            raise Failure("the page took more than %d steps" % (4 * STEPS))


def back_to_given(page):
    """The button back to the schedule given, pressed with Enter."""
    if not page.evaluate("document.getElementById('again').disabled"):
        page.evaluate("document.getElementById('again').focus()")
        page.key("Enter")
        if state(page)["hash"].startswith("#schedule="):
            raise Failure("the button back did not bring back the schedule given")


def check_chosen(what, page, explain, path, given, rng, top, may_fault=False, start=None):
    """From a step of the schedule given, chosen with keys only: Home, then
    the right arrow to the step, then digits to the end or the fault."""
    back_to_given(page)
    start = rng.randrange(len(given) + 1) if start is None else start
    press(page, ["Home"] + ["ArrowRight"] * start)
    if state(page)["count"] != "Step %d of %d" % (start, len(given)):
        raise Failure("%s: Home and %d right arrows show %r" % (what, start, state(page)["count"]))
    pressed = choose_to_the_end(page, rng, may_fault)
    schedule = given[:start] + pressed
    at_end = state(page)
    replay = replayed(explain, schedule)
    differs = schedule != given[:len(schedule)] or len(schedule) != len(given)
    prefix = "#schedule=%s&" % schedule if differs else "#"
    if at_end["hash"] != "%sstep=%d" % (prefix, len(schedule)):
        raise Failure("%s: chose %s, and the address is %r" % (what, schedule, at_end["hash"]))
    check_every_step(what + ", chosen from step %d" % start, page, schedule, replay,
                     {"given": given, "explainer": explainer_named(explain, top)}, prefix)
    # The address of a chosen schedule opens it again, at its step.
    open_page(page, path, "%sstep=%d" % (prefix, len(schedule)))
    again = state(page)
    if again != at_end:
        raise Failure("%s: opened at its own address the page shows\n%r\nnot\n%r" % (what, again, at_end))
    return schedule, replay, at_end


SLIDER = "document.getElementById('slider').value"


def check_playing(page):
    """Space and P play and pause; the keys - and + and the buttons set the
    speed, said in words. For either page."""
    # P plays and pauses, and so does Space where no button has the
    # focus (there it presses the button). It steps every 0.6 s:
    # however loaded the machine, within the browser's answer limit.
    for name, keys in (("P", ["p", "P"]), ("Space", [" ", " "])):
        press(page, ["Home"])
        page.evaluate("document.activeElement.blur()")
        page.key(keys[0])
        deadline = time.monotonic() + browser.ANSWER_LIMIT
        while page.evaluate(SLIDER) == "0":
            if time.monotonic() > deadline:
                raise Failure("%s did not play the page: it stayed at step 0" % name)
            time.sleep(0.1)
        page.key(keys[1])
        stopped = page.evaluate(SLIDER)
        time.sleep(1.5)  # more than two of its steps
        if page.evaluate(SLIDER) != stopped:
            raise Failure("%s did not pause the page: it went on from step %s" % (name, stopped))
    # The speed, slower and faster by the keys and the buttons, said in
    # words; neither goes past its end.
    speed = "document.getElementById('speed').textContent"
    for keys, said in (([], "a step every 0.6 seconds"), (["-"], "a step a second"),
                       (["-", "-"], "a step every 2 seconds"), (["+"] * 3, "a step every 0.3 seconds"),
                       (["+", "+"], "ten steps a second"), (["slower"], "a step every 0.3 seconds"),
                       (["faster"], "ten steps a second"), (["slower"] * 2, "a step every 0.6 seconds")):
        for key in keys:
            if len(key) > 1:
                page.evaluate("document.getElementById('%s').focus()" % key)
                page.key("Enter")
            else:
                page.key(key)
        if page.evaluate(speed) != "Speed: %s." % said:
            raise Failure("after %s the speed is %r, not %r" % (keys, page.evaluate(speed), said))


def check_scheduler(explain, out_dir, readme):
    transcript = readme_test.sample_transcript(read(readme))
    path = os.path.join(out_dir, "page-scheduler.html")
    out, _ = make_page(explain, path, [], transcript)
    given = schedule_given(out)
    rng = random.Random(28)
    with browser.Browser() as page:
        open_page(page, path)
        # Every control that can be used is reached with the Tab key: at
        # the first step, in the middle, and on a schedule of one's own.
        for keys in ([], ["ArrowRight"] * 5, ["2"]):
            press(page, keys)
            enabled = page.evaluate("[...document.querySelectorAll('button, input')]"
                                    ".filter((control) => !control.disabled).map((control) => control.id)")
            reached = []
            for _ in range(2 * len(enabled) + 2):
                page.key("Tab")
                reached.append(page.evaluate("document.activeElement.id"))
            if set(enabled) - set(reached) or len(enabled) < 6:
                raise Failure("the Tab key reaches %s, not every control of %s" % (reached, enabled))
        check_playing(page)
        # End, then the left arrow: the last step, then the one before it;
        # neither arrow goes past an end.
        back_to_given(page)
        for key, at in (("End", len(given)), ("ArrowRight", len(given)), ("ArrowLeft", len(given) - 1),
                        ("Home", 0), ("ArrowLeft", 0)):
            page.key(key)
            if state(page)["count"] != "Step %d of %d" % (at, len(given)):
                raise Failure("%s shows %r, not step %d" % (key, state(page)["count"], at))
        # The slider, reached with Tab, steps by one with the arrows: its
        # own keys, not the page's as well.
        press(page, ["Home"] + ["ArrowRight"] * 5)
        while page.evaluate("document.activeElement.id") != "slider":
            page.key("Tab")
        for key, at in (("ArrowRight", 6), ("ArrowRight", 7), ("ArrowLeft", 6), ("End", len(given))):
            page.key(key)
            if state(page)["count"] != "Step %d of %d" % (at, len(given)):
                raise Failure("%s on the slider shows %r, not step %d" % (key, state(page)["count"], at))
        # Played to the end, it stops there: the button is Play again.
        press(page, ["ArrowLeft", "ArrowLeft", "p"])
        deadline = time.monotonic() + browser.ANSWER_LIMIT
        while state(page)["count"] != "Step %d of %d" % (len(given), len(given)):
            if time.monotonic() > deadline:
                raise Failure("P did not play the page to its end: %r" % state(page)["count"])
            time.sleep(0.1)
        played = page.evaluate("[document.getElementById('play').textContent, "
                               "document.getElementById('play').getAttribute('aria-pressed')]")
        if played != ["\u25b6 Play", "false"]:
            raise Failure("at the end of play the button is %r" % played)
        # A choice of the other worker, taken back and the given one's
        # chosen instead: the schedule given again, to its end.
        at = given.index("2")
        press(page, ["Home"] + ["ArrowRight"] * at + ["1", "ArrowLeft", "2"])
        if state(page)["hash"] != "#step=%d" % (at + 1) or state(page)["last"] != str(len(given)):
            raise Failure("back on the schedule given, the page shows %r of %s"
                          % (state(page)["hash"], state(page)["last"]))
        for trial in range(4):
            what = "chosen run %d" % (trial + 1)
            schedule, replay, at_end = check_chosen(what, page, explain, path, given, rng,
                                                    os.path.dirname(readme))
            if replay["code"] != 0:
                raise Failure("%s: the replay of %s fails:\n%s" % (what, schedule, replay["out"]))
            whole = OPENING + replay["written"] + CLOSING
            if at_end["lines"] != whole:
                raise Failure("%s: the page wrote\n%r\nthe replay\n%r" % (what, at_end["lines"], whole))
            same = whole == transcript.decode()
            want = ("This schedule writes the transcript shown. The program can write it: each of its "
                    "52 steps did what a locked step of the program's loop does, and the run ended as "
                    "a run of it must. It is %s transcript given." % ("the very" if same else "not the"))
            if at_end["verdict"] != want:
                raise Failure("%s: the page says\n%r\nnot\n%r" % (what, at_end["verdict"], want))
            code, told, err = run([explain], at_end["lines"].encode())
            if code != 0:
                raise Failure("%s: the explainer refuses what the page wrote:\n%s" % (what, err))
            print("%s: %s, chosen with the keys, agrees with its replay at every step" % (what, schedule))
        # An address with a step alone is a step of the schedule given, even
        # from a schedule of one's own.
        press(page, ["Home", "2"] if given[0] == "1" else ["Home", "1"])
        page.go_to("#step=3")
        if state(page)["hash"] != "#step=3" or "(yours" in state(page)["schedule"]:
            raise Failure("#step=3 from a schedule of one's own shows %r, %r"
                          % (state(page)["hash"], state(page)["schedule"]))
        check_clean("the scheduler's page", page)


def lab_schedules(lab_doc):
    """Each lab loop's failing schedule, as docs/lab.md's search names it
    first: the schedule of its locked steps at the fault, which the page
    holds (what the loop goes on to do, with access steps, comes after)."""
    first = {}
    for loop, schedule in re.findall(
            r"^  see it step by step: build/native/lab/(\w+)/shared-text-explain --replay=([12]*)$",
            read(lab_doc), re.M):
        first.setdefault(loop, schedule)
    return list(first.items())


def check_fault_first(page, explain, out_dir, readme):
    """A loop whose workers fault before their first lock, on a page of
    locked steps: no locked step was made, whatever the workers did with the lock
    free. As this build makes its first state (each stopped at its touch),
    and as a build without access steps does (a sanitizer's: the touch is
    told, and both run on to their ends, the text the one that ran last
    left): the page says which, and never that a step left the text."""
    path = os.path.join(out_dir, "page-first-fault.html")
    make_page(explain, path, [], readme_test.sample_transcript(read(readme)))
    html = read(path)
    data = graph_of(html)
    if len(data["nodes"]) != 1 or data["nodes"][0][4:6] != [-1, -1]:
        raise Failure("%s: the page's first state has a step out: %r" % (explain, data["nodes"][:2]))
    left = created(2) + added(2) * 2
    stopped = "made no locked step: the run stopped at its fault before the first."
    ran = "ran to its end without ever taking the lock: it made no locked step."
    for ended, text, worker, told in (
            (0, "", stopped, "an empty text"),
            (3, left, ran, "%s, as the workers left it with the lock free: no locked step made it"
             % shown_text(left))):
        data["nodes"][0][3] = ended
        data["strings"].append(text)
        data["nodes"][0][2] = len(data["strings"]) - 1
        made = os.path.join(out_dir, "page-first-fault-%d.html" % ended)
        with open(made, "w", encoding="utf-8") as file:
            file.write(re.sub(r'(<script type="application/json" id="run">).*?(</script>)',
                              lambda m: m.group(1) + json.dumps(data).replace("<", "\\u003c") + m.group(2),
                              html, flags=re.S))
        open_page(page, made)
        got = state(page)
        want = {"worker1": worker, "worker2": worker, "left": told, "found": "nothing yet: no step has been made",
                "count": "Step 0 of 0"}
        fail_if_mismatched("%s, its first state %s" % (explain, "ended" if ended else "stopped"),
                           mismatched(got, want))
    check_clean("the pages of a fault before the first lock", page)
    print("%s: a fault before the first lock is told as no locked step made, stopped or run to the end"
          % explain)


def check_lab(explain, out_dir, lab_doc, lab_dir, readme):
    del explain  # each loop has its own
    schedules = lab_schedules(lab_doc)
    if not schedules:
        raise Failure("%s names no failing schedule" % lab_doc)
    with browser.Browser() as page:
        check_fault_first(page, os.path.join(lab_dir, "no_lock", "shared-text-explain"), out_dir, readme)
    # The README's pages of a lab loop are of its failing schedule.
    for told in re.findall(r"build/native/lab/\w+/shared-text-explain --html \S+ --replay=[12ab]*",
                           read(readme)):
        loop, schedule = re.match(r"build/native/lab/(\w+)/.* --replay=([12]*)", told).groups()
        if (loop, schedule) not in schedules:
            raise Failure("README.md's %s is not of a lab loop's failing schedule, as %s gives them"
                          % (told, lab_doc))
    rng = random.Random(5)
    with browser.Browser() as page:
        for loop, schedule in schedules:
            explain = os.path.join(lab_dir, loop, "shared-text-explain")
            path = os.path.join(out_dir, "page-lab-%s.html" % loop)
            replay = replayed(explain, schedule)
            make_page(explain, path, ["--replay=" + schedule], status=replay["code"])
            if replay["code"] != 1 or not replay["fault"]:
                raise Failure("%s: the replay of %s shows no fault:\n%s" % (loop, schedule, replay["out"]))
            # Past a touch with the lock free the page is of the run with
            # access steps (page.stepped reads it in the browser).
            if stepped_instead(loop, explain, schedule, path, replay["fault"], required=True):
                print("%s: the page of %s is of its run on past its touch with the lock free"
                      % (loop, schedule or "(none)"))
                continue
            open_page(page, path)
            top = os.path.dirname(os.path.dirname(os.path.abspath(lab_doc)))
            check_every_step(loop, page, schedule, replay,
                             {"given": schedule, "explainer": explainer_named(explain, top)},
                             loop=Loop(os.path.join(top, "lab", loop + ".cpp"), top))
            check_lab_paths(loop, explain, page, path)
            open_page(page, path)
            # A schedule given that goes on past the fault: shown up to it,
            # and the page says why it stops there.
            beyond = os.path.join(out_dir, "page-lab-%s-beyond.html" % loop)
            make_page(explain, beyond, ["--replay=" + schedule + "1"], status=1)
            open_page(page, beyond)
            told = ("The schedule %s1, replayed on the real workers. Its steps shown end at step %d, "
                    "before the schedule's end: the run stops at its fault there."
                    % (schedule, len(schedule)))
            if state(page)["source"] != told or state(page)["last"] != str(len(schedule)):
                raise Failure("%s: --replay=%s1 past its fault: the page says %r of %s steps"
                              % (loop, schedule, state(page)["source"], state(page)["last"]))
            open_page(page, path)
            # From each step before the fault, a schedule of one's own.
            for start in range(len(schedule)):
                chosen, chosen_replay, _ = check_chosen(loop, page, explain, path, schedule, rng, top,
                                                        may_fault=True, start=start)
                if chosen_replay["code"] != 1:
                    raise Failure("%s: the chosen %s did not end in a fault:\n%s"
                                  % (loop, chosen, chosen_replay["out"]))
                print("%s: chosen %s to its fault, as the replay shows it" % (loop, chosen))
            check_clean(loop, page)
            print("%s: the page of %s agrees with the replay, to its fault" % (loop, schedule or "(none)"))


STEPPED_STATE = """JSON.stringify((() => {
  const t = (id) => document.getElementById(id).textContent;
  const all = (query) => [...document.querySelectorAll(query)].map((each) => each.textContent);
  return {said: t("said"), kind: t("kind"), faults: all("#faults li"), worker: t("worker"),
          line: t("line"), stand1: t("stand1"), stand2: t("stand2"), text: t("text"),
          lines: all("#lines .text").join("\\n"), marks: all("#lines .mark"),
          count: t("heading"), verdict: t("verdict"), replay: t("replay"),
          source: t("source"), refused: t("refused"), hash: location.hash,
          slider: document.getElementById("slider").value,
          """ + CODE_STATE + """};
})())"""

LOCKED = re.compile(r"step \d+: thread\d's (?:creation check|pass \d+) ")
PUT_OUT = re.compile(r'writes "(.*)" to standard output, at ')
# A line the program's loop writes: a creation text and three additions.
WHOLE_LINE = re.compile(r"String created by thread[12](?:, added by thread[12]){3}")
PAST_FAULT = "the worker that went last goes on:\n"


def stepped_replayed(explain, schedule):
    """The terminal's replay with access steps: each step's line, the faults
    said before the first and after each, what was written, and how the run
    ended; and the transcript --as-program writes."""
    code, out, err = run([explain, "--replay=" + schedule])
    if PAST_FAULT in out:  # a replay of locked steps, on past its fault
        out = out.split(PAST_FAULT, 1)[1]
    _, as_program, _ = run([explain, "--replay=" + schedule, "--as-program"])
    written = as_program[len(OPENING):]
    ended = written.endswith(CLOSING)
    written = written[:-len(CLOSING)] if ended else written
    head, _, tail = out.rpartition("written:")
    ending = tail[len(written or " nothing") + 1:-1]
    steps, faults = [], [[]]
    for line in head[:-1].split("\n"):
        if re.match(r"step \d+: ", line):
            steps.append(line)
            faults.append([])
        elif line.startswith("FAULT: "):
            faults[-1].append(line)
        else:  # a fault's text goes on over its line breaks
            faults[-1][-1] += "\n" + line
    return {"code": code, "out": out + err, "steps": steps, "faults": faults, "written": written,
            "ended": ended, "as_program": as_program, "ending": ending}


def stepped_cases(lab_dir, lab_doc):
    """(loop, schedule): each lab loop's schedule with access steps, the last
    its search gives, written short; and each failing schedule of docs/lab.md
    whose locked steps end at a touch with the lock free, whose page is of its
    run on past it."""
    cases = []
    for loop in sorted(os.listdir(lab_dir)):
        search = os.path.join(lab_dir, loop, "schedule_test")
        if not os.path.isfile(search):
            continue
        _, out, _ = run([search, "--gtest_filter=Explorer.*"])
        given = re.findall(r"see it step by step: \S+ --replay=(\S*)(.*)$", out, re.M)
        if given and "x" in given[-1][0] and given[-1][1] == "":
            cases.append((loop, given[-1][0]))
    for loop, schedule in lab_schedules(lab_doc):
        _, out, _ = run([os.path.join(lab_dir, loop, "shared-text-explain"), "--replay=" + schedule])
        lock_steps = out.split("\n\nOn past the fault:", 1)[0]
        if re.search(r"^FAULT: .*with the lock free", lock_steps, re.M):
            cases.append((loop, schedule))
    return cases


def stepped_written(replay, data):
    """What the program has written by each step, worked out from the
    replay's steps: a write to standard output as its step says it, and a
    locked step that writes the text it found; all of it what the replay
    says was written, in order."""
    so_far, at = [""], 0
    for k, said in enumerate(replay["steps"], 1):
        put = PUT_OUT.search(said)
        wrote = ""
        if put:
            wrote = put.group(1).replace("\\n", "\n")
        elif LOCKED.match(said) and " writes the text and " in said:
            wrote = data["steps"][k - 1][5]  # the text the step before left
        if not replay["written"].startswith(wrote, at):
            raise Failure("step %d writes %r, which is not what the replay wrote next" % (k, wrote))
        at += len(wrote)
        so_far.append(replay["written"][:at])
    if at != len(replay["written"]):
        raise Failure("the steps write %r, the replay %r" % (replay["written"][:at], replay["written"]))
    return so_far


def check_stepped_step(got, k, replay, so_far, explainer, schedule, code):
    steps = replay["steps"]
    last = len(steps)
    want = {"count": "Step %d of %d" % (k, last), "slider": str(k), "hash": "#step=%d" % k,
            "faults": replay["faults"][k],
            "said": page_words(steps[k - 1]) if k else "before the first step:",
            "replay": "To replay it: %s --replay=%s" % (explainer, schedule)}
    lines = OPENING + so_far[k] + (CLOSING if k == last and replay["ended"] else "")
    want["lines"] = lines
    want["marks"] = ["> " if n >= 6 and line and not WHOLE_LINE.fullmatch(line) else "  "
                     for n, line in enumerate(lines.split("\n"))]
    if k == last:
        want["lines"] = replay["as_program"]  # exactly what the program writes
        want["verdict"] = "How the run ended: " + replay["ending"]
    if k:
        said = steps[k - 1]
        worker = int(re.match(r"step \d+: thread(\d)", said).group(1))
        want["worker"] = "thread%d" % worker
        where = re.search(r" at (\S+:\d+)$", said)
        if where:
            want["line"] = where.group(1)
        want["kind"] = ("A locked step: thread%d holds the lock for it." % worker if LOCKED.match(said)
                        else "FAULT: an access step: thread%d touches the shared text with the lock free."
                        % worker)
        length = re.search(r": (\d+) characters, at \S+$", said)
        if length:
            want["text"] = ("an empty text" if length.group(1) == "0" else
                            got["text"] if got["text"].endswith("(%s characters)" % length.group(1))
                            else "a text of %s characters" % length.group(1))
        if said.endswith("finds the text torn"):
            want["text"] = got["text"] if got["text"].startswith("torn: ") else "torn"
    # Where each worker stands: where its next step is, or its end.
    hung = re.search(r"it (?:hangs|crashes|never ends)", replay["ending"])
    for worker in (1, 2):
        later = [said for said in steps[k:] if re.match(r"step \d+: thread%d\b" % worker, said)]
        where = re.search(r" at (\S+:\d+)$", later[0]) if later else None
        if where:
            want["stand%d" % worker] = "at %s." % where.group(1)
        elif not later and not hung:
            want["stand%d" % worker] = "has ended."
    # The code panel: each worker marked at the line it stands at, as the
    # replay names it (where it names no later step of a run that hangs,
    # as the page tells it); the line of a touch with the lock free flagged.
    marks = {}
    for worker in (1, 2):
        stands = want.get("stand%d" % worker, got["stand%d" % worker])
        at = re.fullmatch(r"at (\S+)\.", stands)
        marks[worker] = [code.line(at.group(1))] if at and code.line(at.group(1)) else []
    touched = code.line(want.get("line", "")) if k and not LOCKED.match(steps[k - 1]) else None
    check_code("schedule %s, step %d" % (schedule, k), got, code, marks, [touched] if touched else [])
    fail_if_mismatched("schedule %s, step %d" % (schedule, k), mismatched(got, want))


def check_stepped(lab_dir, out_dir, lab_doc):
    """Each lab loop's run with access steps, as the page steps through it:
    at the first 20 steps, the last 20, each step with a fault and some
    more, against the terminal's replay of the same schedule."""
    cases = stepped_cases(lab_dir, lab_doc)
    if not any("x" in schedule for _, schedule in cases) or all("x" in schedule for _, schedule in cases):
        raise Failure("the cases are not both of the search's schedules and of lab.md's: %r" % cases)
    top = os.path.dirname(os.path.dirname(os.path.abspath(lab_doc)))
    rng = random.Random(7)
    played = False  # playing is tried on the first page
    with browser.Browser() as page:
        for loop, schedule in cases:
            explain = os.path.join(lab_dir, loop, "shared-text-explain")
            path = os.path.join(out_dir, "page-stepped-%s-%s.html" % (loop, schedule or "none"))
            replay = stepped_replayed(explain, schedule)
            out, size = make_page(explain, path, ["--replay=" + schedule], status=replay["code"])
            if replay["out"].split("written:")[0] not in out:
                raise Failure("%s --html: it does not say what its replay says:\n%s" % (loop, out))
            data = stepped_of(read(path))
            if data is None:
                raise Failure("%s: the page of %r is not of its run with access steps" % (loop, schedule))
            so_far = stepped_written(replay, data)
            last = len(replay["steps"])
            sample = set(range(min(21, last + 1))) | set(range(max(0, last - 19), last + 1))
            sample |= {k for k in range(last + 1) if replay["faults"][k]}
            sample |= set(rng.sample(range(last + 1), min(20, last + 1)))
            named = explainer_named(explain, top)
            code = Loop(os.path.join(top, "lab", loop + ".cpp"), top)
            open_page(page, path)
            # Opened anew every 100 steps: Chromium throttles a page that
            # changes its address some hundreds of times in a few seconds.
            for n, k in enumerate(sorted(sample)):
                if n % 100 == 99:
                    open_page(page, path, "#step=%d" % k)
                page.go_to("#step=%d" % k)
                check_stepped_step(json.loads(page.evaluate(STEPPED_STATE)), k, replay, so_far, named, schedule,
                                   code)
            # An address opens at its step; the keys step from there.
            linked = rng.randrange(1, last)
            open_page(page, path, "#step=%d" % linked)
            for key, at in (("", linked), ("ArrowRight", linked + 1), ("ArrowLeft", linked),
                            ("End", last), ("ArrowRight", last), ("Home", 0), ("ArrowLeft", 0)):
                if key:
                    page.key(key)
                check_stepped_step(json.loads(page.evaluate(STEPPED_STATE)), at, replay, so_far, named,
                                   schedule, code)
            # A step past the end: the end, and the page says so.
            open_page(page, path, "#step=%d" % (last + 7))
            got = json.loads(page.evaluate(STEPPED_STATE))
            past = "The address's step %d is past the end: shown is the last step, %d." % (last + 7, last)
            if [got["count"], got["refused"]] != ["Step %d of %d" % (last, last), past]:
                raise Failure("%s: #step=%d shows %r, %r" % (loop, last + 7, got["count"], got["refused"]))
            if not played:
                check_playing(page)
                played = True
            check_clean(loop, page)
            print("%s: the page of %s, %d bytes, agrees with its replay at %d of its %d steps and ends: %s"
                  % (loop, schedule or "(none)", size, len(sample), last, replay["ending"]))


def check_bound(explain, out_dir):
    path = os.path.join(out_dir, "page-bound.html")
    _, size = make_page(explain, path, ["--replay="])
    run_data = graph_of(read(path))
    nodes, moves = run_data["nodes"], run_data["moves"]
    # Past the bound by the steps the search had passed by, no more.
    if not 16000 < len(nodes) <= 16000 + 2 * STEPS * 2:
        raise Failure("the page holds %d states, not the 16,000 of its bound" % len(nodes))
    # A way to a state whose steps were not tried, depth first.
    pending, way = [(0, "")], None
    seen = set()
    while pending and way is None:
        at, digits = pending.pop()
        if at in seen:
            continue
        seen.add(at)
        if nodes[at][7]:
            way = digits
        pending += [(moves[nodes[at][4 + w]][0], digits + str(w + 1)) for w in (0, 1)
                    if nodes[at][4 + w] >= 0]
    if way is None:
        raise Failure("no state of the page is marked as past its bound")
    with browser.Browser() as page:
        open_page(page, path, "#schedule=%s&step=%d" % (way, len(way)))
        got = state(page)
        want = "The page holds no more of this loop's states: it takes no new ones once it holds 16,000."
        if got["verdict"] != want or got["take"] != [True, True] or got["count"] != "Step %d of %d" % (len(way), len(way)):
            raise Failure("at %s, past the bound, the page shows %r, %r, %r"
                          % (way, got["verdict"], got["take"], got["count"]))
        check_clean("the page past its bound", page)
        # A schedule given that goes past the bound: shown up to it, and
        # the page says why it stops there.
        beyond = os.path.join(out_dir, "page-beyond.html")
        make_page(explain, beyond, ["--replay=" + way + "1"])
        open_page(page, beyond, "#step=%d" % len(way))
        got = state(page)
        told = ("The schedule %s1, replayed on the real workers. Its steps shown end at step %d, "
                "before the schedule's end: the page holds no more of this loop's states."
                % (way, len(way)))
        waits = "waits, %s; the page holds no more of its steps from here."
        if (got["source"] != told or got["last"] != str(len(way))
                or got["worker1"] != waits % after(Told(way).steps[-1]["made"][1])):
            raise Failure("--replay=%s1 past the bound: the page says %r, %r"
                          % (way, got["source"], got["worker1"]))
        check_clean("the page of a schedule past the bound", page)
    print("a loop with a count of its own: %d states in a page of %d bytes; at %s it says %r"
          % (len(nodes), size, way, want))


def check_first(out_dir, *explainers):
    """Each loop's page of no step: its first state, where each worker has
    run up to its first lock, against the replay of no step. A fault made
    on the way is that state's, with no step out of it; else it has none,
    and a step out of it."""
    def made(explain):
        path = os.path.join(out_dir, "%s.html" % os.path.basename(os.path.dirname(explain)))
        code, out, err = run([explain, "--html", path, "--replay="])
        return explain, path, code, out + err

    # Made side by side: the 24 pages of the native build took 5 to 6 s so
    # on this 15-core machine, with other builds running (load 6).
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as makers:
        pages = list(makers.map(made, explainers))
    faulted = 0
    for explain, path, code, out in pages:
        replay = replayed(explain, "")
        if stepped_instead(explain, explain, "", path, replay["fault"]):
            faulted += 1
            continue
        first = graph_of(read(path))["nodes"][0]
        said = graph_of(read(path))["strings"]
        shown = "FAULT: schedule (no locked step yet): " + said[first[6]] if said[first[6]] else ""
        if code != replay["code"] or shown != replay["fault"] or (first[4:6] == [-1, -1]) != bool(shown):
            raise Failure("%s: the page's first state has the fault %r and the steps out %r; the "
                          "replay of no step, exit %d:\n%s" % (explain, shown, first[4:6],
                                                               replay["code"], replay["out"]))
        faulted += 1 if shown else 0
    if not faulted or faulted == len(pages):
        raise Failure("of %d loops, %d fault before their first lock: the case is not tried both "
                      "ways" % (len(pages), faulted))
    print("the first state of each of %d loops' pages is their replay of no step; %d fault before "
          "the first lock" % (len(pages), faulted))


def check_ended(explain, out_dir):
    """A loop that makes a pass too few: each step does what a step must,
    and only the run's end is wrong. Every state of the page where both
    workers have ended is the end of a path whose replay, judging that end,
    finds a fault: the page must show that fault there, and not say the
    program can write what the run wrote."""
    path = os.path.join(out_dir, "page-ended.html")
    make_page(explain, path, ["--replay="])
    run_data = graph_of(read(path))
    nodes, moves = run_data["nodes"], run_data["moves"]
    # A way to each state, breadth first.
    ways, pending = {0: ""}, [0]
    for at in pending:
        for w in (0, 1):
            out = nodes[at][4 + w]
            if out >= 0 and moves[out][0] not in ways:
                ways[moves[out][0]] = ways[at] + str(w + 1)
                pending.append(moves[out][0])
    ends = sorted(ways[n] for n in ways if nodes[n][3] == 3)
    if not ends:
        raise Failure("the page of a loop with a pass too few holds no state where both have ended")
    with browser.Browser() as page:
        for digits in ends:
            replay = replayed(explain, digits)
            if replay["code"] != 1 or not replay["fault"]:
                raise Failure("the replay of %s finds no fault:\n%s" % (digits, replay["out"]))
            open_page(page, path, "#schedule=%s&step=%d" % (digits, len(digits)))
            got = state(page)
            verdict = ("This run stops at its fault, at step %d: the program's own loop never "
                       "breaks this rule, so no run of the program is this one, and what was "
                       "written is no transcript of it." % len(digits))
            if got["fault"] != replay["fault"] or got["verdict"] != verdict:
                raise Failure("at the end of %s the page shows\n%r\n%r\nits replay\n%s"
                              % (digits, got["fault"], got["verdict"], replay["out"]))
        check_clean("the page of a loop with a pass too few", page)
    print("a loop with a pass too few: each of the %d ends its page holds shows the fault its "
          "replay finds" % len(ends))


# What can be measured of a page's layout, as its reader sees it: each a
# list of what is wrong. A box that scrolls by design (the command, the
# lines written) is left out of the overflow, and axe sees that it can be
# reached by the keyboard.
LAYOUT = """JSON.stringify((() => {
  const wrong = [];
  const named = (e) => e.tagName.toLowerCase() + (e.id ? "#" + e.id : "") +
                       " \\u201C" + e.textContent.trim().slice(0, 40) + "\\u201D";
  const root = document.documentElement;
  if (root.scrollWidth > root.clientWidth) {
    wrong.push("the page scrolls sideways: " + root.scrollWidth + " px in " + root.clientWidth);
  }
  for (const e of document.body.querySelectorAll("*")) {
    const look = getComputedStyle(e);
    if (e.closest("svg, script, style") || look.display === "none" || look.display === "inline" ||
        look.overflowX === "auto" || look.overflowX === "scroll" || e.clientWidth === 0) continue;
    if (e.scrollWidth > e.clientWidth) {
      wrong.push("the text of " + named(e) + " runs out of its box: " + e.scrollWidth + " px in " + e.clientWidth);
    }
  }
  // A line that ends inside a word: two letters of it on two lines, where
  // the whole word would fit on one of them.
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let text = walker.nextNode(); text !== null; text = walker.nextNode()) {
    if (text.parentElement.closest("svg, script, style, pre")) continue;
    let before = null;
    for (let i = 0; i < text.length; ++i) {
      range.setStart(text, i);
      range.setEnd(text, i + 1);
      const box = range.getBoundingClientRect();
      const letter = text.data[i];
      if (/\\s/.test(letter) || box.width === 0) { before = null; continue; }
      if (before !== null && box.top >= before.bottom && !/[-\\u2010\\u2013\\u2014]/.test(before.letter)) {
        const start = text.data.slice(0, i).search(/\\S+$/);
        const end = i + text.data.slice(i).search(/\\s|$/);
        range.setStart(text, start);
        range.setEnd(text, end);
        const whole = [...range.getClientRects()].reduce((sum, part) => sum + part.width, 0);
        if (whole > text.parentElement.closest("p, td, dd, li, section, div, h1, h2").clientWidth) break;
        wrong.push("a word of " + named(text.parentElement) + " is cut between lines at \\u201C" +
                   text.data.slice(Math.max(0, i - 10), i) + "|" + text.data.slice(i, i + 10) + "\\u201D");
        break;
      }
      before = { bottom: box.bottom, letter: letter };
    }
  }
  // A fault in a colour no other text has, and told apart without colour
  // too: a double border, and the word FAULT.
  const faults = [...document.querySelectorAll("#fault, .fault")].filter((e) => e.textContent !== "" &&
                                                                              getComputedStyle(e).display !== "none");
  for (const fault of faults) {
    const look = getComputedStyle(fault);
    const colour = look.color;
    const shared = [...document.body.querySelectorAll("*")].find((e) => !e.closest("#fault, .fault") &&
        e.closest("svg") === null && getComputedStyle(e).color === colour && e.textContent.trim() !== "");
    if (shared !== undefined) wrong.push(named(fault) + " has the colour of " + named(shared) + ", " + colour);
    if (look.borderTopStyle !== "double") wrong.push(named(fault) + " has no double border");
    for (const item of fault.tagName === "UL" ? fault.children : [fault]) {
      if (!item.textContent.startsWith("FAULT")) wrong.push(named(item) + " does not begin with FAULT");
    }
  }
  // The ring's label, in the picture's own coordinates, inside it.
  const svg = document.querySelector("#picture svg");
  if (svg !== null) {
    const [x, y, width, height] = svg.getAttribute("viewBox").split(" ").map(Number);
    const label = document.getElementById("marker-label").getBBox();
    if (label.x < x || label.y < y || label.x + label.width > x + width || label.y + label.height > y + height) {
      wrong.push("the label \\u201C" + document.getElementById("marker-label").textContent + "\\u201D at " +
                 [label.x, label.y, label.width, label.height].map(Math.round) + " is clipped by the picture's " +
                 [x, y, width, height]);
    }
    // A line of the picture as dark as WCAG's 3:1 on its white.
    const light = (colour) => {
      const [r, g, b] = colour.match(/\\d+(\\.\\d+)?/g).slice(0, 3).map((c) => {
        const v = Number(c) / 255;
        return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    for (const line of svg.querySelectorAll("line, polyline, rect, circle")) {
      const stroke = getComputedStyle(line).stroke;
      if (stroke === "none") continue;
      const ratio = 1.05 / (light(stroke) + 0.05);
      if (ratio < 3) wrong.push("a " + line.tagName + " of the picture in " + stroke + ", " + ratio.toFixed(2) + ":1 on white");
    }
  }
  return wrong;
})())"""

# What must be in sight at a laptop's size, unscrolled: the top of the
# lines written and two of their lines, the same of the loop's code beside
# them (side by side, not one under the other), and each marked line of
# the code, within the code's box as it is scrolled. Problems, as words.
IN_SIGHT = """JSON.stringify((() => {
  const height = window.innerHeight;
  const problems = [];
  const box = (id) => document.getElementById(id).getBoundingClientRect();
  for (const [id, what] of [["lines", "the lines written"], ["code", "the loop's code"]]) {
    const low = box(id).top + 2 * 1.2 * parseFloat(getComputedStyle(document.getElementById(id)).fontSize);
    if (low > height) problems.push(what + " below the fold: " + Math.round(low) + " px");
  }
  const [lines, code] = [box("lines"), box("code")];
  if (!(code.left >= lines.right || code.right <= lines.left) || code.top >= lines.bottom || code.bottom <= lines.top) {
    problems.push("the loop's code is not beside the lines written");
  }
  for (const row of document.querySelectorAll("#code .row.at1, #code .row.at2, #code .row.free")) {
    const at = row.getBoundingClientRect();
    if (at.top < code.top - 1 || at.bottom > code.bottom + 1 || at.bottom > height) {
      problems.push("marked line " + row.querySelector(".no").textContent + " out of sight");
    }
  }
  return problems;
})())"""

AXE = """axe.run(document, {runOnly: {type: "tag", values: ["wcag2a", "wcag2aa"]}}).then((found) =>
  JSON.stringify(found.violations.map((v) => v.id + ": " + v.help + ": " +
                                      v.nodes.map((n) => n.target.join(" ")).join(", "))))"""

LAPTOP, PHONE = (1366, 768), (390, 844)


def check_layout(explain, out_dir, readme, lab_doc, lab_dir, axe):
    """The locked steps' page and the page with access steps, at a laptop's
    and a phone's size, at each step of the README's sample (for the
    ring's label), at an address that is refused, and at the fault of a lab
    loop's page of each kind: what can be measured of what a reader sees, a
    screenshot of each, and axe-core's WCAG 2 AA rules run in the page."""
    if not os.path.isfile(axe):
        print("no axe-core at %s (npm install --prefix build/npm axe-core)" % axe)
        return 1 if os.environ.get("CI") else SKIPPED
    axe_source = read(axe)
    sample = os.path.join(out_dir, "page-sample.html")
    make_page(explain, sample, [], readme_test.sample_transcript(read(readme)))
    given = graph_of(read(sample))["schedule"]
    steps = len(given)
    # (name, page, addresses)
    cases = [("the sample", sample, ["#step=%d" % k for k in range(steps + 1)]),
             ("a refused address", sample, ["#schedule=%s1&step=%d" % (given, steps + 5)])]
    # The first lab loop whose failing schedule's page is of locked steps, and
    # the first whose is of access steps, at their first fault.
    for loop, schedule in lab_schedules(lab_doc):
        path = os.path.join(out_dir, "page-lab-%s.html" % loop)
        make_page(os.path.join(lab_dir, loop, "shared-text-explain"), path, ["--replay=" + schedule], status=1)
        data = stepped_of(read(path))
        name = "access steps" if data else "locked steps"
        if any(case[0].startswith(name) for case in cases):
            continue
        at = next(k for k, step in enumerate(data["steps"]) if step[1] == 1) if data else len(schedule)
        # Last, where axe runs: the challenge won at that fault.
        won = "#challenge&step=%d" % at if data else "#challenge&schedule=%s&step=%d" % (schedule, at)
        cases.append(("%s, %s" % (name, loop), path, ["#step=0", "#step=%d" % at, "#challenge", won]))
    problems = []
    for size in (LAPTOP, PHONE):
        with browser.Browser(width=size[0], height=size[1]) as page:
            for name, path, addresses in cases:
                open_page(page, path, addresses[0])
                for n, address in enumerate(addresses):
                    if n % 100 == 99:  # Chromium throttles many changes of address
                        open_page(page, path, address)
                    page.go_to(address)
                    found = json.loads(page.evaluate(LAYOUT))
                    if size == LAPTOP:
                        found += json.loads(page.evaluate(IN_SIGHT))
                    problems += ["%s, %s at %dx%d: %s" % (name, address, size[0], size[1], each) for each in found]
                shot = os.path.join(out_dir, "layout-%s-%dx%d.png" % (re.sub(r"\W+", "-", name), size[0], size[1]))
                page.screenshot(shot)
                if page.evaluate("typeof axe") == "undefined":
                    page.evaluate(axe_source)
                violations = json.loads(page.evaluate(AXE, awaited=True))
                problems += ["%s at %dx%d: axe: %s" % (name, size[0], size[1], v) for v in violations]
                print("%s at %dx%d: %d addresses measured, axe run; screenshot %s"
                      % (name, size[0], size[1], len(addresses), shot))
            check_clean("the layout's pages", page)
    if len(cases) != 4:
        raise Failure("%s gives no lab loop whose failing page is of locked steps, or none of access steps" % lab_doc)
    if problems:
        raise Failure("the pages as a reader sees them:\n  " + "\n  ".join(problems))
    return 0


def check_tries(explain, out_dir):
    """A loop that tries the lock: each failed try of a schedule is a step
    of the page's own, told as its replay tells it, with the lock held by
    the other worker, who takes it next, and the schedule written back with
    the same letters."""
    digits = "1a2b1"
    path = os.path.join(out_dir, "page-tries.html")
    # Its states hold who must take the lock next, and its failed tries are
    # moves of their own: nearly three times the program's states, and a
    # page of 1.08 MB.
    make_page(explain, path, ["--replay=" + digits], most=2 * MOST_BYTES)
    replay = replayed(explain, digits)
    with browser.Browser() as page:
        for k in range(1, len(digits) + 1):
            open_page(page, path, "#step=%d" % k)
            got = state(page)
            if got["said"] != page_words(replay["steps"][k - 1]):
                raise Failure("step %d of %s: the page says %r, its replay %r"
                              % (k, digits, got["said"], page_words(replay["steps"][k - 1])))
            if not got["schedule"].startswith("The schedule up to here: %s." % digits[:k]):
                raise Failure("step %d of %s: the page writes %r" % (k, digits, got["schedule"]))
            if digits[k - 1] in "ab":
                worker = "ab".index(digits[k - 1])
                want = ("held by thread%d, who takes it next: thread%d's try failed at step %d."
                        % (2 - worker, worker + 1, k))
                tried = got["worker%d" % (worker + 1)]
                if got["lock"] != want or not tried.endswith("its try of the lock failed at this step."):
                    raise Failure("step %d of %s: the page shows the lock %r and the worker %r"
                                  % (k, digits, got["lock"], tried))
        check_clean("the page of a loop that tries the lock", page)
    print("a loop that tries the lock: each step of %s on its page as its replay tells it"
          % digits)


def png_with(image, key, value):
    """The PNG with a text chunk key=value just before its end."""
    data = key.encode() + b"\0" + value.encode()
    chunk = struct.pack(">I", len(data)) + b"tEXt" + data
    chunk += struct.pack(">I", zlib.crc32(b"tEXt" + data) & 0xFFFFFFFF)
    end = image.rindex(b"IEND") - 4
    return image[:end] + chunk + image[end:]


def png_text(image, key):
    at = 8
    while at < len(image):
        length, kind = struct.unpack(">I4s", image[at:at + 8])
        if kind == b"tEXt":
            name, _, value = image[at + 8:at + 8 + length].partition(b"\0")
            if name == key.encode():
                return value.decode()
        at += 12 + length
    return None


def check_screenshot(explain, out_dir, readme, image):
    transcript = readme_test.sample_transcript(read(readme))
    path = os.path.join(out_dir, "page-readme.html")
    make_page(explain, path, [], transcript)
    with open(path, "rb") as made:
        made_from = hashlib.sha256(made.read() + b"#step=%d" % PICTURED_STEP).hexdigest()
    shot = os.path.join(out_dir, "page.png")
    with browser.Browser(width=1280, height=1000) as page:
        open_page(page, path, "#step=%d" % PICTURED_STEP)
        page.screenshot(shot)
        check_clean("the README's page", page)
    with open(shot, "rb") as taken:
        picture = png_with(taken.read(), "made-from", made_from)
    with open(shot, "wb") as taken:
        taken.write(picture)
    print("the page of the README's sample at step %d is in %s" % (PICTURED_STEP, shot))
    if ("](%s)" % os.path.relpath(image, os.path.dirname(readme))) not in read(readme):
        raise Failure("README.md does not show %s" % image)
    try:
        with open(image, "rb") as kept:
            kept_from = png_text(kept.read(), "made-from")
    except FileNotFoundError:
        kept_from = None
    # The picture kept is of the page as the explainer makes it now: the
    # same page, at the same step. (A newer browser may draw the same page
    # a little differently; that is no reason to take it again.)
    if kept_from != made_from:
        raise Failure("%s is not of the page as it is made now: copy %s over it"
                      % (image, shot))
    print("%s is of the page as it is made now" % image)


def check_graph_alone(explain, out_dir, *rest):
    """The page of no step yet, made by this build's explainer (under Wine
    for a Windows build): its graph, whole; and each lab loop's page of its
    failing schedule, whose state there holds the fault its replay shows."""
    import program_test
    emulator = list(rest)
    if rest[:1] == ("--lab",):
        lab_doc, lab_dir, *emulator = rest[1:]
        for loop, schedule in lab_schedules(lab_doc):
            lab_explain = os.path.join(lab_dir, loop, "shared-text-explain")
            lab_path = os.path.join(out_dir, "page-lab-%s.html" % loop)
            make_page(lab_explain, lab_path, ["--replay=" + schedule], status=1)
            if stepped_instead(loop, lab_explain, schedule, lab_path,
                               replayed(lab_explain, schedule)["fault"]):
                print("%s: the page of %s holds its run on past the fault, as its replay tells it"
                      % (loop, schedule or "no step"))
                continue
            run_data = graph_of(read(lab_path))
            at = 0
            for digit in schedule:
                at = run_data["moves"][run_data["nodes"][at][3 + int(digit)]][0]
            fault = "schedule %s: %s" % (schedule or "(no locked step yet)",
                                         run_data["strings"][run_data["nodes"][at][6]])
            if "FAULT: " + fault != replayed(lab_explain, schedule)["fault"]:
                raise Failure("%s: the page's state after %s holds the fault %r, not its replay's"
                              % (loop, schedule or "no step", fault))
            print("%s: the page's state after %s holds the fault its replay shows"
                  % (loop, schedule or "no step"))
    path = os.path.join(out_dir, "page-graph.html")
    result = program_test.Program([explain], list(emulator), "\n", []).run(["--html", path, "--replay="])
    out = result.stdout.decode().replace("\r\n", "\n")
    if result.returncode != 0 or "The page is in %s.\n" % path not in out:
        raise Failure("--html %s --replay=: exit %d\n%s%s" % (path, result.returncode, out, result.stderr))
    html = read(path)
    if len(html.encode()) >= MOST_BYTES:
        raise Failure("%s is %d bytes, not under 1 MB" % (path, len(html.encode())))
    # Natively the line table gives each worker's line; under an emulator,
    # a Windows build, there is none.
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    check_graph(html, None if emulator else Loop(os.path.join(top, "src", "workers.cpp"), top))


def main():
    case, *arguments = sys.argv[1:]
    browserless = {"graph": check_graph_alone, "first": check_first}
    if case not in browserless and browser.chromium() is None:
        print("no Chromium here: the page is not read in a browser")
        return 1 if os.environ.get("CI") else SKIPPED
    # The folder the pages go to: first for the case of many explainers.
    os.makedirs(arguments[0] if case == "first" else arguments[1], exist_ok=True)
    cases = {"transcripts": check_transcripts, "scheduler": check_scheduler, "bound": check_bound,
             "stepped": check_stepped, "layout": check_layout,
             "ended": check_ended, "tries": check_tries, "lab": check_lab,
             "screenshot": check_screenshot, **browserless}
    try:
        status = cases[case](*arguments)
        return status if isinstance(status, int) else 0
    except (Failure, browser.BrowserError) as failure:
        print("FAILED: %s" % failure)
        return 1


if __name__ == "__main__":
    sys.exit(main())
