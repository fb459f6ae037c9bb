#!/usr/bin/env python3
"""Runs the real program as a process and judges what it does.

Each case is one CTest test: program_test.py CASE [options] PROGRAM.
"""
import argparse
import concurrent.futures
import os
import resource
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time

BANNER = ["", " Demonstrate the Operation of Mult-threaded Code ",
          " using synchronized access to shared resources", "=" * 49, "", ""]
# A worker line; each # is the digit of a worker.
WORKER_LINE = "String created by thread#" + ", added by thread#" * 3
# A run is hung when for STALL_LIMIT seconds it has gained no CPU time and
# none of its threads was ready to run: a run that waits for ever does
# neither, whatever the load. A run takes a few milliseconds natively and a
# second under Wine, alone; crowded on two busy CPUs at nice 19, runs took
# up to 70 s natively and 38 s under Wine, and some went 30 s with no CPU
# time at all, their workers ready to run and starved: slow, not hung.
# OUTER_LIMIT bounds a run that spins.
STALL_LIMIT = 30
OUTER_LIMIT = 300
CROWDED_SECONDS = 60  # for the crowded runs in all
PROMPTLY = 30  # seconds: the first write ends a run whose reader has gone
EMULATOR_RETRIES = 2  # for a run that Wine itself failed; see Program.emulator_failed
# Under Wine 8, a process that ends by TerminateProcess while other threads
# run now and then fails in Wine's own teardown: it dies of SIGSEGV, or the
# Linux loader inside Wine reports an inconsistency. A program whose threads
# call only Sleep(0) and return fails so too (one whose threads never return
# did not, in 10,000 runs); this one, in about 0.5 % of runs on free CPUs,
# and 8 % on two loaded ones. The program's own part, a return to
# ExitProcess, shows in the line that detach code ran. A process that ends
# with no thread of its own running fails so too, though far more rarely: 1
# in the 2,400 runs with both workers failing to start in eight pairs of
# Windows suites side by side, 0 in 27,000 such runs alone. More than this
# share of such failures still fails a batch of failed waits or of failed
# starts.
WINE_OWN_LINES = (b"wine client error:", b"Inconsistency detected by ld.so:")
WINE_TEARDOWN_CRASHES = 0.2
# Under Wine 8 a process that ends by TerminateProcess just as one of its
# threads ends on its own now and then ends with status 0, and nothing on
# standard error says so: Wine kills that thread in the middle of its end,
# and the next thread it kills then ends the process itself, with status 0,
# before the thread that called TerminateProcess can end it with the status
# asked for (docs/checks.md gives the trace). Threads that only make 25
# passes of Sleep(0) and return do it alike: 1 run in 20,000 here at a load
# of 33, 64-bit; 8 in 2,000 (0.4 %) when they return just as the process is
# ended, where a thread is killed in the middle of its end 30 times as often
# as in this program's failed waits (578 of 5,000, against 11 of 3,000).
# None in about 50,000 of this program's failed waits of each flavour, at
# loads from 20 to 230 and on two CPUs; a few seen in whole suites. More
# than this share still fails a batch of failed waits; a program that ends
# 0 there for a fault of its own does so every run.
WINE_LOST_STATUSES = 0.01


class Failure(Exception):
    pass


def judge(data, eol, workers="12", lines=12):
    """Returns what is wrong with one transcript, or None.

    workers: the digits of the workers that ran; lines: how many worker lines.
    """
    text = data.decode("ascii", errors="replace")
    if not text.endswith(eol):
        return "the transcript does not end with a line end"
    got = text[: -len(eol)].split(eol)
    if any(c in line for line in got for c in "\r\n"):
        return "a line end other than %r" % eol
    if len(got) != len(BANNER) + lines + 1:
        return "%d lines, not %d" % (len(got), len(BANNER) + lines + 1)
    if got[: len(BANNER)] != BANNER or got[-1] != "":
        return "the banner or the closing line is wrong"
    passes = ""  # who made each pass the lines fix: every addition, and
    for number, line in enumerate(got[len(BANNER):-1], len(BANNER) + 1):
        if not is_worker_line(line, workers):
            return "line %d is not a worker line: %r" % (number, line)
        digits = [got for want, got in zip(WORKER_LINE, line) if want == "#"]
        # each later line's creator, who made the pass that wrote the one before
        passes += "".join(digits[1:] if number == len(BANNER) + 1 else digits)
        for worker in workers:
            if passes.count(worker) > 25:
                return "line %d: thread%s would have made more than its 25 passes" % (
                    number, worker)
    return None


