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
import collections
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
        ("reads a clock, or waits on one",
         "rdtsc rdtscp rdpmc tpause umwait umonitor monitor mwait hlt"),
        ("reads a random source", "rdrand rdseed"),
        ("reads the processor's own state",
         "cpuid rdpid xgetbv rdpkru rdfsbase rdgsbase rdsspd rdsspq rdmsr "
         "sgdt sidt sldt smsw str lsl lar in ins xbegin xtest"),
        ("calls the kernel", "syscall sysenter int int1 into vmcall vmmcall")]:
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
    r"(winposix::)?((Try)?EnterCriticalSection|LeaveCriticalSection|Sleep)\b.*",
    r"_?_imp__?((Try)?EnterCriticalSection|LeaveCriticalSection|Sleep)(@4)?",
    r"_?SharedTextLock",
    r"std::(__cxx11::)?basic_string<char, .*",
    # std::string's own allocation, where its members are compiled into the
    # unit (ThreadSanitizer's build), its delete unsized as clang calls it;
    # that the workers never allocate is program.workers-never-allocate's to
    # show, at run time.
    r"operator new\(unsigned long\)|operator delete\(void\*(, unsigned long)?\)",
    r"std::basic_ostream<char, .*",
    r"std::ios_base::Init::.*",
    r"std::cout|_?_ZSt4cout",
    r"std::__throw_(length|logic|out_of_range)_error.*|std::__glibcxx_assert_fail.*",
    # The C personality: clang's ThreadSanitizer unwinds a frame through it.
    r"_?_?(cxa_atexit|dso_handle|g(cc|xx)_personality_v0|Unwind_Resume|stack_chk_fail|stack_chk_guard)",
    r"_GLOBAL_OFFSET_TABLE_|___?chkstk_ms|_?atexit|_?memcpy|_?memmove|_?strlen|_?memset",
    r"__(tsan|asan|ubsan|sanitizer)_.*",
    # What clang's UndefinedBehaviorSanitizer puts before a function, for its
    # check of the type a call through a pointer expects: the record of the
    # function's type, which names this read-only table.
    r"vtable for __cxxabiv1::__function_type_info",
]

# objdump -d -r -w: an instruction, its relocation on the same line.
INSTRUCTION = re.compile(
    r"^\s*([0-9a-f]+):\t([0-9a-f ]+)\t([^\t]*)(?:\t([0-9a-f]+): (\S+)\t(.*))?$")
FUNCTION = re.compile(r"^([0-9a-f]+) <(.+)>:$")
# A place in the same section: a jump's or call's target, or the one a
# reference relative to the instruction reaches, as objdump's comment
# gives it ("# 1cc <__tcf_0>").
BRANCH = re.compile(r"^(call|j)\S*\s+([0-9a-f]+) <")
NEARBY = re.compile(r"\(%rip\).*#\s*([0-9a-f]+) <")
RELOCATION = re.compile(r"^([0-9a-f]+)\s+(\S+)\s+(.+)$")
ADDEND = re.compile(r"^(.*?)([+-]0x[0-9a-f]+)?$")

# relocation: (offset in the section, kind, target as objdump writes it)
Instruction = collections.namedtuple(
    "Instruction", "section function address raw text relocation nearby")


def run(tool, *arguments):
    return subprocess.run([tool, *arguments], capture_output=True, text=True,
                          check=True).stdout


