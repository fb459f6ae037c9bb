#!/usr/bin/env python3
"""The replay's messages, each for its own cause and for no other.

replay_messages_test.py [--emulator CMD] [--lab FOLDER] EXPLAIN: replays of
the program's loop, whole, part-way, refused for a locked step the loop does
not take, for a failed try no run can make, for a character that is no
step; and, with --lab, replays of the lab's broken loops up to their fault.
Standard output and standard error must each be whole as the table says:
a message given for another cause, or a step told wrong, fails the case.

The steps of a sound run are worked out here, by a model of the loop as
its source reads (a creation check, then 25 passes that add to the text
until it is 70 characters or more, then write and restart it), not by the
explainer's own code.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from explainer_run import options, program, said  # noqa: E402

PASSES = 25
PRINT_THRESHOLD = 70
ASKS = ": the schedule asks for a step this run has not"
MORE_STEPS = "shared-text-explain: the schedule asks for more locked steps than this loop " \
             "takes\n"
NO_FAILED_TRY = "shared-text-explain: the schedule asks for a failed try of the lock where none " \
                "can fail\n"
ON_PAST = "\nOn past the fault: the same digits from the start, each touch with the lock free a\n"


def created(worker):
    return "\nString created by thread" + worker


def added(worker):
    return ", added by thread" + worker


class Model:
    """The program's loop, step by step, as the replay must tell it."""

    def __init__(self):
        self.text, self.written, self.steps, self.passes = "", "", {"1": 0, "2": 0}, 0
        self.lines = []

    def step(self, worker):
        number = len(self.lines) + 1
        made = self.steps[worker]
        if made == 0:
            what = "thread%s's creation check " % worker
            if self.text == "":
                self.text = created(worker)
                what += "creates the text: %d characters" % len(self.text)
            else:
                what += "finds the text made and leaves it"
        else:
            self.passes += 1
            what = "thread%s's pass %d (pass %d of the run) " % (worker, made, self.passes)
            if len(self.text) >= PRINT_THRESHOLD:
                self.written += self.text
                self.text = created(worker)
                what += "writes the text and restarts it: %d characters" % len(self.text)
            else:
                self.text += added(worker)
                what += "adds to the text: %d characters" % len(self.text)
        self.steps[worker] += 1
        self.lines.append("step %d: %s" % (number, what))

    def run(self, schedule):
        for worker in schedule:
            self.step(worker)
        return self

    def told(self):
        return "".join(line + "\n" for line in self.lines)

    def end(self):
        left = {worker: PASSES + 1 - made for worker, made in self.steps.items()}
        if left == {"1": 0, "2": 0}:
            return "written:%s\nleft unwritten:%s\n" % (self.written, self.text)
        return "unfinished: thread1 has %d locked steps left, thread2 %d\nwritten so far:%s\n" \
               "the text now:%s\n" % (left["1"], left["2"], self.written or " nothing",
                                      self.text)


def whole(schedule):
    model = Model().run(schedule)
    return model.told() + model.end()


def refused_step(schedule, worker):
    """The schedule's steps, then one more of worker's, which it has not."""
    model = Model().run(schedule)
    return model.told() + "step %d: thread%s cannot take the lock, after its %d locked steps%s\n" % (
        len(schedule) + 1, worker, model.steps[worker], ASKS)


def refused_try(schedule, worker):
    return Model().run(schedule).told() + "step %d: thread%s's try of the lock cannot fail " \
                                          "here%s\n" % (len(schedule) + 1, worker, ASKS)


def fault_after(schedule, fault):
    """The steps of schedule, the last the faulty one told as a sound one."""
    return Model().run(schedule).told() + "FAULT: schedule %s: %s\n" % (schedule, fault)


