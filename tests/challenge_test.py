"""The page's challenge (explain/challenge.html) read in headless Chromium:
a learner who schedules the workers to a fault wins, told how many
switches of worker their schedule used and the search's needed; the hint
plays the search's schedule a step at a time and says where the learner
left it; the program's own loop cannot be won, and the page says why with
the count of states it holds. And the code panel of a build without a
line table: the loop shown without marks, and said so.

usage: challenge_test.py challenge OUT LAB_DIR EXPLAIN TRIES BOUND
       challenge_test.py unmarked OUT EXPLAIN
  EXPLAIN the program's own loop's explainer, TRIES a correct loop's with
  more states (it tries the lock), BOUND a loop's with more states than a
  page holds, none of them with a fault on its page

Each expected message is worked out here, from the page's own graph or
run, apart from the page's script. Where Chromium is missing the cases
fail under CI and are skipped (exit 77) elsewhere."""

import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
from page_test import (MOST_BYTES, SKIPPED, Failure, check_clean, graph_of, make_page,  # noqa: E402
                       open_page, read, replayed, stepped_of)

STATE = """JSON.stringify((() => {
  const t = (id) => document.getElementById(id).textContent;
  return {said: t("challenge-said"), hint: t("hint-said"), heading: t("challenge-heading"),
          parted: document.getElementById("parted").disabled ? "" : t("parted"),
          hinting: !document.getElementById("hint").disabled,
          pressed: document.getElementById("challenge-open").getAttribute("aria-pressed"),
          step: document.getElementById("heading").textContent, hash: location.hash,
          fault: document.getElementById("fault") !== null ? t("fault")
              : [t("kind"), ...[...document.querySelectorAll("#faults li")].map((li) => li.textContent)]
                  .filter((said) => said.startsWith("FAULT")).join(" ")};
})())"""

HEADING = "Schedule the workers so that the text goes wrong."
SEARCH = "the search's schedule"


def state(page):
    return json.loads(page.evaluate(STATE))


def worker_of(digit):
    """A digit's worker: a failed try of the lock ("a", "b") is its
    worker's step too."""
    return "12ab".index(digit) % 2


def switches(digits):
    """Steps made by the other worker than the step before."""
    return sum(1 for before, now in zip(digits, digits[1:]) if worker_of(before) != worker_of(now))


def counted(n):
    return "%d switch%s" % (n, "" if n == 1 else "es")


def won(mine, search, to_fault=SEARCH + " to its fault"):
    return ("You won: the text went wrong at step %d. Your schedule, %s, used %s; %s, %s, needed %s."
            % (len(mine), mine or "of no step", counted(switches(mine)), to_fault, search or "of no step",
               counted(switches(search))))


def going(mine, verb):
    return ("%s. Choose who %s: 1 or 2." % ("Your schedule so far: %s, %s" % (mine, counted(switches(mine)))
                                            if mine else "No step yet", verb))


class Graph:
    """A locked steps' page's states, read from its data as page_test.py
    reads them: a state's steps out for thread1 and thread2, its fault."""

    def __init__(self, html):
        self.data = graph_of(html)

    def after(self, digits):
        at = 0
        for digit in digits:
            node = self.data["nodes"][at]
            column = {"1": 4, "2": 5, "a": 8, "b": 9}[digit]
            out = node[column] if column < len(node) else -1
            if out < 0:
                return None
            at = self.data["moves"][out][0]
        return at

    def faulty(self, at):
        return self.data["strings"][self.data["nodes"][at][6]] != ""

    def other_fault(self, search, alike=lambda digits: True):
        """The first schedule to a fault, fewest steps first and of those
        thread1's first, that is alike: by default one that starts
        otherwise than the search's and switches workers at least twice."""
        ways = [""]
        for digits in ways:
            at = self.after(digits)
            if self.faulty(at):
                if alike(digits) if search is None else digits[:1] != search[:1] and switches(digits) >= 2:
                    return digits
                continue
            ways += [digits + d for d in "12" if self.after(digits + d) is not None]
        raise Failure("the page holds no fault by another way than %s" % search)


