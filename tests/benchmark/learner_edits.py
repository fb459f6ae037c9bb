#!/usr/bin/env python3
"""learner_edits.py TREE [NAME...]: learner-like edits of src/workers.cpp,
each searched as a learner would (cmake --workflow --preset search in
TREE, a clone of this tree the edits may write over), by hand, not as a
test. Prints each edit's verdict, whether a wrong one names a replay, and
the seconds its workflow took (build after the edit, and the search).

Verdicts: "right" (every test passed), "cannot vouch" (no failure, a test
skipped saying "cannot vouch for"), "wrong" (a test failed). Each edit says
the verdict a sound search must give it: a loop that yields other than
once after each release breaks a rule of the program's loop, though what
it writes may be a transcript of the program.
"""
import os
import re
import subprocess
import sys
import time

# (name, verdict expected, [(text of the shipped loop, text in its place)])
LOCK_STEP = """    EnterCriticalSection(&SharedTextLock);
    if (text.length() >= PrintThreshold) {
      std::cout << text;
      text = created;
    } else {
      text += added;
    }
    LeaveCriticalSection(&SharedTextLock);
"""
EDITS = [
    ("shipped", "right", []),
    ("const_char_pointers", "right", [
        ("std::string_view Created1", "const char *Created1"),
        ("std::string_view Added1", "const char *Added1"),
        ("std::string_view Created2", "const char *Created2"),
        ("std::string_view Added2", "const char *Added2"),
        ("static_assert(Created1.size() == Created2.size() &&\n              Added1.size() == Added2.size());\n"
         "static_assert(Created1.size() + 2 * Added1.size() < PrintThreshold);\n"
         "static_assert(Created1.size() + 3 * Added1.size() == SharedTextMaxLength);\n", ""),
        ("std::string_view created,\n              std::string_view added",
         "const char *created,\n              const char *added")]),
    ("string_reference_parameters", "right", [
        ("constexpr std::string_view Created1", "const std::string Created1"),
        ("constexpr std::string_view Added1", "const std::string Added1"),
        ("constexpr std::string_view Created2", "const std::string Created2"),
        ("constexpr std::string_view Added2", "const std::string Added2"),
        ("static_assert(Created1.size() == Created2.size() &&\n              Added1.size() == Added2.size());\n"
         "static_assert(Created1.size() + 2 * Added1.size() < PrintThreshold);\n"
         "static_assert(Created1.size() + 3 * Added1.size() == SharedTextMaxLength);\n", ""),
        ("unsigned Work(std::string &text, std::string_view created,\n              std::string_view added)",
         "unsigned Work(std::string &text, const std::string &created,\n              const std::string &added)")]),
    ("strings_built_on_first_call", "right", [
        ("unsigned Work(std::string &text, std::string_view created,\n              std::string_view added)",
         "unsigned Work(std::string &text, const std::string &created,\n              const std::string &added)"),
        ("return Work(*static_cast<std::string *>(sharedText), Created1, Added1);",
         "static const std::string created(Created1), added(Added1);\n"
         "  return Work(*static_cast<std::string *>(sharedText), created, added);"),
        ("return Work(*static_cast<std::string *>(sharedText), Created2, Added2);",
         "static const std::string created(Created2), added(Added2);\n"
         "  return Work(*static_cast<std::string *>(sharedText), created, added);")]),
    ("const_string_texts", "right", [
        ("constexpr std::string_view Created1", "const std::string Created1"),
        ("constexpr std::string_view Added1", "const std::string Added1"),
        ("constexpr std::string_view Created2", "const std::string Created2"),
        ("constexpr std::string_view Added2", "const std::string Added2"),
        ("static_assert(Created1.size() == Created2.size() &&\n              Added1.size() == Added2.size());\n"
         "static_assert(Created1.size() + 2 * Added1.size() < PrintThreshold);\n"
         "static_assert(Created1.size() + 3 * Added1.size() == SharedTextMaxLength);\n", "")]),
    ("count_returned", "right", [
        ("  for (int pass = 0; pass < Passes; ++pass) {",
         "  unsigned lines = 0;\n  for (int pass = 0; pass < Passes; ++pass) {"),
        ("      std::cout << text;\n", "      std::cout << text;\n      ++lines;\n"),
        ("  return 0;\n}\n\n}  // namespace", "  return lines > 0 ? 0 : 1;\n}\n\n}  // namespace")]),
    ("length_kept", "right", [
        ("    if (text.length() >= PrintThreshold) {",
         "    const std::size_t length = text.length();\n    if (length >= PrintThreshold) {")]),
    ("flush_manipulator", "right", [("std::cout << text;", "std::cout << text << std::flush;")]),
    ("stream_write", "right", [
        ("std::cout << text;",
         "std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));")]),
    ("c_str_insert", "right", [("std::cout << text;", "std::cout << text.c_str();")]),
    ("printf", "right", [("std::cout << text;", "std::printf(\"%s\", text.c_str());"),
                         ("#include <iostream>", "#include <cstdio>\n#include <iostream>")]),
    ("fputs", "right", [("std::cout << text;", "std::fputs(text.c_str(), stdout);"),
                        ("#include <iostream>", "#include <cstdio>\n#include <iostream>")]),
    ("fwrite", "right", [("std::cout << text;", "std::fwrite(text.data(), 1, text.size(), stdout);"),
                         ("#include <iostream>", "#include <cstdio>\n#include <iostream>")]),
    ("catch_rethrow", "right", [(LOCK_STEP,
        "    EnterCriticalSection(&SharedTextLock);\n    try {\n"
        "      if (text.length() >= PrintThreshold) {\n        std::cout << text;\n"
        "        text = created;\n      } else {\n        text += added;\n      }\n"
        "    } catch (...) {\n      LeaveCriticalSection(&SharedTextLock);\n      throw;\n    }\n"
        "    LeaveCriticalSection(&SharedTextLock);\n")]),
    ("line_count_under_lock", "right", [
        ("      std::cout << text;\n", "      std::cout << text;\n      ++linesWritten;\n"),
        ("constexpr int Passes = 25;", "constexpr int Passes = 25;\nint linesWritten = 0;")]),
    ("while_loop", "right", [
        ("  for (int pass = 0; pass < Passes; ++pass) {", "  int pass = 0;\n  while (pass < Passes) {"),
        ("    Sleep(0);  // only after the release: a yield must not hold the lock\n  }",
         "    Sleep(0);\n    ++pass;\n  }")]),
    ("postfix_increment", "right", [("++pass)", "pass++)")]),
    ("size_not_length", "right", [("text.length() >=", "text.size() >=")]),
    ("append_assign", "right", [("text = created;", "text.assign(created);"),
                                ("text += added;", "text.append(added);")]),
    ("clear_then_add", "right", [("      text = created;\n", "      text.clear();\n      text += created;\n")]),
    ("sleep_one", "right", [("Sleep(0);  //", "Sleep(1);  //")]),
    ("sleep_first", "wrong", [
        ("  for (int pass = 0; pass < Passes; ++pass) {\n    EnterCriticalSection",
         "  for (int pass = 0; pass < Passes; ++pass) {\n    Sleep(0);\n    EnterCriticalSection"),
        ("    Sleep(0);  // only after the release: a yield must not hold the lock\n", "")]),
    ("no_sleep", "wrong", [("    Sleep(0);  // only after the release: a yield must not hold the lock\n", "")]),
    ("greater_than", "right", [("text.length() >= PrintThreshold", "text.length() > PrintThreshold")]),
    ("branches_swapped", "right", [(
        "    if (text.length() >= PrintThreshold) {\n      std::cout << text;\n      text = created;\n"
        "    } else {\n      text += added;\n    }\n",
        "    if (text.length() < PrintThreshold) {\n      text += added;\n    } else {\n"
        "      std::cout << text;\n      text = created;\n    }\n")]),
    ("step_function", "right", [
        ("// One worker's run;",
         "void Step(std::string &text, std::string_view created, std::string_view added) {\n"
         "  if (text.length() >= PrintThreshold) {\n    std::cout << text;\n    text = created;\n"
         "  } else {\n    text += added;\n  }\n}\n\n// One worker's run;"),
        ("    if (text.length() >= PrintThreshold) {\n      std::cout << text;\n      text = created;\n"
         "    } else {\n      text += added;\n    }\n    LeaveCriticalSection",
         "    Step(text, created, added);\n    LeaveCriticalSection")]),
    ("lock_guard_class", "right", [
        ("// One worker's run;",
         "struct Held {\n  Held() { EnterCriticalSection(&SharedTextLock); }\n"
         "  ~Held() { LeaveCriticalSection(&SharedTextLock); }\n  Held(const Held &) = delete;\n"
         "  Held &operator=(const Held &) = delete;\n};\n\n// One worker's run;"),
        (LOCK_STEP, "    {\n      const Held held;\n      if (text.length() >= PrintThreshold) {\n"
                    "        std::cout << text;\n        text = created;\n      } else {\n"
                    "        text += added;\n      }\n    }\n")]),
    ("unsigned_pass", "right", [("for (int pass = 0;", "for (unsigned pass = 0;"),
                                ("constexpr int Passes", "constexpr unsigned Passes")]),
    ("count_down", "right", [("for (int pass = 0; pass < Passes; ++pass)", "for (int pass = Passes; pass > 0; --pass)")]),
    ("try_lock_spin", "right", [(
        "  for (int pass = 0; pass < Passes; ++pass) {\n    EnterCriticalSection(&SharedTextLock);",
        "  for (int pass = 0; pass < Passes; ++pass) {\n"
        "    while (!TryEnterCriticalSection(&SharedTextLock)) {\n      Sleep(0);\n    }")]),
    # Wrong ones.
    ("no_lock", "wrong", [(LOCK_STEP, LOCK_STEP.replace("    EnterCriticalSection(&SharedTextLock);\n", "")
                                                 .replace("    LeaveCriticalSection(&SharedTextLock);\n", ""))]),
    ("length_before_lock", "wrong", [(
        "    EnterCriticalSection(&SharedTextLock);\n    if (text.length() >= PrintThreshold) {",
        "    const bool full = text.length() >= PrintThreshold;\n"
        "    EnterCriticalSection(&SharedTextLock);\n    if (full) {")]),
    ("two_steps", "wrong", [("      std::cout << text;\n      text = created;\n",
        "      std::cout << text;\n      LeaveCriticalSection(&SharedTextLock);\n"
        "      EnterCriticalSection(&SharedTextLock);\n      text = created;\n")]),
    ("yield_holding_lock", "wrong", [("      text += added;\n", "      text += added;\n      Sleep(0);\n")]),
    ("release_forgotten", "wrong", [("      text = created;\n    } else {", "      text = created;\n      continue;\n    } else {")]),
    ("uninitialised_pass", "wrong", [("for (int pass = 0; pass < Passes; ++pass)", "int pass;\n  for (; pass < Passes; ++pass)")]),
    ("pass_missing", "wrong", [("pass < Passes;", "pass < Passes - 1;")]),
    ("pass_extra", "wrong", [("pass < Passes;", "pass <= Passes;")]),
    ("five_additions", "wrong", [("    if (text.length() >= PrintThreshold) {", "    if (pass % 5 == 4) {")]),
    ("creation_unlocked", "wrong", [(
        "  EnterCriticalSection(&SharedTextLock);\n  if (text.empty()) {\n    text = created;\n  }\n"
        "  LeaveCriticalSection(&SharedTextLock);\n",
        "  if (text.empty()) {\n    text = created;\n  }\n")]),
    ("wait_unlocked", "wrong", [(
        "  EnterCriticalSection(&SharedTextLock);\n  if (text.empty()) {\n    text = created;\n  }\n"
        "  LeaveCriticalSection(&SharedTextLock);\n",
        "  if (created == Created2) {\n    while (text.empty()) {\n      Sleep(0);\n    }\n  } else {\n"
        "    EnterCriticalSection(&SharedTextLock);\n    text = created;\n"
        "    LeaveCriticalSection(&SharedTextLock);\n  }\n")]),
    ("wait_holding_lock", "wrong", [(
        "    EnterCriticalSection(&SharedTextLock);\n    if (text.length() >= PrintThreshold) {",
        "    EnterCriticalSection(&SharedTextLock);\n"
        "    while (text.size() >= added.size() &&\n"
        "           text.compare(text.size() - added.size(), added.size(), added) == 0) {\n"
        "      Sleep(0);\n    }\n    if (text.length() >= PrintThreshold) {")]),
    ("endl", "wrong", [("std::cout << text;", "std::cout << text << std::endl;")]),
    ("puts", "wrong", [("std::cout << text;", "std::puts(text.c_str());"),
                       ("#include <iostream>", "#include <cstdio>\n#include <iostream>")]),
    ("write_unlocked", "wrong", [(LOCK_STEP,
        "    bool full = false;\n    EnterCriticalSection(&SharedTextLock);\n"
        "    full = text.length() >= PrintThreshold;\n    if (!full) {\n      text += added;\n    }\n"
        "    LeaveCriticalSection(&SharedTextLock);\n    if (full) {\n      std::cout << text;\n"
        "      EnterCriticalSection(&SharedTextLock);\n      text = created;\n"
        "      LeaveCriticalSection(&SharedTextLock);\n    }\n")]),
    ("restart_with_addition", "wrong", [("      text = created;\n", "      text = added;\n")]),
    ("texts_crossed", "wrong", [("Created2, Added2);", "Created2, Added1);")]),
    ("sleeps_for_ever_at_end", "wrong", [("  return 0;\n}\n\n}  // namespace",
        "  if (created == Created2) {\n    Sleep(INFINITE);\n  }\n  return 0;\n}\n\n}  // namespace")]),
    ("static_count_unlocked", "wrong", [
        ("    Sleep(0);  // only after the release: a yield must not hold the lock\n",
         "    ++unlockedCount;\n    Sleep(0);\n"),
        ("constexpr int Passes = 25;", "constexpr int Passes = 25;\nint unlockedCount = 0;")]),
    ("rand_yield", "cannot vouch", [
        ("    Sleep(0);  // only after the release: a yield must not hold the lock\n",
         "    Sleep(static_cast<DWORD>(std::rand() % 2));\n"),
        ("#include <iostream>", "#include <cstdlib>\n#include <iostream>")]),
    ("getenv_yield", "cannot vouch", [
        ("    Sleep(0);  // only after the release: a yield must not hold the lock\n",
         "    Sleep(std::getenv(\"SHARED_TEXT_SLOW\") != nullptr ? 1 : 0);\n"),
        ("#include <iostream>", "#include <cstdlib>\n#include <iostream>")]),
]


