#!/usr/bin/env python3
"""check_worker_objects.py NM OBJDUMP LIBRARY: what the build's own worker
objects refer to and execute gives a worker nothing to go by but its step
count and the text.

The search over every schedule visits each state once. That is sound only if
a worker's next step depends on the state alone. So this reads the machine
code itself and its relocations, whatever names the symbols have or lack:
- no code but static initialisation refers to writable storage of the
  objects' own, static or thread-local, named or not (a static named
  asm(".L...") is in no symbol table, but its relocation still names its
  section); nor does any read-only table hold the address of some;
- no instruction reads a clock, a random source, the processor's own state
  or the kernel (rdtsc, rdrand, cpuid, syscall and the like), nor memory
  through a segment register (thread storage) but the stack protector's
  canary;
- outside the objects, the code reaches only the lock, the yield, and the
  string and stream operations: those the linker finds by name.
A change of the bytes of the lock or of std::cout, which the code may
reach, is for the controlled scheduler to see, at run time.
"""
import re
import subprocess
import sys

# Unwinding tables: read by the unwinder, not by the code. In a unit that
# can throw they hold the address of the unwinder's writable pointer to the
# C++ personality routine, set once by the loader.
UNWIND_TABLES = re.compile(r"^\.(eh_frame|gcc_except_table|pdata|xdata)")
# What the loader runs before main and at exit: their functions, and what
# those alone refer to, are the static initialisation (the construction of
# std::__ioinit, that <iostream> puts in every unit, and its destruction).
INIT_ARRAYS = re.compile(r"^\.(init_array|fini_array|ctors|dtors)")
# Written by the loader only, then made read-only (RELRO).
RELRO = re.compile(r"^\.data\.rel\.ro")

FORBIDDEN = {}
for what, mnemonics in [
        ("reads a clock", "rdtsc rdtscp rdpmc tpause umwait umonitor"),
        ("reads a random source", "rdrand rdseed"),
        ("reads the processor's own state",
         "cpuid rdpid xgetbv rdpkru rdfsbase rdgsbase rdsspd rdsspq rdmsr "
         "sgdt sidt sldt smsw str lsl lar in ins xbegin xtest"),
        ("calls the kernel",
         "syscall sysenter int int1 into vmcall vmmcall hlt monitor mwait")]:
    FORBIDDEN.update(dict.fromkeys(mnemonics.split(), what))
# How objdump spells them: a size suffix, a prefix before them.
SIZE_SUFFIX = re.compile(r"^(in|ins|str|smsw|lsl|lar)[bwlq]$")
PREFIXES = {"lock", "rep", "repz", "repnz", "repe", "repne", "notrack", "bnd",
            "data16", "addr32", "cs", "ds", "es", "ss", "fs", "gs", "rex", "rex.W"}
SEGMENT = re.compile(r"%[fg]s:")
# The stack protector's canary: compared, never acted on (x86-64, i386).
CANARY = re.compile(r"%fs:0x28\b|%gs:0x14\b")

# What a worker may reach outside its objects, as nm names it demangled
# (natively, and for 32-bit and 64-bit Windows), and what the compiler and a
# sanitizer add.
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

INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\t([0-9a-f ]+)\t([^\t]*)(?:\t([0-9a-f]+): (\S+)\t(.*))?$")
FUNCTION = re.compile(r"^([0-9a-f]+) <(.+)>:$")
DIRECT = re.compile(r"^\S+\s+([0-9a-f]+) <")
RELOCATION = re.compile(r"^([0-9a-f]+)\s+(\S+)\s+(.+)$")
ADDEND = re.compile(r"^(.*?)([+-]0x[0-9a-f]+)?$")


def run(tool, *arguments):
    return subprocess.run([tool, *arguments], capture_output=True, text=True,
                          check=True).stdout