def press(page, keys):
    for key in keys:
        page.key(key)


def expect(what, got, want):
    wrong = {key: (got[key], value) for key, value in want.items() if got[key] != value}
    if wrong:
        raise Failure("%s: the page shows, and should show: %r" % (what, wrong))


def lock_address(mine):
    return "#challenge&schedule=%s&step=%d" % (mine, len(mine))


# Each case plays a page from its challenge's first step: (what, loop, kind
# of page, how it is opened, plan). A plan gives the keys of each stroke
# and what the page must show after it, from the search's schedule to its
# fault and, for a locked steps' page, its graph.
def own_schedule(search, graph):
    mine = graph.other_fault(search)
    # No step is shown past the learner's own: End stays at the first.
    strokes = [(["End"], {"said": going("", "takes the lock next"), "fault": "", "hint": "",
                          "hash": lock_address("")})]
    for k in range(1, len(mine) + 1):
        last = k == len(mine)
        strokes.append(([mine[k - 1]], {"said": won(mine, search) if last else going(mine[:k], "takes the lock next"),
                                         "hash": lock_address(mine[:k]), "hint": ""}))
    return strokes


def hints_alone(search, graph, verb="takes the lock next", address=lock_address, whose=SEARCH,
                to_fault=SEARCH + " to its fault"):
    del graph
    strokes = []
    for k in range(1, len(search) + 1):
        strokes.append((["h"], {"said": won(search, search, to_fault) if k == len(search) else going(search[:k], verb),
                                "hint": "Hint: step %d of %s is thread%d's." % (k, whose, worker_of(search[k - 1]) + 1),
                                "hash": address(search[:k])}))
    strokes.append((["h"], {"said": won(search, search, to_fault),
                            "hint": "Hint: you have come to the end of %s: no step of it is left." % whose}))
    return strokes


SHORTEST = "the page's shortest schedule to a fault"


def shortest_hints(search, graph):
    """A page whose schedule given comes to no fault: the hint plays the
    fewest steps to one, thread1's first where they tie."""
    del search
    return hints_alone(graph.other_fault(None), graph, whose=SHORTEST, to_fault=SHORTEST)


def off_the_path(search, graph):
    """Along the search's schedule, then a step of the other worker's where
    it can take the lock: the hint says where the paths parted, and goes
    back there."""
    # The latest such step: the paths part after a shared stretch.
    k = max(k for k in range(len(search))
            if graph.after(search[:k] + "21"[int(search[k]) - 1]) is not None)
    other = "21"[int(search[k]) - 1]
    mine = search[:k] + other
    told = ("Hint: your schedule left %s at step %d: yours gave it to thread%s, %s to thread%s. "
            "The hint follows %s alone: go back to step %d, where the paths parted, to follow it."
            % (SEARCH, k + 1, other, SEARCH, search[k], SEARCH, k))
    return [(list(mine), {"hash": lock_address(mine), "hint": "", "parted": ""}),
            # The Hint button, by the keyboard.
            (["focus:hint", "Enter"], {"hash": lock_address(mine), "hint": told,
                     "parted": "Back to step %d, where the paths parted" % k}),
            # The button, by the keyboard: its focus, and Enter.
            (["focus:parted", "Enter"], {"hash": lock_address(search[:k]), "hint": "", "parted": "",
                                         "said": going(search[:k], "takes the lock next")}),
            (["h"], {"hash": lock_address(search[:k + 1]),
                     "hint": "Hint: step %d of %s is thread%s's." % (k + 1, SEARCH, search[k])})]


def stepped_address(mine):
    return "#challenge&step=%d" % len(mine)


def stepped_own(search, run):
    """The stepped page holds one run: a digit of the other worker is
    refused, said why, and the run's own digits win at its first fault."""
    del run
    verb = "makes the next step"
    other = "21"[int(search[0]) - 1]
    strokes = [(["End", other], {"said": going("", verb) + " Only thread%s makes step 1 here: this page holds the "
                                  "search's one run, not every schedule." % search[0],
                          "hash": stepped_address("")})]
    for k in range(1, len(search) + 1):
        strokes.append(([search[k - 1]], {"said": won(search, search) if k == len(search) else going(search[:k], verb),
                                          "hash": stepped_address(search[:k])}))
    return strokes


