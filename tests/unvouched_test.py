#!/usr/bin/env python3
"""unvouched_test.py COMPILER NM OBJDUMP CMAKE INCLUDE...: a loop that calls
what the search does not model gets the worker-objects check's third
verdict, neither right nor wrong, naming each such call as nm -C names it,
and ctest's summary shows it (show_verdicts.cmake, run by CMAKE as
CTEST_CUSTOM_POST_TEST runs it).

Each case is the loop as shipped (tests/shipped/workers.cpp) with its write
under the lock replaced, compiled here with COMPILER and the INCLUDE
folders, and checked by check_worker_objects.py with NM and OBJDUMP.
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
WRITE = "      std::cout << text;\n"
UNVOUCHED = "cannot vouch for %s: it may touch what the search does not see"
# stderr's FILE as each format's objects name it: natively its own name, on
# Windows the call that gives every stream, asked here for another one.
STDERR = {"elf": "stderr", "pe-i386": "_imp____acrt_iob_func",
          "pe-x86-64": "__imp___acrt_iob_func"}

# (what the case is, the statement under the lock, the calls told): none
# for what the model holds, which the check passes.
CASES = [
    ("the loop as shipped", WRITE, []),
    ("std::endl", "      std::cout << text << std::endl;\n", []),
    ("a character and numbers",
     "      std::cout.put('>') << text.size() << ' ' << 1.5 << text.c_str();\n", []),
    ("a catch of what std::string throws",
     "      try {\n        text.erase(SharedTextMaxLength + 1);\n"
     "      } catch (const std::out_of_range &) {\n        std::cout << text;\n      }\n", []),
    ("C stdio's other writes",
     "      std::puts(text.c_str());\n      std::putchar('>');\n"
     "      std::fputc('>', stdout);\n      std::fwrite(\">\", 1, 1, stdout);\n", []),
    ("a random number", "      std::cout << text << std::rand();\n", ["rand"]),
    ("the environment",
     '      if (std::getenv("SHARED_TEXT_QUIET") == nullptr) {\n'
     "        std::cout << text;\n      }\n", ["getenv"]),
    ("another stream", "      std::cerr << text;\n", ["std::cerr"]),
    ("another FILE", "      std::fputs(text.c_str(), stderr);\n", ["STDERR"]),
    ("a file opened",
     '      std::FILE *file = std::fopen("shared-text.txt", "a");\n'
     "      std::fputs(text.c_str(), file);\n      std::fclose(file);\n",
     ["fclose", "fopen"]),
]


def check_case(folder, shipped, what, statement, calls, tools):
    """What is wrong with the case's verdict and summary, if anything."""
    compiler, nm, objdump, cmake, includes = tools
    failures = []
    source = os.path.join(folder, "loop.cpp")
    with open(source, "w", encoding="utf-8") as file:
        file.write("#include <cstdio>\n#include <cstdlib>\n#include <stdexcept>\n"
                   + shipped.replace(WRITE, statement))
    library = os.path.join(folder, "loop.o")
    subprocess.run([compiler, "-std=c++17", "-O2", "-c", source, "-o", library]
                   + ["-I" + include for include in includes], check=True)
    form = subprocess.run([objdump, "-f", library], capture_output=True,
                          text=True, check=True).stdout
    kind = next((kind for kind in STDERR if "file format " + kind in form), "elf")
    told = [UNVOUCHED % (STDERR[kind] if call == "STDERR" else call) for call in calls]
    verdicts = os.path.join(folder, "verdicts")
    result = subprocess.run(
        [sys.executable, "-B", os.path.join(HERE, "check_worker_objects.py"),
         nm, objdump, library], capture_output=True, text=True,
        env=dict(os.environ, WORKER_OBJECTS_VERDICT=os.path.join(verdicts, "a.test.txt")))
    printed = result.stdout + result.stderr
    shown = subprocess.run([cmake, "-DVERDICTS=" + verdicts, "-P",
                            os.path.join(HERE, "show_verdicts.cmake")],
                           capture_output=True, text=True, check=True)
    if shown.stdout + shown.stderr != (
            "\nThe search's verdict: neither passed nor failed\na.test (Skipped):\n%s"
            % printed if told else ""):
        failures.append("%s: the summary shows %r" % (what, shown.stderr))
    expected = (77, sorted(told)) if told else (0, [])
    got = (result.returncode, sorted(printed.splitlines()) if told else [])
    if got != expected or "FAILED" in printed or "wrong" in printed:
        failures.append("%s: exit %d, not %d, and printed:\n%s"
                        % (what, result.returncode, expected[0], printed))
    return failures


def main():
    compiler, nm, objdump, cmake, *includes = sys.argv[1:]
    with open(os.path.join(HERE, "shipped", "workers.cpp"), encoding="utf-8") as file:
        shipped = file.read()
    if WRITE not in shipped:
        raise SystemExit("FAILED: the shipped loop has no line %r" % WRITE)
    with tempfile.TemporaryDirectory() as scratch:
        def check(numbered):
            number, (what, statement, calls) = numbered
            folder = os.path.join(scratch, str(number))
            os.mkdir(folder)
            return check_case(folder, shipped, what, statement, calls,
                              (compiler, nm, objdump, cmake, includes))
        # Each case in a folder of its own, side by side: one after another
        # they took 21 s of the native suite (15 CPUs, loaded).
        with concurrent.futures.ThreadPoolExecutor() as pool:
            failures = [failure for found in pool.map(check, enumerate(CASES))
                        for failure in found]
    if failures:
        raise SystemExit("FAILED:\n" + "\n".join(failures))
    print("%d loops told as the table says" % len(CASES))


if __name__ == "__main__":
    main()