def edited(shipped, edits):
    text = shipped
    for old, new in edits:
        if old not in text:
            raise SystemExit("edit does not apply: %r" % old[:60])
        text = text.replace(old, new, 1)
    return text


def main():
    tree = sys.argv[1]
    chosen = set(sys.argv[2:])
    source = os.path.join(tree, "src", "workers.cpp")
    with open(source) as stream:
        shipped = stream.read()
    print("%d CPUs, load %.1f at the start" % (os.cpu_count(), os.getloadavg()[0]))
    results = []
    try:
        for name, expected, edits in EDITS:
            if chosen and name not in chosen:
                continue
            with open(source, "w") as stream:
                stream.write(edited(shipped, edits))
            started = time.monotonic()
            done = subprocess.run(["cmake", "--workflow", "--preset", "search"], cwd=tree,
                                  capture_output=True, text=True,
                                  env=dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL="8"))
            seconds = time.monotonic() - started
            out = done.stdout + done.stderr
            if done.returncode != 0:
                verdict = "wrong"
            elif "cannot vouch for" in out:
                verdict = "cannot vouch"
            else:
                verdict = "right"
            replay = bool(re.search(r"--replay=[0-9x,]+", out))
            log = os.path.join(tree, "build", "learner-%s.log" % name)
            with open(log, "w") as stream:
                stream.write(out)
            print("%-28s expected %-12s got %-12s%s %6.1f s" % (
                name, expected, verdict, " replay" if replay else "       ", seconds), flush=True)
            results.append((name, expected, verdict, replay))
    finally:
        with open(source, "w") as stream:
            stream.write(shipped)
    wrong = [r for r in results if r[1] != r[2] or (r[1] == "wrong" and not r[3])]
    print("%d edits, %d as expected (wrong ones with a replay), load %.1f at the end"
          % (len(results), len(results) - len(wrong), os.getloadavg()[0]))
    for name, expected, verdict, replay in wrong:
        print("  %s: expected %s, got %s%s" % (name, expected, verdict,
                                               "" if replay or expected != "wrong" else ", no replay"))


if __name__ == "__main__":
    main()