class Objects:
    """The object file in LIBRARY as objdump and nm see it."""

    def __init__(self, nm, objdump, library):
        members = run(nm, library).count(":\n")
        if members > 1:
            raise SystemExit("FAILED: %s holds %d objects; this reads one" % (library, members))
        # Windows' objects keep a relocation's addend in the bytes it changes.
        self.addends_in_bytes = "file format pe-" in run(objdump, "-f", library)
        self.sections = {}  # name: its flags
        for line in run(objdump, "-h", "-w", library).splitlines():
            fields = line.split(None, 7)
            if len(fields) == 8 and fields[0].isdigit():
                self.sections[fields[1]] = set(fields[7].replace(",", " ").split())
        self.symbols = {}  # defined symbol: (section, value, size)
        for line in run(nm, "-C", "--defined-only", "--format=sysv", library).splitlines():
            fields = [field.strip() for field in line.split("|")]
            if len(fields) == 7 and fields[1]:
                self.symbols[fields[0]] = (fields[6], int(fields[1], 16), int(fields[4] or "0", 16))
        self.functions = collections.defaultdict(list)  # section: [(start, name)]
        self.code = []
        self.read_code(objdump, library)
        self.data_relocations = collections.defaultdict(list)  # section: [relocation]
        section = None
        for line in run(objdump, "-r", "-w", "-C", library).splitlines():
            if line.startswith("RELOCATION RECORDS FOR ["):
                section = line[len("RELOCATION RECORDS FOR ["):-2]
            elif RELOCATION.match(line) and section and not self.is_code(section):
                offset, kind, target = RELOCATION.match(line).groups()
                self.data_relocations[section].append((int(offset, 16), kind, target))
        self.contents = {section: self.read_bytes(objdump, library, section)
                         for section in self.data_relocations if self.addends_in_bytes}

    def read_code(self, objdump, library):
        section = function = None
        for line in run(objdump, "-d", "-r", "-w", "-C", "--insn-width=16", library).splitlines():
            if line.startswith("Disassembly of section "):
                section = line[len("Disassembly of section "):-1]
            elif FUNCTION.match(line):
                start, function = FUNCTION.match(line).groups()
                self.functions[section].append((int(start, 16), function))
            elif INSTRUCTION.match(line):
                address, raw, text, at, kind, target = INSTRUCTION.match(line).groups()
                nearby = NEARBY.search(text) or BRANCH.match(text)
                self.code.append(Instruction(
                    section, function, int(address, 16), bytes.fromhex(raw.replace(" ", "")),
                    text.partition("#")[0].strip(), (int(at, 16), kind, target) if at else None,
                    int(nearby.groups()[-1], 16) if nearby else None))

    @staticmethod
    def read_bytes(objdump, library, section):
        # " 0000 2c020000 00000000   ,......." : the offset, words, text.
        lines = [line[1:].split("  ")[0].split()[1:]
                 for line in run(objdump, "-s", "-j", section, library).splitlines()
                 if re.match(r"^ [0-9a-f]+ ", line)]
        return bytes.fromhex("".join(word for words in lines for word in words))

    def is_code(self, section):
        return "CODE" in self.sections.get(section, ())

    def writable(self, section):
        flags = self.sections.get(section, set())
        return ("ALLOC" in flags and not flags & {"READONLY", "CODE"}
                and not RELRO.match(section))

    def resolve(self, relocation, field, following):
        """Where a relocation points: (section, offset), or (None, name) for
        a symbol outside the objects. field holds the bytes the relocation
        changes, from its offset on; following, how many bytes of the
        instruction come after its 4 (0 for data)."""
        _, kind, target = relocation
        name, addend = ADDEND.match(target).groups()
        if self.addends_in_bytes:
            size = 8 if kind.endswith("ADDR64") else 4
            value = int.from_bytes(field[:size], "little", signed=True)
        else:
            value = int(addend, 16) if addend else 0
        if re.search(r"PC|PLT|REL32|DISP", kind):
            # Relative to the end of the instruction, as the processor counts:
            # the place after the field, and then the bytes that follow it
            # (which Windows' REL32_n already counts, n of them).
            value += following if self.addends_in_bytes else following + 4
            value -= int(re.search(r"REL32_(\d)$|$", kind).group(1) or 0)
        if name in self.sections:
            return name, value
        if name in self.symbols:
            section, start, _ = self.symbols[name]
            return section, start + value
        return None, name

    def reference(self, instruction):
        """What an instruction refers to, as resolve gives it, or None."""
        if instruction.relocation:
            at = instruction.relocation[0] - instruction.address
            return self.resolve(instruction.relocation, instruction.raw[at:],
                                len(instruction.raw) - at - 4)
        if instruction.nearby is not None:
            return instruction.section, instruction.nearby
        return None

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


