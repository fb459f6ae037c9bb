// The page's script (the page of locked steps): it reads the run's data, draws
// the graph of the states and the steps, and steps through a schedule, at the
// address's #schedule=DIGITS&step=N.
"use strict";
(function () {
  const run = JSON.parse(document.getElementById("run").textContent);
  const said = (i) => run.strings[i];
  const names = ["thread1", "thread2"];
  const byId = (id) => document.getElementById(id);

  // The graph as the explainer wrote it: each state, and each step out.
  function node(i) {
    const n = run.nodes[i];
    const ended = [(n[3] & 1) !== 0, (n[3] & 2) !== 0];
    // Where each stands: the places most states share, or the state's own.
    const places = (n.length > 10 ? said(n[10]) : run.places).split("\n");
    return { steps: [n[0], n[1]], text: said(n[2]), ended: ended,
             // No failed tries where the state tells none (page.cpp).
             moves: [n[4], n[5], n.length > 8 ? n[8] : -1, n.length > 8 ? n[9] : -1], fault: said(n[6]), unexplored: n[7] === 1,
             lines: ended.map((gone, w) => gone ? "ended" : places[w]) };
  }
  function move(i) {
    const m = run.moves[i];
    return { to: m[0], step: said(m[1]), pass: m[2], action: said(m[3]), written: said(m[4]) };
  }

  // A schedule's characters for each of a state's moves: each worker's
  // locked step, then each one's try that fails.
  const moveDigits = "12ab";
  // The moves a schedule's digits take from the first state, as far as it
  // can be run; and the worker of the digit that cannot be, if any (-1 for
  // a digit that is neither 1 nor 2), and why it cannot.
  function walk(digits) {
    const moves = [];
    let at = 0;
    for (const digit of digits) {
      const worker = moveDigits.indexOf(digit);
      const here = node(at);
      if (worker < 0 || here.moves[worker] < 0) {
        const asks = "digit " + (moves.length + 1) + " asks " + names[worker % 2] + " for a step, but ";
        const why = worker < 0 ? "digit " + (moves.length + 1) + " is \u201C" + digit + "\u201D, not 1 or 2"
            : here.fault !== "" ? asks + "the run stopped at its fault at step " + moves.length
            : here.unexplored ? asks + "the page holds no more of this loop's states"
            : here.ended[worker % 2] ? asks + names[worker % 2] + " has ended"
            : asks + names[worker % 2] + " cannot take the lock there";
        return { moves: moves, stuck: worker, why: why };
      }
      moves.push(here.moves[worker]);
      at = move(here.moves[worker]).to;
    }
    return { moves: moves, stuck: null, why: "" };
  }

  const markCode = codePanel(run);
  let challenge = { on: () => false, set: () => {}, render: () => {} };  // until the page's own is made, below
  const given = walk(run.schedule);
  let path = given.moves.slice();
  let chosenFrom = -1;  // the step from which the learner chose, or -1
  let refused = "";  // why the address's schedule is shown only in part
  let refusedTold = "";  // and that told whole, while it is shown
  let step = 0;
  let player = null;
  // The speeds of play, slowest first: the time each step is shown.
  const speeds = [[2000, "a step every 2 seconds"], [1000, "a step a second"],
                  [600, "a step every 0.6 seconds"], [300, "a step every 0.3 seconds"],
                  [100, "ten steps a second"]];
  let speed = 2;

  function nodeAt(k) {
    let at = 0;
    for (let i = 0; i < k; ++i) at = move(path[i]).to;
    return at;
  }
  function workerOf(k) {  // who made step k
    const before = node(nodeAt(k - 1));
    return before.moves.indexOf(path[k - 1]) % 2;
  }
  function failedAt(k) {  // whether step k was a try of the lock that failed
    return node(nodeAt(k - 1)).moves.indexOf(path[k - 1]) >= 2;
  }
  function digits(moves) {
    let schedule = "";
    let at = 0;
    for (const m of moves) {
      schedule += moveDigits[node(at).moves.indexOf(m)];
      at = move(m).to;
    }
    return schedule;
  }
  const shown = (text) => text.replace(/\n/g, "\u21B5");
  function written(k) {
    let lines = "";
    for (let i = 0; i < k; ++i) lines += move(path[i]).written;
    return lines;
  }

  // The place on the picture after k steps: the passes each had made.
  function place(k) {
    const n = node(nodeAt(k));
    const passes = n.steps.map((s) => Math.max(s - 1, 0));
    return [run.margin + passes[0] * run.cell, run.margin + (25 - passes[1]) * run.cell];
  }
  const svgNS = "http://www.w3.org/2000/svg";
  const picture = document.querySelector("#picture svg");
  const line = document.createElementNS(svgNS, "polyline");
  line.id = "shown-path";
  line.setAttribute("fill", "none");
  line.setAttribute("stroke", "#000");
  line.setAttribute("stroke-width", "2");
  line.setAttribute("stroke-dasharray", "2 3");
  const marker = document.createElementNS(svgNS, "circle");
  marker.id = "marker";
  marker.setAttribute("r", "8");
  marker.setAttribute("fill", "#fff");
  marker.setAttribute("stroke", "#000");
  marker.setAttribute("stroke-width", "3");
  const label = document.createElementNS(svgNS, "text");
  label.id = "marker-label";
  label.setAttribute("font-weight", "bold");
  label.setAttribute("font-size", "14");
  picture.append(line, marker, label);

  function draw() {
    const points = [];
    for (let k = 0; k <= step; ++k) points.push(place(k).join(","));
    line.setAttribute("points", points.join(" "));
    const [x, y] = place(step);
    marker.setAttribute("cx", x);
    marker.setAttribute("cy", y);
    // Beside the ring, on the side of the picture with room for it.
    const [width, height] = picture.getAttribute("viewBox").split(" ").slice(2).map(Number);
    const right = x < width / 2;
    label.setAttribute("text-anchor", right ? "start" : "end");
    label.setAttribute("x", right ? x + 12 : x - 12);
    label.setAttribute("y", y < height / 2 ? y + 24 : y - 12);
    label.textContent = "step " + step;
  }

  // A worker's own steps are context, not a second count: the step it is
  // past, its creation check or its pass.
  function ownStep(made) {
    return made === 1 ? "its creation check" : "its pass " + (made - 1);
  }
  function workerSays(w, k, here) {
    const made = here.steps[w];
    const after = made === 0 ? "before its creation check" : "after " + ownStep(made);
    if (k > 0 && workerOf(k) === w) {
      return failedAt(k) ? "goes on without the lock, " + after + "; its try of the lock failed at this step."
                         : "held the lock for this step, " + ownStep(made) + ".";
    }
    // A fault before the first lock: no locked step was made, whatever the
    // workers did with the lock free.
    if (k === 0 && here.fault !== "") {
      return here.ended[w] ? "ran to its end without ever taking the lock: it made no locked step."
                           : "made no locked step: the run stopped at its fault before the first.";
    }
    if (here.ended[w]) return "has ended, " + after + ".";
    if (here.moves[w] >= 0) return "waits at the lock, " + after + "; it may take it next.";
    if (here.unexplored) return "waits, " + after + "; the page holds no more of its steps from here.";
    if (here.fault !== "") return "goes no further, " + after + ": the run stopped at its fault.";
    return "cannot take the lock, " + after + ".";
  }

  function verdict(here) {
    if (here.fault !== "") {
      return "This run stops at its fault, at step " + step + ": the program's own loop never breaks this rule, so no run of the program is this one, and what was written is no transcript of it.";
    }
    if (!(here.ended[0] && here.ended[1])) {
      return here.unexplored ? "The page holds no more of this loop's states: it takes no new ones once it holds " + run.most.toLocaleString("en") + "."
                             : "The run goes on from here: choose who takes the lock next.";
    }
    const whole = run.opening + written(step) + run.closing;
    let told = "This schedule writes the transcript shown. The program can write it: each of its " + step +
        " steps did what a locked step of the program's loop does, and the run ended as a run of it must.";
    if (run.transcript !== "") {
      told += whole === run.transcript ? " It is the very transcript given."
                                       : " It is not the transcript given.";
    }
    return told;
  }

  function render() {
    const here = node(nodeAt(step));
    const last = path.length;
    byId("slider").max = String(last);
    byId("slider").value = String(step);
    // The one count of where the run is: its step.
    byId("slider").setAttribute("aria-valuetext", "step " + step + " of " + last);
    byId("heading").textContent = "Step " + step + " of " + last;
    if (step === 0) {
      byId("said").textContent = "before the first locked step:";
    } else {
      const m = move(path[step - 1]);
      byId("said").textContent = m.step + " " + m.action;
    }
    const came = digits(path.slice(0, step));
    byId("fault").textContent = here.fault === "" ? "" : "FAULT: schedule " + (came === "" ? "(no locked step yet)" : came) + ": " + here.fault;

    for (const w of [0, 1]) byId("worker" + (w + 1)).textContent = workerSays(w, step, here);
    markCode(here.lines, "");
    byId("lock").textContent = step === 0 ? "free: nobody has taken it yet."
        : failedAt(step) ? "held by " + names[1 - workerOf(step)] + ", who takes it next: " + names[workerOf(step)] + "'s try failed at step " + step + "."
        : "held by " + names[workerOf(step)] + " for step " + step + ".";
    const found = step === 0 ? "" : node(nodeAt(step - 1)).text;
    byId("found").textContent = step === 0 ? "nothing yet: no step has been made" : found === "" ? "an empty text" : shown(found) + " (" + found.length + " characters)";
    const left = here.text === "" ? "an empty text" : shown(here.text) + " (" + here.text.length + " characters)";
    byId("left").textContent = step === 0 && here.fault !== "" && here.text !== "" ? left + ", as the workers left it with the lock free: no locked step made it" : left;
    const wrote = step === 0 ? "" : move(path[step - 1]).written;
    byId("wrote").textContent = wrote === "" ? "nothing" : shown(wrote);
    byId("lines").textContent = run.opening + written(step) + (here.ended[0] && here.ended[1] && here.fault === "" ? run.closing : "");
    byId("lines").scrollTop = byId("lines").scrollHeight;  // the line written last in sight

    for (const w of [0, 1]) byId("take" + (w + 1)).disabled = here.moves[w] < 0;
    byId("again").disabled = chosenFrom < 0;
    const schedule = digits(path.slice(0, step));
    byId("so-far").textContent = "The schedule up to here: " + (schedule === "" ? "no step yet" : schedule) +
        (refused !== "" ? " (the address's, up to where it can be run)"
         : chosenFrom >= 0 ? " (yours from step " + (chosenFrom + 1) + ")" : "") + ". To replay it:";
    byId("command").textContent = run.explainer + " --replay=" + schedule;
    byId("showing").textContent = refused !== "" ? "Shown: the schedule of the address, as far as it can be run; not the schedule given."
        : chosenFrom >= 0 ? "Shown: a schedule of your own, parting from the one given at step " + (chosenFrom + 1) + "."
        : "Shown: the schedule given.";
    byId("verdict").textContent = step === last ? verdict(here) : "";
    byId("forward").disabled = step >= last;
    byId("last").disabled = step >= last;
    byId("back").disabled = step === 0;
    byId("first").disabled = step === 0;
    byId("play").disabled = step >= last && player === null;
    byId("slower").disabled = speed === 0;
    byId("faster").disabled = speed === speeds.length - 1;
    byId("speed").textContent = "Speed: " + speeds[speed][1] + ".";
    draw();
    byId("again").disabled = chosenFrom < 0 || challenge.on();
    if (challenge.on()) byId("showing").textContent = "Shown: the schedule you choose, in the challenge.";
    challenge.render();
    const address = (challenge.on() ? "#challenge&" : "#") +
        (chosenFrom >= 0 || refused !== "" ? "schedule=" + digits(path) + "&" : "") + "step=" + step;
    if (location.hash !== address) history.replaceState(null, "", address);
  }

  function go(k) {
    byId("refused").textContent = refusedTold;  // a step past the end is told once
    step = Math.max(0, Math.min(path.length, k));
    if (step >= path.length) pause();
    render();
  }
  function pause() {
    if (player !== null) clearInterval(player);
    player = null;
    byId("play").setAttribute("aria-pressed", "false");
    byId("play").textContent = "\u25B6 Play";
  }
  function play() {
    if (player !== null) { pause(); render(); return; }
    if (step >= path.length) return;
    byId("play").setAttribute("aria-pressed", "true");
    byId("play").textContent = "\u275A\u275A Pause";
    player = setInterval(() => go(step + 1), speeds[speed][0]);
  }
  // Slower or faster by one speed; while playing, at once.
  function faster(by) {
    speed = Math.max(0, Math.min(speeds.length - 1, speed + by));
    if (player !== null) {
      clearInterval(player);
      player = setInterval(() => go(step + 1), speeds[speed][0]);
    }
    render();
  }
  // Where two lists of moves first differ, or -1 where they are the same.
  function firstDifference(a, b) {
    let k = 0;
    while (k < a.length && k < b.length && a[k] === b[k]) ++k;
    return k === a.length && k === b.length ? -1 : k;
  }
  // Where a path the learner chose parts from the one given: a path that
  // follows the given one as far as it goes follows it on.
  function follow(moves) {
    const k = firstDifference(moves, given.moves);
    path = k >= moves.length ? given.moves.slice() : moves;
    chosenFrom = k >= moves.length ? -1 : k;
    refused = "";
  }
  function take(w) {
    pause();
    const here = node(nodeAt(step));
    if (here.moves[w] < 0) {
      byId("choice").textContent = names[w] + " cannot take the lock here.";
      return;
    }
    byId("choice").textContent = "";
    if (challenge.on()) {
      // The learner's own steps alone: the schedule given is no guide here.
      path = path.slice(0, step).concat([here.moves[w]]);
      chosenFrom = 0;
    } else if (path[step] !== here.moves[w]) {
      follow(path.slice(0, step).concat([here.moves[w]]));
    }
    go(step + 1);
  }
  function again() {
    pause();
    challenge.set(false);
    path = given.moves.slice();
    chosenFrom = -1;
    refused = "";
    go(step);
  }

  // The challenge on this page: the search's schedule is the one given
  // (the search names the page of its schedule), where it comes to a
  // fault, which ends it; else the fewest steps to a fault the page holds.
  function lockChallenge() {
    const faulty = (i) => node(i).fault !== "";
    let search = null;
    let whose = "the search's schedule";
    let toFault = whose + " to its fault";
    // nodeAt reads the path: the given one's, here, before any choice.
    if (run.transcript === "" && faulty(nodeAt(given.moves.length))) {
      search = digits(given.moves);
    } else {
      const moves = shortestToFault(faulty, (at) => node(at).moves.filter((m) => m >= 0).map((m) => [m, move(m).to]));
      search = moves === null ? null : digits(moves);
      whose = "the page's shortest schedule to a fault";
      toFault = whose;
    }
    const states = run.nodes.length.toLocaleString("en");
    const unexplored = run.nodes.some((n) => n[7] === 1);
    const cannot = search !== null ? ""
        : unexplored ? "This page holds no fault in its " + states + " states, but the loop has more than the page holds: whether this challenge can be won is not known here."
        : "This challenge cannot be won: every step keeps the rules in all of the " + states + " states the search visited, so no schedule of these workers makes the text go wrong.";
    return challengeMode({
      search: search, whose: whose, toFault: toFault, cannot: cannot, verb: "takes the lock next", takes: false,
      mine: () => digits(path.slice(0, step)),
      won: () => faulty(nodeAt(step)) ? step : -1,
      take: (digit) => {
        const w = moveDigits.indexOf(digit);
        const here = node(nodeAt(step));
        if (here.moves[w] < 0) return names[w % 2] + " cannot take the lock here.";
        take(w);
        return "";
      },
      back: (j) => { pause(); path = path.slice(0, j); chosenFrom = 0; go(j); },
      start: () => { pause(); path = []; chosenFrom = 0; refused = ""; refusedTold = ""; go(0); },
      leave: () => { again(); go(0); },
      render: render,
    });
  }

  // An address names a schedule and a step: a schedule that cannot be run
  // to its end is refused, out loud, and shown as far as it runs; a step
  // past the end is shown as the end.
  function fromAddress() {
    const fields = new URLSearchParams(location.hash.slice(1));
    const schedule = fields.get("schedule");
    if (fields.has("challenge")) {
      // The challenge's steps are the learner's: as far as the address's
      // schedule runs, from the first step.
      challenge.set(true);
      const walked = walk(schedule || "");
      path = walked.moves;
      chosenFrom = 0;
      refused = "";
      refusedTold = "";
      const asked = Number(fields.get("step") === null ? path.length : fields.get("step"));
      go(Number.isInteger(asked) ? asked : 0);
      // Told once, as a step past the end is.
      byId("refused").textContent = walked.stuck === null ? "" : "The address's schedule " + schedule + " cannot be run: " + walked.why + ". Shown: its steps before that digit.";
      return;
    }
    challenge.set(false);
    // An address without a schedule is a step of the one given.
    if (schedule === null ? chosenFrom >= 0 || refused !== "" : schedule !== digits(path) || refused !== "") {
      const walked = walk(schedule || run.schedule);
      follow(walked.moves);
      if (schedule !== null && walked.stuck !== null) {
        path = walked.moves;
        chosenFrom = firstDifference(path, given.moves);
        refused = walked.why;
        refusedTold = "The address's schedule " + schedule + " cannot be run: " + walked.why +
                      ". Shown: its steps before that digit.";
      }
    }
    if (refused === "") refusedTold = "";
    const asked = fields.get("step");
    const k = asked === null ? 0 : Number(asked);
    go(Number.isInteger(k) ? k : 0);
    const past = !Number.isInteger(k) || k < 0 ? "The address's step \u201C" + asked + "\u201D is no step: shown is step 0."
        : k > path.length ? "The address's step " + k + " is past the end: shown is the last step, " + path.length + "."
        : "";
    byId("refused").textContent = refusedTold + (refusedTold !== "" && past !== "" ? " " : "") + past;
  }

  byId("first").addEventListener("click", () => { pause(); go(0); });
  byId("back").addEventListener("click", () => { pause(); go(step - 1); });
  byId("forward").addEventListener("click", () => { pause(); go(step + 1); });
  byId("last").addEventListener("click", () => { pause(); go(path.length); });
  byId("play").addEventListener("click", play);
  byId("slider").addEventListener("input", () => { pause(); go(Number(byId("slider").value)); });
  byId("take1").addEventListener("click", () => take(0));
  byId("take2").addEventListener("click", () => take(1));
  byId("again").addEventListener("click", again);
  byId("slower").addEventListener("click", () => faster(-1));
  byId("faster").addEventListener("click", () => faster(1));
  challenge = lockChallenge();
  window.addEventListener("hashchange", fromAddress);
  document.addEventListener("keydown", (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const onSlider = event.target === byId("slider");
    // Space presses a button that has the focus, as anywhere; elsewhere it plays.
    if (event.key === " " && event.target.tagName === "BUTTON") return;
    const keys = {
      ArrowRight: () => { pause(); go(step + 1); },
      ArrowLeft: () => { pause(); go(step - 1); },
      Home: () => { pause(); go(0); },
      End: () => { pause(); go(path.length); },
      p: play, P: play, " ": play,
      "-": () => faster(-1), "_": () => faster(-1), "+": () => faster(1), "=": () => faster(1),
      "1": () => take(0), "2": () => take(1),
    };
    // The slider steps by itself with the arrows, Home and End.
    if (!(event.key in keys) || (onSlider && event.key.length > 1 && event.key !== " ")) return;
    event.preventDefault();
    keys[event.key]();
  });

  const source = run.transcript !== "" ? "The run of " + run.source + ": the schedule the explainer gives for it, " + run.schedule + ", replayed on the real workers."
                                      : "The schedule " + (run.schedule === "" ? "of no step" : run.schedule) + ", replayed on the real workers.";
  // Where the schedule given is not shown to its end, and why.
  const end = node(nodeAt(given.moves.length));
  const past = " Its steps shown end at step " + given.moves.length + ", before the schedule's end: ";
  byId("source").textContent = source + (given.stuck === null ? ""
      : end.fault !== "" ? past + "the run stops at its fault there."
      : end.unexplored ? past + "the page holds no more of this loop's states."
      : " Its step " + (given.moves.length + 1) + " asks " + (given.stuck < 0 ? "for no worker" : names[given.stuck % 2]) + " for a locked step it cannot take there: the steps shown end before it.");
  byId("marks").textContent = (run.transcript !== "" ? "The solid line is the transcript's path, as the explainer draws it. " : "") +
      "The dotted line is the schedule shown, up to this step; the ringed place, labelled with the step, is where this step leaves the run.";
  fromAddress();
  document.body.dataset.ready = "yes";
})();