def worker_line(creator, adders):
    """A worker line: created by the worker creator, added to by adders."""
    return "String created by thread" + creator + "".join(
        ", added by thread" + adder for adder in adders)


def late_start(first):
    """The worker lines when worker `first` makes all its passes before the
    other's first pass: nothing in them shows the two at work together."""
    other = "21"[int(first) - 1]
    return [worker_line(first, first * 3)] * 6 + [worker_line(first, first + other * 2)] + \
        [worker_line(other, other * 3)] * 5


LATE_STARTS = [late_start("1"), late_start("2")]
# The fewest free runs, in percent, that must show the workers interleaved
# natively, idle or loaded (case_transcripts); the documents quote it.
FEWEST_INTERLEAVED_PERCENT = 1


def interleaved(data, eol):
    """Whether a well-formed transcript shows the workers' passes interleaved:
    it is neither of the two late-start transcripts."""
    lines = data.decode("ascii").split(eol)[len(BANNER):len(BANNER) + 12]
    return lines not in LATE_STARTS


class Together:
    """Counts, over a batch of runs, those that showed the workers together.
    A program that never lets them run at once writes only late-start
    transcripts, each well formed: the batch fails it."""

    def __init__(self, program):
        self.program = program
        self.runs = 0
        self.together = 0

    def add(self, result):
        self.runs += 1
        self.together += interleaved(result.stdout, self.program.eol)

    def check(self):
        if self.together == 0:
            raise Failure("none of %d runs showed the workers together: every transcript was "
                          "a late-start one, one worker's 25 passes before the other's first"
                          % self.runs)
        return "%d of them with the workers' passes interleaved" % self.together


def is_worker_line(line, workers="12"):
    """Whether line is a whole worker line by these workers."""
    return len(line) == len(WORKER_LINE) and starts_worker_line(line, workers)


def starts_worker_line(piece, workers="12"):
    """Whether piece is the start (or the whole) of a worker line by these workers."""
    return len(piece) <= len(WORKER_LINE) and all(
        got in workers if want == "#" else got == want for want, got in zip(WORKER_LINE, piece))


def process_tree(pid):
    """pid and its descendants, as far as they can still be seen."""
    tree = [pid]
    for member in tree:
        try:
            for task in os.listdir("/proc/%d/task" % member):
                with open("/proc/%d/task/%s/children" % (member, task)) as children:
                    tree.extend(int(child) for child in children.read().split())
        except OSError:
            pass  # it has ended meanwhile
    return tree


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name, from the state
    on; None once the process has gone."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rpartition(")")[2].split()
    except OSError:
        return None


