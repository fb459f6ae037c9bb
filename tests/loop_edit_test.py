#!/usr/bin/env python3
"""A learner's edit of the loop shows on its page after the build alone:
loop_edit_test.py CMAKE NINJA BUILD_FOLDER LOOP EMBEDDED EXPLAINER

Read from the build's own graph, without touching the loop (other tests
read it as they run):
- the file the explainer's page takes the loop from (EMBEDDED) is made
  from LOOP, so an edit makes it again, and the explainer is linked from it;
- LOOP is not among what configures the build again: nothing in the build
  depends on the loop's text, and no configure runs for an edit;
- the file made from LOOP holds LOOP's bytes as they are now, and made from
  a copy with a comment added, it holds the comment.
"""
import os
import re
import subprocess
import sys
import tempfile


def fail(message):
    raise SystemExit("FAILED: " + message)


def query(ninja, build, target):
    """Ninja's inputs of TARGET, as absolute paths."""
    out = subprocess.run([ninja, "-C", build, "-t", "query", target], check=True,
                         capture_output=True, text=True).stdout
    inputs, reading = set(), False
    for line in out.splitlines():
        if re.match(r"^  input:", line):
            reading = True
        elif re.match(r"^  outputs:", line):
            reading = False
        elif reading:
            path = line.strip().lstrip("|").strip()
            if path:
                inputs.add(os.path.normpath(os.path.join(build, path)))
    return inputs


def every_input(ninja, build, target):
    """Every input TARGET is built from, however deep, as absolute paths."""
    out = subprocess.run([ninja, "-C", build, "-t", "inputs", target], check=True,
                         capture_output=True, text=True).stdout
    return {os.path.normpath(os.path.join(build, line)) for line in out.splitlines() if line}


def embedded_bytes(path):
    with open(path, encoding="utf-8") as file:
        text = file.read()
    found = re.search(r"LoopSource\[\] = \{(.*?)0x00\};", text, re.S)
    if not found:
        fail(path + " holds no loop's bytes")
    return bytes(int(byte, 16) for byte in re.findall(r"0x([0-9a-f]{2}),", found.group(1)))


def embed(cmake, embedder, source, output):
    subprocess.run([cmake, "-DSOURCE=" + source, "-DNAME=src/workers.cpp",
                    "-DOUTPUT=" + output, "-P", embedder], check=True)
    return embedded_bytes(output)


def main():
    cmake, ninja, build, loop, embedded, explainer = sys.argv[1:]
    build, loop, embedded = (os.path.abspath(path) for path in (build, loop, embedded))
    problems = []
    if loop not in query(ninja, build, embedded):
        problems.append("%s is not made from %s: an edit would not reach the page"
                        % (embedded, loop))
    if embedded not in every_input(ninja, build, explainer):
        problems.append("%s is not built from %s" % (explainer, embedded))
    if loop in query(ninja, build, "build.ninja"):
        problems.append("%s is among what configures the build again" % loop)
    with open(loop, "rb") as file:
        now = file.read()
    if embedded_bytes(embedded) != now:
        problems.append("%s does not hold %s as it is now" % (embedded, loop))
    embedder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake",
                            "embed_loop.cmake")
    comment = b"// A learner's note.\n"
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, "workers.cpp")
        with open(copy, "wb") as file:
            file.write(comment + now)
        if embed(cmake, embedder, copy, os.path.join(scratch, "made.cpp")) != comment + now:
            problems.append("the loop's file with a comment added is not what is made from it")
    if problems:
        fail("\n".join(problems))
    print("an edit of %s makes %s again, which the explainer is linked from, with no "
          "configure; it holds the file's bytes" % (loop, os.path.basename(embedded)))


if __name__ == "__main__":
    main()
