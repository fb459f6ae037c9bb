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
  section); nor does any read-only table hold the address of some. But
  for one kind, natively: a static of the loop's own, which the search
  sees at run time and keys on (search/loop_line_dw.cpp reads it from
  the same DWARF): a variable the loop's own source file declares, whose
  DWARF location is its address alone, at a symbol of its own. Not a
  static without a symbol, nor one of a header's (std::__ioinit, which
  <iostream> puts in every unit), nor thread storage (its location is no
  address), nor a guard variable (no DWARF variable): those the search
  does not see. On Windows the search reads no DWARF, and sees none;
- no instruction reads a clock, a random source, the processor's own state
  or the kernel (rdtsc, rdrand, cpuid, syscall and the like), nor memory
  through a segment register (thread storage) but the stack protector's
  canary;
- outside the objects, the code reaches only what the search models: the
  lock, the yield, the string operations, std::cout's and C stdio's calls
  that write standard output, and a catch and a rethrow; those the linker
  finds by name.
A change of the bytes of the lock or of std::cout, which the code may
reach, is for the controlled scheduler to see, at run time.

A fault of these fails (exit 1, "FAILED"). A call outside the model is
neither right nor wrong: the search cannot tell what it touches, so this
says it cannot vouch for the loop (exit 77, CTest's skip).
"""
import collections
import os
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
# Each thread's own: the search runs both workers on one thread.
THREAD_STORAGE = re.compile(r"^\.t(data|bss)")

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

# What a worker may reach outside its objects and the search still sees, as
# nm names it demangled (natively, and for 32-bit and 64-bit Windows), and
# what the compiler and a sanitizer add. A call outside it is neither right
# nor wrong: the search cannot vouch for it (UNVOUCHED).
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
    # std::string's allocator, made and unmade by an unoptimised build where a
    # string is built (the constants before the workers start): it holds no
    # state, being empty.
    r"std::allocator<char>::(~)?allocator\((std::allocator<char> const&)?\)",
    r"std::__throw_((length|logic|out_of_range)_error|out_of_range_fmt|bad_cast|bad_alloc|bad_array_new_length).*|std::__glibcxx_assert_fail.*",
    r"_?_?(cxa_atexit|dso_handle|stack_chk_fail|stack_chk_guard)",
    r"_GLOBAL_OFFSET_TABLE_|___?chkstk_ms|_?atexit|_?memcpy|_?memmove|_?strlen|_?memset",
    r"__(tsan|asan|ubsan|sanitizer)_.*",
    # What clang's UndefinedBehaviorSanitizer puts before a function, for its
    # check of the type a call through a pointer expects: the record of the
    # function's type, which names this read-only table.
    r"vtable for __cxxabiv1::__function_type_info",
]
# std::cout and its members, however the library spells them: the members
# of std::ostream, the manipulators and inserters that return one, the
# state of its std::basic_ios. Under the search std::cout's buffer is the
# scheduler's own (GuardedOutput): a write or flush is the step's output
# under the lock and a fault with it free, a seek or read a fault; and
# std::cout's state (flags, precision, fill, exceptions, locale, its bytes)
# is compared after each part of a step. Another stream is not std::cout:
# std::cerr, std::clog and a file or string stream (their constructors)
# stay outside, as does std::ios_base but for the Init of <iostream>.
STREAM_CALLS = [
    r"std::cout|_?_ZSt4cout",
    r"std::ios_base::Init::.*",
    r"std::basic_ostream<char, .*",
    r"(std::ostream& )?std::ostream::.*",
    r"std::basic_ios<char, std::char_traits<char> >::.*",
    # std::endl's widen('\n') fills the ctype facet's table of widened
    # characters once: what it holds depends on the locale alone, not on
    # who filled it or when.
    r"std::ctype<char>::_M_widen_init\(\) const",
]
# C stdio's calls that write standard output or flush it, and stdout: glibc
# and mingw's names (mingw's printf is an inline of the unit that calls its
# vfprintf with __acrt_iob_func's stdout). Under the search what C stdio
# writes reaches the scheduler's own descriptor below it (Scheduler::
# TakeBelow): a write under the lock is the step's output, one with the lock
# free a fault, and a flush with it free shows by the marker the scheduler
# keeps in stdout's buffer (Scheduler::Mark). The FILE they are given can
# only be stdout: natively no other FILE can be named but by a name outside
# (stderr, stdin, fopen...); on Windows __acrt_iob_func gives each, so its
# argument must be stdout's (STDOUT_INDEX).
STDIO_CALLS = [
    r"_?_?(printf|printf_chk|fprintf|fprintf_chk|puts|fputs|fwrite|putchar|fputc|putc|"
    r"IO_putc|fflush)",
    r"stdout",
    r"__mingw_v?f?printf",
    r"_?_imp__?__acrt_iob_func|__acrt_iob_func",
]
# A catch and a rethrow: the unwinder, the C++ personality routine (DWARF's
# natively and on 32-bit Windows, SEH's on 64-bit), __cxa_begin_catch,
# __cxa_end_catch, __cxa_rethrow. They run only when something threw in
# the worker (one of std::string's __throw_ calls above) and touch only the
# exception in flight and the thread's record of those being handled. That
# record is the thread's, which both fibers share; so at run time a worker
# that waits for the lock, where the other may run, while it handles an
# exception is a fault, one in flight stops the search
# (Scheduler::HandlingNone), and one that ends by an exception is a fault
# (RunWorker): a caught exception lives and dies inside one part of a step,
# and leaves nothing behind. SJLJ's unwinding is outside: it registers each frame with
# a handler in a list of the thread's at every entry, thrown or not, and the
# two fibers' frames would interleave in it.
# std::terminate, which clang's __clang_call_terminate calls where an
# exception would leave a place that must not throw, ends the process: the
# search cannot miss that.
# The read-only record of a standard type, which a catch matches the
# exception with (and UndefinedBehaviorSanitizer std::cout's type, at a call
# of its members), and the tables of the classes of such records, which
# mingw's copy of one in the unit names.
EXCEPTION_CALLS = [
    r"_?_?(g(cc|xx)_personality_(v0|seh0)|Unwind_Resume)",
    r"_?__cxa_(begin_catch|end_catch|rethrow)",
    r"std::terminate\(\)",
    r"typeinfo for std::[\w:]+",
    r"vtable for __cxxabiv1::__(si_)?class_type_info",
]
MODEL = ALLOWED_CALLS + STREAM_CALLS + STDIO_CALLS + EXCEPTION_CALLS
UNVOUCHED = "cannot vouch for %s: it may touch what the search does not see"
# The exit status of that verdict: CTest's skip (SKIP_RETURN_CODE).
CANNOT_VOUCH = 77

# On Windows the FILE of stdio's calls comes from __acrt_iob_func(index):
# 1 is stdout. The argument as the call's set-up puts it, 32-bit on the
# stack, 64-bit in %ecx.
IOB_FUNC = re.compile(r"_?_imp__?__acrt_iob_func|__acrt_iob_func")
STDOUT_INDEX = re.compile(r"^(movl?\s+\$0x1,\(%esp\)|push\s+\$0x1|mov\s+\$0x1,%ecx)$")
ARGUMENT_PLACE = re.compile(r"(^|,)(\(%esp\)|%esp|%[re]?cx|%c[lh])$")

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


# objdump --dwarf=info: a DIE's head, and one of its attributes.
DIE = re.compile(r"^\s*<(\d+)><([0-9a-f]+)>: Abbrev Number: \d+ \((DW_TAG_\w+)\)")
ATTRIBUTE = re.compile(r"^\s*<([0-9a-f]+)>\s+(DW_AT_\w+)\s*:\s*(.*)$")
# A location that is an address alone: the address itself, or (clang's
# DWARF 5) its index in the unit's table of addresses.
LONE_ADDRESS = re.compile(r"\((?:DW_OP_addr: [0-9a-f]+|DW_OP_(?:addrx|GNU_addr_index) <0x([0-9a-f]+)>)\)$")
# objdump --dwarf=rawline: an entry of the directory or file table (DWARF 5).
DIRECTORY = re.compile(r"^\s*(\d+)\t\(.*\): (.+)$")
FILE = re.compile(r"^\s*(\d+)\t(\d+)\t\(.*\): (.+)$")


def dwarf_string(value):
    """An attribute's string as objdump writes it, its form's note dropped."""
    return value.split("): ", 1)[1] if value.startswith("(") and "): " in value else value


def loop_statics(objdump, library, objects):
    """Where each static of the loop's own begins, as (section, offset):
    the variables the unit's own source file declares, each at an address
    alone."""
    dies = {}  # offset: (tag, {attribute: (its offset, value)})
    order = []
    die = None
    for line in run(objdump, "--dwarf=info", library).splitlines():
        head = DIE.match(line)
        if head:
            die = (head.group(3), {})
            dies[int(head.group(2), 16)] = die
            order.append(die)
        elif die and ATTRIBUTE.match(line):
            at, attribute, value = ATTRIBUTE.match(line).groups()
            die[1][attribute] = (int(at, 16), value.strip())
    units = [attributes for tag, attributes in order if tag == "DW_TAG_compile_unit"]
    if len(units) != 1:
        return set()
    unit = units[0]
    directories, files = {}, {}
    for line in run(objdump, "--dwarf=rawline", library).splitlines():
        if FILE.match(line):
            index, directory, name = FILE.match(line).groups()
            files[int(index)] = (int(directory), name)
        elif DIRECTORY.match(line):
            index, name = DIRECTORY.match(line).groups()
            directories[int(index)] = name
    compiled_in = dwarf_string(unit.get("DW_AT_comp_dir", (0, ""))[1])
    own_file = os.path.normpath(os.path.join(compiled_in, dwarf_string(unit["DW_AT_name"][1])))

    def declared_in(attributes):
        # Its own attribute, or else its declaration's, or its origin's.
        for _ in range(8):
            if "DW_AT_decl_file" in attributes:
                directory, name = files.get(int(attributes["DW_AT_decl_file"][1]), (0, ""))
                return os.path.normpath(os.path.join(
                    compiled_in, directories.get(directory, ""), name))
            link = attributes.get("DW_AT_specification") or attributes.get("DW_AT_abstract_origin")
            if not link:
                return None
            attributes = dies.get(int(link[1].strip("<>"), 16), ("", {}))[1]
        return None

    base = int(unit.get("DW_AT_addr_base", (0, "0x0"))[1], 16)
    statics = set()
    for tag, attributes in order:
        location = attributes.get("DW_AT_location")
        lone = LONE_ADDRESS.search(location[1]) if location else None
        if tag != "DW_TAG_variable" or not lone or declared_in(attributes) != own_file:
            continue
        # The address's field: after an expression's length and its
        # operation in the DIE; else the index's entry of the table.
        if lone.group(1) is None:
            section, at = ".debug_info", location[0] + 2
        else:
            section, at = ".debug_addr", base + 8 * int(lone.group(1), 16)
        for relocation in objects.data_relocations.get(section, []):
            if relocation[0] == at:
                where = objects.resolve(relocation, b"", 0)
                if objects.writable(where[0]) and not THREAD_STORAGE.match(where[0]):
                    statics.add(where)
    return statics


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
    call, a __ubsan_handle_ routine; unoptimised, into another register
    first, moved into the first argument by the very next instruction.
    Nothing of the workers' own."""
    loaded = re.match(r"lea\s+\S+,(%\w+)$", objects.code[index].text)
    if not loaded:
        return False
    following = objects.code[index + 1:]
    if loaded.group(1) != "%rdi":
        if not following or not re.match(r"mov\s+%s,%%rdi$" % re.escape(loaded.group(1)),
                                         following[0].text):
            return False
        following = following[1:]
    for later in following:
        if re.match(r"(call|jmp)", later.text):
            return bool(later.relocation) and later.relocation[2].startswith("__ubsan_handle_")
    return False


def in_function(objects, index):
    """The indices of the instructions of instruction index's function."""
    here = objects.code[index]
    return [at for at, instruction in enumerate(objects.code)
            if (instruction.section, instruction.function) == (here.section, here.function)]


def iob_calls(objects, index, function):
    """The calls of the __acrt_iob_func that instruction index refers to: the
    instruction itself, or the calls through the register it loads it into.
    Where nothing else writes that register in the function, every call
    through it, and it must be used for nothing else; otherwise the next
    instruction to use it, with nothing landing or leaving before. None if
    the function's value goes anywhere else (a copy, a spill)."""
    code = objects.code
    if code[index].text.startswith("call"):
        return [index]
    load = re.match(r"mov\S*\s+\S+,(%\w+)$", code[index].text)
    if not load:
        return None
    register = load.group(1)

    def changes(at):
        return code[at].text.endswith("," + register)

    def through(at):
        return re.fullmatch(r"call\s+\*" + re.escape(register), code[at].text)
    if all(objects.reference(code[at]) == objects.reference(code[index])
           for at in function if changes(at)):
        # a callee-saved register's own saving before, and putting back
        saving = [at for at in function if code[at].text.split() == ["push", register]
                  and at < index or code[at].text.split() == ["pop", register]]
        uses = [at for at in function if register in code[at].text
                and not changes(at) and at not in saving]
        return uses if all(through(at) for at in uses) else None
    for at in (at for at in function if at > index):
        if through(at) and not landing_between(objects, function, index, at):
            return [at]
        if register in code[at].text or code[at].text.startswith(("j", "call", "ret")):
            return None
    return None


def landing_between(objects, function, start, end):
    """The branches of the function that land after start, up to end."""
    code = objects.code
    return [at for at in function if BRANCH.match(code[at].text)
            and code[start].address < code[at].nearby <= code[end].address]


def stdout_stream(objects, index):
    """Whether the __acrt_iob_func that instruction index refers to is called
    only for stdout: before each call, the last setting of its argument gives
    1, and no branch lands between that setting and the call."""
    code = objects.code
    function = in_function(objects, index)
    calls = iob_calls(objects, index, function)
    for call in calls or ():
        setting = call - 1
        while setting in function and not (
                code[setting].text.startswith(("push", "pop", "call"))
                or ARGUMENT_PLACE.search(code[setting].text)):
            setting -= 1
        if setting not in function or not STDOUT_INDEX.match(code[setting].text) \
                or landing_between(objects, function, setting, call):
            return False
    return calls is not None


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
    # The search keys on these natively, and faults a change of them with
    # the lock free (search/scheduler_statics.cpp).
    seen = set() if objects.addends_in_bytes else loop_statics(objdump, library, objects)

    # Only within a symbol that begins at one: the symbol gives its extent,
    # and a static without one (asm(".L...")) is seen by nothing else.
    def unseen(where):
        return objects.writable(where[0]) and not any(
            section == where[0] and start <= where[1] < start + max(size, 1)
            for section, start, size in objects.symbols.values() if (section, start) in seen)

    faults = []
    for index, where in references:
        instruction = objects.code[index]
        if (instruction.section, instruction.function) in static:
            continue
        fault = instruction_fault(instruction)
        if fault:
            faults.append(fault)
        if where and where[0] and unseen(where) and not sanitizer_record(objects, index):
            faults.append("%s refers to writable storage: %s+0x%x%s"
                          % (short(instruction.function), *where, objects.object_at(*where)))
    for section, relocations in objects.data_relocations.items():
        if "ALLOC" in objects.sections.get(section, ()) and not objects.writable(section) \
                and not UNWIND_TABLES.match(section):
            for relocation in relocations:
                field = objects.contents.get(section, b"")[relocation[0]:]
                where = objects.resolve(relocation, field, 0)
                if where[0] and unseen(where):
                    faults.append("read-only %s+0x%x holds the address of writable storage: "
                                  "%s+0x%x%s" % (section, relocation[0], *where,
                                                 objects.object_at(*where)))

    model = re.compile("|".join("(?:%s)" % pattern for pattern in MODEL))
    outside = {}  # the calls outside the model, in nm's order
    named = set()
    for line in run(nm, "-C", "--undefined-only", library).splitlines():
        kind_and_name = line.split(None, 1)
        if len(kind_and_name) == 2 and kind_and_name[0] == "U":
            name = kind_and_name[1].strip()
            named.add(name)
            if not model.fullmatch(name):
                outside[name] = True
    for index, where in references:
        instruction = objects.code[index]
        if where and where[0] is None and IOB_FUNC.fullmatch(where[1]) \
                and (instruction.section, instruction.function) not in static \
                and not stdout_stream(objects, index):
            # as nm names it: 32-bit Windows' names lose their leading "_"
            outside[where[1] if where[1] in named else where[1][1:]] = True
    if faults:
        failed = ("FAILED: the worker objects in %s:\n  %s%s"
                  % (library, "\n  ".join(dict.fromkeys(faults)),
                     "".join("\n" + UNVOUCHED % name for name in outside)))
        # A failure is the search's verdict too: without its lines there the
        # summary would call the search right (show_verdicts.cmake).
        if os.environ.get("WORKER_OBJECTS_VERDICT"):
            folder = os.path.dirname(os.environ["WORKER_OBJECTS_VERDICT"])
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "worker-objects.failed.txt"), "w",
                      encoding="utf-8") as file:
                file.write(failed + "\n")
        raise SystemExit(failed)
    if outside:
        verdict = "\n".join(UNVOUCHED % name for name in outside) + "\n"
        print(verdict, end="")
        # CTest hides a skipped test's output: the file is for its summary.
        if os.environ.get("WORKER_OBJECTS_VERDICT"):
            os.makedirs(os.path.dirname(os.environ["WORKER_OBJECTS_VERDICT"]), exist_ok=True)
            with open(os.environ["WORKER_OBJECTS_VERDICT"], "w", encoding="utf-8") as file:
                file.write(verdict)
        sys.exit(CANNOT_VOUCH)
    checked = sum(len(entries) for entries in objects.functions.values()) - len(static)
    print("the worker objects keep no state of their own, read no clock and call "
          "only the lock, the yield, the string operations and what writes standard output "
          "(%d functions checked, %d of static initialisation let be)" % (checked, len(static)))


if __name__ == "__main__":
    main()
