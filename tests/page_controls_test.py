#!/usr/bin/env python3
"""The explainer's page as a mouse works it, in headless Chromium.

page_controls_test.py EXPLAIN LAB OUT: the page's buttons, each clicked
as a mouse clicks, from a table of steps to start at, with the step, the
schedule and the address each must leave; the end of a run part-way,
after one worker has ended, and of a whole one; what the page shows as
written at a fault that came after a write (LAB, the lab's loops built);
and transcripts read from files whose names hold what a page must
escape. What each must show is worked out here from the loop's rules
(replay_messages_test.Model), not read from the page's own script.

Where Chromium is missing the test fails under CI and is skipped (exit 77)
elsewhere.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
from replay_messages_test import Model, created  # noqa: E402  the loop's rules

SKIPPED = 77
OPENING = ("\n Demonstrate the Operation of Mult-threaded Code "
           "\n using synchronized access to shared resources"
           "\n=================================================\n\n")
CLOSING = "\n\n"
# The speeds the page plays at, slowest first, and the one it starts at
# (page.html's speeds and speed, read there).
SPEEDS = ["a step every 2 seconds", "a step a second", "a step every 0.6 seconds",
          "a step every 0.3 seconds", "ten steps a second"]
FIRST_SPEED = 2
# Measured: at ten steps a second the page made its first step 0.13 to
# 0.17 s after the click, on 15 CPUs at a load of 70; thirty seconds leave
# room for a CI loaded far more.
PLAY_LIMIT = 30.0


class Failure(Exception):
    pass


STATE = """JSON.stringify((() => {
  const t = (id) => document.getElementById(id).textContent;
  const ids = ["first", "back", "play", "forward", "last", "slower", "faster",
               "take1", "take2", "again"];
  return {heading: t("heading"), said: t("said"), fault: t("fault"), lines: t("lines"),
          worker1: t("worker1"), worker2: t("worker2"), lock: t("lock"),
          verdict: t("verdict"), showing: t("showing"), choice: t("choice"),
          speed: t("speed"), play: t("play"), source: t("source"),
          pressed: document.getElementById("play").getAttribute("aria-pressed"),
          hash: location.hash, scripts: document.scripts.length,
          disabled: ids.filter((id) => document.getElementById(id).disabled)};
})())"""


def state(page):
    return json.loads(page.evaluate(STATE))


def click(page, button):
    """A left click of the mouse at the middle of the button, in sight."""
    x, y = page.evaluate("""(() => {
      const e = document.getElementById(%s);
      e.scrollIntoView({block: "center"});
      const r = e.getBoundingClientRect();
      return [r.x + r.width / 2, r.y + r.height / 2];
    })()""" % json.dumps(button))
    page.command("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": x, "y": y})
    for kind in ("mousePressed", "mouseReleased"):
        page.command("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y,
                                                  "button": "left", "clickCount": 1})


def said_of(schedule, k):
    """What the page says of step k of schedule: the replay's step, without
    its count of the run's passes, which the page keeps apart."""
    if k == 0:
        return "before the first locked step:"
    line = Model().run(schedule[:k]).lines[-1]
    return re.sub(r" \(pass \d+ of the run\)", "", line.split(": ", 1)[1])


def written_by(schedule):
    model = Model().run(schedule)
    ended = model.steps == {"1": 26, "2": 26}
    return OPENING + model.written + (CLOSING if ended else "")


def make_page(explain, html, arguments, status=0):
    result = subprocess.run([explain, "--html", html] + arguments, capture_output=True,
                            check=False)
    if result.returncode != status or not os.path.exists(html):
        raise Failure("%s --html %s %s: exit %d, not %d\n%s" % (
            explain, html, " ".join(arguments), result.returncode, status, result.stderr))


def open_page(page, html, fragment):
    if page.open("file://" + os.path.abspath(html) + fragment) < 0:
        raise Failure("%s: the page's script did not finish" % html)