class Objects:
    """The object file in LIBRARY as objdump and nm see it."""

    def __init__(self, nm, objdump, library):
        members = run(nm, library).count(":\n")
        if members > 1:
            raise SystemExit("FAILED: %s holds %d objects; this reads one" % (library, members))
        self.rel = "file format pe-" in run(objdump, "-f", library)  # addends in the bytes
        self.sections = {}  # name: flags
        for line in run(objdump, "-h", "-w", library).splitlines():
            fields = line.split(None, 7)
            if len(fields) == 8 and fields[0].isdigit():
                self.sections[fields[1]] = set(fields[7].replace(",", " ").split())
        self.symbols = {}  # defined symbol: (section, value, size)
        for line in run(nm, "-C", "--defined-only", "--format=sysv", library).splitlines():
            fields = [field.strip() for field in line.split("|")]
            if len(fields) == 7 and fields[1]:
                self.symbols[fields[0]] = (fields[6], int(fields[1], 16), int(fields[4] or "0", 16))
        self.functions = {}  # section: [(start, name)]
        self.code = []  # (section, function, address, bytes, text, relocation)
        section = function = None
        for line in run(objdump, "-d", "-r", "-w", "-C", "--insn-width=16", library).splitlines():
            if line.startswith("Disassembly of section "):
                section = line[len("Disassembly of section "):-1]
            elif FUNCTION.match(line):
                start, function = FUNCTION.match(line).groups()
                self.functions.setdefault(section, []).append((int(start, 16), function))
            elif INSTRUCTION.match(line):
                address, raw, text, at, kind, target = INSTRUCTION.match(line).groups()
                relocation = (int(at, 16), kind, target) if at else None
                # objdump's comment, after the instruction, gives the place a
                # reference relative to the instruction reaches, relocated or not.
                text, _, comment = text.partition("#")
                near = re.match(r"\s*([0-9a-f]+) <", comment)
                if "(%rip)" in text and near and not relocation:
                    relocation = (None, None, int(near.group(1), 16))
                self.code.append((section, function, int(address, 16),
                                  bytes.fromhex(raw.replace(" ", "")), text.strip(), relocation))
        self.data_relocations = {}  # section: [(offset, kind, target)]
        section = None
        for line in run(objdump, "-r", "-w", "-C", library).splitlines():
            if line.startswith("RELOCATION RECORDS FOR ["):
                section = line[len("RELOCATION RECORDS FOR ["):-2]
            elif "CODE" not in self.sections.get(section, {"CODE"}) and RELOCATION.match(line):
                offset, kind, target = RELOCATION.match(line).groups()
                self.data_relocations.setdefault(section, []).append((int(offset, 16), kind, target))
        self.contents = {}
        if self.rel:
            for section in self.data_relocations:
                self.contents[section] = self.read(objdump, library, section)

    @staticmethod
    def read(objdump, library, section):
        dump = run(objdump, "-s", "-j", section, library)
        words = [line[6:41].split() for line in dump.splitlines() if line.startswith(" ")]
        return bytes.fromhex("".join(word for line in words for word in line))

    def writable(self, section):
        flags = self.sections.get(section, set())
        return ("ALLOC" in flags and not flags & {"READONLY", "CODE"}
                and not RELRO.match(section))

    def resolve(self, kind, target, field, at, following):
        """Where a relocation points: (section, offset), or (None, name) for
        a symbol outside the objects. field holds the bytes at the place
        relocated, at its offset in them; following is how many bytes of the
        instruction come after the place (0 for data)."""
        name, addend = ADDEND.match(target).groups()
        if self.rel:
            size = 8 if kind.endswith("ADDR64") else 4
            value = int.from_bytes(field[at:at + size], "little", signed=True)
        else:
            value = int(addend, 16) if addend else 0
        if re.search(r"PC|PLT|REL32|DISP", kind):
            # Relative to the end of the field, as the processor counts from
            # the end of the instruction: the bytes after the field count.
            value += following - 4 if self.rel else following
        if name in self.sections:
            return name, value
        if name in self.symbols:
            section, start, _ = self.symbols[name]
            return section, start + value
        return None, name

    def function_at(self, section, offset):
        starts = [entry for entry in self.functions.get(section, []) if entry[0] <= offset]
        return (section, starts[-1][1]) if starts else None

    def object_at(self, section, offset):
        for name, (where, start, size) in self.symbols.items():
            if where == section and start <= offset < start + max(size, 1) \
                    and not name.startswith("."):
                return " (%s)" % name
        return ""


def short(function):
    """A function's name without its parameters, which can fill a line."""
    if not function.endswith(")"):
        return function
    depth = 0
    for at in range(len(function) - 1, -1, -1):
        depth += {")": 1, "(": -1}.get(function[at], 0)
        if depth == 0:
            return function[:at]
    return function