def stepped_hints(search, run):
    del run
    return hints_alone(search, None, "makes the next step", stepped_address)


# The schedule the page is made for is docs/lab.md's, the search's, unless
# the case gives one.
CASES = [
    ("a locked steps' page won by the learner's own schedule", "two_steps", None, "lock", "#challenge", own_schedule),
    ("a locked steps' page won by hints alone", "two_steps", None, "lock", "button", hints_alone),
    ("a second loop's locked steps' page won by hints alone", "yield_holding_lock", None, "lock", "#challenge",
     hints_alone),
    ("a locked steps' page: the hint off the path", "two_steps", None, "lock", "button", off_the_path),
    ("a page of a schedule short of a fault, won by hints alone", "two_steps", "22", "lock", "#challenge",
     shortest_hints),
    ("a stepped page won by its run's own steps", "length_before_lock", None, "stepped", "#challenge", stepped_own),
    ("a stepped page won by hints alone", "length_before_lock", None, "stepped", "button", stepped_hints),
]


def lab_schedule(lab_doc_text, loop):
    return re.search(r"lab/%s/shared-text-explain --replay=([12]*)$" % loop, lab_doc_text, re.M).group(1)


def opened(page, path, how):
    """The page with its challenge open, by its address or by its button
    pressed from the keyboard."""
    if how == "button":
        open_page(page, path)
        page.evaluate('document.getElementById("challenge-open").focus()')
        page.key("Enter")
    else:
        open_page(page, path, how)
    got = state(page)
    if got["heading"] != HEADING or got["pressed"] != "true":
        raise Failure("%s opened by %s: heading %r, pressed %r" % (path, how, got["heading"], got["pressed"]))


def stroke(page, keys):
    for key in keys:
        if key.startswith("focus:"):
            page.evaluate('document.getElementById(%s).focus()' % json.dumps(key[6:]))
        else:
            page.key(key)


def search_of(kind, html, schedule):
    """The search's schedule to its fault, as this test works it out."""
    if kind == "lock":
        graph = Graph(html)
        at = graph.after(schedule)
        return schedule if at is not None and graph.faulty(at) else None, graph
    run = stepped_of(html)
    # The first step that breaks the rules: a touch with the lock free, or
    # one that says a fault.
    k = next(k for k, step in enumerate(run["steps"]) if step[1] == 1 or step[9])
    return "".join(str(step[0] + 1) for step in run["steps"][1:k + 1]), run


def check_unwinnable(page, path, explain, most):
    """A page with no fault among its states: the challenge cannot be won,
    and says why, with the count of the states its page holds; or, where
    it holds no more than its bound, that it is not known."""
    make_page(explain, path, ["--replay="], most=most)
    data = graph_of(read(path))
    states = "{:,}".format(len(data["nodes"]))
    if any(data["strings"][node[6]] for node in data["nodes"]):
        raise Failure("%s: its page holds a fault" % explain)
    bounded = any(node[7] for node in data["nodes"])
    said = ("This page holds no fault in its %s states, but the loop has more than the page holds: "
            "whether this challenge can be won is not known here." % states if bounded else
            "This challenge cannot be won: every step keeps the rules in all of the %s states "
            "the search visited, so no schedule of these workers makes the text go wrong." % states)
    for how in ("#challenge", "button"):
        opened(page, path, how)
        press(page, ["h", "1", "h"])
        expect("%s, opened by %s" % (explain, how), state(page), {"said": said, "hinting": False, "hint": ""})
    # Left, the challenge says nothing and the address is the page's own.
    page.evaluate('document.getElementById("challenge-open").click()')
    expect("%s, the challenge left" % explain, state(page), {"said": "", "pressed": "false", "hash": "#step=0"})
    print("%s: %s, in its %s states" % (explain, "not known" if bounded else "cannot be won", states))