def compare(what, got, want):
    wrong = {key: (got.get(key), value) for key, value in want.items() if got.get(key) != value}
    if wrong:
        raise Failure("%s: %s" % (what, "; ".join("%s is %r, not %r" % (key, was, value)
                                                   for key, (was, value) in wrong.items())))


GIVEN = "1" * 26  # thread1's whole run, thread2 not yet at its first step
SPEED = "Speed: %s."
# Clicks from a step of GIVEN's page: the step to start at, the buttons
# clicked in turn, the schedule shown after, the step, and the address.
# (A schedule of one's own shows in the address, the given one does not.)
CLICKS = [
    (0, ["forward"], GIVEN, 1, "#step=1"),
    (5, ["back"], GIVEN, 4, "#step=4"),
    (5, ["first"], GIVEN, 0, "#step=0"),
    (5, ["last"], GIVEN, 26, "#step=26"),
    (26, ["forward"], GIVEN, 26, "#step=26"),
    (0, ["back"], GIVEN, 0, "#step=0"),
    (5, ["forward", "forward", "back"], GIVEN, 6, "#step=6"),
    (3, ["take1"], GIVEN, 4, "#step=4"),
    (3, ["take2"], "1112", 4, "#schedule=1112&step=4"),
    (3, ["take2", "take2"], "11122", 5, "#schedule=11122&step=5"),
    (3, ["take2", "back", "again"], GIVEN, 3, "#step=3"),
    (26, ["take2"], GIVEN + "2", 27, "#schedule=%s2&step=27" % GIVEN),
]
# The speed buttons from the first: the buttons, and the speed after.
SPEED_CLICKS = [
    (["faster"], FIRST_SPEED + 1),
    (["slower"], FIRST_SPEED - 1),
    (["slower", "slower", "slower"], 0),
    (["faster"] * 4, len(SPEEDS) - 1),
    (["faster", "faster", "slower"], FIRST_SPEED + 1),
]


def check_clicks(explain, out_dir, page):
    html = os.path.join(out_dir, "controls.html")
    make_page(explain, html, ["--replay=" + GIVEN])
    for start, buttons, schedule, step, address in CLICKS:
        open_page(page, html, "#step=%d" % start)
        for button in buttons:
            click(page, button)
        parts = next((k for k, (a, b) in enumerate(zip(schedule + " ", GIVEN + " ")) if a != b),
                     None)
        compare("from step %d, %s" % (start, " then ".join(buttons)), state(page), {
            "heading": "Step %d of %d" % (step, len(schedule)),
            "said": said_of(schedule, step), "lines": written_by(schedule[:step]),
            "hash": address,
            "showing": "Shown: a schedule of your own, parting from the one given at step %d."
                       % (parts + 1) if parts is not None else "Shown: the schedule given."})
    for buttons, speed in SPEED_CLICKS:
        open_page(page, html, "#step=0")
        for button in buttons:
            click(page, button)
        got = state(page)
        compare(" then ".join(buttons), got, {"speed": SPEED % SPEEDS[speed], "hash": "#step=0"})
        ends = [name for name, at in (("slower", 0), ("faster", len(SPEEDS) - 1)) if speed == at]
        if [name for name in got["disabled"] if name in ("slower", "faster")] != ends:
            raise Failure("%s: disabled %s" % (" then ".join(buttons), got["disabled"]))
    # Play steps on by itself until it is paused; a click pauses it.
    open_page(page, html, "#step=0")
    for _ in range(len(SPEEDS)):
        click(page, "faster")
    click(page, "play")
    compare("play", state(page), {"play": "\u275a\u275a Pause", "pressed": "true"})
    deadline = time.monotonic() + PLAY_LIMIT
    while state(page)["hash"] == "#step=0":
        if time.monotonic() > deadline:
            raise Failure("play made no step in %.0f s" % PLAY_LIMIT)
        time.sleep(0.05)
    click(page, "play")
    compare("play, then a click on pause", state(page),
            {"play": "\u25b6 Play", "pressed": "false"})
    paused = state(page)["hash"]
    time.sleep(0.5)  # five steps' time at its speed
    compare("paused", state(page), {"hash": paused})