def static_initialisation(objects, calls):
    """The functions the loader's tables start, and those that only they
    refer to: never one that any other code refers to too."""
    static = set()
    for section, relocations in objects.data_relocations.items():
        if INIT_ARRAYS.match(section):
            for relocation in relocations:
                field = objects.contents.get(section, b"")[relocation[0]:]
                static.add(objects.function_at(*objects.resolve(relocation, field, 0)))
    static.discard(None)
    grown = static
    while grown:
        grown = {callee for caller in grown for callee in calls.get(caller, ())} - static
        static |= grown
    while True:
        others = {callee for caller, callees in calls.items() if caller not in static
                  for callee in callees}
        if not static & others:
            return static
        static -= others


def sanitizer_record(objects, index):
    """UndefinedBehaviorSanitizer hands each of its handlers the address of
    its own record of the check, which the handler marks once it has
    reported: a load of that address into the first argument, for the next
    call, a __ubsan_handle_ routine. Nothing of the workers' own."""
    if not re.match(r"lea\s+\S+,%rdi$", objects.code[index].text):
        return False
    for later in objects.code[index + 1:]:
        if re.match(r"(call|jmp)", later.text):
            return bool(later.relocation) and later.relocation[2].startswith("__ubsan_handle_")
    return False


def instruction_fault(instruction):
    words = instruction.text.split()
    while words and words[0] in PREFIXES:
        words.pop(0)
    mnemonic = words[0] if words else ""
    base = SIZE_SUFFIX.sub(r"\1", mnemonic)
    if base in FORBIDDEN:
        return "%s executes %s: it %s" % (short(instruction.function), mnemonic, FORBIDDEN[base])
    if SEGMENT.search(instruction.text) and not CANARY.search(instruction.text):
        return ("%s reads thread storage through a segment register: %s"
                % (short(instruction.function), instruction.text))
    return None


def main():
    nm, objdump, library = sys.argv[1:]
    objects = Objects(nm, objdump, library)
    references = [(index, objects.reference(instruction))
                  for index, instruction in enumerate(objects.code)]
    calls = collections.defaultdict(set)  # function: the functions it refers to
    for index, where in references:
        if where and where[0] and objects.function_at(*where):
            instruction = objects.code[index]
            calls[(instruction.section, instruction.function)].add(objects.function_at(*where))
    static = static_initialisation(objects, calls)

    faults = []
    for index, where in references:
        instruction = objects.code[index]
        if (instruction.section, instruction.function) in static:
            continue
        fault = instruction_fault(instruction)
        if fault:
            faults.append(fault)
        if where and where[0] and objects.writable(where[0]) \
                and not sanitizer_record(objects, index):
            faults.append("%s refers to writable storage: %s+0x%x%s"
                          % (short(instruction.function), *where, objects.object_at(*where)))
    for section, relocations in objects.data_relocations.items():
        if "ALLOC" in objects.sections.get(section, ()) and not objects.writable(section) \
                and not UNWIND_TABLES.match(section):
            for relocation in relocations:
                field = objects.contents.get(section, b"")[relocation[0]:]
                where = objects.resolve(relocation, field, 0)
                if where[0] and objects.writable(where[0]):
                    faults.append("read-only %s+0x%x holds the address of writable storage: "
                                  "%s+0x%x%s" % (section, relocation[0], *where,
                                                 objects.object_at(*where)))

    allowed = re.compile("|".join("(?:%s)" % pattern for pattern in ALLOWED_CALLS))
    for line in run(nm, "-C", "--undefined-only", library).splitlines():
        kind_and_name = line.split(None, 1)
        if len(kind_and_name) == 2 and kind_and_name[0] == "U" \
                and not allowed.fullmatch(kind_and_name[1].strip()):
            faults.append("calls %s" % kind_and_name[1].strip())
    if faults:
        raise SystemExit("FAILED: the worker objects in %s:\n  %s"
                         % (library, "\n  ".join(dict.fromkeys(faults))))
    checked = sum(len(entries) for entries in objects.functions.values()) - len(static)
    print("the worker objects keep no state of their own, read no clock and call "
          "only the lock, the yield and the string and stream operations "
          "(%d functions checked, %d of static initialisation let be)" % (checked, len(static)))


if __name__ == "__main__":
    main()
