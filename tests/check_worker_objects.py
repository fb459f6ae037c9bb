#!/usr/bin/env python3
"""check_worker_objects.py NM LIBRARY: the build's own worker objects keep
nothing between calls but what the shared text holds, and call nothing but
the lock, the yield, and the string and stream operations.

The search over every schedule visits each state once. That is sound only
if a worker's next step depends on its step count and the text alone: so no
writable static or thread-local storage of its own (the only one allowed is
the standard library's std::__ioinit, which <iostream> puts in every unit),
and no call that could bring anything else in (a clock, the environment, a
random number, another thread or lock).
"""
import re
import subprocess
import sys

WRITABLE = re.compile(r"^\.(data|bss|tdata|tbss|tls)(\.|\$|$)|^COMMON$")
READ_ONLY_AFTER_LOADING = re.compile(r"^\.data\.rel\.ro")
# std::__ioinit: <iostream> puts one in every unit. DW.ref.__gxx_personality_v0:
# the unwinder's pointer to the C++ personality routine, where a unit that
# can throw keeps it (the sanitizer builds, which compile std::string's
# members into the unit): set once by the loader, never by the program.
ALLOWED_IN_WRITABLE = {"std::__ioinit", "DW.ref.__gxx_personality_v0"}

# What a worker may reach, as nm names it demangled (natively, and for
# 32-bit and 64-bit Windows), and what the compiler and a sanitizer add.
ALLOWED_CALLS = [
    r"(winposix::)?(EnterCriticalSection|LeaveCriticalSection|Sleep)\b.*",
    r"_?_imp__?(EnterCriticalSection|LeaveCriticalSection|Sleep)(@4)?",
    r"_?SharedTextLock",
    r"std::(__cxx11::)?basic_string<char, .*",
    # std::string's own allocation, where its members are compiled into the
    # unit (ThreadSanitizer's build); that the workers never allocate is
    # program.workers-never-allocate's to show, at run time.
    r"operator new\(unsigned long\)|operator delete\(void\*, unsigned long\)",
    r"std::basic_ostream<char, .*",
    r"std::ios_base::Init::.*",
    r"std::cout|_?_ZSt4cout",
    r"std::__throw_(length|logic|out_of_range)_error.*|std::__glibcxx_assert_fail.*",
    r"_?_?(cxa_atexit|dso_handle|gxx_personality_v0|Unwind_Resume|stack_chk_fail|stack_chk_guard)",
    r"_GLOBAL_OFFSET_TABLE_|___?chkstk_ms|_?atexit|_?memcpy|_?memmove|_?strlen|_?memset",
    r"__(tsan|asan|ubsan|sanitizer)_.*",
]


def symbols(nm, library, *options):
    listing = subprocess.run([nm, "-C", *options, library], capture_output=True,
                             text=True, check=True).stdout
    return listing.splitlines()


def main():
    nm, library = sys.argv[1:]
    faults = []
    # sysv format: name | value | class | type | size | line | section
    for line in symbols(nm, library, "--defined-only", "--format=sysv"):
        fields = [field.strip() for field in line.split("|")]
        if len(fields) < 7 or not fields[2]:
            continue
        name, section = fields[0], fields[6]
        if (WRITABLE.match(section) and not READ_ONLY_AFTER_LOADING.match(section)
                and name not in ALLOWED_IN_WRITABLE and not name.startswith(".")):
            faults.append("%s is kept in writable storage (%s)" % (name, section))
    allowed = re.compile("|".join("(?:%s)" % pattern for pattern in ALLOWED_CALLS))
    for line in symbols(nm, library, "--undefined-only"):
        kind_and_name = line.split(None, 1)
        if len(kind_and_name) < 2 or kind_and_name[0] != "U":
            continue  # a member's heading, or a blank line
        name = kind_and_name[1].strip()
        if not allowed.fullmatch(name):
            faults.append("calls %s" % name)
    if faults:
        raise SystemExit("FAILED: the worker objects in %s:\n  %s" % (library, "\n  ".join(faults)))
    print("the worker objects keep no state of their own and call only the lock, "
          "the yield and the string and stream operations")


if __name__ == "__main__":
    main()