GOES_ON = "The run goes on from here: choose who takes the lock next."
CAN_WRITE = ("This schedule writes the transcript shown. The program can write it: each of its "
             "52 steps did what a locked step of the program's loop does, and the run ended as a "
             "run of it must.")
# Pages of runs, at their end: the schedule, and what the last step shows.
# The worker that made the last step says so, ended or not; the other one
# that has ended says that; the buttons disabled are those with nothing
# to do (in the page's order).
ENDS = [
    ("1" * 26, {"verdict": GOES_ON, "worker1": "held the lock for this step, its pass 25.",
                "worker2": "waits at the lock, before its creation check; it may take it next.",
                "lock": "held by thread1 for step 26.",
                "disabled": ["play", "forward", "last", "take1", "again"]}),
    ("2" * 26 + "1" * 5, {"verdict": GOES_ON, "worker1": "held the lock for this step, "
                                                        "its pass 4.",
                          "worker2": "has ended, after its pass 25.",
                          "disabled": ["play", "forward", "last", "take2", "again"]}),
    ("1" * 25 + "2" * 26, {"verdict": GOES_ON, "worker2": "held the lock for this step, "
                                                         "its pass 25.",
                           "worker1": "waits at the lock, after its pass 24; it may take it "
                                      "next.",
                           "disabled": ["play", "forward", "last", "take2", "again"]}),
    ("1" * 26 + "2" * 26, {"verdict": CAN_WRITE, "worker1": "has ended, after its pass 25.",
                           "worker2": "held the lock for this step, its pass 25.",
                           "disabled": ["play", "forward", "last", "take1", "take2", "again"]}),
]


def check_ends(explain, out_dir, page):
    for number, (schedule, want) in enumerate(ENDS):
        html = os.path.join(out_dir, "end-%d.html" % number)
        make_page(explain, html, ["--replay=" + schedule])
        open_page(page, html, "#step=%d" % len(schedule))
        want = dict(want, lines=written_by(schedule), fault="",
                    heading="Step %d of %d" % (len(schedule), len(schedule)))
        compare("the end of %s" % schedule, state(page), want)


STOPS = ("This run stops at its fault, at step %d: the program's own loop never breaks this rule, "
         "so no run of the program is this one, and what was written is no transcript of it.")
# Lab loops whose fault comes in a step that wrote a line: the loop, the
# schedule, what its last step says it did, and its fault as the replay
# tells it. What the faulty step wrote shows in the lines written: the
# model's steps, sound as far as the write, wrote the same.
FAULTS = [
    ("two_steps", "11111", "thread1's pass 4 writes the text and leaves it: 80 characters",
     "schedule 11111: thread1's pass 4 on a text of 80 characters left \"%s\", not \"%s\": the "
     "write and the restart are one step" % (Model().run("1111").text, created("1"))),
    ("release_forgotten", "11111", said_of("11111", 5),
     "schedule 11111: thread1 yields holding the lock"),
]


def check_faults(lab, out_dir, page):
    for loop, schedule, said, fault in FAULTS:
        html = os.path.join(out_dir, "fault-%s.html" % loop)
        make_page(os.path.join(lab, loop, "shared-text-explain"), html,
                  ["--replay=" + schedule], status=1)
        open_page(page, html, "#step=%d" % len(schedule))
        compare("%s at its fault" % loop, state(page), {
            "fault": "FAULT: " + fault, "verdict": STOPS % len(schedule),
            "lines": OPENING + Model().run(schedule).written, "said": said})


BANNER = ["", " Demonstrate the Operation of Mult-threaded Code ",
          " using synchronized access to shared resources", "=" * 49, "", ""]