def check_tried(page, path, tries):
    """A page whose shortest schedule to a fault holds thread2's failed try
    of the lock ("b"), and a try next to its worker's own step: a switch is
    a change of worker, not of digit, and a try is its worker's. The
    correct loop that tries the lock has no fault; this test puts one in a
    state of its page, the first the page's breadth first walk meets
    (digits 1, 2, a, b in turn) that is so."""
    make_page(tries, path, ["--replay="], most=2 * MOST_BYTES)
    html = read(path)
    graph = Graph(html)
    ways, seen = [""], {0}
    for digits in ways:
        if "b" in digits and switches(digits) != sum(1 for before, now in zip(digits, digits[1:])
                                                     if before != now):
            break
        for digit in "12ab":
            at = graph.after(digits + digit)
            if at is not None and at not in seen:
                seen.add(at)
                ways.append(digits + digit)
    else:
        raise Failure("%s: no schedule of its page has thread2's failed try and one beside its "
                      "worker's step" % tries)
    data = graph.data
    data["strings"].append("FAULT: put here by the test")
    data["nodes"][graph.after(digits)][6] = len(data["strings"]) - 1
    with open(path, "w", encoding="utf-8") as file:
        file.write(re.sub(r'(<script type="application/json" id="run">).*?(</script>)',
                          lambda m: m.group(1) + json.dumps(data).replace("<", "\\u003c") + m.group(2),
                          html, flags=re.S))
    opened(page, path, "#challenge")
    for keys, want in hints_alone(digits, None, whose=SHORTEST, to_fault=SHORTEST):
        stroke(page, keys)
        expect("the page with tries (%s), after %s" % (digits, keys), state(page), want)
    print("a page with tries: won by hints alone along %s, its switches of worker counted" % digits)


def check_challenge(out_dir, lab_dir, explain, tries, bound):
    lab_doc = read(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "lab.md"))
    with browser.Browser(width=1366, height=768) as page:
        for what, loop, schedule, kind, how, plan in CASES:
            schedule = lab_schedule(lab_doc, loop) if schedule is None else schedule
            loop_explain = os.path.join(lab_dir, loop, "shared-text-explain")
            path = os.path.join(out_dir, "challenge-%s.html" % loop)
            make_page(loop_explain, path, ["--replay=" + schedule], status=replayed(loop_explain, schedule)["code"])
            html = read(path)
            if (stepped_of(html) is None) != (kind == "lock"):
                raise Failure("%s: the page of %s --replay=%s is not of %s" % (what, loop, schedule, kind))
            search, held = search_of(kind, html, schedule)
            opened(page, path, how)
            strokes = plan(search, held)
            for keys, want in strokes:
                stroke(page, keys)
                expect("%s (%s, %s), after %s" % (what, loop, search, keys), state(page), want)
            # Won, the fault the page shows is there too.
            if strokes[-1][1].get("said", "").startswith("You won") and not state(page)["fault"].startswith("FAULT"):
                raise Failure("%s: won with no fault shown: %r" % (what, state(page)["fault"]))
            if how == "#challenge" and kind == "lock" and search:
                # A challenge's address whose schedule cannot be run: its
                # steps up to the digit that cannot, and why.
                page.go_to("#challenge&schedule=%s9&step=%d" % (search[:1], len(search) + 1))
                got = json.loads(page.evaluate('JSON.stringify([document.getElementById("refused").textContent, '
                                               'document.getElementById("challenge-said").textContent])'))
                want = ["The address's schedule %s9 cannot be run: digit 2 is \u201C9\u201D, not 1 or 2. Shown: its "
                        "steps before that digit." % search[:1], going(search[:1], "takes the lock next")]
                if got != want:
                    raise Failure("%s: a challenge's address that cannot be run shows %r, not %r" % (what, got, want))
            print("%s: %s --replay=%s, to a fault by %s; played %s"
                  % (what, loop, schedule, SEARCH if search is not None else SHORTEST,
                     "".join("".join(keys) for keys, _ in strokes)))

        # The program's own loop and a correct one of three times its states
        # (its page up to 2 MB, as page.tries allows it); and a loop whose
        # states fill the page's bound.
        for n, (unbroken, most) in enumerate(((explain, MOST_BYTES), (tries, 2 * MOST_BYTES), (bound, MOST_BYTES))):
            check_unwinnable(page, os.path.join(out_dir, "challenge-unbroken-%d.html" % n), unbroken, most)
        check_tried(page, os.path.join(out_dir, "challenge-tried.html"), tries)
        # A page of one run with access steps of the program's own loop:
        # none breaks the rules, and there is nothing to hint.
        path = os.path.join(out_dir, "challenge-unbroken-stepped.html")
        make_page(explain, path, ["--replay=12x3"])
        if stepped_of(read(path)) is None:
            raise Failure("%s --replay=12x3 makes no page of access steps" % explain)
        opened(page, path, "#challenge")
        press(page, ["h", "1"])
        expect("the program's own loop's run with access steps", state(page),
               {"said": "No step of this page breaks the rules: there is no fault here to reach.",
                "hinting": False, "hint": "", "hash": "#challenge&step=1"})
        print("the program's own loop's run with access steps: no fault to reach")
        check_clean("the challenge's pages", page)
    return 0