def instruction_faults(objects, checked):
    faults = []
    for section, function, _, _, text, _ in objects.code:
        if (section, function) not in checked:
            continue
        words = text.split()
        while words and words[0] in PREFIXES:
            words.pop(0)
        mnemonic = words[0] if words else ""
        base = SIZE_SUFFIX.sub(r"\1", mnemonic)
        if base in FORBIDDEN:
            faults.append("%s executes %s: it %s" % (short(function), mnemonic, FORBIDDEN[base]))
        elif SEGMENT.search(text) and not CANARY.search(text):
            faults.append("%s reads thread storage through a segment register: %s"
                          % (short(function), text))
    return faults


def main():
    nm, objdump, library = sys.argv[1:]
    objects = Objects(nm, objdump, library)

    # Every reference each function makes, by relocation or by a direct jump.
    references = {}  # (section, function): [(instruction index, (section, offset) or (None, name))]
    for index, (section, function, address, raw, text, relocation) in enumerate(objects.code):
        if relocation and relocation[0] is None:  # resolved by the assembler
            where = (section, relocation[2])
        elif relocation:
            at, kind, target = relocation
            where = objects.resolve(kind, target, raw, at - address, address + len(raw) - at)
        elif DIRECT.match(text) and re.match(r"(call|j)", text):
            where = (section, int(DIRECT.match(text).group(1), 16))
        else:
            continue
        references.setdefault((section, function), []).append((index, where))
    calls = {caller: {objects.function_at(*where) for _, where in targets if where[0]} - {None}
             for caller, targets in references.items()}

    # Static initialisation: what the loader's tables start, and what that
    # alone refers to; never what any other code refers to too.
    static = set()
    for section, entries in objects.data_relocations.items():
        if INIT_ARRAYS.match(section):
            for offset, kind, target in entries:
                static.add(objects.function_at(*objects.resolve(
                    kind, target, objects.contents.get(section, b""), offset, 0)))
    static.discard(None)
    grown = True
    while grown:
        grown = False
        for caller in list(static):
            for callee in calls.get(caller, ()):
                if callee not in static:
                    static.add(callee)
                    grown = True
    shrunk = True
    while shrunk:
        others = {callee for caller, callees in calls.items() if caller not in static
                  for callee in callees}
        shrunk = bool(static & others)
        static -= others
    everything = {(section, name) for section, entries in objects.functions.items()
                  for _, name in entries}
    checked = everything - static

    faults = []
    for caller, targets in references.items():
        if caller not in checked:
            continue
        for index, (section, offset) in targets:
            if section and objects.writable(section) and not sanitizer_record(objects, index):
                faults.append("%s refers to writable storage: %s+0x%x%s"
                              % (short(caller[1]), section, offset,
                                 objects.object_at(section, offset)))
    for section, entries in objects.data_relocations.items():
        if "ALLOC" in objects.sections.get(section, ()) and not objects.writable(section) \
                and not UNWIND_TABLES.match(section):
            for offset, kind, target in entries:
                where = objects.resolve(kind, target, objects.contents.get(section, b""), offset, 0)
                if where[0] and objects.writable(where[0]):
                    faults.append("read-only %s+0x%x holds the address of writable storage: %s+0x%x"
                                  % (section, offset, *where))
    faults += instruction_faults(objects, checked)

    allowed = re.compile("|".join("(?:%s)" % pattern for pattern in ALLOWED_CALLS))
    for line in run(nm, "-C", "--undefined-only", library).splitlines():
        kind_and_name = line.split(None, 1)
        if len(kind_and_name) == 2 and kind_and_name[0] == "U" \
                and not allowed.fullmatch(kind_and_name[1].strip()):
            faults.append("calls %s" % kind_and_name[1].strip())
    if faults:
        raise SystemExit("FAILED: the worker objects in %s:\n  %s"
                         % (library, "\n  ".join(dict.fromkeys(faults))))
    print("the worker objects keep no state of their own, read no clock and call "
          "only the lock, the yield and the string and stream operations "
          "(%d functions checked, %d of static initialisation)" % (len(checked), len(static)))


def sanitizer_record(objects, index):
    """UndefinedBehaviorSanitizer hands each of its handlers the address of
    its own record of the check, which the handler marks once it has
    reported: a load of that address into the first argument, for the next
    call, a __ubsan_handle_ routine. Nothing of the workers' own."""
    text = objects.code[index][4]
    if not re.match(r"lea\s+\S+,%rdi$", text):
        return False
    for _, _, _, _, later, relocation in objects.code[index + 1:]:
        if re.match(r"(call|jmp)", later):
            return bool(relocation) and str(relocation[2]).startswith("__ubsan_handle_")
    return False


if __name__ == "__main__":
    main()