# Thread1's whole run, then thread2's: a transcript whose one schedule is
# thread1's 26 steps, then thread2's.
LATE_1 = ["String created by thread1" + ", added by thread1" * 3] * 6 + \
         ["String created by thread1, added by thread1, added by thread2, added by thread2"] + \
         ["String created by thread2" + ", added by thread2" * 3] * 5
LATE_1_SCHEDULE = "1" * 26 + "2" * 26
# File names a page must escape, each a path under the test's folder: a
# backslash (and one before what a JSON escape would take), the end of a
# script element in its spellings and what may follow it, a comment's
# start, quotes, an ampersand, and characters past ASCII.
NAMES = [
    "plain.txt", "back\\slash.txt", "a\\u003c\\n.txt", "x</script>.txt", "</script x.txt",
    "</SCRIPT/y.txt", "</script\t.txt", "</scrip.txt", "<!--<script>.txt", "]]></script>.txt",
    "\"quoted\" & 'single' <b>.txt", "caf\u00e9 \u2028.txt",
]


def check_names(explain, out_dir, page):
    data = ("\n".join(BANNER + LATE_1 + [""]) + "\n").encode()
    scripts = None  # as many as the page of the plain name, the first, has
    for number, name in enumerate(NAMES):
        path = os.path.join(out_dir, "names-%d" % number, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as transcript:
            transcript.write(data)
        html = os.path.join(out_dir, "names-%d.html" % number)
        make_page(explain, html, [path])
        open_page(page, html, "#step=%d" % len(LATE_1_SCHEDULE))
        got = state(page)
        scripts = got["scripts"] if scripts is None else scripts
        compare("the transcript in %r" % path, got, {
            "source": "The run of the transcript in %s: the schedule the explainer gives for "
                      "it, %s, replayed on the real workers." % (path, LATE_1_SCHEDULE),
            "scripts": scripts, "lines": data.decode(),
            "verdict": CAN_WRITE + " It is the very transcript given."})


def check_two_lines(explain, out_dir, page):
    """A text of two lines, which only a broken loop leaves, shown with each
    of its line breaks marked, not the first alone: the page's data edited
    so that the text thread1's creation check leaves holds thread2's too."""
    path = os.path.join(out_dir, "one-line.html")
    make_page(explain, path, ["--replay=1"])
    with open(path, encoding="utf-8") as file:
        html = file.read()
    run = re.compile(r'(<script type="application/json" id="run">)(.*?)(</script>)', re.S)
    data = json.loads(run.search(html).group(2))
    one, two = created("1"), created("1") + created("2")
    if one not in data["strings"]:
        raise Failure("%s: no text %r in its data" % (path, one))
    data["strings"] = [two if text == one else text for text in data["strings"]]
    edited = os.path.join(out_dir, "two-lines.html")
    with open(edited, "w", encoding="utf-8") as file:
        file.write(run.sub(lambda m: m.group(1) + json.dumps(data).replace("<", "\\u003c")
                           + m.group(3), html))
    open_page(page, edited, "#step=1")
    left = json.loads(page.evaluate('JSON.stringify(document.getElementById("left").textContent)'))
    want = two.replace("\n", "\u21B5") + " (%d characters)" % len(two)
    if left != want:
        raise Failure("a text of two lines: the page says it left %r, not %r" % (left, want))


def main():
    explain, lab, out_dir = sys.argv[1:4]
    if not browser.chromium():
        print("no Chromium: " + ("failed, under CI" if os.environ.get("CI") else "skipped"))
        sys.exit(1 if os.environ.get("CI") else SKIPPED)
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=out_dir) as folder, browser.Browser() as page:
        try:
            check_clicks(explain, folder, page)
            check_ends(explain, folder, page)
            check_faults(lab, folder, page)
            check_names(explain, folder, page)
            check_two_lines(explain, folder, page)
            problems = page.problems()
            if problems:
                raise Failure("the pages' script errors and warnings:\n" + "\n".join(problems))
        except Failure as failure:
            print(failure)
            sys.exit(1)


if __name__ == "__main__":
    main()