def activity(pid):
    """What pid and its descendants have done so far, and whether any of
    their threads is ready to run: the CPU time they have spent (in ticks,
    and in nanoseconds for each live thread), and the runnable threads."""
    ticks, nanoseconds, runnable = 0, 0, False
    for member in process_tree(pid):
        fields = stat_fields(member)
        if fields:
            ticks += sum(int(field) for field in fields[11:15])  # utime stime cutime cstime
        try:
            tasks = os.listdir("/proc/%d/task" % member)
        except OSError:
            continue
        for task in tasks:
            task_fields = stat_fields(int(task))
            runnable = runnable or bool(task_fields and task_fields[0] == "R")
            try:
                with open("/proc/%d/task/%s/schedstat" % (member, task)) as schedstat:
                    nanoseconds += int(schedstat.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass  # ended meanwhile, or no schedstat in this kernel
    return (ticks, nanoseconds), runnable


def describe(pid):
    """The nice level of pid, and the state of each thread of it and its
    descendants with what it sleeps in, for a message."""
    try:
        niceness = os.getpriority(os.PRIO_PROCESS, pid)
    except OSError:
        return "gone"
    members = []
    for member in process_tree(pid):
        try:
            tasks = sorted(os.listdir("/proc/%d/task" % member), key=int)
        except OSError:
            continue
        states = []
        for task in tasks:
            fields = stat_fields(int(task))
            try:
                with open("/proc/%d/task/%s/wchan" % (member, task)) as wchan:
                    waits = wchan.read().strip()
            except OSError:
                waits = ""
            states.append((fields[0] if fields else "?")
                          + (" in %s" % waits if waits not in ("", "0") else ""))
        members.append("%d: %s" % (member, ", ".join(states)))
    return "nice %d, its threads' states by process %s" % (niceness, "; ".join(members))


def feed(data):
    """A pipe for standard input that gives data and then its end. A thread
    of its own writes it: a retried communicate() never writes input that
    its first, timed-out call had not written yet, and the program would
    wait for it for ever."""
    reader, writer = os.pipe()

    def write():
        try:
            rest = memoryview(data)
            while rest:
                rest = rest[os.write(writer, rest):]
        except BrokenPipeError:
            pass  # the program ended without reading it all
        finally:
            os.close(writer)

    threading.Thread(target=write, daemon=True).start()
    return reader


class Output:
    """What a process writes to its pipes (None for a stream that is not a
    pipe), read as it comes."""

    def __init__(self, *pipes):
        self.pipes = pipes
        self.open = [pipe for pipe in pipes if pipe]
        self.chunks = {pipe: [] for pipe in self.open}

    def read(self, pipe):
        """Reads what pipe has, as much as one read takes; at its end, or
        when nothing is there (for a pipe made non-blocking), stops reading
        it."""
        try:
            chunk = os.read(pipe.fileno(), 65536)
        except BlockingIOError:
            chunk = b""
        self.chunks[pipe].append(chunk)
        if not chunk:
            self.open.remove(pipe)

    def read_until_exit(self, process, seconds):
        """Reads for about seconds, or until the process has ended; whether
        it has."""
        deadline = time.monotonic() + seconds
        while process.poll() is None:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            if self.open:
                for pipe in select.select(self.open, [], [], left)[0]:
                    self.read(pipe)
            else:
                try:
                    process.wait(left)
                except subprocess.TimeoutExpired:
                    pass
        return True

    def rest(self):
        """Everything written, once the process has ended: by then all of it
        is in the pipes, so what is not there now never comes from it."""
        for pipe in list(self.open):
            os.set_blocking(pipe.fileno(), False)
            while pipe in self.open:
                self.read(pipe)
        return [b"".join(self.chunks[pipe]) if pipe else None for pipe in self.pipes]


class Program:
    def __init__(self, command, emulator, eol, wrapper):
        self.command = wrapper + emulator + command
        self.emulated = bool(emulator)
        self.wrapped = bool(wrapper)  # run under a tool such as Valgrind
        self.eol = eol

    def run(self, args=(), stdout=subprocess.PIPE, env=None, preexec=None, input_data=None,
            prefix=()):
        """One run, with args, under the command prefix if any."""
        for attempt in range(1 + EMULATOR_RETRIES):
            result = self.run_once(list(prefix) + self.command + list(args), stdout, env,
                                   preexec, input_data)
            if attempt == EMULATOR_RETRIES or not self.emulator_failed(result):
                return result
            print("Wine failed before the program wrote anything (exit 1, standard error %r);"
                  " running it again" % result.stderr)

    @staticmethod
    def run_once(command, stdout, env, preexec, input_data):
        """One run, watched: a run that gains no CPU time for STALL_LIMIT
        seconds is hung, and is stopped. A run is over when its process has
        ended, whoever else still holds its pipes: under Wine a run that
        finds no server running starts one, and with it Wine's system
        processes, and each inherits the run's standard error."""
        started = time.monotonic()
        stdin = feed(input_data) if input_data else subprocess.DEVNULL
        try:
            process = subprocess.Popen(command, stdout=stdout, stderr=subprocess.PIPE,
                                       stdin=stdin, env=env, preexec_fn=preexec)
        finally:
            if input_data:
                os.close(stdin)  # the program has its own copy
        with process:
            output = Output(process.stdout, process.stderr)
            last_done, last_progress = None, started
            while not output.read_until_exit(process, 1):
                now = time.monotonic()
                done, runnable = activity(process.pid)
                if done != last_done or runnable:
                    last_done, last_progress = done, now
                stalled = now - last_progress >= STALL_LIMIT
                if stalled or now - started >= OUTER_LIMIT:
                    state = describe(process.pid)
                    for member in reversed(process_tree(process.pid)):
                        try:
                            os.kill(member, signal.SIGKILL)
                        except OSError:
                            pass
                    process.wait()
                    out, err = output.rest()
                    raise Failure(
                        "a run %s: stopped after %.0f s, %s; %.3f s of CPU time in its threads; "
                        "standard output %r, standard error %r"
                        % ("gained no CPU time and had no thread ready to run for %d s, so it "
                           "is hung" % STALL_LIMIT
                           if stalled else "was still working after %d s" % OUTER_LIMIT,
                           now - started, state, done[1] / 1e9, out, err))
            out, err = output.rest()
        return subprocess.CompletedProcess(command, process.returncode, out, err)

    def emulator_failed(self, result):
        """Whether Wine itself ended the process before the program wrote a
        byte. Wine 8's 64-bit loader does so now and then (about one start in
        10,000 here, when many start at once), whatever the program: one that
        only prints "hello" fails alike. This program never exits 1 without a
        line of its own on standard error, so nothing it does looks like this.
        Only runs whose standard output is captured can be judged so."""
        return (self.emulated and result.returncode == 1 and result.stdout == b""
                and all(line.startswith(b"wine client error:")
                        for line in result.stderr.splitlines()))

    def wine_teardown_failed(self, result, own=1):
        """Whether Wine itself failed while ending a process that had said
        what it had to: death by SIGSEGV, or only Wine's own lines after the
        program's first `own` lines. See WINE_TEARDOWN_CRASHES."""
        rest = result.stderr.splitlines()[own:]
        return (self.emulated and result.returncode != 0
                and (result.returncode == -signal.SIGSEGV or bool(rest))
                and all(line.startswith(WINE_OWN_LINES) for line in rest))

    def wine_lost_status(self, result):
        """Whether Wine ended with status 0 a process that said it had
        failed, and nothing more. See WINE_LOST_STATUSES."""
        return self.emulated and result.returncode == 0 and len(result.stderr.splitlines()) == 1

    def expect_success(self, result, what):
        if result.returncode != 0 or result.stderr:
            raise Failure("%s: exit %d, standard error %r, standard output %r"
                          % (what, result.returncode, result.stderr, result.stdout))
        problem = judge(result.stdout, self.eol)
        if problem:
            raise Failure("%s: %s\n%r" % (what, problem, result.stdout))

    @staticmethod
    def expect_complaints(result, what, *complaints):
        """A fault: exit status 1, the one the program promises for every
        failure, and one line for each complaint, naming it, in this order."""
        if result.returncode != 1:
            raise Failure("%s: exit %d, expected 1; standard error %r"
                          % (what, result.returncode, result.stderr))
        Program.expect_lines(result.stderr, what, *complaints)

    @staticmethod
    def expect_lines(stderr, what, *complaints):
        """One line on standard error for each complaint, naming it, in this
        order, and nothing else."""
        lines = stderr.decode(errors="replace").splitlines()
        if len(lines) != len(complaints) or not all(
                words in line for words, line in zip(complaints, lines)):
            raise Failure("%s: standard error %r, expected a line for each of %r"
                          % (what, lines, complaints))

    def expect_start(self, written, what):
        """What a run cut short wrote must be the start of a transcript, with
        every line in it intact, and must stop before the closing text."""
        banner = (self.eol.join(BANNER) + self.eol).encode()
        if not (written.startswith(banner) or banner.startswith(written)):
            raise Failure("%s: the banner is not intact: %r" % (what, written))
        *whole_lines, last = written[len(banner):].decode().split(self.eol)
        if not all(is_worker_line(line) for line in whole_lines) or not starts_worker_line(last):
            raise Failure("%s: the lines written are not intact: %r" % (what, written))
        # The newline that ends the 12th worker line opens the closing text.
        if len(whole_lines) >= 12:
            raise Failure("%s: the closing text was written: %r" % (what, written))


def one_cpu():
    """One of the CPUs this process may use, picked by its process id, so
    that suites run side by side do not all crowd the same one."""
    cpus = sorted(os.sched_getaffinity(0))
    return cpus[os.getpid() % len(cpus)]


def many_runs(program, options, env=None):
    """The results of --runs runs, --jobs at a time, in order."""
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        yield from pool.map(lambda _: program.run(env=env), range(options.runs))


def case_transcripts(program, options):
    """Many runs at once, each judged; --pin puts them all on one CPU. With
    --faults, a worker that allocates memory stops its run."""
    if options.pin:
        # The runs inherit it; no preexec_fn, which is unsafe beside threads.
        os.sched_setaffinity(0, {one_cpu()})
    env = failing(options, FAIL_ALLOCATION_OFF_MAIN_THREAD="1") if options.faults else None
    together = Together(program)
    for number, result in enumerate(many_runs(program, options, env), 1):
        program.expect_success(result, "run %d" % number)
        together.add(result)
    # Only runs on one CPU must show the workers together: there a worker
    # that yields hands the CPU to the other (0 of 1,000 pinned runs were
    # late-start ones natively), while free runs may all be late-start ones
    # (all 300 were under Wine, 64-bit, on 15 busy CPUs). Natively, free runs
    # interleaved in 36 % of 500 runs at the fewest (ThreadSanitizer's build;
    # 53 % under AddressSanitizer, 72 % on 2 CPUs, 92 to 100 % otherwise, at
    # loads of 5 to 13 and with the 2 CPUs spun on), and in none of 300 with
    # a pause of 5 ms in the main routine between the starts: fewer than 1 %
    # is a start held back.
    if not options.pin and not program.emulated and not program.wrapped \
            and options.runs >= 100 \
            and together.together < options.runs * FEWEST_INTERLEAVED_PERCENT // 100:
        raise Failure("%d of %d free runs showed the workers together, fewer than %d %%: the "
                      "second worker's start is held back"
                      % (together.together, options.runs, FEWEST_INTERLEAVED_PERCENT))
    print("%d runs, every transcript well formed, %s" % (
        options.runs, together.check() if options.pin else
        "%d of them with the workers' passes interleaved" % together.together))


def case_arguments(program, _options):
    """Arguments, environment and standard input change nothing."""
    env = dict(os.environ, LANG="C", LC_ALL="tr_TR.UTF-8", SHARED_TEXT="x" * 100)
    for args in ([], ["--help"], ["-v", "--version"], ["", "two words", "%s%n"], ["x"] * 100):
        program.expect_success(program.run(args, env=env, input_data=b"input\n" * 1000),
                               "arguments %r" % args)


def case_full_device(program, _options):
    """Standard output on a device that takes nothing, however C stdio
    buffers it: whole, as for any file (each write then fails only when the
    buffer is flushed), and natively also by line and not at all (each
    write fails at once), set by stdbuf."""
    bufferings = [[]] if program.emulated else [[], ["stdbuf", "-oL"], ["stdbuf", "-o0"]]
    # stdbuf preloads a library, and AddressSanitizer wants to come first.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    for buffering in bufferings:
        with open("/dev/full", "wb") as full:
            result = program.run(stdout=full, prefix=buffering, env=env)
        program.expect_complaints(result, "/dev/full %s" % " ".join(buffering),
                                  "cannot write standard output")


def case_closed_output(program, _options):
    """Standard output closed before the program starts."""
    result = program.run(stdout=None, preexec=lambda: os.close(1))
    program.expect_complaints(result, "closed standard output", "cannot write standard output")


def failing(options, **variables):
    """An environment in which the program fails a thread call, or stops a
    worker that allocates; natively through a preloaded library."""
    env = dict(os.environ, **variables)
    if options.preload:
        env["LD_PRELOAD"] = options.preload
        # AddressSanitizer wants to be the first library; here the shim must be.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return env


def case_start_failure(program, options):
    """A worker, or both, cannot start: the other still runs to its end,
    alone, and with neither there is nothing to wait for. What a run does
    wrong here (a wait on a handle never set, say) may show only now and
    then: judge many."""
    cannot = options.worker  # "1", "2" or "12"; worker N is pthread_create's Nth call
    others = "".join(worker for worker in "12" if worker not in cannot)
    env = failing(options, FAIL_THREAD_START=",".join(cannot))
    complaints = ["cannot start thread" + worker for worker in cannot]
    crashes = 0
    for number, result in enumerate(many_runs(program, options, env), 1):
        what = "start failure, run %d" % number
        if program.wine_teardown_failed(result, own=len(cannot)):
            crashes += 1  # rare enough, see WINE_TEARDOWN_CRASHES
            program.expect_lines(b"\n".join(result.stderr.splitlines()[:len(cannot)]), what,
                                 *complaints)
        else:
            program.expect_complaints(result, what, *complaints)
        # Alone, a worker's 25 passes write 6 lines.
        problem = judge(result.stdout, program.eol, workers=others, lines=6 * len(others))
        if problem:
            raise Failure("%s: %s\n%r" % (what, problem, result.stdout))
    if crashes > WINE_TEARDOWN_CRASHES * options.runs:
        raise Failure("start failure: %d of %d runs failed in Wine's teardown, more than Wine "
                      "itself accounts for" % (crashes, options.runs))
    print("%d runs, each with the workers that could start run to their end%s"
          % (options.runs, ", %d of them failed in Wine's teardown" % crashes if crashes else ""))


def case_wait_failure(program, options):
    """The wait for the workers fails: every run ends at once, without
    tearing down what a running worker may still use, without the closing
    text, and without running exit handlers, which would flush standard
    output under a running worker, nor on Windows the DLLs' detach code
    (the fault injector says so on standard error if either runs). Into a
    pipe, standard output is buffered whole, and the whole transcript is
    shorter than the buffer: so nothing is flushed, and nothing written."""
    crashes = lost = 0
    for number, result in enumerate(
            many_runs(program, options, failing(options, FAIL_THREAD_JOIN="1")), 1):
        what = "wait failure, run %d" % number
        if program.wine_teardown_failed(result):
            crashes += 1  # rare enough, see WINE_TEARDOWN_CRASHES
            program.expect_lines(result.stderr.splitlines()[0], what,
                                 "cannot wait for the workers")
        elif program.wine_lost_status(result):
            lost += 1  # rare enough, see WINE_LOST_STATUSES
            program.expect_lines(result.stderr, what, "cannot wait for the workers")
        else:
            program.expect_complaints(result, what, "cannot wait for the workers")
        if result.stdout:
            raise Failure("%s: wrote %r, not nothing: something flushed standard output"
                          % (what, result.stdout))
    for count, share, how in ((crashes, WINE_TEARDOWN_CRASHES, "failed in Wine's teardown"),
                              (lost, WINE_LOST_STATUSES, "ended with status 0, not 1")):
        if count > share * options.runs:
            raise Failure("wait failure: %d of %d runs %s, more than Wine itself accounts for"
                          % (count, options.runs, how))
    print("%d runs, each ended at the failed wait%s" % (
        options.runs, ", %d of them failed in Wine's teardown and %d ended with status 0"
        % (crashes, lost) if program.emulated else ""))


def case_file_size_limit(program, _options):
    """Standard output is a file that may not grow past a limit: what fits
    is written intact, the rest fails. The limits: one long before the end,
    and one a byte short of the whole transcript, which only the last byte
    of the closing text crosses."""
    whole = len(program.eol.join(BANNER + [WORKER_LINE] * 12 + [""]) + program.eol)
    for limit in (500, whole - 1):
        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # fail the write, not the process
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        what = "file size limit of %d bytes" % limit
        with tempfile.TemporaryFile() as output:
            result = program.run(stdout=output, preexec=limited)
            output.seek(0)
            written = output.read()
        program.expect_complaints(result, what, "cannot write standard output")
        if len(written) != limit:
            raise Failure("%s: wrote %d bytes" % (what, len(written)))
        if limit == whole - 1:
            problem = judge(written + program.eol[-1:].encode(), program.eol)
            if problem:
                raise Failure("%s: %s\n%r" % (what, problem, written))
        else:
            program.expect_start(written, what)


def case_crowded(program, options):
    """One CPU shared with busy processes, the program at several nice levels."""
    cpu = one_cpu()
    def on_cpu(niceness):
        def setup():
            os.sched_setaffinity(0, {cpu})
            os.nice(niceness)
        return setup
    levels = [0, 5, 10, 19]
    # Busy at lower priorities: at equal or higher ones a run takes seconds.
    # Each stops by itself too, should this test be killed before its end.
    spin = "import time\nend = time.monotonic() + %d\nwhile time.monotonic() < end: pass"
    busy = [subprocess.Popen([sys.executable, "-c", spin % (CROWDED_SECONDS + OUTER_LIMIT)],
                             preexec_fn=on_cpu(level)) for level in (10, 19)]
    # As many of the runs asked for as fit in the time, each level at least once:
    # at nice 19 on a crowded CPU a run under Wine takes seconds.
    deadline = time.monotonic() + CROWDED_SECONDS
    runs = 0
    together = Together(program)
    try:
        while runs < options.runs and (runs < len(levels) or time.monotonic() < deadline):
            level = levels[runs % len(levels)]
            runs += 1
            result = program.run(preexec=on_cpu(level))
            program.expect_success(result, "crowded run %d at nice %d" % (runs, level))
            together.add(result)
    finally:
        for process in busy:
            process.kill()
            process.wait()
    print("%d runs on one crowded CPU, every transcript well formed, %s"
          % (runs, together.check()))


def case_broken_pipe(program, _options):
    """The reader of standard output has gone: the program ends promptly."""
    started = time.monotonic()
    reader, writer = os.pipe()
    os.close(reader)
    try:
        # SIGPIPE as Unix tools have it, not as Python leaves it for children.
        result = program.run(stdout=writer,
                             preexec=lambda: signal.signal(signal.SIGPIPE, signal.SIG_DFL))
    finally:
        os.close(writer)
    seconds = time.monotonic() - started
    if seconds > PROMPTLY:
        raise Failure("broken pipe: took %.1f s" % seconds)
    if result.returncode != -signal.SIGPIPE:
        program.expect_complaints(result, "broken pipe", "cannot write standard output")


# The main routine's calls to the platform, in order, as the recorded link
# writes them (see record/calls.h), each with what std::cout must have taken
# by then, where that is fixed: the banner's 149 bytes before the lock is
# made, the 12 lines' 960 more by the wait's return, and the closing text's
# 2 more before the lock is deleted. A is the address of the shared text.
MAIN_STEPS = [
    ("InitializeCriticalSection lock", 149),
    ("_beginthreadex security=none stack=0 routine=Thread1Proc argument=A flags=0", 149),
    ("_beginthreadex returned handle1", None),
    ("_beginthreadex security=none stack=0 routine=Thread2Proc argument=A flags=0", None),
    ("_beginthreadex returned handle2", None),
    ("WaitForMultipleObjects count=2 handles=handle1,handle2 all=1 milliseconds=INFINITE", None),
    ("WaitForMultipleObjects returned 0", 1109),
    ("CloseHandle handle1", 1109),
    ("CloseHandle handle2", 1109),
    ("DeleteCriticalSection lock", 1111),
]
# What each worker may call, once started: the lock and the yield.
WORKER_CALLS = {"EnterCriticalSection lock": 26, "LeaveCriticalSection lock": 26, "Sleep 0": 25}


def judge_steps(record):
    """What is wrong with the record of one run's calls, or None."""
    lines = []
    for line in record.decode(errors="replace").splitlines():
        thread, _, rest = line.partition(" ")
        call, _, written = rest.rpartition(" written=")
        lines.append((thread, call, int(written) if written.isdigit() else -1))
    main = [(at, call, written) for at, (thread, call, written) in enumerate(lines)
            if thread == "main"]
    address = None
    for step, ((want, bytes_by_then), got) in enumerate(zip(MAIN_STEPS, main + [None] * 99), 1):
        if got is None:
            return "main's step %d, %r, is missing" % (step, want)
        _, call, written = got
        found = call.split(" argument=")
        if len(found) == 2:  # the address of the text, the same in both starts
            given, rest = found[1].split(" ", 1)
            address = address or given
            if given != address or given in ("(nil)", "0", "00000000"):
                return "main's step %d gives the workers %s, not the text's address" % (
                    step, given)
            call = found[0] + " argument=A " + rest
        if call != want:
            return "main's step %d is %r, not %r" % (step, call, want)
        if bytes_by_then is not None and written != bytes_by_then:
            return "at main's step %d, %r, standard output had taken %d bytes, not %d" % (
                step, want, written, bytes_by_then)
    if len(main) != len(MAIN_STEPS):
        return "main makes %d calls, not %d: %r" % (len(main), len(MAIN_STEPS),
                                                    [call for _, call, _ in main])
    wait_returned = main[next(step for step, (call, _) in enumerate(MAIN_STEPS)
                              if call.startswith("WaitForMultipleObjects returned"))][0]
    for worker, start_step in (("1", 1), ("2", 3)):
        name = "thread" + worker
        calls = [(at, call) for at, (thread, call, _) in enumerate(lines) if thread == name]
        if not calls or calls[0][1] != "starts Thread%sProc argument=%s" % (worker, address):
            return "%s does not start with its routine and the text: %r" % (name, calls[:1])
        if calls[-1][1] != "returns 0":
            return "%s does not return 0: %r" % (name, calls[-1:])
        if calls[0][0] < main[start_step][0] or calls[-1][0] > wait_returned:
            return "%s runs outside the time from its start to the wait's return" % name
        counted = {call: 0 for call in WORKER_CALLS}
        for _, call in calls[1:-1]:
            if call not in counted:
                return "%s calls %r" % (name, call)
            counted[call] += 1
        if counted != WORKER_CALLS:
            return "%s made %r, not %r" % (name, counted, WORKER_CALLS)
    others = [line for line in lines if line[0] not in ("main", "thread1", "thread2")]
    return "calls by another thread: %r" % others if others else None


def case_main_steps(program, options):
    """The main routine's calls to the platform come in their order, with
    their arguments, and each worker calls only the lock and the yield, and
    only between its start and the wait's return. The order of the workers'
    calls with main's varies from run to run: judge many."""
    for number, result in enumerate(many_runs(program, options), 1):
        what = "run %d" % number
        if result.returncode != 0 or judge(result.stdout, program.eol):
            raise Failure("%s: exit %d, standard output %r"
                          % (what, result.returncode, result.stdout))
        problem = judge_steps(result.stderr)
        if problem:
            raise Failure("%s: %s; the calls:\n%s" % (what, problem, result.stderr.decode()))
    print("%d runs, each with main's %d calls in order and the workers' inside them"
          % (options.runs, len(MAIN_STEPS)))


CASES = {name[len("case_"):].replace("_", "-"): case
         for name, case in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--emulator", default="", help="command that runs the program, e.g. wine")
    parser.add_argument("--wrapper", default="", help="tool to run it under, e.g. valgrind")
    parser.add_argument("--crlf", action="store_true", help="lines end in CR LF")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="runs at a time; by default one for each CPU this may use")
    parser.add_argument("--pin", action="store_true")
    parser.add_argument("--preload", help="library, preloaded, through which the program "
                        "honours the FAIL_* variables of interpose.cpp")
    parser.add_argument("--faults", action="store_true",
                        help="with transcripts: stop a worker that allocates, through those "
                        "variables")
    parser.add_argument("--worker", choices=["1", "2", "12"],
                        help="the workers that cannot start")
    parser.add_argument("command", nargs="+")
    options = parser.parse_args()
    program = Program(options.command, options.emulator.split(), "\r\n" if options.crlf else "\n",
                      options.wrapper.split())
    try:
        CASES[options.case](program, options)
    except Failure as failure:
        print("FAILED:", failure, file=sys.stderr)
        return 1
    print("passed:", options.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