ALL_1_FIRST = "1" * 26 + "2" * 26
TURNS = "12" * 26
# The program's loop: (schedule, exit, standard output, standard error).
SOUND = [
    ("", 0, whole(""), ""),
    ("1", 0, whole("1"), ""),
    ("21", 0, whole("21"), ""),
    ("1112", 0, whole("1112"), ""),
    ("11112", 0, whole("11112"), ""),
    (ALL_1_FIRST, 0, whole(ALL_1_FIRST), ""),
    ("2" * 26 + "1" * 26, 0, whole("2" * 26 + "1" * 26), ""),
    (TURNS, 0, whole(TURNS), ""),
    ("1" * 27, 2, refused_step("1" * 26, "1"), MORE_STEPS),
    (ALL_1_FIRST + "2", 2, refused_step(ALL_1_FIRST, "2"), MORE_STEPS),
    (ALL_1_FIRST + "1", 2, refused_step(ALL_1_FIRST, "1"), MORE_STEPS),
    ("a", 2, refused_try("", "1"), NO_FAILED_TRY),
    ("11b", 2, refused_try("11", "2"), NO_FAILED_TRY),
    ("12a12", 2, refused_try("12", "1"), NO_FAILED_TRY),
    ("13", 2, "", 'shared-text-explain: --replay takes the digits 1 and 2 only, one for each locked '
                  'step, and a and b, one for each failed try, not "13"\n'),
    ("1 2", 2, "", 'shared-text-explain: --replay takes the digits 1 and 2 only, one for each '
                   'locked step, and a and b, one for each failed try, not "1 2"\n'),
]

FREE = "touched the shared text with the lock free, "
# The lab's loops: (loop, schedule, exit, standard output up to where the
# replay goes on past the fault, or whole where there is none). Each fault
# comes at the step that makes it, and a schedule that stops before it
# shows none.
LAB = [
    ("no_lock", "", 1,
     "before the first locked step:\nFAULT: schedule (no locked step yet): thread1 " +
     FREE.rstrip(", ") + "\n"),
    ("length_before_lock", "12", 1,
     fault_after("1", "thread1 " + FREE + "after its creation check")),
    ("yield_holding_lock", "1", 0, whole("1")),
    ("yield_holding_lock", "11", 1, fault_after("11", "thread1 yields holding the lock")),
    ("release_forgotten", "1111", 0, whole("1111")),
    ("release_forgotten", "11111", 1, fault_after("11111", "thread1 yields holding the lock")),
    ("two_steps", "1111", 0, whole("1111")),
    ("two_steps", "11111", 1,
     Model().run("1111").told() +
     "step 5: thread1's pass 4 (pass 4 of the run) writes the text and leaves it: 80 "
     "characters\nFAULT: schedule 11111: thread1's pass 4 on a text of 80 characters left \"%s\","
     " not \"%s\": the write and the restart are one step\n"
     % (Model().run("1111").text, created("1"))),
]


def check(program, name, schedule, status, out, error, faulty):
    result = program.run(["--replay=" + schedule])
    got_out, got_error = said(result.stdout), said(result.stderr)
    # Past a fault the replay goes on with access steps, told by tests of
    # their own: here only that it does, right after the fault.
    shown = got_out.split(ON_PAST)[0] if faulty else got_out
    right = (result.returncode == status and shown == out and got_error == error
             and (not faulty or got_out.startswith(out + ON_PAST)))
    if right:
        return []
    return ["%s --replay=%s: exit %d, standard output\n%s\nstandard error %r\nwhere exit %d, "
            "standard output\n%s\nstandard error %r" % (name, schedule, result.returncode,
                                                         got_out, got_error, status, out, error)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lab", help="the build's folder of the lab's loops")
    given = options(parser)
    explain = program(given.explain, given.emulator)
    failures = []
    for schedule, status, out, error in SOUND:
        failures += check(explain, "the program's loop", schedule, status, out, error, False)
    for loop, schedule, status, out in LAB if given.lab else []:
        lab = program(os.path.join(given.lab, loop, "shared-text-explain"), given.emulator)
        failures += check(lab, loop, schedule, status, out, "", status == 1)
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