UNMARKED = ("This explainer has no line table to read (a Windows build, or one without libdw): "
            "the code is shown without marks.")
MARKS = """JSON.stringify({said: document.getElementById("code-marks").textContent,
  marked: document.querySelectorAll("#code .row.at1, #code .row.at2, #code .row.free").length,
  digits: [...document.querySelectorAll("#code .marks")].filter((m) => m.textContent !== "").length,
  rows: document.querySelectorAll("#code .row").length})"""


def check_unmarked(out_dir, explain):
    """A page whose every place is a line not known, as a build without a
    line table writes them (search/loop_line_none.cpp): at each step
    before either worker ends, no line is marked, and the page says why."""
    path = os.path.join(out_dir, "page-marked.html")
    make_page(explain, path, ["--replay=1122"])
    html = read(path)
    data = graph_of(html)
    unknown = "line unknown"
    data["places"] = unknown + "\n" + unknown
    # A state's own places go: every state's are the same.
    data["nodes"] = [node[:10] for node in data["nodes"]]
    unmarked = os.path.join(out_dir, "page-unmarked.html")
    with open(unmarked, "w", encoding="utf-8") as file:
        file.write(re.sub(r'(<script type="application/json" id="run">).*?(</script>)',
                          lambda m: m.group(1) + json.dumps(data).replace("<", "\\u003c") + m.group(2),
                          html, flags=re.S))
    with browser.Browser() as page:
        for name, made, said in (("with its line table", path, None), ("without one", unmarked, UNMARKED)):
            for k in range(5):
                open_page(page, made, "#step=%d" % k)
                got = json.loads(page.evaluate(MARKS))
                if said is None:
                    # The same page with its lines marks them: what is
                    # taken away below is what marked them.
                    if got["marked"] == 0 or got["said"] == UNMARKED:
                        raise Failure("the page %s marks no line at step %d: %r" % (name, k, got))
                    continue
                if got != {"said": said, "marked": 0, "digits": 0, "rows": got["rows"]} or got["rows"] == 0:
                    raise Failure("the page %s at step %d shows %r" % (name, k, got))
        check_clean("the page without a line table", page)
    print("a page without a line table: the code unmarked at each step, and said so")
    return 0


def main():
    case, *arguments = sys.argv[1:]
    if browser.chromium() is None:
        print("no Chromium here: the page is not read in a browser")
        return 1 if os.environ.get("CI") else SKIPPED
    os.makedirs(arguments[0], exist_ok=True)
    try:
        return {"challenge": check_challenge, "unmarked": check_unmarked}[case](*arguments)
    except (Failure, browser.BrowserError) as failure:
        print("FAILED: %s" % failure)
        return 1


if __name__ == "__main__":
    sys.exit(main())
