"""Headless Chromium driven through its DevTools protocol over a pipe: open a
page, read its DOM after its script has run, press keys, take a screenshot,
and keep every console message, script error and request the page made.

Only the standard library: the protocol's messages are JSON, each ended by
a NUL byte, on descriptors 3 (to the browser) and 4 (from it)."""

import base64
import json
import os
import select
import shutil
import subprocess
import tempfile
import time

# The longest the browser may take to answer one command. Measured: a page
# of the explainer opens in 0.1 to 0.4 s and a command is answered in
# milliseconds, on 15 idle CPUs and on 2 busy ones; Chromium's own start
# took up to 3 s with the machine loaded. Ten times that, for a loaded CI.
ANSWER_LIMIT = 30.0


class BrowserError(Exception):
    pass


def chromium():
    """The browser's path, or None where it is not installed: Chromium's
    headless shell, made to be driven so, where it is; else the browser.
    Measured: the page's tests, eight at a time on 15 otherwise idle CPUs,
    took 22 s and 196 CPU-s in the shell, 38 to 42 s and 333 to 345 CPU-s
    in the browser (the CPU time of every process on the machine)."""
    for name in ("chromium-headless-shell", "chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Browser:
    def __init__(self, width=1280, height=1000):
        self.profile = tempfile.mkdtemp(prefix="page-test-")
        to_browser, self._commands = os.pipe()
        self._answers, from_browser = os.pipe()

        def descriptors():
            os.dup2(to_browser, 3)
            os.dup2(from_browser, 4)

        self.process = subprocess.Popen(
            [chromium(), "--headless", "--no-sandbox", "--disable-gpu",
             "--remote-debugging-pipe", "--no-first-run",
             "--user-data-dir=" + self.profile,
             "--window-size=%d,%d" % (width, height), "about:blank"],
            pass_fds=(3, 4), preexec_fn=descriptors, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser)
        os.close(from_browser)
        self._buffer = b""
        self._next = 0
        self.events = []
        # The problems and requests of the pages opened before this one.
        self.earlier = []
        self.earlier_requests = []
        self.url = None
        self.session = None
        target = self.command("Target.createTarget", {"url": "about:blank"})
        self.session = self.command(
            "Target.attachToTarget", {"targetId": target["targetId"], "flatten": True},
            session=False)["sessionId"]
        for domain in ("Page", "Runtime", "Network", "Log"):
            self.command(domain + ".enable")
        self.command("Emulation.setDeviceMetricsOverride",
                     {"width": width, "height": height, "deviceScaleFactor": 1,
                      "mobile": False})

    def _read(self, deadline):
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self._answers], [], [], left)[0]:
                raise BrowserError("the browser gave no answer in %.0f s" % ANSWER_LIMIT)
            block = os.read(self._answers, 1 << 16)
            if not block:
                raise BrowserError("the browser closed its pipe")
            self._buffer += block
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def command(self, method, params=None, session=True):
        self._next += 1
        message = {"id": self._next, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self._commands, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + ANSWER_LIMIT
        while True:
            answer = self._read(deadline)
            if answer.get("id") == self._next:
                if "error" in answer:
                    raise BrowserError("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})
            self.events.append(answer)

    def wait_for(self, method):
        deadline = time.monotonic() + ANSWER_LIMIT
        while not any(event.get("method") == method for event in self.events):
            self.events.append(self._read(deadline))

    def open(self, url):
        """Loads url and waits for its load event; returns the seconds from
        the navigation's start to the page's script having run."""
        # From a blank page: a new fragment of the page already open would
        # only scroll it, not load it again.
        self._keep()
        self.command("Page.navigate", {"url": "about:blank"})
        self.wait_for("Page.loadEventFired")
        self._keep()
        self.url = url
        self.command("Page.navigate", {"url": url})
        self.wait_for("Page.loadEventFired")
        return self.evaluate(
            "document.body.dataset.ready === 'yes' ? performance.now() : -1") / 1000.0

    def _keep(self):
        self.earlier += self._problems()
        self.earlier_requests += self._requests()
        self.events = []

    def evaluate(self, expression, awaited=False):
        """The value of expression in the page; awaited: of the promise it
        gives, once settled."""
        result = self.command("Runtime.evaluate",
                              {"expression": expression, "returnByValue": True,
                               "awaitPromise": awaited})
        if "exceptionDetails" in result:
            raise BrowserError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def go_to(self, fragment):
        """Sets the page's address to fragment and waits for the page to
        have taken it in: its hashchange event comes later, as a task of
        its own, and a state read before it would be the last one's."""
        self.command("Runtime.evaluate", {"awaitPromise": True, "expression": """
            new Promise((done) => {
              if (location.hash === %s) return done();
              window.addEventListener("hashchange", () => done(), {once: true});
              location.hash = %s;
            })""" % (json.dumps(fragment), json.dumps(fragment))})

    def key(self, key):
        """Presses and lets go of one key, as a keyboard would."""
        codes = {"ArrowRight": 39, "ArrowLeft": 37, "Home": 36, "End": 35,
                 "Tab": 9, "Enter": 13, " ": 32}
        code = codes.get(key, ord(key.upper()) if len(key) == 1 else 0)
        down = {"type": "keyDown", "key": key, "windowsVirtualKeyCode": code,
                "code": {" ": "Space"}.get(key, key)}
        if len(key) == 1 or key == "Enter":
            down["text"] = "\r" if key == "Enter" else key
        self.command("Input.dispatchKeyEvent", down)
        self.command("Input.dispatchKeyEvent",
                     {"type": "keyUp", "key": key, "windowsVirtualKeyCode": code})

    def screenshot(self, path):
        shot = self.command("Page.captureScreenshot", {"format": "png"})
        with open(path, "wb") as out:
            out.write(base64.b64decode(shot["data"]))

    def problems(self):
        """Console messages of the pages that are errors or warnings, and
        their uncaught script errors, since the browser started."""
        return self.earlier + self._problems()

    def _problems(self):
        found = []
        for event in self.events:
            method, params = event.get("method"), event.get("params", {})
            if method == "Runtime.exceptionThrown":
                found.append("%s: script error: %s" % (self.url, params["exceptionDetails"]))
            elif method == "Runtime.consoleAPICalled" and params["type"] in ("error", "warning", "assert"):
                found.append("%s: console %s: %s" % (self.url, params["type"], params["args"]))
            elif method == "Log.entryAdded" and params["entry"]["level"] in ("error", "warning"):
                found.append("%s: log %s: %s" % (self.url, params["entry"]["level"],
                                                 params["entry"]["text"]))
        return found

    def requests(self):
        """Each request a page made since the browser started: the page's
        address, and the one it asked for."""
        return self.earlier_requests + self._requests()

    def _requests(self):
        return [(self.url, event["params"]["request"]["url"]) for event in self.events
                if event.get("method") == "Network.requestWillBeSent"]

    def close(self):
        try:
            self.command("Browser.close", session=False)
        except (BrowserError, OSError):
            pass
        try:
            self.process.wait(ANSWER_LIMIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self._commands)
        os.close(self._answers)
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
