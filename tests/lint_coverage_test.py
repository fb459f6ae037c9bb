#!/usr/bin/env python3
"""Every file of our own code is in some lint's list:
lint_coverage_test.py TOP LIST...

Our own code is each C or C++ source, header or inline part, Python
script, HTML page or JavaScript file of the tree at TOP: the files git tracks there and those it
neither tracks nor ignores (a file just added counts), or, outside a git
checkout, every such file below TOP but the build folders. Each LIST is the
file a lint's test reads its files from, one a line, named from TOP; the
build writes them (tests/CMakeLists.txt) from the folders its targets use,
so a file in a folder no target uses, or of a kind no lint reads, is in
none, and fails here with its name.
"""
import os
import subprocess
import sys

# Every kind of file a C++ or a page's code may be written in, whether or
# not a lint reads that kind: a kind none reads fails here, by its name.
OURS = (".cpp", ".cc", ".cxx", ".c", ".h", ".hpp", ".hh", ".hxx", ".inl", ".ipp", ".tpp",
        ".py", ".html", ".js", ".mjs", ".cjs")


def our_files(top):
    try:
        listed = subprocess.run(["git", "-C", top, "ls-files", "--cached", "--others",
                                 "--exclude-standard", "-z"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, check=True).stdout
        names = [name for name in listed.decode().split("\0") if name]
    except (OSError, subprocess.CalledProcessError):
        names = []
        for folder, subfolders, files in os.walk(top):
            subfolders[:] = [sub for sub in subfolders
                             if sub not in ("build", ".git", "node_modules")]
            names += [os.path.relpath(os.path.join(folder, name), top) for name in files]
    return sorted(name for name in names
                  if name.endswith(OURS) and os.path.isfile(os.path.join(top, name)))


def main():
    top, *lists = sys.argv[1:]
    linted = {}
    for path in lists:
        with open(path, encoding="utf-8") as file:
            for name in file.read().split():
                linted.setdefault(os.path.normpath(name), []).append(
                    os.path.splitext(os.path.basename(path))[0])
    ours = our_files(top)
    unlinted = [name for name in ours if name not in linted]
    if not ours:
        print("FAILED: no file of our own code found at %s" % top)
        return 1
    if unlinted:
        print("FAILED: in no lint's list (%s):\n  %s\n(a file just added to a folder the "
              "build uses is listed once the build has run again)"
              % (", ".join(os.path.basename(path) for path in lists), "\n  ".join(unlinted)))
        return 1
    print("each of %d files of our own code is in a lint's list" % len(ours))
    return 0


if __name__ == "__main__":
    sys.exit(main())
